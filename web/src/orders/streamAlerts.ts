/*
 * The announcement of a new order from the event stream: chime, desktop notification and the
 * in-app alert, at most once per order in five minutes.
 *
 * Reads the auth store (may the staff member open incoming orders); gives the alert's buttons,
 * which load the order into the cart store or open the incoming-orders screen.
 */
import { useAuthStore } from '../session/authStore';
import { useOrderStore } from '../billing/cart/cartStore';
import { showCustomAlert, type AlertButton } from '../shell/kit/alertStore';
import { notificationService } from '../shell/kit/notificationService';

const TAG = '[SocketService]';
export const ALERT_REPEAT_MS = 300_000;
const ALERT_MEMORY_LIMIT = 200;

export interface NewOrderAnnouncement {
  orderId: string;
  /** The order the in-app alert opens: the merged order, the merge target or the stub. */
  alertOrderId: string;
  number: string | number;
  itemCount: number;
  total: number;
  tableName: string;
  customerName: string;
  customerPhone: string;
  /** Items were added to a running bill (merged, or the order was already taken up). */
  addition: boolean;
  merged: boolean;
}

/** Whether the order may be announced now; remembers the time when it may. */
export function claimAlert(alertedOrderTimes: Map<string, number>, orderId: string, now = Date.now()): boolean {
  const last = alertedOrderTimes.get(orderId);
  if (last !== undefined && now - last <= ALERT_REPEAT_MS) {
    console.log(`${TAG} Order ${orderId} was announced less than 5 minutes ago`);
    return false;
  }
  alertedOrderTimes.set(orderId, now);
  if (alertedOrderTimes.size > ALERT_MEMORY_LIMIT) {
    for (const [id, at] of alertedOrderTimes) if (now - at > ALERT_REPEAT_MS) alertedOrderTimes.delete(id);
  }
  return true;
}

function mayOpenIncomingOrders(): boolean {
  try {
    return useAuthStore.getState().hasPermission('incoming_orders');
  } catch {
    return false; // a permission that cannot be read is not granted
  }
}

const rupees = (value: number) => `₹${value.toFixed(2)}`;

export function announceNewOrder(order: NewOrderAnnouncement): void {
  try {
    notificationService.playNotificationSound();
    const who = order.merged ? `Table ${order.tableName} (Added to Tab)` : order.customerName;
    notificationService.sendNewOrderAlert(order.number, order.itemCount, order.total, who || null, order.customerPhone || null);
  } catch (error) {
    console.warn(`${TAG} New-order notification failed:`, error);
  }

  try {
    const table = order.tableName || 'N/A';
    const dismiss: AlertButton = { text: 'Dismiss', style: 'cancel' };
    if (order.addition) {
      showCustomAlert(
        '🔔 Customer Added Items (Real-time)!',
        [`Table: ${table}`, `Customer added ${order.itemCount} item(s) to the active bill.`, `Total is now: ${rupees(order.total)}`].join('\n'),
        [
          dismiss,
          {
            text: 'Open Table Bill',
            onPress: () => {
              void useOrderStore
                .getState()
                .loadOrder(order.alertOrderId)
                .then(() => {
                  window.location.hash = '#/billing';
                })
                .catch((error: unknown) => console.warn(`${TAG} Could not open the table bill:`, error));
            },
          },
        ],
      );
      return;
    }
    const lines = [`Order #${order.number}`, `Table: ${table}`, `Items: ${order.itemCount} item(s)`, `Total: ${rupees(order.total)}\n`];
    if (order.customerName) lines.push(`Customer: ${order.customerName}`);
    const buttons: AlertButton[] = [dismiss];
    if (mayOpenIncomingOrders()) {
      buttons.push({
        text: 'View Order',
        onPress: () => {
          window.location.hash = '#/orders/incoming';
        },
      });
    }
    showCustomAlert('🔔 New QR Order Received (Real-time)!', lines.join('\n'), buttons);
  } catch (error) {
    console.warn(`${TAG} New-order alert failed:`, error);
  }
}
