// Daily order numbers on the real core: the sequence table, the business day's cut-off, savepoint
// rollback, both fallbacks, taken numbers, the range limit and exact 64-bit round trips.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { database, orderCollection } from '../../shell/bridge/dbBridge';
import { startRealCore, type RealCore } from '../../test/realCore';
import { fallbackOrderNumber, generateOrderNumber } from './orderNumbering';
import { orderService } from './orderService';

const RESTAURANT = 'rest_numbering';

/** The page's clock (the core keeps its own), in the test zone Asia/Kolkata. */
function setLocalTime(year: number, month: number, day: number, hour = 12, minute = 0): void {
  vi.setSystemTime(new Date(year, month - 1, day, hour, minute));
}

function signIn(restaurantId = RESTAURANT): void {
  localStorage.setItem('auth.restaurant_id', restaurantId);
  localStorage.setItem('restaurant.id', restaurantId);
}

describe('generateOrderNumber on the real core', () => {
  let core: RealCore;
  let inserted = 0;

  const insertOrder = (fields: Record<string, unknown>) =>
    core.invoke('db_insert', {
      table: 'orders',
      data: { id: `fixture_${++inserted}`, restaurant_id: RESTAURANT, status: 'ACTIVE', created_at: Date.now(), ...fields },
    });
  const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });
  const sequenceRows = (day: string) =>
    core.query<{ restaurant_id: string; current_value: number; kind: string }>(
      'SELECT restaurant_id, current_value, typeof(current_value) AS kind FROM order_sequences WHERE business_day = ? ORDER BY restaurant_id',
      [day],
    );
  const sequenceStatement = (args: Record<string, unknown>) => String(args.sql).includes('order_sequences');

  beforeAll(async () => {
    core = await startRealCore();
  }, 30000);

  afterAll(async () => {
    await core?.stop();
  });

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    signIn();
    core.clearCalls();
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('numbers a day from 1 and keeps the full number in the sequence table', async () => {
    setLocalTime(2026, 12, 13, 10);
    expect(await generateOrderNumber()).toEqual({ orderNumber: 26121300001, dailySeq: 1 });
    expect(await generateOrderNumber()).toEqual({ orderNumber: 26121300002, dailySeq: 2 });
    expect(await sequenceRows('2026-12-13')).toEqual([
      { restaurant_id: RESTAURANT, current_value: 26121300002, kind: 'integer' },
    ]);
    // Each allocation is its own write: a savepoint around one upsert and one read.
    const statements = core.argsOf('db_execute_raw').map((args) => String(args.sql).split(' ')[0]);
    expect(statements.slice(0, 4)).toEqual(['SAVEPOINT', 'INSERT', 'SELECT', 'RELEASE']);
  });

  it.each([
    ['05:59 with the default cut-off belongs to the day before', undefined, [2027, 1, 2, 5, 59], '2027-01-01', 27010100000],
    ['06:00 with the default cut-off starts the day', undefined, [2027, 1, 3, 6, 0], '2027-01-03', 27010300000],
    ['04:30 with the cut-off at 4 starts the day', '4', [2027, 1, 4, 4, 30], '2027-01-04', 27010400000],
    ['03:59 with the cut-off at 4 belongs to the day before', '4', [2027, 1, 6, 3, 59], '2027-01-05', 27010500000],
    ['a cut-off that is no number means 6', 'late', [2027, 1, 8, 5, 30], '2027-01-07', 27010700000],
  ] as Array<[string, string | undefined, [number, number, number, number, number], string, number]>)(
    '%s',
    async (_name, cutoff, time, businessDay, base) => {
      if (cutoff !== undefined) localStorage.setItem('settings.shift_cutoff_hour', cutoff);
      setLocalTime(...time);
      expect(await generateOrderNumber()).toEqual({ orderNumber: base + 1, dailySeq: 1 });
      expect(await sequenceRows(businessDay)).toEqual([{ restaurant_id: RESTAURANT, current_value: base + 1, kind: 'integer' }]);
    },
  );

  it('runs inside the caller’s write, so a rolled-back write returns its increment', async () => {
    setLocalTime(2027, 2, 1);
    await expect(
      database.write(async () => {
        expect(await generateOrderNumber()).toEqual({ orderNumber: 27020100001, dailySeq: 1 });
        await orderCollection.create((row) => {
          row.order_number = 27020100001;
          row.status = 'ACTIVE';
        });
        throw new Error('insert refused');
      }),
    ).rejects.toThrow('insert refused');

    const savepoints = core.argsOf('db_execute_raw').filter((args) => String(args.sql).startsWith('SAVEPOINT'));
    expect(savepoints).toHaveLength(1);
    expect(await generateOrderNumber()).toEqual({ orderNumber: 27020100001, dailySeq: 1 });
  });

  it('passes over numbers held by live orders of the restaurant', async () => {
    setLocalTime(2027, 2, 2);
    await insertOrder({ order_number: 27020200001 }); // pulled from another terminal
    await insertOrder({ order_number: 27020200002, deleted_at: Date.now() }); // deleted: free again
    await insertOrder({ order_number: 27020200003, restaurant_id: 'rest_other' }); // another restaurant
    await insertOrder({ order_number: 27020200003 });
    await insertOrder({ order_number: 27020200004 });

    expect(await generateOrderNumber()).toEqual({ orderNumber: 27020200002, dailySeq: 2 });
    expect(await generateOrderNumber()).toEqual({ orderNumber: 27020200005, dailySeq: 5 });
    expect((await sequenceRows('2027-02-02'))[0].current_value).toBe(27020200005);
  });

  it('falls back to the day’s highest number, then to the count, and logs each step', async () => {
    setLocalTime(2027, 2, 3);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    for (const seq of [1, 5, 17]) await insertOrder({ order_number: 27020300000 + seq });
    await insertOrder({ order_number: 27020300009, deleted_at: Date.now() }); // not counted
    const stopSequence = core.failWhere('db_execute_raw', sequenceStatement, 'Database error: disk I/O error');

    try {
      expect(await generateOrderNumber()).toEqual({ orderNumber: 27020300018, dailySeq: 18 });
      expect(logged.mock.calls.map((call) => call[0])).toEqual([
        '[orderService] Failed to generate atomic order number via order_sequences, falling back:',
      ]);

      // The highest number is read over every local order, whatever its restaurant.
      await insertOrder({ order_number: 27020300030, restaurant_id: 'rest_other' });
      expect(await generateOrderNumber()).toEqual({ orderNumber: 27020300031, dailySeq: 31 });

      logged.mockClear();
      const stopMax = core.failWhere('db_execute_raw', (args) => String(args.sql).includes('MAX(order_number)'));
      // Three live orders of the restaurant were created since the day began.
      expect(await generateOrderNumber()).toEqual({ orderNumber: 27020300004, dailySeq: 4 });
      expect(logged.mock.calls.map((call) => call[0])).toEqual([
        '[orderService] Failed to generate atomic order number via order_sequences, falling back:',
        '[orderService] Legacy order number fallback failed:',
      ]);
      stopMax();
    } finally {
      stopSequence();
    }
    expect(await sequenceRows('2027-02-03')).toEqual([]);
  }, 30000);

  it('counts when the highest-number fallback finds nothing', async () => {
    setLocalTime(2027, 2, 4);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const stop = core.failWhere('db_execute_raw', sequenceStatement);
    try {
      expect(await generateOrderNumber()).toEqual({ orderNumber: 27020400001, dailySeq: 1 });
    } finally {
      stop();
    }
  }, 30000);

  it('refuses a sequence past 99,999 in every path instead of entering the next day', async () => {
    setLocalTime(2027, 2, 5);
    const base = 27020500000;
    await generateOrderNumber();
    await raw('UPDATE order_sequences SET current_value = ? WHERE restaurant_id = ? AND business_day = ?', [
      base + 99998,
      RESTAURANT,
      '2027-02-05',
    ]);
    expect(await generateOrderNumber()).toEqual({ orderNumber: base + 99999, dailySeq: 99999 });
    const exhausted = 'Daily order number range exhausted for business day 2027-02-05';
    await expect(generateOrderNumber()).rejects.toThrow(exhausted);
    await expect(generateOrderNumber()).rejects.toThrow(exhausted);
    expect((await sequenceRows('2027-02-05'))[0].current_value).toBe(base + 99999);

    // A taken last number runs out the same way.
    setLocalTime(2027, 2, 6);
    await generateOrderNumber();
    await raw('UPDATE order_sequences SET current_value = ? WHERE restaurant_id = ? AND business_day = ?', [
      27020600000 + 99998,
      RESTAURANT,
      '2027-02-06',
    ]);
    await insertOrder({ order_number: 27020600000 + 99999 });
    await expect(generateOrderNumber()).rejects.toThrow('Daily order number range exhausted for business day 2027-02-06');

    // And so does the highest-number fallback.
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const stop = core.failWhere('db_execute_raw', sequenceStatement);
    try {
      await expect(generateOrderNumber()).rejects.toThrow('Daily order number range exhausted for business day 2027-02-06');
    } finally {
      stop();
    }
  }, 30000);

  it.each([
    ['auth.restaurant_id first', { 'auth.restaurant_id': 'rest_auth', 'restaurant.id': 'rest_plain' }, 'rest_auth'],
    ['restaurant.id next', { 'restaurant.id': 'rest_plain' }, 'rest_plain'],
    ['default_restaurant without either', {}, 'default_restaurant'],
  ])('keys the sequence by %s', async (_name, keys, expected) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(keys)) localStorage.setItem(key, value);
    setLocalTime(2027, 3, 1 + Object.keys(keys).length);
    await generateOrderNumber();
    const day = `2027-03-0${1 + Object.keys(keys).length}`;
    expect((await sequenceRows(day)).map((row) => row.restaurant_id)).toEqual([expected]);
  });

  it('carries numbers above 2^31 exactly through bridge, core and reads', async () => {
    setLocalTime(2027, 4, 1);
    const { orderNumber } = await generateOrderNumber();
    const fallback = fallbackOrderNumber('order-from-the-stream');
    expect(orderNumber).toBeGreaterThan(2 ** 31);
    expect(fallback).toBeGreaterThan(2 ** 31);
    for (const [id, number] of [
      ['exact_1', orderNumber],
      ['exact_2', fallback],
    ] as const) {
      await database.write(() =>
        orderCollection.create((row) => {
          row.id = id;
          row.order_number = number;
          row.status = 'ACTIVE';
        }),
      );
      expect((await orderService.getOrder(id)).orderNumber).toBe(number);
      const [stored] = await core.query<{ order_number: number; kind: string }>(
        'SELECT order_number, typeof(order_number) AS kind FROM orders WHERE id = ?',
        [id],
      );
      expect(stored).toEqual({ order_number: number, kind: 'integer' });
    }
    const listed = await orderService.getActiveOrders();
    expect(listed.filter((order) => order.id.startsWith('exact_')).map((order) => order.orderNumber).sort()).toEqual(
      [orderNumber, fallback].sort(),
    );
  });
});

describe('fallbackOrderNumber', () => {
  // djb2 written out with BigInt, independent of the 32-bit tricks of the implementation.
  function reference(seed: string): number {
    let hash = 5381n;
    for (let i = 0; i < seed.length; i += 1) hash = (hash * 33n + BigInt(seed.charCodeAt(i))) % 2n ** 32n;
    return 99_000_000_000 + Number(hash % 999_999_999n);
  }

  it.each([
    ['ASCII', 'a3f1c2d4-0000-4000-8000-1234567890ab'],
    ['empty', ''],
    ['Devanagari', 'ऑर्डर-४२'],
    ['surrogate pairs', '🍛🧾 order'],
    ['long', 'x'.repeat(5000)],
  ])('matches djb2 over UTF-16 code units: %s', (_name, seed) => {
    expect(fallbackOrderNumber(seed)).toBe(reference(seed));
    expect(fallbackOrderNumber(seed)).toBeGreaterThanOrEqual(99_000_000_000);
    expect(fallbackOrderNumber(seed)).toBeLessThan(99_000_000_000 + 999_999_999);
  });

  it('is 99,000,005,381 for the empty seed', () => {
    expect(fallbackOrderNumber('')).toBe(99_000_005_381);
  });
});
