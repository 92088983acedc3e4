// The inventory dashboard in Chromium against the real program over 2,000 stock items: its opening
// (from the address change, through the read of the items over the data bridge, until the frame
// that draws the table) beside the read alone, and a filter change (typing a search, choosing a
// category) until the table shows the matching rows. Prints the median and p95 of each.
// Usage: node bench/inventory_dashboard.mjs   (BUILD_DIR picks the build, default "build"; ROUNDS=n)
//        BASELINE_BIN=/path/to/older/tamrix-pos measures that program too, openings interleaved,
//        so a change is seen beside what it replaces in one run.
import { ipc, launchBrowser, openInterface, signInStaff } from '../tests/e2e/support.mjs';
import { startProgramBuild } from './programBuild.mjs';
import { countOpenCalls } from './openCalls.mjs';

const ITEMS = 2000;
const ROUNDS = Number(process.env.ROUNDS ?? 7);
const FILTERS = 6;
const TARGET_MS = 150;
const RESTAURANT = 'bench-inventory-restaurant';
const CATEGORIES = ['Dairy', 'Vegetables', 'Spices', 'Grocery'];

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.ceil((p / 100) * list.length) - 1)];
const figure = (list) => `median ${percentile(list, 50).toFixed(1)} ms, p95 ${percentile(list, 95).toFixed(1)} ms (n=${list.length})`;

/** In the page: true once the item table shows `count` items. A windowed table draws only the rows
 *  in view and tells their number in aria-rowcount (the header row included). */
const showsItems = (count) => {
  const table = document.querySelector('table.tx-inv-table');
  if (!table?.tBodies[0]?.querySelector('tr')) return false;
  const rowCount = table.getAttribute('aria-rowcount');
  return rowCount === null ? table.tBodies[0].rows.length === count : Number(rowCount) === count + 1;
};

const seed = async (program) => {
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
};

/** A program with its page; `bin` picks another build of the program than BUILD_DIR's. */
const open = async (browser, bin) => {
  const program = await startProgramBuild(bin);
  await seed(program);
  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  return { program, page };
};

/** Resolves in the page once no call to the core has been open for 10 frames. */
const quiet = (page) =>
  page.evaluate(async () => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    for (let still = 0; still < 10; still = window.__benchOpenCalls === 0 ? still + 1 : 0) await frame();
  });

/** A fresh page (empty stores) once the sign-in's own work is done, then the address change until
 *  the frame that draws the table. */
const openDashboard = async (page) => {
  // Pages behind the front one get their frames throttled: each subject is measured in front.
  await page.bringToFront();
  await signInStaff(page, { restaurant: RESTAURANT, name: 'Bench' });
  await countOpenCalls(page);
  await quiet(page);
  return page.evaluate(async ({ count, shows }) => {
    const drawn = new Function(`return (${shows})(${count})`);
    const start = performance.now();
    location.hash = '#/inventory';
    while (!drawn()) {
      if (performance.now() - start > 60000) throw new Error('the dashboard drew no table in 60 s');
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    // Drawn: the frame that lays out and paints it has run.
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return performance.now() - start;
  }, { count: ITEMS, shows: showsItems.toString() });
};

/** The read alone, once the page is quiet: every active item of the restaurant, the columns the dashboard draws. */
const readItems = async (page) => {
  await quiet(page);
  return page.evaluate(async (restaurant) => {
    const where = [
      { type: 'where', field: 'restaurant_id', operator: 'eq', value: restaurant },
      { type: 'where', field: 'is_active', operator: 'eq', value: 1 },
    ];
    const columns = ['id', 'name', 'unit', 'current_stock', 'min_stock_level', 'cost_per_unit', 'category', 'barcode', 'supplier_name', 'is_active'];
    const start = performance.now();
    const rows = await window.electronAPI.db.query('inventory_items', { where, columns });
    if (rows.length === 0) throw new Error('no rows read');
    return performance.now() - start;
  }, RESTAURANT);
};

const browser = await launchBrowser({ motion: 'full' });
const subjects = [];
try {
  subjects.push({ name: 'this build', ...(await open(browser)) });
  if (process.env.BASELINE_BIN) subjects.push({ name: 'baseline', ...(await open(browser, process.env.BASELINE_BIN)) });
  for (const subject of subjects) Object.assign(subject, { openings: [], reads: [] });

  for (let round = 0; round <= ROUNDS; round += 1) {
    for (const subject of subjects) {
      const opened = await openDashboard(subject.page);
      const read = await readItems(subject.page);
      if (round === 0) continue; // warm-up: the first opening loads the screen's code
      subject.openings.push(opened);
      subject.reads.push(read);
    }
  }
  console.log(`inventory dashboard over ${ITEMS} stock items, 1366x768, target read → drawn ≤ ${TARGET_MS} ms`);
  for (const { name, openings, reads } of subjects) {
    const median = percentile(openings, 50);
    console.log(`  ${name}: read → drawn ${figure(openings)} | the read alone ${figure(reads)} | target ${median <= TARGET_MS ? 'met' : 'not met'}`);
  }
  if (subjects.length === 2) {
    console.log(`  ratio of the medians, this build / baseline: ${(percentile(subjects[0].openings, 50) / percentile(subjects[1].openings, 50)).toFixed(3)}`);
  }

  // Filter changes on this build. "Item 1" matches Item 1, 10-19, 100-199 and 1000-1999.
  const { page } = subjects[0];
  const waitShows = (count) => page.waitForFunction(`(${showsItems})(${count})`, undefined, { timeout: 60000 });
  const search = page.getByPlaceholder('Search raw items...');
  const searches = [];
  for (let i = 0; i < FILTERS; i += 1) {
    let start = Date.now();
    await search.fill('Item 1');
    await waitShows(1111);
    searches.push(Date.now() - start);
    start = Date.now();
    await search.fill('');
    await waitShows(ITEMS);
    searches.push(Date.now() - start);
  }
  console.log(`  search filter change: ${figure(searches)}`);

  const category = page.getByLabel('Category');
  const choices = [];
  for (let i = 0; i < FILTERS; i += 1) {
    let start = Date.now();
    await category.selectOption(CATEGORIES[i % CATEGORIES.length]);
    await waitShows(ITEMS / CATEGORIES.length);
    choices.push(Date.now() - start);
    start = Date.now();
    await category.selectOption('All Categories');
    await waitShows(ITEMS);
    choices.push(Date.now() - start);
  }
  console.log(`  category filter change: ${figure(choices)}`);
} finally {
  await browser.close();
  for (const { program } of subjects) {
    await program.stop();
    program.cleanup();
  }
}
