/*
 * What follows a pull's write: the table state brought in line (stuck-table clean-up, the shared
 * table cache "cached_tables_data", the table store reloaded), the window events the screens
 * listen for, and the one-time announcement of newly pulled orders awaiting acceptance, kept in
 * "seen_pending_order_ids" (shared with the order screens).
 */
import { isBlank, type CloudRow } from './syncPrepareCommon';
import { connectedSyncParticipant, syncParticipant } from './syncLinks';

export const SEEN_PENDING_ORDERS_KEY = 'seen_pending_order_ids';
const PENDING_ACCEPTANCE = 'PENDING_ACCEPTANCE';

export interface TableRefreshOptions {
  /** Run the stuck-table clean-up and rewrite the shared cache (the fast pull skips both without tables). */
  reconcile: boolean;
  /** The log line's text when a step fails. */
  warning: string;
}

/** Brings the table state in line after a write; a failure is only logged. */
export async function refreshTableState({ reconcile, warning }: TableRefreshOptions): Promise<void> {
  try {
    if (reconcile) {
      await syncParticipant('reconcileTables')();
    }
    await connectedSyncParticipant('reloadTables')?.();
  } catch (error) {
    console.warn(warning, error);
  }
}

export function dispatchWindowEvent(name: string): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(name));
}

export function readSeen(): string[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(SEEN_PENDING_ORDERS_KEY) ?? '[]');
    return Array.isArray(parsed) ? parsed.map(String) : [];
  } catch {
    return [];
  }
}

/** Dispatches "new-qr-order" once per pulled order awaiting acceptance that was not announced before. */
export function announceNewPendingOrders(orders: readonly CloudRow[]): void {
  const seen = readSeen();
  const known = new Set(seen);
  const before = seen.length;
  for (const order of orders) {
    if (isBlank(order.id) || !isBlank(order.deleted_at)) continue;
    if (String(order.status ?? '').toUpperCase() !== PENDING_ACCEPTANCE) continue;
    const id = String(order.id);
    if (known.has(id)) continue;
    known.add(id);
    seen.push(id);
    if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent('new-qr-order', { detail: id }));
  }
  if (seen.length === before) return;
  try {
    localStorage.setItem(SEEN_PENDING_ORDERS_KEY, JSON.stringify(seen));
  } catch {
    // storage refused: the order may be announced once more, which is harmless
  }
}

/** Notes one order as announced (the event stream announces it itself), once. */
export function rememberSeenPendingOrder(orderId: string): void {
  const seen = readSeen();
  if (seen.includes(orderId)) return;
  seen.push(orderId);
  try {
    localStorage.setItem(SEEN_PENDING_ORDERS_KEY, JSON.stringify(seen));
  } catch {
    // storage refused: the order may be announced once more, which is harmless
  }
}
