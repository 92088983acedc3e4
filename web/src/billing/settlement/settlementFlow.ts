/*
 * Settling one saved order: the payment write, PAID, the table release, the customer posting,
 * the background bill print, the WhatsApp bill, and the bill-only step that holds the table.
 * Reads the order and customer through their services; gives back where the screen goes next.
 * Once the order is PAID, later failures are reported and the settle still completes.
 */
import { botService } from '../../crm/botService';
import { crmService, DEFAULT_LOYALTY_CONFIG, type Customer } from '../../crm/crmService';
import { notificationService } from '../../shell/kit/notificationService';
import { usePrinterStore } from '../../print/printerStore';
import { formatBillForWhatsApp } from '../../print/whatsAppBill';
import type { RestaurantHeader } from '../../print/billFormatter';
import { toast } from '../../shell/kit/toastStore';
import { syncService } from '../../sync/syncService';
import { useOrderStore } from '../cart/cartStore';
import { ALREADY_SETTLED_MESSAGE, BillTotalChangedError, OrderAlreadySettledError } from '../orders/orderSettlement';
import { showCustomAlert } from '../../shell/kit/alertStore';
import { orderService } from '../orders/orderService';
import type { Order } from '../../model/orderTypes';
import type { WriteScope } from '../../shell/bridge/dbBridge';
import { figuresFromLines, hasRealTable } from './settlementRules';
import { tableService } from '../tables/tableService';
import { useAuthStore } from '../../session/authStore';

const TAG = '[BillSettlementScreen]';
export const WHATSAPP_LINK_LIMIT = 2000;

export interface SettleRequest {
  order: Order;
  /** SPLIT, or one of the six modes. */
  mode: string;
  splitAmounts?: { cashAmount: number; upiAmount: number };
  customer: Customer | null;
  /** The bill text exactly as previewed; null skips the paper bill. */
  billText: string | null;
  /** "91" and ten digits when the bill goes out on WhatsApp. */
  whatsAppNumber: string | null;
  restaurant: RestaurantHeader;
}

/**
 * 'left': another terminal settled or cancelled the order first; 'changed': the bill changed under
 * the screen and nothing was taken (the screen reads the order again and stays).
 */
export type SettleOutcome = 'settled' | 'left' | 'changed';

export const BILL_CHANGED_TITLE = 'Bill Changed';

/** Tells the cashier that the amount she was about to take is no longer the bill's; nothing was settled. */
function refuseChangedTotal(error: BillTotalChangedError, what: 'settled' | 'printed'): void {
  showCustomAlert(
    BILL_CHANGED_TITLE,
    `This bill changed while it was open (on another terminal or by a sync): it now comes to ₹${error.storedTotal.toFixed(2)}, not ₹${error.shownTotal.toFixed(2)}. Nothing was ${what}. Check the bill on screen and ${what === 'settled' ? 'settle' : 'print'} again.`,
    undefined,
    'warning',
  );
}

/**
 * Opens a link through the desktop shell when it offers it, else in a new window. Answers whether
 * it opened: the shell answers false when no program took the link.
 */
export async function openLink(url: string): Promise<boolean> {
  const opener = window.electronAPI?.app?.openExternal;
  if (opener) return (await opener(url)) !== false;
  // With "noopener" the browser answers null even when the window opened, so only a throw tells.
  window.open(url, '_blank', 'noopener');
  return true;
}

async function releaseTable(order: Order): Promise<void> {
  const dineInByName = !!order.tableName && !['TAKEAWAY', 'DIRECT'].includes(order.tableName) && order.orderType === 'DINE_IN';
  if (!hasRealTable(order) && !dineInByName) return;
  let released = false;
  if (hasRealTable(order)) {
    try {
      await tableService.updateTableStatus(order.tableId as string, 'EMPTY');
      released = true;
    } catch (error) {
      console.error(`${TAG} Failed to update table status:`, error);
    }
  }
  if (!released && order.tableName) {
    try {
      await tableService.updateTableStatusByName(order.tableName, 'EMPTY', order.id, order.sectionName ?? null);
    } catch (error) {
      console.error(`${TAG} Failed to update table status:`, error);
    }
  }
}

/**
 * A Due settle's receivable, visit and mark, run inside the PAID write: a power cut leaves the
 * order unpaid with nothing posted, never PAID with the amount owed lost. A failure fails the settle.
 */
async function postDueInSameWrite(order: Order, customer: Customer, tx: WriteScope): Promise<void> {
  await crmService.addCustomerDue(customer.id, order.totalAmount, order.id, tx);
  await crmService.recordVisit(customer.id, order.totalAmount, DEFAULT_LOYALTY_CONFIG, undefined, order.id, tx);
  await orderService.markCrmSettled(order.id, tx);
}

async function postToCustomer(order: Order, mode: string, customer: Customer): Promise<void> {
  try {
    if (mode === 'DUE') await crmService.addCustomerDue(customer.id, order.totalAmount, order.id);
    await crmService.recordVisit(customer.id, order.totalAmount, DEFAULT_LOYALTY_CONFIG, undefined, order.id);
    await orderService.markCrmSettled(order.id);
  } catch (error) {
    console.error(`${TAG} Post-settlement CRM update failed (bill IS paid):`, error);
    toast.warning('Bill settled, but customer loyalty/due update failed — please note for manual correction.');
  }
}

/** Prints without holding up the settle. */
function printInBackground(text: string, orderId: string): void {
  usePrinterStore
    .getState()
    .printBill(text, orderId)
    .then((printed) => {
      if (!printed) toast.warning('Printer is offline or busy. Bill print queued.');
    })
    .catch((error) => console.error(`${TAG} Background print error:`, error));
}

/** The click-to-chat link; a message too long for a link goes on the clipboard instead. */
export async function openWhatsAppLink(number: string, message: string): Promise<boolean> {
  const withText = `https://wa.me/${number}?text=${encodeURIComponent(message)}`;
  if (withText.length <= WHATSAPP_LINK_LIMIT) return openLink(withText);
  try {
    await navigator.clipboard.writeText(message);
    toast.info('Bill clipboard par copy ho gaya hai. Chat khulne par waha paste (Ctrl+V) kar dein!');
  } catch (error) {
    console.error('Clipboard write failed:', error);
  }
  return openLink(`https://wa.me/${number}`);
}

/** The customer's points after this visit's posting; the screen's copy when the re-read fails. */
async function currentPoints(customer: Customer): Promise<number> {
  try {
    return (await crmService.getCustomerById(customer.id))?.loyaltyPoints ?? customer.loyaltyPoints;
  } catch (error) {
    console.error(`${TAG} Failed to re-read the customer's points:`, error);
    return customer.loyaltyPoints;
  }
}

/** Sends the bill; answers whether it went out (the bot took it or the chat link opened). */
export async function sendBillOnWhatsApp(order: Order, mode: string, number: string, customer: Customer | null, restaurant: RestaurantHeader): Promise<boolean> {
  try {
    const shown = customer ? { name: customer.name, phone: customer.phone, loyaltyPoints: await currentPoints(customer) } : null;
    const message = formatBillForWhatsApp({ ...order, paymentMode: mode }, restaurant, shown);
    if (useAuthStore.getState().isWhatsAppConnected) {
      try {
        const answer = await botService.sendCampaign(`bill-${order.id}-${Date.now()}`, message, [{ phone: number, name: customer?.name || 'Customer' }], 0);
        if (answer && answer.success === false) throw new Error(String(answer.message ?? 'Bot refused the bill'));
        toast.success('Bill WhatsApp bot ke zariye automatic bhej diya gaya!');
        return true;
      } catch (error) {
        console.warn('Automatic WhatsApp bot send failed, falling back to link:', error);
      }
    }
    if (await openWhatsAppLink(number, message)) return true;
    throw new Error('no program opened the WhatsApp link');
  } catch (error) {
    console.error('Failed to open WhatsApp:', error);
    return false;
  }
}

/** The closing effect of a settle: the success tones, a green flash and a burst of confetti. */
export function playSuccessEffect(): void {
  notificationService.playSuccessSound();
  if (typeof document === 'undefined') return;
  const flash = document.createElement('div');
  flash.className = 'tx-settle-flash';
  document.body.appendChild(flash);
  window.setTimeout(() => flash.classList.add('tx-settle-flash--fading'), 100);
  window.setTimeout(() => flash.remove(), 600);
  for (let i = 0; i < 50; i += 1) {
    const dot = document.createElement('div');
    const angle = Math.random() * Math.PI * 2;
    const distance = 100 + Math.random() * 250;
    dot.className = 'tx-settle-confetti';
    dot.style.setProperty('--dx', `${Math.cos(angle) * distance}px`);
    dot.style.setProperty('--dy', `${Math.sin(angle) * distance}px`);
    dot.style.animationDuration = `${0.8 + Math.random()}s`;
    dot.style.backgroundColor = `hsl(${Math.floor(Math.random() * 360)}, 80%, 55%)`;
    document.body.appendChild(dot);
    window.setTimeout(() => dot.remove(), 2000);
  }
}

function finish(): void {
  useOrderStore.getState().clearCart();
  syncService.pushPendingChanges().catch(() => undefined);
}

/**
 * The settle chain after the screen's checks. Answers 'left' when another terminal already
 * settled or cancelled the order; throws on a failure before the order is PAID.
 */
function leaveSettled(): SettleOutcome {
  toast.info(ALREADY_SETTLED_MESSAGE);
  useOrderStore.getState().clearCart();
  return 'left';
}

export async function settleOrder(request: SettleRequest): Promise<SettleOutcome> {
  const current = figuresFromLines(await orderService.getOrder(request.order.id));
  if (current.status === 'PAID') {
    // Its table may still be held here; the order itself is left exactly as it was paid.
    if (hasRealTable(current)) await orderService.releaseClosedOrderTables(current.id).catch(() => undefined);
    return leaveSettled();
  }
  if (current.status === 'CANCELLED') {
    toast.error('This order is cancelled and cannot be settled.');
    return 'left';
  }
  // Another tab or terminal may settle the same order meanwhile: both writes check the stored
  // status themselves, so only one of them pays it and prints its bill.
  // The payment mode and PAID are one write: the order is never left with one and not the other.
  // The bill goes out as soon as that write is committed; table, stock and customer follow while it prints.
  const billText = request.billText;
  try {
    const customer = request.customer;
    const dueInWrite = request.mode === 'DUE' && customer !== null && !current.crmSettled;
    await orderService.updateOrderStatus(current.id, 'PAID', {
      settleOnce: true,
      payment: { mode: request.mode, amounts: request.mode === 'SPLIT' ? request.splitAmounts : undefined },
      // What the cashier collects and the bill prints is the stored bill's total, or nothing is taken.
      billsTotal: request.order.totalAmount,
      ...(billText !== null ? { onCommitted: () => printInBackground(billText, current.id) } : {}),
      ...(dueInWrite ? { inSameWrite: (tx) => postDueInSameWrite(current, customer, tx) } : {}),
    });
  } catch (error) {
    if (error instanceof OrderAlreadySettledError) return leaveSettled();
    if (error instanceof BillTotalChangedError) {
      refuseChangedTotal(error, 'settled');
      return 'changed';
    }
    throw error;
  }
  await releaseTable(current);
  if (request.customer && !current.crmSettled && request.mode !== 'DUE') await postToCustomer(current, request.mode, request.customer);
  const shared = request.whatsAppNumber
    ? await sendBillOnWhatsApp(current, request.mode, request.whatsAppNumber, request.customer, request.restaurant)
    : false;
  playSuccessEffect();
  finish();
  toast.success(shared ? 'Order settled and bill shared on WhatsApp!' : 'Order settled successfully.');
  return 'settled';
}

/**
 * Bill-only mode: the order becomes BILLED and its table stays held until payment. Answers 'changed',
 * printing nothing, when the stored bill no longer comes to `shownTotal`.
 */
export async function printBillAndHoldTable(orderId: string, billText: string, shownTotal?: number): Promise<'billed' | 'changed'> {
  try {
    if (shownTotal === undefined) await orderService.updateOrderStatus(orderId, 'BILLED');
    else await orderService.updateOrderStatus(orderId, 'BILLED', { billsTotal: shownTotal });
  } catch (error) {
    if (!(error instanceof BillTotalChangedError)) throw error;
    refuseChangedTotal(error, 'printed');
    return 'changed';
  }
  usePrinterStore
    .getState()
    .printBill(billText, orderId)
    .then((printed) => {
      if (printed) toast.success('Bill printed successfully! Table is held occupied.');
      else toast.warning('Bill generated! Printer is offline, print queued.');
    })
    .catch(() => toast.warning('Bill generated! Printer is offline, print queued.'));
  playSuccessEffect();
  finish();
  toast.success('Bill generated! Table is held occupied.');
  return 'billed';
}
