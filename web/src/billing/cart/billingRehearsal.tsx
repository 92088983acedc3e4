/*
 * The billing screen drawn once ahead of its first opening, hidden and off the page. On a freshly
 * loaded page the first opening is otherwise the first run of React's and the screen's code over
 * hundreds of cards (interpreted, then compiled while it draws), which made it twice as slow as a
 * later one. The rehearsal draws the real screen over the menu as read now, inside a hidden
 * Activity: React renders it at idle priority, a slice at a time, and runs none of its effects
 * (no keys, no sync pace, no training, no table read). It is dropped as soon as it is drawn, so
 * the screen a cashier opens is always a new one that reads the menu afresh.
 */
import { Activity } from 'react';
import { createRoot } from 'react-dom/client';
import { MemoryRouter } from 'react-router';
import { billingScreenOpened, POSBillingScreen, readMenu } from './POSBillingScreen';

/** Draws the screen once, hidden, and drops it; nothing to do once a real screen has been opened. */
export async function rehearseBillingScreen(): Promise<void> {
  if (billingScreenOpened()) return;
  const menu = await readMenu();
  if (billingScreenOpened()) return;
  // Never attached to the page: nothing of it is laid out, seen or reached by the page's queries.
  const host = document.createElement('div');
  await new Promise<void>((resolve) => {
    let finished = false;
    const done = () => {
      if (finished) return;
      finished = true;
      observer.disconnect();
      // Unmounted after the commit that drew it, outside React's own work.
      queueMicrotask(() => {
        root.unmount();
        resolve();
      });
    };
    // The hidden screen is committed in one piece: the host's first child is the drawn screen.
    const observer = new MutationObserver(() => {
      if (host.firstChild) done();
    });
    observer.observe(host, { childList: true });
    const root = createRoot(host, {
      onUncaughtError: (error) => {
        console.warn('[Billing] The screen rehearsal failed:', error);
        done();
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
