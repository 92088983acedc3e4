/*
 * The order actions of the billing screen: saving the current order when it is first needed,
 * changing a line's quantity (taking back what the kitchen has needs the cancel right), Print KOT
 * with its outcomes, Generate Bill, Hold, Recall, Cancel, the held list and which live events
 * concern the open order. Reads and writes through the cart store, the order and table
 * services, the printer store, the print queue and the sync push; every failure becomes a toast
 * with the cashier's words, and the cart is only cleared after the action's writes succeeded.
 */
import { useAuthStore } from '../../session/authStore';
import { authorizeOrderCancel, authorizeSentLineCancel } from '../../session/voidOrderAuthorization';
import { printQueueService } from '../../print/printQueueService';
import { usePrinterStore, type KotOrder } from '../../print/printerStore';
import { toast } from '../../shell/kit/toastStore';
import { syncService } from '../../sync/syncService';
import { printedQuantityOf, useOrderStore, type ActiveOrder, type CreateOrderOptions } from './cartStore';
import { orderService } from '../orders/orderService';
import { isClosedStatus, refuseClosedOrder, type HeldOrder, type Order } from '../../model/orderTypes';
import { tableService } from '../tables/tableService';
import { useTableStore } from '../tables/tableStore';

export const CANCEL_PUSH_WAIT_MS = 1800;
export const LIVE_MERGE_EVENTS = ['new-qr-order', 'table_status_update', 'table-status-changed', 'cloud-data-refreshed'];

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

const hasId = (order: ActiveOrder | null | undefined): order is ActiveOrder => Boolean(order?.id);

/** The current order, created from the cart when it has no id yet (one creation at a time). */
export async function saveCurrentOrder(options?: CreateOrderOptions): Promise<ActiveOrder | Order> {
  const store = useOrderStore.getState();
  const order = store.activeOrder;
  if (order && order.id) return order;
  const auth = useAuthStore.getState();
  return store.createOrder(
    auth.currentStaffId || 'unknown',
    auth.currentStaffName || 'Waiter',
    order?.tableId ?? null,
    order?.tableName ?? null,
    order?.sectionName ?? null,
    options,
  );
}

/**
 * Sets a line's quantity (0 or less removes it). Going below what was already sent to the kitchen
 * cancels food that is being cooked, so it needs the same right or manager's PIN as cancelling the
 * order; lines not yet sent change freely. True when the change was made.
 */
export async function changeLineQuantity(lineId: string, quantity: number): Promise<boolean> {
  const { cart, activeOrder } = useOrderStore.getState();
  const line = cart.find((entry) => entry.id === lineId);
  if (!line) return false;
  if (Math.max(quantity, 0) < printedQuantityOf(line)) {
    const orderLabel = `#${activeOrder?.orderNumber ?? ''}`;
    if (!(await authorizeSentLineCancel(line.name ?? 'Item', orderLabel))) return false;
  }
  // A line that left the cart while the prompt was open is not brought back.
  if (!useOrderStore.getState().cart.some((entry) => entry.id === lineId)) return false;
  useOrderStore.getState().updateQuantity(lineId, quantity);
  return true;
}

/** Whether a kitchen printer (or, failing that, the current printer) has an address. */
function kitchenPrinterConfigured(): boolean {
  const printers = usePrinterStore.getState();
  const printer = printers.getKitchenPrinter() ?? printers.config;
  return Boolean(printer && typeof printer.address === 'string' && printer.address.trim() !== '');
}

export async function printKot(): Promise<void> {
  const { cart } = useOrderStore.getState();
  if (cart.length === 0) return;
  const configured = kitchenPrinterConfigured();
  let orderId: string | undefined;
  try {
    const stored = Boolean(useOrderStore.getState().activeOrder?.id);
    const restaurantName = useAuthStore.getState().restaurantName;
    // An order created just now holds the cart's lines and is ACTIVE: its KOT leaves the moment
    // it is committed, while the table store and the screen catch up.
    let printing: Promise<boolean> | null = null;
    const created = await saveCurrentOrder({
      onCommitted: (order) => {
        orderId = order.id;
        printing = usePrinterStore.getState().printKOT(order as KotOrder, restaurantName);
      },
    });
    if (printing === null) {
      // Only a stored order is written and checked.
      if (stored) await useOrderStore.getState().syncCartToOrder({ force: true });
      else await useOrderStore.getState().flushPendingSync();
      const order = (useOrderStore.getState().activeOrder ?? created) as KotOrder;
      orderId = order.id;
      // The cart may still hold an order closed elsewhere; the kitchen must not cook it again.
      if (stored && order.id) refuseClosedOrder((await orderService.getOrder(order.id)).status, 'print a KOT for');
      printing = usePrinterStore.getState().printKOT(order, restaurantName);
    }
    const printed = await printing;
    if (printed) {
      toast.success('Kitchen Order Ticket sent to printer.');
      return;
    }
  } catch (error) {
    console.error('[POSBillingScreen] printKOT error:', error);
    toast.error(messageOf(error) || 'Failed to process KOT print. Items remain pending.');
    return;
  }
  reportUnprinted(orderId, configured);
}

const QUEUED = 'KOT queued! Printer is offline/disconnected. Items will be printed once printer is ready.';
const NOT_QUEUED = 'KOT could not be printed or queued. Items remain pending.';
const NOT_CONFIGURED =
  'Printer not configured. KOT NOT sent — items remain pending. Connect a printer in Settings → Thermal Printers, then print KOT again.';

function reportUnprinted(orderId: string | undefined, configured: boolean): void {
  let queued: boolean;
  try {
    queued = printQueueService.getQueue().some((job) => job.orderId === orderId);
  } catch {
    queued = configured;
  }
  if (queued) toast.warning(QUEUED);
  else if (configured) toast.error(NOT_QUEUED);
  else toast.error(NOT_CONFIGURED);
}

/** Saves the order and its lines; answers the route of its settlement, or null after a failure. */
export async function generateBill(): Promise<string | null> {
  if (useOrderStore.getState().cart.length === 0) return null;
  try {
    const created = await saveCurrentOrder();
    await useOrderStore.getState().syncCartToOrder({ force: true });
    const id = useOrderStore.getState().activeOrder?.id || created.id;
    return `/billing/settle/${id}`;
  } catch (error) {
    console.error('[POSBillingScreen] Generate bill failed:', error);
    toast.error(`Failed to save order and generate bill: ${messageOf(error)}`);
    return null;
  }
}

/** Held orders, oldest list kept when the read fails. */
export async function loadHeldOrders(): Promise<HeldOrder[] | null> {
  try {
    return await orderService.getHeldOrders();
  } catch (error) {
    console.error('[POS] Failed to load held orders:', error);
    return null;
  }
}

/** Parks the order (its table stays BILL_REQUESTED); true when it was held. */
export async function holdCurrentOrder(): Promise<boolean> {
  if (useOrderStore.getState().cart.length === 0) return false;
  try {
    const order = await saveCurrentOrder();
    await useOrderStore.getState().holdOrder(order.id);
    await useTableStore.getState().fetchTables();
    toast.success('Current order has been put on hold.');
    return true;
  } catch (error) {
    console.error('[POSBillingScreen] Hold failed:', error);
    toast.error(`Failed to hold order: ${messageOf(error)}`);
    return false;
  }
}

export async function recallHeldOrder(orderId: string): Promise<boolean> {
  try {
    await useOrderStore.getState().recallOrder(orderId);
    toast.success('Held order recalled.');
    return true;
  } catch (error) {
    console.error('[POSBillingScreen] Recall failed:', error);
    toast.error(`Failed to recall order: ${messageOf(error)}`);
    return false;
  }
}

/** Gives the push a moment to carry the cancellation; the cashier is never held up longer. */
async function pushBriefly(): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const wait = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, CANCEL_PUSH_WAIT_MS);
  });
  const push = Promise.resolve()
    .then(() => syncService.pushPendingChanges())
    .then(
      () => undefined,
      () => undefined,
    );
  await Promise.race([push, wait]);
  clearTimeout(timer);
}

/** Cancels the current order and frees its table; true when the screen may leave. */
export async function cancelCurrentOrder(): Promise<boolean> {
  const store = useOrderStore.getState();
  const order = store.activeOrder;
  // A saved order is cancelled only with the "void_order" right or a manager's PIN.
  if (order?.id && !(await authorizeOrderCancel(`#${order.orderNumber}`))) return false;
  try {
    if (order) {
      await store.flushPendingSync().catch(() => undefined);
      if (order.id) await orderService.updateStatus(order.id, 'CANCELLED');
      const tableId = order.tableId;
      if (tableId && tableId !== 'TAKEAWAY' && tableId !== 'DIRECT') {
        await tableService.freeTable(tableId, { cancelLiveOrders: false, pushNow: false }).catch(() => undefined);
      }
      await pushBriefly();
    }
  } catch (error) {
    console.error('[POSBillingScreen] Cancel order failed:', error);
    toast.error(`Failed to cancel order: ${messageOf(error)}`);
    return false;
  }
  useOrderStore.getState().clearCart();
  toast.success('Order cancelled and table freed successfully.');
  return true;
}

/** What a live event names: an order id, a table id and a table name, each when present. */
function eventTarget(detail: unknown): { orderId?: string; tableId?: string; tableName?: string } {
  if (typeof detail === 'string') return { orderId: detail };
  if (!detail || typeof detail !== 'object') return {};
  const record = detail as Record<string, unknown>;
  const text = (...keys: string[]) => {
    for (const key of keys) {
      const value = record[key];
      if (value !== undefined && value !== null && value !== '') return String(value);
    }
    return undefined;
  };
  return {
    orderId: text('orderId', 'id', 'order_id'),
    tableId: text('tableId', 'table_id'),
    tableName: text('tableName', 'table_name'),
  };
}

const nameKey = (name: unknown) => String(name ?? '').trim().toLowerCase();

/** An event concerns the open order when it names no order, or this order, its table or its table's name. */
export function eventConcernsOrder(detail: unknown, order: Pick<Order, 'id'> & Partial<Pick<Order, 'tableId' | 'tableName'>>): boolean {
  const target = eventTarget(detail);
  if (!target.orderId) return true;
  if (target.orderId === order.id) return true;
  if (order.tableId && target.orderId === order.tableId) return true;
  if (order.tableName && nameKey(target.orderId) === nameKey(order.tableName)) return true;
  if (target.tableId && order.tableId && target.tableId === order.tableId) return true;
  if (target.tableName && order.tableName && nameKey(target.tableName) === nameKey(order.tableName)) return true;
  return false;
}

/**
 * Drops the cart when its saved order was closed elsewhere (cancelled in Active Orders, settled or
 * merged on another terminal), so it cannot be held, printed or settled again, and sends the
 * cashier back to where she opened it (the store's `returnTo`); true when it did. An order she
 * opened while the status was read stays open.
 */
export async function dropClosedCart(): Promise<boolean> {
  const order = useOrderStore.getState().activeOrder;
  if (!hasId(order)) return false;
  let status: string;
  try {
    status = (await orderService.getOrder(order.id)).status;
  } catch (error) {
    console.error('[POSBillingScreen] Failed to read the open order:', error);
    return false;
  }
  if (!isClosedStatus(status) || !useOrderStore.getState().leaveClosedOrder(order.id)) return false;
  toast.warning(`This order was closed elsewhere (${status}); the cart has been cleared.`);
  return true;
}

/**
 * Reloads the open order's stored lines, keeping unsaved ones, when the event concerns it. The
 * cashier is told only of dishes that reached the order from elsewhere: a pull or exchange that
 * brings back this cart's own lines, and the several events of one refresh, tell nothing more.
 */
export async function mergeLiveItems(detail: unknown): Promise<void> {
  const order = useOrderStore.getState().activeOrder;
  if (!hasId(order) || !eventConcernsOrder(detail, order as Order)) return;
  if (await dropClosedCart()) return;
  try {
    const added = await useOrderStore.getState().mergeIncomingItems(order.id);
    if (added > 0) toast.info('New items added to table in real-time!');
  } catch (error) {
    console.error('[POSBillingScreen] Failed to reload order:', error);
  }
}
