/*
 * Re-opens orders left ACTIVE or ON_HOLD from a previous business day and retries stock
 * consumption that could not be recorded when an order was settled.
 *
 * Stand-in until the billing services arrive: both calls resolve at once and change nothing.
 */

export const orderRecoveryService = {
  /** Never rejects. */
  async checkAndRecoverOrphanedOrders(): Promise<void> {
    return undefined;
  },
  async retryPendingInventoryConsumption(): Promise<void> {
    return undefined;
  },
};

export default orderRecoveryService;
