/*
 * Status changes and how an order is paid: `updateStatus` (and everything that follows a status
 * change: tables, stock, audit, cloud), `updateSettledOrder` (editing a billed or paid bill),
 * the two discounts, the payment mode, the customer, the order type and the CRM mark.
 *
 * Writes `orders`, `order_items`, `tables` and their `sync_queue` rows through the data bridge,
 * each operation in one `database.write`. After a write it notifies the cloud (tables, order
 * status, the status of online orders), consumes or gives back stock through the inventory
 * service, records audit entries, clears the report cache, refreshes the queue count and table
 * store and starts the push. Reads the signed-in role from the auth store and takes manager
 * override grants. Gives the changed `Order`.
 */
import { recordAuditLog } from '../../session/auditLog';
import { checkBounded, checkLineFigures } from '../../model/amountLimits';
import { useAuthStore } from '../../session/authStore';
import { consumeOverrideGrant } from '../../session/overrideGrants';
import { inventoryService } from '../../inventory/inventoryService';
import { clearReportCache } from '../../reports/reportService';
import { database, orderCollection, type ModelRecord, type PreparedOperation, type WriteScope } from '../../shell/bridge/dbBridge';
import { scheduleQueueCountRefresh } from '../../sync/syncStore';
import { actedHere } from '../../sync/terminalIdentity';
import { orderTotalsFromLines } from '../../model/gstCalculator';
import { BASE_DISCOUNT_KEY, BASE_TOTAL_KEY, BILLED_LINES_KEY } from '../../sync/syncTypes';
import { broadcastOrderStatus, pushOnlineOrderStatus } from './cloudNotifications';
import { applyCartLines, linesSubtotal, prepareTotals, storedLinesOf, type LineInput } from './orderLines';
import { getOrder } from './orderLookup';
import { mapOrderItemRow } from './orderMapper';
import { isClosedStatus, isPaidPaymentMode, ONLINE_PUSH_SOURCES, type Order } from '../../model/orderTypes';
import { prepareColumnChange, prepareSyncRow, runAfterWrite, startPush, SYNC_PAYLOAD_KEYS } from './orderWrites';
import {
  markTableBillRequested,
  notifyTableChanges,
  occupyTableForActiveOrder,
  releaseClosingOrderTables,
  TableChanges,
} from '../tables/tableRelease';

type Row = Record<string, unknown>;

/** How long a failed stock consumption waits before its one retry. */
export const CONSUMPTION_RETRY_DELAY_MS = 5000;

export const ALREADY_SETTLED_MESSAGE = 'This order is already settled.';

/**
 * A settle that found the order already PAID inside its own write, or a cancel or void of a paid
 * order that does not name its payment: nothing was changed.
 */
export class OrderAlreadySettledError extends Error {
  constructor() {
    super(ALREADY_SETTLED_MESSAGE);
    this.name = 'OrderAlreadySettledError';
  }
}

/**
 * A settle or bill print refused inside its write because the bill no longer comes to the amount
 * the cashier was shown (another terminal, a pull or the order stream changed it meanwhile):
 * nothing was changed, and `storedTotal` is what the stored order now comes to.
 */
export class BillTotalChangedError extends Error {
  constructor(
    readonly shownTotal: number,
    readonly storedTotal: number,
  ) {
    super(`The bill's total is now ₹${storedTotal.toFixed(2)}, not ₹${shownTotal.toFixed(2)}.`);
    this.name = 'BillTotalChangedError';
  }
}

/** Amounts closer than half a paisa are the same amount. */
const SAME_AMOUNT = 0.005;

export interface StatusChangeOptions {
  /**
   * The change is a settle: an order another tab or terminal has already made PAID is refused
   * inside the same write, so it is never paid (or its bill printed) twice.
   */
  settleOnce?: boolean;
  /**
   * Further writes that must stand or fall with the status change (a Due settle's receivable and
   * visit): run inside the same write, after the order's own rows, with that write's handle.
   */
  inSameWrite?: (tx: WriteScope) => Promise<void>;
  /** A settle's payment mode (and split parts), stored in the same write as the status. */
  payment?: { mode: string; amounts?: SplitPaymentAmounts | null };
  /**
   * The total the cashier was shown and the bill prints: the write is refused whole
   * (BillTotalChangedError) when the stored order, as this write records it, comes to another amount.
   */
  billsTotal?: number;
  /** Runs once the status is committed, before the table, stock and cloud steps (the settle's bill print). */
  onCommitted?: () => void;
  /**
   * A void of a paid bill on purpose: the `settle_id` of the payment it undoes. A PAID order is
   * cancelled or voided only when this names the order's own settle, so a cart or screen still
   * holding the order open never undoes a payment taken meanwhile.
   */
  voidsSettle?: string;
}

export const SETTLED_EDIT_REFUSED_MESSAGE = 'Editing a settled bill requires Manager / Owner authorisation.';
export const SETTLED_BILL_CHANGED_MESSAGE =
  'This bill was changed on another terminal while you were editing it. Open it again to see the change, then edit it.';

export const SETTLED_EDIT_ROLES = ['OWNER', 'MANAGER', 'ADMIN'];

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));

const amount = (value: unknown) => {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
};

function stampNow(row: Row, at: number): void {
  row.updated_at = at;
  row.updatedAt = at;
}

/** One change of the order's columns with its orders UPDATE row, as batch steps. */
function prepareOrderChange(order: ModelRecord, columns: Row, keys: readonly string[], at: number, values?: Row): PreparedOperation[] {
  const { update, record } = prepareColumnChange(order, { ...columns, updated_at: at, updatedAt: at });
  return [update, prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record, keys, values, at })];
}

/** What a status change answers for an order this terminal does not have: nothing is written. */
function missingOrderPlaceholder(orderId: string, status: string) {
  return {
    id: orderId,
    restaurant_id: '',
    orderNumber: 0,
    order_number: 0,
    dailySeq: 0,
    items: [],
    total_amount: 0,
    totalAmount: 0,
    subtotal: 0,
    gst_rate: 0,
    gst_amount: 0,
    discount_amount: 0,
    discount_type: 'FIXED',
    status,
    orderType: 'DINE_IN',
    createdAt: new Date().toISOString(),
  } as unknown as Order;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The columns a settle stamps besides the status and payment. */
const SETTLE_KEYS = ['settle_id', 'settled_by'] as const;

function newSettleId(): string {
  return `${Date.now().toString(36)}-${crypto.randomUUID().replace(/-/g, '').slice(0, 12)}`;
}

/**
 * Consumes the order's stock after billing or payment. A failure is tried once more after 5 s
 * (not awaited by the status change); when that fails too, the reconciler catches up later.
 */
async function consumeAfterSettlement(orderId: string, status: string, lines: Order['items']): Promise<void> {
  const consumption = lines.map((line) => ({ menuItemId: line.menuItemId, quantity: line.quantity }));
  try {
    await inventoryService.consumeForOrder(orderId, consumption);
    return;
  } catch (error) {
    console.error('[OrderService] Inventory consumption failed post-settlement, scheduling retry:', error);
  }
  void (async () => {
    await wait(CONSUMPTION_RETRY_DELAY_MS);
    try {
      await inventoryService.consumeForOrder(orderId, consumption);
    } catch {
      console.error(`[OrderService] CRITICAL: Inventory consumption failed for order ${orderId} (${status}). Triggering reconciler...`);
      try {
        await inventoryService.reconcilePendingStockConsumption();
      } catch {
        // The reconciler runs again when the main layout opens.
      }
    }
  })();
}

/**
 * Marks the order PAID in one statement that only changes an unpaid order: of two settles racing
 * on the same order, whatever their reads saw, exactly one finds a row to change.
 */
async function claimUnpaidOrder(orderId: string, tx?: WriteScope): Promise<void> {
  const answer = await (tx ?? database).executeRaw("UPDATE orders SET status = 'PAID' WHERE id = ? AND status <> 'PAID'", [orderId]);
  const changes = Array.isArray(answer) ? 0 : Number(answer.changes);
  if (changes === 0) throw new OrderAlreadySettledError();
}

/**
 * Cancels or voids the order in one statement that leaves a paid order alone unless `settleId`
 * names its payment: whatever the write read, a payment taken meanwhile is never undone.
 */
async function claimCloseOfUnpaid(orderId: string, status: string, settleId: string, tx: WriteScope): Promise<void> {
  const answer = await tx.executeRaw(
    "UPDATE orders SET status = ? WHERE id = ? AND (COALESCE(status, '') <> 'PAID' OR (? <> '' AND settle_id = ?))",
    [status, orderId, settleId, settleId],
  );
  const changes = Array.isArray(answer) ? 0 : Number(answer.changes);
  if (changes === 0) throw new OrderAlreadySettledError();
}

/**
 * Frees the tables an order that is already closed still holds, without writing the order itself:
 * a settle refused for an order paid elsewhere changes nothing that would travel to the other
 * terminals as a newer copy of it.
 */
export async function releaseClosedOrderTables(orderId: string): Promise<void> {
  const changes = new TableChanges();
  await database.write(async (tx) => {
    let current: ModelRecord;
    try {
      current = await orderCollection.find(orderId);
    } catch {
      return;
    }
    if (isClosedStatus(text(current.status))) await releaseClosingOrderTables({ ...current } as Row, 'close', changes, tx);
  });
  await notifyTableChanges(changes);
}

/**
 * Refuses a write whose bill comes to another amount than the one shown. The bill is what the write
 * records: the totals a settle just computed from the lines, else what the stored lines add up to
 * (the settle that follows a bill print bills those), else the order row's total.
 */
async function refuseOtherTotal(current: ModelRecord, columns: Row, shown: number): Promise<void> {
  let stored = columns.total_amount;
  if (stored === undefined) {
    const lines = await storedLinesOf(text(current.id));
    stored = lines.length > 0 ? orderTotalsFromLines(current as Row, lines).total_amount : current.total_amount;
  }
  const total = amount(stored);
  if (Math.abs(total - shown) > SAME_AMOUNT) throw new BillTotalChangedError(shown, total);
}

/** Sets an order's status, with the tables, stock, audit and cloud steps that follow. Any status text is accepted. */
export async function updateStatus(orderId: string, status: string, options: StatusChangeOptions = {}): Promise<Order> {
  const changes = new TableChanges();
  // The order is read once, inside the write: a missing one ends the write with nothing changed.
  const written = await database.write(async (tx) => {
    let current: ModelRecord;
    try {
      current = await orderCollection.find(orderId);
    } catch {
      return null;
    }
    if (options.settleOnce && text(current.status) === 'PAID') throw new OrderAlreadySettledError();
    if (['CANCELLED', 'VOIDED'].includes(status.toUpperCase())) await claimCloseOfUnpaid(orderId, status, text(options.voidsSettle), tx);
    const payment = options.payment ? paymentColumns(options.payment.mode, options.payment.amounts) : null;
    if (options.settleOnce && status === 'PAID') await claimUnpaidOrder(orderId, tx);
    const paymentMode = payment ? payment.columns.payment_mode : current.payment_mode;
    if (status === 'PAID' && !isPaidPaymentMode(paymentMode)) {
      const mode = paymentMode === null || paymentMode === undefined ? 'undefined' : String(paymentMode);
      throw new Error(`Cannot mark order as PAID: Invalid or missing payment mode "${mode}".`);
    }
    const previous = text(current.status);
    const now = Date.now();
    const columns: Row = { ...(payment?.columns ?? {}), status };
    if (status === 'BILLED') columns.bill_printed_at = now;
    // Who closed it, so that if a payment taken elsewhere overrules the close, she is the one told.
    if (status === 'CANCELLED' || status === 'VOIDED') columns.closed_by = actedHere();

    // The lines this settle bills, as the terminal shows them now: a LAN hub that took more lines
    // for the order meanwhile bills those elsewhere instead of keeping them on the paid bill. The
    // settle is stamped with an id of its own and who collected it, so a second settle of the same
    // order on another terminal is kept beside this one rather than over it.
    let billedLines: Array<{ id: string; quantity: number }> | null = null;
    if (status === 'PAID') {
      columns.settle_id = newSettleId();
      columns.settled_by = actedHere();
      try {
        const lines = await storedLinesOf(orderId);
        billedLines = lines.map((line) => ({ id: String(line.id), quantity: amount(line.quantity) }));
        // The bill is what its lines add up to now, whatever figures the order row was left with.
        if (lines.length > 0) Object.assign(columns, orderTotalsFromLines(current as Row, lines));
        const marks = lines.map((line) =>
          line.prepareUpdate((row) => {
            const quantity = amount(row.quantity);
            row.kot_printed = 1;
            row.printed_quantity = quantity;
            row.printedQuantity = quantity;
            stampNow(row, now);
          }),
        );
        if (marks.length > 0) await tx.batch(marks);
      } catch (error) {
        console.error('[orderService] Failed to update item kot_printed status on PAID:', error);
      }
    }

    if (options.billsTotal !== undefined) await refuseOtherTotal(current, columns, options.billsTotal);

    const orderAfter = { ...current, ...columns } as Row;
    if (isClosedStatus(status)) {
      await releaseClosingOrderTables(orderAfter, 'close', changes, tx);
    } else if (status === 'BILLED') {
      try {
        await markTableBillRequested(orderAfter, changes, tx);
      } catch (error) {
        console.error('[OrderService] Could not mark table BILL_REQUESTED:', error);
      }
    } else if (status === 'ACTIVE') {
      try {
        const place = await occupyTableForActiveOrder(orderAfter, changes, tx);
        if (place) Object.assign(columns, place);
      } catch (error) {
        console.error('[OrderService] Could not occupy table:', error);
      }
    }

    const keys = status === 'BILLED' ? [...SYNC_PAYLOAD_KEYS.statusChange, 'bill_printed_at'] : SYNC_PAYLOAD_KEYS.statusChange;
    // The payment keeps its own queued row ahead of the status row, as when it was written apart.
    const paymentRow = payment
      ? [prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record: prepareColumnChange(current, payment.columns).record, keys: payment.keys, at: now })]
      : [];
    const change = billedLines
      ? prepareOrderChange(current, columns, [...keys, ...SETTLE_KEYS, BILLED_LINES_KEY], now, { [BILLED_LINES_KEY]: billedLines })
      : prepareOrderChange(current, columns, keys, now);
    await tx.batch(...paymentRow, change);
    if (options.inSameWrite) await options.inSameWrite(tx);
    return { order: { ...current, ...columns } as Row, previousStatus: previous };
  });
  if (!written) {
    console.warn(`[OrderService] Order ${orderId} not found in local DB during status update to ${status} — treating as resolved.`);
    return missingOrderPlaceholder(orderId, status);
  }
  const { order, previousStatus } = written;
  if (options.onCommitted) {
    try {
      options.onCommitted();
    } catch (error) {
      console.error('[OrderService] Step after the status write failed:', error);
    }
  }

  await notifyTableChanges(changes);
  const firstTable = changes.list()[0];
  broadcastOrderStatus({
    orderId,
    status,
    tableId: firstTable ? firstTable.tableId : text(order.table_id),
    tableName: firstTable ? firstTable.tableName : text(order.table_name),
    sectionName: firstTable ? firstTable.sectionName : text(order.section_name),
  });
  scheduleQueueCountRefresh();
  startPush();

  if (status === 'CANCELLED') {
    try {
      await inventoryService.reverseConsumptionForOrder(orderId);
    } catch (error) {
      console.error('[OrderService] Non-blocking inventory reversal error:', error);
    }
    const reason = text(order.discount_reason) || 'Order cancelled by staff';
    try {
      await recordAuditLog({
        action: 'VOID_ORDER',
        entityType: 'orders',
        entityId: orderId,
        reason,
        payload: { orderId, orderNumber: order.order_number, totalAmount: amount(order.total_amount), previousStatus, reason },
      });
    } catch (error) {
      console.error('[orderService] Failed to record VOID_ORDER audit log:', error);
    }
  }

  if (status === 'BILLED' || (status === 'PAID' && previousStatus !== 'BILLED')) {
    const lines = (await storedLinesOf(orderId)).map(mapOrderItemRow);
    await consumeAfterSettlement(orderId, status, lines);
  }

  if (ONLINE_PUSH_SOURCES.includes(text(order.source)) || text(order.server_id) !== '') {
    try {
      pushOnlineOrderStatus({ orderId, status }).catch((error: unknown) => console.error('[OrderService] Cloud status update failed:', error));
    } catch (error) {
      console.error('[OrderService] Cloud status update failed:', error);
    }
  }

  clearReportCache();
  scheduleQueueCountRefresh();
  return getOrder(orderId);
}

export const updateOrderStatus = updateStatus;

export interface SettledOrderChanges {
  items: LineInput[];
  discountAmount?: number;
  discountType?: string;
  discountReason?: string;
  orderType?: string;
  tableName?: string;
  paymentMode?: string;
  /** The total the editor showed when it opened: a bill changed elsewhere since is not saved over. */
  editedFromTotal?: number;
}

export interface SettledOrderOptions {
  /** A one-shot grant from a manager override of this page load; anything else counts as absent. */
  authorizedByManager?: unknown;
}

/** Edits the lines, discount, type, table name or payment of a bill; a billed or paid one needs a manager. */
export async function updateSettledOrder(orderId: string, changes: SettledOrderChanges, options: SettledOrderOptions = {}): Promise<Order> {
  const stored = await orderCollection.find(orderId);
  const status = text(stored.status).toUpperCase();
  const authorised = options.authorizedByManager !== undefined && consumeOverrideGrant(options.authorizedByManager) !== null;
  if ((status === 'PAID' || status === 'BILLED') && !authorised) {
    const role = text(useAuthStore.getState().currentStaffRole).toUpperCase();
    if (!SETTLED_EDIT_ROLES.includes(role)) throw new Error(SETTLED_EDIT_REFUSED_MESSAGE);
  }

  // Without a list of lines the stored ones stand: an edit never drops lines it was not given.
  const given = Array.isArray(changes.items);
  if (given) changes.items.forEach(checkLineFigures);
  if (changes.discountAmount !== undefined) checkBounded(changes.discountAmount, 'Discount');
  let lineCount = 0;
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    if (changes.editedFromTotal !== undefined && Math.abs(amount(order.total_amount) - amount(changes.editedFromTotal)) >= 0.005) {
      throw new Error(SETTLED_BILL_CHANGED_MESSAGE);
    }
    const now = Date.now();
    const consumed = status === 'PAID' || status === 'BILLED' || amount(order.consumption_applied) === 1;
    const lines: LineInput[] = given ? changes.items : (await storedLinesOf(orderId)).map(mapOrderItemRow);
    lineCount = lines.length;
    const steps = await applyCartLines(order, lines, {
      consumed,
      removedReason: 'Item removed from settled bill',
      camelMappingIds: true,
      at: now,
    }, tx);

    const paymentMode = changes.paymentMode ?? (order.payment_mode as string | null | undefined) ?? null;
    const columns: Row = {};
    if (changes.discountType !== undefined) columns.discount_type = changes.discountType;
    if (changes.discountReason !== undefined) columns.discount_reason = changes.discountReason;
    if (changes.orderType !== undefined) columns.order_type = changes.orderType;
    if (changes.tableName !== undefined) columns.table_name = changes.tableName;
    if (paymentMode) columns.payment_mode = paymentMode;
    const { update, record } = prepareTotals(order, {
      subtotal: linesSubtotal(lines),
      discount: changes.discountAmount ?? amount(order.discount_amount),
      at: now,
      columns,
    });
    steps.push(
      update,
      prepareSyncRow({
        entityType: 'orders',
        operation: 'UPDATE',
        record,
        keys: [...SYNC_PAYLOAD_KEYS.settledOrder, BASE_TOTAL_KEY],
        // The total it was edited from: the hub judges the edit against another terminal's edit of the bill.
        values: { payment_mode: paymentMode || null, [BASE_TOTAL_KEY]: amount(order.total_amount) },
        at: now,
      }),
    );
    await tx.batch(steps);
  });

  await runAfterWrite('updateSettledOrder');
  const order = await getOrder(orderId);
  try {
    await recordAuditLog({
      action: 'UPDATE_SETTLED_BILL',
      entityType: 'orders',
      entityId: orderId,
      reason: changes.discountReason || 'Settled order details updated',
      payload: {
        orderId,
        orderNumber: order.orderNumber,
        paymentMode: order.paymentMode ?? null,
        discountAmount: order.discountAmount,
        discountType: order.discountType ?? null,
        discountReason: order.discountReason ?? null,
        itemCount: lineCount,
        totalAmount: order.totalAmount,
      },
    });
  } catch (error) {
    console.error('[orderService] Failed to record UPDATE_SETTLED_BILL audit log:', error);
  }
  return order;
}

/** The queued row of a discount, with the discount it replaced: the hub judges it against another terminal's. */
function prepareDiscountSyncRow(order: ModelRecord, record: Row, keys: readonly string[], at: number): PreparedOperation {
  return prepareSyncRow({
    entityType: 'orders',
    operation: 'UPDATE',
    record,
    keys: [...keys, BASE_DISCOUNT_KEY],
    values: { [BASE_DISCOUNT_KEY]: amount(order.discount_amount) },
    at,
  });
}

/** A rupee discount on the stored subtotal (loyalty redemption); the discount's type and reason stay. */
export async function applyDiscount(orderId: string, discount: number): Promise<Order> {
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    const now = Date.now();
    const { update, record } = prepareTotals(order, { subtotal: amount(order.subtotal), discount: amount(discount), at: now });
    await tx.batch(update, prepareDiscountSyncRow(order, record, SYNC_PAYLOAD_KEYS.discount, now));
  });
  await runAfterWrite('applyDiscount');
  return getOrder(orderId);
}

/**
 * A percentage or rupee discount that replaces any earlier one, bounded to the subtotal and audited;
 * `tx` makes it part of the caller's write (a loyalty redemption).
 */
export async function applyCustomDiscount(orderId: string, value: number, discountType: string, reason: string, tx?: WriteScope): Promise<Order> {
  const audit = await database.write(async (write) => {
    const order = await orderCollection.find(orderId);
    const now = Date.now();
    const subtotal = amount(order.subtotal);
    const discount = discountType === 'PERCENT' ? (subtotal * amount(value)) / 100 : amount(value);
    const { update, record } = prepareTotals(order, {
      subtotal,
      discount,
      at: now,
      columns: { discount_type: discountType, discount_reason: reason },
    });
    await write.batch(update, prepareDiscountSyncRow(order, record, SYNC_PAYLOAD_KEYS.customDiscount, now));
    return { orderNumber: order.order_number, oldTotal: amount(order.total_amount), subtotal, newTotal: amount(record.total_amount) };
  }, tx);
  await runAfterWrite('applyCustomDiscount');

  const auditReason = reason || 'Custom discount applied';
  try {
    await recordAuditLog({
      action: 'APPLY_DISCOUNT',
      entityType: 'orders',
      entityId: orderId,
      reason: auditReason,
      payload: {
        orderId,
        orderNumber: audit.orderNumber,
        discountAmount: value,
        discountType,
        discountReason: reason,
        subtotal: audit.subtotal,
        oldTotal: audit.oldTotal,
        newTotal: audit.newTotal,
        reason: auditReason,
      },
    }, tx);
  } catch (error) {
    console.error('[orderService] Failed to record APPLY_DISCOUNT audit log:', error);
  }
  return getOrder(orderId);
}

export interface SplitPaymentAmounts {
  cashAmount?: number;
  upiAmount?: number;
}

/** Records how the order is paid; SPLIT with amounts also keeps the cash and UPI parts. */
export async function setPaymentMode(
  orderId: string,
  mode: string,
  amounts?: SplitPaymentAmounts | null,
  options: StatusChangeOptions = {},
): Promise<void> {
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    if (options.settleOnce && text(order.status) === 'PAID') throw new OrderAlreadySettledError();
    const { columns, keys } = paymentColumns(mode, amounts);
    await tx.batch(prepareOrderChange(order, columns, keys, Date.now()));
  });
}

/** The columns a payment mode sets and its queued row's keys; split parts are checked first. */
function paymentColumns(mode: string, amounts?: SplitPaymentAmounts | null): { columns: Row; keys: readonly string[] } {
  if (mode === 'SPLIT' && amounts) {
    checkBounded(amounts.cashAmount ?? 0, 'Split cash amount');
    checkBounded(amounts.upiAmount ?? 0, 'Split UPI amount');
    return {
      columns: { payment_mode: mode, split_cash_amount: amounts.cashAmount ?? 0, split_upi_amount: amounts.upiAmount ?? 0 },
      keys: SYNC_PAYLOAD_KEYS.splitPaymentMode,
    };
  }
  return { columns: { payment_mode: mode }, keys: SYNC_PAYLOAD_KEYS.paymentMode };
}

/** Links a customer to the order ((null, null) detaches); the stored phone changes only when one is given. */
export async function attachCustomer(orderId: string, customerId: string | null, phone?: string | null): Promise<Order> {
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    const columns: Row = { customer_id: customerId };
    if (phone) columns.customer_phone = phone;
    await tx.batch(prepareOrderChange(order, columns, SYNC_PAYLOAD_KEYS.customer, Date.now(), { customer_phone: phone || null }));
  });
  return getOrder(orderId);
}

export async function updateOrderType(orderId: string, orderType: string): Promise<Order> {
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    await tx.batch(prepareOrderChange(order, { order_type: orderType }, SYNC_PAYLOAD_KEYS.orderType, Date.now()));
  });
  return getOrder(orderId);
}

/**
 * Marks loyalty and dues as posted for the order, so settling it twice posts once. Never fails.
 * `tx` makes it part of the caller's write (a Due settle).
 */
export async function markCrmSettled(orderId: string, tx?: WriteScope): Promise<void> {
  try {
    await database.write(async (write) => {
      let order: ModelRecord;
      try {
        order = await orderCollection.find(orderId);
      } catch {
        return;
      }
      await write.batch(prepareOrderChange(order, { crm_settled: 1 }, SYNC_PAYLOAD_KEYS.crmSettled, Date.now()));
    }, tx);
  } catch (error) {
    console.error('[orderService] Failed to mark order CRM settled:', error);
  }
}
