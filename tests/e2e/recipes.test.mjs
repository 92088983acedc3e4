// The recipe margin list, the recipe editor and the AI invoice scanner in Chromium against the real
// program, with the AI reader served by the cloud stand-in: a manual cost marks a dish "Override",
// the editor saves its three modes after the warnings, the photo preparation keeps its target sizes,
// and a scanned invoice, edited on screen, lands in the stock ledger as PURCHASE rows. Screenshots
// at 1366 x 768 go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { animationsSettled, artifactsDir, bundlePageModules, ipc, openInterface, signInStaff, startStack } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest-e2e-recipes';

let cloud;
let stack;
let program;
let browser;
let page;
// The photo case's page modules, bundled while the program starts.
let invoiceScan;
const pageErrors = [];

async function sql(text, params = []) {
  const { status, body } = await ipc(program, 'db_execute_raw', { sql: text, params });
  assert.equal(status, 200, JSON.stringify(body));
  return body;
}

async function insert(table, data) {
  const { status, body } = await ipc(program, 'db_insert', { table, data: { restaurant_id: RESTAURANT, ...data } });
  assert.equal(status, 200, JSON.stringify(body));
}

async function control(path, body) {
  const response = await fetch(`${cloud.url}/__control/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200, await response.text());
}

before(async () => {
  invoiceScan = bundlePageModules('TamrixInvoiceScan', { prepareInvoiceImage: 'src/inventory/invoiceScan.ts' });
  invoiceScan.catch(() => undefined); // reported by the case that awaits it
  stack = await startStack(null, { cloud: true });
  ({ cloud, program, browser } = stack);
  page = await openInterface(browser.context, program);
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.setViewportSize(VIEWPORT);
  mkdirSync(artifactsDir, { recursive: true });

  const now = Date.now();
  await insert('categories', { id: 'cat-main', name: 'Main Course' });
  await insert('categories', { id: 'cat-snacks', name: 'Snacks' });
  await insert('menu_items', { id: 'dish-paneer', name: 'Paneer Butter Masala', price: 260, category_id: 'cat-main' });
  await insert('menu_items', { id: 'dish-dal', name: 'Dal Makhani', price: 220, category_id: 'cat-main' });
  await insert('menu_items', { id: 'dish-sandwich', name: 'Club Sandwich', price: 100, category_id: 'cat-snacks' });
  const item = (id, name, unit, cost, category) =>
    insert('inventory_items', { id, name, unit, current_stock: 20, min_stock_level: 2, cost_per_unit: cost, category, is_active: 1, created_at: now, updated_at: now });
  await item('inv-paneer', 'Paneer', 'kg', 320, 'Dairy');
  await item('inv-butter', 'Butter', 'kg', 480, 'Dairy');
  await item('inv-tomato', 'Tomato', 'kg', 40, 'Vegetables');
  await item('inv-bread', 'Bread', 'pcs', 60, 'Bakery');
  await item('inv-onion', 'onion', 'gm', 0.02, 'Vegetables');
  const line = (id, dish, inv, quantity) =>
    insert('consumption_mappings', { id, menu_item_id: dish, inventory_item_id: inv, quantity_consumed: quantity, is_active: 1, conversion_factor: 1, input_mode: 'DIRECT', created_at: now, updated_at: now });
  await line('map-1', 'dish-paneer', 'inv-paneer', 0.2);
  await line('map-2', 'dish-paneer', 'inv-butter', 0.05);
  await line('map-3', 'dish-paneer', 'inv-tomato', 0.15);
  await line('map-4', 'dish-dal', 'inv-butter', 0.1);

  await signInStaff(page, { restaurant: RESTAURANT });
});

after(() => stack?.stop());

const go = (path) => page.evaluate((target) => (location.hash = `#${target}`), path);
const shot = (name) => page.screenshot({ path: join(artifactsDir, `recipes-${name}.png`) });

async function alertSays(title, message) {
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  await dialog.getByRole('heading', { name: title, exact: true }).waitFor();
  if (message) await dialog.getByText(message, { exact: true }).waitFor();
  return dialog;
}

async function closeAlert() {
  await page.keyboard.press('Escape');
  await page.getByRole('alertdialog').waitFor({ state: 'detached' });
}

test('margin list: a manual cost replaces the recipe and marks the dish "Override"', async () => {
  await go('/inventory/recipes');
  const paneerRow = page.getByTestId('margin-dish-paneer');
  // 320 × 0.2 + 480 × 0.05 + 40 × 0.15 = 94
  await paneerRow.getByText('₹94.00').waitFor();
  assert.equal(await paneerRow.getByText('Main Course · 3 ingredients linked').count(), 1);

  await page.getByTestId('margin-dish-sandwich').getByRole('button', { name: 'Set Cost' }).click();
  const dialog = page.getByRole('dialog', { name: 'Set Manual Recipe Cost' });
  await dialog.waitFor();
  // Escape closes it without saving.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });

  await paneerRow.getByRole('button', { name: 'Set Cost' }).click();
  const field = dialog.getByLabel('MANUAL RAW COST OVERRIDE (₹) *');
  await field.fill('-4');
  await field.press('Enter');
  await alertSays('Invalid Cost', 'Please enter a valid recipe cost.');
  await closeAlert();
  await field.fill('145');
  await shot('set-cost');
  await field.press('Enter');
  await alertSays('Success', 'Manual override cost saved for "Paneer Butter Masala".');
  await closeAlert();

  await paneerRow.getByText('Override').waitFor();
  await paneerRow.getByText('Main Course · 1 ingredient linked').waitFor();
  await page.getByRole('button', { name: 'Sort by Lowest Margin' }).click();
  await animationsSettled(page);
  await shot('margin-list-override');

  const lines = await sql('SELECT inventory_item_id, custom_name, custom_cost FROM consumption_mappings WHERE menu_item_id = ? AND is_active = 1', ['dish-paneer']);
  assert.deepEqual(lines, [{ inventory_item_id: null, custom_name: 'Manual Cost', custom_cost: 145 }]);
});

test('recipe editor: the three modes, the add-ingredient dialog and the warnings before a save', async () => {
  await go('/inventory/recipe-mappings');
  await page.getByRole('button', { name: /Club Sandwich/ }).click();
  await page.getByText('Recipe: Club Sandwich').waitFor();
  await page.getByText('No ingredients mapped to this dish.').waitFor();

  await page.getByRole('button', { name: '+ Add First Ingredient' }).click();
  const dialog = page.getByRole('dialog', { name: 'Add Recipe Ingredient' });
  await dialog.waitFor();
  await dialog.getByPlaceholder('Search inventory ingredients...').fill('b');
  await dialog.getByText('Bakery · Stock: 20 pcs').waitFor();
  await shot('add-ingredient');
  await dialog.getByText('Bread', { exact: true }).click();
  await dialog.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Add Raw Ingredient' }).click();
  await dialog.getByText('Butter', { exact: true }).click();

  const butter = page.getByTestId('recipe-row-Butter');
  await butter.getByLabel('Butter quantity').fill('0.02');
  await shot('editor-direct');

  await butter.getByRole('button', { name: 'Yield Servings' }).click();
  await butter.getByLabel('Butter used').fill('2');
  await butter.getByLabel('Butter servings').fill('8');
  await butter.getByText('= 0.2500 kg/dish').waitFor();
  await shot('editor-yield');

  const bread = page.getByTestId('recipe-row-Bread');
  await bread.getByRole('button', { name: 'Conversion' }).click();
  await bread.getByLabel('Bread pack size').fill('12');
  await bread.getByLabel('Bread sub-unit').fill('slice');
  await bread.getByLabel('Bread portion').fill('2');
  await bread.getByText('= 0.1667 pcs/dish').waitFor();
  await shot('editor-conversion');

  // 0.25 × 480 + 0.1667 × 60 = 130 against a price of 100.
  await page.getByRole('button', { name: 'Save Recipe' }).click();
  const warnings = await alertSays('Recipe Warnings');
  await warnings.getByText(/Recipe cost \(₹130\.00\) exceeds selling price \(₹100\.00\)/).waitFor();
  await shot('warnings');
  await warnings.getByRole('button', { name: 'Save Anyway' }).click();
  await alertSays('Recipe Saved', 'Recipe mappings for Club Sandwich updated successfully.');
  await closeAlert();

  const lines = await sql(
    'SELECT inventory_item_id, quantity_consumed, input_mode, conversion_factor FROM consumption_mappings WHERE menu_item_id = ? AND is_active = 1 ORDER BY inventory_item_id',
    ['dish-sandwich'],
  );
  assert.deepEqual(
    lines.map((line) => [line.inventory_item_id, line.quantity_consumed, line.input_mode, Number(line.conversion_factor.toFixed(6))]),
    [
      ['inv-bread', 2, 'CONVERSION:12:2:slice', 0.083333],
      ['inv-butter', 2, 'YIELD:2:8', 0.125],
    ],
  );
});

test('the photo is prepared to its target size in Chromium', async () => {
  const { script } = await invoiceScan;
  await page.addScriptTag({ content: script });
  const prepared = await page.evaluate(async () => {
    const { prepareInvoiceImage } = window.TamrixInvoiceScan;
    const picture = async (width, height, noisy) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext('2d');
      if (noisy) {
        const pixels = context.createImageData(width, height);
        for (let i = 0; i < pixels.data.length; i += 1) pixels.data[i] = (i * 2654435761) >>> 24;
        context.putImageData(pixels, 0, 0);
      } else {
        context.fillStyle = '#e8e2d4';
        context.fillRect(0, 0, width, height);
      }
      const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
      return new File([blob], 'photo.png', { type: 'image/png' });
    };
    const measure = async (file) => {
      const sent = await prepareInvoiceImage(file);
      const own = await new Promise((resolve) => {
        const reader = new FileReader();
        reader.onload = () => resolve(String(reader.result).split(',')[1]);
        reader.readAsDataURL(file);
      });
      const image = new Image();
      image.src = `data:image/*;base64,${sent}`;
      await image.decode();
      return { size: [image.naturalWidth, image.naturalHeight], unchanged: sent === own, jpeg: sent.startsWith('/9j/'), bytes: file.size };
    };
    return {
      small: await measure(await picture(1000, 800, false)),
      wide: await measure(await picture(3000, 2000, false)),
      tall: await measure(await picture(2000, 3000, false)),
      square: await measure(await picture(1500, 1500, false)),
      heavy: await measure(await picture(1000, 800, true)),
    };
  });
  assert.deepEqual(prepared.small, { ...prepared.small, size: [1000, 800], unchanged: true });
  assert.deepEqual(prepared.wide, { ...prepared.wide, size: [1400, 933], jpeg: true });
  assert.deepEqual(prepared.tall, { ...prepared.tall, size: [933, 1400], jpeg: true });
  assert.deepEqual(prepared.square, { ...prepared.square, size: [1400, 1400], jpeg: true });
  assert.ok(prepared.heavy.bytes > 350 * 1024, `the noisy picture weighs ${prepared.heavy.bytes} bytes`);
  assert.deepEqual(prepared.heavy, { ...prepared.heavy, size: [1000, 800], jpeg: true, unchanged: false });
});

test('invoice scan: an error, then a scanned invoice edited and imported into the ledger', async () => {
  // A small invoice photo made in the page, handed to the file picker.
  const photo = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 600;
    canvas.height = 800;
    const context = canvas.getContext('2d');
    context.fillStyle = '#fff';
    context.fillRect(0, 0, 600, 800);
    context.fillStyle = '#222';
    context.font = '24px sans-serif';
    ['SHARMA TRADERS', 'Onion 5 kg  150.00', 'Cheddar 2 kg  900.00'].forEach((text, i) => context.fillText(text, 40, 80 + i * 50));
    return canvas.toDataURL('image/png').split(',')[1];
  });

  await go('/inventory/ai-scan');
  await page.getByText('Submit a purchase receipt on the left to extract stock lists automatically.').waitFor();
  await shot('scan-empty');
  await page.getByLabel('Select Invoice Image').setInputFiles({ name: 'invoice.png', mimeType: 'image/png', buffer: Buffer.from(photo, 'base64') });
  await page.getByTestId('chosen-file').getByText('invoice.png').waitFor();
  const scan = page.getByRole('button', { name: 'Scan Invoice with AI' });

  await control('fault', { path: '/api/ai/invoice-scan', status: 500, body: 'reader offline', times: 1 });
  await scan.click();
  await page.getByRole('alert').getByText('Invoice Scan Request Failed (500): reader offline').waitFor();
  await shot('scan-error');

  await control('ai', {
    invoiceScan: {
      success: true,
      items: [
        { name: 'Onion', quantity: 5, unit: 'kg', cost: 150, category: 'Vegetables' },
        { name: 'Chedar', quantity: '2 kg', unit: 'kg', cost: '₹900.00' },
      ],
    },
  });
  await scan.click();
  const onion = page.getByTestId('scan-line-0');
  await onion.getByText('Update Stock').waitFor();
  await onion.getByText('₹0.03 / gm').waitFor();
  const cheese = page.getByTestId('scan-line-1');
  await cheese.getByLabel('Line 2 name').fill('Cheddar Cheese');
  await cheese.getByText('₹450.00 / kg').waitFor();
  await shot('scan-lines');
  const sent = cloud.requests().filter((entry) => entry.path === '/api/ai/invoice-scan').at(-1);
  assert.equal(sent.body.base64Image, photo, 'a small photo goes as it is, without the data-URL prefix');

  await page.getByRole('button', { name: 'Import Extracted Items' }).click();
  await alertSays('Import Complete', 'Successfully imported invoice. Created 1 new raw materials and added stock to 1 existing items.');
  await page.waitForFunction(() => location.hash === '#/inventory');
  await closeAlert();

  await go('/inventory/ledger');
  await page.getByText('Cheddar Cheese').first().waitFor();
  const purchases = await sql(
    "SELECT i.name, t.quantity_delta, t.unit_cost, t.note FROM stock_transactions t JOIN inventory_items i ON i.id = t.inventory_item_id WHERE t.transaction_type = 'PURCHASE' AND t.restaurant_id = ? ORDER BY i.name",
    [RESTAURANT],
  );
  assert.deepEqual(purchases, [
    { name: 'Cheddar Cheese', quantity_delta: 2, unit_cost: 450, note: 'Initial import from AI Invoice Scanner' },
    { name: 'onion', quantity_delta: 5000, unit_cost: 0.03, note: 'Imported from AI Invoice Scanner' },
  ]);
  const [created] = await sql('SELECT unit, category FROM inventory_items WHERE name = ?', ['Cheddar Cheese']);
  assert.deepEqual(created, { unit: 'kg', category: 'Grocery' });
  assert.deepEqual(pageErrors, []);
});
