/*
 * Which table an order sits at, and which order a table holds. An order names its table three
 * ways at once (the table's id, which for an order from elsewhere may be the table's cloud id,
 * its name in any spelling, and its room); these lookups try them in a fixed order and answer
 * null rather than guess between two tables.
 *
 * Reads `tables` and `orders` through the data bridge (scoped to the active restaurant, deleted
 * rows left out). Neither lookup ever fails: a failed query counts as "not found".
 */
import { orderCollection, Q, tableCollection, type ModelRecord } from '../../shell/bridge/dbBridge';
import { isNoTableId, LIVE_TABLE_STATUSES } from '../../model/orderTypes';
import { normalizeRoomKey, normalizeTableName } from '../../model/tableNames';

const text = (value: unknown) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));

export function isAliveRow(row: Record<string, unknown>): boolean {
  return !row.deleted_at && !row.deletedAt;
}

const roomKeyOf = (row: ModelRecord) => normalizeRoomKey(row.section_name);

/** With a room: the first in it, else null. Without: the only one, or the one without room when exactly one has none. */
function pickByRoom(rows: ModelRecord[], roomKey: string): ModelRecord | null {
  if (roomKey) return rows.find((row) => roomKeyOf(row) === roomKey) ?? null;
  if (rows.length === 1) return rows[0];
  const roomless = rows.filter((row) => roomKeyOf(row) === '');
  return roomless.length === 1 ? roomless[0] : null;
}

const tablesNamed = (names: string[]) => tableCollection.query(Q.where('name', Q.oneOf(names))).fetch();

/** The alive tables an order's table name finds, by the first rule that finds any. */
async function tablesByName(tableName: string): Promise<ModelRecord[]> {
  const name = tableName.trim();
  let rows = await tablesNamed([name]);
  if (rows.length > 0) return rows;
  if (/^\d+$/.test(name)) {
    rows = await tablesNamed([`T-${name}`]);
    if (rows.length > 0) return rows;
  }
  const prefixed = /^(?:table|t)[\s-]*(\d+)$/i.exec(name);
  if (prefixed) {
    const digits = prefixed[1];
    rows = await tablesNamed([`T-${digits}`, `Table ${digits}`, digits]);
    if (rows.length > 0) return rows;
  }
  const key = normalizeTableName(name);
  if (key === '') return [];
  return (await tableCollection.query().fetch()).filter((row) => normalizeTableName(row.name) === key);
}

/** The table an order names by id (local or cloud), name and room; null when none or ambiguous. */
export async function findTableFlexible(
  tableId?: string | null,
  tableName?: string | null,
  sectionName?: string | null,
): Promise<ModelRecord | null> {
  try {
    const roomKey = normalizeRoomKey(sectionName);
    if (tableId && !isNoTableId(tableId)) {
      let local: ModelRecord | null = null;
      try {
        local = await tableCollection.find(tableId);
      } catch {
        // not a local id
      }
      if (local && isAliveRow(local) && (!roomKey || roomKeyOf(local) === roomKey)) return local;
      const byServerId = (await tableCollection.query(Q.where('server_id', tableId)).fetch()).filter(isAliveRow);
      const found = pickByRoom(byServerId, roomKey);
      if (found) return found;
    }
    if (tableName && tableName.trim() !== '') {
      const rows = (await tablesByName(tableName)).filter(isAliveRow);
      if (rows.length > 0) return pickByRoom(rows, roomKey);
    }
    return null;
  } catch (error) {
    console.warn('[OrderService] Table lookup failed:', error);
    return null;
  }
}

function newest(orders: ModelRecord[]): ModelRecord | null {
  const time = (order: ModelRecord) => Number(order.updated_at || order.created_at) || 0;
  return orders.reduce<ModelRecord | null>((best, order) => (best === null || time(order) > time(best) ? order : best), null);
}

const liveOrders = (...clauses: Parameters<typeof orderCollection.query>) =>
  orderCollection.query(Q.where('status', Q.oneOf([...LIVE_TABLE_STATUSES])), Q.where('deleted_at', null), ...clauses).fetch();

/** The order live on a table (ACTIVE, ON_HOLD or BILLED), or null. */
export async function findActiveOrderForTable(table: Record<string, unknown> | null | undefined): Promise<ModelRecord | null> {
  if (!table) return null;
  try {
    const currentOrderId = text(table.current_order_id);
    if (currentOrderId) {
      try {
        const order = await orderCollection.find(currentOrderId);
        if (isAliveRow(order) && (LIVE_TABLE_STATUSES as readonly unknown[]).includes(order.status)) return order;
      } catch {
        // the order is gone; look by table
      }
    }
    const byId = newest(await liveOrders(Q.where('table_id', text(table.id))));
    if (byId) return byId;
    const name = text(table.name);
    if (name === '') return null;
    const room = text(table.section_name).trim().toLowerCase();
    const byName = (await liveOrders(Q.where('table_name', name))).filter(
      (order) => room === '' || text(order.section_name).trim().toLowerCase() === room,
    );
    return newest(byName);
  } catch (error) {
    console.warn('[OrderService] Live order lookup failed:', error);
    return null;
  }
}
