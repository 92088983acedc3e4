/*
 * The other live orders of the open order's table. Two terminals that each opened the same table
 * between their exchanges leave it with two live orders on both; the billing screen names the
 * other one, opens it, or folds it into the open bill with the order service's merge.
 *
 * Reads only the table's live orders, without lines (`orderService.getLiveOrdersNearTable`); the merge is
 * `mergeIncomingOrderIntoActiveTab`, keeping what the kitchen already has of the lines; the cart
 * store reloads the open order afterwards.
 */
import type { Order } from '../../model/orderTypes';
import { orderService } from '../orders/orderService';
import { liveOrdersOnTable } from '../tables/floorMap';
import { useOrderStore } from './cartStore';

/** The table's other live orders, newest first; none for an unsaved order or one without a table. */
export async function otherLiveOrdersOnTable(order: Pick<Order, 'id' | 'tableId' | 'tableName' | 'sectionName'> | null): Promise<Order[]> {
  if (!order?.id || (!order.tableId && !order.tableName)) return [];
  if (order.tableId === 'TAKEAWAY' || order.tableId === 'DIRECT') return [];
  const table = { id: order.tableId ?? '', name: order.tableName ?? '', sectionName: order.sectionName ?? undefined };
  const live = await orderService.getLiveOrdersNearTable(table);
  return liveOrdersOnTable(live, table).filter((other) => other.id !== order.id);
}

/**
 * Brings another live order of the table into the open one: its lines join the open bill (sent
 * dishes stay sent), it is marked MERGED, and the cart shows the result.
 */
export async function mergeIntoOpenOrder(otherId: string): Promise<void> {
  const store = useOrderStore.getState();
  const openId = store.activeOrder?.id;
  if (!openId) return;
  await store.flushPendingSync();
  await orderService.mergeIncomingOrderIntoActiveTab(otherId, openId, undefined, { keepKitchenState: true });
  await useOrderStore.getState().loadOrder(openId);
}

/** Shows another live order of the table in the cart instead of the open one (its unsaved lines written first). */
export async function openOtherOrder(otherId: string): Promise<void> {
  await useOrderStore.getState().flushPendingSync();
  await useOrderStore.getState().loadOrder(otherId);
}
