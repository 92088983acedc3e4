// The inventory area's purchasing screens in Chromium against the real program: the layout
// header, the supplier list (empty, filled, editing), a purchase-order draft, the history with
// an open order and a receipt, and a supplier profile. Screenshots at 1366 x 768 go to
// tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { animationsSettled, artifactsDir, ipc, openInterface, signInStaff, startStack } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest-e2e-purchasing';

async function go(page, path) {
  await page.evaluate((target) => (location.hash = `#${target}`), path);
}

async function alertSays(page, title, message) {
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  assert.equal(await dialog.getByText(title, { exact: true }).count() > 0, true, `alert title ${title}`);
  await dialog.getByText(message).waitFor();
}

async function closeAlert(page) {
  await page.keyboard.press('Escape');
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
}

const shot = (page, name) => page.screenshot({ path: join(artifactsDir, `purchasing-${name}.png`) });

test('suppliers, purchase orders and a supplier profile', async (t) => {
  const { program, browser } = await startStack(t);
  const page = await openInterface(browser.context, program);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.setViewportSize(VIEWPORT);
  mkdirSync(artifactsDir, { recursive: true });

  const now = Date.now();
  for (const [id, name, stock, cost] of [['item-onion', 'Onion', 2, 30], ['item-paneer', 'Paneer', 20, 320]]) {
    const { status } = await ipc(program, 'db_insert', {
      table: 'inventory_items',
      data: { id, name, unit: 'kg', current_stock: stock, min_stock_level: 5, cost_per_unit: cost, category: 'Vegetables', is_active: 1, restaurant_id: RESTAURANT, created_at: now, updated_at: now },
    });
    assert.equal(status, 200);
  }

  await signInStaff(page, { restaurant: RESTAURANT });
  await go(page, '/inventory/suppliers');
  await page.getByText('Inventory & Procurement').waitFor();
  await page.getByText('No suppliers found. Create one in the editor panel to begin procurement.').waitFor();
  await animationsSettled(page);
  await shot(page, 'suppliers-empty');

  // Focus starts in the name; Enter submits; each refusal shows its alert.
  const name = page.getByLabel('SUPPLIER NAME *');
  assert.equal(await name.evaluate((el) => el === document.activeElement), true);
  await name.press('Enter');
  await alertSays(page, 'Required', 'Supplier name is required.');
  await closeAlert(page);
  await name.fill('Fresh Farms');
  await name.press('Enter');
  await alertSays(page, 'Required', 'Phone number is required.');
  await closeAlert(page);
  await page.getByLabel('PHONE NUMBER *').fill('9845011111');
  await page.getByLabel('CONTACT PERSON').fill('Ravi Kumar');
  await page.getByLabel('GST REGISTRATION (GSTIN)').fill('29ABCDE1234F1Z5');
  await page.getByLabel('PHONE NUMBER *').press('Enter');
  await alertSays(page, 'Success', 'Supplier "Fresh Farms" saved successfully.');
  await closeAlert(page);
  await page.getByLabel('SUPPLIER NAME *').fill('Dairy Direct');
  await page.getByLabel('PHONE NUMBER *').fill('7000012345');
  await page.getByLabel('EMAIL ADDRESS').fill('orders@dairy.example');
  await page.getByRole('button', { name: 'Add Supplier' }).click();
  await alertSays(page, 'Success', 'Supplier "Dairy Direct" saved successfully.');
  await closeAlert(page);
  await page.getByText('Total Vendors: 2').waitFor();
  await shot(page, 'suppliers-filled');

  await page.getByRole('row', { name: /Dairy Direct/ }).getByRole('button', { name: 'Edit' }).click();
  await page.getByText('Edit Supplier Details').waitFor();
  await shot(page, 'suppliers-editing');
  await page.getByRole('button', { name: 'Cancel' }).click();

  // The layout header with the counters.
  await page.getByTestId('counter-vendors').getByText('2').waitFor();
  await page.screenshot({ path: join(artifactsDir, 'purchasing-layout-header.png'), clip: { x: 0, y: 0, width: 1366, height: 200 } });

  // A draft with a refused line, then two lines.
  await go(page, '/inventory/purchase-orders');
  await page.getByText('PO Settings').waitFor();
  await page.getByLabel('SELECT SUPPLIER *').selectOption({ label: 'Fresh Farms' });
  await page.getByLabel('INVOICE/CHALLAN NO').fill('INV-2041');
  await page.getByLabel('SELECT INGREDIENT').selectOption({ label: 'Onion (kg)' });
  await page.getByLabel('QTY').fill('0');
  await page.getByLabel('QTY').press('Enter');
  await alertSays(page, 'Invalid Quantity', 'Please enter a valid positive quantity.');
  await closeAlert(page);
  await page.getByLabel('QTY').fill('25');
  await page.getByLabel('QTY').press('Enter');
  await page.getByLabel('SELECT INGREDIENT').selectOption({ label: 'Paneer (kg)' });
  await page.getByLabel('QTY').fill('4');
  await page.getByLabel('UNIT COST (₹)').fill('310');
  await page.getByRole('button', { name: '+ Add Ingredient' }).click();
  await page.getByText('₹1,990').waitFor();
  await shot(page, 'po-draft');

  await page.getByRole('button', { name: 'Settle & Save PO' }).click();
  await alertSays(page, 'Success', 'Purchase order generated successfully.');
  await closeAlert(page);
  const orderRow = page.getByRole('row', { name: /PO-#/ });
  await orderRow.waitFor();
  await orderRow.click();
  await page.getByText('Invoice Line Items Ledger').waitFor();
  await page.getByText('₹310.00').first().waitFor();
  await shot(page, 'po-history-open');

  await orderRow.getByRole('button', { name: 'Receive Stock' }).click();
  await page.getByRole('alertdialog').getByText('Receive Purchase Order Stock?').waitFor();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Receive Stock' }).click();
  await alertSays(page, 'Success', 'Stock inventory levels updated.');
  await closeAlert(page);
  await orderRow.getByText('RECEIVED').waitFor();
  const { body: onion } = await ipc(program, 'db_execute_raw', { sql: "SELECT current_stock FROM inventory_items WHERE id = 'item-onion'", params: [] });
  assert.equal(onion[0].current_stock, 27);

  // The supplier profile, opened by its address; another restaurant's id is refused.
  const { body: suppliers } = await ipc(program, 'db_execute_raw', { sql: "SELECT id FROM suppliers WHERE name = 'Fresh Farms'", params: [] });
  await go(page, `/inventory/suppliers/${suppliers[0].id}`);
  await page.getByText(`Vendor Profile: ID ${suppliers[0].id}`).waitFor();
  await shot(page, 'supplier-profile');
  await ipc(program, 'db_insert', { table: 'suppliers', data: { id: 'sup-foreign', name: 'Elsewhere', phone: '1', restaurant_id: 'rest-other', is_active: 1 } });
  await go(page, '/inventory/suppliers/sup-foreign');
  await page.getByText('Supplier profile not found.').waitFor();

  assert.deepEqual(pageErrors, []);
});
