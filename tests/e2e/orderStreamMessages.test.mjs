// Cloud event stream messages against the real program: the cloud stand-in pushes a new QR order
// with items, which lands in the local database as a pending order with its lines and raises the
// in-app alert ("View Order" opens the incoming orders, Escape dismisses it); a settling status
// message frees the order's table.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { artifactsDir, ipc, openInterface, signInStaff, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'rest-e2e-stream-orders';
const OWNER_TOKEN = 'e2e-owner-token';

async function control(cloud, path, body) {
  const response = await fetch(`${cloud.url}/__control/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  assert.ok(response.ok, `control ${path}: ${response.status}`);
  return response.json();
}

async function sql(program, statement, params = []) {
  const answer = await ipc(program, 'db_execute_raw', { sql: statement, params });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

const push = (cloud, event, data) => control(cloud, 'sse/push', { restaurantId: RESTAURANT, event, data });

const alertDialog = (page) => page.getByRole('alertdialog');

test('stream messages reach the local database and the cashier', async (t) => {
  const { cloud, program, browser } = await startStack(t, {
    cloud: true,
    beforeProgram: async ({ cloud }) => {
      await control(cloud, 'sse/session', { restaurantId: RESTAURANT, token: OWNER_TOKEN });
      await control(cloud, 'sync', { tokens: { [OWNER_TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'Stream Kitchen' }] });
    },
  });

  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
  await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER' });
  await waitFor(() => page.evaluate(() => window.__desktop_socketService__?.isConnected() === true), {
    timeout: 20000,
    what: 'the open stream',
  });

  const ipcBatch = await ipc(program, 'db_batch', {
    operations: [
      { type: 'insert', table: 'tables', id: 'tbl-e2e-4', data: { id: 'tbl-e2e-4', restaurant_id: RESTAURANT, name: 'T4', status: 'EMPTY', capacity: 4 } },
    ],
  });
  assert.equal(ipcBatch.status, 200, JSON.stringify(ipcBatch.body));

  await t.test('a new QR order with items is stored as pending and announced', async () => {
    await push(cloud, 'NEW_QR_ORDER', {
      type: 'NEW_QR_ORDER',
      data: {
        orderId: 'qr-e2e-1', restaurantId: RESTAURANT, orderNumber: 31, totalAmount: 340, tableName: 'T4', customerName: 'Meera',
        items: [
          { menuItemId: 'm-tea', name: 'Masala Tea', price: 40, quantity: 2 },
          { menuItemId: 'm-dosa', name: 'Ghee Dosa', price: 130, quantity: 2 },
        ],
      },
    });
    await waitFor(async () => (await sql(program, 'SELECT id FROM orders WHERE id = ?', ['qr-e2e-1'])).length === 1, { what: 'the stub' });
    const [order] = await sql(program, 'SELECT status, order_number, table_name, source, total_amount, subtotal FROM orders WHERE id = ?', ['qr-e2e-1']);
    assert.deepEqual(order, { status: 'PENDING_ACCEPTANCE', order_number: 31, table_name: 'T4', source: 'QR', total_amount: 340, subtotal: 340 });
    await waitFor(async () => (await sql(program, 'SELECT id FROM order_items WHERE order_id = ?', ['qr-e2e-1'])).length === 2, { what: 'the lines' });
    const lines = await sql(program, 'SELECT name, price, quantity FROM order_items WHERE order_id = ? ORDER BY name', ['qr-e2e-1']);
    assert.deepEqual(lines, [
      { name: 'Ghee Dosa', price: 130, quantity: 2 },
      { name: 'Masala Tea', price: 40, quantity: 2 },
    ]);
    assert.deepEqual(await sql(program, 'SELECT entity_id FROM sync_queue WHERE entity_id = ?', ['qr-e2e-1']), []);

    const dialog = alertDialog(page);
    await dialog.getByText('🔔 New QR Order Received (Real-time)!').waitFor({ timeout: 10000 });
    assert.ok((await dialog.innerText()).includes('Customer: Meera'));
    await page.screenshot({ path: `${artifactsDir}/order-stream-new-qr-order.png` });
    await dialog.getByRole('button', { name: 'View Order' }).click();
    await page.waitForFunction(() => location.hash.startsWith('#/orders/incoming'), null, { timeout: 10000 });
  });

  await t.test('Escape dismisses the alert of another order', async () => {
    await push(cloud, 'new-order', { type: 'new-order', orderId: 'qr-e2e-2', restaurantId: RESTAURANT, orderNumber: 32, totalAmount: 90, items: [{ name: 'Vada', price: 45, qty: 2 }] });
    const dialog = alertDialog(page);
    await dialog.getByText('Order #32').waitFor({ timeout: 10000 });
    await page.keyboard.press('Escape');
    await dialog.getByText('Order #32').waitFor({ state: 'hidden', timeout: 5000 });
  });

  await t.test('a settling status message frees the table', async () => {
    await ipc(program, 'db_batch', {
      operations: [
        { type: 'update', table: 'tables', id: 'tbl-e2e-4', data: { status: 'OCCUPIED', current_order_id: 'qr-e2e-1' } },
        { type: 'update', table: 'orders', id: 'qr-e2e-1', data: { status: 'ACTIVE', table_id: 'tbl-e2e-4' } },
      ],
    });
    assert.deepEqual(await sql(program, 'SELECT status FROM tables WHERE id = ?', ['tbl-e2e-4']), [{ status: 'OCCUPIED' }]);
    await push(cloud, 'BILL_SETTLED', { type: 'BILL_SETTLED', orderId: 'qr-e2e-1' });
    await waitFor(async () => (await sql(program, 'SELECT status FROM tables WHERE id = ?', ['tbl-e2e-4']))[0]?.status === 'EMPTY', {
      what: 'the freed table',
    });
    assert.deepEqual(await sql(program, 'SELECT status, current_order_id FROM tables WHERE id = ?', ['tbl-e2e-4']), [{ status: 'EMPTY', current_order_id: null }]);
    assert.deepEqual(await sql(program, 'SELECT status FROM orders WHERE id = ?', ['qr-e2e-1']), [{ status: 'PAID' }]);
  });
});
