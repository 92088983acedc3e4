// Whose restaurant the terminal shows after a restore, decided over a real restored database.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRealCore } from '../test/realCore';
import { adoptRestoredRestaurant } from './restoredRestaurant';

describe('a restored database on a terminal', { timeout: 20000 }, () => {
  const core = useRealCore();

  beforeEach(async () => {
    core.install();
    localStorage.clear();
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
    for (const table of ['staff', 'orders', 'restaurants']) {
      await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE id IS NOT NULL`, params: [] });
    }
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  async function restored(restaurants: string[]) {
    for (const [index, restaurantId] of restaurants.entries()) {
      await core.invoke('db_insert', {
        table: 'staff',
        data: { id: `s${index}`, restaurant_id: restaurantId, name: 'Ravi', role: 'owner', pin_hash: 'x', is_active: 1, updated_at: 1 },
      });
    }
    await core.invoke('db_insert', { table: 'restaurants', data: { id: 'rest_a', name: 'Spice Route' } });
  }

  it.each([
    { case: 'an offline terminal takes the one restored restaurant', token: 'offline_123', owners: ['rest_a'], shows: 'rest_a', name: 'Spice Route' },
    { case: 'a terminal with no token takes it too', token: undefined, owners: ['rest_a'], shows: 'rest_a', name: 'Spice Route' },
    { case: 'a cloud account keeps its own restaurant', token: 'jwt.cloud.token', owners: ['rest_a'], shows: 'rest_offline_1', name: 'Local Cafe' },
    { case: 'two restored restaurants leave the choice alone', token: 'offline_123', owners: ['rest_a', 'rest_b'], shows: 'rest_offline_1', name: 'Local Cafe' },
    { case: 'an empty database changes nothing', token: 'offline_123', owners: [], shows: 'rest_offline_1', name: 'Local Cafe' },
  ])('$case', async ({ token, owners, shows, name }) => {
    if (token) localStorage.setItem('auth.token', token);
    localStorage.setItem('auth.restaurant_id', 'rest_offline_1');
    localStorage.setItem('restaurant.id', 'rest_offline_1');
    localStorage.setItem('restaurant.name', 'Local Cafe');
    await restored(owners);

    await adoptRestoredRestaurant();

    expect(localStorage.getItem('auth.restaurant_id')).toBe(shows);
    expect(localStorage.getItem('restaurant.id')).toBe(shows);
    expect(localStorage.getItem('restaurant.name')).toBe(name);
    // Nothing restored is touched.
    const staff = await core.query<{ restaurant_id: string }>('SELECT restaurant_id FROM staff ORDER BY id');
    expect(staff.map((row) => row.restaurant_id)).toEqual(owners);
  });
});
