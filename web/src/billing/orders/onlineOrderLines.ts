/*
 * Lines of online orders that are missing on this terminal: reading a cloud line in any of the
 * spellings the cloud uses, storing it (the line upsert, shared with the pending-order fetch),
 * and fetching the lines of one order from the cloud.
 *
 * Reads the account API (`apiClient.get` on four order paths) and, when none has lines, the sync
 * node's line table (`d1Client.get` of "/sync/pull"); writes `order_items` and the order's totals
 * through `database.executeRaw`, outside any write. Dispatches "new-qr-order" with the order id.
 */
import { database } from '../../shell/bridge/dbBridge';
import { apiClient } from '../../sync/apiClient';
import { authStorage } from '../../session/authStorage';
import { d1Client } from '../../sync/d1Client';
import { computeOrderTotals, GST_MODES, round2 } from '../../model/gstCalculator';
import { newOrderRestaurantId } from '../../session/orderRestaurant';

export const LINE_FETCH_INTERVAL_MS = 6000;

type Json = Record<string, unknown>;

export interface CloudLine {
  id: string;
  menuItemId: string;
  name: string;
  price: number;
  quantity: number;
  notes: string | null;
}

const isObject = (value: unknown): value is Json => value !== null && typeof value === 'object' && !Array.isArray(value);

function firstText(...values: unknown[]): string {
  for (const value of values) {
    if (typeof value === 'string' && value !== '') return value;
    if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  }
  return '';
}

function firstNumber(...values: unknown[]): number | undefined {
  for (const value of values) {
    if (value === null || value === undefined || value === '') continue;
    const number = Number(value);
    if (Number.isFinite(number)) return number;
  }
  return undefined;
}

/**
 * One cloud line as stored here. `fromLineFetch` also reads the spellings only the line fetch
 * meets (item_id, item_name, unit_price, menuItem.*, …).
 */
export function readCloudLine(raw: unknown, orderId: string, fromLineFetch = false): CloudLine {
  const line = isObject(raw) ? raw : {};
  const menuItem = fromLineFetch && isObject(line.menuItem) ? line.menuItem : {};
  const extra = fromLineFetch;
  const menuItemId = firstText(
    line.menuItemId,
    line.menu_item_id,
    line.itemId,
    line.id,
    extra ? line.item_id : undefined,
    menuItem.id,
  );
  const name =
    firstText(line.name, line.itemName, extra ? line.item_name : undefined, extra ? line.title : undefined, menuItem.name) ||
    'Item';
  const price =
    firstNumber(
      line.price,
      line.unitPrice,
      extra ? line.unit_price : undefined,
      extra ? line.rate : undefined,
      extra ? line.amount : undefined,
      menuItem.price,
    ) ?? 0;
  const quantity = Math.trunc(firstNumber(line.quantity, line.qty, extra ? line.count : undefined) ?? 1);
  const notes = firstText(line.notes, line.note) || null;
  const key = menuItemId || name.toLowerCase().replace(/\s+/g, '_');
  const id = firstText(line.id, line.order_item_id, line.orderItemId) || `${orderId}_${key}`;
  return { id, menuItemId, name, price, quantity, notes };
}

const UPSERT_LINE_SQL =
  'INSERT INTO order_items ' +
  '(id, restaurant_id, order_id, menu_item_id, name, price, quantity, notes, kot_printed, created_at, updated_at) ' +
  'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ' +
  'ON CONFLICT(id) DO UPDATE SET name = excluded.name, price = excluded.price, quantity = excluded.quantity, ' +
  'notes = excluded.notes, updated_at = excluded.updated_at';

/** Stores one cloud line of an order, or updates its name, price, quantity and notes. */
export async function upsertOrderLine(orderId: string, line: CloudLine): Promise<void> {
  const now = Date.now();
  await database.executeRaw(UPSERT_LINE_SQL, [
    line.id,
    newOrderRestaurantId(),
    orderId,
    line.menuItemId,
    line.name,
    line.price,
    line.quantity,
    line.notes,
    0,
    now,
    now,
  ]);
}

const LINE_LIST_KEYS = ['items', 'orderItems', 'order_items', 'cart'] as const;

function linesOf(holder: unknown): unknown[] {
  if (!isObject(holder)) return [];
  for (const key of LINE_LIST_KEYS) {
    const list = holder[key];
    if (Array.isArray(list)) return list;
  }
  return [];
}

function hasId(candidate: unknown, orderId: string): boolean {
  return isObject(candidate) && String(candidate.id ?? '') === orderId;
}

/** The lines of the order in one answer of the account API, in every shape it answers. */
export function findOrderLines(answer: unknown, orderId: string): unknown[] {
  const holders = isObject(answer) ? [answer, answer.order, answer.data] : [answer];
  for (const holder of holders) {
    if (Array.isArray(holder)) {
      const order = holder.find((element) => hasId(element, orderId));
      if (order) return linesOf(order);
    } else if (hasId(holder, orderId)) {
      return linesOf(holder);
    }
  }
  for (const holder of holders) {
    const lines = linesOf(holder);
    if (lines.length > 0) return lines;
  }
  return [];
}

function linePaths(orderId: string): string[] {
  const id = encodeURIComponent(orderId);
  return [`/api/billing/orders?orderId=${id}`, `/api/billing/orders/${id}`, `/api/orders/${id}`, `/api/orders?orderId=${id}`];
}

async function fetchLinesFromApi(orderId: string): Promise<unknown[]> {
  for (const path of linePaths(orderId)) {
    try {
      const lines = findOrderLines(await apiClient.get(path), orderId);
      if (lines.length > 0) return lines;
    } catch {
      // a path this cloud does not serve; the next one may
    }
  }
  return [];
}

function storedRestaurantId(): string {
  return authStorage.getString('auth.restaurant_id') ?? authStorage.getString('restaurant.id') ?? '';
}

async function fetchLinesFromPull(orderId: string): Promise<unknown[]> {
  const restaurantId = storedRestaurantId();
  if (restaurantId === '') return [];
  try {
    const answer = await d1Client.get<unknown>(
      `/sync/pull?since=0&tables=order_items&restaurant_id=${encodeURIComponent(restaurantId)}`,
    );
    const lines = isObject(answer) && Array.isArray(answer.order_items) ? answer.order_items : [];
    return lines.filter((line) => isObject(line) && String(line.order_id ?? line.orderId ?? '') === orderId);
  } catch (error) {
    console.warn('[OrderService] Cloud line pull failed:', error);
    return [];
  }
}

/** Recomputes a stored order's totals from its lines, in the order's own GST mode. */
async function recomputeOrderTotals(orderId: string): Promise<void> {
  const orders = (await database.executeRaw('SELECT gst_rate, discount_amount, gst_mode FROM orders WHERE id = ? LIMIT 1', [
    orderId,
  ])) as Json[];
  if (!Array.isArray(orders) || orders.length === 0) return;
  const lines = (await database.executeRaw(
    'SELECT price, quantity FROM order_items WHERE order_id = ? AND (deleted_at IS NULL OR deleted_at = 0)',
    [orderId],
  )) as Json[];
  const subtotal = lines.reduce((sum, line) => sum + (Number(line.price) || 0) * (Number(line.quantity) || 0), 0);
  const order = orders[0];
  const mode = GST_MODES.find((known) => known === order.gst_mode);
  const rate = firstNumber(order.gst_rate);
  const totals = computeOrderTotals(subtotal, rate, Number(order.discount_amount) || 0, mode);
  await database.executeRaw('UPDATE orders SET subtotal = ?, gst_amount = ?, total_amount = ?, updated_at = ? WHERE id = ?', [
    round2(subtotal),
    totals.gstAmount,
    totals.totalAmount,
    Date.now(),
    orderId,
  ]);
}

const running = new Set<string>();
const lastStarted = new Map<string, number>();

/**
 * Fetches the lines of an online order that are missing here and stores them. Answers true when
 * lines were found and stored; at most one fetch per order runs, and not twice within 6 s.
 */
export async function fetchAndSyncOnlineOrderItems(orderId: string): Promise<boolean> {
  if (!orderId || orderId.startsWith('test_') || running.has(orderId)) return false;
  const startedAt = lastStarted.get(orderId);
  if (startedAt !== undefined && Date.now() - startedAt < LINE_FETCH_INTERVAL_MS) return false;
  running.add(orderId);
  lastStarted.set(orderId, Date.now());
  try {
    let rawLines = await fetchLinesFromApi(orderId);
    if (rawLines.length === 0) rawLines = await fetchLinesFromPull(orderId);
    if (rawLines.length === 0) return false;
    try {
      for (const raw of rawLines) await upsertOrderLine(orderId, readCloudLine(raw, orderId, true));
      await recomputeOrderTotals(orderId);
      console.log(`[OrderService] Self-healed ${rawLines.length} item(s) for online order ${orderId}`);
      window.dispatchEvent(new CustomEvent('new-qr-order', { detail: orderId }));
      return true;
    } catch (error) {
      console.error('[OrderService] Failed to write self-healed items to SQLite:', error);
      return false;
    }
  } finally {
    running.delete(orderId);
  }
}
