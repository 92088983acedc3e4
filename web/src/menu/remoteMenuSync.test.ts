// Bringing the cloud menu in, against the real core and the cloud stand-in: the full replacement
// of the billing screen's refresh and the editor's merge-only fetch.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';

let cloud: CloudFake;
let core: RealCore;
let remote: typeof import('./remoteMenuSync');
let menuService: typeof import('./menuService')['menuService'];
let restaurant = '';
let nextRestaurant = 1;

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
  const env = { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url };
  core = await startRealCore({ env, config: { apiUrl: cloud.url, syncUrl: cloud.url } });
  remote = await import('./remoteMenuSync');
  ({ menuService } = await import('./menuService'));
}, 30000);

afterAll(async () => {
  await core?.stop();
  await cloud?.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  // Ids are unique across restaurants, so each test starts from an empty menu and queue.
  for (const table of ['categories', 'menu_items', 'sync_queue']) {
    await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE id IS NOT NULL`, params: [] });
  }
  restaurant = `rest_remote_${nextRestaurant++}`;
  localStorage.setItem('auth.restaurant_id', restaurant);
  localStorage.setItem('auth.token', 'owner-token');
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function seed(table: string, rows: Record<string, unknown>[]): Promise<void> {
  const operations = rows.map((data) => ({ type: 'insert', table, data: { restaurant_id: restaurant, updated_at: 1000, ...data } }));
  await core.invoke('db_batch', { operations });
}

/** The cloud menu of the test's restaurant, as the web editor would hold it. */
async function scriptCloudMenu(restaurants = [{ id: 'rest_first' }, { id: restaurant, name: 'Spice Route' }]) {
  const category = (id: string, name: string, sort_order: number) => ({ id, restaurant_id: restaurant, name, sort_order });
  const item = (id: string, category_id: string, name: string, price: number, extra: Record<string, unknown> = {}) => ({
    id, restaurant_id: restaurant, category_id, name, price, is_veg: 1, is_available: 1, ...extra,
  });
  await controlCloud(cloud, 'menu', {
    restaurants,
    categories: [category('cc_main', 'Main Course', 2), category('cc_bev', 'Beverages', 1)],
    items: [
      item('ci_dal', 'cc_main', 'dal tadka ', 170),
      item('ci_chai', 'cc_bev', ' MASALA CHAI', 30, { is_veg: true, price_variants: [{ name: 'Large', price: 45 }] }),
      item('ci_lassi', 'cc_bev', 'Sweet Lassi', 60, { media_url: 'https://cdn/lassi.jpg', image_url: 'https://old/lassi.jpg' }),
      item('ci_kulfi', 'cc_main', 'Kulfi', 90, { is_available: undefined, description: '' }),
    ],
  });
}

/** The local menu as it stands, the way the cloud menu should be reflected. */
async function seedLocalMenu() {
  await seed('categories', [
    { id: 'c_local_main', name: ' main course ', sort_order: 5 },
    { id: 'c_local_old', name: 'Old Specials', sort_order: 1 },
  ]);
  await seed('menu_items', [
    { id: 'm_twin', category_id: 'c_local_main', name: 'Dal Tadka', price: 150, image_url: 'data:image/jpeg;base64,AAAA' },
    { id: 'm_gone', category_id: 'c_local_main', name: 'Old Thali', price: 300 },
    { id: 'm_pic', category_id: 'c_local_old', name: 'masala chai', price: 25, image_url: 'https://img/chai.jpg' },
    { id: 'ci_lassi', server_id: 'ci_lassi', category_id: 'cc_bev', name: 'Sweet Lassi', price: 99 },
  ]);
  // A price change of the lassi that has not reached the cloud yet.
  await seed('sync_queue', [
    { id: 'q_lassi', entity_type: 'menu_items', entity_id: 'ci_lassi', operation: 'UPDATE', payload: '{"price":99}', created_at: 1, synced: 0 },
  ]);
}

const snapshot = () =>
  Promise.all([
    core.query('SELECT * FROM categories WHERE restaurant_id = ? ORDER BY id', [restaurant]),
    core.query('SELECT * FROM menu_items WHERE restaurant_id = ? ORDER BY id', [restaurant]),
    core.query('SELECT * FROM sync_queue ORDER BY id'),
  ]);

describe('syncMenuFromRemote', () => {
  it('leaves the local menu equal to the cloud menu without queueing anything', async () => {
    await scriptCloudMenu();
    await seedLocalMenu();
    const queueBefore = await core.query('SELECT * FROM sync_queue ORDER BY id');

    await menuService.syncMenuFromRemote();

    expect(cloud.requests().map((entry) => `${entry.method} ${entry.path}`)).toEqual([
      'GET /api/restaurant',
      `GET /api/menu/editor/${restaurant}`,
    ]);
    const categories = await core.query(
      'SELECT id, name, sort_order, server_id, deleted_at IS NOT NULL AS deleted FROM categories WHERE restaurant_id = ? ORDER BY id',
      [restaurant],
    );
    expect(categories).toEqual([
      { id: 'c_local_main', name: 'Main Course', sort_order: 2, server_id: 'cc_main', deleted: 0 },
      { id: 'c_local_old', name: 'Old Specials', sort_order: 1, server_id: null, deleted: 1 },
      { id: 'cc_bev', name: 'Beverages', sort_order: 1, server_id: 'cc_bev', deleted: 0 },
    ]);
    const items = await core.query(
      `SELECT id, category_id, category_server_id, name, price, is_veg, is_available, image_url, description, price_variants,
              server_id, deleted_at IS NOT NULL AS deleted FROM menu_items WHERE restaurant_id = ? ORDER BY id`,
      [restaurant],
    );
    const kept = { deleted: 0, is_veg: 1, description: null, price_variants: '[]' };
    expect(items).toEqual([
      { ...kept, id: 'ci_chai', category_id: 'cc_bev', category_server_id: 'cc_bev', name: ' MASALA CHAI', price: 30, is_available: 1,
        image_url: 'https://img/chai.jpg', price_variants: '[{"name":"Large","price":45}]', server_id: 'ci_chai' },
      { ...kept, id: 'ci_kulfi', category_id: 'c_local_main', category_server_id: 'cc_main', name: 'Kulfi', price: 90, is_available: 0,
        image_url: null, server_id: 'ci_kulfi' },
      { ...kept, id: 'ci_lassi', category_id: 'cc_bev', category_server_id: 'cc_bev', name: 'Sweet Lassi', price: 60, is_available: 1,
        image_url: 'https://cdn/lassi.jpg', server_id: 'ci_lassi' },
      { ...kept, id: 'm_gone', category_id: 'c_local_main', category_server_id: null, name: 'Old Thali', price: 300, is_available: 1,
        image_url: null, price_variants: null, server_id: null, deleted: 1 },
      { ...kept, id: 'm_pic', category_id: 'c_local_old', category_server_id: null, name: 'masala chai', price: 25, is_available: 1,
        image_url: 'https://img/chai.jpg', price_variants: null, server_id: null, deleted: 1 },
      { ...kept, id: 'm_twin', category_id: 'c_local_main', category_server_id: 'cc_main', name: 'dal tadka ', price: 170, is_available: 1,
        image_url: 'data:image/jpeg;base64,AAAA', server_id: 'ci_dal' },
    ]);
    expect(await core.query('SELECT * FROM sync_queue ORDER BY id')).toEqual(queueBefore);

    // Run again, nothing changes: the menu already equals the cloud's.
    const [, itemsAfterFirst] = await snapshot();
    await menuService.syncMenuFromRemote();
    const [, itemsAfterSecond] = await snapshot();
    const withoutTimes = (rows: Record<string, unknown>[]) => rows.map(({ updated_at: _u, deleted_at: d, ...row }) => ({ ...row, deleted: d !== null }));
    expect(withoutTimes(itemsAfterSecond)).toEqual(withoutTimes(itemsAfterFirst));
  });

  it('changes nothing for an account without restaurants, or when a request fails', async () => {
    await seedLocalMenu();
    const before = await snapshot();
    await controlCloud(cloud, 'menu', { restaurants: [] });
    await expect(menuService.syncMenuFromRemote()).resolves.toBeUndefined();
    expect(cloud.requests().map((entry) => entry.path)).toEqual(['/api/restaurant']);

    await scriptCloudMenu();
    await controlCloud(cloud, 'fault', { path: '/api/menu/editor/*', status: 500, body: { message: 'menu store down' } });
    await expect(menuService.syncMenuFromRemote()).rejects.toThrow('API error: 500 — menu store down');
    expect(await snapshot()).toEqual(before);
  });

  it('rolls every step back when a step inside the write fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await scriptCloudMenu();
    await seedLocalMenu();
    const before = await snapshot();
    // The category batch goes through; the item batch fails on every attempt.
    const db = window.electronAPI!.db;
    const batch = db.batch.bind(db);
    let calls = 0;
    vi.spyOn(db, 'batch').mockImplementation((operations) => (++calls > 1 ? Promise.reject('Database error: disk I/O error') : batch(operations)));

    await expect(menuService.syncMenuFromRemote()).rejects.toBe('Database error: disk I/O error');
    expect(calls).toBeGreaterThan(1);
    expect(await snapshot()).toEqual(before);
  });

  it('fetches the first listed restaurant when the stored one is not listed', async () => {
    await scriptCloudMenu([{ id: 'rest_first' }, { id: 'rest_second' }]);
    await menuService.syncMenuFromRemote();
    expect(cloud.requests().map((entry) => entry.path)).toContain('/api/menu/editor/rest_first');
  });
});

describe('editor fetch', () => {
  it('only merges the cloud menu in, drops pictures the cloud lacks, and announces the refresh', async () => {
    await scriptCloudMenu();
    await seedLocalMenu();
    const refreshed = vi.fn();
    window.addEventListener('cloud-data-refreshed', refreshed);
    try {
      await expect(remote.fetchMenuFromWebsite()).resolves.toEqual({ categories: 2, items: 4 });
    } finally {
      window.removeEventListener('cloud-data-refreshed', refreshed);
    }
    expect(refreshed).toHaveBeenCalledTimes(1);
    expect((refreshed.mock.calls[0][0] as CustomEvent).detail).toBeNull();

    const live = await core.query<{ id: string; image_url: string | null; server_id: string | null }>(
      'SELECT id, image_url, server_id FROM menu_items WHERE restaurant_id = ? AND deleted_at IS NULL ORDER BY id',
      [restaurant],
    );
    expect(live).toEqual([
      { id: 'ci_chai', image_url: null, server_id: 'ci_chai' },
      { id: 'ci_kulfi', image_url: null, server_id: 'ci_kulfi' },
      { id: 'ci_lassi', image_url: 'https://cdn/lassi.jpg', server_id: 'ci_lassi' },
      { id: 'm_gone', image_url: null, server_id: null },
      { id: 'm_pic', image_url: 'https://img/chai.jpg', server_id: null },
      { id: 'm_twin', image_url: null, server_id: 'ci_dal' },
    ]);
    expect(await core.query('SELECT id FROM categories WHERE restaurant_id = ? AND deleted_at IS NULL ORDER BY id', [restaurant])).toEqual([
      { id: 'c_local_main' },
      { id: 'c_local_old' },
      { id: 'cc_bev' },
    ]);
  });

  it('fails for an account without restaurants', async () => {
    await controlCloud(cloud, 'menu', { restaurants: [] });
    await expect(remote.fetchMenuFromWebsite()).rejects.toThrow('No restaurants found for this account.');
  });
});
