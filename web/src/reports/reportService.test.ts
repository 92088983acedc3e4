// The five reports over one small restaurant on the real core, figures checked by hand, plus the
// report windows, the cache and the reads each report makes. Runs at +05:30 (the test config).
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startRealCore, type RealCore } from '../test/realCore';
import { database, expenseCollection } from '../shell/bridge/dbBridge';
import { reportCacheKey } from './reportCache';
import { getBusinessDayRange, getReportDateRange, reportService } from './reportService';
import { REPORT_FIXTURE_RESTAURANT, reportFixtureRows, reportFixtureTime as at } from './reportFixture';
import * as fromRows from './reportsFromRows';

vi.setConfig({ testTimeout: 30000 });

let core: RealCore;

beforeAll(async () => {
  core = await startRealCore();
  for (const [table, data] of reportFixtureRows()) await core.invoke('db_insert', { table, data });
}, 30000);

afterAll(async () => {
  await core?.stop();
});

beforeEach(() => {
  vi.useRealTimers();
  localStorage.setItem('restaurant.id', REPORT_FIXTURE_RESTAURANT);
  localStorage.setItem('auth.restaurant_id', REPORT_FIXTURE_RESTAURANT);
  reportService.clearCache();
  core.clearCalls();
});

const day = getBusinessDayRange(at(12, 0));
const close = (value: number) => expect.closeTo(value, 6);

describe('report windows', () => {
  it.each([
    ['06:00 sharp opens the day', at(6, 0), at(6, 0), at(6, 0, 1) - 1],
    ['05:59:59.999 belongs to the day before', at(6, 0) - 1, at(6, 0, -1), at(6, 0) - 1],
    ['after midnight is still the evening before', at(1, 10, 1), at(6, 0), at(6, 0, 1) - 1],
    ['late evening', at(23, 59), at(6, 0), at(6, 0, 1) - 1],
  ])('getBusinessDayRange: %s', (_, date, from, to) => {
    expect(getBusinessDayRange(new Date(date))).toEqual({ from, to });
  });

  it('getReportDateRange for each period, before and after 06:00', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(at(10, 30));
    const today = { from: at(6, 0), to: at(6, 0, 1) - 1 };
    expect(getReportDateRange('today')).toEqual(today);
    expect(getReportDateRange('fortnight')).toEqual(today);
    expect(getReportDateRange('week')).toEqual({ from: at(6, 0, -7), to: at(6, 0, 1) - 1 });
    // 2026-03-10 is the fixture's day: the month starts on the 1st, nine days earlier.
    expect(getReportDateRange('month')).toEqual({ from: at(6, 0, -9), to: at(6, 0, 1) - 1 });
    expect(getReportDateRange('custom', new Date(at(7, 15, 0) + 123), new Date(at(9, 0) + 7))).toEqual({
      from: at(7, 15) + 123,
      to: at(9, 0) + 7,
    });
    expect(getReportDateRange('custom')).toEqual({ from: at(10, 30), to: at(10, 30) });

    vi.setSystemTime(at(5, 0));
    expect(getReportDateRange('today')).toEqual({ from: at(6, 0, -1), to: at(6, 0) - 1 });
  });
});

describe('sales report', () => {
  it('gives the hand-checked figures of the fixture day', async () => {
    const report = await reportService.getSalesReport(day.from, day.to);
    // Counted: o1 09:15, o2 13:40 (BILLED), o3 20:05, o4 23:30, o5 01:10 next calendar day.
    expect(report).toMatchObject({
      grossRevenue: close(2051.5),
      discountTotal: 90,
      netRevenue: 1950,
      // Recipes: paneer 3 × 122.5 + tea 13 × 13; dal and the gone dish have none.
      rawMaterialCost: close(536.5),
      grossProfit: close(1413.5),
      gstCollected: close(101.5),
      totalOrders: 5,
      avgOrderValue: close(410.3),
      splitCashTotal: 630.13,
      splitUpiTotal: 419.88,
      splitUnallocatedTotal: 210,
    });
    expect(report.revenueByHour).toHaveLength(24);
    expect(report.revenueByHour.filter((hour) => hour.orders > 0)).toEqual([
      { hour: 1, amount: 0, orders: 1 },
      { hour: 9, amount: 450, orders: 1 },
      { hour: 13, amount: 300, orders: 1 },
      { hour: 20, amount: 1000, orders: 1 },
      { hour: 23, amount: 200, orders: 1 },
    ]);
    expect(report.revenueByCategory).toEqual([
      { category: 'Mains', amount: 1500, quantity: 9 },
      { category: 'Beverages', amount: 390, quantity: 13 },
      { category: 'Other', amount: 140, quantity: 1 },
    ]);
    expect(report.paymentModeSplit).toEqual([
      { mode: 'CASH', amount: 475, count: 1 },
      { mode: 'UNKNOWN', amount: 315, count: 1 },
      { mode: 'SPLIT', amount: 1050, count: 1 },
      { mode: 'SPLIT_PAYMENT', amount: 210, count: 1 },
      { mode: 'UPI', amount: 1.5, count: 1 },
    ]);
    expect(report.dailyTrend).toEqual([
      { date: '2026-03-10', amount: 1950, orders: 4 },
      { date: '2026-03-11', amount: 0, orders: 1 },
    ]);
    expect(report.ordersByType).toEqual([
      { type: 'DINE_IN', count: 3, revenue: 750 },
      { type: 'TAKEAWAY', count: 1, revenue: 1000 },
      { type: 'DELIVERY', count: 1, revenue: 200 },
    ]);
    expect(report.itemCostBreakdown).toEqual([
      { name: 'Dal Fry', quantitySold: 6, sellingPrice: 140, totalRevenue: 840, rawCostPerUnit: 0, totalRawCost: 0, grossProfit: 840, marginPercent: 100 },
      // Lines by id and by server_id join; the first name and price met are kept.
      {
        name: 'Paneer Tikka', quantitySold: 3, sellingPrice: 250, totalRevenue: 660,
        rawCostPerUnit: 122.5, totalRawCost: 367.5, grossProfit: 292.5, marginPercent: close((292.5 / 660) * 100),
      },
      { name: 'Masala Tea', quantitySold: 13, sellingPrice: 30, totalRevenue: 390, rawCostPerUnit: close(13), totalRawCost: close(169), grossProfit: close(221), marginPercent: close((221 / 390) * 100) },
      { name: 'Chef Special', quantitySold: 1, sellingPrice: 140, totalRevenue: 140, rawCostPerUnit: 0, totalRawCost: 0, grossProfit: 140, marginPercent: 100 },
    ]);
  });

  it.each([
    // No orders at all: the window's SALE row (0.1 kg paneer at 400) is the raw cost.
    ['a window without counted orders takes the stock rows', 2, { totalOrders: 0, netRevenue: 0, avgOrderValue: 0, rawMaterialCost: 40, grossProfit: -40 }],
    // Only dishes without recipes sold: the CONSUMPTION row at its own unit cost of 60 counts.
    ['no recipe cost falls back to the stock rows', 3, { totalOrders: 1, netRevenue: 180, rawMaterialCost: 60, grossProfit: 120 }],
  ])('%s', async (_, offset, expected) => {
    const window = getBusinessDayRange(at(12, 0, offset));
    const report = await reportService.getSalesReport(window.from, window.to);
    expect(report).toMatchObject(expected);
    if (report.totalOrders === 0) {
      expect(report.revenueByHour.every((hour) => hour.amount === 0 && hour.orders === 0)).toBe(true);
      expect([report.revenueByCategory, report.paymentModeSplit, report.dailyTrend, report.ordersByType, report.itemCostBreakdown]).toEqual([[], [], [], [], []]);
    } else {
      // A category without a name reads "Unknown".
      expect(report.revenueByCategory).toEqual([
        { category: 'Mains', amount: 140, quantity: 1 },
        { category: 'Unknown', amount: 40, quantity: 2 },
      ]);
    }
  });
});

describe('item sales, food cost, profit and loss, staff', () => {
  it('item sales: rankings, never ordered and peak hours', async () => {
    const report = await reportService.getItemSalesReport(day.from, day.to);
    const figure = (name: string, quantity: number, revenue: number) => ({ name, quantity, revenue });
    const paneer = figure('Paneer Tikka', 3, 660);
    const dal = figure('Dal Fry', 6, 840);
    const tea = figure('Masala Tea', 13, 390);
    const gone = figure('Chef Special', 1, 140);
    expect(report.topByQuantity).toEqual([tea, dal, paneer, gone]);
    expect(report.topByRevenue).toEqual([dal, paneer, tea, gone]);
    expect(report.worstPerformers).toEqual([gone, paneer, dal, tea]);
    // Lassi sold only on an ACTIVE order, Papad only on another day; the unavailable dish is not listed.
    expect(report.neverOrdered).toEqual(['Lassi', 'Papad']);
    expect(report.peakTimePerItem).toEqual([
      { name: 'Paneer Tikka', peakHour: 9, peakCount: 2 },
      { name: 'Dal Fry', peakHour: 20, peakCount: 5 },
      { name: 'Masala Tea', peakHour: 20, peakCount: 10 },
      { name: 'Chef Special', peakHour: 23, peakCount: 1 },
    ]);
  });

  it('food cost: shares of a shared ingredient, Unmapped, waste and low stock', async () => {
    const report = await reportService.getFoodCostReport(day.from, day.to);
    expect(report.overallFoodCostPercent).toBeCloseTo((536.5 / 1950) * 100, 9);
    // Waste: 1 l milk at its item cost 50, 0.25 kg paneer at the row's 420.
    expect(report.wasteValue).toBeCloseTo(155, 9);
    expect(report.topConsumedRaw).toEqual([
      { name: 'Paneer', quantity: 0.5, unit: 'kg', cost: 200 },
      { name: 'Oil', quantity: 1, unit: 'ltr', cost: 150 },
      { name: 'Milk', quantity: 2, unit: 'ltr', cost: 90 },
      { name: 'Tea leaves', quantity: close(0.1), unit: 'kg', cost: 0 },
    ]);
    // Milk's 90 goes in thirds to paneer (Mains), tea and lassi (Beverages); oil has only an
    // inactive mapping, so it is "Unmapped"; "Other" had revenue but no raw cost.
    expect(report.byCategoryFoodCost).toEqual([
      { category: 'Mains', rawCost: close(230), revenue: 1500, costPercent: close((230 / 1500) * 100) },
      { category: 'Unmapped', rawCost: 150, revenue: 0, costPercent: 0 },
      { category: 'Beverages', rawCost: close(60), revenue: 390, costPercent: close((60 / 390) * 100) },
    ]);
    expect(report.lowStockItems).toEqual([
      { name: 'Paneer', currentStock: 1, minLevel: 2, unit: 'kg', suggestedOrder: 5 },
      { name: 'Tea leaves', currentStock: 0.5, minLevel: 1, unit: 'kg', suggestedOrder: 1.5 },
    ]);
  });

  it('profit and loss with and without manual expenses', async () => {
    const plain = await reportService.getProfitLossReport(day.from, day.to);
    expect(plain).toMatchObject({
      grossSales: 2030,
      discounts: 90,
      gstCollected: close(101.5),
      netRevenue: 1950,
      rawMaterialCost: close(536.5),
      manualExpenses: [],
      totalExpenses: close(536.5),
      profit: close(1413.5),
      profitMargin: close((1413.5 / 1950) * 100),
    });
    expect(plain.cogsBreakdown.map((line) => line.name)).toEqual(['Dal Fry', 'Paneer Tikka', 'Masala Tea', 'Chef Special']);

    const expenses = [{ id: 'exp_1', label: 'Rent', amount: 15000 }, { label: 'Power', amount: 413.5 }];
    const withExpenses = await reportService.getProfitLossReport(day.from, day.to, expenses);
    expect(withExpenses).toMatchObject({ totalExpenses: close(15950), profit: close(-14000), profitMargin: close((-14000 / 1950) * 100) });
    expect(withExpenses.manualExpenses).toBe(expenses);
    // Another expense list is another cache entry.
    expect(await reportService.getProfitLossReport(day.from, day.to)).toBe(plain);
  });

  it("a second payment of an order: its money stays in the takings, its dishes are sold once", async () => {
    // Two cashiers settled one order between exchanges; the hub kept the second as its own record.
    const paid = (id: string, mode: string, fields: Record<string, unknown> = {}) => ({
      id, restaurant_id: REPORT_FIXTURE_RESTAURANT, order_number: 7, status: 'PAID', subtotal: 500, gst_amount: 25, discount_amount: 0,
      total_amount: 525, payment_mode: mode, created_at: at(13, 0, 40), updated_at: at(13, 0, 40), ...fields,
    });
    const paneer = (id: string, orderId: string) => ({ id, restaurant_id: REPORT_FIXTURE_RESTAURANT, order_id: orderId, menu_item_id: 'm_paneer', name: 'Paneer Tikka', price: 250, quantity: 2, created_at: at(13, 0, 40), updated_at: at(13, 0, 40) });
    await core.invoke('db_insert', { table: 'orders', data: paid('o_paid_first', 'CASH') });
    await core.invoke('db_insert', { table: 'order_items', data: paneer('l_paid_first', 'o_paid_first') });
    await core.invoke('db_insert', { table: 'orders', data: paid('dup_paid_second', 'UPI', { duplicate_of: 'o_paid_first' }) });
    await core.invoke('db_insert', { table: 'order_items', data: paneer('dup_paid_second_l', 'dup_paid_second') });
    const { from, to } = getBusinessDayRange(at(13, 0, 40));

    const sales = await reportService.getSalesReport(from, to);
    expect(sales).toMatchObject({ totalOrders: 2, grossRevenue: 1050, netRevenue: 1000 });
    expect(sales.paymentModeSplit.map(({ mode, amount }) => [mode, amount])).toEqual([['CASH', 525], ['UPI', 525]]);
    expect(sales.itemCostBreakdown.map((line) => [line.name, line.quantitySold, line.totalRevenue])).toEqual([['Paneer Tikka', 2, 500]]);
    // 0.25 kg paneer at 400, 20 custom and 0.05 l milk at 50 a dish, for the two dishes made.
    expect(sales.rawMaterialCost).toBeCloseTo(2 * 122.5, 9);
    const items = await reportService.getItemSalesReport(from, to);
    expect(items.topByQuantity).toEqual([{ name: 'Paneer Tikka', quantity: 2, revenue: 500 }]);
    expect(items.peakTimePerItem).toEqual([{ name: 'Paneer Tikka', peakHour: 13, peakCount: 2 }]);
    // The reference computed from rows agrees.
    expect(await fromRows.getItemSalesReport(from, to)).toEqual(items);
  });

  it('staff: by staff id, first name kept, unknown staff', async () => {
    const report = await reportService.getStaffReport(day.from, day.to);
    expect(report.staffPerformance).toEqual([
      { staffId: 's2', staffName: 'Ravi', orderCount: 2, revenue: 1000, discountGiven: 40, avgOrderValue: 500 },
      { staffId: 's1', staffName: 'Asha', orderCount: 2, revenue: 650, discountGiven: 50, avgOrderValue: 325 },
      { staffId: 'unknown', staffName: 'Unknown Staff', orderCount: 1, revenue: 300, discountGiven: 0, avgOrderValue: 300 },
    ]);
  });
});

describe('reads', () => {
  const statements = () => core.argsOf('db_execute_raw').map((args) => String(args.sql));

  it.each([
    ['getSalesReport', 3],
    ['getItemSalesReport', 2],
    ['getFoodCostReport', 5],
    ['getProfitLossReport', 3],
    ['getStaffReport', 1],
  ] as const)('%s asks the database for sums in %i statements, never for rows', async (name, expected) => {
    await reportService[name](day.from, day.to);
    expect(core.argsOf('db_query')).toEqual([]);
    expect(statements()).toHaveLength(expected);
    for (const sql of statements()) expect(sql.trimStart()).toMatch(/^(SELECT|WITH) /);
  });

  it('an empty window asks the same statements and reads no rows', async () => {
    const empty = getBusinessDayRange(at(12, 0, 2));
    await reportService.getSalesReport(empty.from, empty.to);
    await reportService.getProfitLossReport(empty.from, empty.to);
    expect(core.argsOf('db_query')).toEqual([]);
    expect(statements()).toHaveLength(6);
  });

  it('a failing read rejects with the bridge error and caches nothing', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const stop = core.failWhere('db_execute_raw', (args) => String(args.sql).includes('order_items'), 'Database error: disk I/O error');
    await expect(reportService.getSalesReport(day.from, day.to)).rejects.toThrow('Database error: disk I/O error');
    stop();
    core.clearCalls();
    const report = await reportService.getSalesReport(day.from, day.to);
    expect(report.totalOrders).toBe(5);
    expect(statements().some((sql) => sql.includes('FROM orders'))).toBe(true);
  });

  it('a failing recipe read is read again without is_active (inactive recipe lines then count)', async () => {
    const stop = core.failWhere('db_execute_raw', (args) => String(args.sql).includes('is_active'));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      const report = await reportService.getSalesReport(day.from, day.to);
      // The inactive dal → oil line (1 l at 150) now counts for the 6 dals.
      expect(report.itemCostBreakdown[0]).toMatchObject({ name: 'Dal Fry', rawCostPerUnit: 150 });
      expect(report.rawMaterialCost).toBeCloseTo(536.5 + 900, 9);
    } finally {
      stop();
    }
  });
});

describe('cache', () => {
  it('keys by restaurant, kind and window, "default" without a restaurant', () => {
    expect(reportCacheKey('sales', 1, 2)).toBe(`${REPORT_FIXTURE_RESTAURANT}::sales_1_2`);
    expect(reportCacheKey('pl', 1, 2, JSON.stringify([{ amount: 5 }]))).toBe(`${REPORT_FIXTURE_RESTAURANT}::pl_1_2_[{"amount":5}]`);
    localStorage.clear();
    expect(reportCacheKey('staff', 3, 4)).toBe('default::staff_3_4');
    localStorage.setItem('auth.restaurant_id', 'from-auth');
    expect(reportCacheKey('staff', 3, 4)).toBe('from-auth::staff_3_4');
    localStorage.setItem('restaurant.id', 'from-restaurant');
    expect(reportCacheKey('staff', 3, 4)).toBe('from-restaurant::staff_3_4');
  });

  it('serves the same object while younger than five minutes, recomputes at the limit', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_800_000_000_000);
    const first = await reportService.getStaffReport(day.from, day.to);
    vi.setSystemTime(1_800_000_000_000 + 299_999);
    expect(await reportService.getStaffReport(day.from, day.to)).toBe(first);
    vi.setSystemTime(1_800_000_000_000 + 300_000);
    const fresh = await reportService.getStaffReport(day.from, day.to);
    expect(fresh).not.toBe(first);
    expect(fresh).toEqual(first);
  });

  it('empties one second after the last write of a burst', async () => {
    const first = await reportService.getStaffReport(day.from, day.to);
    const write = () => database.write(() => expenseCollection.query().fetchCount());
    await write();
    await new Promise((resolve) => setTimeout(resolve, 600));
    await write();
    await new Promise((resolve) => setTimeout(resolve, 600));
    // 1.2 s after the first write but 0.6 s after the last: still cached.
    expect(await reportService.getStaffReport(day.from, day.to)).toBe(first);
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(await reportService.getStaffReport(day.from, day.to)).not.toBe(first);
  });

  it('clearCache and clearReportCache empty it at once and are counted', async () => {
    const first = await reportService.getItemSalesReport(day.from, day.to);
    const before = reportService.reportCacheClearCount();
    reportService.clearCache();
    expect(reportService.reportCacheClearCount()).toBe(before + 1);
    expect(await reportService.getItemSalesReport(day.from, day.to)).not.toBe(first);
  });
});
