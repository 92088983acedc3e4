// The order service's page-side cost in Chromium against the real program, over the loopback
// host: `createOrder` with 10 lines and `syncItems` of a 30-line cart (every line kept, so every
// line is rewritten and queued). Prints p50, p95, operations per second and the bridge round
// trips of one operation (every command the page's bridge sends, savepoints included).
// No screen calls these yet, so the bench bundles the order service with Vite and runs the bundle
// in the program's own page; the cloud stand-in takes the notifications.
// Usage: node bench/order_operations.mjs   (BUILD_DIR picks the build, default "build")
import { startCloudFake } from '../tests/fakes/cloud/server.mjs';
import { bundlePageModules, launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const CREATES = 100;
const SYNCS = 100;
const CREATE_LINES = 10;
const CART_LINES = 30;
const RESTAURANT = 'bench-orders-restaurant';

const cloud = await startCloudFake({ port: 0 });
const program = await startProgram({ env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url } });
const browser = await launchBrowser({ motion: 'full' });
try {
  const { script: bundle } = await bundlePageModules('TamrixOrderBench', 'src/billing/orders/orderService.ts');
  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  await page.evaluate(bundle);
  const figures = await page.evaluate(
    async ({ creates, syncs, createLines, cartLines, restaurant }) => {
      const { orderService } = window.TamrixOrderBench;
      localStorage.setItem('auth.restaurant_id', restaurant);
      localStorage.setItem('restaurant.id', restaurant);

      // Every database command of the data bridge goes through electronAPI.db: count them there.
      const db = window.electronAPI.db;
      let calls = 0;
      for (const [name, command] of Object.entries(db)) {
        if (typeof command !== 'function') continue;
        db[name] = (...args) => {
          calls += 1;
          return command.apply(db, args);
        };
      }

      const measure = async (count, run) => {
        const times = [];
        const before = calls;
        const started = performance.now();
        for (let i = 0; i < count; i += 1) {
          const start = performance.now();
          await run(i);
          times.push(performance.now() - start);
        }
        const elapsed = performance.now() - started;
        times.sort((a, b) => a - b);
        const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
        return { p50: at(0.5), p95: at(0.95), perSecond: (count * 1000) / elapsed, roundTrips: (calls - before) / count };
      };

      const line = (i) => ({ menuItemId: `dish-${i}`, name: `Dish ${i}`, price: 100 + i, quantity: 1 + (i % 3), kotPrinted: false });
      const input = {
        items: Array.from({ length: createLines }, (_, i) => line(i)),
        subtotal: 1000, gstRate: 5, gstAmount: 50, discountAmount: 0, totalAmount: 1050, staffId: 'bench', staffName: 'Bench',
      };
      await orderService.createOrder(input); // warm-up
      const create = await measure(creates, () => orderService.createOrder(input));

      const tab = await orderService.createOrder({ ...input, items: Array.from({ length: cartLines }, (_, i) => line(i)) });
      if (tab.items.length !== cartLines) throw new Error(`expected ${cartLines} lines, got ${tab.items.length}`);
      const sync = await measure(syncs, (i) =>
        orderService.syncItems(tab.id, tab.items.map((item, n) => ({ ...item, quantity: item.quantity + ((i + n) % 2) }))),
      );
      return { create, sync };
    },
    { creates: CREATES, syncs: SYNCS, createLines: CREATE_LINES, cartLines: CART_LINES, restaurant: RESTAURANT },
  );

  const ms = (value) => `${value.toFixed(1)} ms`;
  const row = (label, f) =>
    console.log(`  ${label}  p50 ${ms(f.p50)}   p95 ${ms(f.p95)}   ${f.perSecond.toFixed(1)} ops/s   ${f.roundTrips.toFixed(1)} round trips each`);
  console.log('orderService in Chromium against the real program');
  row(`createOrder, ${CREATE_LINES} lines  `, figures.create);
  row(`syncItems, ${CART_LINES}-line cart`, figures.sync);
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
  await cloud.close();
}
