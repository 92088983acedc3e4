// KOT printing in the real program to the network printer stand-in: the page's printer store saves
// the stand-in, prints a KOT of an order the cart does not hold, and the order records what went
// to the kitchen; with the printer off the KOT waits in the print queue, outlives a reload and
// prints when the printer comes back, leaving the same records.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { evaluateWithExports, ipc, openInterface, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'r-e2e-print';

/**
 * Runs `body(store, queue, arg)` in the page with the page's printer store and print queue, found
 * among the loaded modules by their shape.
 */
function withPrintModules(page, body, arg) {
  const find = (exports, { body, arg }) => {
    const store = exports.find((value) => typeof value?.getState?.()?.printKOT === 'function');
    const queue = exports.find((value) => typeof value?.retryJob === 'function' && typeof value?.enqueue === 'function');
    if (!store || !queue) throw new Error('the page has not loaded the printer store and print queue');
    return new Function('store', 'queue', 'arg', `return (${body})(store, queue, arg);`)(store, queue, arg);
  };
  return evaluateWithExports(page, find, { body: body.toString(), arg });
}

async function sql(program, statement, params = []) {
  const { status, body } = await ipc(program, 'db_execute_raw', { sql: statement, params });
  assert.equal(status, 200, JSON.stringify(body));
  return body;
}

async function insertOrder(program, id, items) {
  const now = Date.now();
  await ipc(program, 'db_insert', {
    table: 'orders',
    data: { id, restaurant_id: RESTAURANT, order_number: 27051000000 + now % 1000, status: 'ACTIVE', order_type: 'DINE_IN', table_name: 'T2', created_at: now },
  });
  for (const [itemId, name, quantity] of items) {
    await ipc(program, 'db_insert', {
      table: 'order_items',
      data: { id: itemId, restaurant_id: RESTAURANT, order_id: id, menu_item_id: `m-${itemId}`, name, price: 120, quantity, created_at: now },
    });
  }
}

/**
 * The KOT marks of one order: its stamp, its lines' flags and the queued UPDATE rows (the page's
 * background push may add CREATE rows for the directly inserted order and lines).
 */
async function marksOf(program, orderId) {
  const [order] = await sql(program, 'SELECT kot_printed_at FROM orders WHERE id = ?', [orderId]);
  const lines = await sql(program, 'SELECT id, kot_printed, printed_quantity FROM order_items WHERE order_id = ? ORDER BY id', [orderId]);
  const rows = await sql(
    program,
    "SELECT entity_type, entity_id, payload FROM sync_queue WHERE operation = 'UPDATE' AND ((entity_type = 'order_items' AND entity_id IN (SELECT id FROM order_items WHERE order_id = ?)) OR (entity_type = 'orders' AND entity_id = ?)) ORDER BY entity_type, entity_id",
    [orderId, orderId],
  );
  return { order, lines, rows: rows.map((row) => ({ ...row, payload: JSON.parse(row.payload) })) };
}

function assertMarked(marks, lines) {
  assert.ok(marks.order.kot_printed_at > 0, 'the order has kot_printed_at');
  assert.deepEqual(
    marks.lines.map((l) => [l.id, l.kot_printed, l.printed_quantity]),
    lines.map(([id, , quantity]) => [id, 1, quantity]),
  );
  const itemRows = marks.rows.filter((r) => r.entity_type === 'order_items');
  assert.deepEqual(
    itemRows.map((r) => [r.entity_id, r.payload.kot_printed, r.payload.printed_quantity]),
    lines.map(([id, , quantity]) => [id, 1, quantity]),
    'one sync row per printed item',
  );
  const orderRows = marks.rows.filter((r) => r.entity_type === 'orders');
  assert.equal(orderRows.length, 1);
  assert.equal(orderRows[0].payload.kot_printed_at, marks.order.kot_printed_at);
}

let printer;
let stack;
let program;
let browser;
let page;

before(async () => {
  stack = await startStack(null, { printers: 1 });
  ({ printer, program, browser } = stack);
  page = await openInterface(browser.context, program);
  await page.evaluate((restaurant) => localStorage.setItem('restaurant.id', restaurant), RESTAURANT);
});

after(() => stack?.stop());

test('a KOT of an order outside the cart reaches the printer and marks the order', async () => {
  const lines = [
    ['kot1-a', 'Paneer Tikka', 2],
    ['kot1-b', 'Sweet Lassi', 1],
  ];
  await insertOrder(program, 'order-kot-1', lines);
  const connected = await withPrintModules(page, (store, _queue, port) => store.getState().connectToNetDevice('127.0.0.1', port), printer.port);
  assert.equal(connected, true);
  assert.equal(printer.jobs().length, 0, 'the check sends no job');

  const printed = await withPrintModules(page, (store) =>
    store.getState().printKOT({ id: 'order-kot-1', orderType: 'DINE_IN', tableName: 'T2', createdAt: new Date().toISOString(), items: [] }, 'Spice Route'),
  );
  assert.equal(printed, true);
  await waitFor(() => printer.jobs().length === 1, { what: 'the KOT at the printer' });
  const [text] = printer.texts();
  for (const part of ['KOT - NEW ITEMS', 'Paneer Tikka', 'Sweet Lassi', 'T2']) assert.ok(text.includes(part), `${part} in ${text}`);

  await waitFor(async () => (await marksOf(program, 'order-kot-1')).rows.length === 3, { what: 'the KOT marks' });
  assertMarked(await marksOf(program, 'order-kot-1'), lines);
});

test('with the printer off the KOT waits in the queue, outlives a reload and prints on its return', async () => {
  const lines = [['kot2-a', 'Masala Dosa', 3]];
  await insertOrder(program, 'order-kot-2', lines);
  printer.clear();
  await printer.stop();

  const printed = await withPrintModules(page, (store) =>
    store.getState().printKOT({ id: 'order-kot-2', orderType: 'DINE_IN', tableName: 'T2', createdAt: new Date().toISOString(), items: [] }, 'Spice Route'),
  );
  assert.equal(printed, false);
  assert.equal(await withPrintModules(page, (_store, queue) => queue.getPendingCount()), 1);

  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => typeof window.__TAMRIX_INTERNALS__?.invoke === 'function');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('tamrix.print_queue') ?? '[]'));
  assert.deepEqual(stored.map((job) => [job.orderId, job.jobType]), [['order-kot-2', 'KOT']]);
  assert.equal(await withPrintModules(page, (_store, queue) => queue.getPendingCount()), 1);
  assert.equal((await marksOf(program, 'order-kot-2')).order.kot_printed_at, null);

  await printer.restart();
  await waitFor(() => printer.jobs().length === 1, { timeout: 20000, what: 'the queued KOT at the printer' });
  assert.ok(printer.texts()[0].includes('Masala Dosa'));
  await waitFor(async () => (await marksOf(program, 'order-kot-2')).rows.length === 2, { what: 'the queued KOT marks' });
  assertMarked(await marksOf(program, 'order-kot-2'), lines);
  await waitFor(async () => (await withPrintModules(page, (_store, queue) => queue.getPendingCount())) === 0, { what: 'an empty queue' });
});
