/*
 * Time, date, business-day and order-number texts shared by the screens, the order services and
 * the ticket formatters, so a KOT, a bill and the screen that listed the order always agree.
 */
import { settingsStorage } from './webStorage';

export const SHIFT_CUTOFF_HOUR_KEY = 'settings.shift_cutoff_hour';
const DEFAULT_SHIFT_CUTOFF_HOUR = 6;

type DateInput = Date | string;

function toDate(value: DateInput): Date {
  return value instanceof Date ? value : new Date(value);
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** Local time on the 12-hour clock, e.g. "9:05 am". */
export function formatTime(value: DateInput): string {
  return toDate(value).toLocaleTimeString('en-IN', { hour: 'numeric', minute: '2-digit', hour12: true });
}

/** Local date as dd/mm/yy, e.g. "05/01/24". */
export function formatDate(value: DateInput): string {
  const date = toDate(value);
  const year = String(date.getFullYear()).slice(-2);
  return `${twoDigits(date.getDate())}/${twoDigits(date.getMonth() + 1)}/${year}`;
}

export function formatDateTime(value: DateInput): string {
  const date = toDate(value);
  return `${formatDate(date)} ${formatTime(date)}`;
}

/** The configured cut-off hour, read fresh on every call so a change applies at once. */
function shiftCutoffHour(): number {
  const stored = settingsStorage.getString(SHIFT_CUTOFF_HOUR_KEY);
  if (stored === undefined) return DEFAULT_SHIFT_CUTOFF_HOUR;
  const hour = parseInt(stored, 10);
  return Number.isNaN(hour) ? DEFAULT_SHIFT_CUTOFF_HOUR : hour;
}

/**
 * Start of the business day containing `date`: the cut-off hour of the same local day, or of the
 * previous day when `date` falls before it (night-shift sales belong to the day they began).
 */
export function getBusinessDayStart(date: Date = new Date()): Date {
  const start = new Date(date.getTime());
  start.setHours(shiftCutoffHour(), 0, 0, 0);
  if (date.getTime() < start.getTime()) start.setDate(start.getDate() - 1);
  return start;
}

export interface OrderNumberSource {
  dailySeq?: number | null;
  orderNumber?: unknown;
}

/** The terminal that took an order, on copies that came through the LAN hub. */
export interface OrderOriginSource {
  originTerminal?: string | null;
}

/**
 * "from <terminal>" for another terminal's order, empty for this one's own: each terminal numbers
 * its orders from #1, so in a list the number alone would pass one terminal's #1 off as another's.
 */
export function formatOrderOrigin(order?: OrderOriginSource | null): string {
  const origin = order?.originTerminal?.trim();
  return origin ? `from ${origin}` : '';
}

/** Order numbers are YYMMDD × 100000 + the day's sequence. */
const DAY_FACTOR = 100000;

/** Short display form of an order's number: "#7", "#--" without an order, "#New" before numbering. */
export function formatOrderNumber(order?: OrderNumberSource | null): string {
  if (order === null || order === undefined) return '#--';
  if (order.dailySeq !== undefined && order.dailySeq !== null && order.dailySeq > 0) return `#${order.dailySeq}`;
  const { orderNumber } = order;
  if (typeof orderNumber === 'number' && orderNumber > 0) {
    if (orderNumber > DAY_FACTOR) {
      const sequence = orderNumber % DAY_FACTOR;
      return sequence === 0 ? `#${orderNumber}` : `#${sequence}`;
    }
    return `#${orderNumber}`;
  }
  return '#New';
}
