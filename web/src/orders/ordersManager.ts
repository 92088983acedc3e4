/*
 * Rules of the Orders Manager that need no screen: which pending orders to announce, the filter
 * of a tab's list, the mark of a second payment, the order's source label, its timeline and its
 * items' statuses, and the chime and desktop notification of a newly arrived order. Reads and
 * writes "seen_pending_order_ids".
 */
import type { Order, OrderItem } from '../billing/orders/orderService';
import { formatOrderNumber } from '../shell/kit/formatting';
import { readSeen, rememberSeenPendingOrder } from '../sync/pullAftermath';
import { getAudioContext } from '../shell/kit/notificationService';

export type ManagerTab = 'ACTIVE' | 'PENDING' | 'HISTORY';
export type TypeFilter = 'ALL' | 'DINE_IN' | 'TAKEAWAY';

/**
 * The pending orders to announce now. Nothing is announced (nor remembered) when the previous
 * load had no pending order, so the first load is silent and a first arrival is announced one
 * load later; ids already seen are never announced.
 */
export function pendingToAnnounce(pending: Order[], previousPendingCount: number): Order[] {
  const seen = new Set(readSeen());
  const fresh = pending.filter((order) => !seen.has(order.id));
  if (fresh.length === 0 || previousPendingCount < 1) return [];
  for (const order of fresh) rememberSeenPendingOrder(order.id);
  return fresh;
}

export function filterManagerList(orders: Order[], search: string, type: TypeFilter): Order[] {
  const needle = search.trim();
  const lower = needle.toLowerCase();
  return orders.filter(
    (order) =>
      (type === 'ALL' || order.orderType === type) &&
      (!needle ||
        String(order.orderNumber).includes(needle) ||
        (order.tableName ?? '').toLowerCase().includes(lower) ||
        (order.customerPhone ?? '').includes(needle)),
  );
}

/**
 * What marks the hub's record of a second payment of an order ("Second payment of #12"), or null
 * for any other order. The number is the first payment's, from the orders at hand; the record
 * copies its order's number, so without the first at hand its own number names the same order.
 */
export function secondPaymentLabel(order: Order, known: readonly Order[]): string | null {
  if (!order.duplicateOf) return null;
  const first = known.find((candidate) => candidate.id === order.duplicateOf);
  return `Second payment of ${formatOrderNumber(first ?? order)}`;
}

export function sourceLabel(order: Order): string {
  const key = order.source && order.source !== 'DIRECT' ? order.source : order.orderType;
  const labels: Record<string, string> = { APP: 'QR Order', WEB: 'Web Order', DINE_IN: 'Dine-In', TAKEAWAY: 'Takeaway' };
  return labels[key] ?? 'Walk-in';
}

export interface TimelineStep {
  label: string;
  done: boolean;
  current: boolean;
  at?: string | number;
}

export function orderTimeline(order: Order): TimelineStep[] {
  const settledOrBilled = order.status === 'BILLED' || order.status === 'PAID';
  const anySent = order.items.some((item) => item.kotPrinted);
  const allSent = order.items.length > 0 && order.items.every((item) => item.kotPrinted);
  const steps: Omit<TimelineStep, 'current'>[] = [
    { label: 'Order Placed', done: true, at: order.createdAt },
    { label: 'KOT Printed', done: Boolean(order.kotPrintedAt) || anySent, at: order.kotPrintedAt },
    { label: 'Preparing', done: settledOrBilled || allSent },
    { label: 'Billed', done: settledOrBilled, at: order.billPrintedAt },
    order.status === 'CANCELLED'
      ? { label: 'Cancelled', done: true, at: order.createdAt }
      : { label: 'Settled', done: order.status === 'PAID' },
  ];
  const currentIndex = steps.findIndex((step, index) => !step.done && index > 0 && steps[index - 1].done);
  return steps.map((step, index) => ({ ...step, current: index === currentIndex }));
}

export function itemStatusLabel(order: Order, item: OrderItem): string {
  if (order.status === 'PAID') return 'Paid';
  if (order.status === 'BILLED') return item.kotPrinted ? 'Printed' : 'Billed';
  return item.kotPrinted ? 'Printed' : 'Pending';
}

/** Two rising sine tones on the page's audio context. */
export function playNewOrderChime(): void {
  try {
    const context = getAudioContext();
    if (!context) return;
    const tone = (frequency: number, start: number, length: number) => {
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = 'sine';
      oscillator.frequency.value = frequency;
      const from = context.currentTime + start;
      gain.gain.setValueAtTime(0.25, from);
      gain.gain.exponentialRampToValueAtTime(0.001, from + length);
      oscillator.connect(gain);
      gain.connect(context.destination);
      oscillator.start(from);
      oscillator.stop(from + length);
    };
    tone(523.25, 0, 0.35);
    tone(659.25, 0.12, 0.45);
  } catch (error) {
    console.error('[OrdersManager] chime failed:', error);
  }
}

/** Desktop notification of a new incoming order; the order id as tag replaces an earlier one. */
export function notifyIncomingOrder(order: Order): void {
  if (typeof Notification === 'undefined') return;
  const body = `Items: ${order.items.map((item) => `${item.name} x${item.quantity}`).join(', ')}\nTotal: ₹${Math.round(order.totalAmount)}`;
  const show = () => new Notification(`New Incoming Order ${formatOrderNumber(order)}`, { body, tag: order.id });
  try {
    if (Notification.permission === 'granted') show();
    else if (Notification.permission !== 'denied')
      void Notification.requestPermission().then((answer) => answer === 'granted' && show());
  } catch (error) {
    console.error('[OrdersManager] notification failed:', error);
  }
}
