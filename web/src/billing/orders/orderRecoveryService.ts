/*
 * Re-opens orders left ACTIVE or ON_HOLD from a previous business day and retries stock
 * consumption that could not be recorded when an order was settled. The main layout runs both
 * when it mounts and the order check again whenever the window gains focus.
 *
 * Reads the signed-in restaurant's `orders` and their `tables` through the data bridge and, in
 * one write, sets an EMPTY (or order-less) table of an orphaned order back to OCCUPIED with that
 * order; no `sync_queue` row is queued, since the cloud already holds the order on its table.
 * Tells the cashier with an information toast. The retry hands over to the inventory reconciler
 * and then clears "tamrix.pending_inventory_consumption".
 */
import { database, orderCollection, Q, tableCollection, type ModelRecord } from '../../shell/bridge/dbBridge';
import { getBusinessDayStart } from '../../shell/kit/formatting';
import { toast } from '../../shell/kit/toastStore';
import { signedInRestaurantId } from '../../session/orderRestaurant';
import { isNoTableId } from '../../model/orderTypes';

const PENDING_CONSUMPTION_KEY = 'tamrix.pending_inventory_consumption';

/** Focus events come in bursts; the check runs at most this often. */
export const ORPHAN_CHECK_INTERVAL_MS = 10_000;

/** For the life of the page: when the last check ran, and the orders already put back. */
const recovery = { lastCheckAt: 0, resumed: new Set<string>() };

async function findOrphans(): Promise<ModelRecord[]> {
  const restaurantId = signedInRestaurantId();
  const rows = await orderCollection
    .query(
      Q.where('status', Q.oneOf(['ACTIVE', 'ON_HOLD'])),
      Q.where('created_at', Q.lt(getBusinessDayStart().getTime())),
      restaurantId !== '' && Q.where('restaurant_id', restaurantId),
    )
    .fetch();
  return rows.filter((row) => !recovery.resumed.has(row.id));
}

/** Puts each orphan's table back to OCCUPIED unless it already holds an order; one table's failure skips only that table. */
async function reoccupyTables(orphans: ModelRecord[]): Promise<void> {
  await database.write(async (tx) => {
    for (const order of orphans) {
      const tableId = typeof order.table_id === 'string' ? order.table_id : '';
      if (tableId === '' || isNoTableId(tableId)) continue;
      try {
        const table = await tableCollection.find(tableId);
        if (table.status !== 'EMPTY' && table.current_order_id) continue;
        console.log(`[orderRecoveryService] Re-occupying table ${tableId} for order ${order.id}`);
        const now = Date.now();
        await tx.batch(
          table.prepareUpdate((row) => {
            row.status = 'OCCUPIED';
            row.current_order_id = order.id;
            row.updated_at = now;
            row.updatedAt = now;
          }),
        );
      } catch {
        // a table gone or unreadable stays as it is; the others still come back
      }
    }
  });
}

export const orderRecoveryService = {
  /** Never rejects. */
  async checkAndRecoverOrphanedOrders(): Promise<void> {
    const now = Date.now();
    if (now - recovery.lastCheckAt < ORPHAN_CHECK_INTERVAL_MS) return;
    recovery.lastCheckAt = now;
    try {
      const orphans = await findOrphans();
      if (orphans.length === 0) return;
      console.log(`[orderRecoveryService] Found ${orphans.length} new orphaned active/on-hold orders.`);
      for (const order of orphans) recovery.resumed.add(order.id);
      try {
        await reoccupyTables(orphans);
      } catch (error) {
        console.error('[orderRecoveryService] Failed to auto-resume orphaned orders:', error);
      }
      toast.info(`Resumed ${orphans.length} active/on-hold orders from a previous day.`, 'Orphaned Orders Restored');
    } catch (error) {
      console.error('[orderRecoveryService] Failed to check for orphaned orders:', error);
    }
  },

  /** Never rejects. */
  async retryPendingInventoryConsumption(): Promise<void> {
    try {
      const { inventoryService } = await import('../../inventory/inventoryService');
      await inventoryService.reconcilePendingStockConsumption();
      localStorage.removeItem(PENDING_CONSUMPTION_KEY);
    } catch (error) {
      console.error('[orderRecoveryService] Reconcile pending inventory consumption failed:', error);
    }
  },
};

export default orderRecoveryService;
