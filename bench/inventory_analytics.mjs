// The inventory cost analytics in Chromium against the real program: `getCOGSReport` over a month
// of 5,000 paid orders (two or three lines each, 40 dishes of three recipe lines over 60 stock
// items) and `getRunoutForecast` over the week's SALE rows those orders left. The service is
// bundled with Vite and run in the program's own page, on the page's bridge. Prints the median
// and p95 of each.
// Usage: node bench/inventory_analytics.mjs   (BUILD_DIR picks the build, default "build")
import { bundlePageModules, ipc, launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const ORDERS = 5000;
const DISHES = 40;
const STOCK_ITEMS = 60;
const RUNS = 15;
const DAY_MS = 86_400_000;
const MONTH_MS = 30 * DAY_MS;
const RESTAURANT = 'bench-analytics-restaurant';
const BATCH_SIZE = 2000;

function seedOperations(now) {
  const operations = [];
  const row = (table, data) => operations.push({ type: 'insert', table, data: { restaurant_id: RESTAURANT, updated_at: now, ...data } });
  for (let i = 0; i < STOCK_ITEMS; i += 1) {
    row('inventory_items', { id: `stk-${i}`, name: `Stock ${i}`, unit: i % 3 === 0 ? 'kg' : 'pcs', current_stock: 500 + i, cost_per_unit: 10 + i, is_active: 1, created_at: now });
  }
  for (let d = 0; d < DISHES; d += 1) {
    for (let l = 0; l < 3; l += 1) {
      row('consumption_mappings', {
        id: `map-${d}-${l}`, menu_item_id: `dish-${d}`, inventory_item_id: l === 2 && d % 4 === 0 ? null : `stk-${(d * 3 + l) % STOCK_ITEMS}`,
        quantity_consumed: 0.1 + l * 0.05, custom_cost: l === 2 && d % 4 === 0 ? 6 : null, is_active: 1,
      });
    }
  }
  for (let o = 0; o < ORDERS; o += 1) {
    const createdAt = now - Math.floor((o / ORDERS) * MONTH_MS) - 1000;
    row('orders', { id: `ord-${o}`, order_number: o + 1, status: 'PAID', total_amount: 400 + (o % 300), created_at: createdAt });
    for (let l = 0; l < 2 + (o % 2); l += 1) {
      const dish = (o + l * 7) % DISHES;
      row('order_items', { id: `ord-${o}-${l}`, order_id: `ord-${o}`, menu_item_id: `dish-${dish}`, name: `Dish ${dish}`, price: 180, quantity: 1 + (o % 3), created_at: createdAt });
      for (let m = 0; m < 2; m += 1) {
        row('stock_transactions', {
          id: `sale-${o}-${l}-${m}`, inventory_item_id: `stk-${(dish * 3 + m) % STOCK_ITEMS}`, transaction_type: 'SALE',
          quantity_delta: -0.15, order_id: `ord-${o}`, created_at: createdAt,
        });
      }
    }
  }
  return operations;
}

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const { script: bundle } = await bundlePageModules('TamrixAnalyticsBench', 'src/inventory/inventoryAnalyticsService.ts');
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
      const { inventoryAnalyticsService: service } = window.TamrixAnalyticsBench;
      localStorage.setItem('auth.restaurant_id', restaurant);
      localStorage.setItem('restaurant.id', restaurant);
      const measure = async (run) => {
        await run(); // warm-up
        const times = [];
        for (let i = 0; i < runs; i += 1) {
          const start = performance.now();
          await run();
          times.push(performance.now() - start);
        }
        times.sort((a, b) => a - b);
        const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
        return { p50: at(0.5), p95: at(0.95) };
      };
      const to = Date.now();
      let report;
      const cogs = await measure(async () => {
        report = await service.getCOGSReport(to - monthMs, to);
      });
      if (report.totalRevenue <= 0 || report.itemBreakdown.length === 0) throw new Error(`the report found no sales of ${orders} orders`);
      const forecast = await measure(async () => {
        const lines = await service.getRunoutForecast();
        if (!lines.some((line) => line.dailyVelocity > 0)) throw new Error('the forecast found no use');
      });
      return { cogs, forecast, cogsTotal: report.totalCOGS };
    },
    { runs: RUNS, restaurant: RESTAURANT, monthMs: MONTH_MS, orders: ORDERS },
  );

  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log('inventory analytics in Chromium against the real program');
  console.log(`  getCOGSReport, a month of ${ORDERS} paid orders    median ${ms(figures.cogs.p50)}   p95 ${ms(figures.cogs.p95)}`);
  console.log(`  getRunoutForecast, 7 days of their SALE rows     median ${ms(figures.forecast.p50)}   p95 ${ms(figures.forecast.p95)}`);
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
