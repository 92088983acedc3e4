// The menu screens in Chromium against the real program and the cloud stand-in: a dish added,
// edited, toggled and deleted (rows, sync rows and cloud requests), the fetch from the website,
// the AI scanner from upload to import, the showcase, and "/menu" leaving no history entry; the
// picture compression on the page's real canvas, and the dialogs' focus and keys.
// Screenshots at 1366 x 768 go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { artifactsDir, bundlePageModules, openInterface, signInStaff, sqlRows, startStack, waitFor } from './support.mjs';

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

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
const shot = (page, name) => page.screenshot({ path: join(artifactsDir, `menu-${name}.png`) });

async function dismissAlert(page, title) {
  await page.getByText(title, { exact: true }).first().waitFor();
  await page.getByRole('button', { name: 'OK' }).click();
}

const isFocused = (locator) => locator.evaluate((element) => element === document.activeElement);

test('menu screens through the real program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const { cloud, program, browser } = await startStack(t, { cloud: true });
  const page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  const compression = bundlePageModules('TamrixPictureCompression', 'src/menu/imageCompression.ts');
  await signInStaff(page, { restaurant: RESTAURANT });

  await t.test('pictures are compressed on the real canvas: sizes, the quality step-down, undecodable files', async () => {
    await page.evaluate((await compression).script);
    const results = await page.evaluate(compressionCases);
    for (const result of results) {
      const { name, limits, expected, size, jpeg, firstLength, retryAbove, matchesFirst, matchesRetry } = result;
      const label = `${name} at ${limits}: ${JSON.stringify(result)}`;
      assert.deepEqual(size, expected, label);
      assert.ok(jpeg, label);
      // Above the limit the answer is the second, lower-quality encoding; otherwise the first.
      if (firstLength > retryAbove) assert.ok(matchesRetry && !matchesFirst, label);
      else assert.ok(matchesFirst, label);
    }
    // Both branches are taken under both limits.
    for (const limits of ['dish', 'card']) {
      const above = new Set(results.filter((r) => r.limits === limits).map((r) => r.firstLength > r.retryAbove));
      assert.deepEqual(above, new Set([true, false]), limits);
    }
    const failures = await page.evaluate(async () => {
      const { compressImage, DISH_PICTURE_LIMITS, MENU_PHOTO_LIMITS } = window.TamrixPictureCompression;
      const broken = new File([new Uint8Array([1, 2, 3, 4])], 'broken.png', { type: 'image/png' });
      const reasons = [];
      for (const limits of [DISH_PICTURE_LIMITS, MENU_PHOTO_LIMITS]) {
        reasons.push(await compressImage(broken, limits).then(() => 'compressed', (error) => error.message));
      }
      return reasons;
    });
    assert.deepEqual(failures, ['Failed to load image file.', 'Failed to load menu image.']);
  });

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
    // Each dialog opens on its first field; Escape closes it, Enter saves it.
    await page.getByRole('button', { name: 'Add Category' }).click();
    const name = page.getByLabel('Category Name');
    await name.waitFor();
    await waitFor(() => isFocused(name), { what: 'the category name focused' });
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Add Category' }).click();
    await waitFor(() => isFocused(name), { what: 'the category name focused again' });
    await name.fill('Starters');
    await name.press('Enter');
    await dismissAlert(page, 'Success');

    await page.getByRole('button', { name: 'Add MenuItem' }).click();
    await waitFor(() => isFocused(page.getByLabel('Item Name')), { what: 'the item name focused' });
    await page.getByTestId('item-picture-file').setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('not a picture') });
    await page.getByText('Please select a valid image file (PNG, JPG, WebP).', { exact: true }).waitFor();
    await dismissAlert(page, 'Invalid File');
    await page.getByLabel('Item Name').fill('Paneer Tikka');
    await page.getByLabel('Selling Price (₹)').fill('240');
    await page.getByLabel('Item Description').fill('Smoky cottage cheese');
    await page.getByTestId('item-picture-file').setInputFiles({ name: 'tikka.png', mimeType: 'image/png', buffer: PNG });
    await page.locator('.tx-menu-form__preview img').waitFor();
    await shot(page, 'item-dialog');
    await page.getByLabel('Item Name').press('Enter');
    await dismissAlert(page, 'Success');
    await page.getByText('Paneer Tikka').waitFor();

    const [dish] = await sqlRows(program, 'SELECT id, price, image_url FROM menu_items WHERE name = ?', ['Paneer Tikka']);
    assert.equal(dish.price, 240);
    assert.match(dish.image_url, /^data:image\/jpeg;base64,/);

    await page.getByRole('button', { name: 'Edit Item' }).click();
    // Typed only once the dialog has moved the focus to its first field: fill focuses the price and
    // then types, and an opening focus landing between the two would put "260" into the name.
    await waitFor(() => isFocused(page.getByLabel('Item Name')), { what: 'the edit dialog on the item name' });
    await page.getByLabel('Selling Price (₹)').fill('260');
    await page.getByLabel('Selling Price (₹)').press('Enter');
    await dismissAlert(page, 'Success');
    await page.getByText('₹260.00').waitFor();
    await page.getByRole('button', { name: 'Available', exact: true }).click();
    await page.getByText('Unavailable').waitFor();

    const queued = await sqlRows(program, 'SELECT entity_type, operation FROM sync_queue WHERE entity_id = ? ORDER BY rowid', [dish.id]);
    assert.deepEqual(queued.map((row) => row.operation), ['CREATE', 'UPDATE', 'UPDATE']);
    const menuCalls = cloud.requests().filter((entry) => entry.path.startsWith('/api/menu')).map((entry) => entry.method);
    assert.ok(menuCalls.length >= 4, `cloud menu requests: ${menuCalls}`);

    await page.getByRole('button', { name: 'Delete Item' }).click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await dismissAlert(page, 'Deleted');
    const [deleted] = await sqlRows(program, 'SELECT deleted_at FROM menu_items WHERE id = ?', [dish.id]);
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
    // The stand-in holds the scan's answer until the page has shown its timed progress stage.
    await control(cloud, 'fault', { path: '/api/ai/menu-scan', hold: true, times: 1 });
    await page.getByRole('button', { name: 'AI Menu Scanner ✨' }).click();
    await page.getByTestId('scanner-drop').waitFor();
    await shot(page, 'scanner-upload');
    await page.getByTestId('scanner-file').setInputFiles({ name: 'menu.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') });
    await page.getByText('Please select a valid image file (PNG, JPG, WebP) of your menu card.', { exact: true }).waitFor();
    await dismissAlert(page, 'Invalid File');
    await page.getByTestId('scanner-file').setInputFiles({ name: 'menu-card.png', mimeType: 'image/png', buffer: PNG });
    await page.getByText('✓ Photo ready for scanning').waitFor();
    await page.getByRole('button', { name: 'Scan Menu with AI ✨' }).click();
    await page.getByText('Detecting categories (Starters, Mains, Drinks...)...').waitFor();
    await shot(page, 'scanner-scanning');
    await control(cloud, 'release', {});
    await page.getByText('Detected: 3 items in 2 categories').waitFor();
    await shot(page, 'scanner-review');
    await page.getByRole('button', { name: 'Import Dishes into Menu 🚀' }).click();
    await dismissAlert(page, 'Menu Upload Complete! 🎉');
    const imported = await sqlRows(program, 'SELECT name, category_id FROM menu_items WHERE name IN (?, ?, ?) AND deleted_at IS NULL', [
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

/**
 * Runs in the page, on the bundled compression module: smooth pictures of three shapes (their
 * JPEG stays short) and one noisy picture (its JPEG is long) through both limits. Each answer is
 * decoded for its size and compared with the canvas's own encodings at both qualities.
 */
async function compressionCases() {
  const { compressImage, DISH_PICTURE_LIMITS, MENU_PHOTO_LIMITS } = window.TamrixPictureCompression;
  const limitsByName = { dish: DISH_PICTURE_LIMITS, card: MENU_PHOTO_LIMITS };
  const sources = [
    { name: 'smooth landscape 1500x1000', width: 1500, height: 1000, noisy: false, dish: [600, 400], card: [1000, 667] },
    { name: 'smooth portrait 700x900', width: 700, height: 900, noisy: false, dish: [467, 600], card: [700, 900] },
    { name: 'smooth square 1000x1000', width: 1000, height: 1000, noisy: false, dish: [600, 600], card: [1000, 1000] },
    { name: 'smooth square 1201x1201', width: 1201, height: 1201, noisy: false, dish: [600, 600], card: [1000, 1000] },
    { name: 'noisy square 1200x1200', width: 1200, height: 1200, noisy: true, dish: [600, 600], card: [1000, 1000] },
  ];
  const draw = (width, height, noisy) => {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (noisy) {
      // Blocks of 2 x 2 pixels, so the noise survives the scaling down.
      let seed = 7;
      const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) >>> 24;
      for (let y = 0; y < height; y += 2) {
        for (let x = 0; x < width; x += 2) {
          context.fillStyle = `rgb(${random()}, ${random()}, ${random()})`;
          context.fillRect(x, y, 2, 2);
        }
      }
    } else {
      const gradient = context.createLinearGradient(0, 0, width, height);
      gradient.addColorStop(0, '#f4a261');
      gradient.addColorStop(1, '#2a9d8f');
      context.fillStyle = gradient;
      context.fillRect(0, 0, width, height);
    }
    return canvas;
  };
  const decode = (url) =>
    new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve(image);
      image.onerror = () => reject(new Error('undecodable answer'));
      image.src = url;
    });
  const results = [];
  for (const source of sources) {
    const canvas = draw(source.width, source.height, source.noisy);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const file = new File([blob], `${source.name}.png`, { type: 'image/png' });
    const original = await decode(URL.createObjectURL(blob));
    for (const [limitsName, limits] of Object.entries(limitsByName)) {
      const answer = await compressImage(file, limits);
      const decoded = await decode(answer);
      const [width, height] = source[limitsName];
      const reference = document.createElement('canvas');
      reference.width = width;
      reference.height = height;
      reference.getContext('2d').drawImage(original, 0, 0, width, height);
      const first = reference.toDataURL('image/jpeg', limits.quality);
      const retry = reference.toDataURL('image/jpeg', limits.retryQuality);
      results.push({
        name: source.name,
        limits: limitsName,
        expected: [width, height],
        size: [decoded.naturalWidth, decoded.naturalHeight],
        jpeg: answer.startsWith('data:image/jpeg;base64,'),
        firstLength: first.length,
        retryAbove: limits.retryAbove,
        matchesFirst: answer === first,
        matchesRetry: answer === retry,
      });
    }
  }
  return results;
}
