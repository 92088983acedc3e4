/*
 * The shapes the customer service hands to screens, built from stored rows, and the money and
 * points rounding its ledger uses.
 */
import { numberOr } from '../inventory/numbers';
import type { RowTable } from '../shell/bridge/dbBridge';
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

/** A guest's profile as the cloud keeps it: the columns a new guest's CREATE queue row carries. */
export const PROFILE_COLUMNS = [
  'name',
  'phone',
  'email',
  'total_visits',
  'total_spent',
  'loyalty_points',
  'birthday',
  'anniversary',
  'notes',
  'last_visit_at',
  'created_at',
  'due_amount',
] as const;

/** The columns a `Customer` is built from. */
export const CUSTOMER_COLUMNS = ['id', ...PROFILE_COLUMNS] as const;

type CustomerColumn = (typeof CUSTOMER_COLUMNS)[number];

function customerOf(value: (column: CustomerColumn) => unknown): Customer {
  const customer: Customer = {
    id: String(value('id')),
    name: String(value('name') ?? ''),
    phone: String(value('phone') ?? ''),
    totalVisits: numberOr(value('total_visits'), 0),
    totalSpent: numberOr(value('total_spent'), 0),
    loyaltyPoints: numberOr(value('loyalty_points'), 0),
    createdAt: numberOr(value('created_at'), Date.now()),
    dueAmount: numberOr(value('due_amount'), 0),
  };
  // The optional members are left out, not set to undefined, when the column is empty.
  const email = value('email');
  if (!isEmpty(email)) customer.email = String(email);
  const birthday = value('birthday');
  if (!isEmpty(birthday)) customer.birthday = String(birthday);
  const anniversary = value('anniversary');
  if (!isEmpty(anniversary)) customer.anniversary = String(anniversary);
  const notes = value('notes');
  if (!isEmpty(notes)) customer.notes = String(notes);
  const lastVisitAt = value('last_visit_at');
  if (!isEmpty(lastVisitAt)) customer.lastVisitAt = numberOr(lastVisitAt, 0);
  return customer;
}

export const toCustomer = (row: Row): Customer => customerOf((column) => row[column]);

/** The guests of a table read of `CUSTOMER_COLUMNS`, built from each row's values. */
export function customersOfTable({ columns, rows }: RowTable): Customer[] {
  const at = Object.fromEntries(CUSTOMER_COLUMNS.map((column) => [column, columns.indexOf(column)])) as Record<CustomerColumn, number>;
  return rows.map((values) => customerOf((column) => values[at[column]]));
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
