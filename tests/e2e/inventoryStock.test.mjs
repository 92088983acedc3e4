// The inventory dashboard, item form, bulk entry, movement screens and stock ledger in Chromium
// against the real program: a manager creates an item with opening stock, buys more, wastes some
// and transfers some; the detail panel's ledger and the stock ledger show the four movements with
// their signs, balances and labels, and the header counters follow. Screenshots at 1366 x 768 go
// to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { animationsSettled, artifactsDir, ipc, openInterface, signInStaff, startStack } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest-e2e-stock';

let stack;
let program;
let browser;
let page;
const pageErrors = [];

before(async () => {
  stack = await startStack(null);
  ({ program, browser } = stack);
  page = await openInterface(browser.context, program);
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.setViewportSize(VIEWPORT);
  mkdirSync(artifactsDir, { recursive: true });
  await signInStaff(page, { restaurant: RESTAURANT });
});

after(() => stack?.stop());

const go = (path) => page.evaluate((target) => (location.hash = `#${target}`), path);
const shot = (name) => page.screenshot({ path: join(artifactsDir, `inventory-${name}.png`) });
const isFocused = (locator) => locator.evaluate((element) => element === document.activeElement);

async function alertSays(title, message) {
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  await dialog.getByRole('heading', { name: title, exact: true }).waitFor();
  await dialog.getByText(message, { exact: true }).waitFor();
}

async function closeAlert() {
  await page.keyboard.press('Escape');
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
}

async function counters() {
  const read = (id) => page.getByTestId(id).locator('.tx-inv__counter-value').innerText();
  return { skus: await read('counter-skus'), low: await read('counter-low') };
}

async function sql(text, params = []) {
  const { status, body } = await ipc(program, 'db_execute_raw', { sql: text, params });
  assert.equal(status, 200, JSON.stringify(body));
  return body;
}

test('the empty dashboard, then two items through the form', async () => {
  await go('/inventory');
  await page.getByText('No Inventory Items Found').waitFor();
  await animationsSettled(page);
  await shot('dashboard-empty');
  assert.deepEqual(await counters(), { skus: '0', low: '0' });

  await page.getByRole('button', { name: 'Add Raw SKU' }).click();
  await page.getByText('Create Custom Inventory Item').waitFor();
  const name = page.getByLabel('Raw Item / Ingredient Name *');
  await page.waitForFunction(() => document.activeElement?.tagName === 'INPUT');
  assert.equal(await isFocused(name), true);
  await name.fill('Basmati Rice');
  await page.getByLabel('Min Safety Stock (kg)').fill('28');
  await page.getByLabel('Purchase Amount (₹)').fill('1200');
  await page.getByLabel('Quantity Received (kg)').fill('10');
  await page.getByLabel('Initial Opening Stock (kg)').fill('25');
  await page.getByTestId('computed-cost').getByText('₹120.00 / kg').waitFor();
  await shot('item-form-new');
  await page.getByLabel('Initial Opening Stock (kg)').press('Enter');
  await alertSays('Success', 'Raw material "Basmati Rice" saved successfully.');
  await closeAlert();
  await page.waitForFunction(() => location.hash === '#/inventory');
  await page.getByRole('row', { name: /Basmati Rice/ }).waitFor();
  assert.deepEqual(await counters(), { skus: '1', low: '1' });

  await page.getByRole('button', { name: 'Add Raw SKU' }).click();
  await page.getByLabel('Raw Item / Ingredient Name *').fill('Fresh Cream');
  await page.getByLabel('Category *').selectOption('Dairy');
  await page.getByLabel('Measurement Unit *').selectOption('ltr');
  await page.getByLabel('Min Safety Stock (ltr)').fill('5');
  await page.getByLabel('Purchase Amount (₹)').fill('180');
  await page.getByLabel('Initial Opening Stock (ltr)').fill('3');
  await page.getByLabel('Barcode / SKU (Optional)').fill('8901234');
  await page.getByLabel('Raw Item / Ingredient Name *').press('Enter');
  await alertSays('Success', 'Raw material "Fresh Cream" saved successfully.');
  await closeAlert();
  await page.getByRole('row', { name: /Fresh Cream/ }).waitFor();
  assert.deepEqual(await counters(), { skus: '2', low: '2' });
});

test('buying, wasting and transferring rice through the movement screens', async () => {
  await go('/inventory/add-stock');
  await page.getByText('Manual Stock Entry').waitFor();
  const item = page.getByLabel('SELECT RAW SKU INGREDIENT *');
  assert.equal(await isFocused(item), true);
  await item.selectOption({ label: 'Basmati Rice (kg)' });
  assert.equal(await page.getByLabel('UNIT PURCHASE COST (₹)').inputValue(), '120');
  await page.getByLabel('ADD QUANTITY *').fill('15');
  await page.getByLabel('UNIT PURCHASE COST (₹)').fill('130');
  await page.getByText('Current Stock Level:').waitFor();
  await shot('add-stock');
  await page.getByLabel('ADD QUANTITY *').press('Enter');
  await alertSays('Success', 'Stock added successfully to "Basmati Rice".');
  await closeAlert();
  await page.waitForFunction(() => location.hash === '#/inventory');
  await page.getByText('1 ingredients are below safety limits. Reorder now to avoid preparation bottlenecks.').waitFor();
  assert.deepEqual(await counters(), { skus: '2', low: '1' });

  await go('/inventory/waste');
  await page.getByText('Record Raw Material Waste').waitFor();
  await page.getByLabel('SELECT RAW SKU INGREDIENT *').selectOption({ label: 'Basmati Rice (kg)' });
  await page.getByLabel('WASTED QUANTITY *').fill('50');
  await page.getByLabel('WASTED QUANTITY *').press('Enter');
  await alertSays(
    'Exceeds Stock',
    'You are recording 50 kg of waste, which exceeds current stock (40 kg). This will cause negative stock. Proceed?',
  );
  await shot('waste-exceeds-stock');
  await closeAlert();
  await page.getByLabel('WASTED QUANTITY *').fill('4');
  await page.getByLabel('WASTE REASON').selectOption('Spilled / Dropped');
  await page.getByLabel('ADDITIONAL NOTES').fill('sack torn');
  await page.getByLabel('WASTED QUANTITY *').press('Enter');
  await alertSays('Success', 'Waste deduction recorded successfully for "Basmati Rice".');
  await closeAlert();
  await page.waitForFunction(() => location.hash === '#/inventory');

  await page.getByRole('link', { name: 'Stock Transfer' }).click();
  await page.getByText('Record Stock Transfer').waitFor();
  await page.getByLabel('Select Ingredient SKU *').selectOption({ label: 'Basmati Rice (Stock: 36 kg)' });
  await page.getByLabel('Quantity *').fill('6');
  await page.getByLabel('Target Area *').selectOption('Front Bar');
  await page.getByLabel('Notes / Reason').fill('bar snacks');
  await page.getByLabel('Notes / Reason').press('Enter');
  await page.getByText('Stock transfer logged successfully.').waitFor();
  await page.getByRole('option', { name: 'Basmati Rice (Stock: 30 kg)' }).waitFor({ state: 'attached' });
  assert.equal(await page.getByLabel('Quantity *').inputValue(), '');
  assert.equal(await page.getByLabel('Target Area *').inputValue(), 'Front Bar');
  await shot('transfer');
  await page.getByText('Stock transfer logged successfully.').waitFor({ state: 'detached' });

  const [rice] = await sql("SELECT current_stock, cost_per_unit FROM inventory_items WHERE name = 'Basmati Rice'");
  assert.deepEqual(rice, { current_stock: 30, cost_per_unit: 130 });
});

test('the dashboard shows the filled list, the detail ledger with balances and the linked recipes', async () => {
  const [rice] = await sql("SELECT id FROM inventory_items WHERE name = 'Basmati Rice'");
  const now = Date.now();
  await ipc(program, 'db_insert', { table: 'categories', data: { id: 'cat-mains', name: 'Mains', sort_order: 1, restaurant_id: RESTAURANT, created_at: now, updated_at: now } });
  await ipc(program, 'db_insert', { table: 'menu_items', data: { id: 'dish-biryani', name: 'Veg Biryani', price: 220, category_id: 'cat-mains', restaurant_id: RESTAURANT, created_at: now, updated_at: now } });
  await ipc(program, 'db_insert', {
    table: 'consumption_mappings',
    data: { id: 'map-biryani-rice', menu_item_id: 'dish-biryani', inventory_item_id: rice.id, quantity_consumed: 0.15, conversion_factor: 1, is_active: 1, restaurant_id: RESTAURANT, updated_at: now },
  });

  await go('/inventory');
  await page.getByText('Safety Limit Alerts').waitFor();
  await page.getByTestId('asset-worth').getByText('₹4,440').waitFor(); // 30 × 130 + 3 × 180
  await shot('dashboard-filled');

  await page.getByRole('row', { name: /Basmati Rice/ }).click();
  const panel = page.getByRole('dialog', { name: 'Basmati Rice details' });
  await panel.waitFor();
  const entries = panel.getByTestId('ledger-entry');
  await entries.nth(3).waitFor();
  const texts = await entries.allInnerTexts();
  const flat = texts.map((text) => text.replace(/\s+/g, ' '));
  assert.equal(flat.length, 4);
  // A transfer records no unit cost, so it shows none.
  assert.match(flat[0], /^TRANSFER -6 kg .* Bal: 30 kg Transfer to Front Bar\. Note: bar snacks$/);
  assert.match(flat[1], /^Waste Log -4 kg .* Bal: 36 kg Reason: Spilled \/ Dropped \| Note: sack torn Cost: ₹520\.00 \(₹130\/kg\)$/);
  assert.match(flat[2], /^Purchase PO \+15 kg .* Bal: 40 kg Manual stock update Cost: ₹1950\.00 \(₹130\/kg\)$/);
  assert.match(flat[3], /^OPENING_STOCK \+25 kg .* Bal: 25 kg Initial Opening Stock Entry Cost: ₹3000\.00 \(₹120\/kg\)$/);
  await shot('detail-ledger');

  await panel.getByRole('button', { name: 'Waste' }).click();
  assert.equal(await entries.count(), 1);
  await panel.getByRole('tab', { name: 'Linked Recipes' }).click();
  await panel.getByText('Dishes using this raw material (1)').waitFor();
  await panel.getByText('Deduction: 0.1500 kg').waitFor();
  await panel.getByText('Cost Contribution: ₹19.50').waitFor();
  await shot('detail-recipes');
  await page.keyboard.press('Escape');
  await panel.waitFor({ state: 'detached' });
});

test('the edit form, bulk entry and the stock ledger', async () => {
  await page.getByRole('row', { name: /Fresh Cream/ }).getByRole('button', { name: 'Edit' }).click();
  await page.getByText('Modify Raw Ingredient').waitFor();
  assert.equal(await page.getByLabel('Barcode / SKU (Optional)').inputValue(), '8901234');
  assert.equal(await page.getByLabel('Purchase Amount (₹)').inputValue(), '180');
  await shot('item-form-edit');

  await page.getByRole('link', { name: 'Bulk Add' }).click();
  await page.getByText('Bulk Raw Catalog Import').waitFor();
  await page.getByRole('button', { name: 'Auto-Import Menu' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Import All' }).click();
  await page.getByRole('button', { name: 'Add Row Card' }).click();
  await page.getByPlaceholder('Raw item name (e.g. Organic Sugar)...').last().fill('Organic Sugar');
  assert.equal(await page.getByTestId('bulk-row').first().getByLabel('Unit Cost').inputValue(), '132');
  await shot('bulk-entry');

  await page.getByRole('link', { name: 'Stock Ledger' }).click();
  const table = page.locator('table.tx-inv-table');
  await table.getByText('Transfer to Front Bar. Note: bar snacks').waitFor();
  const rows = (await table.locator('tbody tr').allInnerTexts()).map((text) => text.replace(/\s+/g, ' ').trim());
  assert.equal(rows.length, 5);
  const riceRows = rows.filter((row) => row.includes('Basmati Rice')).map((row) => row.replace(/^.*?Basmati Rice /, ''));
  assert.deepEqual(riceRows, [
    'TRANSFER -6 kg ₹0.00 Transfer to Front Bar. Note: bar snacks',
    'Waste Adjustment -4 kg ₹130.00 Reason: Spilled / Dropped | Note: sack torn',
    'Purchase PO +15 kg ₹130.00 Manual stock update',
    'OPENING_STOCK +25 kg ₹120.00 Initial Opening Stock Entry',
  ]);
  await shot('ledger');
  await page.getByRole('button', { name: 'Purchases' }).click();
  assert.equal(await table.locator('tbody tr').count(), 1);

  assert.deepEqual(pageErrors, []);
});
