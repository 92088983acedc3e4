// The menu screens' heavy steps in Chromium against the real program: compressing a 4000 x 3000
// photo with the dish-picture and the menu-card limits (the compression module bundled with
// Vite and run in the program's page, on its real canvas), and opening the menu editor over a
// menu of 2,000 items until every row is drawn. Prints p50 and p95.
// Usage: node bench/menu_screens.mjs   (BUILD_DIR picks the build, default "build")
import { bundlePageModules, ipc, launchBrowser, openInterface, signInStaff, startProgram } from '../tests/e2e/support.mjs';

const ITEMS = 2000;
const COMPRESSIONS = 10;
const OPENINGS = 5;
const RESTAURANT = 'bench-editor-restaurant';

const percentile = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];
const print = (label, list) => console.log(`${label}: p50 ${percentile(list, 50).toFixed(1)} ms, p95 ${percentile(list, 95).toFixed(1)} ms (n=${list.length})`);

const program = await startProgram();
const browser = await launchBrowser({ motion: 'full' });
try {
  const { script: bundle } = await bundlePageModules('TamrixPictureBench', 'src/menu/imageCompression.ts');
  const categories = Array.from({ length: 25 }, (_, c) => ({ type: 'insert', table: 'categories', data: { id: `bench-cat-${c}`, restaurant_id: RESTAURANT, name: `Section ${c}`, sort_order: c } }));
  const items = Array.from({ length: ITEMS }, (_, i) => ({
    type: 'insert',
    table: 'menu_items',
    data: { id: `bench-item-${i}`, restaurant_id: RESTAURANT, category_id: `bench-cat-${i % 25}`, name: `Dish ${i}`, price: 100 + (i % 400), is_veg: i % 2, is_available: 1 },
  }));
  const seeded = await ipc(program, 'db_batch', { operations: [...categories, ...items] });
  if (seeded.status !== 200) throw new Error(`cannot seed the menu: ${JSON.stringify(seeded.body)}`);

  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.evaluate(bundle);
  const compression = await page.evaluate(async (runs) => {
    const canvas = document.createElement('canvas');
    canvas.width = 4000;
    canvas.height = 3000;
    const context = canvas.getContext('2d');
    for (let i = 0; i < 400; i += 1) {
      context.fillStyle = `hsl(${i * 37}, 70%, ${30 + (i % 40)}%)`;
      context.fillRect((i * 97) % 4000, (i * 61) % 3000, 300, 200);
    }
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.95));
    const file = new File([blob], 'photo.jpg', { type: 'image/jpeg' });
    const { compressImage, DISH_PICTURE_LIMITS, MENU_PHOTO_LIMITS } = window.TamrixPictureBench;
    const figures = { dish: [], card: [] };
    for (let i = 0; i < runs; i += 1) {
      let start = performance.now();
      await compressImage(file, DISH_PICTURE_LIMITS);
      figures.dish.push(performance.now() - start);
      start = performance.now();
      await compressImage(file, MENU_PHOTO_LIMITS);
      figures.card.push(performance.now() - start);
    }
    return figures;
  }, COMPRESSIONS);
  print('compress 4000x3000 photo, dish picture (600 px)', compression.dish);
  print('compress 4000x3000 photo, menu card (1000 px)', compression.card);

  const openings = [];
  for (let i = 0; i < OPENINGS; i += 1) {
    await signInStaff(page, { restaurant: RESTAURANT, token: 'bench-owner-token', name: 'Bench', staffId: 'staff-bench' });
    const start = Date.now();
    await page.evaluate(() => (location.hash = '#/menu/editor'));
    await page.waitForFunction((count) => document.querySelectorAll('[data-testid="menu-item-row"]').length === count, ITEMS, { timeout: 60000 });
    openings.push(Date.now() - start);
  }
  print(`open the menu editor over ${ITEMS} items`, openings);
} finally {
  await browser.close();
  program.cleanup();
}
