/*
 * Orders: the reads every order screen lists from, one order by id, the day's order numbers, and
 * every operation on an order (creation and line changes in orderCreation, status, discounts and
 * payment in orderSettlement, hold, recall, table change, split and deletion in orderMoves, the
 * pending online orders with their acceptance and rejection in onlineOrders).
 *
 * Reads `orders` and `order_items` through the data bridge (collections and `Q` clauses; the
 * bridge leaves out deleted rows), and numbers orders through `order_sequences` (see
 * orderNumbering). Gives `Order` records. A failed list read is logged and answered with an empty
 * list (0 for the count); `getOrder` asks the fast order pull for an order it does not have. The
 * operations write their rows with their `sync_queue` rows in one write each (see orderWrites).
 */
import { orderCollection, Q } from '../../shell/bridge/dbBridge';
import { getBusinessDayStart } from '../../shell/kit/formatting';
import { addItems, createOrder, mergeIncomingOrderIntoActiveTab, syncItems } from './orderCreation';
import { getOrder } from './orderLookup';
import { listHeldOrders, listLiveOrdersNearTable, listOrders, listPendingOrders, newestFirst, oldestFirst, pendingRestaurantCondition, restaurantCondition } from './orderLists';
import { changeTable, deleteOrder, deleteOrders, holdOrder, recallOrder, resetTodayOrders, splitBill } from './orderMoves';
import {
  applyCustomDiscount,
  applyDiscount,
  attachCustomer,
  markCrmSettled,
  releaseClosedOrderTables,
  setPaymentMode,
  updateOrderType,
  updateSettledOrder,
  updateStatus,
} from './orderSettlement';
import { fallbackOrderNumber, generateOrderNumber } from './orderNumbering';
import { acceptOrder, fetchAndSyncPendingOnlineOrders, rejectOrder } from './onlineOrders';
import { OPEN_ORDER_STATUSES, ORDER_STATUS, type Order } from '../../model/orderTypes';
import { connectSyncParticipant } from '../../sync/syncLinks';
import { connectPrintParticipant } from '../../print/printLinks';
import { fetchAndSyncOnlineOrderItems } from './onlineOrderLines';
import { billHubUnbilledLines, billUnbilledLines, stopHubBillingRetries } from './unbilledLines';
import { handBackSecondPayment } from './secondPaymentHandBack';
import { moveBackRefusedStock } from './refusedChangeStock';

export * from '../../model/orderTypes';
export { mapOrderRecord, mapOrderRecords } from './orderMapper';
export { fallbackOrderNumber, generateOrderNumber, OrderNumberRangeError } from './orderNumbering';
export type { AllocatedOrderNumber } from './orderNumbering';
export { findActiveOrderForTable, findTableFlexible } from '../tables/tableResolution';
export { refreshTableStore } from './orderWrites';
export { fetchAndSyncOnlineOrderItems } from './onlineOrderLines';
export { DEFAULT_REJECTION_REASON, PENDING_FETCH_INTERVAL_MS } from './onlineOrders';
export { broadcastOrderStatus, broadcastOrderSync, broadcastTableStatus } from './cloudNotifications';
export type { CreateOrderInput, IncomingLine } from './orderCreation';
export type { LineInput } from './orderLines';
export type { DeleteOrdersOutcome, SplitLine } from './orderMoves';
export type { SettledOrderChanges, SettledOrderOptions, SplitPaymentAmounts } from './orderSettlement';
export { CONSUMPTION_RETRY_DELAY_MS, SETTLED_EDIT_REFUSED_MESSAGE } from './orderSettlement';
export { alreadyHandedBackMessage, handBackStanding, handedBackElsewhereMessage, handedBackMark, NOT_A_SECOND_PAYMENT_MESSAGE } from './secondPaymentHandBack';
export type { HandBackStanding } from './secondPaymentHandBack';

const PENDING_COUNT_TTL_MS = 4000;
const HISTORY_WINDOW_MS = 720 * 60 * 60 * 1000;

let pendingCount: { value: number; at: number } | null = null;

export const orderService = {
  generateOrderNumber,
  fallbackOrderNumber,

  /** Open orders (live and pending), newest first. */
  getActiveOrders(): Promise<Order[]> {
    return listOrders(
      'active orders',
      Q.where('status', Q.oneOf([...OPEN_ORDER_STATUSES])),
      restaurantCondition(),
      newestFirst,
    );
  },

  /** The live orders that may stand on a table, without lines, newest first; a failed read throws. */
  getLiveOrdersNearTable: listLiveOrdersNearTable,

  /** Held orders, newest first, as the recall list draws them; a failed read throws. */
  getHeldOrders: listHeldOrders,

  /** Orders waiting for acceptance, newest first. */
  getPendingOrders(): Promise<Order[]> {
    return listPendingOrders();
  },

  /** The number of pending orders; a count younger than 4 s is answered from memory unless forced. */
  async getPendingOrdersCount(force = false): Promise<number> {
    const now = Date.now();
    if (!force && pendingCount && now - pendingCount.at < PENDING_COUNT_TTL_MS) return pendingCount.value;
    try {
      const value = await orderCollection
        .query(Q.where('status', ORDER_STATUS.PENDING_ACCEPTANCE), pendingRestaurantCondition())
        .fetchCount();
      pendingCount = { value, at: Date.now() };
      return value;
    } catch (error) {
      console.error('[OrderService] Failed to count pending orders:', error);
      return 0;
    }
  },

  /** Everything open, plus whatever was created this business day, newest first. */
  getTodayAllOrders(): Promise<Order[]> {
    const dayStart = getBusinessDayStart().getTime();
    return listOrders(
      "today's orders",
      Q.or(Q.where('status', Q.oneOf([...OPEN_ORDER_STATUSES])), Q.where('created_at', Q.gte(dayStart))),
      restaurantCondition(),
      newestFirst,
    );
  },

  /** Orders created this business day, newest first. */
  getTodayOrders(): Promise<Order[]> {
    const dayStart = getBusinessDayStart().getTime();
    return listOrders("today's orders", Q.where('created_at', Q.gte(dayStart)), newestFirst);
  },

  /**
   * Paid and cancelled orders of the last 720 hours, newest first, with the records of second
   * payments handed back (voided): the cashier told to hand one back sees it done, and by whom.
   */
  getLastMonthHistoryOrders(): Promise<Order[]> {
    const since = Date.now() - HISTORY_WINDOW_MS;
    return listOrders(
      'order history',
      Q.or(
        Q.where('status', Q.oneOf([ORDER_STATUS.PAID, ORDER_STATUS.CANCELLED])),
        Q.and(Q.where('status', ORDER_STATUS.VOIDED), Q.where('duplicate_of', Q.notEq(null))),
      ),
      Q.where('created_at', Q.gte(since)),
      restaurantCondition(),
      newestFirst,
    );
  },

  /** Orders created between `from` and `to` (ms, both included), oldest first; optionally of these statuses. */
  getOrdersByDateRange(from: number, to: number, statuses?: readonly string[]): Promise<Order[]> {
    return listOrders(
      'orders by date range',
      Q.where('created_at', Q.between(from, to)),
      statuses && statuses.length > 0 && Q.where('status', Q.oneOf([...statuses])),
      oldestFirst,
    );
  },

  /**
   * One order by id. An order this terminal does not have yet (placed elsewhere) is pulled once
   * with the fast order pull; when it is still missing, the first not-found error is thrown.
   */
  getOrder,

  createOrder,
  addItems,
  syncItems,
  mergeIncomingOrderIntoActiveTab,

  updateStatus,
  /** The same operation as `updateStatus`. */
  updateOrderStatus: updateStatus,
  updateSettledOrder,
  /** Hands a second payment's record back to the guest: voided in its own payment's name, at ₹0. */
  handBackSecondPayment,
  /** Frees the tables an order already closed still holds; the order itself is not written. */
  releaseClosedOrderTables,
  applyDiscount,
  applyCustomDiscount,
  setPaymentMode,
  attachCustomer,
  updateOrderType,
  markCrmSettled,

  holdOrder,
  recallOrder,
  changeTable,
  splitBill,
  deleteOrder,
  deleteOrders,
  resetTodayOrders,

  fetchAndSyncPendingOnlineOrders,
  acceptOrder,
  rejectOrder,
  /** The same operation as `rejectOrder`. */
  declineOrder: rejectOrder,
};

export const getPendingOrdersCount = orderService.getPendingOrdersCount;

connectPrintParticipant({
  reloadOrderFromCloud: async (orderId) =>
    (await fetchAndSyncOnlineOrderItems(orderId)) ? orderService.getOrder(orderId) : null,
});
connectSyncParticipant({
  fetchPendingOnlineOrders: () => orderService.fetchAndSyncPendingOnlineOrders(),
  billUnbilledLines,
  billHubUnbilledLines,
  stopHubBillingRetries,
  moveBackRefusedStock,
});

export default orderService;
