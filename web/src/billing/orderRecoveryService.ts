/*
 * Re-opens orders left ACTIVE or ON_HOLD from a previous business day and retries stock
 * consumption that could not be recorded when an order was settled.
 *
 * The retry hands over to the inventory reconciler (which reads and writes through the data
 * bridge) and then clears "tamrix.pending_inventory_consumption". The orphaned-order check is
 * still a stand-in that resolves at once and changes nothing.
 */

const PENDING_CONSUMPTION_KEY = 'tamrix.pending_inventory_consumption';

export const orderRecoveryService = {
  /** Never rejects. */
  async checkAndRecoverOrphanedOrders(): Promise<void> {
    return undefined;
  },

  /** Never rejects. */
  async retryPendingInventoryConsumption(): Promise<void> {
    try {
      const { inventoryService } = await import('../inventory/inventoryService');
      await inventoryService.reconcilePendingStockConsumption();
      localStorage.removeItem(PENDING_CONSUMPTION_KEY);
    } catch (error) {
      console.error('[orderRecoveryService] Reconcile pending inventory consumption failed:', error);
    }
  },
};

export default orderRecoveryService;
