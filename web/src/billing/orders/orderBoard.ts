/*
 * Helpers the orders screens share: ages, whole-rupee amounts, the customer of an order, the
 * bill print with the restaurant header, the KOT marks after a printed KOT and a trailing-edge
 * debounce for bursts of window events. Reads customers through the customer service and the
 * restaurant header and printer from their stores.
 */
import { useAuthStore } from '../../session/authStore';
import { crmService } from '../../crm/crmService';
import { orderService, type Order } from './orderService';
import { formatBill } from '../../print/billFormatter';
import { usePrinterStore } from '../../print/printerStore';

export const DEFAULT_RESTAURANT_NAME = 'Tamrix';

/** "Just now" under a minute, "<m>m ago" under an hour, else "<h>h <m>m ago". */
export function relativeAge(createdAt: string | number, now: number): string {
  const minutes = Math.max(0, Math.floor((now - new Date(createdAt).getTime()) / 60_000));
  if (!Number.isFinite(minutes) || minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m ago`;
}

export const minutesSince = (createdAt: string | number, now: number) =>
  Math.max(0, Math.floor((now - new Date(createdAt).getTime()) / 60_000)) || 0;

export const wholeRupees = (amount: number) => `₹${Math.round(Number(amount) || 0)}`;

export const restaurantNameOf = () => useAuthStore.getState().restaurantName || DEFAULT_RESTAURANT_NAME;

export async function customerNameOf(order: Order): Promise<string> {
  if (!order.customerId) return '';
  try {
    return (await crmService.getCustomerById(order.customerId))?.name ?? '';
  } catch {
    return '';
  }
}

/** Said when the bill printed but the order's BILLED status could not be written (the cause follows). */
export const BILL_PRINTED_STATUS_FAILED = 'Bill printed, but the order could not be marked Billed.';

/** Formats and prints the order's bill on the stored paper width (80 when unset). */
export async function printOrderBill(order: Order): Promise<boolean> {
  const auth = useAuthStore.getState();
  const printer = usePrinterStore.getState();
  const paperWidth = Number(printer.config?.paperWidth) || 80;
  const customerName = await customerNameOf(order);
  const customer: { customerName?: string; customerPhone?: string } = {};
  if (customerName) customer.customerName = customerName;
  if (order.customerPhone) customer.customerPhone = order.customerPhone;
  const text = formatBill(
    order as unknown as Parameters<typeof formatBill>[0],
    { name: auth.restaurantName || DEFAULT_RESTAURANT_NAME, address: auth.restaurantAddress || '', gstNumber: auth.restaurantGST || '' },
    paperWidth,
    customer,
  );
  return printer.printBill(text, order.id);
}

export function printOrderKot(order: Order): Promise<boolean> {
  return usePrinterStore.getState().printKOT(order as unknown as Parameters<ReturnType<typeof usePrinterStore.getState>['printKOT']>[0], restaurantNameOf());
}

/**
 * Marks every line sent to the kitchen. The printed quantity is the full quantity: `syncItems`
 * keeps a given printed quantity, so a stale one would undo the printer's marks.
 */
export function markAllItemsPrinted(order: Order): Promise<Order> {
  return orderService.syncItems(
    order.id,
    order.items.map((item) => ({ ...item, kotPrinted: true, printedQuantity: item.quantity })),
  );
}

/** Runs `action` once, `delayMs` after the last call of a burst. */
export function debounced(action: () => void, delayMs: number): { call: () => void; cancel: () => void } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    call() {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        action();
      }, delayMs);
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}
