// Recipe consumption's page-side cost in Chromium against the real program: `consumeForOrder` of a
// fresh billed order with 1 line and with 40 lines (dishes of two or three recipe lines sharing
// stock items). Prints the median and p95 time and the bridge commands of one consumption, which
// stay the same whatever the number of lines.
// Usage: node bench/recipe_consumption.mjs   (BUILD_DIR picks the build, default "build")
import { bundlePageModules, ipc, launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const RUNS = 60;
const SIZES = [1, 40];
const RESTAURANT = 'bench-recipes-restaurant';
const DISHES = 8;

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const seed = async (table, rows) => {
    const operations = rows.map((row) => ({ type: 'insert', table, id: row.id, data: { restaurant_id: RESTAURANT, updated_at: 1, ...row } }));
    const { status, body } = await ipc(program, 'db_batch', { operations });
    if (status !== 200) throw new Error(JSON.stringify(body));
  };
  await seed('inventory_items', Array.from({ length: 6 }, (_, i) => ({
    id: `item-${i}`, name: `Item ${i}`, unit: 'kg', current_stock: 1e6, min_stock_level: 0, cost_per_unit: 50, is_active: 1,
  })));
  await seed('consumption_mappings', Array.from({ length: DISHES }, (_, dish) => [0, 1, 2].slice(0, 2 + (dish % 2)).map((n) => ({
    id: `map-${dish}-${n}`, menu_item_id: `dish-${dish}`, inventory_item_id: `item-${(dish + n) % 6}`,
    quantity_consumed: 120, recipe_unit: 'gm', is_active: 1,
  }))).flat());
  const orders = SIZES.flatMap((size) => Array.from({ length: RUNS + 1 }, (_, run) => ({ size, run })));
  await seed('orders', orders.map(({ size, run }) => ({
    id: `order-${size}-${run}`, order_number: size * 1000 + run, status: 'BILLED', gst_rate: 5, created_at: Date.now(),
  })));

  const { script } = await bundlePageModules('TamrixRecipeBench', { inventoryService: 'src/inventory/inventoryService.ts#inventoryService' });
  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  await page.evaluate(script);
  const figures = await page.evaluate(
    async ({ sizes, runs, dishes, restaurant }) => {
      const { inventoryService } = window.TamrixRecipeBench;
      localStorage.setItem('auth.restaurant_id', restaurant);
      localStorage.setItem('restaurant.id', restaurant);
      const db = window.electronAPI.db;
      let calls = 0;
      for (const [name, command] of Object.entries(db)) {
        if (typeof command !== 'function') continue;
        db[name] = (...args) => {
          calls += 1;
          return command.apply(db, args);
        };
      }
      const result = {};
      for (const size of sizes) {
        const lines = Array.from({ length: size }, (_, i) => ({ menuItemId: `dish-${i % dishes}`, quantity: 1 + (i % 3) }));
        await inventoryService.consumeForOrder(`order-${size}-${runs}`, lines); // warm-up
        const times = [];
        const before = calls;
        for (let run = 0; run < runs; run += 1) {
          const start = performance.now();
          await inventoryService.consumeForOrder(`order-${size}-${run}`, lines);
          times.push(performance.now() - start);
        }
        times.sort((a, b) => a - b);
        result[size] = { p50: times[Math.floor(runs / 2)], p95: times[Math.floor(runs * 0.95)], commands: (calls - before) / runs };
      }
      return result;
    },
    { sizes: SIZES, runs: RUNS, dishes: DISHES, restaurant: RESTAURANT },
  );

  console.log('inventoryService.consumeForOrder in Chromium against the real program');
  for (const size of SIZES) {
    const f = figures[size];
    console.log(`  ${String(size).padStart(2)} line(s)  median ${f.p50.toFixed(1)} ms   p95 ${f.p95.toFixed(1)} ms   ${f.commands.toFixed(1)} bridge commands each`);
  }
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
