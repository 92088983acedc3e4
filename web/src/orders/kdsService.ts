/*
 * The kitchen display's reads and writes.
 *
 * Reads the live `orders` (ACTIVE, BILLED, OPEN, ON_HOLD) and their `order_items` through the data
 * bridge, which scopes them to the active restaurant and leaves deleted rows out; after the first
 * load only the orders whose row or lines changed since the previous load (by `updated_at`) and
 * the orders without a card are read again. Writes the kitchen status of lines (`kot_status`, and `kot_printed` with Prep and
 * Ready) with one `order_items` UPDATE `sync_queue` row per line, each change in one write; then
 * sends the window event "kot-status-updated" and starts the push (its failure is ignored).
 */
import { prepareSyncRow, startPush } from '../billing/orders/orderWrites';
import { database, orderCollection, orderItemCollection, Q, type ModelRecord } from '../shell/bridge/dbBridge';
import { applyLoad, KDS_LIVE_STATUSES, nextKitchenStatus, type KdsCard, type KitchenStatus } from './kdsBoard';

export const KOT_STATUS_EVENT = 'kot-status-updated';

export interface KdsLoad {
  cards: KdsCard[];
  /** When the load started: the next load rereads what changed after it. */
  startedAt: number;
}

type Row = Record<string, unknown>;

function groupByOrder(lines: ModelRecord[]): Map<string, Row[]> {
  const byOrder = new Map<string, Row[]>();
  for (const line of lines) {
    const orderId = String(line.order_id);
    byOrder.set(orderId, [...(byOrder.get(orderId) ?? []), line]);
  }
  return byOrder;
}

/**
 * The ids of live orders to read again: those whose row, or one of whose lines, changed at or
 * after `since` (a write in the very millisecond the previous load started may have missed it),
 * and those without a card yet. A pulled order keeps the time it changed elsewhere, which
 * may lie before the previous load, and must still reach the kitchen.
 */
async function changedOrderIds(liveOrders: ModelRecord[], previous: readonly KdsCard[], since: number): Promise<Set<string>> {
  const known = new Set(previous.map((card) => card.orderId));
  const changed = new Set(liveOrders.filter((order) => !known.has(order.id) || Number(order.updated_at) >= since).map((order) => order.id));
  const lines = await orderItemCollection
    .query(Q.where('order_id', Q.oneOf(liveOrders.map((order) => order.id))), Q.where('updated_at', Q.gte(since)))
    .fetch();
  for (const line of lines) changed.add(String(line.order_id));
  return changed;
}

/**
 * Loads the board: everything on the first load (`since` 0), afterwards only the orders that
 * changed since the previous load's start. Rejects when a read fails; the caller keeps its cards.
 */
export async function loadKdsCards(previous: readonly KdsCard[], since: number): Promise<KdsLoad> {
  const startedAt = Date.now();
  const liveOrders = await orderCollection.query(Q.where('status', Q.oneOf([...KDS_LIVE_STATUSES]))).fetch();
  if (liveOrders.length === 0) return { cards: [], startedAt };

  const reread = since > 0 ? await changedOrderIds(liveOrders, previous, since) : new Set(liveOrders.map((order) => order.id));
  const lines =
    reread.size > 0 ? await orderItemCollection.query(Q.where('order_id', Q.oneOf([...reread]))).fetch() : [];
  const byOrder = groupByOrder(lines);
  for (const orderId of reread) if (!byOrder.has(orderId)) byOrder.set(orderId, []);
  return { cards: applyLoad(previous, liveOrders, byOrder, Date.now()), startedAt };
}

function announce(detail: Record<string, unknown>): void {
  window.dispatchEvent(new CustomEvent(KOT_STATUS_EVENT, { detail }));
}

/**
 * Sets the kitchen status of an order's lines in one write. Prep and Ready mark the lines sent to
 * the kitchen too and leave lines already served alone (a second round must not bring the first
 * round's dishes back to the pass); Serve clears every line.
 */
export async function setOrderKitchenStatus(orderId: string, status: Exclude<KitchenStatus, 'PENDING'>): Promise<void> {
  const serve = status === 'SERVED';
  await database.write(async (tx) => {
    const now = Date.now();
    const lines = await orderItemCollection.query(Q.where('order_id', orderId)).fetch();
    const targets = serve ? lines : lines.filter((line) => line.kot_status !== 'SERVED');
    const payload: Row = serve ? { kot_status: status } : { kot_status: status, kot_printed: 1 };
    const operations = targets.flatMap((line) => [
      line.prepareUpdate((row) => Object.assign(row, payload)),
      prepareSyncRow({ entityType: 'order_items', operation: 'UPDATE', record: line, keys: Object.keys(payload), values: payload, at: now }),
    ]);
    if (operations.length > 0) await tx.batch(operations);
  });
  announce({ orderId, newStatus: status });
  startPush();
}

/** Moves one line to the status after the one it shows, in one write; answers the new status. */
export async function cycleItemStatus(itemId: string, current: string): Promise<KitchenStatus> {
  const next = nextKitchenStatus(current);
  await database.write(async (tx) => {
    const line = await orderItemCollection.find(itemId);
    await tx.batch(
      line.prepareUpdate((row) => {
        row.kot_status = next;
      }),
      prepareSyncRow({ entityType: 'order_items', operation: 'UPDATE', record: line, keys: ['kot_status'], values: { kot_status: next } }),
    );
  });
  announce({ itemId, newStatus: next });
  startPush();
  return next;
}

export const kdsService = { loadKdsCards, setOrderKitchenStatus, cycleItemStatus };
