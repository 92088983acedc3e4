/*
 * Prepares the screens a cashier opens first, at idle time. Their modules (tables, billing,
 * settlement, active orders, printer settings) are loaded once the page is idle, so the first tap
 * on them does not wait for a download and parse; the loaders must be the same ones the lazy
 * routes use, so each module is fetched once (the route table registers them here). Then, once a
 * staff member who may bill is signed in, the billing screen is drawn once ahead, hidden (the
 * billing rehearsal), so its first opening does not run its code for the first time.
 */
import { useAuthStore } from '../../session/authStore';

export type ScreenLoader = () => Promise<unknown>;

export const WARM_UP_SCREENS: ScreenLoader[] = [];

const IDLE_TIMEOUT_MS = 2500;
const FALLBACK_DELAY_MS = 800;

/** Starts every screen's load; settles once each has loaded or failed. */
export async function warmUpScreens(loaders: readonly ScreenLoader[] = WARM_UP_SCREENS): Promise<void> {
  await Promise.allSettled(
    loaders.map(async (load) => {
      // A screen that fails here is loaded (and reported) again when its route renders.
      await load();
    }),
  );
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

const rehearseBillingScreen = async () => (await import('../../billing/cart/billingRehearsal')).rehearseBillingScreen();

/** Both sign-ins in, for a restaurant, by a staff member the billing screen admits. */
function mayBill(): boolean {
  const { ownerToken, currentStaffRole, restaurantId, hasPermission } = useAuthStore.getState();
  return Boolean(ownerToken) && currentStaffRole !== null && restaurantId !== '' && hasPermission('billing');
}

/**
 * Rehearses the billing screen once: at the first idle moment after a staff member who may bill
 * has signed in (at once if one already has). Answers the function that cancels what is pending.
 */
export function rehearseBillingOnSignIn(rehearse: () => Promise<void> = rehearseBillingScreen): () => void {
  let cancelIdle: (() => void) | undefined;
  let stopWatching: (() => void) | undefined;
  const schedule = () => {
    stopWatching?.();
    stopWatching = undefined;
    cancelIdle = whenIdle(() => {
      // Signed out again meanwhile: wait for the next sign-in.
      if (!mayBill()) {
        watch();
        return;
      }
      rehearse().catch((error: unknown) => console.warn('[Boot] Billing screen rehearsal failed:', error));
    });
  };
  const watch = () => {
    stopWatching = useAuthStore.subscribe(() => {
      if (mayBill()) schedule();
    });
  };
  if (mayBill()) schedule();
  else watch();
  return () => {
    stopWatching?.();
    cancelIdle?.();
  };
}
