// The Orders Manager in Chromium against the real program: with 30 days of history (3,000 paid
// and cancelled orders of three lines each) and 20 running orders, the time from opening
// "/orders/active" until the History tab counts every order and the first entry is drawn.
// Prints the median and p95 of several opens.
// Usage: node bench/orders_manager.mjs   (BUILD_DIR picks the build, default "build")
import { ipc, launchBrowser, openInterface, signInStaff, startProgram } from '../tests/e2e/support.mjs';

const HISTORY = 3000;
const RUNNING = 20;
const OPENS = 5;
const RESTAURANT = 'bench-orders-restaurant';
const DAY = 24 * 3600 * 1000;

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const now = Date.now();
  const operations = [];
  for (let i = 0; i < HISTORY + RUNNING; i += 1) {
    const running = i >= HISTORY;
    const id = `bench-order-${i}`;
    const createdAt = running ? now - i * 1000 : now - Math.floor((i / HISTORY) * 29 * DAY);
    operations.push({
      type: 'insert',
      table: 'orders',
      data: {
        id,
        restaurant_id: RESTAURANT,
        order_number: 2700000000 + i,
        status: running ? 'ACTIVE' : i % 10 === 0 ? 'CANCELLED' : 'PAID',
        order_type: i % 3 === 0 ? 'TAKEAWAY' : 'DINE_IN',
        table_name: `T-${i % 25}`,
        payment_mode: running ? null : 'CASH',
        total_amount: 360,
        subtotal: 360,
        created_at: createdAt,
        updated_at: createdAt,
      },
    });
    for (let line = 0; line < 3; line += 1)
      operations.push({
        type: 'insert',
        table: 'order_items',
        data: { id: `${id}-${line}`, restaurant_id: RESTAURANT, order_id: id, menu_item_id: `m-${line}`, name: `Dish ${line}`, price: 120, quantity: 1, created_at: createdAt },
      });
  }
  for (let start = 0; start < operations.length; start += 2000) {
    const seeded = await ipc(program, 'db_batch', { operations: operations.slice(start, start + 2000) });
    if (seeded.status !== 200) throw new Error(`cannot seed the orders: ${JSON.stringify(seeded.body)}`);
  }

  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT });
  const times = [];
  for (let i = 0; i < OPENS; i += 1) {
    await page.evaluate(() => (location.hash = '#/dashboard'));
    await page.waitForTimeout(300);
    const start = Date.now();
    await page.evaluate(() => (location.hash = '#/orders/active'));
    await page.getByRole('tab', { name: `History (${HISTORY})` }).waitFor({ timeout: 60000 });
    await page.locator('[data-testid="manager-entry"]').first().waitFor();
    times.push(Date.now() - start);
  }
  console.log(
    `Orders Manager full load (${HISTORY} history orders, ${RUNNING} running): median ${percentile(times, 50)} ms, p95 ${percentile(times, 95)} ms (n=${times.length})`,
  );
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
