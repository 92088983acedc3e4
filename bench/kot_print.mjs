// Tap-to-KOT in the program's own page: per round, store a new order with four lines through the
// page's data bridge, then `printKOT` (the stored lines read back, the ticket formatted, the job
// sent with `printer_print` to the network printer stand-in). Prints p50 and p95 of the whole
// round and of the print alone, in milliseconds.
// Usage: node bench/kot_print.mjs   (BUILD_DIR picks the build, default "build")
import { startPrinterFake } from '../tests/fakes/printer/server.mjs';
import { evaluateWithExports, launchBrowser, openInterface, startProgram, waitFor } from '../tests/e2e/support.mjs';

const ROUNDS = 60;
const WARMUP = 5;
const RESTAURANT = 'bench-kot-restaurant';

const printer = await startPrinterFake();
const program = await startProgram();
const browser = await launchBrowser();
try {
  const page = await openInterface(browser.context, program);
  await page.evaluate((restaurant) => localStorage.setItem('restaurant.id', restaurant), RESTAURANT);

  const timings = await evaluateWithExports(
    page,
    async (exports, { rounds, port, restaurant }) => {
      const store = exports.find((value) => typeof value?.getState?.()?.printKOT === 'function');
      if (!store) throw new Error('the page has not loaded the printer store');
      if (!(await store.getState().connectToNetDevice('127.0.0.1', port))) throw new Error('the printer stand-in did not answer');
      const db = window.electronAPI.db;
      const results = [];
      for (let round = 0; round < rounds; round++) {
        const started = performance.now();
        const orderId = `bench-kot-${round}-${Date.now()}`;
        const now = Date.now();
        const lines = ['Paneer Tikka', 'Butter Naan', 'Dal Makhani', 'Sweet Lassi'].map((name, i) => ({
          type: 'insert',
          table: 'order_items',
          data: { id: `${orderId}-${i}`, restaurant_id: restaurant, order_id: orderId, menu_item_id: `m${i}`, name, price: 100 + i, quantity: 1 + (i % 3), created_at: now },
        }));
        await db.batch([
          { type: 'insert', table: 'orders', data: { id: orderId, restaurant_id: restaurant, order_number: 27051000000 + round, status: 'ACTIVE', order_type: 'DINE_IN', table_name: 'T1', created_at: now } },
          ...lines,
        ]);
        const printStarted = performance.now();
        const printed = await store.getState().printKOT({ id: orderId, orderType: 'DINE_IN', tableName: 'T1', createdAt: new Date().toISOString(), items: [] }, 'Bench Kitchen');
        if (!printed) throw new Error(`round ${round} did not print`);
        const finished = performance.now();
        results.push({ total: finished - started, print: finished - printStarted });
      }
      return results;
    },
    { rounds: ROUNDS + WARMUP, port: printer.port, restaurant: RESTAURANT },
  );
  await waitFor(() => printer.jobs().length === ROUNDS + WARMUP, { what: 'every KOT at the printer' });

  const percentile = (values, p) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
  };
  const measured = timings.slice(WARMUP);
  for (const [label, key] of [['tap-to-KOT (create, format, print)', 'total'], ['printKOT alone', 'print']]) {
    const values = measured.map((t) => t[key]);
    console.log(`${label}: p50 ${percentile(values, 50).toFixed(1)} ms, p95 ${percentile(values, 95).toFixed(1)} ms over ${ROUNDS} rounds`);
  }
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
  await printer.close();
}
