/*
 * The hub's floor follows the other terminals. When a push from another terminal lands on this
 * terminal's LAN hub, the core says so with the event "mesh-exchange-applied" and what the push
 * wrote: {"orders": [ids], "cancelsOverruled": [ids], "linesRestored": [ids]}, each member
 * optional. The tables are then brought in line at once, as the LAN client does after a pull (the
 * stuck-table clean-up, the shared table cache, the table store reloaded) and "table-status-changed"
 * tells the screens, so a table the other terminal took shows taken and one it settled shows free
 * without the cashier reloading.
 *
 * Reads nothing itself: the table steps are the ones billing connects to sync (syncLinks).
 */
import { listenNativeEvent } from '../shell/bridge/nativeBridge';
import { dispatchWindowEvent, refreshTableState } from './pullAftermath';

/** The core's event saying a push from another terminal was written on this terminal's hub. */
export const HUB_EXCHANGE_APPLIED_EVENT = 'mesh-exchange-applied';

const LISTS = ['orders', 'cancelsOverruled', 'linesRestored'] as const;

/**
 * Whether an event's payload says the push wrote nothing: every list given, and every one empty.
 * A payload that says less (or cannot be read) is taken as a change, since the floor is cheap to
 * redraw and wrong when left as it was.
 */
function wroteNothing(payload: unknown): boolean {
  if (payload === null || typeof payload !== 'object') return false;
  const lists = payload as Record<string, unknown>;
  return LISTS.every((name) => Array.isArray(lists[name]) && (lists[name] as unknown[]).length === 0);
}

/**
 * While the hub runs, brings the floor in line after each exchange a push from another terminal
 * applied. One refresh runs at a time; events during one give one more after it, so a burst of
 * pushes costs two refreshes, never a queue of them. Answers the function that stops listening.
 */
export function watchHubExchanges(): () => void {
  let running = false;
  let again = false;
  let stopped = false;

  const refresh = async () => {
    running = true;
    try {
      do {
        again = false;
        await refreshTableState({ reconcile: true, warning: '[LocalSync] Could not bring the tables in line after an exchange:' });
        if (!stopped) dispatchWindowEvent('table-status-changed');
      } while (again && !stopped);
    } finally {
      running = false;
    }
  };

  const stopListening = listenNativeEvent<unknown>(HUB_EXCHANGE_APPLIED_EVENT, (payload) => {
    if (stopped || wroteNothing(payload)) return;
    if (running) {
      again = true;
      return;
    }
    void refresh();
  });

  return () => {
    stopped = true;
    stopListening();
  };
}
