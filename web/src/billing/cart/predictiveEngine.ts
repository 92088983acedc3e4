/*
 * Best sellers by hour of the day, for the billing screen's suggestion strip.
 *
 * Reads the terminal's own PAID orders of the last 30 days (`orders`: id, created_at, status) and
 * their lines (`order_items`: order_id, menu_item_id, quantity) through the data bridge, counts
 * the quantities sold per menu item in each local hour, and keeps the top eight of every hour in
 * web storage (`hourly_menu_<hour>`). Gives back the menu-item ids of an hour, best first. Runs
 * entirely on the terminal: no network, no settings. It asks only for those columns, reads orders
 * and lines in pages and steps aside between its reads for any write, so training at each opening
 * of the billing screen never holds up a cashier's KOT behind a month of history.
 */
import { dbBridge, orderCollection, orderItemCollection, Q, type Query } from '../../shell/bridge/dbBridge';

export const TRAINING_WINDOW_MS = 720 * 60 * 60 * 1000;
export const MIN_PAID_ORDERS = 5;
export const ORDER_ID_CHUNK = 400;
/** Paid orders read at a time: a month of them in one read would hold a waiting KOT for its whole length. */
export const ORDER_PAGE = 1000;
export const TOP_PER_HOUR = 8;
export const HOURLY_KEY_PREFIX = 'hourly_menu_';
export const LAST_TRAINED_KEY = 'model_last_trained_at';

const TAG = '[PredictiveEngine]';
const IDLE_TIMEOUT_MS = 3000;
const FALLBACK_DELAY_MS = 100;

export interface HourlyEntry {
  menuItemId: string;
  count: number;
}

/** A stored time (milliseconds, or a date text) as milliseconds; undefined when unreadable. */
function millisOf(value: unknown): number | undefined {
  if (value === undefined || value === null || value === '') return undefined;
  const number = Number(value);
  if (Number.isFinite(number)) return number;
  const parsed = Date.parse(String(value));
  return Number.isNaN(parsed) ? undefined : parsed;
}

/** Waits for an idle moment so the billing screen opens first. */
function whenIdle(): Promise<void> {
  return new Promise((resolve) => {
    const idle = (globalThis as { requestIdleCallback?: (cb: () => void, options?: { timeout: number }) => number })
      .requestIdleCallback;
    if (typeof idle === 'function') idle(() => resolve(), { timeout: IDLE_TIMEOUT_MS });
    else setTimeout(resolve, FALLBACK_DELAY_MS);
  });
}

/**
 * One read of the pass, as a background read of the data bridge: the core runs one command at a
 * time, so a cashier's command (a KOT, a bill) waits at most for the one read already under way.
 */
function readBetweenWrites(query: Query) {
  return dbBridge.readInBackground(() => query.fetchRows());
}

type OrderRow = Awaited<ReturnType<typeof readBetweenWrites>>[number];

/** One page of the window's paid orders, `clauses` choosing where it starts and its order. */
function paidOrdersPage(...clauses: Parameters<typeof orderCollection.query>) {
  return readBetweenWrites(orderCollection.query(Q.where('status', 'PAID'), ...clauses, Q.take(ORDER_PAGE), Q.columns('id', 'created_at', 'status')));
}

/** The orders made at one `moment` that are not in `taken`, a page at a time in id order. */
async function readMoment(moment: unknown, taken: ReadonlySet<string>): Promise<OrderRow[]> {
  const found: OrderRow[] = [];
  for (let afterId: unknown = null; ; ) {
    const page = await paidOrdersPage(Q.where('created_at', moment as number), afterId === null ? null : Q.where('id', Q.gt(afterId)), Q.sortBy('id', Q.asc));
    found.push(...page.filter((row) => !taken.has(String(row.id))));
    if (page.length < ORDER_PAGE) return found;
    afterId = page[page.length - 1].id;
  }
}

/**
 * The paid orders of the window, a page at a time in the order they were made, each page read
 * between writes. The pages follow the index on (restaurant, status, time), so each is read
 * where it lies; in id order every page would sort the whole window first. A page starts at the
 * last time of the page before, passing over the orders of that moment already read; a page
 * whose orders were all made at one moment is followed by that moment read whole, by id.
 */
async function readPaidOrders(since: number): Promise<OrderRow[]> {
  const orders: OrderRow[] = [];
  let start = Q.gte(since);
  let startMoment: unknown = since;
  let takenAtStart = new Set<string>();
  for (;;) {
    const page = await paidOrdersPage(Q.where('created_at', start), Q.sortBy('created_at', Q.asc));
    for (const row of page) if (row.created_at !== startMoment || !takenAtStart.has(String(row.id))) orders.push(row);
    if (page.length < ORDER_PAGE) return orders;
    const last = page[page.length - 1].created_at;
    if (last === startMoment) {
      const taken = new Set([...takenAtStart, ...page.map((row) => String(row.id))]);
      orders.push(...(await readMoment(last, taken)));
      start = Q.gt(last as number);
      startMoment = undefined;
      takenAtStart = new Set();
      continue;
    }
    start = Q.gte(last as number);
    startMoment = last;
    takenAtStart = new Set(page.filter((row) => row.created_at === last).map((row) => String(row.id)));
  }
}

async function runTraining(now: number): Promise<void> {
  console.log(`${TAG} Training local AI menu model...`);
  const orders = await readPaidOrders(now - TRAINING_WINDOW_MS);
  if (orders.length < MIN_PAID_ORDERS) {
    console.log(`${TAG} Insufficient data to train model. Skipping.`);
    return;
  }

  // Counted a chunk of orders at a time, between the reads of their lines, so the page never
  // holds a cashier's tap for the whole month's arithmetic at once. A Map keeps insertion order,
  // so equal counts stay in the order they were first counted.
  const counts: Array<Map<string, number>> = Array.from({ length: 24 }, () => new Map());
  for (let start = 0; start < orders.length; start += ORDER_ID_CHUNK) {
    const hourOfOrder = new Map<string, number>();
    for (const order of orders.slice(start, start + ORDER_ID_CHUNK)) {
      hourOfOrder.set(String(order.id), new Date(millisOf(order.created_at) ?? now).getHours());
    }
    const query = orderItemCollection.query(Q.where('order_id', Q.oneOf([...hourOfOrder.keys()])), Q.columns('order_id', 'menu_item_id', 'quantity'));
    for (const item of await readBetweenWrites(query)) {
      const hour = hourOfOrder.get(String(item.order_id));
      const menuItemId = item.menu_item_id;
      if (hour === undefined || menuItemId === undefined || menuItemId === null || menuItemId === '') continue;
      const quantity = Number(item.quantity) || 1;
      const hourCounts = counts[hour];
      hourCounts.set(String(menuItemId), (hourCounts.get(String(menuItemId)) ?? 0) + quantity);
    }
  }

  counts.forEach((hourCounts, hour) => {
    const best: HourlyEntry[] = [...hourCounts.entries()]
      .map(([menuItemId, count]) => ({ menuItemId, count }))
      .sort((a, b) => b.count - a.count)
      .slice(0, TOP_PER_HOUR);
    localStorage.setItem(`${HOURLY_KEY_PREFIX}${hour}`, JSON.stringify(best));
  });

  console.log(`${TAG} Model trained successfully.`);
  localStorage.setItem(LAST_TRAINED_KEY, String(Date.now()));
}

let passUnderWay: Promise<void> | null = null;

/**
 * One training pass at idle time; settles when it has ended and never rejects. Callers while a
 * pass is under way share it: a cashier opening tables one after another starts one month's
 * read, not one per opening.
 */
export function trainModel(): Promise<void> {
  passUnderWay ??= (async () => {
    await whenIdle();
    try {
      await runTraining(Date.now());
    } catch (error) {
      console.error(`${TAG} Failed to train local predictive model:`, error);
    }
  })().finally(() => {
    passUnderWay = null;
  });
  return passUnderWay;
}

/** The menu-item ids of the hour (the current local hour by default), best first. */
export function getSuggestedItems(hour: number = new Date().getHours()): string[] {
  try {
    const stored = localStorage.getItem(`${HOURLY_KEY_PREFIX}${hour}`);
    if (stored === null) return [];
    const parsed: unknown = JSON.parse(stored);
    if (!Array.isArray(parsed)) return [];
    return parsed
      .map((entry: Partial<HourlyEntry> | null) => entry?.menuItemId)
      .filter((id): id is string => typeof id === 'string' && id !== '');
  } catch (error) {
    console.error(`${TAG} Failed to get suggestions from cache:`, error);
    return [];
  }
}

export const predictiveEngine = { trainModel, getSuggestedItems };
export default predictiveEngine;
