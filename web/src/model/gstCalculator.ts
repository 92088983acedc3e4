/*
 * GST and order totals: one rate per order, split into equal CGST and SGST halves, charged after
 * the discount (POST_DISCOUNT, the default) or on the undiscounted subtotal (PRE_DISCOUNT). The
 * order service, the cart, the screens and the bill all compute through here, so they agree to
 * the paisa.
 */
import { settingsStorage } from '../shell/kit/webStorage';

export const DEFAULT_GST_RATE = 5;

export type GSTMode = 'POST_DISCOUNT' | 'PRE_DISCOUNT';

export const GST_MODES: readonly GSTMode[] = ['POST_DISCOUNT', 'PRE_DISCOUNT'];

/** Where a terminal may keep its mode; nothing in the interface writes these keys. */
const GST_MODE_KEYS = ['gst_calculation_mode', 'settings.gst_calculation_mode'] as const;

export interface GSTResult {
  subtotal: number;
  cgst: number;
  sgst: number;
  gstAmount: number;
  total: number;
  discountAmount: number;
}

export interface OrderTotals {
  gstAmount: number;
  totalAmount: number;
  discountAmount: number;
}

/** Rounds to paise, halves upward, in binary floating point: 1.005 is stored below 1.005 and gives 1. */
export function round2(x: number): number {
  return Math.round(x * 100) / 100;
}

/**
 * One line's amount as the bill prints it and the subtotal sums it: price × quantity rounded to
 * paise, so the printed lines always add up to the printed subtotal.
 */
export function lineAmount(price: number, quantity: number): number {
  return round2(price * quantity);
}

/** A stored figure as Number() reads it; what is not a finite number counts as 0. */
function storedAmount(value: unknown): number {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

/** The sum of the lines' rounded amounts (each price × quantity to paise, as the bill prints it). */
export function linesSubtotal(lines: ReadonlyArray<object>): number {
  return round2(
    lines.reduce<number>((sum, line) => {
      const { price, quantity } = line as { price?: unknown; quantity?: unknown };
      return sum + lineAmount(storedAmount(price), storedAmount(quantity));
    }, 0),
  );
}

/** A finite number as it is; anything else (text, NaN, null, Infinity) counts as 0. */
function amountOrZero(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** One half of the tax, each half rounded on its own so the two always match. */
function taxHalf(rate: number, taxable: number): number {
  return round2((rate / 2 / 100) * taxable);
}

export function calculateGST(
  subtotal: number,
  rate: number = DEFAULT_GST_RATE,
  discount = 0,
  mode: string = 'POST_DISCOUNT',
): GSTResult {
  const s = amountOrZero(subtotal);
  const r = Math.max(0, amountOrZero(rate));
  const d = Math.max(0, amountOrZero(discount));

  let gstAmount: number;
  let total: number;
  if (mode === 'PRE_DISCOUNT') {
    gstAmount = taxHalf(r, s) + taxHalf(r, s);
    total = round2(s + gstAmount - d);
  } else {
    let taxable = round2(s - d);
    if (s >= 0) taxable = Math.max(0, taxable);
    gstAmount = taxHalf(r, taxable) + taxHalf(r, taxable);
    total = round2(taxable + gstAmount);
  }

  const cgst = round2(gstAmount / 2);
  const sgst = round2(gstAmount - cgst);
  return { subtotal: s, cgst, sgst, gstAmount, total, discountAmount: d };
}

/** PRE_DISCOUNT only when a stored value is exactly that text; POST_DISCOUNT otherwise. */
export function getGSTCalculationMode(): GSTMode {
  try {
    const stored = settingsStorage.getString(GST_MODE_KEYS[0]) ?? settingsStorage.getString(GST_MODE_KEYS[1]);
    return stored === 'PRE_DISCOUNT' ? 'PRE_DISCOUNT' : 'POST_DISCOUNT';
  } catch {
    return 'POST_DISCOUNT';
  }
}

/**
 * Totals as the order service stores them: the subtotal is never negative and the discount never
 * exceeds it. An empty mode means the terminal's stored mode.
 */
export function computeOrderTotals(subtotal: number, rate?: number, discount = 0, mode?: string | null): OrderTotals {
  const boundedSubtotal = round2(Math.max(amountOrZero(subtotal), 0));
  const boundedDiscount = round2(Math.min(Math.max(amountOrZero(discount), 0), boundedSubtotal));
  const result = calculateGST(boundedSubtotal, rate, boundedDiscount, mode || getGSTCalculationMode());
  return { gstAmount: result.gstAmount, totalAmount: result.total, discountAmount: boundedDiscount };
}

/** The figures an order stores, as its columns. */
export interface StoredOrderTotals {
  subtotal: number;
  gst_amount: number;
  discount_amount: number;
  total_amount: number;
}

/**
 * An order's figures from its stored lines, at the order's own rate, discount and mode, exactly as
 * the order service stores them when lines are added. The LAN hub computes the same figures in the
 * core (native/mesh order_totals): a change here is made there too.
 */
export function orderTotalsFromLines(
  order: { gst_rate?: unknown; discount_amount?: unknown; gst_mode?: unknown },
  lines: ReadonlyArray<object>,
): StoredOrderTotals {
  const subtotal = linesSubtotal(lines);
  const mode = order.gst_mode === null || order.gst_mode === undefined ? '' : String(order.gst_mode);
  const totals = computeOrderTotals(subtotal, storedAmount(order.gst_rate), storedAmount(order.discount_amount), mode);
  return {
    subtotal: round2(Math.max(subtotal, 0)),
    gst_amount: totals.gstAmount,
    discount_amount: totals.discountAmount,
    total_amount: totals.totalAmount,
  };
}
