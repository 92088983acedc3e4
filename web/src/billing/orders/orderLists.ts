/* The order lists the services read: their restaurant conditions, sort orders and row mapping. */
import { ORDER_STATUS, type Order } from '../../model/orderTypes';
import { signedInRestaurantId, stripQuotes } from '../../session/orderRestaurant';
import { orderCollection, Q, type QueryClause } from '../../shell/bridge/dbBridge';
import { mapOrderRecords } from './orderMapper';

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
