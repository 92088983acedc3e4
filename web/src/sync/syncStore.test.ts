// The sync status store on the real core against the cloud stand-in: the hub or LAN client by
// role when the network goes, the pending-change count, Save, Refresh and the background
// processQueue with their toasts, and the failure count behind the scheduler's back-off.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, seedSync, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';
import { HUB_EXCHANGE_APPLIED_EVENT } from './hubExchangeWatch';

const TOKEN = 'owner-token-store';
const R = 'rest_store';

type StoreModule = typeof import('./syncStore');
type AuthModule = typeof import('../session/authStore');
type ToastModule = typeof import('../shell/kit/toastStore');
type LocalModule = typeof import('./localSyncService');
type SyncModule = typeof import('./syncService');

let cloud: CloudFake;
let core: RealCore;
let store: StoreModule['useSyncStore'];
let countDebounceMs: number;
let auth: AuthModule['useAuthStore'];
let toasts: ToastModule['useToastStore'];
let local: LocalModule;
let sync: SyncModule['syncService'];
let nextRow = 1;

const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });

async function queue(...rows: Array<{ entity_type: string; entity_id: string; operation?: string; payload: unknown; restaurant_id?: string }>) {
  for (const row of rows) {
    await core.invoke('db_insert', {
      table: 'sync_queue',
      data: {
        id: `sq${String(nextRow++).padStart(5, '0')}`,
        restaurant_id: R,
        operation: 'CREATE',
        created_at: Date.now(),
        synced: 0,
        ...row,
        payload: typeof row.payload === 'string' ? row.payload : JSON.stringify(row.payload),
      },
    });
  }
}

const shown = () => toasts.getState().toasts.map((t) => [t.type, t.message, t.title ?? null]);
const pushes = () => cloud.requests('/sync/push');
const COUNT_READ = /^SELECT COUNT\(\*\) AS pending FROM sync_queue/;
const countReads = () => core.argsOf('db_execute_raw').filter((args) => COUNT_READ.test(String(args.sql))).length;
const queuedRows = async () => Number((await core.query<{ n: number }>('SELECT COUNT(*) AS n FROM sync_queue WHERE synced = 0 AND restaurant_id = ?', [R]))[0]?.n);

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
  core = await startRealCore({
    config: { syncUrl: cloud.url, apiUrl: cloud.url },
    env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url },
  });
  ({ useSyncStore: store, QUEUE_COUNT_DEBOUNCE_MS: countDebounceMs } = await import('./syncStore'));
  auth = (await import('../session/authStore')).useAuthStore;
  toasts = (await import('../shell/kit/toastStore')).useToastStore;
  local = await import('./localSyncService');
  sync = (await import('./syncService')).syncService;
}, 30000);

afterAll(async () => {
  await core?.stop();
  await cloud?.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  await seedSync(cloud, { tokens: { [TOKEN]: R }, restaurants: [{ id: R, name: 'Store Test' }] });
  for (const table of ['sync_queue', 'orders', 'order_items', 'tables']) await raw(`DELETE FROM ${table} WHERE rowid >= 0`);
  localStorage.setItem('auth.token', TOKEN);
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  localStorage.setItem('sync.reconciled_v1', 'true');
  auth.setState({ sessionExpired: false, restaurantId: R, currentStaffRole: 'OWNER' });
  store.getState().reset();
  toasts.setState({ toasts: [] });
  core.clearCalls();
  for (const level of ['log', 'warn', 'error', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

afterEach(() => {
  local.resetLocalSyncState();
  vi.restoreAllMocks();
});

/** The hub's start and stop, watched and answered; no hub is looked for on the network. */
function hubWatched() {
  const mesh = window.electronAPI!.mesh;
  const start = vi.spyOn(mesh, 'startServer').mockResolvedValue({ success: true } as never);
  const stop = vi.spyOn(mesh, 'stopServer').mockResolvedValue({ success: true } as never);
  vi.spyOn(window.electronAPI!.net, 'request').mockRejectedValue('unreachable');
  vi.spyOn(window.electronAPI!.net, 'getLocalSubnet').mockRejectedValue('no subnet');
  return { start, stop };
}

describe('setOnline', () => {
  it.each([
    ['OWNER', true],
    ['ADMIN', true],
    ['MANAGER', false],
    ['WAITER', false],
    [null, false],
  ] as const)('offline as %s: hub %s, else the LAN client', async (role, hub) => {
    const { start, stop } = hubWatched();
    auth.setState({ currentStaffRole: role });
    store.setState({ consecutiveFailures: 3 });

    const watched = (cmd: string) => core.argsOf(cmd).some((args) => args.event === HUB_EXCHANGE_APPLIED_EVENT);
    store.getState().setOnline(false);
    expect(store.getState().isOnline).toBe(false);
    expect(start.mock.calls).toEqual(hub ? [[8090]] : []);
    expect(local.isSyncLoopRunning()).toBe(!hub);
    // The hub's floor follows the exchanges other terminals' pushes apply while it runs.
    expect(watched('plugin:event|listen')).toBe(hub);

    store.getState().setOnline(true);
    expect(store.getState()).toMatchObject({ isOnline: true, consecutiveFailures: 0 });
    expect(stop).toHaveBeenCalledTimes(1);
    expect(local.isSyncLoopRunning()).toBe(false);
    await vi.waitFor(() => expect(watched('plugin:event|unlisten')).toBe(hub));
  });
});

describe('sign-in and sign-out while offline', () => {
  it('an owner signing in on a client terminal starts the hub; signing out goes back to the client loop', async () => {
    const { start, stop } = hubWatched();
    auth.setState({ currentStaffRole: null });
    store.getState().setOnline(false);
    expect(local.isSyncLoopRunning()).toBe(true);

    auth.getState().setCurrentStaff('WAITER', 'Ravi', 'w1');
    expect([start.mock.calls.length, local.isSyncLoopRunning()]).toEqual([0, true]);
    auth.getState().setCurrentStaff('OWNER', 'Meera', 'o1');
    expect([start.mock.calls, local.isSyncLoopRunning()]).toEqual([[[8090]], false]);
    auth.getState().setCurrentStaff('ADMIN', 'Asha', 'a1');
    expect(start).toHaveBeenCalledTimes(1);
    auth.getState().logoutStaff();
    expect([stop.mock.calls.length, local.isSyncLoopRunning()]).toEqual([1, true]);

    // Online, a sign-in changes nothing.
    store.getState().setOnline(true);
    start.mockClear();
    auth.getState().setCurrentStaff('OWNER', 'Meera', 'o1');
    expect([start.mock.calls.length, local.isSyncLoopRunning()]).toEqual([0, false]);
  });
});

describe('queue count', () => {
  it('is the number of rows waiting to be sent: every unsynced row of the restaurant, an order and its lines each', async () => {
    await queue(
      { entity_type: 'orders', entity_id: 'o1', payload: { status: 'ACTIVE' } },
      { entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { total_amount: 5 } },
      { entity_type: 'order_items', entity_id: 'l1', payload: { order_id: 'o1' } },
      { entity_type: 'order_items', entity_id: 'l2', payload: { orderId: 'o1' } },
      { entity_type: 'order_items', entity_id: 'l3', payload: '{broken' },
      { entity_type: 'customers', entity_id: 'c1', payload: {} },
      { entity_type: 'tables', entity_id: 't1', payload: {}, restaurant_id: 'rest_elsewhere' },
    );
    await raw("UPDATE sync_queue SET synced = 1 WHERE entity_id = 'l2'");
    await store.getState().refreshQueueCount();
    expect(store.getState().queueLength).toBe(5);
    expect(store.getState().queueLength).toBe(await queuedRows());
  });

  describe('followed without being asked', () => {
    let stop: (() => void) | undefined;
    beforeEach(async () => {
      const module: Partial<StoreModule> = await import('./syncStore');
      stop = module.watchQueueCount?.();
    });
    afterEach(() => stop?.());

    /** Rows queued by a page write that asks for no count, as most of the page's writers do. */
    async function queueThroughPage(count: number, prefix: string) {
      const { database, syncQueueCollection } = await import('../shell/bridge/dbBridge');
      await database.write((tx) =>
        tx.batch(
          Array.from({ length: count }, (_, n) =>
            syncQueueCollection.prepareCreate((record) => {
              Object.assign(record, { entity_type: 'order_items', entity_id: `${prefix}${n}`, operation: 'CREATE', synced: 0, restaurant_id: R });
              record.payload = JSON.stringify({ order_id: `${prefix}-order`, name: 'Tea', quantity: 1, price: 10 });
            }),
          ),
        ),
      );
    }
    const countShown = async (rows: number) => {
      expect(await queuedRows()).toBe(rows);
      await vi.waitFor(() => expect(store.getState().queueLength).toBe(rows), { timeout: 5000 });
    };

    it('rows written after the last count, a push that drains them, and rows written while a push is out', async () => {
      await store.getState().refreshQueueCount();
      await queueThroughPage(4, 'a');
      await countShown(4);

      await sync.pushPendingChanges();
      await countShown(0);

      await queueThroughPage(3, 'b');
      await countShown(3);
      const { id } = (await controlCloud(cloud, 'fault', { path: '/sync/push', hold: true, times: 1 })) as { id: number };
      const pushing = sync.pushPendingChanges();
      await vi.waitFor(() => expect(pushes()).toHaveLength(2), { timeout: 5000 });
      await queueThroughPage(2, 'c');
      await countShown(5);
      await controlCloud(cloud, 'release', { id });
      await pushing;
      // The push took the rows queued before it; the two written meanwhile wait for the next one.
      await countShown(2);
    });
  });

  it('calls within the debounce share one count and all are answered', async () => {
    await queue({ entity_type: 'customers', entity_id: 'c1', payload: {} });
    // The page's clock, not the machine's: on a busy machine a real 5 ms pause can outlast the
    // debounce, and the two calls would rightly read twice.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const first = store.getState().refreshQueueCount();
    await vi.advanceTimersByTimeAsync(5);
    const second = store.getState().refreshQueueCount();
    await vi.advanceTimersByTimeAsync(countDebounceMs);
    vi.useRealTimers();
    await Promise.all([first, second]);
    expect(countReads()).toBe(1);
    expect(store.getState().queueLength).toBe(1);
  });

  it('calls while a count runs are answered by one more count, which waits as long as the last one took', async () => {
    await queue({ entity_type: 'customers', entity_id: 'c1', payload: {} });
    const invoke = core.internals.invoke;
    const reads: Array<{ sent: number; answered?: number }> = [];
    let answerFirst = () => undefined as void;
    vi.spyOn(core.internals, 'invoke').mockImplementation(async (cmd, args) => {
      if (cmd !== 'db_execute_raw' || !COUNT_READ.test(String(args.sql))) return invoke(cmd, args);
      const read: { sent: number; answered?: number } = { sent: Date.now() };
      reads.push(read);
      // The first read stands until the test lets it go, as a long queue's count would.
      if (reads.length === 1) await new Promise<void>((resolve) => (answerFirst = resolve));
      const answer = await invoke(cmd, args);
      read.answered = Date.now();
      return answer;
    });
    const readsSent = async (count: number) => {
      while (reads.length < count) await new Promise((resolve) => setImmediate(resolve));
    };
    // The page's clock: how long the count takes, and the pause after it, are the test's to set.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const first = store.getState().refreshQueueCount();
    await vi.advanceTimersByTimeAsync(countDebounceMs);
    await readsSent(1);
    const during = [store.getState().refreshQueueCount(), store.getState().refreshQueueCount()];
    await vi.advanceTimersByTimeAsync(countDebounceMs + 300);
    answerFirst();
    await first;
    const took = reads[0].answered! - reads[0].sent;
    await vi.advanceTimersByTimeAsync(took - 1);
    expect(reads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await Promise.all(during);

    expect(reads).toHaveLength(2);
    expect(reads[1].sent - reads[0].answered!).toBeGreaterThanOrEqual(took - 2);
    expect(store.getState().queueLength).toBe(1);
  });

  it('addToQueue writes one unsynced row and recounts; a failed write shows its toast', async () => {
    await store.getState().addToQueue({ entityType: 'customers', entityId: 'c9', operation: 'UPDATE', payload: { name: 'Ravi' } });
    const rows = await core.query('SELECT entity_type, entity_id, operation, payload, synced, restaurant_id FROM sync_queue');
    expect(rows).toEqual([{ entity_type: 'customers', entity_id: 'c9', operation: 'UPDATE', payload: '{"name":"Ravi"}', synced: 0, restaurant_id: R }]);
    expect(store.getState().queueLength).toBe(1);

    const undo = core.failWhere('db_batch', () => true, 'Database error: disk full');
    await store.getState().addToQueue({ entityType: 'customers', entityId: 'c8', operation: 'UPDATE', payload: {} });
    undo();
    expect(shown().at(-1)).toEqual(['error', 'Local sync queue write failed: Database error: disk full', null]);
  });
});

describe('Save', () => {
  it('offline: its toast and nothing sent; empty queue: its toast and nothing sent', async () => {
    await queue({ entity_type: 'customers', entity_id: 'c1', payload: { name: 'A' } });
    store.setState({ isOnline: false, queueLength: 1 });
    await store.getState().pushLocalToCloud();
    store.setState({ isOnline: true, queueLength: 0 });
    await store.getState().pushLocalToCloud();
    expect(shown()).toEqual([
      ['error', 'Cannot save: Device is currently offline', 'Cloud Save'],
      ['info', 'All changes are already saved in Cloud!', 'Cloud Save'],
    ]);
    expect(pushes()).toHaveLength(0);
  });

  it('pushes everything, resets the failures and notes the moment', async () => {
    await queue(
      { entity_type: 'orders', entity_id: 'o1', payload: { status: 'ACTIVE', total_amount: 10 } },
      { entity_type: 'order_items', entity_id: 'l1', payload: { order_id: 'o1', name: 'Tea', quantity: 1 } },
      { entity_type: 'order_items', entity_id: 'l2', payload: { order_id: 'o1', name: 'Bun', quantity: 1 } },
      { entity_type: 'order_items', entity_id: 'l3', payload: { order_id: 'o1', name: 'Jam', quantity: 1 } },
    );
    await store.getState().refreshQueueCount();
    expect(store.getState().queueLength).toBe(4);
    store.setState({ consecutiveFailures: 2 });
    await store.getState().pushLocalToCloud();
    expect(pushes()).toHaveLength(1);
    expect(store.getState()).toMatchObject({ isSyncing: false, queueLength: 0, consecutiveFailures: 0, error: null });
    expect(Number(localStorage.getItem('tamrix.last_successful_sync'))).toBeGreaterThan(Date.now() - 60_000);
    expect(shown()).toEqual([
      ['info', 'Saving 4 local change(s) to Cloud...', 'Cloud Save'],
      ['success', 'All local changes saved to Cloud successfully!', 'Cloud Save Success'],
    ]);
  });

  it('rows left unsent give the warning; a refused push gives the error and keeps the failures', async () => {
    await queue(
      { entity_type: 'customers', entity_id: 'c1', payload: { name: 'A' } },
      { entity_type: 'customers', entity_id: 'c2', payload: '{not json' },
    );
    store.setState({ queueLength: 2 });
    await store.getState().pushLocalToCloud();
    expect(shown().at(-1)).toEqual(['warning', '1 change(s) remaining unsaved.', 'Cloud Save Warning']);

    await controlCloud(cloud, 'fault', { path: '/sync/push', status: 400, body: { error: 'Bad change set' } });
    store.setState({ consecutiveFailures: 2 });
    await queue({ entity_type: 'customers', entity_id: 'c3', payload: { name: 'C' } });
    await store.getState().pushLocalToCloud();
    expect(store.getState()).toMatchObject({ isSyncing: false, consecutiveFailures: 2 });
    expect(store.getState().error).toBeTruthy();
    expect(shown().at(-1)).toEqual(['error', `Cloud Save Failed: ${store.getState().error}`, 'Cloud Save Error']);
  });
});

describe('Refresh', () => {
  it('offline: its toast and no pull', async () => {
    store.setState({ isOnline: false });
    await store.getState().pullCloudToLocal();
    expect(shown()).toEqual([['error', 'Cannot pull data: Device is currently offline', 'Cloud Refresh']]);
    expect(cloud.requests('/sync/pull')).toHaveLength(0);
  });

  it("pulls, announces the refresh and counts the restaurant's rows waiting", async () => {
    await queue({ entity_type: 'tables', entity_id: 't1', payload: {}, restaurant_id: 'rest_elsewhere' });
    await queue({ entity_type: 'customers', entity_id: 'c1', payload: { name: 'A' } });
    // The pull sends nothing; another restaurant's row is never this terminal's to send.
    const refreshed = vi.fn();
    window.addEventListener('cloud-data-refreshed', refreshed);
    await store.getState().pullCloudToLocal();
    window.removeEventListener('cloud-data-refreshed', refreshed);
    expect(cloud.requests('/sync/pull').length).toBeGreaterThan(0);
    expect(refreshed).toHaveBeenCalled();
    expect(store.getState()).toMatchObject({ isSyncing: false, queueLength: 1, error: null });
    expect(store.getState().lastSyncedAt).toMatch(/^\d{4}-\d\d-\d\dT/);
    expect(localStorage.getItem('tamrix.last_successful_sync')).not.toBeNull();
    expect(shown()).toEqual([
      ['info', 'Refreshing account data from Cloud...', 'Cloud Refresh'],
      ['success', 'Account data refreshed from Cloud successfully!', 'Cloud Refresh Success'],
    ]);
  });

  it('a pull answering a failure and a pull that throws have their own toasts', async () => {
    vi.spyOn(sync, 'fullSync').mockResolvedValueOnce({ success: false, error: 'Server busy' } as never);
    await store.getState().pullCloudToLocal();
    expect(shown().at(-1)).toEqual(['error', 'Cloud Refresh failed: Server busy', 'Cloud Refresh Error']);
    expect(localStorage.getItem('tamrix.last_successful_sync')).toBeNull();

    vi.spyOn(sync, 'fullSync').mockRejectedValueOnce(new Error('socket hang up'));
    await store.getState().pullCloudToLocal();
    expect(shown().at(-1)).toEqual(['error', 'Cloud Refresh Failed: socket hang up', 'Cloud Refresh Error']);
    expect(store.getState()).toMatchObject({ isSyncing: false, error: 'socket hang up' });
  });
});

describe('processQueue', () => {
  it('failures raise the count with a toast each; a success resets it; offline or busy does nothing', async () => {
    await queue({ entity_type: 'customers', entity_id: 'c1', payload: { name: 'A' } });
    await controlCloud(cloud, 'fault', { path: '/sync/push', status: 400, body: { error: 'Rejected' }, times: 2 });
    await store.getState().processQueue();
    await store.getState().processQueue();
    expect(store.getState().consecutiveFailures).toBe(2);
    expect(shown().filter(([type]) => type === 'error')).toHaveLength(2);
    expect(shown().at(-1)?.[1]).toMatch(/^Cloud Sync Failed: /);
    expect(shown().at(-1)?.[2]).toBeNull();

    store.setState({ isOnline: false });
    await store.getState().processQueue();
    store.setState({ isOnline: true, isSyncing: true });
    await store.getState().processQueue();
    store.setState({ isSyncing: false });
    expect(store.getState().consecutiveFailures).toBe(2);

    await store.getState().processQueue();
    expect(store.getState()).toMatchObject({ consecutiveFailures: 0, queueLength: 0, error: null, isSyncing: false });
    expect(localStorage.getItem('tamrix.last_successful_sync')).not.toBeNull();
  });

  it('a pull without success fails with its error', async () => {
    vi.spyOn(sync, 'incrementalSync').mockResolvedValueOnce({ success: false } as never);
    await store.getState().processQueue(true);
    expect(store.getState()).toMatchObject({ error: 'Sync pull failed', consecutiveFailures: 1 });
    expect(shown().at(-1)).toEqual(['error', 'Cloud Sync Failed: Sync pull failed', null]);
  });
});
