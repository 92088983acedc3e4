// The restaurant record, its configuration, the feature flags and the re-owning of local rows, on
// the real core against the cloud stand-in: each source in turn, the wipe on another restaurant,
// the placeholder id that keeps its data, expired sessions, PATCH bodies and orphan order numbers.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, seedSync, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';

const TOKEN = 'owner-token-info';
const R = 'rest_info';
const OTHER = 'rest_elsewhere';
const PLACEHOLDER = 'restaurant_local_1700000000000';

type SyncModule = typeof import('./syncService');
type AuthModule = typeof import('../session/authStore');

let cloud: CloudFake;
let core: RealCore;
let sync: SyncModule['syncService'];
let auth: AuthModule['useAuthStore'];
let logged: string[];

const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });
const insert = (table: string, data: Record<string, unknown>) => core.invoke('db_insert', { table, data });
const loggedWith = (text: string) => logged.filter((line) => line.includes(text));
const idKeys = () => [localStorage.getItem('restaurant.id'), localStorage.getItem('auth.restaurant_id')];

const RECORD = {
  id: R,
  name: 'Spice Route',
  address: '12 MG Road',
  gst_number: '29ABCDE1234F1Z5',
  gst_rate: 5,
  table_count: 12,
  is_table_system_enabled: 1,
  is_consumption_mapping_enabled: 'false',
  is_kds_only_enabled: true,
  is_free_table_on_payment_only_enabled: 1,
  bot_api_key: 'bot-key-1',
};

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
  core = await startRealCore({
    config: { syncUrl: cloud.url, apiUrl: cloud.url },
    env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url },
  });
  sync = (await import('./syncService')).syncService;
  auth = (await import('../session/authStore')).useAuthStore;
}, 30000);

afterAll(async () => {
  await core?.stop();
  await cloud?.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  await seedSync(cloud, { tokens: { [TOKEN]: R }, restaurants: [RECORD] });
  for (const table of ['sync_queue', 'orders', 'order_items', 'tables', 'categories', 'menu_items', 'customers']) {
    await raw(`DELETE FROM ${table} WHERE rowid >= 0`);
  }
  localStorage.clear();
  localStorage.setItem('auth.token', TOKEN);
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  auth.setState({ sessionExpired: false, featureFlags: {}, botApiKey: null });
  core.clearCalls();
  logged = [];
  for (const level of ['log', 'warn', 'error', 'info'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('fetchAndStoreRestaurantInfo', () => {
  it('stores the sync worker record: keys, configuration, bot key, and reloads the session store', async () => {
    await sync.fetchAndStoreRestaurantInfo();
    expect(idKeys()).toEqual([R, R]);
    expect(Object.fromEntries(
      ['restaurant.name', 'restaurant.address', 'restaurant.gstNumber', 'restaurant.gstRate', 'restaurant.tableCount', 'restaurant.isTableSystemEnabled', 'restaurant.isConsumptionMappingEnabled', 'restaurant.isKdsOnlyEnabled', 'settings.freeTableOnPaymentOnly', 'restaurant.freeTableOnPaymentOnly', 'auth.bot_api_key'].map((key) => [key, localStorage.getItem(key)]),
    )).toEqual({
      'restaurant.name': 'Spice Route',
      'restaurant.address': '12 MG Road',
      'restaurant.gstNumber': '29ABCDE1234F1Z5',
      'restaurant.gstRate': '5',
      'restaurant.tableCount': '12',
      'restaurant.isTableSystemEnabled': 'true',
      'restaurant.isConsumptionMappingEnabled': 'false',
      'restaurant.isKdsOnlyEnabled': 'true',
      'settings.freeTableOnPaymentOnly': 'true',
      'restaurant.freeTableOnPaymentOnly': 'true',
      'auth.bot_api_key': 'bot-key-1',
    });
    expect(JSON.parse(localStorage.getItem('auth.restaurant') ?? 'null')).toEqual({
      restaurantName: 'Spice Route',
      restaurantAddress: '12 MG Road',
      restaurantGST: '29ABCDE1234F1Z5',
      gstRate: 5,
      tableCount: 12,
      isTableSystemEnabled: true,
      isConsumptionMappingEnabled: false,
      isKdsOnlyEnabled: true,
    });
    const state = auth.getState();
    expect([state.restaurantName, state.gstRate, state.tableCount, state.isKdsOnlyEnabled, state.botApiKey]).toEqual(['Spice Route', 5, 12, true, 'bot-key-1']);
    expect(cloud.requests('/api/restaurant')).toHaveLength(0);
    // The protected key reaches the native store too.
    expect(await core.invoke('store_get', { key: 'auth.bot_api_key' })).toBe('bot-key-1');
  });

  it('falls back to the account API, then to the stored owner account', async () => {
    await seedSync(cloud, { restaurantListShape: true, restaurants: [{ id: 'rest_first', name: 'First' }] });
    await controlCloud(cloud, 'fault', { path: '/restaurant', status: 404, body: { message: 'gone' } });
    await sync.fetchAndStoreRestaurantInfo();
    // The stored id is chosen from the list over the first entry.
    expect(idKeys()).toEqual([R, R]);
    expect(localStorage.getItem('restaurant.name')).toBe('Spice Route');
    expect(cloud.requests('/api/restaurant')).toHaveLength(1);

    await controlCloud(cloud, 'fault', { path: '/api/restaurant', status: 502, body: { message: 'down' } });
    localStorage.setItem('auth.owner_user', JSON.stringify({ email: 'o@x.in', restaurants: [{ id: R, name: 'From owner' }] }));
    localStorage.removeItem('restaurant.name');
    await sync.fetchAndStoreRestaurantInfo();
    expect(idKeys()).toEqual([R, R]);
    expect(localStorage.getItem('restaurant.name')).toBe('From owner');
    expect(loggedWith('[SyncService] Fallback fetchAndStoreRestaurantInfo also failed:')).toHaveLength(1);
    expect(loggedWith(`[SyncService] Resolved restaurantId "${R}" from stored owner_user.`)).toHaveLength(1);
  });

  it('another real restaurant wipes the local database and both cursors', async () => {
    await insert('categories', { id: 'old-cat', restaurant_id: R, name: 'Old', updated_at: 1 });
    localStorage.setItem('d1.lastPullAt', '5');
    localStorage.setItem('d1.fastPullAt', '6');
    await seedSync(cloud, { restaurants: [{ id: OTHER, name: 'Elsewhere' }], restaurantId: OTHER });
    await sync.fetchAndStoreRestaurantInfo();
    expect(core.argsOf('db_clear_all')).toHaveLength(1);
    expect(await core.query('SELECT id FROM categories')).toEqual([]);
    expect(idKeys()).toEqual([OTHER, OTHER]);
    expect(localStorage.getItem('d1.lastPullAt')).toBeNull();
    expect(localStorage.getItem('d1.fastPullAt')).toBeNull();
    expect(loggedWith('[Sync] Restaurant ID changed! Clearing local SQLite database for safety...')).toHaveLength(1);
    expect(loggedWith('[Sync] Failed to clear database')).toHaveLength(0);
  });

  it('a placeholder id keeps its data and its rows are re-owned', async () => {
    localStorage.setItem('restaurant.id', PLACEHOLDER);
    localStorage.setItem('auth.restaurant_id', PLACEHOLDER);
    await insert('categories', { id: 'cat-p', restaurant_id: PLACEHOLDER, name: 'Mine', updated_at: 1 });
    await insert('orders', { id: 'ord-p', restaurant_id: PLACEHOLDER, order_number: 1001, created_at: Date.now(), updated_at: 1 });
    await insert('sync_queue', { id: 'q-p', restaurant_id: PLACEHOLDER, entity_type: 'categories', entity_id: 'cat-p', operation: 'CREATE', payload: '{}', created_at: 1, synced: 0 });
    localStorage.setItem('d1.lastPullAt', '5');
    // The cloud knows the token, not the placeholder: it names the owner's restaurant.
    await seedSync(cloud, { tokens: { [TOKEN]: '' }, restaurantId: R });
    await sync.fetchAndStoreRestaurantInfo();
    expect(core.argsOf('db_clear_all')).toHaveLength(0);
    expect(idKeys()).toEqual([R, R]);
    expect(await core.query('SELECT restaurant_id FROM categories')).toEqual([{ restaurant_id: R }]);
    expect(await core.query('SELECT restaurant_id, order_number FROM orders')).toEqual([{ restaurant_id: R, order_number: 1001 }]);
    expect(await core.query('SELECT restaurant_id FROM sync_queue')).toEqual([{ restaurant_id: R }]);
    expect(localStorage.getItem('d1.lastPullAt')).toBe('5');
  });

  it('a refused token marks the session expired and stops', async () => {
    localStorage.setItem('auth.token', 'unknown-token');
    await sync.fetchAndStoreRestaurantInfo();
    expect(auth.getState().sessionExpired).toBe(true);
    expect(cloud.requests('/api/restaurant')).toHaveLength(0);
    expect(loggedWith('fetchAndStoreRestaurantInfo: Session token is invalid or expired')).toHaveLength(1);
  });

  it('a refusal of an earlier token that arrives after a new sign-in pauses nothing and says so', async () => {
    localStorage.setItem('auth.token', 'unknown-token');
    await controlCloud(cloud, 'fault', { path: '/restaurant', hold: true, times: 1 });
    const fetched = sync.fetchAndStoreRestaurantInfo();
    await vi.waitFor(() => expect(cloud.requests('/restaurant')).toHaveLength(1));
    localStorage.setItem('auth.token', TOKEN);
    await controlCloud(cloud, 'release', {});
    await fetched;

    expect(auth.getState().sessionExpired).toBe(false);
    expect(loggedWith('Pausing cloud sync')).toEqual([]);
    expect(loggedWith('[Auth] A refusal for an earlier sign-in arrived late')).toHaveLength(2);
  });

  it.each<[string, () => void]>([
    ['no token', () => localStorage.removeItem('auth.token')],
    ['an offline token', () => localStorage.setItem('auth.token', 'offline_1')],
    ['an expired session', () => auth.setState({ sessionExpired: true })],
  ])('does nothing with %s', async (_case, arrange) => {
    arrange();
    await sync.fetchAndStoreRestaurantInfo();
    expect(cloud.requests()).toHaveLength(0);
  });
});

describe('saveRestaurantConfig and fetchFeatureFlags', () => {
  const patches = () => cloud.requests('/restaurant').filter((entry) => entry.method === 'PATCH');

  it('sends only the given settings under the cloud names', async () => {
    await sync.saveRestaurantConfig({ freeTableOnPaymentOnly: true });
    await sync.saveRestaurantConfig({ restaurantName: 'New name', restaurantGST: '', gstRate: 18, tableCount: 8, isKdsOnlyEnabled: false, logoBase64: 'x' });
    expect(patches().map((entry) => entry.body)).toEqual([
      { isFreeTableOnPaymentOnly: true },
      { name: 'New name', gstNumber: '', gstRate: 18, tableCount: 8, isKdsOnlyEnabled: false },
    ]);
  });

  it.each<[string, () => void]>([
    ['a placeholder id', () => localStorage.setItem('auth.restaurant_id', 'restaurant_123')],
    ['no restaurant', () => (localStorage.removeItem('auth.restaurant_id'), localStorage.removeItem('restaurant.id'))],
    ['an offline token', () => localStorage.setItem('auth.token', 'offline_1')],
  ])('sends nothing for %s', async (_case, arrange) => {
    arrange();
    await sync.saveRestaurantConfig({ restaurantName: 'x' });
    expect(patches()).toHaveLength(0);
  });

  it('a failed save is only logged', async () => {
    await controlCloud(cloud, 'fault', { path: '/restaurant', method: 'PATCH', status: 400, body: { message: 'nope' } });
    await expect(sync.saveRestaurantConfig({ restaurantName: 'x' })).resolves.toBeUndefined();
    expect(loggedWith('nope')).toHaveLength(1);
  });

  it('reads the flags with the id encoded and hands them to the session store', async () => {
    const odd = 'rest a&b=c';
    await seedSync(cloud, { tokens: { [TOKEN]: odd }, features: { [odd]: { billDelete: true } } });
    localStorage.setItem('restaurant.id', odd);
    localStorage.setItem('auth.restaurant_id', odd);
    expect(await sync.fetchFeatureFlags()).toEqual({ billDelete: true });
    const [request] = cloud.requests('/features');
    expect(request.query).toEqual({ restaurantId: odd });
    expect(auth.getState().featureFlags).toEqual({ billDelete: true });
  });

  it('answers an empty object when expired, without a restaurant, or on failure', async () => {
    auth.setState({ sessionExpired: true });
    expect(await sync.fetchFeatureFlags()).toEqual({});
    auth.setState({ sessionExpired: false });
    await controlCloud(cloud, 'fault', { path: '/features', status: 400 });
    expect(await sync.fetchFeatureFlags(R)).toEqual({});
    localStorage.removeItem('restaurant.id');
    localStorage.removeItem('auth.restaurant_id');
    expect(await sync.fetchFeatureFlags()).toEqual({});
    expect(cloud.requests('/features')).toHaveLength(1);
  });
});

describe('ensureLocalDataRestaurantId', () => {
  it('gives orphan rows the id and renumbers orphan orders whose numbers are taken, in one write', async () => {
    const now = Date.now();
    await insert('orders', { id: 'mine', restaurant_id: R, order_number: 1500, created_at: now, updated_at: 1 });
    await insert('orders', { id: 'mine0', restaurant_id: R, order_number: 0, created_at: now, updated_at: 1 });
    await insert('orders', { id: 'o-a', restaurant_id: '', order_number: 1500, created_at: now, updated_at: 1 });
    await insert('orders', { id: 'o-b', restaurant_id: '', order_number: 1501, created_at: now, updated_at: 1 });
    await insert('orders', { id: 'o-c', restaurant_id: '', order_number: 1500, created_at: now, updated_at: 1, deleted_at: now });
    await insert('orders', { id: 'o-d', restaurant_id: '', order_number: 0, created_at: now, updated_at: 1 });
    await insert('categories', { id: 'cat-o', restaurant_id: '', name: 'Orphan', updated_at: 1 });
    await insert('customers', { id: 'cust-o', restaurant_id: '', name: 'Guest', phone: '9876543210', updated_at: 1 });

    await sync.ensureLocalDataRestaurantId(R);
    expect(await core.query('SELECT id, restaurant_id, order_number FROM orders ORDER BY id')).toEqual([
      { id: 'mine', restaurant_id: R, order_number: 1500 },
      { id: 'mine0', restaurant_id: R, order_number: 0 },
      { id: 'o-a', restaurant_id: R, order_number: 1502 },
      { id: 'o-b', restaurant_id: R, order_number: 1501 },
      { id: 'o-c', restaurant_id: R, order_number: 1500 },
      { id: 'o-d', restaurant_id: R, order_number: 1503 },
    ]);
    expect(await core.query("SELECT restaurant_id FROM categories WHERE id = 'cat-o'")).toEqual([{ restaurant_id: R }]);
    expect(await core.query("SELECT restaurant_id FROM customers WHERE id = 'cust-o'")).toEqual([{ restaurant_id: R }]);
    expect(loggedWith('[SyncService] Auto-renumbered duplicate order (id: o-a) from 1500 to 1502 to resolve UNIQUE constraint')).toHaveLength(1);
    expect(loggedWith(`[Database] Successfully migrated 4 local orders to restaurantId: ${R}`)).toHaveLength(1);
  });

  it('moves many orders in one statement, and a call overlapping it finds nothing left to move', async () => {
    // r-1..r-20 hold 1001..1020; orphans o-1..o-40 hold 1001..1040, so o-1..o-20 need new numbers.
    const seed = (prefix: string, count: number, restaurantId: string) =>
      raw(
        'INSERT INTO orders (id, restaurant_id, order_number, created_at, updated_at) WITH RECURSIVE n(i) AS ' +
          `(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count}) SELECT ? || i, ?, 1000 + i, 1, 1 FROM n`,
        [prefix, restaurantId],
      );
    await seed('r-', 20, R);
    await seed('o-', 40, '');

    await Promise.all([sync.ensureLocalDataRestaurantId(R), sync.ensureLocalDataRestaurantId(R)]);
    const expected = Array.from({ length: 40 }, (_, k) => ({ id: `o-${k + 1}`, order_number: k < 20 ? 1041 + k : 1001 + k }));
    expect(await core.query("SELECT id, order_number FROM orders WHERE id LIKE 'o-%' AND restaurant_id = ? ORDER BY rowid", [R])).toEqual(expected);
    // However many orders move, the write holding the connection sends one statement for them.
    expect(core.argsOf('db_execute_raw').filter((args) => /UPDATE orders/.test(String(args.sql)))).toHaveLength(1);
    expect(loggedWith('[Database] Successfully migrated')).toEqual([`[Database] Successfully migrated 40 local orders to restaurantId: ${R}`]);
    expect(loggedWith('[SyncService] Auto-renumbered duplicate order')).toHaveLength(20);
  });

  it.each([[''], [PLACEHOLDER]])('does nothing for %j', async (id) => {
    await insert('categories', { id: 'cat-o', restaurant_id: '', name: 'Orphan', updated_at: 1 });
    await sync.ensureLocalDataRestaurantId(id);
    expect(await core.query('SELECT restaurant_id FROM categories')).toEqual([{ restaurant_id: '' }]);
  });
});
