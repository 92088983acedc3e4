// CSV text of the business day's orders for "Export Today's Data".
import type { Order } from '../model/orderTypes';
import { guardCsvFormula } from '../shell/kit/csvExport';
import { withoutControlCharacters } from '../shell/kit/controlCharacters';

export const ORDER_CSV_HEADER = [
  'Order ID',
  'Order Number',
  'Date Time',
  'Type',
  'Status',
  'Table',
  'Staff Name',
  'Subtotal (INR)',
  'Discount (INR)',
  'GST Rate (%)',
  'GST Amount (INR)',
  'Total (INR)',
  'Payment Mode',
  'Customer Phone',
  'Items Sold',
];

const money = (value: unknown) => Number(value ?? 0).toFixed(2);
const orNa = (value: unknown) => (value === undefined || value === null || value === '' ? 'N/A' : value);

/**
 * Quoted only when it holds a comma, a double quote or a line break; a missing value is empty.
 * Control characters from customer or dish text are dropped, tab and line feed kept.
 */
function orderCsvCell(value: unknown): string {
  if (value === undefined || value === null) return '';
  const text = guardCsvFormula(typeof value === 'string' ? withoutControlCharacters(value, true) : value).replace(/"/g, '""');
  return /[",\n\r]/.test(text) ? `"${text}"` : text;
}

function orderRow(order: Order): unknown[] {
  const items = (order.items ?? []).map((item) => `${item.name} x${item.quantity}`).join('; ');
  return [
    order.id,
    order.orderNumber,
    order.createdAt,
    order.orderType,
    order.status,
    orNa(order.tableName),
    orNa(order.staffName),
    money(order.subtotal),
    money(order.discountAmount),
    order.gstRate,
    money(order.gstAmount),
    money(order.totalAmount),
    orNa(order.paymentMode),
    orNa(order.customerPhone),
    items,
  ];
}

/** Header first, rows joined by a line feed, no final line feed and no byte-order mark. */
export function buildOrdersCsv(orders: readonly Order[]): string {
  return [ORDER_CSV_HEADER, ...orders.map(orderRow)].map((row) => row.map(orderCsvCell).join(',')).join('\n');
}
