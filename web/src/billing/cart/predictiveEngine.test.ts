// The hourly best-seller model on the real core: the minimum of paid orders, all 24 hours written,
// the top eight with ties in first-counted order, sizes counted together, local hours, and item
// reads in chunks of 400 orders.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startRealCore, type RealCore } from '../../test/realCore';
import { database } from '../../shell/bridge/dbBridge';
import { getSuggestedItems, ORDER_PAGE, trainModel } from './predictiveEngine';

const RESTAURANT = 'rest_predict';
const DAY = 86_400_000;

/** A local time on a day before today, so every fixture lies inside the 720 hours. */
function localTime(daysAgo: number, hour: number, minute = 0): number {
  const at = new Date();
  at.setDate(at.getDate() - daysAgo);
  at.setHours(hour, minute, 0, 0);
  return at.getTime();
}

const stored = (hour: number) => JSON.parse(localStorage.getItem(`hourly_menu_${hour}`) ?? 'null') as unknown;

describe('predictive engine on the real core', { timeout: 60000 }, () => {
  let core: RealCore;
  let serial = 0;

  const orders = (rows: Array<{ id: string; at: number; status?: string }>) =>
    core.invoke('db_batch', {
      operations: rows.map((row) => ({
        type: 'insert',
        table: 'orders',
        id: row.id,
        data: { id: row.id, restaurant_id: RESTAURANT, status: row.status ?? 'PAID', order_number: ++serial, created_at: row.at, updated_at: row.at },
      })),
    });
  const lines = (rows: Array<[orderId: string, menuItemId: string, quantity: number]>) =>
    core.invoke('db_batch', {
      operations: rows.map(([orderId, menuItemId, quantity]) => {
        const id = `li_${++serial}`;
        return {
          type: 'insert',
          table: 'order_items',
          id,
          data: { id, restaurant_id: RESTAURANT, order_id: orderId, menu_item_id: menuItemId, name: 'Dish', price: 10, quantity, created_at: 1, updated_at: 1 },
        };
      }),
    });

  beforeAll(async () => {
    core = await startRealCore();
  }, 30000);
  afterAll(async () => core?.stop());
  beforeEach(async () => {
    for (const table of ['orders', 'order_items']) {
      await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE rowid >= 0`, params: [] });
    }
    localStorage.setItem('restaurant.id', RESTAURANT);
    core.clearCalls();
  });

  it('below five paid orders keeps the stored model; unpaid and old orders never count', async () => {
    localStorage.setItem('hourly_menu_13', '[{"menuItemId":"old","count":3}]');
    await orders([
      { id: 'p1', at: localTime(1, 13) },
      { id: 'p2', at: localTime(2, 13) },
      { id: 'p3', at: localTime(3, 13) },
      { id: 'p4', at: localTime(4, 13) },
      { id: 'x1', at: localTime(1, 13), status: 'CANCELLED' },
      { id: 'x2', at: localTime(1, 13), status: 'ON_HOLD' },
      { id: 'x3', at: localTime(1, 13), status: 'BILLED' },
      { id: 'x4', at: localTime(1, 13), status: 'ACTIVE' },
      { id: 'x5', at: Date.now() - 31 * DAY, status: 'PAID' },
    ]);
    await lines([['p1', 'dal', 1]]);
    await trainModel();
    expect(getSuggestedItems(13)).toEqual(['old']);
    expect(localStorage.getItem('hourly_menu_0')).toBeNull();
    expect(localStorage.getItem('model_last_trained_at')).toBeNull();
  });

  it('at five paid orders writes all 24 hours: top eight, ties in first-counted order, sizes together, local hours', async () => {
    await orders([
      { id: 'a', at: localTime(1, 9) },
      { id: 'b', at: localTime(2, 9, 30) },
      { id: 'c', at: localTime(1, 23, 59) },
      { id: 'd', at: localTime(3, 0, 5) },
      { id: 'e', at: localTime(5, 9) },
      { id: 'unpaid', at: localTime(1, 9), status: 'CANCELLED' },
    ]);
    await lines([
      // hour 9: ten dishes; "dal" sold as two sizes adds up, a zero quantity counts as one
      ['a', 'm1', 1], ['a', 'm2', 1], ['a', 'm3', 1], ['a', 'm4', 1], ['a', 'm5', 1],
      ['b', 'm6', 1], ['b', 'm7', 1], ['b', 'm8', 1], ['b', 'm9', 1],
      ['e', 'dal', 2], ['e', 'dal', 1], ['e', 'naan', 0], ['e', '', 9],
      ['unpaid', 'm9', 50],
      ['c', 'late', 1],
      ['d', 'early', 4],
    ]);
    const before = Date.now();
    await trainModel();
    for (let hour = 0; hour < 24; hour++) expect(Array.isArray(stored(hour)), `hour ${hour}`).toBe(true);
    expect(stored(9)).toEqual([
      { menuItemId: 'dal', count: 3 },
      { menuItemId: 'm1', count: 1 },
      { menuItemId: 'm2', count: 1 },
      { menuItemId: 'm3', count: 1 },
      { menuItemId: 'm4', count: 1 },
      { menuItemId: 'm5', count: 1 },
      { menuItemId: 'm6', count: 1 },
      { menuItemId: 'm7', count: 1 },
    ]);
    expect(stored(23)).toEqual([{ menuItemId: 'late', count: 1 }]);
    expect(stored(0)).toEqual([{ menuItemId: 'early', count: 4 }]);
    expect(stored(14)).toEqual([]);
    expect(getSuggestedItems(14)).toEqual([]);
    expect(Number(localStorage.getItem('model_last_trained_at'))).toBeGreaterThanOrEqual(before);
  });

  it('reads the lines of 900 paid orders in three queries', async () => {
    await orders(Array.from({ length: 900 }, (_, index) => ({ id: `bulk_${index}`, at: localTime(1 + (index % 20), index % 24) })));
    await lines([['bulk_899', 'last', 2]]);
    core.clearCalls();
    await trainModel();
    const itemReads = core.argsOf('db_query').filter((args) => args.table === 'order_items');
    expect(itemReads).toHaveLength(3);
    expect(getSuggestedItems(899 % 24)).toEqual(['last']);
  });

  it.each([
    ['each at its own time', (index: number) => localTime(1 + (index % 20), 9) + index],
    ['many at each of twenty times', (index: number) => localTime(1 + (index % 20), 9)],
    ['more at one moment than a page holds', () => localTime(3, 9)],
  ])('reads a month of paid orders in pages and counts every one once: %s', async (_layout, timeOf) => {
    const count = 2 * ORDER_PAGE + 100;
    const ids = Array.from({ length: count }, (_, index) => `month_${String(index).padStart(5, '0')}`);
    await orders(ids.map((id, index) => ({ id, at: timeOf(index) })));
    await lines(ids.map((id) => [id, 'dish', 1]));
    await lines([[ids[0], 'first', 1], [ids[count - 1], 'last', 2]]);
    core.clearCalls();
    await trainModel();
    const orderReads = core.argsOf('db_query').filter((args) => args.table === 'orders');
    expect(orderReads.every((args) => (args.options as { limit?: number }).limit === ORDER_PAGE)).toBe(true);
    expect(stored(9)).toEqual([
      { menuItemId: 'dish', count },
      { menuItemId: 'last', count: 2 },
      { menuItemId: 'first', count: 1 },
    ]);
  });

  it('shares one pass among the openings made while it runs', async () => {
    const count = 2 * ORDER_PAGE + 100;
    await orders(Array.from({ length: count }, (_, index) => ({ id: `month_${String(index).padStart(5, '0')}`, at: localTime(1 + (index % 20), 9) + index })));
    core.clearCalls();
    await Promise.all([trainModel(), trainModel(), trainModel()]);
    expect(core.argsOf('db_query').filter((args) => args.table === 'orders')).toHaveLength(3);
  });

  it('reads only the columns it counts, and sends no read while a write waits', async () => {
    await orders(Array.from({ length: 900 }, (_, index) => ({ id: `bulk_${index}`, at: localTime(1 + (index % 20), index % 24) })));
    await lines([['bulk_0', 'first', 1], ['bulk_899', 'last', 2]]);
    core.clearCalls();
    // A cashier's write arrives while the first chunk of lines is being read, and takes a while.
    const db = window.electronAPI!.db;
    const query = db.query;
    let cashierWrite: Promise<unknown> | undefined;
    db.query = (table, options) => {
      if (table === 'order_items' && !cashierWrite) {
        cashierWrite = database.write(async (tx) => {
          await new Promise((resolve) => setTimeout(resolve, 100));
          await tx.executeRaw('UPDATE orders SET updated_at = updated_at + 1 WHERE id = ?', ['bulk_0']);
        });
      }
      return query(table, options);
    };
    try {
      await trainModel();
      await cashierWrite;
    } finally {
      db.query = query;
    }

    const sent = core.calls.flatMap(({ cmd, args }) => {
      if (cmd === 'db_query') return [`read ${String(args.table)}`];
      if (cmd === 'db_execute_raw') return [String(args.sql).split(' ')[0]];
      return [];
    });
    expect(sent).toEqual(['read orders', 'read order_items', 'SAVEPOINT', 'UPDATE', 'RELEASE', 'read order_items', 'read order_items']);
    const reads = core.argsOf('db_query').map((args) => (args.options as { columns?: string[] }).columns);
    expect(reads).toEqual([['id', 'created_at', 'status'], ...Array(3).fill(['order_id', 'menu_item_id', 'quantity'])]);
    expect(getSuggestedItems(0)).toEqual(['first']);
    expect(getSuggestedItems(899 % 24)).toEqual(['last']);
  });

  it('reads a damaged hour as no suggestions', () => {
    localStorage.setItem('hourly_menu_5', '{not json');
    localStorage.setItem('hourly_menu_6', '[{"menuItemId":"a","count":2},{"menuItemId":"b","count":1}]');
    expect(getSuggestedItems(5)).toEqual([]);
    expect(getSuggestedItems(6)).toEqual(['a', 'b']);
    expect(getSuggestedItems(7)).toEqual([]);
  });
});
