// Stock consumption by recipes in Chromium against the real program, signed in as a cashier: an
// order of two dishes sharing flour (one recipe in grams, the flour kept in kg) and a dish with only
// a custom ingredient is billed, then settled; the page reloads and the reconciler runs at the main
// layout's start; cancelling gives the stock back once. The order and inventory services are
// bundled from source and run in the program's page, on its bridge.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { bundlePageModules, ipc, openInterface, signInStaff, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'rest-e2e-recipes';
const FLOUR_START = 5;

let stack;
let program;
let browser;
let page;
let bundle;

async function sql(text, params = []) {
  const { status, body } = await ipc(program, 'db_execute_raw', { sql: text, params });
  assert.equal(status, 200, JSON.stringify(body));
  return body;
}

async function seed(table, rows) {
  const operations = rows.map((row) => ({ type: 'insert', table, id: row.id, data: { restaurant_id: RESTAURANT, updated_at: 1, ...row } }));
  const { status, body } = await ipc(program, 'db_batch', { operations });
  assert.equal(status, 200, JSON.stringify(body));
}

async function loadServices() {
  await page.waitForFunction(() => window.electronAPI != null);
  await page.evaluate(bundle);
}

/** Runs one service call in the page: `call` is "<service>.<operation>". */
const run = (call, ...args) =>
  page.evaluate(
    ({ call, args }) => {
      const [service, operation] = call.split('.');
      return window.TamrixConsumption[service][operation](...args);
    },
    { call, args },
  );

const ledger = (orderId) =>
  sql('SELECT id, inventory_item_id, transaction_type, quantity_delta, note, unit_cost FROM stock_transactions WHERE order_id = ? ORDER BY rowid', [orderId]);
const stockOf = async (id) => Number((await sql('SELECT current_stock FROM inventory_items WHERE id = ?', [id]))[0].current_stock);
const queued = async (entityType) =>
  (await sql('SELECT entity_id, operation, payload FROM sync_queue WHERE entity_type = ? ORDER BY rowid', [entityType])).map((row) => ({
    ...row,
    payload: JSON.parse(row.payload),
  }));
/**
 * The consumption marks queued for an order, oldest first. The page's sync cycle compacts the queue
 * on its own timer, folding an order's status update and its mark into one row, so only the mark's
 * value is compared, whichever row carries it.
 */
const markRows = async (orderId) =>
  (await queued('orders'))
    .filter((row) => row.entity_id === orderId && 'consumption_applied' in row.payload)
    .map((row) => ({ consumption_applied: row.payload.consumption_applied }));
const stockRows = async () => (await queued('inventory_items')).filter((row) => row.operation === 'UPDATE');

before(async () => {
  stack = await startStack(null);
  ({ program, browser } = stack);
  ({ script: bundle } = await bundlePageModules('TamrixConsumption', {
    orderService: 'src/billing/orders/orderService.ts#orderService',
    inventoryService: 'src/inventory/inventoryService.ts#inventoryService',
  }));
  page = await openInterface(browser.context, program);
  await signInStaff(page, { restaurant: RESTAURANT, role: 'CASHIER', name: 'Ravi', staffId: 'staff-cashier' });

  const old = Date.now() - 3_600_000;
  await seed('inventory_items', [
    { id: 'flour', name: 'Flour', unit: 'kg', current_stock: FLOUR_START, min_stock_level: 0, cost_per_unit: 40, is_active: 1 },
  ]);
  await seed('consumption_mappings', [
    { id: 'map_naan', menu_item_id: 'm_naan', inventory_item_id: 'flour', quantity_consumed: 100, recipe_unit: 'gm', is_active: 1 },
    { id: 'map_roti', menu_item_id: 'm_roti', inventory_item_id: 'flour', quantity_consumed: 0.15, recipe_unit: 'kg', is_active: 1 },
    { id: 'map_special', menu_item_id: 'm_special', inventory_item_id: '', custom_name: 'Saffron', custom_unit: 'g', quantity_consumed: 1, is_active: 1 },
  ]);
  const order = { status: 'ACTIVE', order_type: 'TAKEAWAY', payment_mode: 'CASH', gst_rate: 5, created_at: old, subtotal: 400, total_amount: 420 };
  await seed('orders', [
    { ...order, id: 'o1', order_number: 1 },
    { ...order, id: 'o2', order_number: 2 },
    // Billed on an earlier run whose consumption never completed.
    { ...order, id: 'o_pending', order_number: 3, status: 'BILLED', consumption_applied: 0, created_at: old - 1000 },
  ]);
  const line = { price: 100, kot_printed: 1, created_at: old };
  await seed('order_items', [
    { ...line, id: 'l1', order_id: 'o1', menu_item_id: 'm_naan', name: 'Naan', quantity: 2 },
    { ...line, id: 'l2', order_id: 'o1', menu_item_id: 'm_roti', name: 'Roti', quantity: 1 },
    { ...line, id: 'l3', order_id: 'o1', menu_item_id: 'm_special', name: 'Saffron Kheer', quantity: 1 },
    { ...line, id: 'l4', order_id: 'o2', menu_item_id: 'm_naan', name: 'Naan', quantity: 1 },
    { ...line, id: 'l5', order_id: 'o_pending', menu_item_id: 'm_roti', name: 'Roti', quantity: 2 },
  ]);
  // The sign-in start already ran the reconciler on an empty database; this start's run is the one that counts.
  await sql("UPDATE orders SET consumption_applied = 0 WHERE id = 'o_pending'");
  await loadServices();
});

after(() => stack?.stop());

test('billing then settling consumes exactly once', async () => {
  await run('orderService.updateStatus', 'o1', 'BILLED');
  await run('orderService.updateStatus', 'o1', 'PAID');

  const sales = await ledger('o1');
  assert.deepEqual(
    sales.map((row) => [row.inventory_item_id, row.transaction_type, row.quantity_delta, row.note, row.unit_cost]),
    [
      ['flour', 'SALE', -0.2, '200 gm converted to 0.2000 kg', 40],
      ['flour', 'SALE', -0.15, null, 40],
    ],
  );
  assert.ok(Math.abs((await stockOf('flour')) - (FLOUR_START - 0.35)) < 1e-9);
  assert.deepEqual((await stockRows()).map((row) => row.entity_id), ['flour']);
  assert.deepEqual(await markRows('o1'), [{ consumption_applied: 1 }]);

  // Paid straight from open: consumed once as well.
  await run('orderService.updateStatus', 'o2', 'PAID');
  assert.deepEqual((await ledger('o2')).map((row) => row.quantity_delta), [-0.1]);
  assert.deepEqual(await markRows('o2'), [{ consumption_applied: 1 }]);
});

test('a reload runs the reconciler, which consumes only what was pending', async () => {
  const before = { o1: await ledger('o1'), o2: await ledger('o2'), stockRows: (await stockRows()).length };
  await signInStaff(page, { restaurant: RESTAURANT, role: 'CASHIER', name: 'Ravi', staffId: 'staff-cashier' });
  await page.evaluate(() => (location.hash = '#/'));
  // The reload dropped the bundled services: the later cases need them back, whatever happens here.
  await loadServices();
  await waitFor(async () => (await sql("SELECT consumption_applied FROM orders WHERE id = 'o_pending'"))[0].consumption_applied === 1, {
    what: 'the pending order consumed',
  });
  assert.deepEqual((await ledger('o_pending')).map((row) => row.quantity_delta), [-0.3]);
  assert.deepEqual(await ledger('o1'), before.o1);
  assert.deepEqual(await ledger('o2'), before.o2);
  assert.equal((await stockRows()).length, before.stockRows + 1);
  assert.ok(Math.abs((await stockOf('flour')) - (FLOUR_START - 0.35 - 0.1 - 0.3)) < 1e-9);
});

test('cancelling gives the stock back once; a second cancel, a release or a deletion add nothing', async () => {
  const sales = await ledger('o1');
  // A paid bill is voided only in the name of its own payment.
  const [{ settle_id: settleId }] = await sql("SELECT settle_id FROM orders WHERE id = 'o1'");
  await run('orderService.updateStatus', 'o1', 'CANCELLED', { voidsSettle: settleId });

  const adjustments = (await ledger('o1')).filter((row) => row.transaction_type === 'ADJUSTMENT');
  assert.deepEqual(
    adjustments.map((row) => [row.quantity_delta, row.note, row.unit_cost]),
    sales.map((sale) => [-sale.quantity_delta, `[REVERSAL_SOURCE:${sale.id}] Cancelled order o1`, sale.unit_cost]),
  );
  const expected = FLOUR_START - 0.1 - 0.3;
  assert.ok(Math.abs((await stockOf('flour')) - expected) < 1e-9);
  assert.deepEqual(await markRows('o1'), [{ consumption_applied: 1 }, { consumption_applied: 0 }]);

  const snapshot = async () => JSON.stringify([await ledger('o1'), await queued('inventory_items'), await queued('stock_transactions')]);
  const settled = await snapshot();
  await run('orderService.updateStatus', 'o1', 'CANCELLED');
  await run('inventoryService.reverseConsumptionForOrder', 'o1');
  await run('inventoryService.reverseConsumeForOrder', 'o1');
  assert.equal(await snapshot(), settled);
  assert.ok(Math.abs((await stockOf('flour')) - expected) < 1e-9);
  // The SALE rows stay, named by their reversals.
  assert.equal((await sql("SELECT COUNT(*) AS n FROM stock_transactions WHERE order_id = 'o1' AND transaction_type = 'SALE' AND deleted_at IS NULL"))[0].n, 2);
});
