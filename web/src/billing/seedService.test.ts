// The demo seed on the real core: only missing kinds are created, nothing twice, PINs hashed; and
// the offline start that runs it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { activateOffline } from '../auth/ownerActivation';
import { useAuthStore } from '../session/authStore';
import { authService } from '../session/authService';
import { useRealCore } from '../test/realCore';
import { seedService } from './seedService';

const SEEDED_TABLES = ['categories', 'menu_items', 'tables', 'staff', 'sync_queue', 'audit_logs'];

describe('demo seed on the real core', { timeout: 30000 }, () => {
  const core = useRealCore({ config: { demoPin: '4826' } }, 40000);

  beforeEach(async () => {
    core.install();
    localStorage.setItem('auth.restaurant_id', 'rest-seed');
    localStorage.setItem('restaurant.id', 'rest-seed');
    useAuthStore.setState({ ...useAuthStore.getInitialState(), restaurantId: 'rest-seed' }, true);
    for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => undefined);
    for (const table of SEEDED_TABLES) await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE id IS NOT NULL`, params: [] });
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  const count = async (table: string) => Number((await core.query<{ n: number }>(`SELECT COUNT(*) AS n FROM ${table}`))[0].n);
  const counts = async () => Object.fromEntries(await Promise.all(['tables', 'categories', 'menu_items', 'staff'].map(async (t) => [t, await count(t)])));

  it('fills an empty terminal once; a second run adds nothing', async () => {
    expect(await seedService.hasData()).toEqual({ categories: false, tables: false, staff: false, all: false });
    await seedService.seedDummyData();
    expect(await counts()).toEqual({ tables: 6, categories: 3, menu_items: 4, staff: 2 });
    expect(await seedService.hasData()).toEqual({ categories: true, tables: true, staff: true, all: true });

    const tables = await core.query<{ name: string; capacity: number; status: string }>('SELECT name, capacity, status FROM tables ORDER BY name');
    expect(tables.map((t) => [t.name, t.capacity, t.status])).toEqual(['T-1', 'T-2', 'T-3', 'T-4', 'T-5', 'T-6'].map((n) => [n, 4, 'EMPTY']));
    const items = await core.query<{ name: string; price: number; is_veg: number; category: string }>(
      'SELECT m.name, m.price, m.is_veg, c.name AS category FROM menu_items m JOIN categories c ON c.id = m.category_id ORDER BY m.price',
    );
    expect(items.map((i) => [i.category, i.name, i.price, i.is_veg])).toEqual([
      ['Snacks', 'Samosa (2 pcs)', 50, 1],
      ['Teas', 'Masala Chai', 60, 1],
      ['Hot Coffee', 'Espresso Macchiato', 120, 1],
      ['Hot Coffee', 'Hazelnut Latte', 180, 1],
    ]);
    const staff = await core.query<{ id: string; name: string; role: string; pin_hash: string }>('SELECT id, name, role, pin_hash FROM staff ORDER BY role');
    expect(staff.map((s) => [s.name, s.role])).toEqual([
      ['Restaurant Owner', 'OWNER'],
      ['Demo Waiter', 'WAITER'],
    ]);
    // stored hashed, never as the PIN itself (the hash is random hex, so it may hold the PIN's
    // digits by chance: its whole form is checked instead); the configured demo PIN signs in
    for (const s of staff) expect(s.pin_hash).toMatch(/^\$pbkdf2\$\d+\$[0-9a-f]{32}\$[0-9a-f]{64}$/);
    expect((await authService.verifyPin(staff[1].id, '4826')).success).toBe(true);

    const before = await counts();
    const queued = await count('sync_queue');
    await seedService.seedDummyData();
    expect(await counts()).toEqual(before);
    expect(await count('sync_queue')).toBe(queued);
  });

  type Present = { tables?: number; categories?: number; staff?: number };
  it.each<[string, Present, Record<string, number>]>([
    ['tables but no menu', { tables: 2 }, { tables: 2, categories: 3, menu_items: 4, staff: 2 }],
    ['a menu but no tables', { categories: 1 }, { tables: 6, categories: 1, menu_items: 0, staff: 2 }],
    ['staff only', { staff: 1 }, { tables: 6, categories: 3, menu_items: 4, staff: 1 }],
  ])('a terminal with %s gets only what is missing', async (_case, present, expected) => {
    for (let n = 0; n < (present.tables ?? 0); n++) {
      await core.invoke('db_insert', { table: 'tables', data: { id: `t${n}`, restaurant_id: 'rest-seed', name: `Patio ${n}`, capacity: 2, status: 'EMPTY' } });
    }
    if (present.categories) await core.invoke('db_insert', { table: 'categories', data: { id: 'c1', restaurant_id: 'rest-seed', name: 'Mains', sort_order: 1 } });
    if (present.staff) {
      await core.invoke('db_insert', { table: 'staff', data: { id: 's1', restaurant_id: 'rest-seed', name: 'Anita', role: 'MANAGER', pin_hash: 'x', is_active: 1 } });
    }
    await seedService.seedDummyData();
    expect(await counts()).toEqual(expected);
  });

  it('a failed check answers all four false', async () => {
    core.failOnce('db_count', 'Database error: disk I/O error');
    expect(await seedService.hasData()).toEqual({ categories: false, tables: false, staff: false, all: false });
  });

  it('the offline start without an e-mail signs in a local owner and seeds the demo data', async () => {
    localStorage.clear();
    const steps: Array<string | null> = [];
    expect(await activateOffline('', (step) => steps.push(step))).toBeNull();
    expect(steps).toEqual(['Activating local offline POS terminal...', 'Initializing local restaurant tables & menu...']);

    const state = useAuthStore.getState();
    expect(state.ownerToken).toMatch(/^offline_owner_\d+$/);
    expect(state.user).toMatchObject({ id: 'owner_local', name: 'Restaurant Owner', role: 'OWNER', email: 'owner@offline.tamrix.local' });
    const restaurantId = localStorage.getItem('restaurant.id');
    expect(restaurantId).toMatch(/^rest_offline_\d+$/);
    expect(localStorage.getItem('auth.restaurant_id')).toBe(restaurantId);
    expect(localStorage.getItem('restaurant.name')).toBe('My Restaurant');
    expect(await counts()).toEqual({ tables: 6, categories: 3, menu_items: 4, staff: 2 });
    const restaurants = await core.query<{ restaurant_id: string }>('SELECT DISTINCT restaurant_id FROM staff');
    expect(restaurants).toEqual([{ restaurant_id: restaurantId }]);
  });
});
