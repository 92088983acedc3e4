// The menu service's page-side cost in Chromium against the real program: `getMenuItems` over a
// restaurant menu of 2,000 items (and a search of it), and `syncMenuFromRemote` of a 500-item
// cloud menu served by the cloud stand-in, first into an empty menu and then over itself.
// No screen loads the menu service yet, so the bench bundles it with Vite and runs the bundle in
// the program's own page, on the page's bridge and deployment settings. Prints p50 and p95.
// Usage: node bench/menu_service.mjs   (BUILD_DIR picks the build, default "build")
import { startCloudFake } from '../tests/fakes/cloud/server.mjs';
import { bundlePageModules, ipc, launchBrowser, openInterface, startProgram } from '../tests/e2e/support.mjs';

const ITEMS = 2000;
const CLOUD_ITEMS = 500;
const CLOUD_CATEGORIES = 20;
const READS = 50;
const SYNCS = 5;
const RESTAURANT = 'bench-menu-restaurant';
const CLOUD_RESTAURANT = 'bench-cloud-restaurant';

function cloudMenu() {
  const categories = Array.from({ length: CLOUD_CATEGORIES }, (_, c) => ({
    id: `cc-${c}`, restaurant_id: CLOUD_RESTAURANT, name: `Section ${c}`, sort_order: c,
  }));
  const items = Array.from({ length: CLOUD_ITEMS }, (_, i) => ({
    id: `ci-${i}`, restaurant_id: CLOUD_RESTAURANT, category_id: `cc-${i % CLOUD_CATEGORIES}`, name: `Cloud Dish ${i}`,
    price: 50 + (i % 300), is_veg: i % 2, is_available: 1, media_url: i % 3 === 0 ? `https://cdn.tamrix.test/${i}.jpg` : null,
    price_variants: i % 5 === 0 ? [{ name: 'Half', price: 40 }, { name: 'Full', price: 70 }] : [],
  }));
  return { restaurants: [{ id: CLOUD_RESTAURANT, name: 'Bench Cloud Kitchen' }], categories, items };
}

const cloud = await startCloudFake({ port: 0 });
const program = await startProgram({ env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url } });
const browser = await launchBrowser({ motion: 'full' });
try {
  const { script: bundle } = await bundlePageModules('TamrixMenuBench', 'src/menu/menuService.ts');
  const now = Date.now();
  const operations = Array.from({ length: ITEMS }, (_, i) => ({
    type: 'insert',
    table: 'menu_items',
    data: {
      id: `bench-item-${i}`, restaurant_id: RESTAURANT, category_id: `bench-cat-${i % 25}`, name: `Dish ${ITEMS - i} Special`,
      price: 100 + (i % 400), is_veg: i % 2, is_available: i % 10 === 0 ? 0 : 1, price_variants: '[{"name":"Half","price":60}]', updated_at: now,
    },
  }));
  const seeded = await ipc(program, 'db_batch', { operations });
  if (seeded.status !== 200) throw new Error(`cannot seed the menu: ${JSON.stringify(seeded.body)}`);
  const scripted = await fetch(`${cloud.url}/__control/menu`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(cloudMenu()) });
  if (!scripted.ok) throw new Error('cannot script the cloud menu');

  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  await page.evaluate(bundle);
  const figures = await page.evaluate(
    async ({ reads, syncs, items, cloudItems, restaurant, cloudRestaurant }) => {
      const { menuService } = window.TamrixMenuBench;
      const measure = async (count, run) => {
        const times = [];
        for (let i = 0; i < count; i += 1) {
          const start = performance.now();
          await run(i);
          times.push(performance.now() - start);
        }
        times.sort((a, b) => a - b);
        const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
        return { p50: at(0.5), p95: at(0.95) };
      };

      localStorage.setItem('auth.restaurant_id', restaurant);
      await menuService.getMenuItems(); // warm-up
      const all = await measure(reads, async () => {
        const list = await menuService.getMenuItems();
        if (list.length !== items) throw new Error(`expected ${items} items, got ${list.length} (${menuService.lastError})`);
      });
      const search = await measure(reads, async () => {
        const list = await menuService.getAvailableItems(undefined, 'dish 1');
        if (list.length === 0) throw new Error(`the search found nothing (${menuService.lastError})`);
      });

      localStorage.setItem('auth.restaurant_id', cloudRestaurant);
      localStorage.setItem('auth.token', 'bench-owner-token');
      const first = await measure(1, () => menuService.syncMenuFromRemote());
      const repeat = await measure(syncs, () => menuService.syncMenuFromRemote());
      const synced = await menuService.getMenuItems();
      if (synced.length !== cloudItems) throw new Error(`expected ${cloudItems} synced items, got ${synced.length}`);
      return { all, search, first, repeat };
    },
    { reads: READS, syncs: SYNCS, items: ITEMS, cloudItems: CLOUD_ITEMS, restaurant: RESTAURANT, cloudRestaurant: CLOUD_RESTAURANT },
  );

  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log(`menuService in Chromium against the real program`);
  console.log(`  getMenuItems, ${ITEMS} items              p50 ${ms(figures.all.p50)}   p95 ${ms(figures.all.p95)}`);
  console.log(`  getAvailableItems "dish 1", ${ITEMS} items  p50 ${ms(figures.search.p50)}   p95 ${ms(figures.search.p95)}`);
  console.log(`  syncMenuFromRemote, ${CLOUD_ITEMS} cloud items into an empty menu   ${ms(figures.first.p50)}`);
  console.log(`  syncMenuFromRemote, ${CLOUD_ITEMS} cloud items over itself  p50 ${ms(figures.repeat.p50)}   p95 ${ms(figures.repeat.p95)}`);
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
  await cloud.close();
}
