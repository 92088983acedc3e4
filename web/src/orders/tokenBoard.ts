/*
 * The lobby's token board: today's orders by token in a preparing and a ready column.
 *
 * Reads the `orders` collection through the data bridge (scoped to the active restaurant, deleted
 * rows left out): the orders created since 06:00 that are not CANCELLED, newest first. Writes
 * nothing. Ready means BILLED or PAID; the kitchen's item statuses play no part.
 */
import { toMillis, toNumber, toText, toToken } from '../billing/orders/orderMapper';
import { orderCollection, Q } from '../shell/bridge/dbBridge';
import { formatOrderNumber } from '../shell/kit/formatting';

/** The board's day starts at this fixed hour, whatever the business-day setting says. */
const DAY_START_HOUR = 6;
/** A paid order stays on the board this long after it was created. */
export const RECENT_PAID_MS = 300_000;

export interface TokenEntry {
  id: string;
  tokenNumber: string;
  status: 'ready' | 'preparing';
  orderType: string;
  tableName?: string;
  minutesWaiting: number;
  rawStatus: string;
  isRecentPaid: boolean;
}

type Row = Record<string, unknown>;

/** 06:00 today, or 06:00 yesterday while the clock is before 06:00. */
export function tokenDayStart(now: Date): Date {
  const start = new Date(now.getTime());
  start.setHours(DAY_START_HOUR, 0, 0, 0);
  if (now.getTime() < start.getTime()) start.setDate(start.getDate() - 1);
  return start;
}

export function toTokenEntry(row: Row, now: number): TokenEntry {
  const rawStatus = toText(row.status) ?? '';
  const createdAt = toMillis(row.created_at) ?? now;
  const orderNumber = toNumber(row.order_number);
  const dailySeq = toNumber(row.daily_seq);
  const entry: TokenEntry = {
    id: String(row.id),
    tokenNumber: toToken(row.token_number) || formatOrderNumber({ orderNumber, dailySeq }),
    status: rawStatus === 'BILLED' || rawStatus === 'PAID' ? 'ready' : 'preparing',
    orderType: toText(row.order_type) || 'DINE_IN',
    minutesWaiting: Math.max(0, Math.floor((now - createdAt) / 60_000)),
    rawStatus,
    isRecentPaid: rawStatus === 'PAID' && now - createdAt < RECENT_PAID_MS,
  };
  const tableName = toText(row.table_name);
  if (tableName) entry.tableName = tableName;
  return entry;
}

/** ACTIVE and BILLED orders, and PAID ones within five minutes of their creation. */
export const isShownOnBoard = (entry: TokenEntry) =>
  entry.rawStatus === 'ACTIVE' || entry.rawStatus === 'BILLED' || (entry.rawStatus === 'PAID' && entry.isRecentPaid);

export function tokenColumns(entries: readonly TokenEntry[]) {
  return {
    preparing: entries.filter((entry) => entry.status === 'preparing'),
    ready: entries.filter((entry) => entry.status === 'ready'),
  };
}

/** The board's entries, newest first. Rejects when the read fails. */
export async function loadTokenEntries(now = Date.now()): Promise<TokenEntry[]> {
  const rows = await orderCollection
    .query(
      Q.where('created_at', Q.gte(tokenDayStart(new Date(now)).getTime())),
      Q.where('status', Q.notEq('CANCELLED')),
      Q.sortBy('created_at', Q.desc),
    )
    .fetch();
  return rows.map((row) => toTokenEntry(row, now)).filter(isShownOnBoard);
}
