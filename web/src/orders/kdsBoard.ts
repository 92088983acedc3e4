/*
 * The kitchen display's board rules: one card per live order with its kitchen lines, which cards
 * show under a filter, how a reload folds fresh rows into the cards, the item status cycle, and
 * the card's age, urgency, kind and dish marker.
 */
import { toMillis, toNumber, toText, toToken } from '../billing/orders/orderMapper';

export type KitchenStatus = 'PENDING' | 'PREPARING' | 'READY' | 'SERVED';
export type KdsFilter = 'ALL' | 'PENDING' | 'PREPARING';
export type CardUrgency = 'normal' | 'late' | 'urgent';

/** Order statuses the kitchen still works on. */
export const KDS_LIVE_STATUSES = ['ACTIVE', 'BILLED', 'OPEN', 'ON_HOLD'] as const;
export const KDS_FILTERS: readonly KdsFilter[] = ['ALL', 'PENDING', 'PREPARING'];
export const LATE_MINUTES = 8;
export const URGENT_MINUTES = 15;

const DAY_FACTOR = 100000;

type Row = Record<string, unknown>;

export interface KdsItem {
  id: string;
  name: string;
  quantity: number;
  notes?: string;
  status: string;
}

export interface KdsCard {
  orderId: string;
  orderNumber: number;
  dailySeq?: number;
  tableName: string;
  orderType: string;
  tokenNumber?: string;
  source?: string;
  items: KdsItem[];
  createdAt: number;
  elapsedMinutes: number;
}

/** A line's kitchen status; an empty value reads as PENDING. */
export function kitchenStatusOf(value: unknown): string {
  const text = toText(value);
  return text ? text : 'PENDING';
}

const NEXT_STATUS: Record<string, KitchenStatus> = { PENDING: 'PREPARING', PREPARING: 'READY' };

/** PENDING → PREPARING → READY → PENDING; SERVED and anything unknown go back to PENDING. */
export function nextKitchenStatus(status: string): KitchenStatus {
  return NEXT_STATUS[status] ?? 'PENDING';
}

export const minutesBetween = (createdAt: number, now: number) => Math.max(0, Math.floor((now - createdAt) / 60_000));

const textOrAbsent = (value: unknown) => {
  const text = toText(value);
  return text === undefined || text === '' ? undefined : text;
};

function kdsItemOf(row: Row): KdsItem {
  const item: KdsItem = {
    id: String(row.id),
    name: textOrAbsent(row.name) ?? 'Unknown Item',
    quantity: toNumber(row.quantity) ?? 1,
    status: kitchenStatusOf(row.kot_status),
  };
  const notes = textOrAbsent(row.notes);
  if (notes !== undefined) item.notes = notes;
  return item;
}

/** The card of one order row and its line rows; the load time stands in for a missing creation time. */
export function toKdsCard(order: Row, items: Row[], now: number): KdsCard {
  const orderNumber = toNumber(order.order_number) ?? 0;
  const createdAt = toMillis(order.created_at) ?? now;
  const card: KdsCard = {
    orderId: String(order.id),
    orderNumber,
    tableName: textOrAbsent(order.table_name) ?? 'Takeaway',
    orderType: textOrAbsent(order.order_type) ?? 'TAKEAWAY',
    items: items.map(kdsItemOf),
    createdAt,
    elapsedMinutes: minutesBetween(createdAt, now),
  };
  const dailySeq = toNumber(order.daily_seq) ?? (orderNumber > DAY_FACTOR ? orderNumber % DAY_FACTOR : undefined);
  if (dailySeq !== undefined) card.dailySeq = dailySeq;
  const token = toToken(order.token_number);
  if (token) card.tokenNumber = token;
  const source = textOrAbsent(order.source);
  if (source !== undefined) card.source = source;
  return card;
}

/** The lines still to be served: what a card lists and what keeps it on the board. */
export const unservedItems = (items: readonly KdsItem[]) => items.filter((item) => item.status !== 'SERVED');

/** Cards with a line still to serve, and under PENDING or PREPARING a line in that status. */
export function visibleCards(cards: readonly KdsCard[], filter: KdsFilter): KdsCard[] {
  return cards.filter((card) => {
    const open = unservedItems(card.items);
    if (open.length === 0) return false;
    return filter === 'ALL' || open.some((item) => item.status === filter);
  });
}

const withAges = (cards: KdsCard[], now: number) => cards.map((card) => ({ ...card, elapsedMinutes: minutesBetween(card.createdAt, now) }));

/**
 * Folds one load into the cards: cards of orders no longer live go; each reread order with lines
 * gets a fresh card (a reread order without lines keeps its old one); ages are recomputed and the
 * cards kept oldest first. `reread` maps a reread order's id to its line rows.
 */
export function applyLoad(previous: readonly KdsCard[], liveOrders: readonly Row[], reread: ReadonlyMap<string, Row[]>, now: number): KdsCard[] {
  const liveIds = new Set(liveOrders.map((order) => String(order.id)));
  const byOrder = new Map(previous.filter((card) => liveIds.has(card.orderId)).map((card) => [card.orderId, card]));
  if (reread.size === 0) return withAges([...byOrder.values()], now);
  for (const order of liveOrders) {
    const items = reread.get(String(order.id));
    if (items && items.length > 0) byOrder.set(String(order.id), toKdsCard(order, items, now));
  }
  return withAges([...byOrder.values()], now).sort((a, b) => a.createdAt - b.createdAt);
}

export function cardUrgency(minutes: number): CardUrgency {
  if (minutes >= URGENT_MINUTES) return 'urgent';
  if (minutes >= LATE_MINUTES) return 'late';
  return 'normal';
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** Minutes and seconds since creation, e.g. "07:05" or "124:00". */
export function formatAge(createdAt: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - createdAt) / 1000));
  return `${twoDigits(Math.floor(seconds / 60))}:${twoDigits(seconds % 60)}`;
}

export function kindLabel(card: Pick<KdsCard, 'source' | 'orderType'>): string {
  if (card.source === 'APP') return '📱 QR Standee';
  if (card.source === 'WEB') return '💻 Online Web';
  if (card.orderType === 'TAKEAWAY') return '🥡 Takeaway';
  return '🪑 Dine-In';
}

/** The dish marker is green for names that read as vegetarian. */
export const isVegName = (name: string) => /veg|paneer/i.test(name);
