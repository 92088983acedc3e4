// The bill settlement screen in Chromium against the real program, one start for every case: a
// seeded dine-in order with a linked customer, its bill sent to the network printer stand-in.
// Screenshots of the payment panel with the linked customer, split, "Cash Short", the manager's
// authorisation, the WhatsApp prompt and bill-only mode; then "Settle & Print" with cash above
// the total, a second settle that posts no second visit, and on a takeaway order a phone only the
// cloud knows linked, a part of its dues paid and a name-only customer set.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { artifactsDir, openInterface, rowInserter, signInStaff, sqlRows, startStack, waitFor, withStore } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest_settle_e2e';

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
const shot = (page, name) => page.screenshot({ path: join(artifactsDir, `settlement-${name}.png`) });

async function controlCloud(cloud, path, body) {
  const response = await fetch(`${cloud.url}/__control/${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(response.status, 200, await response.text());
}

const insert = rowInserter(RESTAURANT);

test('bill settlement through the real program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const { printer, cloud, program, browser } = await startStack(t, { printers: 1, cloud: true });

  await insert(program, 'customers', { id: 'c1', name: 'Meera Iyer', phone: '9876543210', loyalty_points: 0, due_amount: 0, total_visits: 2, total_spent: 900 });
  await insert(program, 'tables', { id: 't1', name: 'T1', capacity: 4, status: 'OCCUPIED', current_order_id: 'o1' });
  await insert(program, 'tables', { id: 't2', name: 'T2', capacity: 4, status: 'OCCUPIED', current_order_id: 'o2' });
  const order = { status: 'ACTIVE', order_type: 'DINE_IN', gst_rate: 5, gst_mode: 'POST_DISCOUNT', subtotal: 500, gst_amount: 25, total_amount: 525, discount_amount: 0 };
  await insert(program, 'orders', { ...order, id: 'o1', order_number: 11, table_id: 't1', table_name: 'T1', customer_id: 'c1', customer_phone: '9876543210' });
  await insert(program, 'orders', { ...order, id: 'o2', order_number: 12, table_id: 't2', table_name: 'T2' });
  await insert(program, 'orders', { ...order, id: 'o3', order_number: 13, order_type: 'TAKEAWAY', table_id: 'TAKEAWAY' });
  for (const [id, orderId] of [['l1', 'o1'], ['l2', 'o2'], ['l3', 'o3']]) {
    await insert(program, 'order_items', { id, order_id: orderId, menu_item_id: 'm1', name: 'Paneer Tikka', price: 250, quantity: 2, kot_printed: 1, printed_quantity: 2 });
  }

  const page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER', name: 'Asha Kumar' });
  await go(page, '/billing/settle/o1');
  await page.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
  assert.equal(await withStore(page, 'printBill', (store, port) => store.getState().connectToNetDevice('127.0.0.1', port), printer.port), true);
  printer.clear();

  await t.test('payment panel with the linked customer, split, cash short, manager authorisation and WhatsApp prompt', async () => {
    await page.getByText('Meera Iyer').first().waitFor();
    await shot(page, 'payment-panel');
    await page.getByLabel('Split Pay').check();
    await page.getByText('SPLIT PAYMENT: Cash + UPI Components').waitFor();
    await shot(page, 'split');
    await page.getByLabel('Split Pay').uncheck();

    await page.getByPlaceholder('0.00').fill('500');
    await page.getByRole('button', { name: 'Settle Only' }).click();
    await page.getByText('Short by ₹25.00.', { exact: false }).waitFor();
    await shot(page, 'cash-short');
    await page.getByRole('button', { name: 'Cancel' }).click();

    await page.getByPlaceholder('Discount % (e.g. 10)').fill('50');
    await page.getByRole('button', { name: 'Apply Discount' }).click();
    await page.getByText('Authorize Discount (50%)').first().waitFor();
    await shot(page, 'manager-authorization');
    await page.keyboard.press('Escape');
    await page.getByText('Authorize Discount (50%)').first().waitFor({ state: 'detached' });

    await page.getByPlaceholder('0.00').fill('');
    await page.getByRole('button', { name: 'Settle & WhatsApp' }).click();
    await page.getByRole('textbox', { name: 'Enter WhatsApp Number' }).waitFor();
    await shot(page, 'whatsapp-prompt');
    await page.keyboard.press('Escape');
    await page.getByRole('textbox', { name: 'Enter WhatsApp Number' }).waitFor({ state: 'detached' });
    const [stored] = await sqlRows(program, 'SELECT status, discount_amount FROM orders WHERE id = ?', ['o1']);
    assert.deepEqual(stored, { status: 'ACTIVE', discount_amount: 0 });
  });

  await t.test('"Settle & Print" with cash above the total: one bill, PAID in CASH, the table free', async () => {
    await page.getByPlaceholder('0.00').fill('600');
    await page.getByRole('button', { name: 'Settle & Print' }).click();
    await waitFor(async () => (await page.evaluate(() => location.hash)) === '#/tables', { what: 'the tables screen' });
    await waitFor(() => printer.jobs().length === 1, { what: 'the bill at the printer' });
    const bill = printer.texts()[0];
    writeFileSync(join(artifactsDir, 'settlement-bill.txt'), bill);
    assert.match(bill, /Bill Total\s+525\.00/);
    assert.match(bill, /Amount Received\s+600\.00/);
    assert.match(bill, /Balance\s+75\.00/);
    const [paid] = await sqlRows(program, 'SELECT status, payment_mode FROM orders WHERE id = ?', ['o1']);
    assert.deepEqual(paid, { status: 'PAID', payment_mode: 'CASH' });
    await waitFor(async () => (await sqlRows(program, "SELECT status FROM tables WHERE id = 't1'"))[0].status === 'EMPTY', { what: 'the table free' });
    const [customer] = await sqlRows(program, "SELECT total_visits FROM customers WHERE id = 'c1'");
    assert.equal(customer.total_visits, 3);
  });

  await t.test('settling the same order again posts no second visit', async () => {
    await go(page, '/billing/settle/o1');
    await page.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
    await page.getByRole('button', { name: 'Settle Only' }).click();
    await page.getByText('This order is already settled.').waitFor();
    await waitFor(async () => (await page.evaluate(() => location.hash)) === '#/tables', { what: 'the tables screen' });
    const [customer] = await sqlRows(program, "SELECT total_visits FROM customers WHERE id = 'c1'");
    assert.equal(customer.total_visits, 3);
  });

  await t.test('bill-only mode shows only "Print Bill & Hold Table"', async () => {
    await page.evaluate(() => localStorage.setItem('settings.freeTableOnPaymentOnly', 'true'));
    await go(page, '/billing/settle/o2');
    await page.getByRole('button', { name: 'Print Bill & Hold Table' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Settle & Print' }).count(), 0);
    await shot(page, 'bill-only');
  });

  await t.test('a cloud-only phone linked, part of its dues paid, then a name-only customer', async () => {
    const guest = { id: 'cloud-guest-9', restaurant_id: RESTAURANT, name: 'Kiran Rao', phone: '9123456789', loyalty_points: 250, due_amount: 120, total_visits: 3, total_spent: 1500 };
    // The page's session token becomes one the cloud's guest lookup accepts.
    await controlCloud(cloud, 'sync', { tokens: { 'e2e-owner-token': RESTAURANT }, rows: { customers: [guest] } });
    await go(page, '/billing/settle/o3');
    await page.getByRole('heading', { name: 'Settle Order — Takeaway' }).waitFor();
    const phone = page.getByPlaceholder('Enter customer 10-digit mobile...');
    await phone.pressSequentially('91234-56789');
    assert.equal(await phone.inputValue(), '9123456789');
    await phone.press('Enter');
    await page.getByText('Customer Kiran Rao linked successfully!').waitFor();
    const [copied] = await sqlRows(program, 'SELECT loyalty_points, due_amount FROM customers WHERE id = ?', ['cloud-guest-9']);
    assert.deepEqual(copied, { loyalty_points: 250, due_amount: 120 });
    assert.deepEqual(await sqlRows(program, "SELECT customer_id, customer_phone FROM orders WHERE id = 'o3'"), [{ customer_id: 'cloud-guest-9', customer_phone: '9123456789' }]);
    await waitFor(async () => (await page.getByTestId('bill-preview').textContent()).includes('Kiran Rao'), { what: 'the name on the bill' });
    await shot(page, 'linked-customer');

    const payDues = page.getByRole('button', { name: 'Settle Outstanding Customer Dues (Receive Payment)' });
    const amount = page.getByRole('textbox', { name: 'Settle Outstanding Dues' });
    await payDues.click();
    assert.equal(await amount.inputValue(), '120.00');
    await amount.fill('200');
    await amount.press('Enter');
    await page.getByText('Amount entered exceeds outstanding dues of ₹120.00.').waitFor();
    await page.getByRole('button', { name: 'OK' }).click();
    await payDues.click();
    await amount.fill('50');
    await amount.press('Enter');
    await page.getByText('Dues payment of ₹50.00 successfully settled.').waitFor();
    await page.getByRole('region', { name: 'CRM & Loyalty' }).getByText('₹70.00').waitFor();
    assert.deepEqual(await sqlRows(program, "SELECT due_amount FROM customers WHERE id = 'cloud-guest-9'"), [{ due_amount: 70 }]);

    await page.getByRole('button', { name: 'Unlink / Detach Customer' }).click();
    const quickName = page.getByPlaceholder('Quick Customer Name (Print Only)...');
    await quickName.fill('Window Seat');
    await quickName.press('Enter');
    await page.getByText('Customer name set to "Window Seat"').waitFor();
    const named = await sqlRows(program, "SELECT id, phone FROM customers WHERE name = 'Window Seat'");
    assert.equal(named.length, 1);
    assert.equal(named[0].phone, '');
    assert.deepEqual(await sqlRows(program, "SELECT customer_id FROM orders WHERE id = 'o3'"), [{ customer_id: named[0].id }]);
    assert.deepEqual(await sqlRows(program, 'SELECT id FROM sync_queue WHERE entity_id = ?', [named[0].id]), []);
    await waitFor(async () => (await page.getByTestId('bill-preview').textContent()).includes('Window Seat'), { what: 'the quick name on the bill' });
  });
});
