/*
 * The local writes of cloud event stream messages: order stubs of new online and QR orders with
 * their items, order status changes, table status changes and whole-order syncs. A line keeps what
 * the kitchen has of it: a new one takes the message's marks, and a message never lowers them.
 *
 * Reads and writes `orders`, `order_items` and `tables` through the data bridge (the upserts as
 * raw statements, every message value a bound parameter); allocates order numbers through
 * the order service. Writes no `sync_queue` row: what the stream brings is already the cloud's
 * state (the merge into a running tab, an order operation, queues its own).
 */
import { useAuthStore } from '../session/authStore';
import { calculateGST, getGSTCalculationMode, round2 } from '../model/gstCalculator';
import { fetchAndSyncOnlineOrderItems, findActiveOrderForTable, findTableFlexible, orderService } from '../billing/orders/orderService';
import { isAliveRow } from '../billing/tables/tableResolution';
import { normalizeTableName } from '../model/tableNames';
import { kitchenMarksOfCopy, kitchenQuantity, type KitchenMarked, type KitchenMarks } from '../model/kitchenMarks';
import { tableService } from '../billing/tables/tableService';
import { database, orderCollection, orderItemCollection, Q, tableCollection, type ModelRecord, type PreparedOperation } from '../shell/bridge/dbBridge';
import { authStorage } from '../session/authStorage';
import { rememberSeenPendingOrder } from '../sync/pullAftermath';
import { copyOutdatesEdit, getTimestamp } from '../sync/syncConflict';
import {
  amount,
  cleanRestaurantId,
  firstFilled,
  CLOSED_STATUSES,
  KEPT_STATUSES,
  LIVE_STATUSES,
  readItem,
  RUNNING_STATUSES,
  text,
  type StreamItem,
  type StreamObject,
} from './streamMessage';

const TAG = '[SocketService]';
const DAY_MS = 86_400_000;
/** Statuses a table or sync message never overwrites. */
const SETTLED_STATUSES = ['PAID', 'CANCELLED', 'BILLED'];
const LIVE_TABLE_STATUSES = ['ACTIVE', 'ON_HOLD', 'BILLED'];

const sqlList = (values: readonly string[]) => values.map((value) => `'${value}'`).join(', ');

function storedText(key: string): string {
  try {
    return cleanRestaurantId(authStorage.getString(key));
  } catch {
    return '';
  }
}

/** The terminal's restaurant: web storage, else the auth store. */
export function activeRestaurantId(): string {
  return storedText('auth.restaurant_id') || storedText('restaurant.id') || cleanRestaurantId(useAuthStore.getState().restaurantId);
}

/** The restaurant an order row is written for: the message's, else the stored one. */
export function rowRestaurantId(incoming: string): string {
  return incoming || storedText('auth.restaurant_id') || storedText('restaurant.id');
}

async function findRow(collection: typeof orderCollection, id: string): Promise<ModelRecord | null> {
  try {
    return await collection.find(id);
  } catch {
    return null;
  }
}

/** Both spellings, as the data bridge keeps the first of twin keys. */
function touched(row: Record<string, unknown>, now: number): void {
  row.updated_at = now;
  row.updatedAt = now;
}

/**
 * An update of only the columns `build` sets: a message may land while the cashier edits the
 * same row, and the rest of the row read a moment ago must not overwrite that edit.
 */
function columnsUpdate(record: ModelRecord, build: (row: Record<string, unknown>) => void): PreparedOperation {
  const columns: Record<string, unknown> = {};
  build(columns);
  return record.prepareColumnsUpdate(columns);
}

export async function reloadTables(): Promise<void> {
  try {
    const { useTableStore } = await import('../billing/tables/tableStore');
    await useTableStore.getState().fetchTables();
  } catch (error) {
    console.warn(`${TAG} Table reload failed:`, error);
  }
}

// ---- Order numbers ----------------------------------------------------------------------

/** The day's next number, else a number derived from the seed. */
export async function allocateSafeOrderNumber(seed?: string): Promise<number> {
  try {
    const { orderNumber } = await orderService.generateOrderNumber();
    if (Number.isFinite(orderNumber) && orderNumber > 0) return orderNumber;
  } catch (error) {
    console.warn(`${TAG} Order number allocation failed, using the fallback:`, error);
  }
  return orderService.fallbackOrderNumber(seed || `sse_${Date.now()}`);
}

// ---- Order status messages --------------------------------------------------------------

export interface StatusChange {
  orderId: string;
  status: string;
  tableId: string;
  tableName: string;
  sectionName: string;
}

/** The one non-deleted table with this normalised name, else null. */
async function uniqueTableByName(name: string): Promise<ModelRecord | null> {
  const key = normalizeTableName(name);
  if (!key) return null;
  const matches = (await tableCollection.query().fetch()).filter((row) => isAliveRow(row) && normalizeTableName(row.name) === key);
  return matches.length === 1 ? matches[0] : null;
}

/** Whether an order other than this one is live on the table and younger than a day. */
async function anotherLiveOrderOn(tableId: string, orderIds: string[], now: number): Promise<boolean> {
  const orders = await orderCollection
    .query(Q.where('table_id', tableId), Q.where('status', Q.oneOf(LIVE_TABLE_STATUSES)), Q.where('deleted_at', null))
    .fetch();
  return orders.some((order) => {
    if (orderIds.includes(order.id)) return false;
    const stamp = Number(order.created_at || order.updated_at);
    return !(stamp > 0 && now - stamp >= DAY_MS);
  });
}

const freeTable = (table: ModelRecord, now: number): PreparedOperation =>
  columnsUpdate(table, (row) => {
    row.status = 'EMPTY';
    row.current_order_id = null;
    touched(row, now);
  });

/** Writes an order's new status (a closed order is never reopened) and frees its table when it closed. */
export async function applyOrderStatus(change: StatusChange): Promise<void> {
  const { orderId, status } = change;
  const now = Date.now();
  let local = await findRow(orderCollection, orderId);
  if (!local) local = (await orderCollection.query(Q.where('server_id', orderId)).fetch())[0] ?? null;

  if (local) {
    const current = text(local.status).toUpperCase();
    if (CLOSED_STATUSES.includes(current) && LIVE_STATUSES.includes(status)) {
      console.log(`${TAG} Order ${orderId} stays ${current}: the stream does not reopen it`);
    } else {
      const order = local;
      await database.writeAlone(
        (tx) =>
          tx.batch(
            columnsUpdate(order, (row) => {
              row.status = status;
              touched(row, now);
            }),
          ),
        'The stream order status',
      );
    }
  }

  if (!CLOSED_STATUSES.includes(status)) return;
  const ownId = local?.id ?? orderId;
  await database.writeAlone(async (tx) => {
    const holding = await tableCollection.query(Q.where('current_order_id', ownId)).fetch();
    const freed = new Set(holding.map((table) => table.id));
    const operations = holding.map((table) => freeTable(table, now));

    const tableId = text(local?.table_id) || change.tableId;
    const tableName = text(local?.table_name) || change.tableName;
    const sectionName = text(local?.section_name) || change.sectionName;
    let table = await findTableFlexible(tableId || null, tableName || null, sectionName || null);
    if (!table && tableName) table = await uniqueTableByName(tableName);
    if (table && !freed.has(table.id) && !(await anotherLiveOrderOn(table.id, [ownId, orderId], now))) {
      operations.push(freeTable(table, now));
    }
    if (operations.length > 0) await tx.batch(operations);
  }, 'The stream table release');
}

// ---- New orders -------------------------------------------------------------------------

export interface OrderStub {
  id: string;
  restaurantId: string;
  tableName: string;
  sectionName: string;
  /** The given number (digits), '' to allocate one. */
  orderNumber: string;
  source: string;
  orderType: string;
  status: string;
  total: number;
  customerPhone: string;
}

const STUB_SQL = `INSERT INTO orders (id, restaurant_id, table_name, section_name, order_number, source, order_type, status,
  total_amount, subtotal, customer_phone, parent_order_id, created_at, updated_at, server_id)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
  total_amount = CASE WHEN orders.status IN (${sqlList(KEPT_STATUSES)}) THEN orders.total_amount ELSE excluded.total_amount END,
  subtotal = CASE WHEN orders.status IN (${sqlList(KEPT_STATUSES)}) THEN orders.subtotal ELSE excluded.subtotal END,
  status = CASE WHEN orders.status IN (${sqlList(KEPT_STATUSES)}) THEN orders.status ELSE excluded.status END,
  parent_order_id = COALESCE(orders.parent_order_id, excluded.parent_order_id),
  updated_at = excluded.updated_at`;

const isNumberCollision = (error: unknown) => /UNIQUE|order_number/i.test(error instanceof Error ? error.message : String(error));

/** The stored number of an order, so an upsert of a known order allocates none. */
async function knownNumber(orderId: string): Promise<number | null> {
  const stored = Number((await findRow(orderCollection, orderId))?.order_number);
  return Number.isFinite(stored) && stored > 0 ? stored : null;
}

/** Writes the stub of a new order; a number collision is retried once with a fresh number. Gives the number. */
export async function upsertOrderStub(stub: OrderStub): Promise<number> {
  const run = (number: number) => {
    const now = Date.now();
    return database.executeRaw(STUB_SQL, [
      stub.id, stub.restaurantId, stub.tableName || null, stub.sectionName || null, number, stub.source, stub.orderType,
      stub.status, stub.total, stub.total, stub.customerPhone || null, now, now, stub.id,
    ]);
  };
  let number = stub.orderNumber ? Number(stub.orderNumber) : ((await knownNumber(stub.id)) ?? (await allocateSafeOrderNumber(stub.id)));
  try {
    await run(number);
  } catch (error) {
    if (!isNumberCollision(error)) throw error;
    number = await allocateSafeOrderNumber(`${stub.id}_retry_${Date.now()}`);
    console.warn(`${TAG} Order number taken for ${stub.id}; retrying with ${number}`);
    await run(number);
  }
  return number;
}

/** The status a new-order message writes: pending, unless the order was taken up locally. */
export async function keptStatusOf(orderId: string): Promise<string> {
  const status = text((await findRow(orderCollection, orderId))?.status).toUpperCase();
  return KEPT_STATUSES.includes(status) ? status : 'PENDING_ACCEPTANCE';
}

/** The local table's name (and room) for an order that names only the table's id. */
export async function localTableOf(tableId: string): Promise<{ name: string; section: string } | null> {
  const table = await findRow(tableCollection, tableId);
  return table ? { name: text(table.name), section: text(table.section_name) } : null;
}

/** The running order at the table of a new pending order, when it is another one. */
export async function mergeTargetOf(orderId: string, tableId: string, tableName: string, sectionName: string): Promise<ModelRecord | null> {
  const table = await findTableFlexible(tableId || null, tableName, sectionName || null);
  const active = await findActiveOrderForTable(table);
  return active && active.id !== orderId ? active : null;
}

export { rememberSeenPendingOrder };

const lineTotal = (row: Record<string, unknown>) => amount(row.price) * amount(row.quantity);

/**
 * When a message says its copy of an order or line was last changed, read as the pull reads times
 * (seconds or ms, a number text, or a date text); 0 when it does not say.
 */
export function changedAtOf(source: StreamObject): number {
  const value = firstFilled(source, ['updated_at', 'updatedAt']);
  const written = typeof value === 'string' ? value.trim() : value;
  const asNumber = typeof written === 'string' && written !== '' ? Number(written) : Number.NaN;
  return getTimestamp(Number.isFinite(asNumber) ? asNumber : written, 0);
}

/**
 * Merges the message's items into the order and recomputes its totals, in one write. A line whose
 * stored copy changed after the message's copy was made (the cloud sending back this terminal's
 * own order late, after the cashier edited the line) keeps what is stored; a message that says
 * nothing about when its copy was made is applied as it comes.
 */
export async function mergeStubItems(
  orderId: string,
  restaurantId: string,
  items: readonly StreamObject[],
  messageTotal: number,
  status: string,
  messageChangedAt = 0,
): Promise<void> {
  await database.writeAlone(async (tx) => {
    const order = await orderCollection.find(orderId);
    const stored = (await orderItemCollection.query(Q.where('order_id', orderId)).fetch()).filter(isAliveRow);
    const storedById = new Map(stored.map((row) => [row.id, row]));
    const hadItems = stored.length > 0;
    const now = Date.now();
    const operations: PreparedOperation[] = [];
    const seen = new Set<string>();
    let subtotal = 0;

    for (const [position, raw] of items.entries()) {
      const item = readItem(raw);
      const id = item.id || `${orderId}_${item.key}_${position}`;
      seen.add(id);
      const existing = storedById.get(id) ?? (await findRow(orderItemCollection, id));
      const copyMadeAt = changedAtOf(raw) || messageChangedAt;
      if (existing && copyMadeAt > 0 && !copyOutdatesEdit(copyMadeAt, getTimestamp(existing.updated_at, 0))) {
        if (isAliveRow(existing)) subtotal += lineTotal(existing);
        continue;
      }
      subtotal += item.price * item.quantity;
      if (existing) {
        operations.push(
          columnsUpdate(existing, (row) => {
            row.quantity = item.quantity;
            row.price = item.price;
            row.notes = item.notes || text(existing.notes) || null;
            Object.assign(row, kitchenMarksOfCopy(existing, copyOf(raw, item)));
            touched(row, now);
          }),
        );
      } else {
        operations.push(newItemRow(id, orderId, restaurantId, item, now, kitchenMarksOfCopy(null, copyOf(raw, item))));
      }
    }
    for (const row of stored) if (!seen.has(row.id)) subtotal += lineTotal(row);

    const current = text(order.status).toUpperCase();
    operations.push(
      columnsUpdate(order, (row) => {
        if (subtotal > 0) {
          row.subtotal = round2(subtotal);
          if (hadItems && RUNNING_STATUSES.includes(current)) {
            const mode = text(order.gst_mode) || getGSTCalculationMode();
            const gst = calculateGST(subtotal, amount(order.gst_rate), amount(order.discount_amount), mode);
            row.gst_amount = gst.gstAmount;
            row.total_amount = gst.total;
          } else if (messageTotal > 0) {
            row.total_amount = messageTotal;
          } else if (!(amount(order.total_amount) > 0)) {
            row.total_amount = round2(subtotal);
          }
        }
        if (!['PAID', 'CANCELLED', 'BILLED', 'MERGED'].includes(current)) row.status = status;
        touched(row, now);
      }),
    );
    await tx.batch(operations);
  }, 'The stream item merge');
}

/** The kitchen marks a message's copy of a line carries, with the quantity it brings. */
const copyOf = (raw: StreamObject, item: StreamItem): KitchenMarked => ({
  quantity: item.quantity,
  printed_quantity: raw.printed_quantity,
  printedQuantity: raw.printedQuantity,
  kot_printed: raw.kot_printed,
  kotPrinted: raw.kotPrinted,
});

/** A line the order did not hold, with what the kitchen has of it by the sender's marks. */
function newItemRow(id: string, orderId: string, restaurantId: string, item: StreamItem, now: number, marks: KitchenMarks): PreparedOperation {
  return orderItemCollection.prepareCreate((row) => {
    Object.assign(row, {
      id,
      server_id: id,
      order_id: orderId,
      menu_item_id: item.menuItemId,
      name: item.name || 'Item',
      price: item.price,
      quantity: item.quantity,
      notes: item.notes || null,
      ...marks,
      created_at: now,
      createdAt: now,
    });
    if (restaurantId) Object.assign(row, { restaurant_id: restaurantId, restaurantId });
    touched(row, now);
  });
}

// ---- Table messages ---------------------------------------------------------------------

/** The table's new status by id, else by name; then the table store reloads. */
export async function updateTableLocally(tableId: string, tableName: string, status: string, orderId: string | null, sectionName: string): Promise<void> {
  try {
    let changed = false;
    if (tableId) changed = await tableService.updateTableStatusLocally(tableId, status, orderId, sectionName || null);
    if (!changed && tableName) await tableService.updateTableStatusByName(tableName, status, orderId, sectionName || null);
  } catch (error) {
    console.warn(`${TAG} Table update failed:`, error);
  }
  await reloadTables();
}

export interface StreamOrderRow {
  id: string;
  restaurantId: string;
  tableId?: string;
  tableName: string;
  sectionName: string;
  orderNumber: string;
  status: string;
  total: number;
}

const UPSERT_KEEPS = `status = CASE WHEN orders.status IN (${sqlList(SETTLED_STATUSES)}) THEN orders.status ELSE excluded.status END,
  total_amount = CASE WHEN excluded.total_amount > 0 THEN excluded.total_amount ELSE orders.total_amount END,
  subtotal = CASE WHEN excluded.subtotal > 0 THEN excluded.subtotal ELSE orders.subtotal END,
  updated_at = excluded.updated_at`;

const TABLE_ORDER_SQL = `INSERT INTO orders (id, restaurant_id, table_id, table_name, section_name, order_number, source, order_type, status,
  total_amount, subtotal, created_at, updated_at, server_id)
VALUES (?, ?, ?, ?, ?, ?, 'DIRECT', 'DINE_IN', ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
  table_id = COALESCE(excluded.table_id, orders.table_id),
  table_name = COALESCE(excluded.table_name, orders.table_name),
  section_name = COALESCE(excluded.section_name, orders.section_name),
  ${UPSERT_KEEPS}`;

const SYNC_ORDER_SQL = `INSERT INTO orders (id, restaurant_id, table_name, section_name, order_number, source, order_type, status,
  total_amount, subtotal, created_at, updated_at, server_id)
VALUES (?, ?, ?, ?, ?, 'DIRECT', 'DINE_IN', ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
  ${UPSERT_KEEPS}`;

async function numberFor(order: StreamOrderRow): Promise<number> {
  if (order.orderNumber) return Number(order.orderNumber);
  return (await knownNumber(order.id)) ?? allocateSafeOrderNumber(order.id);
}

/** The order of a table message (ACTIVE unless settled locally). */
export async function upsertTableOrder(order: StreamOrderRow): Promise<void> {
  const now = Date.now();
  await database.executeRaw(TABLE_ORDER_SQL, [
    order.id, order.restaurantId, order.tableId || null, order.tableName || null, order.sectionName || null, await numberFor(order),
    'ACTIVE', order.total, order.total, now, now, order.id,
  ]);
}

/** The order of a whole-order sync message. */
export async function upsertSyncedOrder(order: StreamOrderRow): Promise<void> {
  const now = Date.now();
  await database.executeRaw(SYNC_ORDER_SQL, [
    order.id, order.restaurantId, order.tableName || null, order.sectionName || null, await numberFor(order),
    order.status, order.total, order.total, now, now, order.id,
  ]);
}

const ITEM_SQL = `INSERT INTO order_items (id, restaurant_id, order_id, menu_item_id, name, price, quantity, notes, kot_printed,
  printed_quantity, created_at, updated_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET name = excluded.name, price = excluded.price, quantity = excluded.quantity,
  notes = excluded.notes, kot_printed = excluded.kot_printed, printed_quantity = excluded.printed_quantity,
  updated_at = excluded.updated_at`;

/**
 * The items of a table message, one upsert each, in one write; items the message leaves out stay.
 * A held line is read in the same write, so its kitchen marks are merged with the message's.
 */
export async function upsertTableItems(orderId: string, restaurantId: string, items: readonly StreamObject[]): Promise<void> {
  await database.writeAlone(async (tx) => {
    for (const raw of items) {
      const item = readItem(raw, true);
      const id = item.id || `${orderId}_${item.key}`;
      const [held] = (await tx.executeRaw('SELECT quantity, kot_printed, printed_quantity FROM order_items WHERE id = ?', [id])) as Array<Record<string, unknown>>;
      const marks = kitchenMarksOfCopy(held, copyOf(raw, item));
      const now = Date.now();
      await tx.executeRaw(ITEM_SQL, [
        id, restaurantId, orderId, item.menuItemId, item.name || 'Item', item.price, item.quantity, item.notes || null,
        marks.kot_printed, marks.printed_quantity, now, now,
      ]);
    }
  }, 'The stream table items');
}

// ---- Whole-order syncs ------------------------------------------------------------------

const sentToKitchen = (row: Record<string, unknown>) => kitchenQuantity(row) > 0;
const nameKey = (value: unknown) => text(value).trim().toLowerCase();

/** Brings the order's items in line with the message, in one write: kitchen-sent items are never deleted. */
export async function reconcileSyncedItems(orderId: string, restaurantId: string, items: readonly StreamObject[], messageTotal: number, status: string): Promise<void> {
  await database.writeAlone(async (tx) => {
    const order = await orderCollection.find(orderId);
    const unmatched = (await orderItemCollection.query(Q.where('order_id', orderId)).fetch()).filter(isAliveRow);
    const now = Date.now();
    const operations: PreparedOperation[] = [];
    let sum = 0;

    const take = (found: ModelRecord | undefined) => {
      if (found) unmatched.splice(unmatched.indexOf(found), 1);
      return found;
    };
    for (const raw of items) {
      const item = readItem(raw);
      const id = item.id || `${orderId}_${item.key}`;
      sum += item.price * item.quantity;
      const match =
        take(unmatched.find((row) => row.id === id)) ??
        take(item.menuItemId ? unmatched.find((row) => text(row.menu_item_id) === item.menuItemId) : undefined) ??
        take(item.name ? unmatched.find((row) => nameKey(row.name) === nameKey(item.name)) : undefined);
      if (match) {
        operations.push(
          columnsUpdate(match, (row) => {
            row.quantity = item.quantity;
            row.price = item.price;
            row.notes = item.notes || text(match.notes) || null;
            Object.assign(row, kitchenMarksOfCopy(match, copyOf(raw, item)));
            touched(row, now);
          }),
        );
      } else {
        operations.push(newItemRow(id, orderId, restaurantId, item, now, kitchenMarksOfCopy(null, copyOf(raw, item))));
      }
    }
    for (const row of unmatched) if (!sentToKitchen(row)) operations.push(row.prepareMarkAsDeleted());

    const current = text(order.status).toUpperCase();
    operations.push(
      columnsUpdate(order, (row) => {
        if (sum > 0) {
          row.subtotal = sum;
          if (!(amount(order.total_amount) > 0) || messageTotal > 0) row.total_amount = messageTotal > 0 ? messageTotal : sum;
        }
        if (!SETTLED_STATUSES.includes(current)) row.status = status;
        touched(row, now);
      }),
    );
    await tx.batch(operations);
  }, 'The stream item sync');
}

export async function fetchOrderLines(orderId: string): Promise<boolean> {
  return fetchAndSyncOnlineOrderItems(orderId);
}

export async function storedOrder(orderId: string): Promise<ModelRecord | null> {
  return findRow(orderCollection, orderId);
}

export async function mergeIntoRunningTab(orderId: string, targetId: string, items: readonly StreamObject[]) {
  return orderService.mergeIncomingOrderIntoActiveTab(orderId, targetId, [...items]);
}
