// Draws only the rows of a long list that are in view, plus a few either side, inside whatever scroll
// area holds the list. Every row has the same height, so the rows left out above and below become
// two spacers of their exact height: the scroll bar, the page height and scrolling stay as if every
// row were drawn, and a row reached by Tab or by scrolling is drawn before it comes into view.
import { useLayoutEffect, useState } from 'react';

/** The rows to draw, [first, end), and the heights of the spacers above and below them. */
export interface RowWindow {
  first: number;
  end: number;
  before: number;
  after: number;
}

/** Rows drawn while the list is not laid out yet (its first frame, or a page without layout). */
export const UNMEASURED_ROWS = 40;

/**
 * The rows of a list of `count` rows of `rowHeight` pixels that meet the visible band, `overscan`
 * more on each side. `listTop`, `viewTop` and `viewBottom` are in the same coordinates (the window's);
 * a view of no height means nothing is laid out, and the first rows are drawn.
 */
export function rowWindow(count: number, rowHeight: number, overscan: number, listTop: number, viewTop: number, viewBottom: number): RowWindow {
  let first = 0;
  let end = Math.min(count, UNMEASURED_ROWS);
  if (viewBottom > viewTop && rowHeight > 0) {
    first = Math.max(0, Math.min(count, Math.floor((viewTop - listTop) / rowHeight) - overscan));
    end = Math.max(first, Math.min(count, Math.ceil((viewBottom - listTop) / rowHeight) + overscan));
  }
  return { first, end, before: first * rowHeight, after: (count - end) * rowHeight };
}

/** The nearest ancestor that scrolls its content; null when the document itself scrolls. */
export function scrollAreaOf(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll' || overflowY === 'overlay') return node;
  }
  return null;
}

/** The rows from the top a list draws before it is measured: enough to fill the whole window. */
function unmeasuredEnd(rowHeight: number, overscan: number): number {
  const height = typeof window === 'undefined' ? 0 : window.innerHeight;
  return height > 0 && rowHeight > 0 ? Math.ceil(height / rowHeight) + overscan : UNMEASURED_ROWS;
}

/**
 * The window of a list's rows. Give the returned `ref` to the element that holds the rows (a
 * table's body); the window follows the scroll area's scrolling and size and the list's length.
 *
 * Until it is first scrolled past them, the list draws its top rows, enough to fill the window, as
 * long as they hold every row in view: its first frame is then laid out once, rather than laid out,
 * cut down to the measured rows and laid out again.
 */
export function useRowWindow(count: number, rowHeight: number, overscan = 6): RowWindow & { ref: (element: HTMLElement | null) => void } {
  const [list, setList] = useState<HTMLElement | null>(null);
  // Null while the top rows are drawn.
  const [band, setBand] = useState<{ first: number; end: number } | null>(null);
  const topEnd = unmeasuredEnd(rowHeight, overscan);

  useLayoutEffect(() => {
    if (!list) return;
    const area = scrollAreaOf(list);
    const measure = () => {
      const view = area ? area.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
      const listTop = list.getBoundingClientRect().top;
      const next = rowWindow(count, rowHeight, overscan, listTop, view.top, view.bottom);
      // The top rows stay while they hold the rows in view and those that follow them within the overscan.
      const needed = Math.min(count, rowWindow(count, rowHeight, 0, listTop, view.top, view.bottom).end + overscan);
      setBand((shown) => {
        if (shown === null && needed <= Math.min(count, topEnd)) return shown;
        return shown && shown.first === next.first && shown.end === next.end ? shown : next;
      });
    };
    measure();
    const scroller: HTMLElement | Window = area ?? window;
    scroller.addEventListener('scroll', measure, { passive: true });
    window.addEventListener('resize', measure);
    const resizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    resizes?.observe(area ?? document.documentElement);
    return () => {
      scroller.removeEventListener('scroll', measure);
      window.removeEventListener('resize', measure);
      resizes?.disconnect();
    };
  }, [list, count, rowHeight, overscan, topEnd]);

  // Until measured (and for the one render between a change of length and its measuring) the band
  // is kept inside the list.
  const first = Math.min(band?.first ?? 0, count);
  const end = Math.min(band?.end ?? topEnd, count);
  return { ref: setList, first, end: Math.max(first, end), before: first * rowHeight, after: (count - Math.max(first, end)) * rowHeight };
}
