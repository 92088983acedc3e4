// The inventory dashboard in Chromium against the real program over 2,000 stock items: its first
// render (from the address change until every row is drawn) and a filter change (typing a search,
// choosing a category) until the table shows the matching rows. Prints the median and p95.
// Usage: node bench/inventory_dashboard.mjs   (BUILD_DIR picks the build, default "build")
import { ipc, launchBrowser, openInterface, signInStaff, startProgram } from '../tests/e2e/support.mjs';

const ITEMS = 2000;
const OPENINGS = 5;
const FILTERS = 10;
const RESTAURANT = 'bench-inventory-restaurant';
const CATEGORIES = ['Dairy', 'Vegetables', 'Spices', 'Grocery'];

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];
const print = (label, list) => console.log(`${label}: median ${percentile(list, 50).toFixed(1)} ms, p95 ${percentile(list, 95).toFixed(1)} ms (n=${list.length})`);

const rowCount = (count) => document.querySelectorAll('table.tx-inv-table tbody tr').length === count;

const program = await startProgram();
const browser = await launchBrowser();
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
      is_active: 1,
      created_at: now,
      updated_at: now,
    },
  }));
  const seeded = await ipc(program, 'db_batch', { operations });
  if (seeded.status !== 200) throw new Error(`cannot seed the stock items: ${JSON.stringify(seeded.body)}`);

  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });

  const openings = [];
  for (let i = 0; i < OPENINGS; i += 1) {
    await signInStaff(page, { restaurant: RESTAURANT, name: 'Bench' });
    const start = Date.now();
    await page.evaluate(() => (location.hash = '#/inventory'));
    await page.waitForFunction(rowCount, ITEMS, { timeout: 60000 });
    openings.push(Date.now() - start);
  }
  print(`first render of the dashboard over ${ITEMS} items`, openings);

  // The read alone, page to core and back, every column against the few a list draws.
  const reads = await page.evaluate(async (restaurant) => {
    const db = window.electronAPI.db;
    const where = [{ type: 'where', field: 'restaurant_id', operator: 'eq', value: restaurant }];
    const columns = ['id', 'name', 'unit', 'current_stock', 'min_stock_level', 'cost_per_unit', 'category', 'is_active'];
    const timed = async (options) => {
      const start = performance.now();
      const rows = await db.query('inventory_items', options);
      if (rows.length === 0) throw new Error('no rows read');
      return performance.now() - start;
    };
    const every = [];
    const few = [];
    for (let i = 0; i < 7; i += 1) {
      every.push(await timed({ where }));
      few.push(await timed({ where, columns }));
    }
    return { every, few };
  }, RESTAURANT);
  print(`read of ${ITEMS} stock items over the data bridge, every column`, reads.every);
  print(`read of ${ITEMS} stock items over the data bridge, 8 columns`, reads.few);

  // "Item 1" matches Item 1, 10-19, 100-199 and 1000-1999.
  const search = page.getByPlaceholder('Search raw items...');
  const searches = [];
  for (let i = 0; i < FILTERS; i += 1) {
    let start = Date.now();
    await search.fill('Item 1');
    await page.waitForFunction(rowCount, 1111, { timeout: 60000 });
    searches.push(Date.now() - start);
    start = Date.now();
    await search.fill('');
    await page.waitForFunction(rowCount, ITEMS, { timeout: 60000 });
    searches.push(Date.now() - start);
  }
  print('search filter change', searches);

  const category = page.getByLabel('Category');
  const choices = [];
  for (let i = 0; i < FILTERS; i += 1) {
    let start = Date.now();
    await category.selectOption(CATEGORIES[i % CATEGORIES.length]);
    await page.waitForFunction(rowCount, ITEMS / CATEGORIES.length, { timeout: 60000 });
    choices.push(Date.now() - start);
    start = Date.now();
    await category.selectOption('All Categories');
    await page.waitForFunction(rowCount, ITEMS, { timeout: 60000 });
    choices.push(Date.now() - start);
  }
  print('category filter change', choices);
} finally {
  await browser.close();
  program.cleanup();
}
