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

/** The paid orders of the window, a page at a time in id order, each page read between writes. */
async function readPaidOrders(since: number) {
  const orders = [];
  let afterId: unknown = null;
  for (;;) {
    const page = await readBetweenWrites(
      orderCollection.query(
        Q.where('created_at', Q.gte(since)),
        Q.where('status', 'PAID'),
        afterId === null ? null : Q.where('id', Q.gt(afterId)),
        Q.sortBy('id', Q.asc),
        Q.take(ORDER_PAGE),
        Q.columns('id', 'created_at', 'status'),
      ),
    );
    orders.push(...page);
    if (page.length < ORDER_PAGE) return orders;
    afterId = page[page.length - 1].id;
  }
}

async function runTraining(now: number): Promise<void> {
  console.log(`${TAG} Training local AI menu model...`);
  const orders = await readPaidOrders(now - TRAINING_WINDOW_MS);
  if (orders.length < MIN_PAID_ORDERS) {
    console.log(`${TAG} Insufficient data to train model. Skipping.`);
    return;
  }

  const hourOfOrder = new Map<string, number>();
  for (const order of orders) {
    hourOfOrder.set(String(order.id), new Date(millisOf(order.created_at) ?? now).getHours());
  }

  const ids = [...hourOfOrder.keys()];
  const items = [];
  for (let start = 0; start < ids.length; start += ORDER_ID_CHUNK) {
    const chunk = ids.slice(start, start + ORDER_ID_CHUNK);
    const query = orderItemCollection.query(Q.where('order_id', Q.oneOf(chunk)), Q.columns('order_id', 'menu_item_id', 'quantity'));
    items.push(...(await readBetweenWrites(query)));
  }

  // A Map keeps insertion order, so equal counts stay in the order they were first counted.
  const counts: Array<Map<string, number>> = Array.from({ length: 24 }, () => new Map());
  for (const item of items) {
    const hour = hourOfOrder.get(String(item.order_id));
    const menuItemId = item.menu_item_id;
    if (hour === undefined || menuItemId === undefined || menuItemId === null || menuItemId === '') continue;
    const quantity = Number(item.quantity) || 1;
    const hourCounts = counts[hour];
    hourCounts.set(String(menuItemId), (hourCounts.get(String(menuItemId)) ?? 0) + quantity);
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

/** One training pass at idle time; settles when it has ended and never rejects. */
export async function trainModel(): Promise<void> {
  await whenIdle();
  try {
    await runTraining(Date.now());
  } catch (error) {
    console.error(`${TAG} Failed to train local predictive model:`, error);
  }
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
