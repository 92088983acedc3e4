// The reports the database sums against the reports the page used to compute from whole rows
// (reportsFromRows), over one seeded month on the real core, at +05:30 (the test config). The month
// carries the cases that move figures: every order status (cancelled, merged, voided...), a refund
// bill with negative amounts, second payments of an order, discounts above the subtotal, split
// payments with and without their parts, orders on both sides of 06:00 and of midnight, soft-deleted orders and lines, lines by id,
// by server id and by unknown or empty ids, blank modes and types, shared ingredients, inactive and
// custom-cost recipes, stock rows with and without their own unit cost, and another restaurant.
// Amounts carry paise, so sums are compared to 1e-9 of their size (the order of additions differs).
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startRealCore, type RealCore } from '../test/realCore';
import { getBusinessDayRange, reportService } from './reportService';
import * as fromRows from './reportsFromRows';

vi.setConfig({ testTimeout: 60000 });

const RESTAURANT = 'rest_parity';
const DAY_MS = 86_400_000;
/** Local 2026-04-01 06:00, the first business day of the seeded month. */
const MONTH_START = new Date(2026, 3, 1, 6, 0, 0, 0).getTime();
const DAYS = 30;

type Fields = Record<string, unknown>;

function seed(): Array<{ type: 'insert'; table: string; id: string; data: Fields }> {
  const operations: Array<{ type: 'insert'; table: string; id: string; data: Fields }> = [];
  const add = (table: string, id: string, fields: Fields, restaurant = RESTAURANT) =>
    operations.push({ type: 'insert', table, id, data: { id, restaurant_id: restaurant, created_at: MONTH_START - DAY_MS, updated_at: MONTH_START - DAY_MS, ...fields } });

  add('categories', 'c_main', { name: 'Mains' });
  add('categories', 'c_drink', { name: 'Drinks' });
  add('categories', 'c_blank', { name: '' });
  add('categories', 'c_gone', { name: 'Gone', deleted_at: MONTH_START });
  const dishes = [
    ['d_paneer', 'Paneer', 'c_main', 'srv_paneer'],
    ['d_dal', 'Dal', 'c_main', null],
    ['d_tea', 'Tea', 'c_drink', 'srv_tea'],
    ['d_lassi', 'Lassi', 'c_drink', null],
    ['d_papad', 'Papad', 'c_blank', null],
    ['d_orphan', 'Orphan', 'c_gone', null],
    ['d_missing_cat', 'Nowhere', 'c_none', null],
    ['d_idle', 'Idle Dish', 'c_main', null],
  ] as const;
  dishes.forEach(([id, name, category, serverId], n) =>
    // Updated at different times, so the menu's read order is not its insertion order.
    add('menu_items', id, { name, category_id: category, server_id: serverId, price: 100, is_available: 1, updated_at: MONTH_START - n * 1000 * ((n % 3) - 1) }),
  );
  add('menu_items', 'd_off', { name: 'Off Menu', category_id: 'c_main', price: 50, is_available: 0 });
  add('menu_items', 'd_deleted', { name: 'Deleted Dish', category_id: 'c_main', price: 50, is_available: 1, deleted_at: MONTH_START });

  const stock = (id: string, name: string, cost: number | null, current: number, min: number, reorder: number | null, fields: Fields = {}) =>
    add('inventory_items', id, { name, unit: 'kg', cost_per_unit: cost, current_stock: current, min_stock_level: min, reorder_quantity: reorder, is_active: 1, ...fields });
  stock('i_paneer', 'Paneer block', 412.37, 1.5, 2, 4.25);
  stock('i_milk', 'Milk', 52.1, 3, 3, null, { updated_at: MONTH_START - 5 });
  stock('i_tea', 'Tea leaves', 799.99, 0.4, 1, 0);
  stock('i_oil', 'Oil', 148.6, 10, 1, null);
  stock('i_free', 'Free herb', null, 0, 0, null);
  stock('i_retired', 'Retired', 10, 0, 1, 0, { is_active: 0 });
  stock('i_deleted', 'Deleted stock', 99, 0, 5, 0, { deleted_at: MONTH_START });

  const recipe = (id: string, dish: string, item: string | null, quantity: number, fields: Fields = {}) =>
    add('consumption_mappings', id, { menu_item_id: dish, inventory_item_id: item, quantity_consumed: quantity, is_active: 1, ...fields });
  recipe('r1', 'd_paneer', 'i_paneer', 0.2);
  recipe('r2', 'd_paneer', 'i_milk', 0.05);
  recipe('r3', 'd_paneer', null, 1, { custom_cost: 12.5 });
  recipe('r4', 'd_tea', 'i_milk', 0.1, { updated_at: MONTH_START - 3 * DAY_MS });
  recipe('r5', 'd_tea', 'i_tea', 0.01);
  recipe('r6', 'd_lassi', 'i_milk', 0.3);
  recipe('r7', 'd_dal', 'i_oil', 0.05, { is_active: 0 });
  recipe('r8', 'd_orphan', 'i_milk', 0.2);
  recipe('r9', 'd_gone_dish', 'i_paneer', 1);
  recipe('r10', 'd_dal', 'i_deleted', 2);
  recipe('r11', 'd_missing_cat', 'i_free', 1);

  const modes = ['CASH', 'UPI', 'CARD', 'SPLIT', 'SPLIT_PAYMENT', '', null, 'DUE', 'PHONEPE'];
  const types = ['DINE_IN', 'TAKEAWAY', 'DELIVERY', '', null];
  const statuses = ['PAID', 'PAID', 'BILLED', 'PAID', 'CANCELLED', 'PAID', 'MERGED', 'PAID', 'ACTIVE', 'VOIDED', 'PAID'];
  const lineRefs = ['d_paneer', 'srv_paneer', 'd_dal', 'd_tea', 'srv_tea', 'd_lassi', 'd_papad', 'd_orphan', 'd_missing_cat', 'd_vanished', '', 'd_deleted'];
  let n = 0;
  for (let day = -1; day <= DAYS; day += 1) {
    // Times around the day's edges and through it: 05:59:59.999, 06:00 sharp, midnight, late night.
    const offsets = [-1, 0, 45 * 60_000 + 7, 3.5 * 3_600_000 + 13, 9.25 * 3_600_000 + 29, 14 * 3_600_000 + 3, 17.99 * 3_600_000, 18 * 3_600_000 - 1, 18 * 3_600_000, 22.5 * 3_600_000 + 11];
    for (const offset of offsets) {
      const createdAt = MONTH_START + day * DAY_MS + Math.round(offset) + (n % 7);
      const id = `o_${String(n).padStart(4, '0')}`;
      const subtotal = 100 + ((n * 37) % 900) + (n % 100) / 100;
      const discount = n % 13 === 0 ? subtotal + 25.5 : n % 4 === 0 ? 10.05 * (n % 5) : 0;
      const gst = Math.round(subtotal * 5) / 100;
      const mode = modes[n % modes.length];
      const refund = n % 29 === 5;
      const split = mode === 'SPLIT' || mode === 'SPLIT_PAYMENT';
      add('orders', id, {
        order_number: n + 1,
        status: statuses[n % statuses.length],
        subtotal: refund ? -subtotal : subtotal,
        gst_amount: refund ? -gst : gst,
        discount_amount: discount,
        total_amount: refund ? -(subtotal + gst) : subtotal + gst - discount,
        payment_mode: mode,
        order_type: types[n % types.length],
        staff_id: n % 6 === 0 ? '' : `s${n % 4}`,
        staff_name: n % 6 === 0 ? null : `Staff ${n % 4}${n % 8 === 1 ? ' (renamed)' : ''}`,
        split_cash_amount: split && n % 3 !== 0 ? 100.33 + (n % 11) : 0,
        split_upi_amount: split && n % 3 === 1 ? 50.17 : 0,
        created_at: createdAt,
        updated_at: createdAt,
        deleted_at: n % 31 === 17 ? createdAt : null,
        // Now and then the hub's record of a second payment of the order before.
        duplicate_of: n % 17 === 9 ? `o_${String(n - 1).padStart(4, '0')}` : null,
      });
      for (let l = 0; l < 1 + (n % 4); l += 1) {
        const ref = lineRefs[(n + l * 5) % lineRefs.length];
        add('order_items', `${id}_l${l}`, {
          order_id: id,
          menu_item_id: ref,
          name: `${ref || 'blank'} ${n % 3 === 0 ? 'special' : 'plain'}`,
          price: 20 + ((n + l) % 9) * 10.25,
          quantity: 1 + ((n + l) % 3),
          created_at: createdAt,
          deleted_at: (n + l) % 23 === 11 ? createdAt : null,
        });
      }
      const types3 = ['SALE', 'CONSUMPTION', 'WASTE', 'PURCHASE', 'SALE'];
      const items = ['i_paneer', 'i_milk', 'i_tea', 'i_oil', 'i_free', 'i_unknown', 'i_deleted', 'i_retired'];
      add('stock_transactions', `st_${n}`, {
        inventory_item_id: items[n % items.length],
        transaction_type: types3[n % types3.length],
        quantity_delta: n % 10 === 3 ? 1.5 : -(0.1 + (n % 7) * 0.07),
        unit_cost: n % 3 === 0 ? null : n % 3 === 1 ? 0 : 33.3,
        created_at: createdAt + 5,
        deleted_at: n % 37 === 4 ? createdAt : null,
      });
      n += 1;
    }
  }
  // Another restaurant's order in the month is never read.
  add('orders', 'o_other', { order_number: 1, status: 'PAID', subtotal: 999, total_amount: 999, created_at: MONTH_START + DAY_MS, updated_at: MONTH_START }, 'rest_other');
  add('order_items', 'o_other_l', { order_id: 'o_other', menu_item_id: 'd_dal', name: 'Dal', price: 999, quantity: 1, created_at: MONTH_START }, 'rest_other');
  return operations;
}

/** Same shape and order; numbers equal to 1e-9 of their size, everything else exactly. */
function expectSameFigures(actual: unknown, expected: unknown, path = 'report'): void {
  if (typeof expected === 'number' && typeof actual === 'number') {
    if (Math.abs(actual - expected) > 1e-9 * Math.max(1, Math.abs(expected))) expect.fail(`${path}: ${actual} ≠ ${expected}`);
    return;
  }
  if (Array.isArray(expected)) {
    expect(Array.isArray(actual), path).toBe(true);
    expect((actual as unknown[]).length, `${path}.length`).toBe(expected.length);
    expected.forEach((entry, index) => expectSameFigures((actual as unknown[])[index], entry, `${path}[${index}]`));
    return;
  }
  if (expected !== null && typeof expected === 'object') {
    expect(Object.keys(actual as object).sort(), path).toEqual(Object.keys(expected).sort());
    for (const [key, value] of Object.entries(expected)) expectSameFigures((actual as Record<string, unknown>)[key], value, `${path}.${key}`);
    return;
  }
  expect(actual, path).toBe(expected);
}

let core: RealCore;

beforeAll(async () => {
  core = await startRealCore();
  const operations = seed();
  for (let start = 0; start < operations.length; start += 500) {
    await core.invoke('db_batch', { operations: operations.slice(start, start + 500) });
  }
}, 60000);

afterAll(async () => {
  await core?.stop();
});

beforeEach(() => {
  localStorage.setItem('restaurant.id', RESTAURANT);
  localStorage.setItem('auth.restaurant_id', RESTAURANT);
  reportService.clearCache();
});

const windows: Array<[string, number, number]> = [
  ['the month', MONTH_START, MONTH_START + DAYS * DAY_MS - 1],
  ['one business day', getBusinessDayRange(MONTH_START + 10 * DAY_MS).from, getBusinessDayRange(MONTH_START + 10 * DAY_MS).to],
  ['a window cut mid-day', MONTH_START + 2 * DAY_MS + 3_600_000 + 1, MONTH_START + 5 * DAY_MS + 7 * 3_600_000],
  ['a window without orders', MONTH_START - 40 * DAY_MS, MONTH_START - 35 * DAY_MS],
];

describe('reports summed by the database equal the reports computed from rows', () => {
  it.each(windows)('%s', async (_, from, to) => {
    const expenses = [{ label: 'Rent', amount: 20000.5 }];
    const sql = {
      sales: await reportService.getSalesReport(from, to),
      items: await reportService.getItemSalesReport(from, to),
      foodCost: await reportService.getFoodCostReport(from, to),
      profitLoss: await reportService.getProfitLossReport(from, to, expenses),
      staff: await reportService.getStaffReport(from, to),
    };
    const rows = {
      sales: await fromRows.getSalesReport(from, to),
      items: await fromRows.getItemSalesReport(from, to),
      foodCost: await fromRows.getFoodCostReport(from, to),
      profitLoss: await fromRows.getProfitLossReport(from, to, expenses),
      staff: await fromRows.getStaffReport(from, to),
    };
    expectSameFigures(sql, rows);
    if (from === MONTH_START) {
      // The month really holds the cases: counted orders, splits, refunds, shares and leftovers.
      expect(sql.sales.totalOrders).toBeGreaterThan(100);
      expect(sql.sales.splitUnallocatedTotal).toBeGreaterThan(0);
      expect(sql.sales.revenueByCategory.map((entry) => entry.category)).toEqual(expect.arrayContaining(['Other', 'Unknown']));
      expect(sql.foodCost.byCategoryFoodCost.map((entry) => entry.category)).toContain('Unmapped');
      expect(sql.items.neverOrdered).toContain('Idle Dish');
      const [secondPayments] = await core.query<{ n: number }>(
        `SELECT COUNT(*) AS n FROM orders o WHERE o.duplicate_of IS NOT NULL AND o.status IN ('PAID', 'BILLED') AND o.deleted_at IS NULL
           AND o.created_at BETWEEN ? AND ? AND EXISTS (SELECT 1 FROM order_items l WHERE l.order_id = o.id AND l.deleted_at IS NULL)`,
        [from, to],
      );
      expect(secondPayments.n).toBeGreaterThan(3);
    }
  });
});

describe('reports asked together, as the reports area asks them', () => {
  // Asked together, the reports share the running summary's totals and staff rows.
  it.each(windows)('%s: the same figures as asked one by one', async (_, from, to) => {
    const expenses = [{ label: 'Rent', amount: 20000.5 }];
    const ask = () =>
      Promise.all([
        reportService.getSalesReport(from, to),
        reportService.getItemSalesReport(from, to),
        reportService.getFoodCostReport(from, to),
        reportService.getStaffReport(from, to),
        reportService.getProfitLossReport(from, to, expenses),
      ]);
    const together = await ask();
    const alone = [];
    for (const read of [
      () => reportService.getSalesReport(from, to),
      () => reportService.getItemSalesReport(from, to),
      () => reportService.getFoodCostReport(from, to),
      () => reportService.getStaffReport(from, to),
      () => reportService.getProfitLossReport(from, to, expenses),
    ]) {
      reportService.clearCache();
      alone.push(await read());
    }
    expect(together).toEqual(alone);
  });
});
