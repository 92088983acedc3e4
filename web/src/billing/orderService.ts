/*
 * Orders: creation, status changes and the counts the panels show.
 *
 * Stand-in until the order service arrives: `getPendingOrdersCount` answers 0 without reading the
 * database, so the incoming-orders badge stays hidden.
 */

export const orderService = {
  /** Orders waiting for acceptance; never rejects. */
  async getPendingOrdersCount(_force = false): Promise<number> {
    return 0;
  },
};

export const getPendingOrdersCount = orderService.getPendingOrdersCount;

export default orderService;
