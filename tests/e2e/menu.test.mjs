// The menu screens in Chromium against the real program and the cloud stand-in: a dish added,
// edited, toggled and deleted (rows, sync rows and cloud requests), the fetch from the website,
// the AI scanner from upload to import, the showcase, and "/menu" leaving no history entry.
// Screenshots at 1366 x 768 go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { startCloudFake } from '../fakes/cloud/server.mjs';
import { artifactsDir, ipc, launchBrowser, openInterface, startProgram, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest_menu_e2e';
// A 2 x 2 red PNG: a real picture for the upload inputs.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDK+mmyAAAAABJRU5ErkJggg==',
  'base64',
);

async function control(cloud, path, body, method = 'POST') {
  const response = await fetch(`${cloud.url}/__control/${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(response.ok, `control ${path}: ${response.status}`);
}

async function signIn(page) {
  await page.evaluate((restaurant) => {
    localStorage.setItem('auth.token', 'e2e-owner-token');
    localStorage.setItem('auth.restaurant_id', restaurant);
    history.replaceState(null, '', '#/');
  }, RESTAURANT);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => location.hash === '#/auth');
  await page.evaluate(async () => {
    const link = document.querySelector('link[rel="modulepreload"][href*="authStore"]');
    const module = await import(link.href);
    const store = Object.values(module).find((value) => typeof value?.getState?.()?.setCurrentStaff === 'function');
    store.getState().setCurrentStaff('MANAGER', 'Asha Kumar', 'staff-e2e');
  });
}

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
const shot = (page, name) => page.screenshot({ path: join(artifactsDir, `menu-${name}.png`) });

async function dismissAlert(page, title) {
  await page.getByText(title, { exact: true }).first().waitFor();
  await page.getByRole('button', { name: 'OK' }).click();
}

async function rows(program, sql, params = []) {
  const answer = await ipc(program, 'db_execute_raw', { sql, params });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

test('menu screens through the real program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const cloud = await startCloudFake({ port: 0 });
  const program = await startProgram({ env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url } });
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    program.cleanup();
    await cloud.close();
  });
  const page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  await signIn(page);

  await t.test('"/menu" lands on the editor without a history entry of its own', async () => {
    await go(page, '/tables');
    await page.waitForFunction(() => location.hash === '#/tables');
    await go(page, '/menu');
    await page.waitForFunction(() => location.hash === '#/menu/editor');
    await page.getByText('Menu Catalog Manager').waitFor();
    await page.goBack();
    await page.waitForFunction(() => location.hash === '#/tables');
    await go(page, '/menu/editor');
    await page.getByText('All Menu Items').waitFor();
  });

  await t.test('a dish added, edited, toggled and deleted leaves rows, sync rows and cloud requests', async () => {
    await page.getByRole('button', { name: 'Add Category' }).click();
    const name = page.getByLabel('Category Name');
    await name.waitFor();
    await name.fill('Starters');
    await name.press('Enter');
    await dismissAlert(page, 'Success');

    await page.getByRole('button', { name: 'Add MenuItem' }).click();
    await page.getByLabel('Item Name').fill('Paneer Tikka');
    await page.getByLabel('Selling Price (₹)').fill('240');
    await page.getByLabel('Item Description').fill('Smoky cottage cheese');
    await page.getByTestId('item-picture-file').setInputFiles({ name: 'tikka.png', mimeType: 'image/png', buffer: PNG });
    await page.locator('.tx-menu-form__preview img').waitFor();
    await shot(page, 'item-dialog');
    await page.getByLabel('Item Name').press('Enter');
    await dismissAlert(page, 'Success');
    await page.getByText('Paneer Tikka').waitFor();

    const [dish] = await rows(program, 'SELECT id, price, image_url FROM menu_items WHERE name = ?', ['Paneer Tikka']);
    assert.equal(dish.price, 240);
    assert.match(dish.image_url, /^data:image\/jpeg;base64,/);

    await page.getByRole('button', { name: 'Edit Item' }).click();
    await page.getByLabel('Selling Price (₹)').fill('260');
    await page.getByLabel('Selling Price (₹)').press('Enter');
    await dismissAlert(page, 'Success');
    await page.getByText('₹260.00').waitFor();
    await page.getByRole('button', { name: 'Available', exact: true }).click();
    await page.getByText('Unavailable').waitFor();

    const queued = await rows(program, 'SELECT entity_type, operation FROM sync_queue WHERE entity_id = ? ORDER BY rowid', [dish.id]);
    assert.deepEqual(queued.map((row) => row.operation), ['CREATE', 'UPDATE', 'UPDATE']);
    const menuCalls = cloud.requests().filter((entry) => entry.path.startsWith('/api/menu')).map((entry) => entry.method);
    assert.ok(menuCalls.length >= 4, `cloud menu requests: ${menuCalls}`);

    await page.getByRole('button', { name: 'Delete Item' }).click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await dismissAlert(page, 'Deleted');
    const [deleted] = await rows(program, 'SELECT deleted_at FROM menu_items WHERE id = ?', [dish.id]);
    assert.ok(deleted.deleted_at);
  });

  await t.test('" Fetch from Website" merges the cloud menu', async () => {
    await control(cloud, 'menu', {
      restaurants: [{ id: RESTAURANT, name: 'Spice Route' }],
      categories: [{ id: 'cloud_cat', restaurant_id: RESTAURANT, name: 'Breads', sort_order: 2 }],
      items: [
        { id: 'cloud_naan', restaurant_id: RESTAURANT, category_id: 'cloud_cat', name: 'Butter Naan', price: 45, is_veg: 1, is_available: 1 },
        { id: 'cloud_roti', restaurant_id: RESTAURANT, category_id: 'cloud_cat', name: 'Tandoori Roti', price: 25, is_veg: 1, is_available: 1 },
        { id: 'cloud_roll', restaurant_id: RESTAURANT, category_id: 'cloud_cat', name: 'Chicken Roll', price: 140, is_veg: 0, is_available: 0 },
      ],
    });
    await page.getByRole('button', { name: 'Fetch from Website' }).click();
    await dismissAlert(page, 'Success');
    await page.getByText('Butter Naan').waitFor();
    await shot(page, 'editor-wide');

    await page.getByLabel('Select all items').check();
    await page.getByText(/selected$/).waitFor();
    await shot(page, 'bulk-bar');
    await page.getByRole('button', { name: 'Clear Selection' }).click();

    await page.setViewportSize({ width: 760, height: 768 });
    await shot(page, 'editor-narrow');
    await page.setViewportSize(VIEWPORT);
  });

  await t.test('the scanner takes a photo to "Menu Upload Complete! 🎉"', async () => {
    await control(cloud, 'ai', {
      menuScan: {
        success: true,
        categories: [
          { name: 'Main Courses', items: [{ name: 'Dal Makhani', price: 220, isVeg: true }, { name: 'Butter Chicken', price: 340, isVeg: false }] },
          { name: 'Bread', items: [{ name: 'Garlic Naan', price: 60, isVeg: true }] },
        ],
      },
    });
    await control(cloud, 'fault', { path: '/api/ai/menu-scan', delayMs: 3500, times: 1 });
    await page.getByRole('button', { name: 'AI Menu Scanner ✨' }).click();
    await page.getByTestId('scanner-drop').waitFor();
    await shot(page, 'scanner-upload');
    await page.getByTestId('scanner-file').setInputFiles({ name: 'menu-card.png', mimeType: 'image/png', buffer: PNG });
    await page.getByText('✓ Photo ready for scanning').waitFor();
    await page.getByRole('button', { name: 'Scan Menu with AI ✨' }).click();
    await page.getByText('Detecting categories (Starters, Mains, Drinks...)...').waitFor();
    await shot(page, 'scanner-scanning');
    await page.getByText('Detected: 3 items in 2 categories').waitFor();
    await shot(page, 'scanner-review');
    await page.getByRole('button', { name: 'Import Dishes into Menu 🚀' }).click();
    await dismissAlert(page, 'Menu Upload Complete! 🎉');
    const imported = await rows(program, 'SELECT name, category_id FROM menu_items WHERE name IN (?, ?, ?) AND deleted_at IS NULL', [
      'Dal Makhani', 'Butter Chicken', 'Garlic Naan',
    ]);
    assert.equal(imported.length, 3);
    const naan = imported.find((row) => row.name === 'Garlic Naan');
    assert.equal(naan.category_id, 'cloud_cat');
  });

  await t.test('the showcase shows available dishes only', async () => {
    await page.getByRole('link', { name: 'Kiosk Showcase' }).click();
    await page.getByRole('button', { name: 'Breads' }).click();
    await page.getByText('Butter Naan').waitFor();
    await waitFor(async () => (await page.getByTestId('showcase-item').count()) === 3, { what: 'three available breads' });
    assert.equal(await page.getByText('Chicken Roll').count(), 0);
    await shot(page, 'showcase');
  });
});
