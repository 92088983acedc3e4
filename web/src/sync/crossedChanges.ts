/*
 * Two terminals that change one value of a live bill between exchanges (a dish's quantity, the
 * bill's discount), each from what it had seen: the change that reaches the hub first stands. For
 * the hub to tell, each change keeps in its queued row what it started from, and the push hands the
 * hub the starting point of each line's and order's first change not yet sent. The hub answers the
 * changes that did not stand ("lineChangesOverruled", "discountsOverruled"); the pull brings back
 * what stands, and the cashier who made the change is told, on this terminal.
 *
 * Reads `orders` and `order_items` through the data bridge; shows `showCustomAlert`.
 */
import { database } from '../shell/bridge/dbBridge';
import { numberOf, showNotice } from './lanSettleNotices';
import { placeholders } from './syncQueue';
import { BASE_DISCOUNT_KEY, BASE_QUANTITY_KEY, type SyncQueueRow } from './syncTypes';

type Row = Record<string, unknown>;

export const CHANGED_ELSEWHERE_TITLE = 'Changed on Another Terminal';

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));
const rupees = (value: unknown) => `₹${(Number(value) || 0).toFixed(2)}`;
const quantity = (value: unknown) => String(Number(value) || 0);

const BASE_KEYS: Readonly<Record<string, string>> = { order_items: BASE_QUANTITY_KEY, orders: BASE_DISCOUNT_KEY };

/**
 * Of each line and order with queued rows, what its first queued change started from, by entity
 * type and id. An entity whose first queued change kept none (a split, a settle, a row of an earlier
 * release) has none: the hub then takes its copy by time.
 */
export function startingPoints(queued: readonly SyncQueueRow[]): Map<string, Map<string, number>> {
  const points = new Map<string, Map<string, number>>();
  const seen = new Set<string>();
  for (const row of queued) {
    const type = String(row.entity_type);
    const key = BASE_KEYS[type];
    if (key === undefined) continue;
    const id = String(row.entity_id);
    if (seen.has(`${type}\u0000${id}`)) continue;
    seen.add(`${type}\u0000${id}`);
    if (String(row.operation).toUpperCase() !== 'UPDATE') continue;
    let payload: Row | null = null;
    try {
      payload = JSON.parse(String(row.payload)) as Row | null;
    } catch {
      continue;
    }
    const base = payload?.[key];
    if (typeof base !== 'number' || !Number.isFinite(base)) continue;
    if (!points.has(type)) points.set(type, new Map());
    points.get(type)?.set(id, base);
  }
  return points;
}

/** The row as it goes to the hub, with the starting point of its first queued change when there is one. */
export function withStartingPoint(type: 'orders' | 'order_items', row: Row, points: Map<string, Map<string, number>>): Row {
  const base = points.get(type)?.get(String(row.id));
  return base === undefined ? row : { ...row, [BASE_KEYS[type]]: base };
}

export interface OverruledChange {
  orderId: string;
  /** The line whose quantity was changed; empty for the bill's discount. */
  lineId: string;
  /** What this terminal's change had set. */
  sent: number;
}

/** The well-formed entries of an answer's "lineChangesOverruled" and "discountsOverruled". */
export function overruledChangesOf(lines: unknown, discounts: unknown): OverruledChange[] {
  const entries = (listed: unknown) => (Array.isArray(listed) ? listed.filter((entry): entry is Row => entry !== null && typeof entry === 'object') : []);
  return [
    ...entries(lines).map((entry) => ({ orderId: text(entry.order_id), lineId: text(entry.id), sent: Number(entry.quantity) })),
    ...entries(discounts).map((entry) => ({ orderId: text(entry.order_id), lineId: '', sent: Number(entry.discount_amount) })),
  ].filter((change) => change.orderId !== '' && Number.isFinite(change.sent));
}

/** Tells the cashier which of her changes did not stand and what the bill holds instead (read after the pull). */
export async function tellOverruledChanges(changes: readonly OverruledChange[]): Promise<void> {
  if (changes.length === 0) return;
  const orderIds = [...new Set(changes.map((change) => change.orderId))];
  const lineIds = changes.map((change) => change.lineId).filter((id) => id !== '');
  const orders = new Map(
    ((await database.executeRaw(
      `SELECT id, order_number, daily_seq, discount_amount FROM orders WHERE id IN (${placeholders(orderIds.length)})`,
      orderIds,
    )) as Row[]).map((row) => [text(row.id), row]),
  );
  const lines = new Map(
    lineIds.length === 0
      ? []
      : ((await database.executeRaw(`SELECT id, name, quantity FROM order_items WHERE id IN (${placeholders(lineIds.length)})`, lineIds)) as Row[]).map(
          (row) => [text(row.id), row],
        ),
  );
  const named = (orderId: string) => {
    const order = orders.get(orderId);
    return `Order ${order ? numberOf(order) : orderId}`;
  };
  const dishes = changes
    .filter((change) => change.lineId !== '')
    .map((change) => {
      const line = lines.get(change.lineId);
      const name = text(line?.name) || 'a dish';
      const kept = quantity(line?.quantity);
      return (
        `${named(change.orderId)}: another terminal changed ${name} to ${kept} before your change to ${quantity(change.sent)} ` +
        `reached the hub, so it stays ${kept}.`
      );
    });
  const discounts = changes
    .filter((change) => change.lineId === '')
    .map((change) => {
      const kept = Number(orders.get(change.orderId)?.discount_amount) || 0;
      const given = kept > 0 ? `gave a discount of ${rupees(kept)}` : 'took the discount off';
      const stays = kept > 0 ? `the bill keeps ${rupees(kept)}` : 'the bill has none';
      return `${named(change.orderId)}: another terminal ${given} before your discount of ${rupees(change.sent)} reached the hub, so ${stays}.`;
    });
  showNotice(CHANGED_ELSEWHERE_TITLE, [...dishes, ...discounts]);
}
