// The cashier's two printing taps in the program's own page, each beside its floor in one
// interleaved run, against network printer stand-ins and the cloud stand-in:
//  - "Print KOT" on the billing screen (a fresh table, five dishes in the cart) until the last
//    byte of the ticket is at the kitchen printer; floor: the same bytes sent by a 10-line script.
//  - "Settle & Print" (cash) on the settlement screen until the last byte of the bill is at the
//    bill printer; floor: the same bytes sent the same way.
//  - Both taps again over a month of paid history (10,000 orders), which every opening of the
//    billing screen trains the suggestions on: p50, p90 and max beside the floor; and the KOT tapped
//    inside a training pass over that history, 0-100 ms after the pass began.
//  - The older figure: an order stored through the data bridge, then `printKOT` alone.
// Also lists the commands one tap sends to the core before the printer command (the profile).
// Prints the median and p95 of each figure and its ratio to the floor, in milliseconds.
// Usage: node bench/kot_print.mjs   (BUILD_DIR picks the build, default "build"; ROUNDS=n)
import { readdirSync, statSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';

import { startCloudFake } from '../tests/fakes/cloud/server.mjs';
import { startPrinterFake } from '../tests/fakes/printer/server.mjs';
import { evaluateWithExports, ipc, launchBrowser, openInterface, signInStaff, startProgram, waitFor } from '../tests/e2e/support.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 15);
const WARMUP = 2;
const HISTORY_ORDERS = 10_000;
const PRINT_ROUNDS = 40;
const DISHES = 500;
const LINES = 5;
const RESTAURANT = 'bench-kot-restaurant';

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const now = () => performance.timeOrigin + performance.now();

/** The program's database file under its data folder. */
function databaseFile(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isFile() && entry.name === 'tamrix.db') return path;
    if (entry.isDirectory()) {
      const found = databaseFile(path);
      if (found) return found;
    }
  }
  return null;
}
// A commit writes only the write-ahead log; the database file itself changes when the log is
// checkpointed into it, which SQLite does on the commit that fills the log.
const databaseWritten = (file) => (file ? statSync(file).mtimeMs : 0);

/** The floor: one connection, the bytes, the end; until the stand-in has the last byte. */
async function sendRaw(printer, bytes) {
  const before = printer.jobs().length;
  const start = now();
  const socket = net.connect(printer.port, '127.0.0.1');
  socket.on('connect', () => socket.end(bytes));
  socket.on('data', () => undefined);
  await new Promise((resolve, reject) => socket.on('close', resolve).on('error', reject));
  while (printer.jobs().length === before) await new Promise((resolve) => setImmediate(resolve));
  return printer.jobs()[before].lastByteAt - start;
}

async function nextJob(printer, count, what) {
  await waitFor(() => printer.jobs().length >= count, { timeout: 20000, interval: 2, what });
  return printer.jobs()[count - 1];
}

const benchStart = now();
const [kitchen, counter, cloud] = await Promise.all([startPrinterFake(), startPrinterFake(), startCloudFake({ port: 0 })]);
const program = await startProgram({ env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url } });
const browser = await launchBrowser({ motion: 'full' });
try {
  const stamp = Date.now();
  // Tables for the calm rounds, then as many for the rounds over a month of history, and again for
  // the rounds inside a training pass.
  const tables = Array.from({ length: 3 * (ROUNDS + WARMUP) }, (_, i) => ({
    type: 'insert',
    table: 'tables',
    data: { id: `bench-t${i}`, restaurant_id: RESTAURANT, name: `B${i}`, capacity: 4, status: 'EMPTY', created_at: stamp, updated_at: stamp },
  }));
  const categories = Array.from({ length: 10 }, (_, c) => ({ type: 'insert', table: 'categories', data: { id: `bench-cat-${c}`, restaurant_id: RESTAURANT, name: `Section ${c}`, sort_order: c } }));
  const dishes = Array.from({ length: DISHES }, (_, i) => ({
    type: 'insert',
    table: 'menu_items',
    data: { id: `bench-dish-${i}`, restaurant_id: RESTAURANT, category_id: `bench-cat-${i % 10}`, name: `Dish ${String(i).padStart(3, '0')}`, price: 100 + i, is_veg: i % 2, is_available: 1 },
  }));
  const seeded = await ipc(program, 'db_batch', { operations: [...tables, ...categories, ...dishes] });
  if (seeded.status !== 200) throw new Error(`cannot seed: ${JSON.stringify(seeded.body)}`);

  const page = await openInterface(browser.context, program);
  if (process.env.BENCH_DEBUG) page.on('console', (m) => (m.type() === 'error' || m.text().startsWith('[PredictiveEngine]')) && console.log('[page]', ((now() - benchStart) / 1000).toFixed(3), m.text().slice(0, 300)));
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT });
  await evaluateWithExports(
    page,
    (exports, ports) => {
      const store = exports.find((value) => typeof value?.getState?.()?.savePrinter === 'function');
      if (!store) throw new Error('the page has not loaded the printer store');
      const save = (id, purpose, port, isDefault) =>
        store.getState().savePrinter({ id, name: id, type: 'NETWORK', address: `127.0.0.1:${port}`, paperWidth: 80, purpose, skipLogo: true, isDefault });
      save('kitchen', 'KOT', ports.kitchen, false);
      save('counter', 'BILL', ports.counter, true);
      // Every command the page sends, with its start and end, while a tap is traced; beside them the
      // page's long tasks and the suggestions' training passes, which may hold a command's answer.
      window.__benchTrace = null;
      window.__benchLongTasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.__benchLongTasks.push({ start: entry.startTime, end: entry.startTime + entry.duration });
      }).observe({ type: 'longtask' });
      window.__benchTraining = [];
      const log = console.log;
      console.log = (...args) => {
        const text = String(args[0]);
        if (text.startsWith('[PredictiveEngine] Training')) window.__benchTraining.push({ start: performance.now() });
        else if (text.startsWith('[PredictiveEngine]') && window.__benchTraining.length > 0) window.__benchTraining.at(-1).end = performance.now();
        log(...args);
      };
      const commands = { db: { query: 'db_query', count: 'db_count', insert: 'db_insert', update: 'db_update', delete: 'db_delete', batch: 'db_batch', executeRaw: 'db_execute_raw' }, printer: { print: 'printer_print' }, net: { request: 'net_request' }, store: { get: 'store_get', set: 'store_set' } };
      for (const [space, methods] of Object.entries(commands)) {
        for (const [method, cmd] of Object.entries(methods)) {
          const original = window.electronAPI[space][method];
          window.electronAPI[space][method] = (...args) => {
            const trace = window.__benchTrace;
            if (!trace) return original(...args);
            const first = args[0];
            const what = cmd === 'db_execute_raw' ? String(first).slice(0, 60) : cmd === 'db_batch' ? `${first.length} ops` : cmd.startsWith('db_') ? first : cmd === 'net_request' ? String(first?.url ?? '').slice(-40) : '';
            const entry = { cmd, what, start: performance.now() };
            trace.push(entry);
            const answer = original(...args);
            Promise.resolve(answer).then(
              () => (entry.end = performance.now()),
              () => (entry.end = performance.now()),
            );
            return answer;
          };
        }
      }
    },
    { kitchen: kitchen.port, counter: counter.port },
  );

  /** Opens the billing screen on a fresh table, with `dishes` of the menu already in the cart. */
  const openTable = (round, dishes = 0) =>
    evaluateWithExports(
      page,
      (exports, { id, name, lines }) => {
        const store = exports.find((value) => typeof value?.getState?.()?.setActiveOrder === 'function' && typeof value?.getState?.()?.clearCart === 'function');
        store.getState().clearCart();
        store.getState().setActiveOrder({ id: '', orderNumber: 0, orderType: 'DINE_IN', status: 'ACTIVE', items: [], subtotal: 0, gstRate: 5, gstAmount: 0, discountAmount: 0, totalAmount: 0, createdAt: new Date().toISOString(), tableId: id, tableName: name, sectionName: '' });
        for (const line of lines) store.getState().addItem(line);
        location.hash = '#/billing';
      },
      {
        id: `bench-t${round}`,
        name: `B${round}`,
        lines: Array.from({ length: dishes }, (_, line) => {
          const dish = (round * 7 + line) % DISHES;
          return { id: `bench-dish-${dish}`, name: `Dish ${String(dish).padStart(3, '0')}`, price: 100 + dish };
        }),
      },
    );

  /**
   * Taps KOT and Settle & Print on tables first .. first + count - 1, each on a freshly opened billing
   * screen; with `insideTraining`, the KOT 0-100 ms after a training pass of the suggestions began.
   */
  const tapRounds = async (first, count, insideTraining = false) => {
    const rounds = [];
    for (let round = first; round < first + count; round += 1) {
      // A pass under way is shared by the next opening: the opening waits for it to end so that
      // it starts a pass of its own.
      if (insideTraining) await page.waitForFunction(() => window.__benchTraining.every((pass) => pass.end !== undefined), null, { timeout: 20000 });
      const passes = await page.evaluate(() => window.__benchTraining.length);
      await openTable(round, insideTraining ? LINES : 0);
      if (insideTraining) {
        // The dishes are put in the cart as the screen opens, so the tap can come inside the pass.
        await page.locator('.pos-line').nth(LINES - 1).waitFor();
      } else {
        // Cards below the fold are laid out only when scrolled near, so the menu counts as drawn once
        // the last card is in the page, seen or not.
        // The screen may open on one section: then "All Items" brings every dish in (waiting for the
        // last card alone would stand 20 s at every opening).
        const lastCard = page.locator(`[data-item-id="bench-dish-${DISHES - 1}"]`);
        await page.locator('[data-item-id]').first().waitFor({ state: 'attached', timeout: 20000 });
        if ((await lastCard.count()) === 0) {
          await page.getByRole('button', { name: 'All Items' }).click();
          await lastCard.waitFor({ state: 'attached', timeout: 20000 });
        }
        for (let line = 0; line < LINES; line += 1) {
          // A card far below the fold is not laid out, so it counts as unseen until it is scrolled to.
          const card = page.locator(`[data-item-id="bench-dish-${(round * 7 + line) % DISHES}"]`);
          await card.evaluate((element) => element.scrollIntoView({ block: 'center' }));
          await card.click({ timeout: 20000 });
        }
        await page.locator('.pos-line').nth(LINES - 1).waitFor();
      }

      const kitchenBefore = kitchen.jobs().length;
      const dbFile = databaseFile(program.appData);
      const writtenBefore = databaseWritten(dbFile);
      const kotTap = await page.evaluate(
        async ({ insideTraining, offset, passes }) => {
          if (insideTraining) {
            // The opening's own pass: tapped `offset` ms after it began.
            while (window.__benchTraining.length === passes) await new Promise((resolve) => setTimeout(resolve, 1));
            const wait = window.__benchTraining[passes].start + offset - performance.now();
            if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
          }
          window.__benchTrace = [];
          const button = [...document.querySelectorAll('button')].find((candidate) => candidate.textContent?.trim() === 'Print KOT (F3)');
          const at = performance.timeOrigin + performance.now();
          button.click();
          return at;
        },
        { insideTraining, offset: (round * 13) % 100, passes },
      );
      const kot = await nextJob(kitchen, kitchenBefore + 1, 'the KOT at the kitchen printer');
      const checkpointed = databaseWritten(dbFile) !== writtenBefore;
      const kotTrace = await page.evaluate(() => {
        const trace = window.__benchTrace;
        window.__benchTrace = null;
        const from = trace[0]?.start ?? 0;
        const to = Math.max(...trace.map((entry) => entry.end ?? entry.start));
        const overlapping = (span) => span.start <= to && (span.end ?? Infinity) >= from;
        trace.longTasks = window.__benchLongTasks.filter(overlapping);
        trace.training = window.__benchTraining.filter(overlapping);
        return { entries: trace, longTasks: trace.longTasks, training: trace.training };
      });
      const kotFloor = await sendRaw(kitchen, kot.bytes);

      const [order] = (await ipc(program, 'db_execute_raw', { sql: 'SELECT id, total_amount FROM orders WHERE table_id = ?', params: [`bench-t${round}`] })).body;
      await page.evaluate((id) => (location.hash = `#/billing/settle/${id}`), order.id);
      await page.getByRole('heading', { name: 'Receipt Preview' }).waitFor({ timeout: 20000 });
      await page.getByPlaceholder('0.00').fill(String(Math.ceil(Number(order.total_amount) / 100) * 100 + 100));
      const counterBefore = counter.jobs().length;
      const settleTap = await page.evaluate(() => {
        window.__benchTrace = [];
        const button = [...document.querySelectorAll('button')].find((candidate) => candidate.textContent?.trim() === 'Settle & Print');
        const at = performance.timeOrigin + performance.now();
        button.click();
        return at;
      });
      const bill = await nextJob(counter, counterBefore + 1, 'the bill at the bill printer');
      const settleTrace = await page.evaluate(() => {
        const trace = window.__benchTrace;
        window.__benchTrace = null;
        return trace;
      });
      const billFloor = await sendRaw(counter, bill.bytes);
      await page.waitForFunction(() => location.hash === '#/tables', null, { timeout: 20000 });
      rounds.push({ kot: kot.lastByteAt - kotTap, kotFloor, settle: bill.lastByteAt - settleTap, billFloor, kotTrace: kotTrace.entries, kotPage: kotTrace, checkpointed, settleTrace });
      if (process.env.BENCH_DEBUG) console.error(`[bench] round ${round} done at ${((now() - benchStart) / 1000).toFixed(1)} s`);
    }
    return rounds;
  };
  const rounds = await tapRounds(0, ROUNDS + WARMUP);

  // A month of paid history (three lines an order): every opening of the billing screen trains the
  // suggestions over it, while the cashier adds dishes and taps Print KOT.
  const dayMs = 86_400_000;
  for (let start = 0; start < HISTORY_ORDERS; start += 1000) {
    const operations = [];
    for (let i = start; i < Math.min(HISTORY_ORDERS, start + 1000); i += 1) {
      const id = `bench-paid-${i}`;
      const at = stamp - dayMs - Math.floor((i / HISTORY_ORDERS) * 28 * dayMs);
      operations.push({
        type: 'insert',
        table: 'orders',
        data: { id, restaurant_id: RESTAURANT, order_number: 1_000_000 + i, status: 'PAID', order_type: 'DINE_IN', table_name: 'T1', subtotal: 300, total_amount: 315, payment_mode: 'CASH', staff_name: 'Bench', created_at: at, updated_at: at },
      });
      for (let line = 0; line < 3; line += 1) {
        const dish = (i * 3 + line) % DISHES;
        operations.push({
          type: 'insert',
          table: 'order_items',
          data: { id: `${id}-${line}`, restaurant_id: RESTAURANT, order_id: id, menu_item_id: `bench-dish-${dish}`, name: `Dish ${String(dish).padStart(3, '0')}`, price: 100 + dish, quantity: 1 + (line % 2), notes: 'less spicy', kot_printed: 1, printed_quantity: 1 + (line % 2), created_at: at, updated_at: at },
        });
      }
    }
    const stored = await ipc(program, 'db_batch', { operations });
    if (stored.status !== 200) throw new Error(`cannot seed the history: ${JSON.stringify(stored.body)}`);
  }
  const historyRounds = (await tapRounds(ROUNDS + WARMUP, ROUNDS + WARMUP)).slice(WARMUP);
  const trainingRounds = (await tapRounds(2 * (ROUNDS + WARMUP), ROUNDS + WARMUP, true)).slice(WARMUP);

  // The older figure: the order stored through the data bridge in one batch, then printKOT alone.
  const direct = await evaluateWithExports(
    page,
    async (exports, { rounds, restaurant }) => {
      const store = exports.find((value) => typeof value?.getState?.()?.printKOT === 'function');
      const db = window.electronAPI.db;
      const results = [];
      for (let round = 0; round < rounds; round++) {
        const started = performance.now();
        const orderId = `bench-kot-${round}-${Date.now()}`;
        const at = Date.now();
        const lines = ['Paneer Tikka', 'Butter Naan', 'Dal Makhani', 'Sweet Lassi'].map((name, i) => ({
          type: 'insert',
          table: 'order_items',
          data: { id: `${orderId}-${i}`, restaurant_id: restaurant, order_id: orderId, menu_item_id: `m${i}`, name, price: 100 + i, quantity: 1 + (i % 3), created_at: at },
        }));
        await db.batch([
          { type: 'insert', table: 'orders', data: { id: orderId, restaurant_id: restaurant, order_number: 27051000000 + round, status: 'ACTIVE', order_type: 'DINE_IN', table_name: 'T1', created_at: at } },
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
    { rounds: PRINT_ROUNDS, restaurant: RESTAURANT },
  );

  const measured = rounds.slice(WARMUP);
  const figure = (list) => `median ${percentile(list, 50).toFixed(1)} ms, p95 ${percentile(list, 95).toFixed(1)} ms`;
  const ratio = (key, floorKey) => {
    const values = measured.map((r) => r[key]);
    const floors = measured.map((r) => r[floorKey]);
    return `${figure(values)} | floor ${figure(floors)} | ratio ${(percentile(values, 50) / percentile(floors, 50)).toFixed(0)}x`;
  };
  console.log(`tap "Print KOT" (${LINES} lines) to the last byte at the printer: ${ratio('kot', 'kotFloor')} (n=${measured.length})`);
  console.log(`tap "Settle & Print" to the last byte of the bill: ${ratio('settle', 'billFloor')} (n=${measured.length})`);
  const tail = (list) => `p50 ${percentile(list, 50).toFixed(1)} ms, p90 ${percentile(list, 90).toFixed(1)} ms, max ${Math.max(...list).toFixed(1)} ms`;
  for (const [label, key, floorKey] of [['"Print KOT"', 'kot', 'kotFloor'], ['"Settle & Print"', 'settle', 'billFloor']]) {
    const values = historyRounds.map((r) => r[key]);
    const floors = historyRounds.map((r) => r[floorKey]);
    const p50 = percentile(values, 50);
    console.log(
      `with ${HISTORY_ORDERS} paid orders of history, tap ${label}: ${tail(values)} | p90/p50 ${(percentile(values, 90) / p50).toFixed(2)} | floor ${tail(floors)} | ratio ${(p50 / percentile(floors, 50)).toFixed(0)}x (n=${values.length})`,
    );
  }
  {
    const values = trainingRounds.map((r) => r.kot);
    const inside = trainingRounds.filter((r) => r.kotPage.training.length > 0).length;
    const calm = percentile(historyRounds.map((r) => r.kot), 50);
    console.log(
      `with ${HISTORY_ORDERS} paid orders of history, tap "Print KOT" 0-100 ms into a training pass: ${tail(values)} | p90/p50 ${(percentile(values, 90) / percentile(values, 50)).toFixed(2)} (target <= 2, max under 100 ms), p90 / the taps' p50 outside a pass ${(percentile(values, 90) / calm).toFixed(2)} | taps that overlapped the pass ${inside} of ${values.length}`,
    );
  }
  for (const [label, key] of [['stored order then printKOT (create, format, print)', 'total'], ['printKOT alone', 'print']]) {
    console.log(`${label}: ${figure(direct.map((t) => t[key]))} over ${PRINT_ROUNDS} rounds`);
  }

  // The profile of the last round: each command, and how long the page waited for it.
  const byTime = [...historyRounds].sort((a, b) => b.kot - a.kot);
  const traced = [
    ['Print KOT', measured.at(-1).kotTrace, null],
    ['Settle & Print', measured.at(-1).settleTrace, null],
    ...byTime.slice(0, 3).map((round, rank) => [`Print KOT over the history, slowest #${rank + 1} (${round.kot.toFixed(1)} ms)`, round.kotTrace, round.kotPage]),
    ...[...trainingRounds]
      .sort((a, b) => b.kot - a.kot)
      .slice(0, 2)
      .map((round, rank) => [`Print KOT inside a training pass, slowest #${rank + 1} (${round.kot.toFixed(1)} ms)`, round.kotTrace, round.kotPage]),
  ];
  for (const [label, trace, page] of traced) {
    const first = trace[0]?.start ?? 0;
    const printAt = trace.findIndex((entry) => entry.cmd === 'printer_print');
    console.log(`${label}: ${printAt < 0 ? trace.length : printAt} commands before printer_print (${trace.length} while traced):`);
    for (const entry of process.env.BENCH_DEBUG ? trace : trace.slice(0, printAt < 0 ? trace.length : printAt + 1)) {
      console.log(`  +${(entry.start - first).toFixed(1).padStart(6)} ms ${((entry.end ?? entry.start) - entry.start).toFixed(1).padStart(5)} ms  ${entry.cmd} ${entry.what}`);
    }
    if (!page) continue;
    const span = (entry) => `+${(entry.start - first).toFixed(1)} ms for ${entry.end === undefined ? 'still running' : `${(entry.end - entry.start).toFixed(1)} ms`}`;
    console.log(`  page long tasks meanwhile: ${page.longTasks.map(span).join(', ') || 'none'}; training pass: ${page.training.map(span).join(', ') || 'none'}`);
  }
  const checkpointTaps = historyRounds.filter((round) => round.checkpointed);
  const slowTaps = historyRounds.filter((round) => round.kot > 2 * percentile(historyRounds.map((r) => r.kot), 50));
  console.log(
    `taps over the history slower than 2x p50: ${slowTaps.length}, of them during a training pass ${slowTaps.filter((round) => round.kotPage.training.length > 0).length}, beside a long task of the page ${slowTaps.filter((round) => round.kotPage.longTasks.length > 0).length}, whose commit checkpointed the log into the database file ${slowTaps.filter((round) => round.checkpointed).length}`,
  );
  if (checkpointTaps.length > 0) {
    console.log(`taps over the history that checkpointed the log: ${checkpointTaps.length}, ${checkpointTaps.map((round) => `${round.kot.toFixed(1)} ms`).join(', ')}`);
  }
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
  await Promise.all([kitchen.close(), counter.close(), cloud.close()]);
}
