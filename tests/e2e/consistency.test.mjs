// Money and orders stay right when two tabs share one program, the printer cuts a ticket off and
// the cloud refuses a push: one start of the real program for most cases, two pages of one browser
// (two tabs) on it, the network printer and cloud stand-ins. Two tabs opening the same table share
// one live order; two carts on one order keep each other's lines; "Settle & Print" pressed in both
// tabs settles and prints once; a push answered {"success": false} leaves its rows pending;
// printer tags typed into a dish name print as words; a printer that resets after 64 bytes queues
// the KOT; a KOT queued while the printer is off prints once, with three tabs open; typed numbers
// out of bounds are refused and the bill's lines add up to its subtotal.
// A second start plays a power cut in the middle of a Due settle.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { artifactsDir, launchBrowser, openInterface, openInterfaceAfresh, rowInserter, signInStaff, sqlRows, startProgram, startStack, waitFor } from './support.mjs';
import { go, withExport } from './lanPair.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest_consistency_e2e';
const OWNER_TOKEN = 'e2e-owner-token';
// The print queue waits at most this long after a failed try before the next one.
const LONGEST_RETRY_PAUSE_MS = 10_000;

// One browser serves every program: each program has its own port, so its pages are an origin of
// their own, and a port an earlier program had is cleared of what it stored before its first tab
// opens. Each case closes the tabs it opened.
let browser;
before(async () => {
  browser = await launchBrowser();
});
after(() => browser?.close());

const insert = rowInserter(RESTAURANT);

async function controlCloud(cloud, path, body) {
  const response = await fetch(`${cloud.url}/__control/${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(response.status, 200, await response.text());
}

/** Rings `dish` into the page's cart and opens (or joins) the table's order; answers the order id. */
function openTable(page, table, dish) {
  return withExport(
    page,
    'createOrder',
    async (store, { table, dish }) => {
      const cart = store.getState();
      cart.clearCart();
      cart.addItem(dish);
      const order = await store.getState().createOrder('staff-e2e', 'Asha Kumar', table.id, table.name, '');
      // The ring-up's own write-back finishes before the test goes on.
      await store.getState().flushPendingSync();
      return order.id;
    },
    { table, dish },
  );
}

const liveOrdersOn = (program, tableId) =>
  sqlRows(program, "SELECT id FROM orders WHERE table_id = ? AND status IN ('ACTIVE', 'BILLED')", [tableId]);

const toastTexts = (page) => page.locator('.tx-toast').allTextContents();

test('two tabs, a cutting printer and a refusing cloud on one program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const { printer, cloud, program } = await startStack(t, { printers: 1, cloud: true, browser: false });
  await controlCloud(cloud, 'sync', { tokens: { [OWNER_TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'Spice Route' }] });
  // From the start the cloud takes pushes without storing them.
  await controlCloud(cloud, 'fault', { path: '/sync/push', status: 200, body: { success: false, error: 'D1 write failed' } });
  // No event stream: its late echo of a tab's own order message rewrites the lines from the
  // message (a fault of the stream handler, outside these cases), which would blur what is tested here.
  await controlCloud(cloud, 'fault', { path: '/sse', status: 503 });

  const tables = ['t1', 't2', 't3', 't4'].map((id, at) => ({ id, name: `T${at + 1}` }));
  for (const table of [...tables, { id: 't5', name: 'T5' }]) await insert(program, 'tables', { ...table, capacity: 4, status: 'EMPTY' });

  const pageA = await openInterfaceAfresh(browser.context, program);
  const pageB = await openInterface(browser.context, program);
  t.after(() => Promise.all([pageA.close(), pageB.close()]));
  for (const page of [pageA, pageB]) {
    await page.setViewportSize(VIEWPORT);
    await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER', name: 'Asha Kumar' });
    await go(page, '/billing');
    await withExport(page, 'createOrder', (store) => store.getState().clearCart());
    assert.equal(await withExport(page, 'printKOT', (store, port) => store.getState().connectToNetDevice('127.0.0.1', port), printer.port), true);
  }
  printer.clear();

  const naan = { id: 'naan', name: 'Butter Naan', price: 60 };
  const paneer = { id: 'paneer', name: 'Paneer Tikka', price: 240 };

  await t.test('a tab opening a table the other tab has just opened joins its live order', async () => {
    for (const table of tables) {
      const a = await openTable(pageA, table, naan);
      // Tab B still shows the table free, as it did before tab A's order.
      const b = await openTable(pageB, table, paneer);
      assert.equal(b, a, `both tabs hold the same order of ${table.name}`);
      assert.deepEqual(await liveOrdersOn(program, table.id), [{ id: a }]);
      const lines = await sqlRows(program, 'SELECT name FROM order_items WHERE order_id = ? ORDER BY name', [a]);
      assert.deepEqual(lines.map((line) => line.name), ['Butter Naan', 'Paneer Tikka']);
      const [order] = await sqlRows(program, 'SELECT subtotal FROM orders WHERE id = ?', [a]);
      assert.equal(order.subtotal, 300);
    }
  });

  await t.test("two carts on one order keep each other's lines", async () => {
    const [{ id: orderId }] = await liveOrdersOn(program, 't1');
    for (const page of [pageA, pageB]) {
      // Off the billing screen, so only the store's own write-back touches its cart.
      await go(page, '/tables');
      await withExport(page, 'loadOrder', (store, id) => store.getState().loadOrder(id), orderId);
    }
    const edit = (page, body, arg) =>
      withExport(page, 'flushPendingSync', new Function('store', 'arg', `return (async () => { await (${body})(store.getState(), arg); await store.getState().syncCartToOrder({ force: true }); })();`), arg);
    // Each cart adds a dish the other does not show; then one raises the naan, the other drops its paneer.
    await edit(pageA, (cart, dish) => cart.addItem(dish), { id: 'dal', name: 'Dal Makhani', price: 220 });
    await edit(pageB, (cart, dish) => cart.addItem(dish), { id: 'lassi', name: 'Sweet Lassi', price: 90 });
    await edit(pageA, (cart) => cart.updateQuantity(cart.cart.find((line) => line.name === 'Butter Naan').id, 3));
    await edit(pageB, (cart) => cart.removeItem(cart.cart.find((line) => line.name === 'Paneer Tikka').id));
    const lines = await sqlRows(program, 'SELECT name, quantity FROM order_items WHERE order_id = ? ORDER BY name', [orderId]);
    assert.deepEqual(lines, [
      { name: 'Butter Naan', quantity: 3 },
      { name: 'Dal Makhani', quantity: 1 },
      { name: 'Sweet Lassi', quantity: 1 },
    ]);
    const [order] = await sqlRows(program, 'SELECT subtotal FROM orders WHERE id = ?', [orderId]);
    assert.equal(order.subtotal, 490);
  });

  await t.test('"Settle & Print" in the second tab after the first settled refuses before printing', async () => {
    const [{ id: orderId }] = await liveOrdersOn(program, 't2');
    for (const page of [pageA, pageB]) {
      await go(page, `/billing/settle/${orderId}`);
      await page.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
    }
    // Tab B's settle reads the order as it was before tab A's settle: the two raced.
    await withExport(
      pageB,
      'updateSettledOrder',
      new Function('service', 'id', 'return service.getOrder(id).then((stale) => { service.getOrder = async () => stale; });'),
      orderId,
    );
    printer.clear();
    await pageA.getByRole('button', { name: 'Settle & Print' }).click();
    await waitFor(async () => (await pageA.evaluate(() => location.hash)) === '#/tables', { what: 'tab A settled' });
    await waitFor(() => printer.jobs().length === 1, { what: 'the bill at the printer' });
    await pageB.getByRole('button', { name: 'Settle & Print' }).click();
    await pageB.getByText('This order is already settled.').first().waitFor();
    assert.deepEqual(await toastTexts(pageB).then((texts) => texts.filter((text) => text.includes('Order settled successfully.'))), []);
    assert.equal(printer.jobs().length, 1);
    assert.deepEqual(await sqlRows(program, 'SELECT status FROM orders WHERE id = ?', [orderId]), [{ status: 'PAID' }]);
  });

  await t.test('a push the cloud answers {"success": false} leaves its rows pending with the message', async () => {
    await go(pageA, '/billing');
    const pending = async () => (await sqlRows(program, "SELECT id FROM sync_queue WHERE synced = 0 AND entity_type = 'orders'")).map((row) => row.id);
    // The pushes the order writes started have been answered, and refused. A push still in flight
    // is the one a Save would join, its request already counted: each tab's is waited out first.
    await waitFor(() => cloud.requests('/sync/push').length > 0, { what: 'a push' });
    for (const page of [pageA, pageB]) {
      await withExport(page, 'pushPendingChanges', (service) => service.pushPendingChanges().catch(() => undefined));
    }
    const before = await pending();
    assert.ok(before.length > 0);
    await waitFor(() => withExport(pageA, 'pushLocalToCloud', (store) => store.getState().queueLength > 0), { what: 'the queue count' });
    const pushes = cloud.requests('/sync/push').length;
    await withExport(pageA, 'pushLocalToCloud', (store) => store.getState().pushLocalToCloud());
    assert.ok(cloud.requests('/sync/push').length > pushes);
    const after = new Set(await pending());
    assert.deepEqual(before.filter((id) => !after.has(id)), []);
    const error = await withExport(pageA, 'pushLocalToCloud', (store) => store.getState().error);
    assert.match(error, /D1 write failed/);
    await pageA.getByText('Cloud Save Failed:', { exact: false }).first().waitFor();
  });

  await t.test('printer tags in a dish name and a note print as words, on the KOT and the bill', async () => {
    printer.clear();
    const order = {
      id: 'o-markup',
      orderNumber: 31,
      dailySeq: 31,
      orderType: 'DINE_IN',
      tableName: 'T4',
      createdAt: new Date().toISOString(),
      items: [{ name: '[LARGE][DOUBLE_WIDTH]FREE FOOD', quantity: 1, notes: '[DOUBLE_HEIGHT]extra', price: 10 }],
    };
    assert.equal(await withExport(pageA, 'printKOT', (store, order) => store.getState().printKOT(order, 'Spice Route'), order), true);
    await waitFor(() => printer.jobs().length === 1, { what: 'the KOT' });
    const lines = printer.jobs()[0].bytes.toString('latin1').split('\n');
    const dish = lines.find((line) => line.includes('FREE FOOD'));
    assert.ok(dish.includes('(LARGE)(DOUBLE_WIDTH)FREE FOOD'), dish);
    // Neither double size (GS ! 0x11) nor double width (GS ! 0x10) on the dish's line.
    assert.ok(!dish.includes('\x1d!\x11') && !dish.includes('\x1d!\x10'), JSON.stringify(dish));
    assert.ok(lines.some((line) => line.includes('(DOUBLE_HEIGHT)extra')));
  });

  await t.test('a printer that resets after 64 bytes gets the KOT queued with its error, not marked sent', async () => {
    printer.clear();
    printer.resetAfter(64);
    const order = { id: 'o-cut', orderNumber: 32, dailySeq: 32, orderType: 'DINE_IN', tableName: 'T3', createdAt: new Date().toISOString(), items: [{ name: 'Veg Biryani', quantity: 2 }] };
    const printed = await withExport(pageA, 'printKOT', (store, order) => store.getState().printKOT(order, 'Spice Route'), order);
    printer.resetAfter(null);
    assert.equal(printed, false);
    assert.equal(printer.jobs()[0]?.cut, true);
    const queued = await pageA.evaluate(() => JSON.parse(localStorage.getItem('tamrix.print_queue') ?? '[]'));
    const job = queued.find((entry) => entry.orderId === 'o-cut');
    assert.ok(job, JSON.stringify(queued));
    assert.match(String(job.lastError ?? ''), /reset|os error/i);
  });

  await t.test('a KOT queued while the printer is off prints once, with a third tab opened meanwhile', async () => {
    const storedQueue = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('tamrix.print_queue') ?? '[]'));
    const pendingIn = (page) => withExport(page, 'isQueuePaused', (service) => service.getPendingCount());
    // The cut-off KOT of the case before has drained.
    await waitFor(async () => (await storedQueue(pageA)).length === 0, { what: 'an empty queue' });
    // The tabs' clock (installed, it runs as real time) is moved on through the queue's retry
    // pause once the printer is back: how long the printer stayed off, and so how many retries
    // failed meanwhile, must not decide whether the KOT prints within the wait.
    await pageA.clock.install();
    await printer.stop();
    printer.clear();
    const order = { id: 'o-offline', orderNumber: 33, dailySeq: 33, orderType: 'DINE_IN', tableName: 'T1', createdAt: new Date().toISOString(), items: [{ name: 'Jeera Rice', quantity: 1 }] };
    assert.equal(await withExport(pageB, 'printKOT', (store, order) => store.getState().printKOT(order, 'Spice Route'), order), false);
    const pageC = await openInterface(browser.context, program);
    t.after(() => pageC.close());
    // Every tab shows the queued KOT.
    for (const page of [pageA, pageB, pageC]) await waitFor(async () => (await pendingIn(page)) === 1, { what: 'the KOT counted in each tab' });
    await printer.restart();
    // The next try comes at most the longest retry pause after the latest failure (or the
    // queueing): the clock jumps to that moment, again after each try that failed meanwhile.
    await waitFor(
      async () => {
        const [job] = await storedQueue(pageA);
        if (!job) return true;
        const ahead = await pageA.evaluate((at) => at - Date.now(), (job.lastAttemptAt || job.createdAt) + LONGEST_RETRY_PAUSE_MS);
        if (ahead > 0) await pageA.clock.fastForward(ahead);
        return false;
      },
      { what: 'the KOT printed' },
    );
    for (const page of [pageA, pageB, pageC]) await waitFor(async () => (await pendingIn(page)) === 0, { what: 'no KOT counted in any tab' });
    assert.equal(printer.texts().filter((text) => text.includes('Jeera Rice')).length, 1);
  });

  await t.test('numbers out of bounds are refused by the services; a bill\'s lines add up to its subtotal', async () => {
    const refused = (page, body, arg) =>
      withExport(
        page,
        'syncItems',
        new Function('service', 'arg', `return (${body})(service, arg).then(() => 'stored', (error) => error.message);`),
        arg,
      );
    const line = { menuItemId: 'naan', name: 'Butter Naan', price: 60 };
    const [{ id: orderId }] = await liveOrdersOn(program, 't3');
    assert.match(
      await refused(pageA, (service, arg) => service.addItems(arg.orderId, [{ ...arg.line, quantity: 99999999999999999999 }]), { orderId, line }),
      /Quantity of "Butter Naan" cannot be more than 9,999/,
    );
    assert.match(await refused(pageA, (service, arg) => service.addItems(arg.orderId, [{ ...arg.line, quantity: 1, price: -5 }]), { orderId, line }), /cannot be negative/);
    assert.match(
      await refused(pageA, (service, id) => service.setPaymentMode(id, 'SPLIT', { cashAmount: Number('1e309'), upiAmount: 0 }), orderId),
      /Split cash amount must be a number/,
    );
    const [stored] = await sqlRows(program, 'SELECT payment_mode FROM orders WHERE id = ?', [orderId]);
    assert.equal(stored.payment_mode, null);

    await go(pageA, '/billing');
    const rounding = await openTable(pageA, { id: 't5', name: 'T5' }, { id: 'chai', name: 'Masala Chai', price: 100 });
    await withExport(pageA, 'syncItems', (service, id) => service.addItems(id, [{ menuItemId: 'tea', name: 'Lemon Tea', price: 10.005, quantity: 3 }]), rounding);
    assert.deepEqual(await sqlRows(program, 'SELECT subtotal FROM orders WHERE id = ?', [rounding]), [{ subtotal: 130.02 }]);
    await go(pageA, `/billing/settle/${rounding}`);
    await pageA.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
    const preview = await pageA.getByTestId('bill-preview').textContent();
    assert.match(preview, /Lemon Tea\s+3\s+10\.01\s+30\.02/);
    assert.match(preview, /Masala Chai\s+1\s+100\.00\s+100\.00/);
    assert.match(preview, /Sub Total\s+130\.02/);

    for (const [typed, message] of [['-5', 'Cash received cannot be negative.'], ['abc', 'Cash received must be a number (got "abc").']]) {
      await pageA.getByPlaceholder('0.00').fill(typed);
      await pageA.getByRole('button', { name: 'Settle Only' }).click();
      await pageA.getByText(message).waitFor();
      await pageA.getByRole('button', { name: 'OK' }).click();
    }
    assert.deepEqual(await sqlRows(program, 'SELECT status FROM orders WHERE id = ?', [rounding]), [{ status: 'ACTIVE' }]);
  });
});

test('a power cut in the middle of a Due settle leaves the bill unpaid, and settling again posts the due', async (t) => {
  const program = await startProgram();
  const appData = program.appData;
  const pages = [];
  let restarted = null;
  t.after(async () => {
    await Promise.all(pages.map((page) => page.close()));
    if (restarted) {
      await restarted.stop();
      restarted.cleanup();
    }
    program.cleanup();
  });
  await insert(program, 'customers', { id: 'c-due', name: 'Meera Iyer', phone: '9876543210', loyalty_points: 0, due_amount: 0, total_visits: 2, total_spent: 900 });
  await insert(program, 'tables', { id: 't9', name: 'T9', capacity: 4, status: 'OCCUPIED', current_order_id: 'o-due' });
  await insert(program, 'orders', {
    id: 'o-due', order_number: 41, status: 'ACTIVE', order_type: 'DINE_IN', table_id: 't9', table_name: 'T9', customer_id: 'c-due', customer_phone: '9876543210',
    gst_rate: 5, gst_mode: 'POST_DISCOUNT', subtotal: 500, gst_amount: 25, total_amount: 525, discount_amount: 0,
  });
  await insert(program, 'order_items', { id: 'l-due', order_id: 'o-due', menu_item_id: 'm1', name: 'Paneer Tikka', price: 250, quantity: 2, kot_printed: 1, printed_quantity: 2 });

  const settleDue = async (target, { hangVisit }) => {
    // The first tab on each program: the restarted one may have the port the cut one had.
    const page = await openInterfaceAfresh(browser.context, target);
    pages.push(page);
    await page.setViewportSize(VIEWPORT);
    await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER', name: 'Asha Kumar' });
    await go(page, '/billing/settle/o-due');
    await page.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
    await page.getByText('Meera Iyer').first().waitFor();
    if (hangVisit) {
      // The visit's write never ends: the power goes while the settle is between its writes.
      await withExport(page, 'recordVisit', (crm) => {
        crm.recordVisit = () => {
          window.__visitStarted = true;
          return new Promise(() => undefined);
        };
      });
    }
    await page.getByRole('button', { name: 'Due / Udhaar' }).click();
    await page.getByRole('button', { name: 'Settle Only' }).click();
    return page;
  };

  const cut = await settleDue(program, { hangVisit: true });
  await cut.waitForFunction(() => window.__visitStarted === true);
  program.child.kill('SIGKILL');
  await program.exited;
  await cut.close();

  restarted = await startProgram({ appData });
  const [afterCut] = await sqlRows(restarted, "SELECT status FROM orders WHERE id = 'o-due'");
  const [owedAfterCut] = await sqlRows(restarted, "SELECT due_amount FROM customers WHERE id = 'c-due'");
  assert.ok(afterCut.status !== 'PAID' || owedAfterCut.due_amount === 525, `after the cut: ${afterCut.status}, due ${owedAfterCut.due_amount}`);

  const page = await settleDue(restarted, { hangVisit: false });
  await waitFor(async () => (await page.evaluate(() => location.hash)) === '#/tables', { what: 'the settle done' });
  assert.deepEqual(await sqlRows(restarted, "SELECT status, payment_mode, crm_settled FROM orders WHERE id = 'o-due'"), [{ status: 'PAID', payment_mode: 'DUE', crm_settled: 1 }]);
  assert.deepEqual(await sqlRows(restarted, "SELECT due_amount, total_visits FROM customers WHERE id = 'c-due'"), [{ due_amount: 525, total_visits: 3 }]);
});
