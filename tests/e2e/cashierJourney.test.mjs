// The cashier's day on one table, through the real program on a fresh data folder, aimed at the
// cloud stand-in with a non-default API key, with two network printer stand-ins saved as the KOT
// and the BILL printer. The owner activates the terminal on the sign-in screen; tables, dishes and
// a WAITER profile are set up; the waiter signs in on the PIN pad, opens an empty table on the
// floor map, rings up two dishes (one by size) with a note holding an ESC "@" and sends the KOT
// with F3; reopens the table, F2, settles in cash with change. Then the floor map's other states:
// grid and list over two rooms, the free-table question (the owner's PIN authorises the waiter's
// cancel), both hubs. Screenshots at 1366×768 go to tests/e2e/artifacts/journey-*.png, the printed
// jobs beside them. The browser keeps full motion (every other spec asks for less), so the main
// flow is also walked with the animations and transitions a user sees by default.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { artifactsDir, dismissToasts, evaluateWithExports, openInterface, rowInserter, sqlRows, startStack, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const API_KEY = 'e2e-journey-key-5150';
const OWNER = { email: 'kiran@thali.in', password: 'masala-77', name: 'Kiran Shah', restaurantId: 'rest_journey', restaurantName: 'Thali House' };
const OWNER_PIN = '4826';
const WAITER = { name: 'Sunil Waiter', pin: '3917' };
const ESC = '\u001b';
const RESET = Buffer.from([0x1b, 0x40]);
const CUT = Buffer.from([0x1d, 0x56]);

const insert = rowInserter(OWNER.restaurantId);

/** Runs `body(value, arg)` in the page with the first loaded export that has `method`. */
function withExport(page, method, body, arg) {
  const find = (exports, { method, body, arg }) => {
    const value = exports.find((entry) => typeof entry?.[method] === 'function' || typeof entry?.getState?.()?.[method] === 'function');
    if (!value) throw new Error(`the page has not loaded anything with ${method}`);
    return new Function('value', 'arg', `return (${body})(value, arg);`)(value, arg);
  };
  return evaluateWithExports(page, find, { method, body: body.toString(), arg });
}

const count = (buffer, part) => {
  let found = 0;
  for (let at = buffer.indexOf(part); at >= 0; at = buffer.indexOf(part, at + 1)) found += 1;
  return found;
};

test("the cashier's journey through the real program", async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const {
    printers: [kitchen, counter],
    cloud,
    program,
    browser,
  } = await startStack(t, {
    printers: 2,
    cloud: true,
    motion: 'full',
    env: { TAMRIX_API_KEY: API_KEY },
    beforeProgram: ({ cloud }) =>
      fetch(`${cloud.url}/__control/account`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ users: [OWNER] }),
      }),
  });

  const page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  const hash = () => page.evaluate(() => location.hash);
  const waitForRoute = (path) => page.waitForFunction((wanted) => location.hash === `#${wanted}`, path, { timeout: 20000 });
  const toast = (text) => page.locator('.tx-toast', { hasText: text }).first().waitFor({ timeout: 15000 });
  const shot = async (name) => {
    await page.mouse.move(0, 0);
    await dismissToasts(page);
    await page.screenshot({ path: join(artifactsDir, `journey-${name}.png`) });
  };
  const openFloor = async () => {
    await page.getByRole('link', { name: 'Dining Floor Map' }).click();
    await waitForRoute('/tables');
    await page.getByRole('heading', { name: 'Order Management Hub' }).waitFor();
  };
  const card = (id) => page.locator(`.floor-card[data-table-id="${id}"]`);
  // The floor map pulls the cloud's table plan, which removes local tables the cloud does not know.
  const addTable = async (data) => {
    await insert(program, 'tables', data);
    const { status: _status, current_order_id: _order, ...plan } = data;
    const seeded = await fetch(`${cloud.url}/__control/sync`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ rows: { tables: [{ restaurant_id: OWNER.restaurantId, status: 'EMPTY', updated_at: Date.now(), ...plan }] } }),
    });
    assert.equal(seeded.status, 200);
  };
  let orderId = '';
  let total = 0;

  await t.test('the owner activates the terminal; the empty floor; tables, dishes, printers and a waiter are set up', async () => {
    await page.getByRole('heading', { name: 'Sign In to Tamrix' }).waitFor();
    await page.getByLabel('Owner Email').fill(OWNER.email);
    await page.getByLabel('Password', { exact: true }).fill(OWNER.password);
    await page.getByRole('button', { name: 'Activate Terminal & Sync' }).click();
    await page.getByRole('heading', { name: 'Set up First Staff Profile' }).waitFor({ timeout: 20000 });
    await page.getByLabel('Security PIN').fill(OWNER_PIN);
    await page.getByRole('button', { name: 'Create Profile & Start POS' }).click();
    await waitForRoute('/dashboard');

    await openFloor();
    await page.getByText('No Tables Configured').waitFor();
    await shot('floor-empty');

    await addTable({ id: 't1', name: 'T1', capacity: 4, status: 'EMPTY' });
    await addTable({ id: 't2', name: 'T2', capacity: 2, status: 'EMPTY' });
    await insert(program, 'categories', { id: 'cat-main', name: 'Main Course', sort_order: 0 });
    await insert(program, 'menu_items', { id: 'dal', category_id: 'cat-main', name: 'Dal Makhani', price: 220, is_veg: 1, is_available: 1, price_variants: '[{"name":"Half","price":130}]' });
    await insert(program, 'menu_items', { id: 'naan', category_id: 'cat-main', name: 'Butter Naan', price: 50, is_veg: 1, is_available: 1 });

    const printers = [
      { id: 'kitchen', name: 'Kitchen', purpose: 'KOT', port: kitchen.port, isDefault: false },
      { id: 'counter', name: 'Counter', purpose: 'BILL', port: counter.port, isDefault: true },
    ];
    await withExport(
      page,
      'savePrinter',
      (store, list) => {
        for (const { id, name, purpose, port, isDefault } of list) {
          store.getState().savePrinter({ id, name, type: 'NETWORK', address: `127.0.0.1:${port}`, paperWidth: 80, purpose, skipLogo: true, isDefault });
        }
      },
      printers,
    );
    const added = await withExport(page, 'addStaff', (service, waiter) => service.addStaff(waiter.name, 'WAITER', waiter.pin), WAITER);
    assert.equal(added.role, 'WAITER');
    const [staff] = await sqlRows(program, "SELECT pin_hash FROM staff WHERE role = 'WAITER'");
    // Kept only as a salted hash. The digits of the PIN can turn up by chance in its random hex, so
    // the form is what is checked.
    assert.match(String(staff.pin_hash), /^\$pbkdf2\$\d+\$[0-9a-f]{32}\$[0-9a-f]{64}$/);
  });

  await t.test('the waiter signs in on the PIN pad and opens an empty table from the keyboard', async () => {
    await page.reload({ waitUntil: 'load' });
    await page.getByRole('heading', { name: 'Who is working?' }).waitFor({ timeout: 20000 });
    await page.getByRole('button', { name: new RegExp(WAITER.name) }).click();
    for (const digit of WAITER.pin.slice(0, 2)) await page.getByRole('button', { name: digit, exact: true }).click();
    await shot('pin-pad');
    for (const digit of WAITER.pin.slice(2)) await page.getByRole('button', { name: digit, exact: true }).click();
    await page.waitForFunction(() => !location.hash.startsWith('#/auth'), null, { timeout: 20000 });

    await openFloor();
    await card('t1').getByText('Empty Table').waitFor();
    await shot('floor-map');
    await page.getByRole('button', { name: 'Table T1' }).focus();
    await page.keyboard.press('Enter');
    await waitForRoute('/billing');
  });

  await t.test('two dishes, one by size, a note with an ESC "@": F3 sends one kitchen ticket and nothing to the bill printer', async () => {
    await page.locator('[data-item-id="dal"]').click();
    const picker = page.getByRole('dialog');
    await picker.getByRole('button', { name: /Half/ }).click();
    await picker.waitFor({ state: 'detached' });
    await page.locator('[data-item-id="naan"]').click();
    await page.locator('[data-item-id="naan"]').click();
    await page.locator('.pos-line', { hasText: 'Butter Naan' }).getByPlaceholder('Add note...').fill(`crisp ${ESC}@ edges`);
    await shot('billing');

    await page.keyboard.press('F3');
    await waitFor(() => kitchen.jobs().length === 1, { what: 'the KOT at the kitchen printer' });
    const bytes = kitchen.jobs()[0].bytes;
    const text = kitchen.texts()[0];
    writeFileSync(join(artifactsDir, 'journey-kot.bin'), bytes);
    writeFileSync(join(artifactsDir, 'journey-kot.txt'), text);
    assert.deepEqual(bytes.subarray(0, 2), RESET, 'the ticket starts with the printer reset');
    assert.equal(count(bytes, RESET), 1, 'the note adds no second reset');
    assert.ok(bytes.lastIndexOf(CUT) > bytes.length - 8, 'the ticket ends with the cut');
    assert.match(text, /KOT - NEW ITEMS/);
    assert.match(text, /\bT1\b/);
    assert.match(text, /\s1\s+Dal Makhani \(Half\)/);
    assert.match(text, /\s2\s+Butter Naan/);
    assert.match(text, /crisp\s+@ edges/);
    assert.equal(counter.jobs().length, 0, 'the bill printer receives nothing');

    await waitFor(async () => (await page.locator('.pos-line__new').count()) === 0, { what: 'the lines marked sent' });
    const [order] = await sqlRows(program, "SELECT id, total_amount, table_id FROM orders WHERE status = 'ACTIVE'");
    assert.equal(order.table_id, 't1');
    orderId = order.id;
    total = Number(order.total_amount);
    assert.ok(total > 0);

    await openFloor();
    await card('t1').locator('.tx-badge', { hasText: 'Occupied' }).waitFor();
    await card('t1').getByText(new RegExp(`₹${Math.round(total)} • \\d+m`)).waitFor();
    await shot('floor-occupied');
  });

  await t.test('reopened, F2, cash above the total and "Settle & Print": one bill, the table free', async () => {
    await page.getByRole('button', { name: 'Table T1' }).click();
    await waitForRoute('/billing');
    await page.locator('.pos-line', { hasText: 'Butter Naan' }).waitFor();
    await page.keyboard.press('F2');
    await waitForRoute(`/billing/settle/${orderId}`);
    await page.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
    const cash = Math.ceil(total / 100) * 100 + 100;
    await page.getByPlaceholder('0.00').fill(String(cash));
    await shot('settlement');
    await page.getByRole('button', { name: 'Settle & Print' }).click();
    await waitFor(async () => (await hash()) === '#/tables', { timeout: 20000, what: 'back on the floor map' });

    await waitFor(() => counter.jobs().length === 1, { what: 'the bill at the bill printer' });
    const bill = counter.texts()[0];
    writeFileSync(join(artifactsDir, 'journey-bill.txt'), bill);
    assert.match(bill, new RegExp(`Bill Total\\s+${total.toFixed(2)}`));
    assert.match(bill, /CASH/);
    assert.match(bill, new RegExp(`Amount Received\\s+${cash.toFixed(2)}`));
    assert.match(bill, new RegExp(`Balance\\s+${(cash - total).toFixed(2)}`));
    assert.equal(kitchen.jobs().length, 1, 'the kitchen printer receives nothing more');
    await card('t1').locator('.tx-badge', { hasText: 'Available' }).waitFor();
  });

  await t.test('the database and the cloud stand-in hold the settled order', async () => {
    const [order] = await sqlRows(program, 'SELECT status, payment_mode FROM orders WHERE id = ?', [orderId]);
    assert.deepEqual(order, { status: 'PAID', payment_mode: 'CASH' });
    const lines = await sqlRows(program, 'SELECT quantity, printed_quantity, kot_printed FROM order_items WHERE order_id = ?', [orderId]);
    assert.equal(lines.length, 2);
    for (const line of lines) assert.deepEqual([line.kot_printed, line.printed_quantity], [1, line.quantity]);
    await waitFor(async () => {
      const [table] = await sqlRows(program, "SELECT status, current_order_id FROM tables WHERE id = 't1'");
      return table.status === 'EMPTY' && table.current_order_id === null;
    }, { what: 'the table EMPTY without order' });
    const queued = await sqlRows(program, 'SELECT DISTINCT entity_type FROM sync_queue WHERE entity_id IN (?, ?)', [orderId, 't1']);
    assert.deepEqual(queued.map((row) => row.entity_type).sort(), ['orders', 'tables']);

    const notices = () => cloud.requests('/notify').filter((entry) => entry.method === 'POST');
    await waitFor(() => notices().some((entry) => entry.body?.type === 'ORDER_STATUS_UPDATE' && entry.body.status === 'PAID'), { what: 'the PAID notice' });
    const tableStates = notices()
      .filter((entry) => entry.body?.type === 'TABLE_STATUS_UPDATE' && entry.body.tableId === 't1')
      .map((entry) => entry.body.status);
    const occupied = tableStates.indexOf('OCCUPIED');
    assert.ok(occupied >= 0 && tableStates.indexOf('EMPTY', occupied) > occupied, JSON.stringify(tableStates));
    const keyed = notices().filter((entry) => ['TABLE_STATUS_UPDATE', 'ORDER_STATUS_UPDATE'].includes(entry.body?.type));
    for (const entry of keyed) assert.equal(entry.headers['x-api-key'], API_KEY, JSON.stringify(entry.body));
  });

  await t.test('grid and list over two rooms, the free-table question, both hubs', async () => {
    await addTable({ id: 'g1', name: 'G1', capacity: 4, status: 'OCCUPIED', current_order_id: 'o_g1', section_id: 'garden', section_name: 'Garden' });
    await addTable({ id: 'g2', name: 'G2', capacity: 6, status: 'EMPTY', section_id: 'garden', section_name: 'Garden' });
    await addTable({ id: 'r1', name: 'R1', capacity: 2, status: 'EMPTY', section_id: 'terrace', section_name: 'Terrace' });
    // The floor map counts minutes on a clock it moves every 15 s: opened 18.5 min ago, G1 reads
    // 18m (or 19m) whichever tick the screen is on, so nothing waits for the next tick.
    const order = { status: 'ACTIVE', gst_rate: 5, gst_mode: 'POST_DISCOUNT', discount_amount: 0, staff_name: WAITER.name, created_at: Date.now() - 18.5 * 60_000 };
    await insert(program, 'orders', { ...order, id: 'o_g1', order_number: 41, order_type: 'DINE_IN', table_id: 'g1', table_name: 'G1', section_name: 'Garden', subtotal: 400, gst_amount: 20, total_amount: 420 });
    await insert(program, 'orders', { ...order, id: 'o_take', order_number: 42, order_type: 'TAKEAWAY', table_id: 'TAKEAWAY', source: 'DIRECT', customer_phone: '9800011122', subtotal: 100, gst_amount: 5, total_amount: 105 });
    await insert(program, 'orders', { ...order, id: 'o_online', order_number: 43, order_type: 'DELIVERY', source: 'ONLINE', status: 'PENDING_ACCEPTANCE', subtotal: 260, gst_amount: 13, total_amount: 273 });
    for (const [id, orderId, name, price, quantity] of [['l_g1', 'o_g1', 'Dal Makhani', 200, 2], ['l_take', 'o_take', 'Butter Naan', 50, 2], ['l_online', 'o_online', 'Dal Makhani', 130, 2]]) {
      await insert(program, 'order_items', { id, order_id: orderId, menu_item_id: 'dal', name, price, quantity, kot_printed: 0, printed_quantity: 0 });
    }
    await page.getByRole('button', { name: 'Refresh Floor' }).click();
    await page.getByRole('button', { name: 'Garden' }).click();
    await card('g1').getByText(/₹420 • 1[89]m/).waitFor();
    await shot('rooms-grid');
    await page.getByRole('button', { name: 'List' }).click();
    await page.getByRole('columnheader', { name: 'Running Total' }).waitFor();
    await shot('rooms-list');
    await page.getByRole('button', { name: 'Grid' }).click();

    await card('g1').getByRole('button', { name: 'Free Table' }).click();
    const question = page.getByRole('alertdialog');
    await question.getByText('Active Order #41 (₹420) is currently linked to this table. Cancel it and free G1?').waitFor();
    await shot('free-table-question');
    await page.keyboard.press('Escape');
    await question.waitFor({ state: 'detached' });
    assert.equal((await sqlRows(program, "SELECT status FROM orders WHERE id = 'o_g1'"))[0].status, 'ACTIVE');

    await card('g1').getByRole('button', { name: 'Free Table' }).click();
    await question.waitFor();
    // The question moves the keyboard onto its confirming button: Enter answers it.
    await waitFor(() => page.evaluate(() => document.activeElement?.textContent === 'Cancel & Free Table'), { what: 'the focus on the confirming button' });
    await page.keyboard.press('Enter');
    // The waiter has no right to cancel a saved order: the owner authorises it with their PIN.
    await page.getByRole('heading', { name: 'Authorize Cancellation of Order #41' }).waitFor();
    for (const digit of OWNER_PIN) await page.getByRole('dialog').getByRole('button', { name: digit, exact: true }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Authorize' }).click();
    await toast('Cancelled order #41 & freed Table G1.');
    assert.equal((await sqlRows(program, "SELECT status FROM orders WHERE id = 'o_g1'"))[0].status, 'CANCELLED');
    await card('g1').getByText('Empty Table').waitFor();

    await page.getByRole('tab', { name: 'Takeaway Hub (1)' }).click();
    await page.getByText('Takeaway #42').waitFor();
    await shot('takeaway-hub');
    await page.getByRole('tab', { name: 'Delivery Hub (1)' }).click();
    await page.getByText('Delivery #43').waitFor();
    await shot('delivery-hub');
  });
});
