// The report service in Chromium against the real program: the unit tests' restaurant is seeded in
// the program's database through the page's bridge, and the five reports give the hand-checked
// figures through the core's "in" and "between" conditions. An order written through the bridge
// shows in the sales report once the cache has emptied, one second after the write.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { bundlePageModules, openInterface, startStack } from './support.mjs';

let stack;
let program;
let browser;
let page;

before(async () => {
  const { script } = await bundlePageModules('TamrixReportsE2E', {
    reportService: 'src/reports/reportService.ts',
    getBusinessDayRange: 'src/reports/reportWindows.ts',
    reportFixtureRows: 'src/reports/reportFixture.ts',
    reportFixtureTime: 'src/reports/reportFixture.ts',
    REPORT_FIXTURE_RESTAURANT: 'src/reports/reportFixture.ts',
    database: 'src/shell/bridge/dbBridge.ts',
    orderCollection: 'src/shell/bridge/dbBridge.ts',
  });
  stack = await startStack(null);
  ({ program, browser } = stack);
  page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  await page.evaluate(script);
  await page.evaluate(async () => {
    const { reportFixtureRows, REPORT_FIXTURE_RESTAURANT: restaurant } = window.TamrixReportsE2E;
    localStorage.setItem('restaurant.id', restaurant);
    localStorage.setItem('auth.restaurant_id', restaurant);
    const operations = reportFixtureRows().map(([table, data]) => ({ type: 'insert', table, id: data.id, data }));
    await window.electronAPI.db.batch(operations);
  });
});

after(() => stack?.stop());

test('the five reports of the fixture day give the unit figures', async () => {
  const reports = await page.evaluate(async () => {
    const { reportService, getBusinessDayRange, reportFixtureTime } = window.TamrixReportsE2E;
    const { from, to } = getBusinessDayRange(reportFixtureTime(12, 0));
    return {
      sales: await reportService.getSalesReport(from, to),
      items: await reportService.getItemSalesReport(from, to),
      food: await reportService.getFoodCostReport(from, to),
      pl: await reportService.getProfitLossReport(from, to, [{ label: 'Rent', amount: 15000 }]),
      staff: await reportService.getStaffReport(from, to),
    };
  });
  const round = (value) => Math.round(value * 1e6) / 1e6;

  const { sales } = reports;
  assert.deepEqual(
    [sales.totalOrders, round(sales.grossRevenue), sales.discountTotal, sales.netRevenue, round(sales.rawMaterialCost), round(sales.gstCollected)],
    [5, 2051.5, 90, 1950, 536.5, 101.5],
  );
  assert.deepEqual([sales.splitCashTotal, sales.splitUpiTotal, sales.splitUnallocatedTotal], [630.13, 419.88, 210]);
  assert.deepEqual(sales.paymentModeSplit.map((mode) => mode.mode), ['CASH', 'UNKNOWN', 'SPLIT', 'SPLIT_PAYMENT', 'UPI']);
  assert.deepEqual(sales.revenueByCategory, [
    { category: 'Mains', amount: 1500, quantity: 9 },
    { category: 'Beverages', amount: 390, quantity: 13 },
    { category: 'Other', amount: 140, quantity: 1 },
  ]);
  assert.deepEqual(sales.dailyTrend, [
    { date: '2026-03-10', amount: 1950, orders: 4 },
    { date: '2026-03-11', amount: 0, orders: 1 },
  ]);
  assert.deepEqual(sales.itemCostBreakdown.map((line) => [line.name, line.quantitySold, round(line.totalRawCost)]), [
    ['Dal Fry', 6, 0],
    ['Paneer Tikka', 3, 367.5],
    ['Masala Tea', 13, 169],
    ['Chef Special', 1, 0],
  ]);

  assert.deepEqual(reports.items.topByQuantity.map((item) => item.name), ['Masala Tea', 'Dal Fry', 'Paneer Tikka', 'Chef Special']);
  assert.deepEqual(reports.items.neverOrdered, ['Lassi', 'Papad']);

  const { food } = reports;
  assert.equal(round(food.wasteValue), 155);
  assert.deepEqual(food.byCategoryFoodCost.map((entry) => [entry.category, round(entry.rawCost), entry.revenue]), [
    ['Mains', 230, 1500],
    ['Unmapped', 150, 0],
    ['Beverages', 60, 390],
  ]);
  assert.deepEqual(food.lowStockItems.map((item) => [item.name, item.suggestedOrder]), [['Paneer', 5], ['Tea leaves', 1.5]]);

  assert.deepEqual([reports.pl.grossSales, round(reports.pl.totalExpenses), round(reports.pl.profit)], [2030, 15536.5, -13586.5]);
  assert.deepEqual(reports.staff.staffPerformance.map((entry) => [entry.staffId, entry.staffName, entry.revenue]), [
    ['s2', 'Ravi', 1000],
    ['s1', 'Asha', 650],
    ['unknown', 'Unknown Staff', 300],
  ]);
});

test('an order written through the bridge shows in the sales report a second later', async () => {
  const seen = await page.evaluate(async () => {
    const { reportService, getBusinessDayRange, reportFixtureTime, database, orderCollection } = window.TamrixReportsE2E;
    const { from, to } = getBusinessDayRange(reportFixtureTime(12, 0));
    const before = await reportService.getSalesReport(from, to);
    await database.write(() =>
      orderCollection.create((order) => {
        Object.assign(order, {
          id: 'o_e2e_late', order_number: 990001, status: 'PAID', subtotal: 100, total_amount: 105, payment_mode: 'CASH',
          created_at: reportFixtureTime(18, 0), createdAt: reportFixtureTime(18, 0),
        });
      }),
    );
    const within = await reportService.getSalesReport(from, to);
    await new Promise((resolve) => setTimeout(resolve, 1100));
    const later = await reportService.getSalesReport(from, to);
    return { before: before.totalOrders, cachedWithin: within === before, later: later.totalOrders, net: later.netRevenue };
  });
  assert.deepEqual(seen, { before: 5, cachedWithin: true, later: 6, net: 2050 });
});
