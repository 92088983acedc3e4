/*
 * Daily order numbers: YYMMDD × 100000 + the day's sequence, the sequence restarting at 1 with
 * every business day. The sequence lives per restaurant in the local table `order_sequences`
 * (full numbers, not bare sequences), reached only through raw statements.
 *
 * Reads and writes `order_sequences` and reads `orders` through the data bridge; gives
 * {orderNumber, dailySeq}, or a deterministic number for orders from elsewhere.
 */
import { database, orderCollection, Q, type WriteScope } from '../../shell/bridge/dbBridge';
import { getBusinessDayStart } from '../../shell/kit/formatting';
import { sequenceRestaurantKey } from '../../session/orderRestaurant';
import { djb2Hash } from '../../model/djb2Hash';

export interface AllocatedOrderNumber {
  orderNumber: number;
  dailySeq: number;
}

const DAY_FACTOR = 100000;
export const MAX_DAILY_SEQUENCE = 99999;

const FALLBACK_NUMBER_BASE = 99_000_000_000;
const FALLBACK_NUMBER_SPAN = 999_999_999;

interface BusinessDay {
  /** "YYYY-MM-DD" of the business day's start. */
  text: string;
  startMs: number;
  yymmdd: number;
  base: number;
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

function currentBusinessDay(): BusinessDay {
  const start = getBusinessDayStart();
  const year = start.getFullYear();
  const month = start.getMonth() + 1;
  const day = start.getDate();
  const yymmdd = Number(`${twoDigits(year % 100)}${twoDigits(month)}${twoDigits(day)}`);
  return {
    text: `${year}-${twoDigits(month)}-${twoDigits(day)}`,
    startMs: start.getTime(),
    yymmdd,
    base: yymmdd * DAY_FACTOR,
  };
}

/** Thrown when a business day has used up its 99,999 numbers; no path hands out the next day's. */
export class OrderNumberRangeError extends Error {
  constructor(businessDay: string) {
    super(`Daily order number range exhausted for business day ${businessDay}`);
    this.name = 'OrderNumberRangeError';
  }
}

function allocated(orderNumber: number, day: BusinessDay): AllocatedOrderNumber {
  if (orderNumber - day.base > MAX_DAILY_SEQUENCE) throw new OrderNumberRangeError(day.text);
  return { orderNumber, dailySeq: Math.max(orderNumber - day.base, 1) };
}

function firstNumber(rows: unknown, column: string): number | undefined {
  if (!Array.isArray(rows) || rows.length === 0) return undefined;
  const value = Number((rows[0] as Record<string, unknown>)[column]);
  return Number.isFinite(value) ? value : undefined;
}

/**
 * The sequence path, inside the caller's write (`tx`) or one of its own: a rolled-back write takes
 * its increment with it, and two allocations never interleave their statements. A number already
 * held by an order of the restaurant (one pulled from another terminal) is passed over, so it
 * cannot block every later order.
 */
async function allocateFromSequence(restaurantKey: string, day: BusinessDay, tx?: WriteScope): Promise<AllocatedOrderNumber> {
  const key = [restaurantKey, day.text];
  return database.write(async (write) => {
    // One statement makes the day's row or advances it: the day's first number is base + 1.
    await write.executeRaw(
      'INSERT INTO order_sequences (restaurant_id, business_day, current_value) VALUES (?, ?, ?) ' +
        'ON CONFLICT (restaurant_id, business_day) DO UPDATE SET current_value = current_value + 1',
      [...key, day.base + 1],
    );
    const advance = () =>
      write.executeRaw(
        'UPDATE order_sequences SET current_value = current_value + 1 WHERE restaurant_id = ? AND business_day = ?',
        key,
      );
    const isTaken = async (orderNumber: number) => {
      const rows = await write.executeRaw(
        'SELECT 1 FROM orders WHERE restaurant_id = ? AND order_number = ? AND deleted_at IS NULL',
        [restaurantKey, orderNumber],
      );
      return Array.isArray(rows) && rows.length > 0;
    };
    // The value and whether a live order of the restaurant holds it, in one read.
    const current = async (): Promise<{ value: number | undefined; taken: boolean }> => {
      const rows = await write.executeRaw(
        'SELECT current_value, EXISTS (SELECT 1 FROM orders WHERE restaurant_id = ? AND order_number = order_sequences.current_value ' +
          'AND deleted_at IS NULL) AS taken FROM order_sequences WHERE restaurant_id = ? AND business_day = ?',
        [restaurantKey, ...key],
      );
      const taken = Array.isArray(rows) && rows.length > 0 && Number((rows[0] as Record<string, unknown>).taken) === 1;
      return { value: firstNumber(rows, 'current_value'), taken };
    };

    const first = await current();
    // Without a stored value there is no row to advance, so the day's first number stands.
    if (!first.value) return allocated(day.base + 1, day);
    let value = first.value;
    let taken = first.taken;
    for (;;) {
      const candidate = allocated(value, day); // throws once past the day's range
      if (!taken) return candidate;
      await advance();
      const next = await current();
      if (next.value !== undefined) {
        value = next.value;
        taken = next.taken;
      } else {
        value += 1;
        taken = await isTaken(value);
      }
    }
  }, tx);
}

/** The day's highest number among every local order (any restaurant), or undefined. */
async function highestNumberOfDay(day: BusinessDay): Promise<number | undefined> {
  const rows = await database.executeRaw(
    'SELECT MAX(order_number) as max_num FROM orders WHERE created_at >= ? AND order_number >= ? AND order_number < ?',
    [day.startMs, day.base, (day.yymmdd + 1) * DAY_FACTOR],
  );
  return firstNumber(rows, 'max_num');
}

async function countOrdersOfDay(restaurantKey: string, day: BusinessDay): Promise<number> {
  return orderCollection
    .query(Q.where('restaurant_id', restaurantKey), Q.where('created_at', Q.gte(day.startMs)))
    .fetchCount();
}

/** Allocates the next order number of the current business day, inside `tx` when given. */
export async function generateOrderNumber(tx?: WriteScope): Promise<AllocatedOrderNumber> {
  const day = currentBusinessDay();
  const restaurantKey = sequenceRestaurantKey();

  try {
    return await allocateFromSequence(restaurantKey, day, tx);
  } catch (error) {
    if (error instanceof OrderNumberRangeError) throw error;
    console.error('[orderService] Failed to generate atomic order number via order_sequences, falling back:', error);
  }

  try {
    const highest = await highestNumberOfDay(day);
    if (highest !== undefined && highest >= day.base) return allocated(highest + 1, day);
  } catch (error) {
    if (error instanceof OrderNumberRangeError) throw error;
    console.error('[orderService] Legacy order number fallback failed:', error);
  }

  const count = await countOrdersOfDay(restaurantKey, day);
  return allocated(day.base + count + 1, day);
}

/**
 * A number for an order from elsewhere when allocation fails: 99,000,000,000 plus a djb2 hash of
 * the seed (the order's id) over its UTF-16 code units, so every terminal derives the same one.
 */
export function fallbackOrderNumber(seed: string): number {
  return FALLBACK_NUMBER_BASE + (djb2Hash(seed) % FALLBACK_NUMBER_SPAN);
}
