/* The order lists the services read: their restaurant conditions, sort orders and row mapping. */
import { LIVE_TABLE_STATUSES, ORDER_STATUS, type HeldOrder, type Order } from '../../model/orderTypes';
import { normalizeTableName } from '../../model/tableNames';
import { signedInRestaurantId, stripQuotes } from '../../session/orderRestaurant';
import { database, orderCollection, orderItemCollection, Q, type QueryClause } from '../../shell/bridge/dbBridge';
import { mapHeldOrder, mapOrderRecords, mapOrderSummary } from './orderMapper';

/** The columns of `orders` the recall list draws. */
const HELD_ORDER_COLUMNS = ['id', 'status', 'order_number', 'daily_seq', 'table_name', 'total_amount', 'created_at'];

/** The columns of `orders` that place an order on a table and that the table's order notice draws. */
const TABLE_ORDER_COLUMNS = [
  'id',
  'status',
  'order_number',
  'daily_seq',
  'table_id',
  'table_name',
  'section_name',
  'total_amount',
  'created_at',
  'origin_terminal',
];

export const newestFirst = Q.sortBy('created_at', Q.desc);
export const oldestFirst = Q.sortBy('created_at', Q.asc);

/** The signed-in restaurant's condition, or nothing when no restaurant is known. */
export function restaurantCondition(): QueryClause {
  const restaurantId = signedInRestaurantId();
  return restaurantId !== '' && Q.where('restaurant_id', restaurantId);
}

/**
 * Pending orders are read for the signed-in restaurant unless its id is empty or a placeholder
 * ("restaurant_…"); then for every restaurant. Naming the column with an always-true condition
 * keeps the bridge from scoping the query itself.
 */
export function pendingRestaurantCondition(): QueryClause {
  const restaurantId = stripQuotes(signedInRestaurantId());
  if (restaurantId === '' || restaurantId.startsWith('restaurant_')) return Q.where('restaurant_id', Q.notEq(null));
  return Q.where('restaurant_id', restaurantId);
}

export async function listOrders(what: string, ...clauses: QueryClause[]): Promise<Order[]> {
  try {
    const rows = await orderCollection.query(...clauses).fetch();
    return await mapOrderRecords(rows);
  } catch (error) {
    console.error(`[OrderService] Failed to fetch ${what}:`, error);
    return [];
  }
}

/** Orders waiting for acceptance, newest first. */
export function listPendingOrders(): Promise<Order[]> {
  return listOrders(
    'pending orders',
    Q.where('status', ORDER_STATUS.PENDING_ACCEPTANCE),
    pendingRestaurantCondition(),
    newestFirst,
  );
}

/**
 * The held orders, newest first, with only what the recall list draws: the billing screen reads
 * them at every opening, however many bills are open. Their lines are only counted. A failed read
 * throws, so the screen keeps the list it has.
 */
export async function listHeldOrders(): Promise<HeldOrder[]> {
  const rows = await orderCollection
    .query(Q.where('status', ORDER_STATUS.ON_HOLD), restaurantCondition(), newestFirst, Q.columns(...HELD_ORDER_COLUMNS))
    .fetchRows();
  const lineCounts = new Map<string, number>();
  const ids = rows.map((row) => row.id).filter((id): id is string => typeof id === 'string' && id !== '');
  if (ids.length > 0) {
    const lines = await orderItemCollection.query(Q.where('order_id', Q.oneOf(ids)), Q.columns('order_id')).fetchRows();
    for (const { order_id: orderId } of lines) lineCounts.set(String(orderId), (lineCounts.get(String(orderId)) ?? 0) + 1);
  }
  return rows.flatMap((row) => {
    try {
      return [mapHeldOrder(row, lineCounts.get(String(row.id)) ?? 0)];
    } catch (error) {
      console.error('[orderService] Failed to parse held order:', error);
      return [];
    }
  });
}

/** The stored name, as `normalizeTableName` reads it, without its "table"/"t" prefix. */
const NAME = 'lower(trim(table_name))';
const WITHOUT_PREFIX = (length: number) => `(${NAME} LIKE '${length === 1 ? 't' : 'table'}%' AND ltrim(substr(${NAME}, ${length + 1}), ' -') = ?)`;

/**
 * The live orders that may stand on a table, newest first, without their lines: those with its id
 * or its exact name, and those whose name reads as the table's name key ("T-5", "table 5", "5"),
 * for the caller to match by name and room. The billing screen reads them at every opening of a
 * table order and after every sync event, however many bills are open elsewhere, so the database
 * picks them out and answers only the columns the notice draws. A failed read throws.
 */
export async function listLiveOrdersNearTable(table: { id: string; name: string }): Promise<Order[]> {
  const key = normalizeTableName(table.name);
  const statuses = LIVE_TABLE_STATUSES.map(() => '?').join(', ');
  const params: unknown[] = [...LIVE_TABLE_STATUSES];
  let sql = `SELECT ${TABLE_ORDER_COLUMNS.join(', ')} FROM orders WHERE deleted_at IS NULL AND status IN (${statuses})`;
  const restaurantId = signedInRestaurantId();
  if (restaurantId !== '') {
    sql += ' AND restaurant_id = ?';
    params.push(restaurantId);
  }
  sql += ' AND (table_id = ? OR table_name = ?';
  params.push(table.id, table.name);
  if (key !== '') {
    // Only a name ending in the key can read as it: that test comes first, so the name's readings
    // (each prefix test and trim a call of the core's checked LIKE and ltrim, several microseconds
    // apiece) are worked out for a few of the open orders, not for every one.
    sql += ` OR (substr(${NAME}, -length(?)) = ? AND (${NAME} = ? OR ${WITHOUT_PREFIX(1)} OR ${WITHOUT_PREFIX(5)}))`;
    params.push(key, key, key, key, key);
  }
  sql += ') ORDER BY created_at DESC';
  const rows = await database.executeRaw(sql, params);
  return (Array.isArray(rows) ? (rows as Record<string, unknown>[]) : []).map(mapOrderSummary);
}
