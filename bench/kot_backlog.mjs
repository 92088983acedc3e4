// A KOT while a long offline backlog drains to the cloud, in the program's own page against the
// real program, the cloud stand-in and a kitchen printer stand-in. A KOT is the cashier's write
// (the cart's order with three dishes, created through the cart store) and its ticket, timed from
// the call until the last byte is at the kitchen printer. First the taps with an empty queue, then
// 50,000 queued orders are pushed and the same taps run, one every ~150 ms, until the push is done.
// Prints p50, p90 and max of both and the ratio of the draining p90 to the quiet p50 (target <= 2x),
// how long the drain took and the page's long tasks meanwhile (BENCH_DEBUG=1 also lists, for each
// slow tap, the commands the page had out around it). The cloud stand-in runs in a process of its own: storing 50,000
// pushed rows is real work, which in this process would delay the printer stand-in's stamps.
// Usage: node bench/kot_backlog.mjs   (BUILD_DIR picks the build, default "build"; BACKLOG=n, QUIET=n)
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';

import { startPrinterFake } from '../tests/fakes/printer/server.mjs';
import { evaluateWithExports, ipc, launchBrowser, openInterface, signInStaff, startProgram, waitFor } from '../tests/e2e/support.mjs';

const BACKLOG = Number(process.env.BACKLOG ?? 50_000);
const QUIET = Number(process.env.QUIET ?? 30);
const WARMUP = 3;
const RESTAURANT = 'bench-backlog-restaurant';
const TOKEN = 'bench-backlog-token';

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.ceil((p / 100) * list.length) - 1)];
const tail = (list) => `p50 ${percentile(list, 50).toFixed(1)} ms, p90 ${percentile(list, 90).toFixed(1)} ms, max ${Math.max(...list).toFixed(1)} ms (n=${list.length})`;

/** The cloud stand-in in a child process; answers its address and a way to stop it. */
async function startCloudProcess() {
  const child = spawn(process.execPath, [new URL('../tests/fakes/cloud/server.mjs', import.meta.url).pathname], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const [first] = await once(lines, 'line');
  const url = /Cloud fake at (\S+)/.exec(first)?.[1];
  if (!url) throw new Error(`the cloud stand-in did not start: ${first}`);
  return { url, close: async () => { child.kill('SIGTERM'); await once(child, 'exit'); } };
}

const [kitchen, cloud] = await Promise.all([startPrinterFake(), startCloudProcess()]);
await fetch(`${cloud.url}/__control/sync`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ tokens: { [TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'Backlog Kitchen' }] }),
});
const program = await startProgram({ env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url } });
const browser = await launchBrowser();
try {
  const page = await openInterface(browser.context, program);
  await signInStaff(page, { restaurant: RESTAURANT, token: TOKEN, role: 'OWNER' });
  await page.evaluate(() => (location.hash = '#/tables'));
  const shaped = (exports) =>
    exports.some((value) => typeof value?.getState?.()?.createOrder === 'function' && typeof value?.getState?.()?.clearCart === 'function') &&
    exports.some((value) => typeof value?.getState?.()?.printKOT === 'function') &&
    exports.some((value) => typeof value?.pushPendingChanges === 'function');
  await waitFor(() => evaluateWithExports(page, shaped), { timeout: 30000, what: 'the cart, printer and sync modules in the page' });
  await evaluateWithExports(
    page,
    (exports, port) => {
      const printers = exports.find((value) => typeof value?.getState?.()?.savePrinter === 'function');
      printers.getState().savePrinter({ id: 'kitchen', name: 'kitchen', type: 'NETWORK', address: `127.0.0.1:${port}`, paperWidth: 80, purpose: 'KOT', skipLogo: true, isDefault: true });
    },
    kitchen.port,
  );

  /** `count` KOTs, `gap` ms apart, or until `until()` in the page says stop; each timed to its last byte. */
  const taps = async (count, gap, untilDrained) => {
    const times = [];
    for (let round = 0; round < count; round += 1) {
      const before = kitchen.jobs().length;
      const startedAt = await evaluateWithExports(page, async (exports, round) => {
        const cart = exports.find((value) => typeof value?.getState?.()?.createOrder === 'function' && typeof value?.getState?.()?.clearCart === 'function');
        const printers = exports.find((value) => typeof value?.getState?.()?.printKOT === 'function');
        cart.getState().clearCart();
        for (let line = 0; line < 3; line += 1) cart.getState().addItem({ id: `dish-${line}`, name: `Dish ${line}`, price: 100 + line });
        const at = performance.timeOrigin + performance.now();
        const order = await cart.getState().createOrder('bench', 'Bench', 'TAKEAWAY', 'Takeaway', '');
        window.__benchCreated = performance.timeOrigin + performance.now() - at;
        void printers.getState().printKOT(order, 'Bench Kitchen');
        void round;
        return at;
      }, round);
      await waitFor(() => kitchen.jobs().length > before, { timeout: 30000, interval: 1, what: 'the KOT at the printer' });
      times.push(kitchen.jobs()[before].lastByteAt - startedAt);
      if (process.env.BENCH_DEBUG && times.at(-1) > Number(process.env.BENCH_SLOW ?? 60)) {
        const trace = await page.evaluate((startedAt) => {
          const from = startedAt - performance.timeOrigin - 300;
          const list = window.__benchTrace.filter((entry) => (entry.end ?? Infinity) >= from);
          window.__benchTrace = window.__benchTrace.slice(-50);
          return list.map((entry) => `  ${(entry.start - from - 300).toFixed(1)} +${((entry.end ?? entry.start) - entry.start).toFixed(1)} ${entry.what}`).join('\n');
        }, startedAt);
        console.error(trace);
      }
      if (process.env.BENCH_DEBUG) console.error(`[bench] tap ${(kitchen.jobs()[before].lastByteAt - startedAt).toFixed(1)} ms, order written after ${(await page.evaluate(() => window.__benchCreated)).toFixed(1)} ms`);
      if (untilDrained && (await page.evaluate(() => window.__benchDrained === true))) break;
      await new Promise((resolve) => setTimeout(resolve, gap));
    }
    return times;
  };

  if (process.env.BENCH_DEBUG) {
    await page.evaluate(() => {
      window.__benchTrace = [];
      for (const [space, method] of [['db', 'query'], ['db', 'executeRaw'], ['db', 'batch'], ['db', 'insert'], ['net', 'request']]) {
        const original = window.electronAPI[space][method];
        window.electronAPI[space][method] = (...args) => {
          const entry = { what: `${space}.${method} ${String(typeof args[0] === 'string' ? args[0] : Array.isArray(args[0]) ? `${args[0].length} ops` : args[0]?.url ?? '').slice(0, 50)}`, start: performance.now() };
          window.__benchTrace.push(entry);
          const answer = original(...args);
          Promise.resolve(answer).then(() => (entry.end = performance.now()), () => (entry.end = performance.now()));
          return answer;
        };
      }
    });
  }
  const quiet = (await taps(QUIET + WARMUP, 50, false)).slice(WARMUP);

  // The backlog: one CREATE row per order, as an offline day leaves them.
  const stamp = Date.now();
  for (let start = 0; start < BACKLOG; start += 5000) {
    const operations = [];
    for (let i = start; i < Math.min(BACKLOG, start + 5000); i += 1) {
      const payload = { order_number: 2_000_000 + i, status: 'PAID', order_type: 'TAKEAWAY', subtotal: 300, total_amount: 315, payment_mode: 'CASH', created_at: stamp - i };
      operations.push({ type: 'insert', table: 'sync_queue', data: { id: `bench-q-${i}`, restaurant_id: RESTAURANT, entity_type: 'orders', entity_id: `bench-backlog-${i}`, operation: 'CREATE', payload: JSON.stringify(payload), synced: 0, created_at: stamp } });
    }
    const stored = await ipc(program, 'db_batch', { operations });
    if (stored.status !== 200) throw new Error(`cannot seed the backlog: ${JSON.stringify(stored.body)}`);
  }
  const drainStart = performance.now();
  await evaluateWithExports(page, (exports) => {
    const sync = exports.find((value) => typeof value?.pushPendingChanges === 'function');
    window.__benchDrained = false;
    window.__benchLongTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__benchLongTasks.push(entry.duration);
    }).observe({ type: 'longtask' });
    sync.pushPendingChanges().then(
      () => (window.__benchDrained = true),
      (error) => {
        window.__benchDrained = true;
        console.error('[bench] push failed', error);
      },
    );
  });
  const draining = await taps(100_000, 150, true);
  await page.waitForFunction(() => window.__benchDrained === true, null, { timeout: 600_000 });
  const drainSeconds = (performance.now() - drainStart) / 1000;
  const [{ left }] = (await ipc(program, 'db_execute_raw', { sql: "SELECT count(*) AS left FROM sync_queue WHERE synced = 0 AND entity_id LIKE 'bench-backlog-%'", params: [] })).body;

  console.log(`"Print KOT" (create the order, print the ticket) with an empty queue: ${tail(quiet)}`);
  console.log(`the same taps while ${BACKLOG} queued orders drain (${drainSeconds.toFixed(1)} s, ${left} left unsent): ${tail(draining)}`);
  const longTasks = await page.evaluate(() => window.__benchLongTasks);
  console.log(`the page's long tasks during the drain: ${longTasks.length}, ${longTasks.reduce((a, b) => a + b, 0).toFixed(0)} ms in all, longest ${Math.max(0, ...longTasks).toFixed(0)} ms`);
  console.log(`draining p90 / quiet p50: ${(percentile(draining, 90) / percentile(quiet, 50)).toFixed(2)}x (target <= 2x)`);
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
  await Promise.all([kitchen.close(), cloud.close()]);
}
