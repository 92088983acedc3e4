/*
 * The printed bill (a GST tax invoice) as printer markup: a pure function of the order, the
 * restaurant header, the paper width, what the settlement screen knows, and the clock.
 */
import { lineAmount, round2 } from '../model/gstCalculator';
import { formatDateTime, formatOrderNumber } from '../shell/kit/formatting';
import { isDineIn, serviceLabel, tableLabel, TAKEAWAY_HEADING, type TicketItem, type TicketOrder } from './ticketOrder';
import {
  doubleRule,
  formatAmount,
  padBetween,
  printableText,
  singleRule,
  ticketWidth,
  wrapWords,
} from './ticketText';

export interface RestaurantHeader {
  name: string;
  address?: string | null;
  /** The GSTIN; callers pass "N/A" when none is set. */
  gstNumber?: string | null;
}

export interface BillFormatOptions {
  /** Overrides the order's payment mode. */
  paymentMode?: string;
  splitCashAmount?: number;
  splitUpiAmount?: number;
  amountReceived?: number;
  changeReturn?: number;
  checkoutNotes?: string;
  isReprint?: boolean;
  /** Override the order's customer. */
  customerName?: string;
  customerPhone?: string;
}

type Amount = number | null;

export interface BillOrder extends TicketOrder {
  subtotal?: Amount;
  sub_total?: Amount;
  totalAmount?: Amount;
  total?: Amount;
  total_amount?: Amount;
  discountAmount?: Amount;
  discount?: Amount;
  gstAmount?: Amount;
  gst_amount?: Amount;
  gstRate?: Amount;
  gst_rate?: Amount;
  customerName?: string | null;
  customerPhone?: string | null;
  paymentMode?: string | null;
  discountReason?: string | null;
}

export const DEFAULT_BILL_GST_RATE = 5;

/** The first value that is present and not null; 0 counts as present. */
function firstAmount(fallback: number, ...values: (Amount | undefined)[]): number {
  for (const value of values) if (value !== undefined && value !== null) return Number(value);
  return fallback;
}

/** CGST takes the rounded half, SGST the rest, so the two always add up to the GST amount. */
export function splitGst(gstAmount: number): { cgst: number; sgst: number } {
  const cgst = round2(gstAmount / 2);
  return { cgst, sgst: round2(gstAmount - cgst) };
}

/** Half the rate in its shortest decimal form: 2.5 for 5, 9 for 18. */
export const halfRateText = (rate: number) => String(rate / 2);

const isSplitMode = (mode: string) => mode === 'SPLIT' || mode === 'SPLIT_PAYMENT';

/** A row of the item table: the first column padded and cut, the others right-aligned and never cut. */
function tableRow(cells: string[], widths: number[]): string {
  return cells
    .map((cell, index) => (index === 0 ? cell.padEnd(widths[0]).slice(0, widths[0]) : cell.padStart(widths[index])))
    .join('');
}

function itemTableLines(items: TicketItem[], wide: boolean, width: number): string[] {
  const widths = wide ? [22, 6, 8, 12] : [16, 4, 12];
  const header = wide ? ['Name', 'Qty', 'Rate', 'Amount'] : ['Name', 'Qty', 'Amount'];
  const lines = [`[BOLD]${tableRow(header, widths)}`, singleRule(width)];
  for (const item of items) {
    const price = item.price ?? 0;
    const [first = '', ...rest] = wrapWords(printableText(item.name), widths[0]);
    const figures = wide
      ? [String(item.quantity), formatAmount(price), formatAmount(lineAmount(price, item.quantity))]
      : [String(item.quantity), formatAmount(lineAmount(price, item.quantity))];
    lines.push(tableRow([first, ...figures], widths));
    for (const line of rest) lines.push(tableRow([line, ...figures.map(() => '')], widths));
  }
  return lines;
}

function customerLine(name: string, phone: string): string {
  if (name && phone) return `Customer: ${name} (${phone})`;
  return `Customer: ${name || phone}`;
}

export function formatBill(
  order: BillOrder,
  restaurant: RestaurantHeader,
  paperWidth = 80,
  options: BillFormatOptions = {},
): string {
  const wide = paperWidth === 80;
  const width = ticketWidth(paperWidth);
  const items = order.items ?? [];
  const subtotal = firstAmount(0, order.subtotal, order.sub_total);
  const total = firstAmount(0, order.totalAmount, order.total, order.total_amount);
  const discount = firstAmount(0, order.discountAmount, order.discount);
  const gstAmount = firstAmount(0, order.gstAmount, order.gst_amount);
  const gstRate = firstAmount(DEFAULT_BILL_GST_RATE, order.gstRate, order.gst_rate);
  const isReprint = options.isReprint === true;
  // A second payment of an order (two terminals settled it) is a receipt of that payment, never a
  // second tax invoice under the order's number.
  const secondPayment = order.duplicateOf ? `Second payment of ${formatOrderNumber(order)}` : null;
  const title = secondPayment ?? (isReprint ? 'Invoice (Reprint)' : 'Tax Invoice');
  const gstin = printableText(restaurant.gstNumber);
  const address = printableText(restaurant.address);
  const staffName = printableText(order.staffName);
  const customerName = printableText(options.customerName || order.customerName);
  const customerPhone = printableText(options.customerPhone || order.customerPhone);
  const quantity = items.reduce((sum, item) => sum + item.quantity, 0);

  const lines = [doubleRule(width)];
  const name = printableText(restaurant.name) || 'Tamrix';
  for (const line of wrapWords(name, wide ? 24 : width)) {
    lines.push((wide ? '[CENTER][BOLD][DOUBLE_WIDTH]' : '[CENTER][BOLD]') + line);
  }
  for (const line of wrapWords(address, width)) lines.push(`[CENTER]${line}`);
  if (gstin && gstin !== 'N/A') lines.push(`[CENTER][BOLD]GSTIN: ${gstin}`);
  lines.push(doubleRule(width), `[CENTER][BOLD]${title}`, `[CENTER]${serviceLabel(order)}`);
  if (isReprint) lines.push('[CENTER][BOLD]**Reprint**');
  lines.push('');
  if (isDineIn(order)) lines.push((wide ? '[CENTER][BOLD][LARGE]' : '[CENTER][BOLD]') + tableLabel(order));
  else lines.push(`[CENTER][BOLD]${TAKEAWAY_HEADING}`);
  lines.push(
    doubleRule(width),
    padBetween(
      `[BOLD]${secondPayment ?? `${isReprint ? 'Invoice (Reprint)' : 'Invoice'} ${formatOrderNumber(order)}`}`,
      `${items.length} items (${quantity} Qty)`,
      width,
    ),
    padBetween(formatDateTime(order.createdAt), staffName ? `Staff: ${staffName}` : '', width),
  );
  if (customerName || customerPhone) lines.push(singleRule(width), customerLine(customerName, customerPhone));
  lines.push(singleRule(width), ...itemTableLines(items, wide, width), singleRule(width));

  lines.push(padBetween('Sub Total', formatAmount(subtotal), width));
  if (discount > 0) lines.push(padBetween('Discount', `-${formatAmount(discount)}`, width));
  if (gstAmount > 0) {
    const { cgst, sgst } = splitGst(gstAmount);
    const half = halfRateText(gstRate);
    lines.push(
      padBetween(`CGST (${half}%)`, formatAmount(cgst), width),
      padBetween(`SGST (${half}%)`, formatAmount(sgst), width),
    );
  }
  lines.push(singleRule(width), `[BOLD]${padBetween('Bill Total', formatAmount(total), width)}`, singleRule(width));

  lines.push('[BOLD]Payment Summary');
  const mode = printableText(options.paymentMode || order.paymentMode) || 'UNPAID';
  if (isSplitMode(mode)) {
    lines.push(
      padBetween('Cash', formatAmount(options.splitCashAmount ?? 0), width),
      padBetween('UPI / Card', formatAmount(options.splitUpiAmount ?? 0), width),
    );
  } else {
    lines.push(padBetween(mode, formatAmount(total), width));
  }
  if ((options.amountReceived ?? 0) > 0) {
    lines.push(
      padBetween('Amount Received', formatAmount(options.amountReceived ?? 0), width),
      `[BOLD]${padBetween('Balance', formatAmount(options.changeReturn ?? 0), width)}`,
    );
  } else {
    lines.push(padBetween('Balance', '0.00', width));
  }
  lines.push('', '[CENTER][BOLD]Thank You!', '[CENTER][BOLD]Visit Again!');

  const notes = printableText(options.checkoutNotes);
  if (notes) lines.push(singleRule(width), '[BOLD]Notes:', ...wrapWords(notes, width));
  lines.push(singleRule(width), '[CENTER]Powered by Tamrix', '', '');
  return lines.join('\n');
}
