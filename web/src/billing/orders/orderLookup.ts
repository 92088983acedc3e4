/*
 * One order by id, as every order operation answers it. An order this terminal does not have yet
 * (placed elsewhere) is pulled once with the fast order pull.
 *
 * Reads `orders` and `order_items` through the data bridge and runs `syncService.fastSyncOrders`
 * for a missing order; gives the `Order` record, or throws the first not-found error.
 */
import { orderCollection, orderItemCollection, Q, type ModelRecord } from '../../shell/bridge/dbBridge';
import { syncService } from '../../sync/syncService';
import { mapOrderRecord, mapOrderWithLines } from './orderMapper';
import type { Order } from '../../model/orderTypes';

export async function getOrder(orderId: string): Promise<Order> {
  // The lines are asked for with the order, not after it: one wait for both.
  const lines = orderItemCollection.query(Q.where('order_id', orderId)).fetch();
  lines.catch(() => undefined);
  let row: ModelRecord;
  try {
    row = await orderCollection.find(orderId);
  } catch (notFound) {
    console.log(`[OrderService] Order ${orderId} not found locally. Triggering fast sync...`);
    try {
      await syncService.fastSyncOrders();
    } catch (error) {
      console.error('[OrderService] Fast order sync failed:', error);
    }
    try {
      row = await orderCollection.find(orderId);
    } catch {
      throw notFound;
    }
    // Pulled just now: its lines are read afresh.
    return mapOrderRecord(row);
  }
  return mapOrderWithLines(row, await lines);
}
