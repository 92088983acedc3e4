// The five reports in Chromium against the real program over a month of about 10,000 paid orders
// and 40,000 lines (60 dishes in 6 categories with three recipe lines each over 80 stock items, and
// a SALE stock row per line). The report service is bundled with Vite and run in the program's
// own page, on the page's bridge. Prints, per report, the cold time (cache emptied before each
// run: median and p95) and the cached time (median).
// Usage: node bench/reports.mjs   (BUILD_DIR picks the build, default "build")
import { bundlePageModules, ipc, launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const ORDERS = 10_000;
const LINES_PER_ORDER = 4;
const DISHES = 60;
const CATEGORIES = 6;
const STOCK_ITEMS = 80;
const RUNS = 7;
const DAY_MS = 86_400_000;
const MONTH_MS = 30 * DAY_MS;
const RESTAURANT = 'bench-reports-restaurant';
const BATCH_SIZE = 2000;

function seedOperations(now) {
  const operations = [];
  const row = (table, data) => operations.push({ type: 'insert', table, id: data.id, data: { restaurant_id: RESTAURANT, updated_at: now, created_at: now, ...data } });
  for (let c = 0; c < CATEGORIES; c += 1) row('categories', { id: `cat-${c}`, name: `Category ${c}` });
  for (let d = 0; d < DISHES; d += 1) {
    row('menu_items', { id: `dish-${d}`, server_id: `srv-dish-${d}`, name: `Dish ${d}`, price: 120 + d, category_id: `cat-${d % CATEGORIES}`, is_available: 1 });
  }
  for (let i = 0; i < STOCK_ITEMS; i += 1) {
    row('inventory_items', {
      id: `stk-${i}`, name: `Stock ${i}`, unit: i % 3 === 0 ? 'kg' : 'pcs', current_stock: i % 7 === 0 ? 1 : 500, min_stock_level: 5,
      reorder_quantity: i % 2 === 0 ? 20 : 0, cost_per_unit: 10 + i, is_active: 1,
    });
  }
  for (let d = 0; d < DISHES; d += 1) {
    for (let l = 0; l < 3; l += 1) {
      row('consumption_mappings', { id: `map-${d}-${l}`, menu_item_id: `dish-${d}`, inventory_item_id: `stk-${(d * 3 + l) % STOCK_ITEMS}`, quantity_consumed: 0.1 + l * 0.05, is_active: 1 });
    }
  }
  const modes = ['CASH', 'UPI', 'CARD', 'SPLIT'];
  const types = ['DINE_IN', 'TAKEAWAY', 'DELIVERY'];
  for (let o = 0; o < ORDERS; o += 1) {
    const createdAt = now - Math.floor((o / ORDERS) * MONTH_MS) - 1000;
    row('orders', {
      id: `ord-${o}`, order_number: o + 1, status: o % 5 === 0 ? 'BILLED' : 'PAID', subtotal: 600, gst_amount: 30, discount_amount: o % 10 === 0 ? 50 : 0,
      total_amount: 630, payment_mode: modes[o % modes.length], order_type: types[o % types.length], staff_id: `staff-${o % 8}`, staff_name: `Staff ${o % 8}`,
      split_cash_amount: o % 4 === 3 ? 300 : 0, split_upi_amount: o % 4 === 3 ? 330 : 0, created_at: createdAt,
    });
    for (let l = 0; l < LINES_PER_ORDER; l += 1) {
      const dish = (o + l * 11) % DISHES;
      // Every tenth line names its dish by the cloud's server id.
      const menuItemId = l === 3 && o % 10 === 0 ? `srv-dish-${dish}` : `dish-${dish}`;
      row('order_items', { id: `ord-${o}-${l}`, order_id: `ord-${o}`, menu_item_id: menuItemId, name: `Dish ${dish}`, price: 150, quantity: 1, created_at: createdAt });
      row('stock_transactions', {
        id: `sale-${o}-${l}`, inventory_item_id: `stk-${(dish * 3) % STOCK_ITEMS}`, transaction_type: l === 0 && o % 50 === 0 ? 'WASTE' : 'SALE',
        quantity_delta: -0.1, order_id: `ord-${o}`, created_at: createdAt,
      });
    }
  }
  return operations;
}

const program = await startProgram();
const browser = await launchBrowser();
try {
  const { script: bundle } = await bundlePageModules('TamrixReportsBench', 'src/reports/reportService.ts');
  const now = Date.now();
  const operations = seedOperations(now);
  for (let start = 0; start < operations.length; start += BATCH_SIZE) {
    const seeded = await ipc(program, 'db_batch', { operations: operations.slice(start, start + BATCH_SIZE) });
    if (seeded.status !== 200) throw new Error(`cannot seed: ${JSON.stringify(seeded.body)}`);
  }

  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  await page.evaluate(bundle);
  const figures = await page.evaluate(
    async ({ runs, restaurant, monthMs, orders }) => {
      const { reportService: service } = window.TamrixReportsBench;
      localStorage.setItem('auth.restaurant_id', restaurant);
      localStorage.setItem('restaurant.id', restaurant);
      const to = Date.now();
      const from = to - monthMs;
      const reports = {
        getSalesReport: () => service.getSalesReport(from, to),
        getItemSalesReport: () => service.getItemSalesReport(from, to),
        getFoodCostReport: () => service.getFoodCostReport(from, to),
        getProfitLossReport: () => service.getProfitLossReport(from, to, [{ label: 'Rent', amount: 50000 }]),
        getStaffReport: () => service.getStaffReport(from, to),
      };
      const quantile = (times, q) => [...times].sort((a, b) => a - b)[Math.min(times.length - 1, Math.floor(q * times.length))];
      const results = {};
      for (const [name, run] of Object.entries(reports)) {
        service.clearCache();
        await run(); // warm-up
        const cold = [];
        for (let i = 0; i < runs; i += 1) {
          service.clearCache();
          const start = performance.now();
          await run();
          cold.push(performance.now() - start);
        }
        const cached = [];
        for (let i = 0; i < runs; i += 1) {
          const start = performance.now();
          await run();
          cached.push(performance.now() - start);
        }
        results[name] = { p50: quantile(cold, 0.5), p95: quantile(cold, 0.95), cached: quantile(cached, 0.5) };
      }
      const sales = await service.getSalesReport(from, to);
      if (sales.totalOrders !== orders) throw new Error(`the sales report counted ${sales.totalOrders} of ${orders} orders`);
      return results;
    },
    { runs: RUNS, restaurant: RESTAURANT, monthMs: MONTH_MS, orders: ORDERS },
  );

  const ms = (value) => `${value.toFixed(1).padStart(8)} ms`;
  console.log(`reports in Chromium against the real program, a month of ${ORDERS} orders and ${ORDERS * LINES_PER_ORDER} lines`);
  for (const [name, figure] of Object.entries(figures)) {
    console.log(`  ${name.padEnd(22)} cold median ${ms(figure.p50)}   p95 ${ms(figure.p95)}   cached median ${ms(figure.cached)}`);
  }
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
