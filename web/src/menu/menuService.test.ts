// The menu service against the real core and the cloud stand-in: what each read answers, and
// what each change writes (row and sync row) and sends to the cloud.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';

type MenuServiceModule = typeof import('./menuService');

let cloud: CloudFake;
let core: RealCore;
let menuService: MenuServiceModule['menuService'];
let restaurant = '';
let nextRestaurant = 1;
let warnings: ReturnType<typeof vi.spyOn>;

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
  const env = { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url };
  core = await startRealCore({ env, config: { apiUrl: cloud.url, syncUrl: cloud.url } });
  // The cloud base addresses are read when the modules load, so load them after the shell is up.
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
  // Each test works in a restaurant of its own, on the one database of the program.
  restaurant = `rest_menu_${nextRestaurant++}`;
  localStorage.setItem('auth.restaurant_id', restaurant);
  localStorage.setItem('auth.token', 'owner-token');
  core.clearCalls();
  // The stand-in does not know the local ids, so most mirrors end in a warning here.
  warnings = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

async function seed(table: 'categories' | 'menu_items', rows: Record<string, unknown>[]): Promise<void> {
  const operations = rows.map((data) => ({ type: 'insert', table, data: { restaurant_id: restaurant, ...data } }));
  await core.invoke('db_batch', { operations });
}

const item = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  id,
  category_id: 'cat_main',
  name,
  price: 100,
  is_veg: 1,
  is_available: 1,
  ...extra,
});

const rowOf = async (table: string, id: string) =>
  (await core.query(`SELECT * FROM ${table} WHERE id = ?`, [id]))[0] as Record<string, unknown> | undefined;

const syncRowsOf = (id: string) =>
  core.query<{ entity_type: string; operation: string; payload: string; synced: number; restaurant_id: string }>(
    'SELECT entity_type, operation, payload, synced, restaurant_id FROM sync_queue WHERE entity_id = ? ORDER BY created_at',
    [id],
  );

const menuRequests = () =>
  cloud.requests().filter((entry) => entry.path.startsWith('/api/menu')).map(({ method, path, body }) => ({ method, path, body }));

describe('reads', () => {
  it('list the restaurant’s categories and items in menu name order, the sort order deciding between equal names', async () => {
    await seed('categories', [
      { id: 'c_item10', name: 'Item 10', sort_order: 0 },
      { id: 'c_item2', name: 'item 2', sort_order: 0 },
      { id: 'c_item3', name: 'Ítem 3', sort_order: 0 },
      { id: 'c_drinks2', name: 'Drinks', sort_order: 2 },
      { id: 'c_drinks1', name: 'drinks', sort_order: 1 },
    ]);
    await core.invoke('db_insert', { table: 'categories', data: { id: 'c_other', name: 'Aaa', restaurant_id: 'rest_elsewhere' } });
    await seed('menu_items', [item('m_b', 'Biryani 10'), item('m_a', 'biryani 9', { category_id: 'cat_side' })]);

    const categories = await menuService.getCategories();
    expect(categories.map((c) => `${c.name}/${c.sortOrder}`)).toEqual(['drinks/1', 'Drinks/2', 'item 2/0', 'Ítem 3/0', 'Item 10/0']);
    expect((await menuService.getMenuItems()).map((i) => i.id)).toEqual(['m_a', 'm_b']);
    expect((await menuService.getMenuItems('cat_main')).map((i) => i.id)).toEqual(['m_b']);
    expect(menuService.lastError).toBeNull();
  });

  it('available items, read by their columns, are the same dishes as a full read of the rows', async () => {
    await seed('menu_items', [
      item('m_full', 'Thali', {
        is_veg: 0,
        price: 249.5,
        image_url: 'https://img.example/thali.png',
        description: 'Rice, dal, two curries',
        price_variants: JSON.stringify([{ name: 'Mini', price: 149 }]),
        server_id: 'srv_1',
      }),
      item('m_bare', 'Water'),
    ]);
    const available = await menuService.getAvailableItems();
    expect(available).toEqual(await menuService.getMenuItems());
    expect(available[0]).toMatchObject({ image: 'https://img.example/thali.png', description: 'Rice, dal, two curries', priceVariants: [{ name: 'Mini', price: 149 }] });
  });

  it('search available items by trimmed text, "%" and "_" matching only themselves', async () => {
    await seed('menu_items', [
      item('m_50', 'Combo 50% Off'),
      item('m_500', 'Combo 500'),
      item('m_us', 'Chai_Special'),
      item('m_x', 'ChaiXSpecial'),
      item('m_off', 'Combo 50% Late', { is_available: 0 }),
      item('m_side', 'Side combo', { category_id: 'cat_side' }),
    ]);
    const search = async (category: string | undefined, text: string | undefined) =>
      (await menuService.getAvailableItems(category, text)).map((i) => i.id);

    expect(await search(undefined, '   ')).toEqual(['m_us', 'm_x', 'm_50', 'm_500', 'm_side']);
    expect(await search(undefined, ' 50% ')).toEqual(['m_50']);
    expect(await search(undefined, 'i_s')).toEqual(['m_us']);
    expect(await search(undefined, 'COMBO')).toEqual(['m_50', 'm_500', 'm_side']);
    expect(await search('cat_side', 'combo')).toEqual(['m_side']);
    expect(await search(undefined, '%')).toEqual(['m_50']);
  });

  it.each([
    ['getCategories', 'Failed to fetch categories:', 'Database error reading categories'],
    ['getMenuItems', 'Failed to fetch menu items:', 'Database error reading menu items'],
    ['getAvailableItems', 'Failed to fetch available items:', 'Database error reading available items'],
  ] as const)('%s answers [] on a failed read and keeps its message in lastError', async (read, logged, fallback) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await seed('categories', [{ id: 'c1', name: 'Soups' }]);
    await seed('menu_items', [item('m1', 'Soup')]);
    // The bridge tries a command four times before it gives up.
    for (let i = 0; i < 4; i += 1) core.failOnce('db_query', 'Database error: disk I/O error');
    await expect(menuService[read]()).resolves.toEqual([]);
    expect(menuService.lastError).toBe('Database error: disk I/O error');
    expect(errors).toHaveBeenCalledWith(logged, 'Database error: disk I/O error');

    for (let i = 0; i < 4; i += 1) core.failOnce('db_query', '');
    await expect(menuService[read]()).resolves.toEqual([]);
    expect(menuService.lastError).toBe(fallback);

    await expect(menuService[read]()).resolves.toHaveLength(1);
    expect(menuService.lastError).toBeNull();
  });

  it.each([
    ['categories', { categories: 'Database error: categories unreadable', items: null }],
    ['menu_items', { categories: null, items: 'Database error: menu_items unreadable' }],
  ] as const)('overlapping reads each keep their own outcome when %s fails', async (table, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await seed('categories', [{ id: 'c1', name: 'Soups' }]);
    await seed('menu_items', [item('m1', 'Soup')]);
    const stop = core.failWhere('db_query', (args) => args.table === table, `Database error: ${table} unreadable`);
    try {
      const [categories, items] = await Promise.all([
        menuService.outcome(menuService.getCategories()),
        menuService.outcome(menuService.getAvailableItems()),
      ]);
      expect({ categories: categories.error, items: items.error }).toEqual(expected);
      expect([categories.list.length, items.list.length]).toEqual([expected.categories ? 0 : 1, expected.items ? 0 : 1]);
    } finally {
      stop();
    }
  });

  it('hasMenuData counts the undeleted categories of the bridge’s restaurant', async () => {
    localStorage.setItem('restaurant.id', restaurant);
    expect(await menuService.hasMenuData()).toBe(false);
    await seed('categories', [{ id: 'c_gone', name: 'Gone', deleted_at: 1 }]);
    expect(await menuService.hasMenuData()).toBe(false);
    await seed('categories', [{ id: 'c_here', name: 'Here' }]);
    expect(await menuService.hasMenuData()).toBe(true);
  });
});

describe('changes', () => {
  it('write the row and its sync row, then send the cloud the exact request', async () => {
    const before = Date.now();
    const category = await menuService.addCategory('Starters', 2);
    expect(category).toEqual({ id: expect.any(String), name: 'Starters', sortOrder: 2 });
    expect(await rowOf('categories', category.id)).toMatchObject({ name: 'Starters', sort_order: 2, restaurant_id: restaurant, deleted_at: null });
    expect(Number((await rowOf('categories', category.id))!.updated_at)).toBeGreaterThanOrEqual(before);

    await menuService.updateCategory(category.id, 'Small Plates');
    await menuService.updateCategory(category.id, 'Small Plates', 5);
    await menuService.deleteCategory(category.id);
    expect(await rowOf('categories', category.id)).toMatchObject({ name: 'Small Plates', sort_order: 5, deleted_at: expect.any(Number) });
    expect(await syncRowsOf(category.id)).toEqual([
      { entity_type: 'categories', operation: 'CREATE', payload: '{"name":"Starters","sort_order":2}', synced: 0, restaurant_id: restaurant },
      { entity_type: 'categories', operation: 'UPDATE', payload: '{"name":"Small Plates"}', synced: 0, restaurant_id: restaurant },
      { entity_type: 'categories', operation: 'UPDATE', payload: '{"name":"Small Plates","sort_order":5}', synced: 0, restaurant_id: restaurant },
      { entity_type: 'categories', operation: 'DELETE', payload: '{}', synced: 0, restaurant_id: restaurant },
    ]);

    const added = await menuService.addMenuItem(
      { categoryId: 'cat_main', name: 'Dal Makhani', price: 220, isVeg: true, isAvailable: true, image: 'https://img/dal.jpg', priceVariants: [{ name: 'Half', price: 130 }] },
      'item_dal',
    );
    expect(added).toEqual({
      id: 'item_dal',
      categoryId: 'cat_main',
      name: 'Dal Makhani',
      price: 220,
      isVeg: true,
      isAvailable: true,
      image: 'https://img/dal.jpg',
      imageUrl: 'https://img/dal.jpg',
      priceVariants: [{ name: 'Half', price: 130 }],
    });
    const stored = await rowOf('menu_items', 'item_dal');
    expect(stored).toMatchObject({ restaurant_id: restaurant, is_veg: 1, is_available: 1, description: null, price_variants: '[{"name":"Half","price":130}]' });

    await menuService.updateMenuItem('item_dal', { price: 250 });
    const afterPrice = await rowOf('menu_items', 'item_dal');
    const { price, updated_at: _updated, ...rest } = afterPrice!;
    const { price: _oldPrice, updated_at: _oldUpdated, ...restBefore } = stored!;
    expect(price).toBe(250);
    expect(rest).toEqual(restBefore);

    await menuService.updateMenuItem('item_dal', { name: 'Dal Bukhara', isVeg: false, imageUrl: null, description: 'Slow cooked', categoryId: 'cat_x' });
    expect(await menuService.toggleAvailability('item_dal')).toBe(false);
    await menuService.deleteMenuItem('item_dal');
    expect(await rowOf('menu_items', 'item_dal')).toMatchObject({
      name: 'Dal Bukhara', is_veg: 0, is_available: 0, image_url: null, description: 'Slow cooked', category_id: 'cat_x', deleted_at: expect.any(Number),
    });
    expect((await syncRowsOf('item_dal')).map((row) => [row.operation, JSON.parse(row.payload)])).toEqual([
      ['CREATE', { category_id: 'cat_main', name: 'Dal Makhani', price: 220, is_veg: 1, is_available: 1, image_url: 'https://img/dal.jpg', description: null, price_variants: [{ name: 'Half', price: 130 }] }],
      ['UPDATE', { price: 250 }],
      ['UPDATE', { name: 'Dal Bukhara', is_veg: 0, category_id: 'cat_x', image_url: null, description: 'Slow cooked' }],
      ['UPDATE', { is_available: 0 }],
      ['DELETE', {}],
    ]);

    const id = category.id;
    expect(menuRequests()).toEqual([
      { method: 'POST', path: '/api/menu/category', body: { restaurant_id: restaurant, name: 'Starters' } },
      { method: 'PUT', path: `/api/menu/category/${id}`, body: { name: 'Small Plates' } },
      { method: 'PUT', path: `/api/menu/category/${id}`, body: { name: 'Small Plates', sort_order: 5 } },
      { method: 'DELETE', path: `/api/menu/category/${id}`, body: null },
      {
        method: 'POST',
        path: '/api/menu/item',
        body: { restaurant_id: restaurant, category_id: 'cat_main', name: 'Dal Makhani', price: 220, is_veg: 1, is_available: 1, media_url: 'https://img/dal.jpg', media_type: 'image' },
      },
      { method: 'PUT', path: '/api/menu/item/item_dal', body: { price: 250, media_type: 'image' } },
      { method: 'PUT', path: '/api/menu/item/item_dal', body: { name: 'Dal Bukhara', is_veg: 0, media_url: null, media_type: 'image' } },
      { method: 'PUT', path: '/api/menu/item/item_dal', body: { is_available: 0 } },
      { method: 'DELETE', path: '/api/menu/item/item_dal', body: null },
    ]);
    expect(cloud.requests('/api/menu/item')[0].headers.authorization).toBe('Bearer owner-token');
  });

  it('makes an item whose availability is unset available', async () => {
    await seed('menu_items', [item('m_null', 'Lassi', { is_available: null })]);
    expect(await menuService.toggleAvailability('m_null')).toBe(true);
    expect(await rowOf('menu_items', 'm_null')).toMatchObject({ is_available: 1 });
    expect(menuRequests()).toEqual([{ method: 'PUT', path: '/api/menu/item/m_null', body: { is_available: 1 } }]);
  });

  it('keep the row and sync row when the cloud fails, and only log the warning', async () => {
    await controlCloud(cloud, 'fault', { path: '/api/menu/*', status: 503, body: { message: 'maintenance' } });
    const added = await menuService.addMenuItem({ categoryId: 'cat_main', name: 'Kulfi', price: 80, isVeg: true, isAvailable: true });
    expect(await rowOf('menu_items', added.id)).toMatchObject({ name: 'Kulfi', deleted_at: null });
    expect((await syncRowsOf(added.id)).map((row) => row.operation)).toEqual(['CREATE']);
    expect(warnings).toHaveBeenCalledWith('[MenuService] Remote menu item create failed:', expect.objectContaining({ message: 'API error: 503 — maintenance' }));

    // Without a sign-in token the mirror is not even tried.
    localStorage.removeItem('auth.token');
    await controlCloud(cloud, 'faults', undefined, 'DELETE');
    await menuService.deleteMenuItem(added.id);
    expect(await rowOf('menu_items', added.id)).toMatchObject({ deleted_at: expect.any(Number) });
    expect(warnings).toHaveBeenCalledWith('[MenuService] Remote menu item delete failed:', expect.objectContaining({ message: 'Not authenticated' }));
    expect(cloud.requests('/api/menu/item/' + added.id)).toEqual([]);
  });

  it('reject a missing or deleted id with "Record not found", queueing nothing and calling no cloud', async () => {
    await seed('menu_items', [item('m_deleted', 'Old Thali', { deleted_at: 5 })]);
    await seed('categories', [{ id: 'c_deleted', name: 'Old', deleted_at: 5 }]);
    const cases: Array<[string, () => Promise<unknown>, string]> = [
      ['missing item update', () => menuService.updateMenuItem('m_missing', { price: 1 }), 'Record not found in menu_items for id m_missing'],
      ['deleted item toggle', () => menuService.toggleAvailability('m_deleted'), 'Record not found in menu_items for id m_deleted'],
      ['deleted item delete', () => menuService.deleteMenuItem('m_deleted'), 'Record not found in menu_items for id m_deleted'],
      ['missing category update', () => menuService.updateCategory('c_missing', 'X'), 'Record not found in categories for id c_missing'],
      ['deleted category delete', () => menuService.deleteCategory('c_deleted'), 'Record not found in categories for id c_deleted'],
    ];
    for (const [, run, message] of cases) await expect(run()).rejects.toThrow(message);
    for (const id of ['m_missing', 'm_deleted', 'c_missing', 'c_deleted']) expect(await syncRowsOf(id)).toEqual([]);
    expect(await rowOf('menu_items', 'm_deleted')).toMatchObject({ deleted_at: 5, updated_at: 0 });
    expect(menuRequests()).toEqual([]);
  });

  it('a failed sync row write leaves no row either', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const insert = window.electronAPI!.db.insert.bind(window.electronAPI!.db);
    vi.spyOn(window.electronAPI!.db, 'insert').mockImplementation((table, data) =>
      table === 'sync_queue' ? Promise.reject('Database error: disk full') : insert(table, data),
    );
    await expect(menuService.addCategory('Desserts', 1, 'c_half')).rejects.toBe('Database error: disk full');
    expect(await rowOf('categories', 'c_half')).toBeUndefined();
    expect(menuRequests()).toEqual([]);
  });
});
