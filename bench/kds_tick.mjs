// The kitchen display in Chromium against the real program: with 60 live orders of three lines
// each on the board, the time from the one-second tick's timer firing until the grid's new ages
// are in the DOM (React's scheduling, render and commit). Prints the median and p95.
// Usage: node bench/kds_tick.mjs   (BUILD_DIR picks the build, default "build")
import { ipc, launchBrowser, openInterface, signInStaff, startProgram } from '../tests/e2e/support.mjs';

const CARDS = 60;
const TICKS = 30;
const RESTAURANT = 'bench-kds-restaurant';
const MIN = 60_000;

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const now = Date.now();
  const operations = [];
  for (let i = 0; i < CARDS; i += 1) {
    const id = `bench-kds-${i}`;
    // ages spread over twenty minutes, so fresh, late and urgent cards all show
    const createdAt = now - Math.floor((i / CARDS) * 20 * MIN);
    operations.push({
      type: 'insert',
      table: 'orders',
      id,
      data: { id, restaurant_id: RESTAURANT, status: 'ACTIVE', order_number: 26121400000 + i + 1, daily_seq: i + 1, order_type: i % 3 ? 'DINE_IN' : 'TAKEAWAY', table_name: `T-${i % 25}`, created_at: createdAt, updated_at: createdAt },
    });
    for (let line = 0; line < 3; line += 1)
      operations.push({
        type: 'insert',
        table: 'order_items',
        id: `${id}-${line}`,
        data: { id: `${id}-${line}`, restaurant_id: RESTAURANT, order_id: id, menu_item_id: `m-${line}`, name: ['Paneer Tikka', 'Chicken 65', 'Butter Naan'][line], price: 120, quantity: line + 1, notes: line === 0 ? 'extra spicy' : null, created_at: createdAt, updated_at: createdAt },
      });
  }
  const seeded = await ipc(program, 'db_batch', { operations });
  if (seeded.status !== 200) throw new Error(`cannot seed the orders: ${JSON.stringify(seeded.body)}`);

  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  // Marks the start of every one-second timer callback; the grid's mutation observer takes the latest.
  await page.addInitScript(() => {
    const starts = [];
    window.__kdsTickStarts = starts;
    const original = window.setInterval;
    window.setInterval = (handler, delay, ...rest) =>
      original(
        delay === 1000 && typeof handler === 'function'
          ? (...args) => {
              starts.push(performance.now());
              return handler(...args);
            }
          : handler,
        delay,
        ...rest,
      );
  });
  await signInStaff(page, { restaurant: RESTAURANT });
  await page.evaluate(() => (location.hash = '#/kds'));
  await page.getByRole('button', { name: `All (${CARDS})` }).waitFor({ timeout: 60000 });

  const times = await page.evaluate(
    (ticks) =>
      new Promise((resolve) => {
        const grid = document.querySelector('[data-testid="kds-grid"]');
        const starts = window.__kdsTickStarts;
        const times = [];
        let seen = starts.length;
        const observer = new MutationObserver(() => {
          if (starts.length === seen) return;
          seen = starts.length;
          times.push(performance.now() - starts[starts.length - 1]);
          if (times.length >= ticks) {
            observer.disconnect();
            resolve(times);
          }
        });
        observer.observe(grid, { subtree: true, childList: true, characterData: true, attributes: true });
      }),
    TICKS,
  );
  console.log(
    `KDS one-second tick with ${CARDS} cards (timer to ages in the DOM): median ${percentile(times, 50).toFixed(1)} ms, p95 ${percentile(times, 95).toFixed(1)} ms (n=${times.length})`,
  );
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
