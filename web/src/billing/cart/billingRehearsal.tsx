/*
 * The billing screen drawn ahead of its first opening, hidden and off the page. On a freshly
 * loaded page the first opening is otherwise the first run of React's and the screen's code over
 * hundreds of cards (interpreted, then compiled while it draws), which made it twice as slow as a
 * later one. The rehearsal draws the real screen over the menu as read now, inside a hidden
 * Activity: React renders it at idle priority, a slice at a time, and runs none of its effects
 * (no keys, no sync pace, no training, no table read). It is drawn twice: the first drawing runs
 * the code for the first time and the engine compiles it for speed only once it has run again, so
 * after one drawing the first opening still took about half as long again as a later one. The
 * last drawing is also laid out once off the page (see `layOutOffPage`). Each drawing is dropped
 * as soon as it is drawn, so the screen a cashier opens is always a new one that reads the menu
 * afresh.
 */
import { Activity } from 'react';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { cardsNearView } from './BillingMenuGrid';
import { billingScreenOpened, POSBillingScreen, readMenu, type MenuRead } from './POSBillingScreen';

const DRAWINGS = 2;

/** Draws the screen, hidden, and drops it, twice; nothing to do once a real screen has been opened. */
export async function rehearseBillingScreen(): Promise<void> {
  if (billingScreenOpened()) return;
  const menu = await readMenu();
  for (let drawing = 1; drawing <= DRAWINGS && !billingScreenOpened(); drawing += 1) {
    // A drawing that failed would fail again.
    if (!(await drawHidden(menu, drawing === DRAWINGS))) return;
  }
}

/**
 * Lays the hidden screen out once as the opening will: attached where screens open (the whole
 * window while none is shown, as on the sign-in), out of sight and out of reach, and taken away
 * again in the same task, so no frame shows it and no query of the page meets it. The browser then
 * meets the screen's styles and text for the first time here rather than at the opening, and the
 * cards the opening draws at once are counted (`cardsNearView`) and laid out too.
 */
function layOutOffPage(host: HTMLElement): void {
  const place = document.querySelector('main')?.getBoundingClientRect();
  const top = place?.top ?? 0;
  const width = place?.width || window.innerWidth;
  const height = place?.height || window.innerHeight;
  const stage = document.createElement('div');
  stage.setAttribute('aria-hidden', 'true');
  stage.inert = true;
  // Hidden and beside the view: even were a frame drawn meanwhile, nothing of it would be seen or hit.
  stage.style.cssText = `position: fixed; top: ${top}px; left: ${-2 * width}px; width: ${width}px; height: ${height}px; visibility: hidden; pointer-events: none; contain: strict`;
  // The hidden Activity keeps its drawn nodes out of layout; the screen fills its place.
  for (const node of host.children) if (node instanceof HTMLElement) node.style.removeProperty('display');
  host.style.height = '100%';
  stage.append(host);
  document.body.append(stage);
  try {
    const grid = host.querySelector<HTMLElement>('.pos-grid');
    // Laid out again with the counted cards drawn in full.
    if (grid && cardsNearView(grid) > 0) void host.offsetHeight;
  } finally {
    stage.remove();
  }
}

/**
 * One drawing of the screen over `menu`, hidden in a host that is never left attached (`layOut`:
 * laid out once off the page); answers, once it is dropped, whether it was drawn.
 */
function drawHidden(menu: MenuRead, layOut: boolean): Promise<boolean> {
  // Not on the page: nothing of it is seen or reached by the page's queries.
  const host = document.createElement('div');
  return new Promise<boolean>((resolve) => {
    let finished = false;
    const done = (drawn: boolean) => {
      if (finished) return;
      finished = true;
      observer.disconnect();
      // Unmounted after the commit that drew it, outside React's own work.
      queueMicrotask(() => {
        root.unmount();
        resolve(drawn);
      });
    };
    // The hidden screen is committed in one piece: the host's first child is the drawn screen.
    const observer = new MutationObserver(() => {
      if (!host.firstChild) return;
      if (layOut) layOutOffPage(host);
      done(true);
    });
    observer.observe(host, { childList: true });
    const root = createRoot(host, {
      onUncaughtError: (error) => {
        console.warn('[Billing] The screen rehearsal failed:', error);
        done(false);
      },
    });
    root.render(
      <MemoryRouter initialEntries={['/billing']}>
        <Activity mode="hidden">
          <POSBillingScreen rehearsalMenu={menu} />
        </Activity>
      </MemoryRouter>,
    );
  });
}
