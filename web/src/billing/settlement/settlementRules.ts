/*
 * The settlement screen's checks and figures, kept free of the screen so they can be tested as
 * plain functions: split and cash checks, the WhatsApp number, bill-only mode and the staff
 * discount cap.
 */
import { checkBounded } from '../../model/amountLimits';
import { OPEN_ORDER_STATUSES, type Order } from '../../model/orderTypes';
import { orderTotalsFromLines } from '../../model/gstCalculator';

export const PAYMENT_MODES = [
  { mode: 'CASH', label: 'Cash' },
  { mode: 'UPI', label: 'UPI / Scan' },
  { mode: 'PHONEPE', label: 'PhonePe' },
  { mode: 'PAYTM', label: 'Paytm' },
  { mode: 'CARD', label: 'Credit Card' },
  { mode: 'DUE', label: 'Due / Udhaar' },
] as const;

export const FREE_TABLE_ON_PAYMENT_KEY = 'settings.freeTableOnPaymentOnly';
export const MAX_DISCOUNT_KEY = 'settings.maxDiscountPercent';
export const DEFAULT_DISCOUNT_CAP = 20;
/** Received cash this close below the total still counts as the full amount. */
export const CASH_SHORT_TOLERANCE = 0.009;
export const SPLIT_TOLERANCE = 0.01;

const NO_TABLE_IDS = new Set(['TAKEAWAY', 'DIRECT']);

/** A typed amount as a number; empty or not a number counts as 0. */
export function amountOf(text: string): number {
  const value = parseFloat(text);
  return Number.isFinite(value) ? value : 0;
}

export function hasRealTable(order: Pick<Order, 'tableId'>): boolean {
  return !!order.tableId && !NO_TABLE_IDS.has(order.tableId);
}

export function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Bill first, payment later: the setting is on and a table's order is not billed yet. */
export function isBillOnlyMode(order: Pick<Order, 'tableId' | 'status'>, settingValue = readStorage(FREE_TABLE_ON_PAYMENT_KEY)): boolean {
  return settingValue === 'true' && hasRealTable(order) && !['BILLED', 'PAID', 'CANCELLED'].includes(order.status);
}

export function upiPortion(total: number, cashText: string): number {
  return Math.max(total - amountOf(cashText), 0);
}

export function changeReturn(total: number, receivedText: string): number {
  return Math.max(amountOf(receivedText) - total, 0);
}

export interface AlertText {
  title: string;
  message: string;
}

/** The message refusing the first typed amount that is not a plain number from 0 to ₹1 crore, else null. */
export function typedAmountRefusal(fields: ReadonlyArray<readonly [string, string]>): string | null {
  for (const [field, text] of fields) {
    try {
      checkBounded(text, field);
    } catch (error) {
      return error instanceof Error ? error.message : String(error);
    }
  }
  return null;
}

/** The refusal of a split payment, or null when the portions add up. */
export function splitRefusal(total: number, cashText: string, upiText: string): AlertText | null {
  const cash = amountOf(cashText);
  const upi = amountOf(upiText);
  if (cash < 0) return { title: 'Invalid Amount', message: 'Please enter a valid positive payment amount.' };
  if (Math.abs(cash + upi - total) > SPLIT_TOLERANCE) {
    return {
      title: 'Split Mismatch',
      message: `Cash (₹${cash}) + UPI (₹${upi}) = ₹${(cash + upi).toFixed(2)} does not match bill total ₹${total.toFixed(2)}.`,
    };
  }
  return null;
}

/** The "Cash Short" question's text when received cash falls short, else null. */
export function cashShortMessage(total: number, receivedText: string): string | null {
  if (receivedText.trim() === '') return null;
  const received = amountOf(receivedText);
  if (!(received > 0 && received < total - CASH_SHORT_TOLERANCE)) return null;
  return `Received ₹${received.toFixed(2)} is less than bill total ₹${total.toFixed(2)}. Short by ₹${(total - received).toFixed(2)}.`;
}

/** "91" and the ten digits of a typed mobile number, or null when it has not ten digits. */
export function whatsAppNumber(typed: string): string | null {
  let digits = typed.replace(/\D/g, '');
  if (digits.length === 12 && digits.startsWith('91')) digits = digits.slice(2);
  return digits.length === 10 ? `91${digits}` : null;
}

/** The staff discount cap in percent; missing, not a number and 0 read as the default. */
export function staffDiscountCap(stored = readStorage(MAX_DISCOUNT_KEY)): number {
  const value = parseFloat(stored ?? '');
  return Number.isFinite(value) && value !== 0 ? value : DEFAULT_DISCOUNT_CAP;
}

export type DiscountType = 'PERCENT' | 'FLAT';

/** A discount as a percent of the subtotal, so flat amounts meet the same cap. */
export function discountPercent(value: number, type: DiscountType, subtotal: number): number {
  if (type === 'PERCENT') return value;
  return subtotal > 0 ? (value / subtotal) * 100 : 0;
}

export interface DiscountAuthorization {
  title: string;
  reason: string;
}

/** What the manager is asked to authorise, or null when the staff member may apply it alone. */
export function discountAuthorization(
  value: number,
  type: DiscountType,
  subtotal: number,
  hasDiscountPermission: boolean,
  cap = staffDiscountCap(),
): DiscountAuthorization | null {
  const percent = discountPercent(value, type, subtotal);
  if (hasDiscountPermission && percent <= cap) return null;
  const title = `Authorize Discount (${type === 'PERCENT' ? `${value}%` : `₹${value}`})`;
  const reason = hasDiscountPermission
    ? `Discount of ${percent.toFixed(1)}% exceeds the ${cap}% staff cap. Manager PIN required.`
    : 'Staff does not have discount permission. Manager PIN required.';
  return { title, reason };
}

/** The digits of a typed phone; every other character is dropped as it is typed. */
export const phoneDigits = (typed: string) => typed.replace(/\D/g, '');

const LIVE_STATUSES: ReadonlySet<string> = new Set(OPEN_ORDER_STATUSES);

/**
 * A live order's figures as its lines add up now: an exchange cut short can leave the stored
 * figures behind the lines, and the bill must collect every dish it lists. A finished order, or
 * one whose lines are not here, keeps its own.
 */
export function figuresFromLines(order: Order): Order {
  if (!LIVE_STATUSES.has(String(order.status).toUpperCase()) || order.items.length === 0) return order;
  const totals = orderTotalsFromLines(
    { gst_rate: order.gstRate, discount_amount: order.discountAmount, gst_mode: order.gstMode },
    order.items,
  );
  return {
    ...order,
    subtotal: totals.subtotal,
    gstAmount: totals.gst_amount,
    discountAmount: totals.discount_amount,
    totalAmount: totals.total_amount,
  };
}
