/*
 * The incoming queue's list: pending online and QR orders (pulled from the cloud first) with the
 * customer's name, the table's name and whether the table already runs another bill. Reads
 * orders, customers and tables through the order and customer services; fetches missing lines of
 * online orders from the cloud in the background.
 */
import { crmService } from '../crm/crmService';
import { fetchAndSyncOnlineOrderItems, findActiveOrderForTable, findTableFlexible, orderService, type Order } from '../billing/orders/orderService';

export interface IncomingOrder extends Order {
  customerName?: string;
  isTableOccupied?: boolean;
  activeOrderNumber?: string | number;
}

export const DECLINE_REASONS = [
  'Kitchen busy / high load',
  'Item out of stock',
  'Kitchen closed / closing time',
  'Customer unreachable / outside area',
  'Other',
] as const;

const ITEM_REPAIR_SOURCES = ['QR', 'NEW_QR_ORDER', 'WEB', 'APP', 'WHATSAPP'];

const field = (record: Record<string, unknown>, ...keys: string[]) => {
  for (const key of keys) if (record[key] !== undefined && record[key] !== null && record[key] !== '') return record[key];
  return undefined;
};

async function extend(order: Order): Promise<IncomingOrder> {
  const extended: IncomingOrder = { ...order };
  if (order.customerId) {
    try {
      const customer = await crmService.getCustomerById(order.customerId);
      if (customer?.name) extended.customerName = customer.name;
    } catch {
      // An unknown customer leaves the name unset.
    }
  }
  try {
    if (!extended.tableName && order.tableId) {
      const table = await findTableFlexible(order.tableId);
      const name = table ? field(table, 'name') : undefined;
      if (typeof name === 'string') extended.tableName = name;
    }
    if (extended.tableName) {
      const table = await findTableFlexible(order.tableId, extended.tableName, order.sectionName);
      const live = await findActiveOrderForTable(table);
      if (live && live.id !== order.id) {
        extended.isTableOccupied = true;
        extended.activeOrderNumber = field(live, 'orderNumber', 'order_number') as string | number | undefined;
      }
    }
  } catch {
    // A failed table lookup leaves the fields unset.
  }
  return extended;
}

export async function loadIncomingOrders(): Promise<IncomingOrder[]> {
  const orders = await orderService.fetchAndSyncPendingOnlineOrders();
  return Promise.all(orders.map(extend));
}

export const needsItemRepair = (order: Order) => order.items.length === 0 && ITEM_REPAIR_SOURCES.includes(String(order.source ?? '').toUpperCase());

/** Fetches the lines of one item-less online order; true when the cloud gave them. */
export async function repairOrderItems(orderId: string): Promise<boolean> {
  try {
    return Boolean(await fetchAndSyncOnlineOrderItems(orderId));
  } catch (error) {
    console.error('[IncomingOrders] item fetch failed:', error);
    return false;
  }
}

export function sourceBadge(order: Order): string {
  const source = order.source ? order.source.toUpperCase() : order.parentOrderId ? 'APP' : 'WEB';
  if (source === 'APP') return '📱 QR ORDER';
  if (source === 'WEB') return '🌐 WEB ORDER';
  if (source === 'WHATSAPP') return '💬 WHATSAPP';
  return '🛒 ONLINE';
}
