// What owning a write costs the page, in Chromium against the real program: serial writes of one
// create each (SAVEPOINT, db_insert, RELEASE), and rounds of overlapping work (two writes and one
// plain create started together, which queue behind each other instead of joining). Prints
// p50, p95 and writes per second. Run it on two builds to compare them:
//   BUILD_DIR=build node bench/write_ownership.mjs
//   BUILD_DIR=/path/to/other/build node bench/write_ownership.mjs
import { launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const WRITES = 500;
const ROUNDS = 200;
const RESTAURANT = 'bench-restaurant';

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  const figures = await page.evaluate(
    async ({ writes, rounds, restaurant }) => {
      const link = document.querySelector('link[rel="modulepreload"][href*="dbBridge"]');
      const module = await import(link.href);
      const database = Object.values(module).find((value) => typeof value?.getCollection === 'function' && typeof value?.write === 'function');
      localStorage.setItem('restaurant.id', restaurant);
      const orders = database.getCollection('orders');
      let number = 0;
      const fields = (r) => Object.assign(r, { order_number: 1_000_000 + (number += 1), status: 'ACTIVE' });

      const measure = async (count, run) => {
        for (let i = 0; i < Math.min(50, count); i += 1) await run(); // warm-up
        const times = [];
        for (let i = 0; i < count; i += 1) {
          const start = performance.now();
          await run();
          times.push(performance.now() - start);
        }
        const total = times.reduce((a, b) => a + b, 0);
        times.sort((a, b) => a - b);
        const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
        return { p50: at(0.5), p95: at(0.95), total };
      };

      // A function that takes the handle passes it on; a build without handles ignores it.
      const serial = await measure(writes, () => database.write((tx) => orders.create(fields, tx)));
      const overlapping = await measure(rounds, () =>
        Promise.all([
          database.write((tx) => orders.create(fields, tx)),
          orders.create(fields),
          database.write((tx) => orders.create(fields, tx)),
        ]),
      );
      return {
        serial: { ...serial, perSecond: (1000 * writes) / serial.total },
        overlapping: { ...overlapping, perSecond: (1000 * 3 * rounds) / overlapping.total },
      };
    },
    { writes: WRITES, rounds: ROUNDS, restaurant: RESTAURANT },
  );

  const ms = (value) => `${value.toFixed(3)} ms`;
  console.log(`build: ${process.env.BUILD_DIR ?? 'build'}`);
  console.log('database.write of one create, one after another');
  console.log(`  write p50             ${ms(figures.serial.p50)}`);
  console.log(`  write p95             ${ms(figures.serial.p95)}`);
  console.log(`  writes/s              ${figures.serial.perSecond.toFixed(0)}`);
  console.log('two writes and one plain create started together');
  console.log(`  round p50             ${ms(figures.overlapping.p50)}`);
  console.log(`  round p95             ${ms(figures.overlapping.p95)}`);
  console.log(`  records/s             ${figures.overlapping.perSecond.toFixed(0)}`);
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
