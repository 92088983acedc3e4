/*
 * Keeping table states in line with the orders that are really live: `cleanupStuckTables` (run
 * by the tables screen and after sync pulls), `cancelStaleOrders` (orders abandoned for 24
 * hours), `freeTable` (the explicit freeing from the tables and billing screens, refused while a
 * recent live order sits there unless asked to cancel it) and `forceClearAllTables`.
 *
 * Reads `tables`, `orders` and the unsynced `sync_queue` rows through the data bridge (scoped to
 * the active restaurant); writes `tables`, `orders` and their `sync_queue` rows, each run in one
 * write. Afterwards it schedules the queue count refresh, refreshes the table store, gives back
 * the stock of orders it cancels while freeing a table (inventory service) and runs the push.
 */
import { database, orderCollection, Q, tableCollection, type ModelRecord, type PreparedOperation, type WriteScope } from '../../shell/bridge/dbBridge';
import { inventoryService } from '../../inventory/inventoryService';
import { syncService } from '../../sync/syncService';
import { scheduleQueueCountRefresh } from '../../sync/syncStore';
import { isClosedStatus, isNoTableId, OPEN_ORDER_STATUSES } from '../../model/orderTypes';
import { prepareSyncRow, refreshTableStore, SYNC_PAYLOAD_KEYS } from '../orders/orderWrites';
import { isStaleOrder, STALE_ORDER_AGE_MS } from './tableRelease';
import { isAliveRow } from './tableResolution';
import { normalizeRoomKey, normalizeTableName } from '../../model/tableNames';

/** How long a busy table without a matching order keeps its state: it may be mid-change elsewhere. */
export const BUSY_TABLE_GRACE_MS = 120_000;

/** How long `freeTable` waits for the push before answering. */
export const FREE_TABLE_PUSH_WAIT_MS = 2500;

export interface FreeTableOptions {
  /** Cancel recent live orders too instead of refusing (default false). */
  cancelLiveOrders?: boolean;
  /** Push the queued rows and wait for them, at most 2.5 s (default true). */
  pushNow?: boolean;
}

export interface FreeTableOutcome {
  freed: boolean;
  cancelledOrderIds: string[];
  blockingLiveOrder?: { id: string; orderNumber: number; totalAmount: number };
}

type Row = Record<string, unknown>;

const text = (value: unknown) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));
const plainName = (value: unknown) => text(value).trim().toLowerCase();

function knownTime(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) && value > 0 ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = /^\d+$/.test(value.trim()) ? Number(value) : Date.parse(value);
    return Number.isFinite(parsed) && parsed > 0 ? parsed : null;
  }
  return null;
}

const createdTime = (order: Row) => knownTime(order.createdAt) ?? knownTime(order.created_at);
const lastChange = (table: Row) => knownTime(table.updated_at) ?? knownTime(table.created_at);
const openOrders = () => orderCollection.query(Q.where('status', Q.oneOf([...OPEN_ORDER_STATUSES]))).fetch();

/** How many tables share each name key: an order without room may only take a table whose key is unique. */
function nameKeyCounts(tables: Row[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const table of tables) {
    const key = normalizeTableName(table.name);
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
}

const placeKey = (form: 'p' | 'k', name: string, roomKey: string) => `${form}:${name}\u0000${roomKey}`;

/** Whether the order sits at the table, by id, then room, then name. */
function orderMatchesTable(order: Row, table: Row, keyCounts: Map<string, number>): boolean {
  const orderRoom = normalizeRoomKey(order.section_name);
  const tableRoom = normalizeRoomKey(table.section_name);
  if (orderRoom && orderRoom !== tableRoom) return false;
  const tableId = text(order.table_id);
  if (tableId && (tableId === table.id || tableId === text(table.server_id))) return true;
  const orderKey = normalizeTableName(order.table_name);
  const tableKey = normalizeTableName(table.name);
  const namesEqual = plainName(order.table_name) !== '' && plainName(order.table_name) === plainName(table.name);
  if (!orderRoom && tableRoom) {
    const unique = (keyCounts.get(tableKey) ?? 0) === 1;
    return unique && (orderKey === '' || orderKey === tableKey || namesEqual);
  }
  if (text(order.table_name).trim() !== '') return (orderKey !== '' && orderKey === tableKey) || namesEqual;
  return false;
}

/** Ids of tables with a change not yet pushed; a failed read counts as none. */
async function tablesWithUnpushedChanges(): Promise<Set<string>> {
  try {
    const answer = await database.executeRaw('SELECT entity_id FROM sync_queue WHERE synced = 0 AND entity_type = ?', ['tables']);
    return new Set((Array.isArray(answer) ? answer : []).map((row) => text(row.entity_id)));
  } catch {
    return new Set();
  }
}

/** The orders the tables point at, deleted and closed ones included. */
async function ordersById(ids: string[]): Promise<Map<string, Row>> {
  const found = new Map<string, Row>();
  const unique = [...new Set(ids.filter((id) => id !== ''))];
  for (let start = 0; start < unique.length; start += 500) {
    const chunk = unique.slice(start, start + 500);
    const marks = chunk.map(() => '?').join(', ');
    const answer = await database.executeRaw(`SELECT * FROM orders WHERE id IN (${marks})`, chunk);
    for (const row of Array.isArray(answer) ? answer : []) found.set(text(row.id), row);
  }
  return found;
}

/** An order's cancellation with its orders UPDATE row; `place` stands in for table values the order lacks. */
function prepareCancellation(order: ModelRecord, now: number, place?: Row): PreparedOperation[] {
  const update = order.prepareColumnsUpdate({ status: 'CANCELLED', updated_at: now });
  const orNull = (value: string) => (value === '' ? null : value);
  return [
    update,
    prepareSyncRow({
      entityType: 'orders',
      operation: 'UPDATE',
      record: order,
      keys: SYNC_PAYLOAD_KEYS.staleCancel,
      values: {
        status: 'CANCELLED',
        table_id: orNull(text(order.table_id) || text(place?.id)),
        table_name: orNull(text(order.table_name) || text(place?.name)),
        section_name: orNull(text(order.section_name) || text(place?.section_name)),
        updated_at: now,
      },
      entityId: 'server',
      at: now,
      restaurantId: text(order.restaurant_id) || undefined,
    }),
  ];
}

/** Cancels every open order created (else last changed) 24 hours or more before `now`, inside `tx` when given. */
export async function cancelStaleOrders(now: number = Date.now(), tx?: WriteScope): Promise<number> {
  return database.write(async (write) => {
    const stale = (await openOrders()).filter((order) => isAliveRow(order) && isStaleOrder(order, now));
    if (stale.length === 0) return 0;
    await write.batch(stale.flatMap((order) => prepareCancellation(order, now)));
    return stale.length;
  }, tx);
}

interface TableTarget {
  table: ModelRecord;
  status: string;
  orderId: string | null;
}

/** Puts every table's status and order back in line with the live orders; answers how many changed. */
export async function cleanupStuckTables(): Promise<number> {
  try {
    const tables = await tableCollection.query().fetch();
    const keyCounts = nameKeyCounts(tables);
    const now = Date.now();

    const live = (await openOrders())
      .filter((order) => {
        if (!isAliveRow(order)) return false;
        const created = createdTime(order);
        return created === null || now - created < STALE_ORDER_AGE_MS;
      })
      .sort((a, b) => (createdTime(a) ?? 0) - (createdTime(b) ?? 0));

    const byId = new Map<string, ModelRecord>();
    const byTableId = new Map<string, ModelRecord>();
    const byPlace = new Map<string, ModelRecord>();
    for (const order of live) {
      byId.set(order.id, order);
      const tableId = text(order.table_id);
      if (tableId && !isNoTableId(tableId)) byTableId.set(tableId, order);
      const name = text(order.table_name);
      if (name.trim() === '') continue;
      const room = normalizeRoomKey(order.section_name);
      byPlace.set(placeKey('p', plainName(name), room), order);
      byPlace.set(placeKey('k', normalizeTableName(name), room), order);
    }

    const unpushed = await tablesWithUnpushedChanges();
    const claimedBy = new Map<string, string>();
    const claims = new Map<string, ModelRecord>();
    const tryClaim = (table: ModelRecord, order: ModelRecord | undefined): boolean => {
      if (!order || claimedBy.has(order.id) || !orderMatchesTable(order, table, keyCounts)) return false;
      claimedBy.set(order.id, table.id);
      claims.set(table.id, order);
      return true;
    };

    for (const table of tables) {
      tryClaim(table, byTableId.get(table.id) ?? byTableId.get(text(table.server_id)));
    }
    for (const table of tables) {
      if (claims.has(table.id)) continue;
      const room = normalizeRoomKey(table.section_name);
      const candidates = [
        byId.get(text(table.current_order_id)),
        byPlace.get(placeKey('p', plainName(table.name), room)),
        byPlace.get(placeKey('k', normalizeTableName(table.name), room)),
      ];
      candidates.some((order) => tryClaim(table, order));
    }

    const heldOrders = await ordersById(tables.map((table) => text(table.current_order_id)));
    const graceOver = (table: Row) => {
      const changed = lastChange(table);
      return changed === null || now - changed > BUSY_TABLE_GRACE_MS;
    };
    const shouldEmpty = (table: ModelRecord): boolean => {
      const orderId = text(table.current_order_id);
      if (orderId === '') return graceOver(table);
      const holder = claimedBy.get(orderId);
      if (holder !== undefined && holder !== table.id) return true;
      const order = heldOrders.get(orderId);
      if (!order) return graceOver(table);
      const created = createdTime(order);
      return (
        !isAliveRow(order) ||
        isClosedStatus(order.status) ||
        !orderMatchesTable(order, table, keyCounts) ||
        (created !== null && now - created >= STALE_ORDER_AGE_MS)
      );
    };

    const heldForClosedOrder = (table: ModelRecord): boolean => {
      const order = heldOrders.get(text(table.current_order_id));
      return order !== undefined && (!isAliveRow(order) || isClosedStatus(order.status));
    };

    const { changed, queued } = await database.writeAlone(async (tx) => {
      const targets: TableTarget[] = [];
      let first = true;
      for (const table of tables) {
        if (first) {
          first = false;
          await cancelStaleOnce(now, tx);
        }
        const claimed = claims.get(table.id);
        const current = { table, status: text(table.status), orderId: text(table.current_order_id) || null };
        if (claimed) {
          targets.push({ table, status: claimed.status === 'BILLED' ? 'BILL_REQUESTED' : 'OCCUPIED', orderId: claimed.id });
        } else if (unpushed.has(table.id) || (text(table.server_id) !== '' && unpushed.has(text(table.server_id)))) {
          // A change not yet sent stands, unless it holds the table for an order that has since
          // been settled or closed (on another terminal, say): then the table is free.
          targets.push(heldForClosedOrder(table) ? { table, status: 'EMPTY', orderId: null } : current);
        } else if (current.status === 'OCCUPIED' || current.status === 'BILL_REQUESTED') {
          targets.push(shouldEmpty(table) ? { table, status: 'EMPTY', orderId: null } : current);
        } else {
          targets.push({ table, status: 'EMPTY', orderId: null });
        }
      }

      const steps: PreparedOperation[] = [];
      let count = 0;
      let rows = 0;
      for (const { table, status, orderId } of targets) {
        const before = text(table.status);
        if (before === status && (text(table.current_order_id) || null) === orderId) continue;
        console.log(`[TableService] Table ${text(table.name)}: ${before || 'unset'} -> ${status}${orderId ? ` (order ${orderId})` : ''}`);
        // Only the two columns this decides: the rest of the row may have changed since it was read.
        const update = table.prepareColumnsUpdate({ status, current_order_id: orderId });
        steps.push(update);
        count += 1;
        if (before !== 'EMPTY' && status === 'EMPTY') {
          steps.push(
            prepareSyncRow({
              entityType: 'tables',
              operation: 'UPDATE',
              record: { ...table, ...(update.record as Row) },
              keys: SYNC_PAYLOAD_KEYS.tableStatus,
            }),
          );
          rows += 1;
        }
      }
      if (steps.length > 0) await tx.batch(steps);
      return { changed: count, queued: rows };
    }, 'The table reconciliation');

    if (changed > 0) {
      console.log(`[TableService] Freed/occupied ${changed} tables to match active orders.`);
      if (queued > 0) scheduleQueueCountRefresh();
      await refreshTableStore();
    }
    return changed;
  } catch (error) {
    console.error('[TableService] cleanupStuckTables failed:', error);
    return 0;
  }
}

async function cancelStaleOnce(now: number, tx: WriteScope): Promise<void> {
  try {
    const cancelled = await cancelStaleOrders(now, tx);
    if (cancelled > 0) {
      console.log(`[TableService] Auto-cancelled ${cancelled} abandoned >24h active order(s).`);
      scheduleQueueCountRefresh();
    }
  } catch (error) {
    console.error('[TableService] Could not cancel abandoned orders:', error);
  }
}

/** The open orders that sit at the table: held by it, naming its id, or its name in an agreeing room. */
async function ordersAtTable(table: ModelRecord, keyCounts: Map<string, number>): Promise<ModelRecord[]> {
  const ids = [table.id, text(table.server_id)].filter((id) => id !== '');
  const tableKey = normalizeTableName(table.name);
  const tableRoom = normalizeRoomKey(table.section_name);
  const unique = (keyCounts.get(tableKey) ?? 0) === 1;
  return (await openOrders()).filter((order) => {
    if (!isAliveRow(order)) return false;
    if (order.id === text(table.current_order_id) || ids.includes(text(order.table_id))) return true;
    if (tableKey === '' || normalizeTableName(order.table_name) !== tableKey) return false;
    const orderRoom = normalizeRoomKey(order.section_name);
    return orderRoom === tableRoom || (orderRoom === '' && unique);
  });
}

function withTimeout(work: Promise<unknown>, ms: number): Promise<unknown> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(resolve, ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

async function pushAtMost(ms: number): Promise<void> {
  try {
    await withTimeout(Promise.resolve().then(() => syncService.pushPendingChanges()), ms);
  } catch (error) {
    console.warn('[TableService] Push after freeTable failed:', error);
  }
}

/** Frees a table (local or cloud id), cancelling its abandoned orders; a recent live order blocks unless `cancelLiveOrders`. */
export async function freeTable(tableId: string, options: FreeTableOptions = {}): Promise<FreeTableOutcome> {
  const { cancelLiveOrders = false, pushNow = true } = options;
  const [table] = await tableCollection.query(Q.or(Q.where('id', tableId), Q.where('server_id', tableId))).fetch();
  if (!table || !isAliveRow(table)) return { freed: false, cancelledOrderIds: [] };

  const keyCounts = nameKeyCounts(await tableCollection.query().fetch());
  const now = Date.now();
  const orders = await ordersAtTable(table, keyCounts);
  const stale = orders.filter((order) => isStaleOrder(order, now));
  const live = orders.filter((order) => !isStaleOrder(order, now));

  if (live.length > 0 && !cancelLiveOrders) {
    if (stale.length > 0) {
      await database.write((tx) => tx.batch(stale.flatMap((order) => prepareCancellation(order, now, table))));
    }
    scheduleQueueCountRefresh();
    const [blocking] = live;
    const total = Number(blocking.total_amount);
    return {
      freed: false,
      cancelledOrderIds: stale.map((order) => order.id),
      blockingLiveOrder: { id: blocking.id, orderNumber: Number(blocking.order_number) || 0, totalAmount: Number.isFinite(total) ? total : 0 },
    };
  }

  const cancelled = cancelLiveOrders ? orders : stale;
  await database.write(async (tx) => {
    const entity = text(table.server_id) || table.id;
    const update = table.prepareUpdate((row) => {
      row.status = 'EMPTY';
      row.current_order_id = null;
      row.updated_at = now;
      row.updatedAt = now;
    });
    await tx.batch(
      cancelled.flatMap((order) => prepareCancellation(order, now, table)),
      update,
      prepareSyncRow({
        entityType: 'tables',
        operation: 'UPDATE',
        record: update.record as Row,
        keys: SYNC_PAYLOAD_KEYS.tableRelease,
        values: { id: entity, local_id: table.id },
        entityId: 'server',
        at: now,
        restaurantId: text(table.restaurant_id) || undefined,
      }),
    );
  });

  for (const order of cancelled) {
    try {
      await inventoryService.reverseConsumptionForOrder(order.id);
    } catch (error) {
      console.error(`[TableService] Non-blocking inventory reversal for ${order.id}:`, error);
    }
  }
  scheduleQueueCountRefresh();
  if (pushNow) await pushAtMost(FREE_TABLE_PUSH_WAIT_MS);
  return { freed: true, cancelledOrderIds: cancelled.map((order) => order.id) };
}

/** Empties every table of the restaurant, without queued rows; never fails. */
export async function forceClearAllTables(): Promise<void> {
  try {
    await database.write(async (tx) => {
      const tables = await tableCollection.query().fetch();
      const steps = tables.map((table) =>
        table.prepareUpdate((row) => {
          row.status = 'EMPTY';
          row.current_order_id = null;
        }),
      );
      if (steps.length > 0) await tx.batch(steps);
    });
    console.log('[TableService] All tables cleared.');
  } catch (error) {
    console.error('[TableService] Failed to clear all tables:', error);
  }
}
