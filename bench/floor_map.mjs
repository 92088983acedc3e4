// The floor map in Chromium against the real program, with 120 tables and 200 live orders (100 on
// tables, 60 takeaway, 40 online; two lines each): one order's total is changed in the database,
// a "table-status-changed" event is sent, and the time until its card shows the new total is
// taken. That is one quiet refresh (reconcile, tables, live orders, index) and its redraw, plus
// the 50 ms the screen waits for a burst to end. Prints the median and p95.
// Usage: node bench/floor_map.mjs   (BUILD_DIR picks the build, default "build")
import { ipc, launchBrowser, openInterface, signInStaff, startProgram } from '../tests/e2e/support.mjs';

const TABLES = 120;
const ON_TABLES = 100;
const TAKEAWAY = 60;
const ONLINE = 40;
const RUNS = 15;
const RESTAURANT = 'bench-floor-restaurant';

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const now = Date.now();
  const operations = [];
  const row = (table, data) => operations.push({ type: 'insert', table, data: { restaurant_id: RESTAURANT, created_at: now, updated_at: now, ...data } });
  for (let i = 0; i < TABLES; i += 1) {
    const busy = i < ON_TABLES;
    row('tables', { id: `t-${i}`, name: `T-${i + 1}`, capacity: 4, status: busy ? 'OCCUPIED' : 'EMPTY', current_order_id: busy ? `o-${i}` : null });
  }
  for (let i = 0; i < ON_TABLES + TAKEAWAY + ONLINE; i += 1) {
    const onTable = i < ON_TABLES;
    const online = i >= ON_TABLES + TAKEAWAY;
    const created = now - (i + 1) * 30_000;
    row('orders', {
      id: `o-${i}`,
      order_number: i + 1,
      status: 'ACTIVE',
      order_type: onTable ? 'DINE_IN' : online ? 'DELIVERY' : 'TAKEAWAY',
      source: online ? 'ONLINE' : 'DIRECT',
      table_id: onTable ? `t-${i}` : 'TAKEAWAY',
      table_name: onTable ? `T-${i + 1}` : null,
      staff_name: 'Bench Staff',
      subtotal: 240,
      gst_rate: 5,
      gst_amount: 12,
      total_amount: 252,
      created_at: created,
      updated_at: created,
    });
    for (let line = 0; line < 2; line += 1) {
      row('order_items', { id: `o-${i}-${line}`, order_id: `o-${i}`, menu_item_id: `m-${line}`, name: `Dish ${line}`, price: 120, quantity: 1, kot_printed: 1, printed_quantity: 1 });
    }
  }
  const seeded = await ipc(program, 'db_batch', { operations });
  if (seeded.status !== 200) throw new Error(`cannot seed the floor: ${JSON.stringify(seeded.body)}`);

  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT });
  await page.evaluate(() => (location.hash = '#/tables'));
  const firstCard = page.locator('.floor-card[data-table-id="t-0"]');
  await firstCard.getByText(/₹252 •/).waitFor({ timeout: 60000 });

  const times = [];
  for (let i = 0; i < RUNS; i += 1) {
    const total = 1000 + i;
    const changed = await ipc(program, 'db_update', { table: 'orders', id: 'o-0', data: { total_amount: total } });
    if (changed.status !== 200) throw new Error(`cannot change the order: ${JSON.stringify(changed.body)}`);
    const start = Date.now();
    await page.evaluate(() => window.dispatchEvent(new Event('table-status-changed')));
    await firstCard.getByText(`₹${total} •`, { exact: false }).waitFor({ timeout: 30000 });
    times.push(Date.now() - start);
  }
  console.log(
    `Floor map quiet refresh (${TABLES} tables, ${ON_TABLES + TAKEAWAY + ONLINE} live orders), event to redrawn card incl. the 50 ms burst wait: median ${percentile(times, 50)} ms, p95 ${percentile(times, 95)} ms (n=${times.length})`,
  );
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
