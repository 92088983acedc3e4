// The orders section in the real program with the cloud and network printer stand-ins: an incoming
// QR order accepted with its KOT (the printer receives it, the order turns ACTIVE), another declined
// with a reason (the cloud receives it), a bill printed from the tracker (the order turns BILLED)
// and an order cancelled from the Orders Manager, each action pressed from the keyboard with its
// focus visible, with screenshots of each screen empty and filled.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { artifactsDir, evaluateWithExports, ipc, openInterface, signInStaff, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'r-e2e-orders';

let printer;
let cloud;
let stack;
let program;
let browser;
let page;

async function sql(statement, params = []) {
  const { status, body } = await ipc(program, 'db_execute_raw', { sql: statement, params });
  assert.equal(status, 200, JSON.stringify(body));
  return body;
}

async function insertOrder(id, fields, lines) {
  const now = Date.now() - 3 * 60_000;
  const { status, body } = await ipc(program, 'db_insert', {
    table: 'orders',
    data: { id, restaurant_id: RESTAURANT, order_type: 'DINE_IN', subtotal: 240, total_amount: 240, created_at: now, updated_at: now, ...fields },
  });
  assert.equal(status, 200, JSON.stringify(body));
  for (const [itemId, name, quantity, printed] of lines)
    await ipc(program, 'db_insert', {
      table: 'order_items',
      data: { id: itemId, restaurant_id: RESTAURANT, order_id: id, menu_item_id: `m-${itemId}`, name, price: 120, quantity, kot_printed: printed ? 1 : 0, printed_quantity: printed ? quantity : 0, created_at: now },
    });
}

const statusOf = async (id) => (await sql('SELECT status FROM orders WHERE id = ?', [id]))[0]?.status;
const shot = (name) => page.screenshot({ path: join(artifactsDir, `orders-${name}.png`) });
const open = async (path) => {
  await page.evaluate((hash) => (location.hash = hash), `#${path}`);
  await page.waitForFunction((hash) => location.hash === hash, `#${path}`);
};

/**
 * Reaches `button` from the keyboard (Shift+Tab away, Tab back), checks that its focus shows,
 * and presses it with Enter.
 */
async function pressFromKeyboard(button) {
  await button.focus();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  const focus = await button.evaluate((element) => {
    const style = getComputedStyle(element);
    return {
      focused: document.activeElement === element,
      visible: element.matches(':focus-visible') && (style.boxShadow !== 'none' || (style.outlineStyle !== 'none' && style.outlineWidth !== '0px')),
    };
  });
  assert.deepEqual(focus, { focused: true, visible: true });
  await page.keyboard.press('Enter');
}

before(async () => {
  stack = await startStack(null, { printers: 1, cloud: true });
  ({ printer, cloud, program, browser } = stack);
  page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT });
});

after(() => stack?.stop());

test('orders screens empty, then accept, decline, bill and cancel', async () => {
  await open('/orders/incoming');
  await page.getByText('No Pending Orders').waitFor();
  await shot('incoming-empty');
  await open('/orders/tracker');
  await page.getByText('No Tracker Orders').waitFor();
  await shot('tracker-empty');
  await open('/orders/active');
  await page.getByText('No Order Selected').waitFor();
  await shot('manager-empty');

  const connected = await evaluateWithExports(
    page,
    (exports, port) => exports.find((value) => typeof value?.getState?.()?.printKOT === 'function').getState().connectToNetDevice('127.0.0.1', port),
    printer.port,
  );
  assert.equal(connected, true);

  await insertOrder('qr-1', { order_number: 501, status: 'PENDING_ACCEPTANCE', source: 'QR', table_name: 'T-3' }, [['qr-1-a', 'Paneer Tikka', 2]]);
  await insertOrder('qr-2', { order_number: 502, status: 'PENDING_ACCEPTANCE', source: 'WEB' }, [['qr-2-a', 'Masala Dosa', 1]]);
  await insertOrder('act-1', { order_number: 503, status: 'ACTIVE', table_name: 'T-7' }, [['act-1-a', 'Veg Biryani', 2, true]]);

  // Accept with its KOT: the printer receives it and the order runs.
  await open('/orders/incoming');
  await page.getByTestId('incoming-card').filter({ hasText: 'Paneer Tikka' }).waitFor();
  await page.getByTestId('incoming-card').filter({ hasText: 'Masala Dosa' }).waitFor();
  await shot('incoming-filled');
  const firstCard = page.getByTestId('incoming-card').filter({ hasText: 'Paneer Tikka' });
  await pressFromKeyboard(firstCard.getByRole('button', { name: 'Accept' }));
  await pressFromKeyboard(page.getByRole('button', { name: 'Print KOT' }));
  await waitFor(() => printer.jobs().length === 1, { what: 'the KOT at the printer' });
  await waitFor(async () => (await statusOf('qr-1')) === 'ACTIVE', { what: 'qr-1 ACTIVE' });

  // Decline the other with a reason.
  const secondCard = page.getByTestId('incoming-card').filter({ hasText: 'Masala Dosa' });
  await secondCard.getByRole('button', { name: 'Decline' }).click();
  await page.getByLabel('Item out of stock').check();
  await shot('incoming-decline');
  await page.getByRole('button', { name: 'Confirm Decline' }).click();
  await page.getByText('Order #502 declined: Item out of stock').waitFor();
  await waitFor(async () => (await statusOf('qr-2')) === 'CANCELLED', { what: 'qr-2 declined' });
  const declineAtCloud = () => cloud.requests('/api/billing/orders').find((entry) => entry.method === 'PUT' && entry.body?.orderId === 'qr-2');
  await waitFor(() => declineAtCloud() !== undefined, { what: 'the decline at the cloud' });
  const { status, reason } = declineAtCloud().body;
  assert.deepEqual({ status, reason }, { status: 'CANCELLED', reason: 'Item out of stock' });
  await page.keyboard.press('Escape');

  // Print a bill from the tracker: the order is billed.
  await open('/orders/tracker');
  const card = page.getByTestId('tracker-card').filter({ hasText: 'Veg Biryani' });
  await card.waitFor();
  await shot('tracker-filled');
  const jobs = printer.jobs().length;
  await pressFromKeyboard(card.getByRole('button', { name: 'Print Bill' }));
  await waitFor(() => printer.jobs().length === jobs + 1, { what: 'the bill at the printer' });
  assert.match(printer.texts().at(-1), /Veg Biryani/);
  await page.getByText('Bill printed.').waitFor();
  await waitFor(async () => (await statusOf('act-1')) === 'BILLED', { what: 'act-1 BILLED' });
  // The bill's own mark lands in the background: once it is there, the order is still BILLED.
  await waitFor(async () => (await sql('SELECT bill_printed_at FROM orders WHERE id = ?', ['act-1']))[0].bill_printed_at > 0, { what: 'the bill mark' });
  await page.getByTestId('tracker-card').filter({ hasText: 'Ready to Serve (Billed)' }).waitFor();
  assert.equal(await statusOf('act-1'), 'BILLED');

  // Cancel from the Orders Manager.
  await page.keyboard.press('Escape');
  await open('/orders/active');
  await page.getByTestId('manager-entry').filter({ hasText: 'T-7' }).click();
  await shot('manager-filled');
  await pressFromKeyboard(page.getByRole('button', { name: 'Cancel Order' }));
  await pressFromKeyboard(page.getByRole('button', { name: 'Yes, Cancel' }));
  await waitFor(async () => (await statusOf('act-1')) === 'CANCELLED', { what: 'act-1 CANCELLED' });
});

test('a printed bill whose Billed write fails says so, and Retry writes the status without reprinting', async () => {
  await insertOrder('act-2', { order_number: 504, status: 'ACTIVE', table_name: 'T-9' }, [['act-2-a', 'Dal Makhani', 1, true]]);
  // One refused status write, as a database that is briefly unwritable would refuse it.
  await evaluateWithExports(page, (exports) => {
    const service = exports.find((value) => typeof value?.updateStatus === 'function' && typeof value?.splitBill === 'function');
    const real = service.updateStatus;
    service.updateStatus = async () => {
      service.updateStatus = real;
      throw new Error('database is locked');
    };
  });
  // The cancel above ends on its own alert: close it first.
  await page.getByRole('alertdialog').getByText('Order #503 cancelled successfully.').waitFor();
  await page.getByRole('alertdialog').getByRole('button', { name: 'OK' }).click();
  await page.getByRole('alertdialog').waitFor({ state: 'hidden' });
  await open('/orders/active');
  await page.getByTestId('manager-entry').filter({ hasText: 'T-9' }).click();
  const jobs = printer.jobs().length;
  await page.getByRole('button', { name: 'Print Bill' }).last().click();
  await waitFor(() => printer.jobs().length === jobs + 1, { what: 'the bill at the printer' });
  const alert = page.getByRole('alertdialog');
  await alert.getByText('Bill printed, but the order could not be marked Billed. database is locked').waitFor();
  assert.equal(await statusOf('act-2'), 'ACTIVE');
  await shot('manager-bill-status-failed');
  await alert.getByRole('button', { name: 'Retry' }).click();
  await page.getByRole('alertdialog').getByText('Table status set to Billed.').waitFor();
  await waitFor(async () => (await statusOf('act-2')) === 'BILLED', { what: 'act-2 BILLED' });
  assert.equal(printer.jobs().length, jobs + 1, 'Retry printed no second copy');
});
