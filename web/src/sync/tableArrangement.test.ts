// The table arrangement on the real core against the cloud stand-in: cooldown and coalescing, the
// refusals, occupancy kept from live orders, room spellings matched, and which stale local tables
// are purged. The page's clock (and the stand-in's, which shares it) moves 20 s per case so every
// case starts outside the cooldown.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, seedSync, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';

const TOKEN = 'owner-token-tables';
const R = 'rest_tables';
const LONG_AGO = 1_000;

type SyncModule = typeof import('./syncService');
type AuthModule = typeof import('../session/authStore');

let cloud: CloudFake;
let core: RealCore;
let sync: SyncModule['syncService'];
let auth: AuthModule['useAuthStore'];
let logged: string[];
const realNow = Date.now.bind(Date);
let offset = 0;

const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });
const insert = (table: string, data: Record<string, unknown>) => core.invoke('db_insert', { table, data: { restaurant_id: R, ...data } });
const loggedWith = (text: string) => logged.filter((line) => line.includes(text));
const tablePulls = () => cloud.requests('/sync/pull').filter((entry) => entry.query.tables === 'tables');

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
  core = await startRealCore({
    config: { syncUrl: cloud.url, apiUrl: cloud.url },
    env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url },
  });
  sync = (await import('./syncService')).syncService;
  await import('../billing/tables/tableService'); // connects the after-pull table clean-up, as the app does
  auth = (await import('../session/authStore')).useAuthStore;
}, 30000);

afterAll(async () => {
  await core?.stop();
  await cloud?.close();
});

beforeEach(async () => {
  offset += 20_000;
  vi.spyOn(Date, 'now').mockImplementation(() => realNow() + offset);
  await controlCloud(cloud, 'reset');
  await seedSync(cloud, { tokens: { [TOKEN]: R } });
  for (const table of ['sync_queue', 'orders', 'tables']) await raw(`DELETE FROM ${table} WHERE rowid >= 0`);
  localStorage.clear();
  localStorage.setItem('auth.token', TOKEN);
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  auth.setState({ sessionExpired: false });
  core.clearCalls();
  logged = [];
  for (const level of ['log', 'warn', 'error', 'info'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('forceFetchTableArrangement', () => {
  it('coalesces with a fetch in flight and then keeps a 10 s cooldown', async () => {
    await seedSync(cloud, { rows: { tables: [{ id: 'ct1', restaurant_id: R, name: 'T1', capacity: 4 }] } });
    const [first, second] = await Promise.all([sync.forceFetchTableArrangement(), sync.forceFetchTableArrangement()]);
    expect(first).toEqual({ success: true });
    expect(second).toBe(first);
    expect(loggedWith('forceFetchTableArrangement COALESCED — reusing in-flight request.')).toHaveLength(1);
    expect(tablePulls()).toHaveLength(1);
    expect(tablePulls()[0].query).toEqual({ since: '0', tables: 'tables', restaurant_id: R });

    offset += 5_000;
    expect(await sync.forceFetchTableArrangement()).toEqual({ success: true });
    expect(loggedWith('forceFetchTableArrangement SKIPPED — cooldown (5s remaining).')).toHaveLength(1);
    expect(tablePulls()).toHaveLength(1);

    offset += 6_000;
    await sync.forceFetchTableArrangement();
    expect(tablePulls()).toHaveLength(2);
  });

  it('finishes on an empty floor, whose table listing asks for an arrangement again', async () => {
    expect(await sync.forceFetchTableArrangement()).toEqual({ success: true });
    expect(tablePulls()).toHaveLength(1);
    expect(loggedWith('forceFetchTableArrangement SKIPPED — cooldown').length).toBeGreaterThanOrEqual(1);
  });

  it.each<[string, () => Promise<void> | void, string]>([
    ['an expired session', () => auth.setState({ sessionExpired: true }), 'Session expired'],
    ['no token', () => localStorage.removeItem('auth.token'), 'Not authenticated or session expired'],
    ['an offline token', () => localStorage.setItem('auth.token', 'offline_9'), 'Not authenticated or session expired'],
    [
      'an answer without tables',
      async () => void (await controlCloud(cloud, 'fault', { path: '/sync/pull', status: 200, body: { success: true } })),
      'No table data returned from Cloudflare.',
    ],
  ])('refuses with %s', async (_case, arrange, error) => {
    await insert('tables', { id: 'keep', name: 'T9', updated_at: LONG_AGO });
    await arrange();
    expect(await sync.forceFetchTableArrangement()).toEqual({ success: false, error });
    expect(await core.query('SELECT id, deleted_at FROM tables')).toEqual([{ id: 'keep', deleted_at: null }]);
  });

  it('takes names and rooms from the cloud and occupancy from the terminal, and purges stale tables', async () => {
    // Only the arrangement's own merge is looked at: the table reconciliation that follows every
    // refresh (a live order re-claims its table) has its own tests.
    const { tableService } = await import('../billing/tables/tableService');
    vi.spyOn(tableService, 'cleanupStuckTables').mockResolvedValue(0);
    const now = Date.now();
    await seedSync(cloud, {
      rows: {
        tables: [
          { id: 'ct1', restaurant_id: R, name: 'T-1', capacity: 6, section_name: 'ROOM-2', status: 'EMPTY' },
          { id: 'ct2', restaurant_id: R, name: 'T2', capacity: 2, status: 'EMPTY' },
          { id: 'ct5', restaurant_id: R, name: 'T5', capacity: 4, section_name: 'Terrace', status: 'OCCUPIED', current_order_id: 'cloud-order' },
          { id: 'ct4', restaurant_id: R, name: 'T4', capacity: 4 },
          { id: 'ct8', restaurant_id: R, name: 'T8', capacity: 4 },
          { id: 'ct-gone', restaurant_id: R, name: 'T7', capacity: 4, deleted_at: LONG_AGO },
          { id: 'ct-nameless', restaurant_id: R, capacity: 4 },
        ],
      },
    });
    // Matched by name and room spelling; occupied by a live order of the last 24 hours.
    await insert('tables', { id: 'l1', name: 'Table 1', section_name: 'Room 2', status: 'EMPTY', updated_at: LONG_AGO });
    await insert('orders', { id: 'ord1', table_id: 'l1', table_name: 'Table 1', section_name: 'Room 2', order_number: 1, status: 'ACTIVE', created_at: now - 60_000, updated_at: now });
    // Billed order found by table name only.
    await insert('tables', { id: 'l2', name: 'T2', status: 'EMPTY', updated_at: LONG_AGO });
    await insert('orders', { id: 'ord2', table_name: 'T2', order_number: 2, status: 'BILLED', created_at: now - 60_000, updated_at: now });
    // An ACTIVE order older than a day does not occupy.
    await insert('orders', { id: 'ord-old', table_name: 'T5', section_name: 'Terrace', order_number: 3, status: 'ACTIVE', created_at: now - 2 * 86_400_000, updated_at: now });
    // Busy with an order this terminal no longer has, but its busy state still waits to be pushed.
    await insert('tables', { id: 'l4', name: 'T4', status: 'OCCUPIED', current_order_id: 'ord-elsewhere', updated_at: LONG_AGO });
    await insert('sync_queue', { id: 'q4', entity_type: 'tables', entity_id: 'l4', operation: 'UPDATE', payload: '{"status":"OCCUPIED","local_id":"l4"}', created_at: now, synced: 0 });
    // Freed here with the push still pending: the queued EMPTY wins over the order.
    await insert('tables', { id: 'l8', name: 'T8', status: 'OCCUPIED', current_order_id: 'ord8', updated_at: LONG_AGO });
    await insert('orders', { id: 'ord8', table_id: 'l8', table_name: 'T8', order_number: 8, status: 'ACTIVE', created_at: now - 60_000, updated_at: now });
    await insert('sync_queue', { id: 'q8', entity_type: 'tables', entity_id: 'l8', operation: 'UPDATE', payload: '{"status":"EMPTY","local_id":"l8","name":"T8"}', created_at: now, synced: 0 });
    // Not in the cloud plan:
    await insert('tables', { id: 'l3', name: 'T-3', status: 'EMPTY', updated_at: LONG_AGO });
    await insert('tables', { id: 'l6', name: 'T6', status: 'OCCUPIED', current_order_id: 'ord6', updated_at: LONG_AGO });
    await insert('tables', { id: 'l7', name: 'T7', status: 'EMPTY', server_id: 'srv7', updated_at: LONG_AGO });
    await insert('sync_queue', { id: 'q7', entity_type: 'tables', entity_id: 'srv7', operation: 'UPDATE', payload: '{"name":"T7"}', created_at: now, synced: 0 });
    await insert('tables', { id: 'test_9', name: 'Test 9', status: 'OCCUPIED', current_order_id: 'x', updated_at: LONG_AGO });

    expect(await sync.forceFetchTableArrangement()).toEqual({ success: true });

    const rows = await core.query<Record<string, unknown>>(
      'SELECT id, server_id, name, capacity, section_name, status, current_order_id, restaurant_id, deleted_at IS NOT NULL AS purged FROM tables ORDER BY id',
    );
    const byId = Object.fromEntries(rows.map((row) => [row.id, row]));
    expect(rows.map((row) => row.id)).toEqual(['ct5', 'l1', 'l2', 'l3', 'l4', 'l6', 'l7', 'l8', 'test_9']);
    expect(byId.l4).toMatchObject({ server_id: 'ct4', status: 'OCCUPIED', current_order_id: 'ord-elsewhere' });
    expect(byId.l8).toMatchObject({ server_id: 'ct8', status: 'EMPTY', current_order_id: null });
    expect(byId.l1).toMatchObject({ server_id: 'ct1', name: 'T-1', capacity: 6, status: 'OCCUPIED', current_order_id: 'ord1', restaurant_id: R, purged: 0 });
    expect(byId.l2).toMatchObject({ server_id: 'ct2', status: 'BILL_REQUESTED', current_order_id: 'ord2', purged: 0 });
    // New from the cloud: the cloud's occupancy is never taken.
    expect(byId.ct5).toMatchObject({ server_id: 'ct5', section_name: 'Terrace', status: 'EMPTY', current_order_id: null, purged: 0 });
    expect([byId.l3.purged, byId.l6.purged, byId.l7.purged, byId.test_9.purged]).toEqual([1, 0, 0, 1]);
    expect(loggedWith('[SyncService] Cloud Priority: Purging stale local table "T-3" (no room)')).toHaveLength(1);
    expect(loggedWith('[SyncService] forceFetchTableArrangement: synced 5 tables non-destructively.')).toHaveLength(1);
    // One batch carries every change.
    expect(core.argsOf('db_batch').filter((args) => (args.operations as Array<{ table: string }>).some((op) => op.table === 'tables'))).toHaveLength(1);
  });

  it("leaves a table free when only another restaurant's live order names it", async () => {
    const { tableService } = await import('../billing/tables/tableService');
    vi.spyOn(tableService, 'cleanupStuckTables').mockResolvedValue(0);
    const now = Date.now();
    await seedSync(cloud, { rows: { tables: [{ id: 'ct1', restaurant_id: R, name: 'T1', capacity: 4, status: 'EMPTY' }] } });
    await insert('tables', { id: 'l1', name: 'T1', status: 'EMPTY', updated_at: LONG_AGO });
    await insert('orders', { id: 'other', restaurant_id: 'rest_elsewhere', table_name: 'T1', order_number: 1, status: 'ACTIVE', created_at: now - 60_000, updated_at: now });
    expect(await sync.forceFetchTableArrangement()).toEqual({ success: true });
    expect(await core.query('SELECT status, current_order_id FROM tables WHERE id = ?', ['l1'])).toEqual([{ status: 'EMPTY', current_order_id: null }]);
  });
});
