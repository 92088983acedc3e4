/* The tracker's board: one entry per open order with items, its pipeline status and the filters. */
import type { Order } from '../billing/orders/orderService';
import { minutesSince } from '../billing/orders/orderBoard';

export type TrackerStatus = 'PENDING' | 'PREPARING' | 'READY';
export type TrackerFilter = 'ALL' | TrackerStatus;

export interface TrackerEntry {
  orderId: string;
  orderNumber: number;
  tableName: string;
  orderType: string;
  tokenNumber?: string;
  status: TrackerStatus;
  items: { id: string; name: string; quantity: number; notes?: string; kotPrinted: boolean }[];
  createdAt: string;
  elapsedMinutes: number;
  totalAmount: number;
  fullOrder: Order;
}

export function trackerStatusOf(order: Order): TrackerStatus {
  if (order.status === 'BILLED') return 'READY';
  if (order.items.length > 0 && order.items.every((item) => item.kotPrinted)) return 'PREPARING';
  return 'PENDING';
}

export function toTrackerEntries(orders: Order[], now: number): TrackerEntry[] {
  return orders
    .filter((order) => order.items.length > 0)
    .map((order) => ({
      orderId: order.id,
      orderNumber: order.orderNumber,
      tableName: order.tableName || 'Takeaway',
      orderType: order.orderType,
      tokenNumber: order.tokenNumber,
      status: trackerStatusOf(order),
      items: order.items.map(({ id, name, quantity, notes, kotPrinted }) => ({ id, name, quantity, notes, kotPrinted })),
      createdAt: order.createdAt,
      elapsedMinutes: minutesSince(order.createdAt, now),
      totalAmount: order.totalAmount,
      fullOrder: order,
    }));
}

export function filterTrackerEntries(entries: TrackerEntry[], filter: TrackerFilter, search: string): TrackerEntry[] {
  const needle = search.trim().toLowerCase();
  return entries.filter(
    (entry) =>
      (filter === 'ALL' || entry.status === filter) &&
      (!needle || String(entry.orderNumber).includes(needle) || entry.tableName.toLowerCase().includes(needle)),
  );
}

export function trackerCounts(entries: TrackerEntry[]) {
  const count = (status: TrackerStatus) => entries.filter((entry) => entry.status === status).length;
  return { total: entries.length, pending: count('PENDING'), preparing: count('PREPARING'), ready: count('READY') };
}
