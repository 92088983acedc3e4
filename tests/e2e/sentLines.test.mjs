// Lines the kitchen already has, on the billing screen of the real program: a waiter without
// "void_order" changes unsent lines freely, but lowering or removing a sent line asks for a manager
// through the same PIN prompt as cancelling the order. Without the PIN the line stays; with the
// manager's PIN it goes, and the removal is in the audit trail. Screenshot:
// tests/e2e/artifacts/sent-line-needs-manager.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { browserForFile } from './browserForFile.mjs';
import { artifactsDir, evaluateWithExports, rowInserter, signInStaff, sqlRows, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'rest_sent_lines_e2e';
const MANAGER_PIN = '2468';
const PROMPT = 'Authorize Cancellation of Paneer Tikka on Order #12';

const { openPage } = browserForFile();

const insert = rowInserter(RESTAURANT);

/** Runs `body(store)` in the page with the cart store. */
function withCart(page, body) {
  const find = (exports, body) => {
    const store = exports.find((value) => typeof value?.getState?.()?.loadOrder === 'function' && typeof value?.getState?.()?.clearCart === 'function');
    if (!store) throw new Error('the page has not loaded the cart store');
    return new Function('store', `return (${body})(store);`)(store);
  };
  return evaluateWithExports(page, find, body.toString());
}

/** The stored quantity of each line of the order, by name; written lines only once the cart's writes are done. */
async function storedLines(page, program) {
  await withCart(page, (store) => store.getState().flushPendingSync());
  const lines = await sqlRows(program, "SELECT name, quantity FROM order_items WHERE order_id = 'o1' AND deleted_at IS NULL ORDER BY name");
  return Object.fromEntries(lines.map((line) => [line.name, line.quantity]));
}

test('a waiter without "void_order" needs a manager to take back what the kitchen has', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const { program } = await startStack(t, { browser: false });
  await insert(program, 'staff', { id: 'mgr-1', name: 'Ravi Manager', role: 'MANAGER', pin_hash: MANAGER_PIN, is_active: 1 });
  await insert(program, 'categories', { id: 'cat1', name: 'Starters', sort_order: 1 });
  await insert(program, 'menu_items', { id: 'm1', name: 'Paneer Tikka', price: 250, category_id: 'cat1', is_available: 1, is_veg: 1 });
  await insert(program, 'menu_items', { id: 'm2', name: 'Butter Naan', price: 60, category_id: 'cat1', is_available: 1, is_veg: 1 });
  await insert(program, 'tables', { id: 't1', name: 'T1', capacity: 4, status: 'OCCUPIED', current_order_id: 'o1' });
  await insert(program, 'orders', {
    id: 'o1', order_number: 12, daily_seq: 12, status: 'ACTIVE', order_type: 'DINE_IN', table_id: 't1', table_name: 'T1', gst_rate: 5,
    gst_mode: 'POST_DISCOUNT', subtotal: 620, gst_amount: 31, total_amount: 651, discount_amount: 0,
  });
  // Two Paneer Tikka went to the kitchen; two Butter Naan are not sent yet.
  await insert(program, 'order_items', { id: 'o1-l1', order_id: 'o1', menu_item_id: 'm1', name: 'Paneer Tikka', price: 250, quantity: 2, kot_printed: 1, printed_quantity: 2 });
  await insert(program, 'order_items', { id: 'o1-l2', order_id: 'o1', menu_item_id: 'm2', name: 'Butter Naan', price: 60, quantity: 2, kot_printed: 0, printed_quantity: 0 });

  const page = await openPage(t, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT, role: 'WAITER', name: 'Sunil Waiter', staffId: 'waiter-1' });
  await withCart(page, (store) => store.getState().loadOrder('o1'));
  await page.evaluate(() => (location.hash = '#/billing'));
  const sent = page.locator('li.pos-line', { hasText: 'Paneer Tikka' });
  const unsent = page.locator('li.pos-line', { hasText: 'Butter Naan' });
  const prompt = page.getByRole('heading', { name: PROMPT });
  await sent.waitFor();

  await t.test('lines not yet sent change without a question', async () => {
    await unsent.getByRole('button', { name: 'Decrease' }).click();
    await waitFor(async () => (await storedLines(page, program))['Butter Naan'] === 1, { what: 'one Butter Naan stored' });
    await unsent.getByRole('button', { name: 'Remove item' }).click();
    await unsent.waitFor({ state: 'detached' });
    assert.deepEqual(await storedLines(page, program), { 'Paneer Tikka': 2 });
    assert.equal(await prompt.count(), 0);
  });

  await t.test('without the PIN the sent line stays', async () => {
    await sent.getByRole('button', { name: 'Decrease' }).click();
    await prompt.waitFor();
    await page.screenshot({ path: join(artifactsDir, 'sent-line-needs-manager.png') });
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await prompt.waitFor({ state: 'detached' });
    assert.equal(await sent.getByRole('textbox', { name: 'Quantity of Paneer Tikka' }).inputValue(), '2');

    // Typing a lower quantity asks the same; the box goes back to what stands.
    const box = sent.getByRole('textbox', { name: 'Quantity of Paneer Tikka' });
    await box.fill('1');
    await box.press('Enter');
    await prompt.waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await prompt.waitFor({ state: 'detached' });
    await waitFor(async () => (await box.inputValue()) === '2', { what: 'the box back at 2' });
    assert.deepEqual(await storedLines(page, program), { 'Paneer Tikka': 2 });
    assert.equal((await sqlRows(program, "SELECT id FROM audit_logs WHERE action = 'VOID_ORDER_ITEM' AND entity_id = 'o1-l1'")).length, 0);
  });

  await t.test("with the manager's PIN the sent line goes", async () => {
    await sent.getByRole('button', { name: 'Remove item' }).click();
    await prompt.waitFor();
    for (const digit of MANAGER_PIN) await page.getByRole('dialog').getByRole('button', { name: digit, exact: true }).click();
    await page.getByRole('button', { name: 'Authorize' }).click();
    await sent.waitFor({ state: 'detached' });
    await waitFor(async () => Object.keys(await storedLines(page, program)).length === 0, { what: 'the line removed from the order' });
    const [audit] = await sqlRows(program, "SELECT action, payload FROM audit_logs WHERE action = 'VOID_ORDER_ITEM' AND entity_id = 'o1-l1'");
    assert.equal(JSON.parse(audit.payload).itemName, 'Paneer Tikka');
    assert.equal((await sqlRows(program, "SELECT status FROM orders WHERE id = 'o1'"))[0].status, 'ACTIVE');
  });
});
