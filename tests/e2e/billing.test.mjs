// The billing screen in Chromium against the real program, one start for every case: a menu seeded
// through the bridge, a staff session, KOTs printed to the network printer stand-in. Rings up
// dishes with a size and a note and sends them with F3, sends only what was added on the next F3,
// stores a quantity changed afterwards by itself, holds with F5 and recalls with F6, opens the
// settlement with F2, and shows the empty-menu state. Screenshots at 1366 x 768 and the KOT bytes
// go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { artifactsDir, openInterface, rowInserter, signInStaff, sqlRows, startStack, waitFor, withStore } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest_billing_e2e';

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
async function shot(page, name) {
  await page.mouse.move(0, 0);
  await waitFor(async () => (await page.locator('.tx-toast').count()) === 0, { timeout: 8000, what: 'the toasts gone' });
  await page.screenshot({ path: join(artifactsDir, `billing-${name}.png`) });
}

const insert = rowInserter(RESTAURANT, { createdAt: false });

const CATEGORIES = [
  ['cat-start', 'Starters'],
  ['cat-main', 'Main Course'],
  ['cat-bread', 'Breads'],
  ['cat-bev', 'Beverages'],
  ['cat-dessert', 'Desserts'],
];
const DISHES = [
  ['paneer', 'cat-start', 'Paneer Tikka', 240, 1, null],
  ['chicken65', 'cat-start', 'Chicken 65', 260, 0, null],
  ['hara', 'cat-start', 'Hara Bhara Kabab', 180, 1, null],
  ['dal', 'cat-main', 'Dal Makhani', 220, 1, '[{"name":"Half","price":130}]'],
  ['butter', 'cat-main', 'Butter Chicken', 340, 0, null],
  ['biryani', 'cat-main', 'Veg Biryani', 200, 1, '[{"name":"Regular","price":200},{"name":"Family","price":480}]'],
  ['kadai', 'cat-main', 'Kadai Paneer', 260, 1, null],
  ['naan', 'cat-bread', 'Butter Naan', 50, 1, null],
  ['roti', 'cat-bread', 'Tandoori Roti', 25, 1, null],
  ['lassi', 'cat-bev', 'Sweet Lassi', 90, 1, null],
  ['chai', 'cat-bev', 'Masala Chai', 30, 1, null],
  ['gulab', 'cat-dessert', 'Gulab Jamun', 80, 1, null],
];

test('billing screen through the real program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const { printer, program, browser } = await startStack(t, { printers: 1, cloud: true });

  for (const [id, name] of CATEGORIES) await insert(program, 'categories', { id, name, sort_order: 0 });
  for (const [id, category, name, price, veg, variants] of DISHES) {
    await insert(program, 'menu_items', { id, category_id: category, name, price, is_veg: veg, is_available: 1, price_variants: variants });
  }
  for (const [id, name, status] of [
    ['t1', 'T1', 'EMPTY'],
    ['t2', 'T2', 'OCCUPIED'],
    ['t3', 'T3', 'EMPTY'],
  ]) {
    await insert(program, 'tables', { id, name, capacity: 4, status, created_at: Date.now() });
  }

  const page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER', name: 'Asha Kumar' });
  await go(page, '/billing');
  await page.getByPlaceholder('Search dishes... (F1 / Ctrl + F)').waitFor();
  const card = (id) => page.locator(`[data-item-id="${id}"]`);
  const line = (name) => page.locator('.pos-line', { hasText: name });
  // The first category by name is chosen at opening.
  await card('lassi').waitFor();
  assert.equal(await card('dal').count(), 0);
  await withStore(page, 'setCurrentStaff', (store) => store.setState({ restaurantName: 'Spice Route' }));
  assert.equal(await withStore(page, 'printKOT', (store, port) => store.getState().connectToNetDevice('127.0.0.1', port), printer.port), true);
  printer.clear();
  let orderId = '';

  await t.test('display modes and category forms', async () => {
    await page.getByRole('button', { name: 'All Items' }).click();
    await shot(page, 'grid-images');
    await page.getByRole('button', { name: '🏷️ Cards (No Image)' }).click();
    await shot(page, 'grid-cards');
    await page.getByRole('button', { name: '☰ List' }).click();
    await shot(page, 'list');
    assert.equal(await page.evaluate(() => localStorage.getItem('billing-item-display-mode')), 'LIST');
    await page.getByRole('button', { name: '🟠 Circle' }).click();
    await shot(page, 'categories-top-circle');
    await page.getByRole('button', { name: '⬅️ Side' }).click();
    await page.getByRole('heading', { name: 'Categories' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'All Items' }).count(), 0);
    await page.getByRole('button', { name: '🖼️ Images' }).click();
    await shot(page, 'categories-side');
    await page.getByRole('button', { name: '⬆️ Top' }).click();
    await page.getByRole('button', { name: '💊 Pill' }).click();
    await page.getByRole('button', { name: 'All Items' }).click();
  });

  await t.test('dishes with a size and a note: F3 sends one NEW ITEMS ticket with exactly those lines', async () => {
    await page.getByRole('button', { name: '🍽️ Dine-In' }).click();
    const chooser = page.locator('.pos-cart__table select');
    await chooser.locator('option[value="t3"]').waitFor({ state: 'attached' });
    const options = await chooser.locator('option').evaluateAll((list) => list.map((o) => `${o.textContent}${o.disabled ? ' disabled' : ''}`));
    assert.deepEqual(options, ['Select Table...', 'T1', 'T2(Occupied) disabled', 'T3']);
    await chooser.selectOption('t1');
    await card('dal').click();
    const picker = page.getByRole('dialog');
    await picker.getByText('Select Size for Dal Makhani').waitFor();
    assert.deepEqual(await picker.locator('.pos-variant').allInnerTexts(), ['Half\n₹130.00', 'Full\n₹220.00']);
    await shot(page, 'variant-picker');
    await picker.getByRole('button', { name: /Half/ }).click();
    await picker.waitFor({ state: 'detached' });
    await card('butter').click();
    await card('butter').click();
    await line('Butter Chicken').getByPlaceholder('Add note...').fill('less spicy');
    assert.equal(await card('butter').locator('.pos-card__count').innerText(), '2');

    await page.keyboard.press('F3');
    await page.getByText('Kitchen Order Ticket sent to printer.').waitFor();
    await waitFor(() => printer.jobs().length === 1, { what: 'the KOT at the printer' });
    const ticket = printer.texts()[0];
    writeFileSync(join(artifactsDir, 'billing-kot-1.bin'), printer.jobs()[0].bytes);
    writeFileSync(join(artifactsDir, 'billing-kot-1.txt'), ticket);
    assert.match(ticket, /KOT - NEW ITEMS/);
    assert.match(ticket, /Dal Makhani/);
    assert.match(ticket, /Butter Chicken/);
    assert.match(ticket, /less spicy/);
    assert.doesNotMatch(ticket, /Paneer|Naan|Lassi/);
    await waitFor(async () => (await page.locator('.pos-line__new').count()) === 0, { what: 'the lines marked sent' });
    const [order] = await sqlRows(program, "SELECT id, status, table_id FROM orders WHERE restaurant_id = ? AND status = 'ACTIVE'", [RESTAURANT]);
    assert.equal(order.table_id, 't1');
    orderId = order.id;
  });

  await t.test('a dish added after the first KOT is all the next F3 sends', async () => {
    await card('paneer').click();
    await line('Paneer Tikka').locator('.pos-line__new').waitFor();
    await shot(page, 'cart-sent-and-new');
    await page.keyboard.press('F3');
    await waitFor(() => printer.jobs().length === 2, { what: 'the second KOT' });
    const ticket = printer.texts()[1];
    writeFileSync(join(artifactsDir, 'billing-kot-2.bin'), printer.jobs()[1].bytes);
    writeFileSync(join(artifactsDir, 'billing-kot-2.txt'), ticket);
    assert.match(ticket, /Paneer Tikka/);
    assert.doesNotMatch(ticket, /Dal Makhani|Butter Chicken/);
  });

  await t.test('a quantity changed after F3 is stored by the debounced write by itself', async () => {
    const box = line('Butter Chicken').getByRole('textbox', { name: 'Quantity of Butter Chicken' });
    await box.fill('3');
    await box.press('Enter');
    await line('Butter Chicken').locator('.pos-line__new').waitFor();
    await waitFor(
      async () => (await sqlRows(program, "SELECT quantity FROM order_items WHERE order_id = ? AND menu_item_id = 'butter'", [orderId]))[0]?.quantity === 3,
      { what: 'the new quantity stored' },
    );
  });

  await t.test('F5 holds the order, F6 recalls it with its lines', async () => {
    await page.keyboard.press('F5');
    await page.getByText('Current order has been put on hold.').waitFor();
    await page.getByText('Your cart is empty').waitFor();
    const [held] = await sqlRows(program, 'SELECT status FROM orders WHERE id = ?', [orderId]);
    assert.equal(held.status, 'ON_HOLD');
    const [table] = await sqlRows(program, "SELECT status FROM tables WHERE id = 't1'");
    assert.equal(table.status, 'BILL_REQUESTED');
    await page.getByRole('button', { name: 'Recall (1)' }).waitFor();

    await page.keyboard.press('F6');
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Recall Held Orders').waitFor();
    await dialog.getByText('🍽️ Table T1').waitFor();
    await dialog.getByText('3 items').waitFor();
    await shot(page, 'recall-dialog');
    await dialog.locator('.pos-held__order').click();
    await page.getByText('Held order recalled.').waitFor();
    await line('Paneer Tikka').waitFor();
    assert.equal(await page.locator('.pos-line').count(), 3);
    assert.equal(await line('Butter Chicken').getByRole('textbox', { name: 'Quantity of Butter Chicken' }).inputValue(), '3');
    const [recalled] = await sqlRows(program, 'SELECT status FROM orders WHERE id = ?', [orderId]);
    assert.equal(recalled.status, 'ACTIVE');
  });

  await t.test('F2 opens the settlement of the order', async () => {
    await page.keyboard.press('F2');
    await page.waitForFunction((id) => location.hash === `#/billing/settle/${id}`, orderId);
  });

  await t.test('after a sign-in the screen is laid out ahead off the page, leaving nothing, and opens with its cards drawn in full', async () => {
    // What reaches the page's nodes from the next load on: every grid put on the page, whether it
    // was still there when the page could next look, and whether it was inside the screen area.
    await page.addInitScript(() => {
      window.__grids = [];
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.addedNodes) {
            if (!(node instanceof Element)) continue;
            for (const grid of [node, ...node.querySelectorAll('.pos-grid')].filter((e) => e.matches('.pos-grid'))) {
              const cards = [...grid.children];
              window.__grids.push({ inScreen: grid.closest('main') !== null, stillThere: grid.isConnected, cards: cards.length, drawnInFull: cards.filter((c) => c.matches('.pos-card--eager')).length });
            }
          }
        }
      }).observe(document, { childList: true, subtree: true });
    });
    await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER', name: 'Asha Kumar' });
    await go(page, '/tables');
    await page.waitForFunction(() => window.__grids.length > 0, null, { timeout: 20000 });
    const ahead = await page.evaluate(() => window.__grids);
    assert.deepEqual(ahead, [{ inScreen: false, stillThere: false, cards: 2, drawnInFull: 2 }]);
    assert.equal(await page.locator('.pos-grid, .pos-card').count(), 0);

    await go(page, '/billing');
    await card('chai').waitFor();
    // The first opening draws the cards in view in full from its first commit (Beverages: two).
    const opened = await page.evaluate(() => window.__grids.filter((grid) => grid.inScreen));
    assert.deepEqual(opened.slice(0, 1), [{ inScreen: true, stillThere: true, cards: 2, drawnInFull: 2 }]);
    assert.equal(await page.locator('.pos-card').count(), 2);
  });

  await t.test('an empty menu shows its empty state', async () => {
    await sqlRows(program, 'DELETE FROM menu_items WHERE rowid >= 0');
    await sqlRows(program, 'DELETE FROM categories WHERE rowid >= 0');
    await go(page, '/tables');
    await page.waitForFunction(() => location.hash === '#/tables');
    await go(page, '/billing');
    // An empty local menu first asks the cloud for one; on a busy machine that request can take up to
    // its 30 s time-out before the empty state shows.
    await page.getByText('Menu Database Empty').waitFor({ timeout: 60000 });
    await page.getByRole('button', { name: 'Sync Menu from Cloud' }).waitFor();
    await shot(page, 'empty-menu');
  });
});
