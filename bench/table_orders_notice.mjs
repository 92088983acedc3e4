// What opening a table's order reads for the "Table X holds N live orders" notice, with 2,000 open
// bills (three lines each) on other tables, in the program's own page against the real program:
// the notice's read of the table's live orders beside the recall list's held-order read, which
// every opening of the billing screen also makes, and beside the read the notice made before
// (every open order with all its lines). Rounds interleaved; prints the median and p95 of each in
// milliseconds, the answer sizes, and the ratio of the notice's median to the held-order read's.
// Usage: node bench/table_orders_notice.mjs   (BUILD_DIR picks the build, default "build"; ROUNDS=n)
import { evaluateWithExports, ipc, launchBrowser, openInterface, signInStaff, startProgram, waitFor } from '../tests/e2e/support.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 30);
const WARMUP = 3;
const OPEN_BILLS = 2000;
const HELD = 20;
const RESTAURANT = 'bench-notice-restaurant';

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.ceil((p / 100) * list.length) - 1)];
const figure = (list) => `median ${percentile(list, 50).toFixed(1)} ms, p95 ${percentile(list, 95).toFixed(1)} ms`;

const program = await startProgram();
const browser = await launchBrowser();
try {
  const stamp = Date.now();
  const operations = [];
  for (let i = 0; i < OPEN_BILLS; i += 1) {
    const id = `bench-open-${i}`;
    const table = i < 2 ? 'bench-t5' : `bench-t${100 + i}`;
    const name = i < 2 ? 'T-5' : `T-${100 + i}`;
    operations.push({
      type: 'insert',
      table: 'orders',
      data: { id, restaurant_id: RESTAURANT, order_number: 1_000_000 + i, status: i >= OPEN_BILLS - HELD ? 'ON_HOLD' : 'ACTIVE', order_type: 'DINE_IN', table_id: table, table_name: name, subtotal: 300, total_amount: 315, staff_name: 'Bench', created_at: stamp - i * 1000, updated_at: stamp - i * 1000 },
    });
    for (let line = 0; line < 3; line += 1) {
      operations.push({
        type: 'insert',
        table: 'order_items',
        data: { id: `${id}-${line}`, restaurant_id: RESTAURANT, order_id: id, menu_item_id: `dish-${line}`, name: `Dish ${line}`, price: 100, quantity: 1, notes: 'less spicy', kot_printed: 1, printed_quantity: 1, created_at: stamp, updated_at: stamp },
      });
    }
  }
  for (let start = 0; start < operations.length; start += 2000) {
    const stored = await ipc(program, 'db_batch', { operations: operations.slice(start, start + 2000) });
    if (stored.status !== 200) throw new Error(`cannot seed: ${JSON.stringify(stored.body)}`);
  }

  const page = await openInterface(browser.context, program);
  await signInStaff(page, { restaurant: RESTAURANT });
  await page.evaluate(() => (location.hash = '#/tables'));
  await waitFor(
    () => evaluateWithExports(page, (exports) => exports.some((value) => typeof value?.getLiveOrdersNearTable === 'function')),
    { timeout: 30000, what: 'the order service in the page' },
  );

  const measured = await evaluateWithExports(
    page,
    async (exports, { rounds }) => {
      const service = exports.find((value) => typeof value?.getLiveOrdersNearTable === 'function' && typeof value?.getHeldOrders === 'function');
      if (!service) throw new Error('the page has not loaded the order service');
      const table = { id: 'bench-t5', name: 'T-5' };
      const timed = async (read) => {
        const start = performance.now();
        const answer = await read();
        return { ms: performance.now() - start, rows: answer.length, bytes: JSON.stringify(answer).length };
      };
      const reads = {
        notice: () => service.getLiveOrdersNearTable(table),
        held: () => service.getHeldOrders(),
        everyOpenOrder: () => service.getActiveOrders(),
      };
      const results = { notice: [], held: [], everyOpenOrder: [] };
      for (let round = 0; round < rounds; round += 1) {
        for (const [name, read] of Object.entries(reads)) results[name].push(await timed(read));
      }
      return results;
    },
    { rounds: ROUNDS + WARMUP },
  );
  const line = (label, list) => {
    const kept = list.slice(WARMUP);
    return `${label}: ${figure(kept.map((entry) => entry.ms))}, ${kept[0].rows} orders, ${(kept[0].bytes / 1024).toFixed(1)} KiB`;
  };
  console.log(`with ${OPEN_BILLS} open bills (${HELD} held), ${ROUNDS} rounds:`);
  console.log(`  ${line("the notice's read of the table's live orders", measured.notice)}`);
  console.log(`  ${line('the held-order read', measured.held)}`);
  console.log(`  ${line('every open order with its lines (the read the notice made before)', measured.everyOpenOrder)}`);
  const median = (list) => percentile(list.slice(WARMUP).map((entry) => entry.ms), 50);
  console.log(`  notice / held-order read: ${(median(measured.notice) / median(measured.held)).toFixed(2)}x (target <= 2x)`);
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
