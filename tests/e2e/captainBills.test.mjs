// The captain's order pad and the Orders Manager's protected bill actions in the real program, one
// start for every case, signed in as the owner: a captain order occupies its table, a PAID bill is
// edited (lines, discount, payment mode) and another is deleted behind the owner's PIN. Screenshots
// of the pad with a cart, the bill editor and the owner PIN dialog (empty and refused).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { artifactsDir, evaluateWithExports, openInterface, rowInserter, signInStaff, sqlRows, startStack, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest_captain_bills';
const OWNER_TOKEN = 'e2e-owner-token';
const OWNER_PIN = '2580';

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
// Transitions are run to their end: the page's frames may not advance between steps in a headless run.
const shot = (page, name) => page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled' });

const insert = rowInserter(RESTAURANT, { createdAt: false });

async function control(cloud, path, body) {
  const response = await fetch(`${cloud.url}/__control/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200, await response.text());
}

test('captain orders and settled bills through the real program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const { cloud, program, browser } = await startStack(t, {
    cloud: true,
    beforeProgram: ({ cloud }) =>
      control(cloud, 'sync', {
        tokens: { [OWNER_TOKEN]: RESTAURANT },
        restaurants: [{ id: RESTAURANT, name: 'Captain Kitchen' }],
        features: { [RESTAURANT]: { billDelete: true } },
      }),
  });

  await insert(program, 'categories', { id: 'c1', name: 'Starters', sort_order: 1 });
  await insert(program, 'menu_items', { id: 'm1', category_id: 'c1', name: 'Paneer Tikka', price: 180, is_available: 1 });
  await insert(program, 'menu_items', { id: 'm2', category_id: 'c1', name: 'Veg Spring Roll', price: 150, is_available: 1 });
  await insert(program, 'tables', { id: 't1', name: 'T-1', capacity: 4, status: 'EMPTY' });
  await insert(program, 'tables', { id: 't2', name: 'T-2', capacity: 2, status: 'EMPTY' });
  // A plain stored PIN is one of the forms the PIN check reads (and upgrades on success).
  await insert(program, 'staff', { id: 'owner-1', name: 'Asha Kumar', role: 'OWNER', pin_hash: OWNER_PIN, is_active: 1 });
  await insert(program, 'staff', { id: 'waiter-1', name: 'Ravi', role: 'WAITER', pin_hash: '1357', is_active: 1 });
  const created = Date.now() - 60 * 60_000;
  const paid = { status: 'PAID', payment_mode: 'UPI', order_type: 'DINE_IN', table_name: 'T-5', gst_rate: 5, gst_mode: 'POST_DISCOUNT', subtotal: 360, gst_amount: 18, discount_amount: 0, total_amount: 378, created_at: created, consumption_applied: 1 };
  await insert(program, 'orders', { ...paid, id: 'paid-1', order_number: 201 });
  await insert(program, 'orders', { ...paid, id: 'paid-2', order_number: 202 });
  for (const orderId of ['paid-1', 'paid-2'])
    await insert(program, 'order_items', { id: `${orderId}-a`, order_id: orderId, menu_item_id: 'm1', name: 'Paneer Tikka', price: 180, quantity: 2, kot_printed: 1, printed_quantity: 2, created_at: created });

  const page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  await page.evaluate(() => localStorage.setItem('auth.feature_flags', JSON.stringify({ billDelete: true })));
  await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER', name: 'Asha Kumar', staffId: 'owner-1' });

  await t.test('a captain order is created on its table and makes the table occupied', async () => {
    await go(page, '/enterprise/captains');
    await page.getByText('Captain Mode Offline').waitFor();
    await page.getByRole('button', { name: 'Enable Captain Mode' }).click();
    await page.getByRole('button', { name: /^T-1/ }).click();
    await page.getByText('Selected: T-1 (EMPTY)').waitFor();
    await page.getByRole('button', { name: 'Add Paneer Tikka' }).click();
    await page.getByRole('button', { name: 'Add Paneer Tikka' }).click();
    await page.getByRole('button', { name: 'Add Veg Spring Roll' }).click();
    await page.getByText('₹535.50').waitFor(); // 510 with 5 percent GST
    await shot(page, 'captain-cart');
    await page.getByRole('button', { name: 'Send KOT Order' }).click();
    await page.getByText('Kitchen Order Ticket logged for Table T-1.').waitFor();
    await page.getByText('No Table Selected').waitFor();
    await page.getByText('Cart is empty.').waitFor();

    const [order] = await sqlRows(program, "SELECT id, status, table_id, total_amount, staff_id FROM orders WHERE table_id = 't1'");
    assert.deepEqual({ ...order, id: undefined }, { id: undefined, status: 'ACTIVE', table_id: 't1', total_amount: 535.5, staff_id: 'owner-1' });
    const lines = await sqlRows(program, 'SELECT name, quantity, kot_printed FROM order_items WHERE order_id = ? ORDER BY name', [order.id]);
    assert.deepEqual(lines, [
      { name: 'Paneer Tikka', quantity: 2, kot_printed: 0 },
      { name: 'Veg Spring Roll', quantity: 1, kot_printed: 0 },
    ]);
    const [table] = await sqlRows(program, "SELECT status, current_order_id FROM tables WHERE id = 't1'");
    assert.deepEqual(table, { status: 'OCCUPIED', current_order_id: order.id });
    // the pad's table list follows
    await page.getByRole('button', { name: /^T-1/ }).getByText('Occupied').waitFor();
  });

  await t.test('the owner edits a PAID bill: a dish from the menu, a discount and another payment mode', async () => {
    await go(page, '/orders/active');
    await page.getByRole('tab', { name: /^History/ }).click();
    await page.getByTestId('manager-entry').filter({ hasText: '#201' }).click();
    await page.getByRole('button', { name: 'Edit Bill' }).first().click();
    const editor = page.getByRole('dialog', { name: 'Edit Settled Bill #201' });
    await editor.waitFor();
    // The dialog takes the focus, and Escape closes it as it does every dialog.
    await waitFor(() => editor.evaluate((element) => element.contains(document.activeElement)), { what: 'the focus in the editor' });
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Edit Bill' }).first().click();
    await editor.waitFor();
    await editor.getByRole('button', { name: '+ Add Item from Menu' }).click();
    await editor.getByText('📁 Starters (2)').waitFor();
    await editor.getByRole('button', { name: /^Veg Spring Roll/ }).click();
    await editor.getByTestId('bill-editor-line').nth(1).waitFor();
    await shot(page, 'bill-editor-menu');
    await editor.getByRole('button', { name: 'Hide Menu Search' }).click();
    await editor.getByRole('button', { name: 'Card' }).click();
    await editor.locator('button[aria-pressed="true"]', { hasText: 'Card' }).waitFor();
    await editor.getByRole('spinbutton').fill('20');
    await editor.getByTestId('bill-editor-total').filter({ hasText: '₹514.50' }).waitFor();
    await page.mouse.move(0, 0);
    await shot(page, 'bill-editor');
    await editor.getByRole('button', { name: 'Save Changes' }).click();
    await page.getByText('Bill #201 updated successfully.').waitFor();
    await editor.waitFor({ state: 'detached' });

    const [stored] = await sqlRows(program, "SELECT status, payment_mode, discount_amount, subtotal, total_amount FROM orders WHERE id = 'paid-1'");
    assert.deepEqual(stored, { status: 'PAID', payment_mode: 'CARD', discount_amount: 20, subtotal: 510, total_amount: 514.5 });
    const lines = await sqlRows(program, "SELECT name, quantity FROM order_items WHERE order_id = 'paid-1' AND deleted_at IS NULL ORDER BY name");
    assert.deepEqual(lines, [
      { name: 'Paneer Tikka', quantity: 2 },
      { name: 'Veg Spring Roll', quantity: 1 },
    ]);
    const queued = await sqlRows(program, "SELECT operation FROM sync_queue WHERE entity_type = 'orders' AND entity_id = 'paid-1' AND operation = 'UPDATE'");
    assert.ok(queued.length >= 1, 'the edit is queued for the cloud');
  });

  await t.test('the owner deletes a bill with the PIN; a wrong PIN is refused first', async () => {
    await page.keyboard.press('Escape'); // the "Bill Updated" alert
    await page.getByTestId('manager-entry').filter({ hasText: '#202' }).click();
    await page.getByRole('button', { name: 'Delete Bill' }).click();
    await page.getByText('Are you sure you want to delete Bill/Order #202? Entering Owner PIN will be required.').waitFor();
    await page.getByRole('button', { name: 'Proceed to PIN Verification' }).click();
    const dialog = page.getByRole('dialog', { name: 'Owner PIN Required' });
    await dialog.waitFor();
    await waitFor(() => dialog.evaluate((element) => element.contains(document.activeElement)), { what: 'the focus in the PIN dialog' });
    await shot(page, 'owner-pin');
    for (const digit of '1111') await page.keyboard.press(digit);
    await dialog.getByText('Incorrect Owner PIN. Access Denied.').waitFor();
    await dialog.getByRole('img', { name: '0 of 4 digits entered' }).waitFor();
    await shot(page, 'owner-pin-refused');
    assert.equal((await sqlRows(program, "SELECT deleted_at FROM orders WHERE id = 'paid-2'"))[0].deleted_at, null);

    for (const digit of OWNER_PIN) await page.keyboard.press(digit);
    await page.getByText('Successfully deleted 1 bill(s) and restored inventory stock.').waitFor();
    await dialog.waitFor({ state: 'detached' });
    const [gone] = await sqlRows(program, "SELECT deleted_at FROM orders WHERE id = 'paid-2'");
    assert.notEqual(gone.deleted_at, null);
    const [kept] = await sqlRows(program, "SELECT deleted_at FROM orders WHERE id = 'paid-1'");
    assert.equal(kept.deleted_at, null);
    await page.getByTestId('manager-entry').filter({ hasText: '#202' }).waitFor({ state: 'detached' });
  });

  await t.test('a waiter edits a PAID bill after a manager override with the owner PIN', async () => {
    await page.keyboard.press('Escape'); // the deletion summary
    await evaluateWithExports(page, (exports) => {
      const store = exports.find((value) => typeof value?.getState?.()?.setCurrentStaff === 'function');
      store.getState().setCurrentStaff('WAITER', 'Ravi', 'waiter-1');
    });
    await page.getByTestId('manager-entry').filter({ hasText: '#201' }).click();
    await page.getByRole('button', { name: 'Edit Bill' }).first().click();
    const prompt = page.getByRole('dialog', { name: 'Authorize Edit of Bill #201' });
    await prompt.waitFor();
    for (const digit of OWNER_PIN) await page.keyboard.press(digit);
    await page.keyboard.press('Enter');
    const editor = page.getByRole('dialog', { name: 'Edit Settled Bill #201' });
    await editor.waitFor();
    await editor.getByRole('button', { name: 'Cash' }).click();
    await editor.getByRole('button', { name: 'Save Changes' }).click();
    await page.getByText('Bill #201 updated successfully.').waitFor();
    const [stored] = await sqlRows(program, "SELECT payment_mode, total_amount FROM orders WHERE id = 'paid-1'");
    assert.deepEqual(stored, { payment_mode: 'CASH', total_amount: 514.5 });
    const audits = await sqlRows(program, "SELECT user_id FROM audit_logs WHERE action = 'MANAGER_OVERRIDE'");
    assert.deepEqual(audits.map((row) => row.user_id), ['owner-1']);
  });
});
