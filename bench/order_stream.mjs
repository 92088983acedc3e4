// The cost of the cloud event stream's message handling in Chromium against the real program: a
// burst of 100 new-order messages, each with three items, handed to `handleMessage` one after
// another (stub upsert, item merge, window events, alert). Prints messages per second, p50, p95
// and the bridge round trips of one message.
// The bench bundles the stream client with Vite and runs the bundle in the program's own page.
// Usage: node bench/order_stream.mjs   (BUILD_DIR picks the build, default "build")
import { startCloudFake } from '../tests/fakes/cloud/server.mjs';
import { bundlePageModules, launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const MESSAGES = 100;
const RESTAURANT = 'bench-stream-restaurant';

const cloud = await startCloudFake({ port: 0 });
const program = await startProgram({ env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url } });
const browser = await launchBrowser({ motion: 'full' });
try {
  const { script: bundle } = await bundlePageModules('TamrixStreamBench', 'src/orders/socketService.ts');
  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  await page.evaluate(bundle);
  const figures = await page.evaluate(
    async ({ messages, restaurant }) => {
      const { socketService } = window.TamrixStreamBench;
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

      const message = (i) => ({
        type: 'NEW_QR_ORDER',
        data: {
          orderId: `bench-qr-${i}`, restaurantId: restaurant, orderNumber: 1000 + i, totalAmount: 310, tableName: `B${i}`,
          items: [
            { menuItemId: 'tea', name: 'Tea', price: 30, quantity: 2 },
            { menuItemId: 'dosa', name: 'Dosa', price: 120, quantity: 1 },
            { menuItemId: 'vada', name: 'Vada', price: 65, quantity: 2 },
          ],
        },
      });
      await socketService.handleMessage(message(-1)); // warm-up
      const times = [];
      const before = calls;
      const started = performance.now();
      for (let i = 0; i < messages; i += 1) {
        const start = performance.now();
        await socketService.handleMessage(message(i));
        times.push(performance.now() - start);
      }
      const elapsed = performance.now() - started;
      times.sort((a, b) => a - b);
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
      return { p50: at(0.5), p95: at(0.95), perSecond: (messages * 1000) / elapsed, roundTrips: (calls - before) / messages };
    },
    { messages: MESSAGES, restaurant: RESTAURANT },
  );
  console.log('order stream messages in Chromium against the real program');
  console.log(
    `  ${MESSAGES} new orders with 3 items  p50 ${figures.p50.toFixed(1)} ms   p95 ${figures.p95.toFixed(1)} ms   ` +
      `${figures.perSecond.toFixed(1)} messages/s   ${figures.roundTrips.toFixed(1)} round trips each`,
  );
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
  await cloud.close();
}
