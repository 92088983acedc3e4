// The data bridge's page-side cost in Chromium against the real program: one restaurant-scoped
// `orders` query that answers 50 rows, and one serial write of three commands (SAVEPOINT, the
// insert, RELEASE). Prints p50, p95 and round trips per second for each.
// Usage: node bench/bridge_roundtrip.mjs   (BUILD_DIR picks the build, default "build")
import { ipc, launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const QUERIES = 1000;
const WRITES = 500;
const ROWS = 50;
const RESTAURANT = 'bench-restaurant';

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const now = Date.now();
  const operations = Array.from({ length: ROWS }, (_, i) => ({
    type: 'insert',
    table: 'orders',
    id: `bench-${i}`,
    data: { id: `bench-${i}`, restaurant_id: RESTAURANT, order_number: i + 1, status: 'ACTIVE', total_amount: 100 + i, created_at: now, updated_at: now },
  }));
  const seeded = await ipc(program, 'db_batch', { operations });
  if (seeded.status !== 200) throw new Error(`cannot seed the orders: ${JSON.stringify(seeded.body)}`);

  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  const figures = await page.evaluate(
    async ({ queries, writes, rows, restaurant }) => {
      const link = document.querySelector('link[rel="modulepreload"][href*="dbBridge"]');
      const module = await import(link.href);
      const database = Object.values(module).find((value) => typeof value?.getCollection === 'function' && typeof value?.write === 'function');
      localStorage.setItem('restaurant.id', restaurant);
      const orders = database.getCollection('orders');

      const measure = async (count, run) => {
        for (let i = 0; i < Math.min(100, count); i += 1) await run(-1 - i); // warm-up
        const times = [];
        for (let i = 0; i < count; i += 1) {
          const start = performance.now();
          await run(i);
          times.push(performance.now() - start);
        }
        const total = times.reduce((a, b) => a + b, 0);
        times.sort((a, b) => a - b);
        const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
        return { p50: at(0.5), p95: at(0.95), perSecond: (1000 * count) / total };
      };

      const fetch = await measure(queries, async () => {
        const found = await orders.query().fetch();
        if (found.length !== rows) throw new Error(`expected ${rows} rows, got ${found.length}`);
      });
      const write = await measure(writes, (i) =>
        database.write(() => orders.create((r) => Object.assign(r, { order_number: 100000 + i, status: 'ACTIVE' }))),
      );
      return { fetch, write };
    },
    { queries: QUERIES, writes: WRITES, rows: ROWS, restaurant: RESTAURANT },
  );

  const ms = (value) => `${value.toFixed(3)} ms`;
  console.log(`orderCollection.query().fetch() of ${ROWS} rows, page -> core -> page`);
  console.log(`  round trip p50        ${ms(figures.fetch.p50)}`);
  console.log(`  round trip p95        ${ms(figures.fetch.p95)}`);
  console.log(`  fetches/s             ${figures.fetch.perSecond.toFixed(0)}`);
  console.log('database.write of one create (SAVEPOINT, db_insert, RELEASE)');
  console.log(`  write p50             ${ms(figures.write.p50)}`);
  console.log(`  write p95             ${ms(figures.write.p95)}`);
  console.log(`  writes/s              ${figures.write.perSecond.toFixed(0)}`);
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
