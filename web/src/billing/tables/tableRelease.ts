/*
 * How order operations occupy, mark and release tables, inside the operation's own write: a
 * closing order frees its tables unless another recent live order still sits there, and an order
 * abandoned for 24 hours no longer holds a table. Every changed table is collected once, so that
 * after the write one notification per table and one table store refresh follow.
 *
 * Reads and writes `tables`, `orders` and `sync_queue` through the data bridge; after the write
 * `notifyTableChanges` posts the table notifications and refreshes the table store.
 */
import { database, orderCollection, Q, tableCollection, type ModelRecord, type PreparedOperation, type WriteScope } from '../../shell/bridge/dbBridge';
import { broadcastTableStatus, type TableNotice } from '../orders/cloudNotifications';
import { isNoTableId, LIVE_TABLE_STATUSES, OPEN_ORDER_STATUSES } from '../../model/orderTypes';
import { prepareSyncRow, refreshTableStore, SYNC_PAYLOAD_KEYS } from '../orders/orderWrites';
import { findTableFlexible, isAliveRow } from './tableResolution';
import { normalizeTableName } from '../../model/tableNames';

export const STALE_ORDER_AGE_MS = 86_400_000;

type Row = Record<string, unknown>;

const text = (value: unknown) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));

function knownTime(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) && value > 0 ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = /^\d+$/.test(value.trim()) ? Number(value) : Date.parse(value);
    return Number.isFinite(parsed) && parsed > 0 ? parsed : null;
  }
  return null;
}

/** An order created (else last changed) 24 hours or more ago; one without a known time never is. */
export function isStaleOrder(order: Row, now: number = Date.now()): boolean {
  const time = knownTime(order.created_at) ?? knownTime(order.updated_at);
  return time !== null && now - time >= STALE_ORDER_AGE_MS;
}

/** The tables an operation changed, each once with its last state. */
export class TableChanges {
  private readonly notices = new Map<string, TableNotice>();

  record(table: Row, status: string, orderId: string | null): void {
    const id = text(table.id);
    this.notices.set(id, {
      tableId: id,
      tableName: text(table.name) || null,
      sectionName: text(table.section_name) || null,
      status,
      orderId: status === 'EMPTY' ? null : orderId,
    });
  }

  has(tableId: string): boolean {
    return this.notices.has(tableId);
  }

  list(): TableNotice[] {
    return [...this.notices.values()];
  }

  get size(): number {
    return this.notices.size;
  }
}

/** After the write: one table notification per changed table, then one table store refresh. */
export async function notifyTableChanges(changes: TableChanges): Promise<void> {
  if (changes.size === 0) return;
  for (const notice of changes.list()) broadcastTableStatus(notice);
  await refreshTableStore();
}

type RowStyle =
  /** entity = server id; {id, local_id, name, section_name, status, current_order_id, updated_at} */
  | { kind: 'release' }
  /** entity = the given id (the local id unless said); {status, current_order_id, updated_at} */
  | { kind: 'status'; entityId?: string; rowMayFail?: boolean }
  | { kind: 'none' };

/** The table's new state and its queued row, as batch steps. */
function prepareTableState(table: ModelRecord, status: string, orderId: string | null, style: RowStyle): PreparedOperation[] {
  const update = table.prepareUpdate((row) => {
    row.status = status;
    row.current_order_id = status === 'EMPTY' ? null : orderId;
  });
  const record = update.record as ModelRecord;
  if (style.kind === 'none') return [update];
  if (style.kind === 'release') {
    const entity = text(table.server_id) || table.id;
    return [
      update,
      prepareSyncRow({
        entityType: 'tables',
        operation: 'UPDATE',
        record,
        keys: SYNC_PAYLOAD_KEYS.tableRelease,
        values: { id: entity, local_id: table.id },
        entityId: 'server',
      }),
    ];
  }
  const entity = style.entityId ?? table.id;
  return [
    update,
    prepareSyncRow({
      entityType: 'tables',
      operation: 'UPDATE',
      record: { ...record, id: entity },
      keys: SYNC_PAYLOAD_KEYS.tableStatus,
    }),
  ];
}

/** Writes the table's state; a release row (or one marked so) that cannot be queued is let go. */
async function writeTableState(table: ModelRecord, status: string, orderId: string | null, style: RowStyle, tx?: WriteScope): Promise<void> {
  const writer = tx ?? database;
  const [update, ...rows] = prepareTableState(table, status, orderId, style);
  const rowMayFail = style.kind === 'release' || (style.kind === 'status' && style.rowMayFail === true);
  if (!rowMayFail) {
    await writer.batch(update, ...rows);
    return;
  }
  // One round trip as a rule; a batch is all or nothing, so when it fails the table change is
  // tried alone and only the queued row is let go.
  try {
    await writer.batch(update, ...rows);
    return;
  } catch (error) {
    if (rows.length === 0) throw error;
    await writer.batch(update);
    console.warn('[OrderService] Could not queue the table change:', error);
  }
}

const tablesHolding = (orderIds: string[]) => tableCollection.query(Q.where('current_order_id', Q.oneOf(orderIds))).fetch();

/** The other orders on a table (by its id or cloud id) in one of `statuses`, not deleted. */
function ordersOnTable(table: ModelRecord, statuses: readonly string[], exceptIds: string[]): Promise<ModelRecord[]> {
  const ids = [table.id, text(table.server_id)].filter((id) => id !== '');
  return orderCollection
    .query(
      Q.where('table_id', Q.oneOf(ids)),
      Q.where('status', Q.oneOf([...statuses])),
      Q.where('id', Q.notIn(exceptIds)),
      Q.where('deleted_at', null),
    )
    .fetch();
}

/** The order's own table: by id, name and room, else the one table whose name key matches. */
async function resolveOrderTable(order: Row, nameFallback: boolean): Promise<ModelRecord | null> {
  const tableId = text(order.table_id);
  const tableName = text(order.table_name);
  if ((tableId === '' || isNoTableId(tableId)) && tableName === '') return null;
  const table = await findTableFlexible(tableId, tableName, text(order.section_name));
  if (table || !nameFallback || tableName === '') return table;
  const key = normalizeTableName(tableName);
  const matches = (await tableCollection.query().fetch()).filter((row) => isAliveRow(row) && normalizeTableName(row.name) === key);
  return matches.length === 1 ? matches[0] : null;
}

/** Cancels an abandoned order found on a table, with its queued row. */
async function cancelStaleOrder(order: ModelRecord, table: ModelRecord, now: number, tx?: WriteScope): Promise<void> {
  const update = order.prepareUpdate((row) => {
    row.status = 'CANCELLED';
    row.updated_at = now;
    row.updatedAt = now;
  });
  await (tx ?? database).batch(
    update,
    prepareSyncRow({
      entityType: 'orders',
      operation: 'UPDATE',
      record: order,
      keys: SYNC_PAYLOAD_KEYS.staleCancel,
      values: {
        status: 'CANCELLED',
        table_id: text(order.table_id) || table.id,
        table_name: text(order.table_name) || text(table.name),
        section_name: text(order.section_name) || text(table.section_name) || null,
        updated_at: now,
      },
      entityId: 'server',
      at: now,
    }),
  );
}

export type ClosingRelease = 'close' | 'reject';

/**
 * Frees the tables of an order that closes (PAID, CANCELLED, VOIDED, MERGED, CLOSED), inside the
 * operation's write. 'close' cancels abandoned co-orders and frees the table unless a recent live
 * order remains; 'reject' leaves abandoned co-orders as they are and only recent ones block.
 * Never fails: a failure is logged and the status change goes on.
 */
export async function releaseClosingOrderTables(order: Row, variant: ClosingRelease, changes: TableChanges, tx?: WriteScope): Promise<void> {
  try {
    const orderId = text(order.id);
    const freed = new Set<string>();
    for (const table of await tablesHolding([orderId])) {
      await writeTableState(table, 'EMPTY', null, { kind: 'release' }, tx);
      changes.record(table, 'EMPTY', null);
      freed.add(table.id);
    }

    const table = await resolveOrderTable(order, true);
    if (!table || freed.has(table.id)) return;
    const now = Date.now();
    let blocking = 0;
    for (const other of await ordersOnTable(table, LIVE_TABLE_STATUSES, [orderId])) {
      if (!isStaleOrder(other, now)) {
        blocking += 1;
      } else if (variant === 'close') {
        try {
          await cancelStaleOrder(other, table, now, tx);
        } catch (error) {
          console.warn('[OrderService] Could not cancel an abandoned order:', error);
        }
      }
    }
    if (blocking === 0) {
      await writeTableState(table, 'EMPTY', null, { kind: 'release' }, tx);
      changes.record(table, 'EMPTY', null);
    }
  } catch (error) {
    const message = variant === 'reject' ? '[OrderService] Could not free table on rejectOrder:' : '[OrderService] Could not free table:';
    console.error(message, error);
  }
}

/**
 * The table steps of deleting orders, for the deletion's own batch: tables pointing at them, and
 * each order's own table when no other open order (of any age) remains on it.
 */
export async function prepareDeletedOrdersTableRelease(orders: Row[], changes: TableChanges): Promise<PreparedOperation[]> {
  const orderIds = orders.map((order) => text(order.id));
  const operations: PreparedOperation[] = [];
  const free = (table: ModelRecord) => {
    if (changes.has(table.id)) return;
    operations.push(...prepareTableState(table, 'EMPTY', null, { kind: 'status' }));
    changes.record(table, 'EMPTY', null);
  };
  for (const table of await tablesHolding(orderIds)) free(table);
  for (const order of orders) {
    const table = await resolveOrderTable(order, false);
    if (!table || changes.has(table.id)) continue;
    const others = await ordersOnTable(table, OPEN_ORDER_STATUSES, orderIds);
    if (others.length === 0) free(table);
  }
  return operations;
}

/** Sets a table OCCUPIED by a new order (found by local id); no row is queued. */
export async function occupyTableForNewOrder(tableId: string, orderId: string, changes: TableChanges, tx?: WriteScope): Promise<boolean> {
  if (!tableId || isNoTableId(tableId)) return false;
  let table: ModelRecord;
  try {
    table = await tableCollection.find(tableId);
  } catch {
    return false;
  }
  await writeTableState(table, 'OCCUPIED', orderId, { kind: 'none' }, tx);
  changes.record(table, 'OCCUPIED', orderId);
  return true;
}

export interface OrderTablePlace {
  table_id: string;
  table_name: string;
  section_name?: string;
}

/**
 * An order turning ACTIVE occupies the table it names; answers the table's id, name and (when
 * it has one) room for the order to take over, or null when no table was found.
 */
export async function occupyTableForActiveOrder(order: Row, changes: TableChanges, tx?: WriteScope): Promise<OrderTablePlace | null> {
  const table = await findTableFlexible(text(order.table_id), text(order.table_name), text(order.section_name));
  if (!table) return null;
  const orderId = text(order.id);
  await writeTableState(table, 'OCCUPIED', orderId, { kind: 'status' }, tx);
  changes.record(table, 'OCCUPIED', orderId);
  const place: OrderTablePlace = { table_id: table.id, table_name: text(table.name) };
  if (text(table.section_name)) place.section_name = text(table.section_name);
  return place;
}

/** A BILLED order marks its table BILL_REQUESTED (only an order with a real table id). */
export async function markTableBillRequested(order: Row, changes: TableChanges, tx?: WriteScope): Promise<boolean> {
  const tableId = text(order.table_id);
  if (tableId === '' || isNoTableId(tableId)) return false;
  const table = await findTableFlexible(tableId, text(order.table_name), text(order.section_name));
  if (!table) return false;
  const orderId = text(order.id);
  await writeTableState(table, 'BILL_REQUESTED', orderId, { kind: 'status' }, tx);
  changes.record(table, 'BILL_REQUESTED', orderId);
  return true;
}

/** A held order keeps its table (by the order's table id only) as BILL_REQUESTED; a missing table is let go. */
export async function holdOrderTable(order: Row, changes: TableChanges, tx?: WriteScope): Promise<boolean> {
  const tableId = text(order.table_id);
  if (tableId === '' || isNoTableId(tableId)) return false;
  try {
    const table = await tableCollection.find(tableId);
    const orderId = text(order.id);
    await writeTableState(table, 'BILL_REQUESTED', orderId, { kind: 'status', entityId: tableId }, tx);
    changes.record(table, 'BILL_REQUESTED', orderId);
    return true;
  } catch {
    return false;
  }
}

/**
 * A recalled order occupies the given table, else its own, and answers it (null when it names
 * none). A table that cannot be read fails the recall with the data bridge's not-found error.
 */
export async function recallOrderTable(
  order: Row,
  tableId: string | null | undefined,
  changes: TableChanges,
  tx?: WriteScope,
): Promise<ModelRecord | null> {
  const id = text(tableId) || text(order.table_id);
  if (id === '' || isNoTableId(id)) return null;
  const table = await tableCollection.find(id);
  const orderId = text(order.id);
  await writeTableState(table, 'OCCUPIED', orderId, { kind: 'status', entityId: id, rowMayFail: true }, tx);
  changes.record(table, 'OCCUPIED', orderId);
  return table;
}

/**
 * Moves an order to another table: frees the tables holding it and its old table (whatever other
 * orders sit there), then occupies the new one. Answers the new table, or null for no table.
 */
export async function moveOrderTables(
  order: Row,
  newTableId: string | null | undefined,
  newTableName: string | null | undefined,
  changes: TableChanges,
  tx?: WriteScope,
): Promise<ModelRecord | null> {
  const orderId = text(order.id);
  const targetId = text(newTableId);
  let newTable: ModelRecord | null = null;
  if (targetId !== '' && !isNoTableId(targetId)) {
    newTable = await findTableFlexible(targetId, text(newTableName), null);
    if (!newTable) {
      try {
        newTable = await tableCollection.find(targetId);
      } catch {
        newTable = null;
      }
    }
  }

  try {
    for (const table of await tablesHolding([orderId])) {
      if (table.id === newTable?.id) continue;
      await writeTableState(table, 'EMPTY', null, { kind: 'status' }, tx);
      changes.record(table, 'EMPTY', null);
    }
    const oldTableId = text(order.table_id);
    if (oldTableId !== '' && !isNoTableId(oldTableId)) {
      const oldTable = await findTableFlexible(oldTableId, text(order.table_name), text(order.section_name));
      if (oldTable && oldTable.id !== newTable?.id && !changes.has(oldTable.id)) {
        await writeTableState(oldTable, 'EMPTY', null, { kind: 'status' }, tx);
        changes.record(oldTable, 'EMPTY', null);
      }
    }
  } catch (error) {
    console.error('Could not free old table:', error);
  }

  if (newTable) {
    try {
      await writeTableState(newTable, 'OCCUPIED', orderId, { kind: 'status' }, tx);
      changes.record(newTable, 'OCCUPIED', orderId);
    } catch (error) {
      console.error('Could not occupy new table:', error);
    }
  }
  return newTable;
}
