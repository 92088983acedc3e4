/*
 * Loads the modules of the screens a cashier opens first (tables, billing, settlement, active
 * orders, printer settings) once the page is idle, so the first tap on them does not wait for a
 * download and parse. The loaders must be the same ones the lazy routes use, so each module is
 * fetched once; the route table registers them here.
 */

export type ScreenLoader = () => Promise<unknown>;

export const WARM_UP_SCREENS: ScreenLoader[] = [];

const IDLE_TIMEOUT_MS = 2500;
const FALLBACK_DELAY_MS = 800;

export function warmUpScreens(loaders: readonly ScreenLoader[] = WARM_UP_SCREENS): void {
  for (const load of loaders) {
    try {
      // A screen that fails here is loaded (and reported) again when its route renders.
      load().catch(() => undefined);
    } catch {
      // same as above
    }
  }
}

/** Runs `task` when the browser is idle; answers the function that cancels it. */
export function whenIdle(task: () => void): () => void {
  if (typeof window.requestIdleCallback === 'function') {
    const handle = window.requestIdleCallback(() => task(), { timeout: IDLE_TIMEOUT_MS });
    return () => window.cancelIdleCallback(handle);
  }
  const timer = window.setTimeout(task, FALLBACK_DELAY_MS);
  return () => window.clearTimeout(timer);
}
