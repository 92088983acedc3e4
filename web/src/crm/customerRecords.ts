/*
 * The shapes the customer service hands to screens, built from stored rows, and the money and
 * points rounding its ledger uses.
 */
import { numberOr } from '../inventory/numbers';
import type { Row } from '../shell/bridge/nativeTypes';

/** A guest profile as every read of the customer service answers it. */
export interface Customer {
  id: string;
  name: string;
  phone: string;
  email?: string;
  totalVisits: number;
  totalSpent: number;
  loyaltyPoints: number;
  birthday?: string;
  anniversary?: string;
  notes?: string;
  createdAt: number;
  lastVisitAt?: number;
  dueAmount: number;
}

/** One of the guest's bills, as the customer screen lists them. */
export interface CustomerOrderSummary {
  id: string;
  serverId: unknown;
  orderNumber: unknown;
  status: unknown;
  totalAmount: number;
  subtotal: number;
  gstAmount: number;
  discountAmount: number;
  paymentMode: string;
  customerId: unknown;
  customerPhone: unknown;
  tableId: unknown;
  tableName: unknown;
  createdAt: number;
  updatedAt: unknown;
}

export interface CustomerOrderItem {
  id: string;
  name: unknown;
  quantity: number;
  unitPrice: number;
  totalPrice: number;
}

const isEmpty = (value: unknown) => value === undefined || value === null || value === '';

/**
 * Two decimals from the exact value of the double, an exact half going up: 1.005 is stored as a
 * little less than 1.005 and gives 1.00, while 0.125 is exact and gives 0.13. `toFixed` works on
 * that exact value; negative numbers round their magnitude the same way.
 */
export function roundToHundredths(value: number): number {
  if (!Number.isFinite(value)) return value;
  const magnitude = Number(Math.abs(value).toFixed(2));
  return value < 0 ? -magnitude : magnitude;
}

/** A rupee amount as the ledger's reasons write it in whole rupees. */
export const wholeRupees = (amount: number) => String(Math.round(amount));

/** A rupee amount with two decimals, as the due rows write it. */
export const rupeesWithPaise = (amount: number) => amount.toFixed(2);

export function toCustomer(row: Row): Customer {
  const customer: Customer = {
    id: String(row.id),
    name: String(row.name ?? ''),
    phone: String(row.phone ?? ''),
    totalVisits: numberOr(row.total_visits, 0),
    totalSpent: numberOr(row.total_spent, 0),
    loyaltyPoints: numberOr(row.loyalty_points, 0),
    createdAt: numberOr(row.created_at, Date.now()),
    dueAmount: numberOr(row.due_amount, 0),
  };
  // The optional members are left out, not set to undefined, when the column is empty.
  if (!isEmpty(row.email)) customer.email = String(row.email);
  if (!isEmpty(row.birthday)) customer.birthday = String(row.birthday);
  if (!isEmpty(row.anniversary)) customer.anniversary = String(row.anniversary);
  if (!isEmpty(row.notes)) customer.notes = String(row.notes);
  if (!isEmpty(row.last_visit_at)) customer.lastVisitAt = numberOr(row.last_visit_at, 0);
  return customer;
}

export function toOrderSummary(row: Row): CustomerOrderSummary {
  return {
    id: String(row.id),
    serverId: row.server_id ?? null,
    orderNumber: isEmpty(row.order_number) ? '—' : row.order_number,
    status: row.status,
    totalAmount: numberOr(row.total_amount, 0),
    subtotal: numberOr(row.subtotal, 0),
    gstAmount: numberOr(row.gst_amount, 0),
    discountAmount: numberOr(row.discount_amount, 0),
    paymentMode: isEmpty(row.payment_mode) ? 'CASH' : String(row.payment_mode),
    customerId: row.customer_id ?? null,
    customerPhone: row.customer_phone ?? null,
    tableId: row.table_id ?? null,
    tableName: row.table_name ?? null,
    createdAt: numberOr(row.created_at, Date.now()),
    updatedAt: row.updated_at ?? null,
  };
}

export function toOrderItem(row: Row): CustomerOrderItem {
  const quantity = numberOr(row.quantity, 1);
  const unitPrice = numberOr(row.price, 0);
  return { id: String(row.id), name: row.name, quantity, unitPrice, totalPrice: quantity * unitPrice };
}
