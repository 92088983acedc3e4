// 2,000 stock items over the data bridge in Chromium against the real program, each figure beside
// its floor, measured side by side in one run (median of RUNS, interleaved):
//
// The inventory service's read of every active item (the dashboard's read: the columns it
//    draws, mapped to stock items) against the same rows as one raw statement of those columns,
//    unmapped.
// The target is 150 ms; the floor shows what the machine allows meanwhile. The dashboard's whole
// draw over the same 2,000 items is bench/inventory_dashboard.mjs.
// Usage: node bench/stock_read.mjs   (BUILD_DIR picks the build, default "build")
import { bundlePageModules, ipc, launchBrowser, openInterface, signInStaff, startProgram } from '../tests/e2e/support.mjs';

const RUNS = 5;
const ITEMS = 2000;
const TARGET_MS = 150;
const RESTAURANT = 'bench-stock-read-restaurant';
const CATEGORIES = ['Dairy', 'Vegetables', 'Spices', 'Grocery'];

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value >= 100 ? value.toFixed(0) : value.toFixed(1)} ms`.padStart(10);
const line = (what, now, floor) =>
  console.log(`  ${what.padEnd(46)} ${ms(now)}   floor ${ms(floor)}   ${(now / floor).toFixed(1).padStart(5)}×   target ${TARGET_MS} ms: ${now <= TARGET_MS ? 'met' : 'not met'}`);

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const now = Date.now();
  const operations = Array.from({ length: ITEMS }, (_, i) => ({
    type: 'insert',
    table: 'inventory_items',
    data: {
      id: `bench-stock-${i}`,
      restaurant_id: RESTAURANT,
      name: `Item ${i}`,
      unit: 'kg',
      current_stock: i % 50,
      min_stock_level: 10,
      cost_per_unit: 20 + (i % 300),
      category: CATEGORIES[i % CATEGORIES.length],
      supplier_name: i % 3 === 0 ? `Supplier ${i % 17}` : null,
      is_active: 1,
      created_at: now,
      updated_at: now,
    },
  }));
  const seeded = await ipc(program, 'db_batch', { operations });
  if (seeded.status !== 200) throw new Error(`cannot seed the stock items: ${JSON.stringify(seeded.body)}`);

  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT, name: 'Bench' });
  const { script } = await bundlePageModules('TamrixStockReadBench', {
    inventoryService: 'src/inventory/inventoryService.ts#inventoryService',
    STOCK_ITEM_COLUMNS: 'src/inventory/inventoryRecords.ts#STOCK_ITEM_COLUMNS',
  });
  await page.evaluate(script);

  const reads = [];
  const readFloors = [];
  for (let run = 0; run < RUNS; run += 1) {
    const timed = await page.evaluate(async (restaurant) => {
      const { inventoryService, STOCK_ITEM_COLUMNS } = window.TamrixStockReadBench;
      let start = performance.now();
      const items = await inventoryService.getAllItems();
      const read = performance.now() - start;
      const sql = `SELECT ${STOCK_ITEM_COLUMNS.join(', ')} FROM inventory_items
        WHERE restaurant_id = ?1 AND deleted_at IS NULL AND is_active = 1 ORDER BY name`;
      start = performance.now();
      const rows = await window.electronAPI.db.executeRaw(sql, [restaurant]);
      const floor = performance.now() - start;
      if (items.length !== rows.length) throw new Error(`read ${items.length} items, the floor ${rows.length}`);
      return { read, floor };
    }, RESTAURANT);
    reads.push(timed.read);
    readFloors.push(timed.floor);

  }

  console.log(`${ITEMS} stock items in Chromium against the real program, median of ${RUNS} (figure, its floor, ratio)`);
  line('read over the data bridge (the service)', median(reads), median(readFloors));
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
