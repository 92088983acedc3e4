// The pull in the real program against the cloud stand-in, with an owner session seeded: a full
// pull brings the cloud's categories, menu, tables and a pending online order into tamrix.db and
// announces the order; the next incremental pull asks from the stored cursor; a restaurant record
// naming another restaurant wipes the local data.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startCloudFake } from '../fakes/cloud/server.mjs';
import { evaluateWithExports, ipc, openInterface, startStack } from './support.mjs';

const OWNER_TOKEN = 'e2e-pull-owner-token';
const RESTAURANT = 'rest-e2e-pull';
const OTHER = 'rest-e2e-other';

async function control(cloud, path, body) {
  const response = await fetch(`${cloud.url}/__control/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  assert.ok(response.ok, `control ${path}: ${response.status}`);
}

async function rows(program, sql) {
  const answer = await ipc(program, 'db_execute_raw', { sql, params: [] });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

/** Runs one operation of the page's sync service (found by its shape) and answers its result. */
function runSync(page, operation) {
  return evaluateWithExports(
    page,
    async (exports, operation) => {
      const sync = exports.find((value) => typeof value?.fullSync === 'function' && typeof value?.fastSyncOrders === 'function');
      if (!sync) throw new Error('the page does not load the sync service');
      const announced = [];
      const listen = (event) => announced.push(event.detail);
      window.addEventListener('new-qr-order', listen);
      try {
        const result = await sync[operation]();
        return { result: result ?? null, announced };
      } finally {
        window.removeEventListener('new-qr-order', listen);
      }
    },
    operation,
  );
}

test('pull and merge in the real program', async (t) => {
  const cloud = await startCloudFake({ port: 0 });
  t.after(() => cloud.close());
  await control(cloud, 'sync', {
    tokens: { [OWNER_TOKEN]: RESTAURANT },
    restaurants: [
      { id: RESTAURANT, name: 'Spice Route', gst_number: '29ABCDE1234F1Z5' },
      { id: OTHER, name: 'Another Place' },
    ],
    features: { [RESTAURANT]: { billDelete: true } },
    rows: {
      categories: [{ id: 'cat-1', restaurant_id: RESTAURANT, name: 'Starters', sort_order: 1 }],
      menu_items: [{ id: 'dish-1', restaurant_id: RESTAURANT, category_id: 'cat-1', name: 'Paneer Tikka', price: 240, is_veg: 1, is_available: 1 }],
      tables: [{ id: 'tbl-1', restaurant_id: RESTAURANT, name: 'T1', capacity: 4 }],
      orders: [
        { id: 'qr-1', restaurant_id: RESTAURANT, order_number: 5001, status: 'PENDING_ACCEPTANCE', order_type: 'DELIVERY', total_amount: 240, created_at: Date.now() },
      ],
    },
  });

  const { program, browser } = await startStack(t, { env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url } });
  const page = await openInterface(browser.context, program);
  // The page's own start-up ends first (it finds no session and stays offline-only).
  await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
  await page.evaluate(
    ({ token, restaurant }) => {
      localStorage.setItem('auth.token', token);
      localStorage.setItem('auth.restaurant_id', restaurant);
      localStorage.setItem('restaurant.id', restaurant);
      localStorage.setItem('sync.reconciled_v1', 'true');
    },
    { token: OWNER_TOKEN, restaurant: RESTAURANT },
  );

  await t.test('a full pull brings the cloud rows into tamrix.db and announces the pending order', async () => {
    const { result, announced } = await runSync(page, 'forceFullSync');
    assert.deepEqual(result, { success: true });
    assert.deepEqual(announced, ['qr-1']);
    assert.deepEqual(await rows(program, 'SELECT id, name FROM categories'), [{ id: 'cat-1', name: 'Starters' }]);
    assert.deepEqual(await rows(program, 'SELECT id, category_id, price FROM menu_items'), [{ id: 'dish-1', category_id: 'cat-1', price: 240 }]);
    assert.deepEqual(await rows(program, 'SELECT id, status FROM tables WHERE deleted_at IS NULL'), [{ id: 'tbl-1', status: 'EMPTY' }]);
    assert.deepEqual(await rows(program, 'SELECT id, status, restaurant_id FROM orders'), [
      { id: 'qr-1', status: 'PENDING_ACCEPTANCE', restaurant_id: RESTAURANT },
    ]);
    const cursor = await page.evaluate(() => localStorage.getItem('d1.lastPullAt'));
    assert.ok(Number(cursor) > 0, 'the cursor is stored');
  });

  await t.test('the next incremental pull asks from the stored cursor', async () => {
    // The first incremental run on a terminal restarts from zero once; the one after it uses the cursor.
    await runSync(page, 'incrementalSync');
    const cursor = await page.evaluate(() => localStorage.getItem('d1.lastPullAt'));
    const { result, announced } = await runSync(page, 'incrementalSync');
    assert.deepEqual(result, { success: true });
    assert.deepEqual(announced, [], 'an order is announced once');
    const pulls = cloud.requests('/sync/pull').filter((entry) => entry.query.tables?.startsWith('categories'));
    assert.equal(pulls.at(-1).query.since, cursor);
    assert.equal(pulls.at(-1).query.restaurant_id, RESTAURANT);
  });

  await t.test('a restaurant record naming another restaurant wipes the local data', async () => {
    await control(cloud, 'sync', { restaurantId: OTHER });
    await runSync(page, 'fetchAndStoreRestaurantInfo');
    for (const table of ['categories', 'menu_items', 'tables', 'orders']) {
      assert.deepEqual(await rows(program, `SELECT COUNT(*) AS n FROM ${table}`), [{ n: 0 }], table);
    }
    const keys = await page.evaluate(() => [
      localStorage.getItem('restaurant.id'),
      localStorage.getItem('auth.restaurant_id'),
      localStorage.getItem('d1.lastPullAt'),
      localStorage.getItem('restaurant.name'),
    ]);
    assert.deepEqual(keys, [OTHER, OTHER, null, 'Another Place']);
  });
});
