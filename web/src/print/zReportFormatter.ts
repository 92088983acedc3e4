/*
 * The Z-report (day-end summary) as plain text for a receipt printer: a pure function of the
 * day's figures, the paper width and the clock. It carries no markup tags; centring is done with
 * leading blanks, so it has its own column helpers and its own widths (42 columns at 80 mm).
 */
import { formatDate, formatTime } from '../shell/kit/formatting';
import { formatAmount, printableText } from './ticketText';

export interface ZReportTopItem {
  name: string;
  quantity: number;
  revenue: number;
}

export interface ZReportCategory {
  category: string;
  orders: number;
  revenue: number;
}

/** Amounts are rupees. */
export interface ZReportData {
  restaurantName: string;
  date: Date | string;
  shiftStart: string;
  shiftEnd: string;
  totalRevenue: number;
  totalOrders: number;
  avgOrderValue: number;
  cashRevenue: number;
  upiRevenue: number;
  cardRevenue: number;
  /** Parts of cash and UPI that came from split payments; already inside those figures. */
  splitCashRevenue?: number;
  splitUpiRevenue?: number;
  netBankingRevenue?: number;
  loyaltyRevenue?: number;
  dueRevenue?: number;
  /** Split payments whose parts were not recorded. */
  splitUnallocatedRevenue?: number;
  gstCollected: number;
  discountTotal: number;
  topItems: ZReportTopItem[];
  categoryBreakdown?: ZReportCategory[];
}

const TOP_ITEM_LIMIT = 10;

const rupees = (value: number) => `Rs.${formatAmount(value)}`;
const wholeRupees = (value: number) => `Rs.${value.toFixed(0)}`;

/** The line helpers at one width. None of them cuts a text. */
function columnsAt(width: number) {
  const first = Math.floor(width * 0.5);
  const second = Math.floor(width * 0.15);
  const third = width - first - second;
  return {
    center: (text: string) => ' '.repeat(Math.max(0, Math.floor((width - text.length) / 2))) + text,
    twoColumns: (left: string, right: string) =>
      left + ' '.repeat(Math.max(1, width - left.length - right.length)) + right,
    threeColumns: (a: string, b: string, c: string) => a.padEnd(first) + b.padStart(second) + c.padStart(third),
  };
}

export function formatZReport(data: ZReportData, paperWidth = 80): string {
  const wide = paperWidth === 80;
  const width = wide ? 42 : 32;
  const nameLength = wide ? 20 : 14;
  const { center, twoColumns, threeColumns } = columnsAt(width);
  const doubleRule = '='.repeat(width);
  const singleRule = '-'.repeat(width);
  const cutName = (value: unknown) => printableText(value).slice(0, nameLength);

  const lines = [
    doubleRule,
    center('Z - REPORT'),
    center('DAY-END SUMMARY'),
    doubleRule,
    center(printableText(data.restaurantName)),
    center(`Date: ${formatDate(data.date)}`),
    center(`Shift: ${data.shiftStart} - ${data.shiftEnd}`),
    center(`Printed: ${formatTime(new Date())}`),
    doubleRule,
    '',
    twoColumns('TOTAL REVENUE', rupees(data.totalRevenue)),
    twoColumns('Total Orders', String(data.totalOrders)),
    twoColumns('Avg Order Value', wholeRupees(data.avgOrderValue)),
    singleRule,
    '',
    center('PAYMENT BREAKDOWN'),
    singleRule,
    twoColumns('Cash (Drawer)', rupees(data.cashRevenue)),
  ];
  const splitCash = data.splitCashRevenue ?? 0;
  if (splitCash > 0) lines.push(twoColumns('  (Split Cash portion)', rupees(splitCash)));
  lines.push(twoColumns('UPI (Digital)', rupees(data.upiRevenue)));
  const splitUpi = data.splitUpiRevenue ?? 0;
  if (splitUpi > 0) lines.push(twoColumns('  (Split UPI portion)', rupees(splitUpi)));
  lines.push(twoColumns('Card', rupees(data.cardRevenue)));

  const otherTenders: [string, number][] = [
    ['Net Banking', data.netBankingRevenue ?? 0],
    ['Loyalty Points', data.loyaltyRevenue ?? 0],
    ['Due (Udhaar)', data.dueRevenue ?? 0],
    ['Split (split not recorded)', data.splitUnallocatedRevenue ?? 0],
  ];
  for (const [label, amount] of otherTenders) if (amount > 0) lines.push(twoColumns(label, rupees(amount)));
  // The split portions are already inside cash and UPI, so they are not added again.
  const tenderTotal = otherTenders.reduce(
    (sum, [, amount]) => sum + amount,
    data.cashRevenue + data.upiRevenue + data.cardRevenue,
  );
  lines.push(
    singleRule,
    twoColumns('TOTAL TENDER', rupees(tenderTotal)),
    '',
    singleRule,
    twoColumns('GST Collected', rupees(data.gstCollected)),
    twoColumns('Discounts Given', rupees(data.discountTotal)),
    singleRule,
    '',
  );

  const topItems = (data.topItems ?? []).slice(0, TOP_ITEM_LIMIT);
  if (topItems.length > 0) {
    lines.push(center('TOP SELLING ITEMS'), singleRule);
    if (wide) lines.push(threeColumns('Item', 'Qty', 'Revenue'), singleRule);
    for (const item of topItems) {
      lines.push(threeColumns(cutName(item.name), String(item.quantity), wholeRupees(item.revenue)));
    }
    lines.push(singleRule, '');
  }

  const categories = data.categoryBreakdown ?? [];
  if (categories.length > 0) {
    lines.push(center('CATEGORY BREAKDOWN'), singleRule);
    for (const entry of categories) {
      lines.push(threeColumns(cutName(entry.category), String(entry.orders), wholeRupees(entry.revenue)));
    }
    lines.push(singleRule, '');
  }

  lines.push(doubleRule, center('End of Z-Report'), center('Powered by Tamrix'), doubleRule, '', '');
  return lines.join('\n');
}
