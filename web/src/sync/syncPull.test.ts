// The pull on the real core against the cloud stand-in: the since value of each entry point,
// paging and its cap, the cursor over clean, incomplete and failing pulls, the skips, the
// announcement of orders awaiting acceptance, and the fast order pull.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, seedSync, startCloudFake, type CloudFake, type SyncSeed } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';

const TOKEN = 'owner-token-pull';
const R = 'rest_pull_main';
const HOUR = 3_600_000;

type SyncModule = typeof import('./syncService');
type AuthModule = typeof import('../session/authStore');
type BudgetModule = typeof import('./requestBudget');
type BridgeModule = typeof import('../shell/bridge/dbBridge');

let cloud: CloudFake;
let core: RealCore;
let sync: SyncModule['syncService'];
let auth: AuthModule['useAuthStore'];
let budget: BudgetModule['requestBudget'];
let database: BridgeModule['database'];
let logged: string[];
let announced: string[];

const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });
const insert = (table: string, data: Record<string, unknown>) => core.invoke('db_insert', { table, data: { restaurant_id: R, ...data } });
const count = async (sql: string, params: unknown[] = []) => Number((await core.query<{ n: number }>(sql, params))[0]?.n ?? 0);

/** The full and incremental pulls' requests (the arrangement's tables-only request left out). */
const mainPulls = () => cloud.requests('/sync/pull').filter((entry) => entry.query.tables?.startsWith('categories'));
const fastPulls = () => cloud.requests('/sync/pull').filter((entry) => entry.query.tables === 'tables,orders,order_items');
const sinceOf = (entry: { query: Record<string, string> }) => Number(entry.query.since);
const loggedWith = (text: string) => logged.filter((line) => line.includes(text));

const CATEGORY = { id: 'c1', restaurant_id: R, name: 'Starters', sort_order: 1 };
const DISH = { id: 'm1', restaurant_id: R, category_id: 'c1', name: 'Tomato Soup', price: 120, is_veg: 1, is_available: 1 };
const TABLE = { id: 't1', restaurant_id: R, name: 'T1', capacity: 4 };
const QR_ORDER = { id: 'o-qr', restaurant_id: R, order_number: 2001, status: 'PENDING_ACCEPTANCE', total_amount: 300, order_type: 'DELIVERY', created_at: Date.now() };

function seed(extra: SyncSeed = {}) {
  return seedSync(cloud, { tokens: { [TOKEN]: R }, ...extra, rows: { categories: [CATEGORY], menu_items: [DISH], tables: [TABLE], ...extra.rows } });
}

/** Local rows in the three tables the safety resets look at, so a stored cursor is trusted. */
async function seedLocalBasics() {
  await insert('categories', { id: 'lc', name: 'Local', updated_at: 1 });
  await insert('menu_items', { id: 'lm', category_id: 'lc', name: 'Local dish', price: 10, updated_at: 1 });
  await insert('tables', { id: 'lt', name: 'L1', updated_at: 1 });
}

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
  core = await startRealCore({
    config: { syncUrl: cloud.url, apiUrl: cloud.url },
    env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url },
  });
  sync = (await import('./syncService')).syncService;
  await import('../billing/tables/tableService'); // connects the after-pull table clean-up, as the app does
  auth = (await import('../session/authStore')).useAuthStore;
  budget = (await import('./requestBudget')).requestBudget;
  database = (await import('../shell/bridge/dbBridge')).database;
  window.addEventListener('new-qr-order', (event) => announced.push(String((event as CustomEvent).detail)));
}, 30000);

afterAll(async () => {
  await core?.stop();
  await cloud?.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  for (const table of ['sync_queue', 'orders', 'order_items', 'tables', 'categories', 'menu_items', 'staff']) {
    await raw(`DELETE FROM ${table} WHERE rowid >= 0`);
  }
  localStorage.clear();
  localStorage.setItem('auth.token', TOKEN);
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  localStorage.setItem('sync.reconciled_v1', 'true');
  auth.setState({ sessionExpired: false, featureFlags: {} });
  core.clearCalls();
  logged = [];
  announced = [];
  for (const level of ['log', 'warn', 'error', 'info'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the since value of each entry point', () => {
  const C = Date.now() - 5 * HOUR;
  const flagsSet = () => {
    localStorage.setItem('sync.imageFixApplied', 'true');
    localStorage.setItem('sync.historyPullReset.v2', 'true');
  };
  it.each<[string, () => Promise<void> | void, () => Promise<unknown>, number]>([
    ['full, stored cursor', () => localStorage.setItem('d1.lastPullAt', String(C)), () => sync.fullSync(), C - 60_000],
    ['full, forced', () => localStorage.setItem('d1.lastPullAt', String(C)), () => sync.fullSync(true), 0],
    ['full, no cursor', () => undefined, () => sync.fullSync(), 0],
    ['incremental, flags set', () => (flagsSet(), localStorage.setItem('d1.lastPullAt', String(C))), () => sync.incrementalSync(), C],
    ['incremental, first run resets the cursor', () => localStorage.setItem('d1.lastPullAt', String(C)), () => sync.incrementalSync(), 0],
  ])('%s', async (_case, arrange, run, since) => {
    await seed();
    await seedLocalBasics();
    await arrange();
    expect(await run()).toEqual({ success: true });
    expect(mainPulls().map(sinceOf)).toEqual([since]);
  });

  it('sets both one-time flags on the first incremental pull, and drops both cursors', async () => {
    await seed();
    localStorage.setItem('d1.fastPullAt', '123');
    await sync.incrementalSync();
    expect(localStorage.getItem('sync.imageFixApplied')).toBe('true');
    expect(localStorage.getItem('sync.historyPullReset.v2')).toBe('true');
    expect(localStorage.getItem('d1.fastPullAt')).toBeNull();
  });

  it.each<[string, () => Promise<void>, string]>([
    ['no categories', async () => undefined, 'SQLite database is empty but lastPullAt is set'],
    [
      'categories without dishes',
      async () => {
        await insert('categories', { id: 'lc', name: 'Local', updated_at: 1 });
        await insert('tables', { id: 'lt', name: 'L1', updated_at: 1 });
      },
      'Menu items are empty but categories exist',
    ],
    [
      'no tables',
      async () => {
        await insert('categories', { id: 'lc', name: 'Local', updated_at: 1 });
        await insert('menu_items', { id: 'lm', category_id: 'lc', name: 'Dish', price: 1, updated_at: 1 });
      },
      'Tables database is empty but lastPullAt is set',
    ],
  ])('an incremental pull over %s asks from zero', async (_case, arrange, line) => {
    await seed();
    await arrange();
    flagsSet();
    localStorage.setItem('d1.lastPullAt', String(C));
    await sync.incrementalSync();
    expect(mainPulls().map(sinceOf)).toEqual([0]);
    expect(loggedWith(line)).toHaveLength(1);
  });
});

describe('a clean pull', () => {
  it('writes every table in one write, moves the cursor, hands over the flags and tells the screens', async () => {
    await seed({ features: { [R]: { billDelete: true } }, rows: { orders: [QR_ORDER] } });
    const events: string[] = [];
    for (const name of ['cloud-data-refreshed', 'table-status-changed', 'table_status_update']) {
      window.addEventListener(name, () => events.push(name), { once: true });
    }

    const [first, second] = await Promise.all([sync.fullSync(true), sync.fullSync(true)]);
    expect(first).toEqual({ success: true });
    expect(second).toEqual({ success: true });
    expect(mainPulls()).toHaveLength(1);
    const request = mainPulls()[0];
    expect(request.query).toEqual({
      since: '0',
      tables: 'categories,menu_items,staff,tables,orders,order_items,customers,loyalty_transactions,inventory_items,stock_transactions,consumption_mappings,feedback,suppliers,purchase_orders,purchase_order_items,campaigns,stock_takes,stock_take_items,stock_batches,goods_received_notes,supplier_item_prices,audit_logs',
      restaurant_id: R,
    });

    expect(await core.query('SELECT id, name FROM categories')).toEqual([{ id: 'c1', name: 'Starters' }]);
    expect(await core.query('SELECT id, category_id FROM menu_items')).toEqual([{ id: 'm1', category_id: 'c1' }]);
    expect(await core.query('SELECT id, status FROM tables WHERE deleted_at IS NULL')).toEqual([{ id: 't1', status: 'EMPTY' }]);
    expect(await core.query('SELECT id, status FROM orders')).toEqual([{ id: 'o-qr', status: 'PENDING_ACCEPTANCE' }]);
    // One savepoint around all three tables' batches.
    expect(core.argsOf('db_execute_raw').filter((args) => String(args.sql).startsWith('SAVEPOINT')).length).toBeGreaterThanOrEqual(1);

    const serverTime = Number(localStorage.getItem('d1.lastPullAt'));
    expect(serverTime).toBeGreaterThan(Date.now() - 60_000);
    expect(localStorage.getItem('d1.pullCursorHoldCount')).toBe('0');
    expect(auth.getState().featureFlags).toEqual({ billDelete: true });
    expect(events).toEqual(['cloud-data-refreshed', 'table-status-changed', 'table_status_update']);
    expect(announced).toEqual(['o-qr']);
    expect(JSON.parse(localStorage.getItem('seen_pending_order_ids') ?? '[]')).toEqual(['o-qr']);
    expect(JSON.parse(localStorage.getItem('cached_tables_data') ?? '[]')).toEqual([expect.objectContaining({ id: 't1', name: 'T1' })]);
    expect(sync.getLastSyncTime()).toBe(new Date(serverTime).toISOString());

    // The same order on the next pull is not announced again.
    await sync.fullSync(true);
    expect(announced).toEqual(['o-qr']);
  });

  it('learns the restaurant first when none is stored, then pulls for it', async () => {
    await seed({ restaurants: [{ id: R, name: 'Spice Route' }] });
    localStorage.removeItem('auth.restaurant_id');
    localStorage.removeItem('restaurant.id');
    expect(await sync.fullSync(true)).toEqual({ success: true });
    expect(loggedWith('[Sync] Cannot pull: restaurant ID not resolved. Fetching restaurant info first...')).toHaveLength(1);
    // The sync worker needs a restaurant header; the account API answers without one.
    expect(cloud.requests('/api/restaurant')).toHaveLength(1);
    expect(mainPulls()[0].query.restaurant_id).toBe(R);
    expect(await core.query('SELECT id FROM categories')).toEqual([{ id: 'c1' }]);
  });

  it('a refused budget answers success without a request', async () => {
    await seed();
    localStorage.setItem('sync.nodeBudgetRemaining', '20');
    expect(await sync.fullSync(true)).toEqual({ success: true });
    expect(mainPulls()).toHaveLength(0);
  });

  it.each<[string, () => void]>([
    ['no token', () => localStorage.removeItem('auth.token')],
    ['an offline token', () => localStorage.setItem('auth.token', 'offline_123')],
    ['an expired session', () => auth.setState({ sessionExpired: true })],
  ])('skips with %s', async (_case, arrange) => {
    await seed();
    arrange();
    for (const run of [() => sync.fullSync(true), () => sync.incrementalSync(), () => sync.fastSyncOrders(true), () => sync.bidirectionalSync()]) {
      expect(await run()).toEqual({ success: true });
    }
    expect(cloud.requests()).toHaveLength(0);
  });

  it('a failing first page fails the pull and writes nothing', async () => {
    await seed({ pull: { failPage: 0, failStatus: 502 } });
    localStorage.setItem('d1.lastPullAt', '5');
    const result = await sync.fullSync(true);
    expect(result.success).toBe(false);
    expect(result.error).toContain('502');
    expect(await count('SELECT COUNT(*) AS n FROM categories')).toBe(0);
    expect(localStorage.getItem('d1.lastPullAt')).toBe('5');
  });
});

describe('a local edit made while the pull waits for its write', () => {
  // The cashier's price change lands just as the pull's write gets its turn (as an edit queued
  // ahead of it in the page's write queue would); pushed means it was also sent (its queue row
  // marked synced) after the pages were fetched, so those pages predate it.
  it.each([
    ['stays: the pending changes are read inside the write, not before it', 0],
    ['stays when it was pushed too before the pull wrote: the fetched pages predate it', 1],
  ])('%s', async (_case, synced) => {
    await seed({ rows: { menu_items: [{ ...DISH, price: 120, updated_at: 1_000 }] } });
    await seedLocalBasics();
    await insert('categories', { id: 'c1', name: 'Starters', updated_at: 1 });
    await insert('menu_items', { id: 'm1', category_id: 'c1', name: 'Tomato Soup', price: 120, updated_at: 1_000 });
    const write = database.writeAlone.bind(database);
    vi.spyOn(database, 'writeAlone').mockImplementationOnce(async (work) => {
      const now = Date.now();
      await raw('UPDATE menu_items SET price = 130, updated_at = ? WHERE id = ?', [now, 'm1']);
      await insert('sync_queue', { id: 'q-edit', entity_type: 'menu_items', entity_id: 'm1', operation: 'UPDATE', payload: '{"price":130}', created_at: now, synced });
      return write(work);
    });

    expect(await sync.fullSync(true)).toEqual({ success: true });
    expect(await core.query('SELECT price FROM menu_items WHERE id = ?', ['m1'])).toEqual([{ price: 130 }]);
  });
});

describe('paging and the cursor', () => {
  const categories = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `c${i}`, restaurant_id: R, name: `Cat ${i}`, sort_order: i }));

  it('drains further pages with the same since and applies every row', async () => {
    await seed({ pageSize: 2, rows: { categories: categories(5), menu_items: [], tables: [] } });
    expect(await sync.fullSync(true)).toEqual({ success: true });
    expect(mainPulls().map((entry) => entry.query.page)).toEqual([undefined, '1', '2']);
    expect(new Set(mainPulls().map(sinceOf))).toEqual(new Set([0]));
    expect(await count('SELECT COUNT(*) AS n FROM categories')).toBe(5);
    expect(loggedWith('Pull drained 2 extra page(s)')).toHaveLength(1);
    expect(localStorage.getItem('d1.lastPullAt')).not.toBeNull();
  });

  it('a row delivered on two pages is applied once', async () => {
    await seed({
      pageSize: 2,
      rows: { categories: categories(4), menu_items: [], tables: [] },
      pull: { betweenPages: { afterPage: 0, rows: { categories: [{ id: 'c0', name: 'Cat 0 renamed' }] } } },
    });
    await sync.fullSync(true);
    // Changed after the first page, c0 moves to the end of the cloud's stream: page 1 carries it again.
    expect(mainPulls()).toHaveLength(2);
    const categorySteps = core
      .argsOf('db_batch')
      .flatMap((args) => args.operations as Array<{ table: string; id: string }>)
      .filter((op) => op.table === 'categories' && op.id === 'c0');
    expect(categorySteps).toHaveLength(1);
    // The first occurrence is the one kept.
    expect(await core.query('SELECT name FROM categories WHERE id = ?', ['c0'])).toEqual([{ name: 'Cat 0' }]);
  });

  it('stops after 200 further pages while the cloud keeps saying hasMore, and holds the cursor', async () => {
    await seed({ rows: { categories: categories(1), menu_items: [], tables: [] }, pull: { endlessHasMore: true } });
    localStorage.setItem('d1.lastPullAt', '7');
    expect(await sync.fullSync(true)).toEqual({ success: true });
    expect(mainPulls()).toHaveLength(201);
    expect(mainPulls().at(-1)?.query.page).toBe('200');
    expect(await count('SELECT COUNT(*) AS n FROM categories')).toBe(1);
    expect(localStorage.getItem('d1.lastPullAt')).toBe('7');
    expect(localStorage.getItem('d1.pullCursorHoldCount')).toBe('1');
  }, 60000);

  it('a lost later page keeps the rows before it and holds the cursor', async () => {
    await seed({ pageSize: 2, rows: { categories: categories(5), menu_items: [], tables: [] }, pull: { failPage: 1, failStatus: 502 } });
    localStorage.setItem('d1.lastPullAt', '7');
    expect(await sync.fullSync(true)).toEqual({ success: true });
    expect(await count('SELECT COUNT(*) AS n FROM categories')).toBe(2);
    expect(loggedWith('[SyncService] Pull page 1 failed; keeping rows from previous pages:')).toHaveLength(1);
    expect(localStorage.getItem('d1.lastPullAt')).toBe('7');
    expect(localStorage.getItem('d1.pullCursorHoldCount')).toBe('1');
  });

  it('an answer without serverTime keeps the cursor', async () => {
    await seed({ pull: { omitServerTime: true } });
    localStorage.setItem('d1.lastPullAt', '7');
    localStorage.setItem('d1.pullCursorHoldCount', '3');
    expect(await sync.fullSync(true)).toEqual({ success: true });
    expect(localStorage.getItem('d1.lastPullAt')).toBe('7');
    expect(localStorage.getItem('d1.pullCursorHoldCount')).toBe('3');
    expect(loggedWith('Pull response missing serverTime; keeping previous cursor.')).toHaveLength(1);
  });

  it('a failing table group holds the cursor for nine pulls and moves it on the tenth', async () => {
    await seed({ rows: { categories: [CATEGORY], orders: [QR_ORDER] } });
    localStorage.setItem('d1.lastPullAt', '7');
    const stop = core.failWhere('db_batch', (args) => (args.operations as Array<{ table: string }>).some((op) => op.table === 'orders'), 'disk on fire');
    try {
      for (let attempt = 1; attempt <= 10; attempt += 1) {
        expect(await sync.fullSync(true)).toEqual({ success: true });
        if (attempt < 10) {
          expect(localStorage.getItem('d1.lastPullAt')).toBe('7');
          expect(localStorage.getItem('d1.pullCursorHoldCount')).toBe(String(attempt));
        }
      }
    } finally {
      stop();
    }
    expect(Number(localStorage.getItem('d1.lastPullAt'))).toBeGreaterThan(7);
    expect(localStorage.getItem('d1.pullCursorHoldCount')).toBe('0');
    expect(loggedWith('[SyncService] Failed to batch apply orders during pull:')).toHaveLength(10);
    expect(loggedWith('Pull apply had failures (attempt 9/10)')).toHaveLength(1);
    expect(loggedWith('Pull apply failed 10 consecutive attempts')).toHaveLength(1);
    // The other tables applied every time.
    expect(await count('SELECT COUNT(*) AS n FROM categories')).toBe(1);
    expect(await count('SELECT COUNT(*) AS n FROM orders')).toBe(0);
  }, 60000);
});

describe('fastSyncOrders', () => {
  it('pushes orders first, pulls the three order tables on its own cursor, throttles and can be forced', async () => {
    await seed({ rows: { orders: [QR_ORDER] } });
    await core.invoke('db_insert', {
      table: 'sync_queue',
      data: { id: 'q1', restaurant_id: R, entity_type: 'orders', entity_id: 'local-o', operation: 'CREATE', payload: '{"status":"ACTIVE"}', created_at: Date.now(), synced: 0 },
    });
    const pullsBefore = budget.getState().pullCount;

    expect(await sync.fastSyncOrders(true)).toEqual({ success: true });
    const [push] = cloud.requests('/sync/push');
    expect(push.seq).toBeLessThan(fastPulls()[0].seq);
    expect(fastPulls().map(sinceOf)).toEqual([0]);
    expect(announced).toEqual(['o-qr']);
    const cursor = Number(localStorage.getItem('d1.fastPullAt'));
    expect(cursor).toBeGreaterThan(Date.now() - 60_000);
    expect(localStorage.getItem('d1.lastPullAt')).toBeNull();
    expect(budget.getState().pullCount).toBe(pullsBefore);

    // Within three seconds of the last start: answered at once, without a request.
    expect(await sync.fastSyncOrders()).toEqual({ success: true });
    expect(fastPulls()).toHaveLength(1);
    // Forced: runs, from zero.
    await sync.fastSyncOrders(true);
    expect(fastPulls().map(sinceOf)).toEqual([0, 0]);

    // After the throttle, unforced: two hours before its own cursor.
    await new Promise((resolve) => setTimeout(resolve, 3100));
    localStorage.setItem('d1.fastPullAt', String(cursor));
    await sync.fastSyncOrders();
    expect(sinceOf(fastPulls()[2])).toBe(cursor - 2 * HOUR);
    expect(announced).toEqual(['o-qr']);
  }, 20000);
});

describe('bidirectionalSync and the rest', () => {
  it('pushes, pulls, then cleans up once an hour', async () => {
    await seed();
    expect(await sync.bidirectionalSync()).toEqual({ success: true });
    const cleanedAt = Number(localStorage.getItem('sync.lastCleanupAt'));
    expect(cleanedAt).toBeGreaterThan(Date.now() - 60_000);
    await sync.bidirectionalSync();
    expect(Number(localStorage.getItem('sync.lastCleanupAt'))).toBe(cleanedAt);
    expect(mainPulls()).toHaveLength(2);
  });

  it('a failing push fails the run without pulling', async () => {
    await seed();
    await core.invoke('db_insert', {
      table: 'sync_queue',
      data: { id: 'q1', restaurant_id: R, entity_type: 'categories', entity_id: 'x', operation: 'CREATE', payload: '{"name":"x"}', created_at: Date.now(), synced: 0 },
    });
    await controlCloud(cloud, 'fault', { path: '/sync/push', status: 400, body: { message: 'bad push' } });
    const result = await sync.bidirectionalSync();
    expect(result).toEqual({ success: false, error: expect.stringContaining('bad push') });
    expect(mainPulls()).toHaveLength(0);
    expect(loggedWith('[SyncService] Bidirectional sync failed:')).toHaveLength(1);
  });

  it('forceRefreshMenu needs a usable token, else drops both cursors and pulls from zero', async () => {
    await seed({ restaurants: [{ id: R, name: 'Spice Route' }] });
    localStorage.removeItem('auth.token');
    expect(await sync.forceRefreshMenu()).toEqual({ success: false, error: 'Not authenticated' });
    localStorage.setItem('auth.token', TOKEN);
    await seedLocalBasics();
    localStorage.setItem('d1.lastPullAt', String(Date.now() - HOUR));
    localStorage.setItem('d1.fastPullAt', '9');
    expect(await sync.forceRefreshMenu()).toEqual({ success: true });
    expect(cloud.requests('/restaurant')).toHaveLength(1);
    expect(mainPulls().map(sinceOf)).toEqual([0]);
    expect(localStorage.getItem('d1.fastPullAt')).toBeNull();
  });
});
