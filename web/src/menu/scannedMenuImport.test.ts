// Importing reviewed scanned dishes against the real core: category reuse by name and singular
// key, refreshed dishes, sort orders, one batch with its sync rows, and the background pull.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';

type MenuServiceModule = typeof import('./menuService');
type SyncServiceModule = typeof import('../sync/syncService');

let cloud: CloudFake;
let core: RealCore;
let menuService: MenuServiceModule['menuService'];
let singularKey: MenuServiceModule['singularKey'];
let syncService: SyncServiceModule['syncService'];
let restaurant = '';
let nextRestaurant = 1;
let fullSync: ReturnType<typeof vi.spyOn>;

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
  const env = { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url };
  core = await startRealCore({ env, config: { apiUrl: cloud.url, syncUrl: cloud.url } });
  ({ menuService, singularKey } = await import('./menuService'));
  ({ syncService } = await import('../sync/syncService'));
}, 30000);

afterAll(async () => {
  await core?.stop();
  await cloud?.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  for (const table of ['categories', 'menu_items', 'sync_queue']) {
    await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE id IS NOT NULL`, params: [] });
  }
  restaurant = `rest_scan_${nextRestaurant++}`;
  localStorage.clear();
  localStorage.setItem('auth.restaurant_id', restaurant);
  core.clearCalls();
  fullSync = vi.spyOn(syncService, 'fullSync').mockResolvedValue({ success: true });
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function seed(table: 'categories' | 'menu_items', rows: Record<string, unknown>[]): Promise<void> {
  const operations = rows.map((data) => ({ type: 'insert', table, data: { restaurant_id: restaurant, ...data } }));
  await core.invoke('db_batch', { operations });
}

const liveRows = (table: string) =>
  core.query<Record<string, unknown>>(`SELECT * FROM ${table} WHERE restaurant_id = ? AND deleted_at IS NULL ORDER BY rowid`, [restaurant]);
const syncRows = () =>
  core.query<{ entity_type: string; entity_id: string; operation: string; payload: string }>(
    'SELECT entity_type, entity_id, operation, payload FROM sync_queue ORDER BY rowid',
  );
const dish = (name: string, price = 100, extra: Record<string, unknown> = {}) => ({ name, price, isVeg: true, ...extra });
const pullStarted = () => new Promise((resolve) => setTimeout(resolve, 50)).then(() => fullSync.mock.calls);

describe('singular key', () => {
  it.each([
    ['Main Courses', 'maincourse'],
    ['Main-Course', 'maincourse'],
    ['Drinks', 'drink'],
    ['Glass', 'glass'],
    ['Dals', 'dals'],
    ['  Soup_s / Salad ', 'soupssalad'],
    ['Beverages', 'beverage'],
  ])('%s → %s', (name, key) => {
    expect(singularKey(name)).toBe(key);
  });
});

describe('bulkImportScannedMenu', () => {
  it('reuses categories by name and singular key, numbers new ones after the existing count, queues every row', async () => {
    await seed('categories', [
      { id: 'c_starter', name: 'Starter', sort_order: 1 },
      ...Array.from({ length: 6 }, (_, i) => ({ id: `c_${i}`, name: `Old ${i}`, sort_order: i + 2 })),
      { id: 'c_gone', name: 'Desserts', sort_order: 9, deleted_at: 5 },
    ]);
    const result = await menuService.bulkImportScannedMenu([
      { name: 'Starters', items: [dish('Paneer Tikka', 240)] },
      { name: 'Beverages', items: [dish('Lassi', 80), dish('lassi ', 90)] },
      { name: 'Beverage', items: [dish('Chai', 30, { description: 'Masala', priceVariants: [{ name: 'Large', price: 45 }] })] },
      { name: 'Desserts', items: [dish('Kulfi', 70, { isVeg: false })] },
      { name: 'Blank Dishes', items: [dish('   ')] },
      { name: '  ', items: [dish('Lost')] },
      { name: 'Empty', items: [] },
    ]);
    expect(result).toEqual({ categoriesCreated: 3, itemsCreated: 4 });

    const categories = await liveRows('categories');
    const byName = Object.fromEntries(categories.map((row) => [row.name, row]));
    expect(categories.filter((row) => row.sort_order as number > 7).map((row) => [row.name, row.sort_order])).toEqual([
      ['Beverages', 8],
      ['Desserts', 9],
      ['Blank Dishes', 10],
    ]);
    const items = await liveRows('menu_items');
    const itemOf = (name: string) => items.find((row) => row.name === name)!;
    expect(itemOf('Paneer Tikka')).toMatchObject({ category_id: 'c_starter', price: 240, is_veg: 1, is_available: 1, image_url: null, description: null });
    expect(items.filter((row) => String(row.name).toLowerCase() === 'lassi')).toHaveLength(1);
    expect(itemOf('Lassi')).toMatchObject({ category_id: byName.Beverages.id, price: 80 });
    expect(itemOf('Chai')).toMatchObject({ category_id: byName.Beverages.id, description: 'Masala' });
    expect(JSON.parse(String(itemOf('Chai').price_variants))).toEqual([{ name: 'Large', price: 45 }]);
    expect(itemOf('Kulfi')).toMatchObject({ category_id: byName.Desserts.id, is_veg: 0 });
    expect(itemOf('Kulfi').updated_at).toBe(itemOf('Lassi').updated_at);

    const queued = await syncRows();
    expect(queued.map((row) => `${row.entity_type}:${row.operation}`)).toEqual([
      'menu_items:CREATE', 'categories:CREATE', 'menu_items:CREATE', 'menu_items:CREATE',
      'categories:CREATE', 'menu_items:CREATE', 'categories:CREATE',
    ]);
    expect(queued.filter((row) => row.entity_type === 'categories').map((row) => JSON.parse(row.payload))).toEqual([
      { name: 'Beverages', sort_order: 8 },
      { name: 'Desserts', sort_order: 9 },
      { name: 'Blank Dishes', sort_order: 10 },
    ]);
    expect(JSON.parse(queued.find((row) => row.entity_id === itemOf('Chai').id)!.payload)).toEqual({
      category_id: byName.Beverages.id,
      name: 'Chai',
      price: 30,
      is_veg: 1,
      is_available: 1,
      image_url: null,
      description: 'Masala',
      price_variants: [{ name: 'Large', price: 45 }],
    });
    // One batch: the rows first, then the sync rows.
    const batches = core.argsOf('db_batch').map((args) => (args.operations as Array<{ table: string }>).map((op) => op.table));
    expect(batches).toHaveLength(1);
    expect(batches[0]).toEqual([...Array(7).fill(expect.stringMatching(/^(categories|menu_items)$/)), ...Array(7).fill('sync_queue')]);
    expect(await pullStarted()).toEqual([[true]]);
  });

  it('refreshes existing dishes without counting them, keeping availability, picture and an unscanned description', async () => {
    await seed('categories', [{ id: 'c_main', name: 'Main Course', sort_order: 1 }]);
    await seed('menu_items', [
      { id: 'm_dal', category_id: 'c_main', name: 'Dal Makhani', price: 220, is_veg: 1, is_available: 0, image_url: 'https://img/dal.jpg', description: 'Slow cooked' },
      { id: 'm_curry', category_id: 'c_main', name: 'Chicken Curry', price: 300, is_veg: 0, is_available: 1, description: 'Hot' },
    ]);
    core.clearCalls();
    const result = await menuService.bulkImportScannedMenu([
      { name: 'Main Courses', items: [dish(' dal makhani ', 0, { isVeg: false }), dish('Chicken Curry', 320, { isVeg: false, description: 'Mild' })] },
    ]);
    expect(result).toEqual({ categoriesCreated: 0, itemsCreated: 0 });
    const items = await liveRows('menu_items');
    expect(items.find((row) => row.id === 'm_dal')).toMatchObject({
      name: 'Dal Makhani', price: 0, is_veg: 0, is_available: 0, image_url: 'https://img/dal.jpg', description: 'Slow cooked',
    });
    expect(items.find((row) => row.id === 'm_curry')).toMatchObject({ price: 320, description: 'Mild' });
    expect((await syncRows()).map((row) => [row.entity_id, row.operation, JSON.parse(row.payload)])).toEqual([
      ['m_dal', 'UPDATE', { price: 0, is_veg: 0 }],
      ['m_curry', 'UPDATE', { price: 320, is_veg: 0, description: 'Mild' }],
    ]);
    expect(await pullStarted()).toEqual([[true]]);
  });

  it('with nothing to write answers zero counts and still starts the pull; a rejected pull stays in the log', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fullSync.mockRejectedValue(new Error('offline'));
    core.clearCalls();
    expect(await menuService.bulkImportScannedMenu([{ name: 'Empty', items: [] }])).toEqual({ categoriesCreated: 0, itemsCreated: 0 });
    expect(core.argsOf('db_batch')).toEqual([]);
    expect(await pullStarted()).toEqual([[true]]);
    expect(warn).toHaveBeenCalledWith('[MenuService] Scanned menu cloud sync deferred:', expect.objectContaining({ message: 'offline' }));
  });

  it('a failing write leaves no row and starts no pull; no restaurant fails before reading', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    for (let i = 0; i < 4; i += 1) core.failOnce('db_batch', 'Database error: disk full');
    await expect(menuService.bulkImportScannedMenu([{ name: 'Soups', items: [dish('Tomato Soup')] }])).rejects.toBe('Database error: disk full');
    expect(await liveRows('categories')).toEqual([]);
    expect(await syncRows()).toEqual([]);

    localStorage.clear();
    core.clearCalls();
    await expect(menuService.bulkImportScannedMenu([{ name: 'Soups', items: [dish('Tomato Soup')] }])).rejects.toThrow(
      'Restaurant ID not found. Please log in.',
    );
    expect(core.argsOf('db_query')).toEqual([]);
    expect(await pullStarted()).toEqual([]);
  });
});
