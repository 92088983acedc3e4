// The push on the real core against the cloud stand-in, which checks the token, the restaurant
// and the signature over the body: what is sent, what is marked, single flight, the guards, and
// the queue's reconciliation, compaction and clean-up.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { controlCloud, seedSync, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';

const TOKEN = 'owner-token-push';
const R = 'rest_push';
const OTHER = 'rest_other';
const DAY = 86_400_000;

type SyncModule = typeof import('./syncService');
type AuthModule = typeof import('../session/authStore');
type BudgetModule = typeof import('./requestBudget');
type PagesModule = typeof import('./syncPushPages');
type D1Module = typeof import('./d1Client');

let cloud: CloudFake;
let core: RealCore;
let sync: SyncModule['syncService'];
let auth: AuthModule['useAuthStore'];
let budget: BudgetModule['requestBudget'];
let bounds: PagesModule['pushBounds'];
let d1: D1Module['d1Client'];
let logged: string[];
let nextRow = 1;

interface QueueRow {
  entity_type: string;
  entity_id: string;
  operation: string;
  payload: unknown;
  restaurant_id?: string;
  created_at?: number;
  synced?: number;
  id?: string;
}

async function queue(...rows: QueueRow[]): Promise<string[]> {
  const ids: string[] = [];
  for (const row of rows) {
    const id = row.id ?? `q${String(nextRow++).padStart(5, '0')}`;
    await core.invoke('db_insert', {
      table: 'sync_queue',
      data: {
        restaurant_id: R,
        created_at: Date.now(),
        synced: 0,
        ...row,
        id,
        payload: typeof row.payload === 'string' ? row.payload : JSON.stringify(row.payload),
      },
    });
    ids.push(id);
  }
  return ids;
}

const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });

async function queueState(): Promise<Record<string, number>> {
  const rows = await core.query<{ id: string; synced: number }>('SELECT id, synced FROM sync_queue ORDER BY id');
  return Object.fromEntries(rows.map((row) => [row.id, row.synced]));
}

const pushes = () => cloud.requests('/sync/push');
const lastChanges = () => (pushes().at(-1)?.body as { changes: Record<string, Array<Record<string, unknown>>> }).changes;
/** The statements that marked queue rows synced, each with how many rows it named. */
const markingBatches = () =>
  core
    .argsOf('db_execute_raw')
    .filter((args) => String(args.sql).startsWith('UPDATE sync_queue SET synced = 1'))
    .map((args) => ({ operations: args.params as unknown[] }));

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
  core = await startRealCore({
    config: { syncUrl: cloud.url, apiUrl: cloud.url },
    env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url },
  });
  // Loaded once the shell is installed: the sync worker's address is read when the module loads.
  sync = (await import('./syncService')).syncService;
  auth = (await import('../session/authStore')).useAuthStore;
  budget = (await import('./requestBudget')).requestBudget;
  bounds = (await import('./syncPushPages')).pushBounds;
  d1 = (await import('./d1Client')).d1Client;
}, 30000);

afterAll(async () => {
  await core?.stop();
  await cloud?.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  await seedSync(cloud, { tokens: { [TOKEN]: R } });
  for (const table of ['sync_queue', 'orders', 'order_items', 'tables', 'categories', 'menu_items', 'staff']) {
    await raw(`DELETE FROM ${table} WHERE rowid >= 0`);
  }
  localStorage.clear();
  localStorage.setItem('auth.token', TOKEN);
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  localStorage.setItem('sync.reconciled_v1', 'true');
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

/** The size of every answer the page got from the core's raw passage, with its statement. */
function recordRawAnswers(): Array<{ sql: string; rows: number }> {
  const answers: Array<{ sql: string; rows: number }> = [];
  const invoke = core.internals.invoke;
  vi.spyOn(core.internals, 'invoke').mockImplementation((cmd, args) => {
    const answer = invoke(cmd, args);
    if (cmd === 'db_execute_raw') {
      void Promise.resolve(answer).then((rows) => Array.isArray(rows) && answers.push({ sql: String(args.sql), rows: rows.length }), () => undefined);
    }
    return answer;
  });
  return answers;
}

/** Bounds of test size for one test, put back afterwards. */
function withBounds(test: Partial<PagesModule['pushBounds']>): void {
  const saved = { ...bounds };
  Object.assign(bounds, test);
  onTestFinished(() => void Object.assign(bounds, saved));
}

const requestedEntities = () =>
  pushes().map((push) =>
    Object.entries((push.body as { changes: Record<string, Array<{ id: string }>> }).changes).flatMap(([type, rows]) => rows.map((row) => `${type}:${row.id}`)),
  );

describe('pushPendingChanges', () => {
  it('marks rows of tables the cloud does not keep without sending anything', async () => {
    const ids = await queue(
      { entity_type: 'expenses', entity_id: 'x1', operation: 'CREATE', payload: { amount: 5 } },
      { entity_type: 'order_sequences', entity_id: 's1', operation: 'UPDATE', payload: {} },
    );
    await sync.pushPendingChanges();
    expect(pushes()).toHaveLength(0);
    expect(await queueState()).toEqual({ [ids[0]]: 1, [ids[1]]: 1 });
  });

  it('sends every entity once, in priority order, and marks the rows it read in one batch', async () => {
    const before = budget.getState().pushCount;
    const ids = await queue(
      { entity_type: 'order_items', entity_id: 'l1', operation: 'CREATE', payload: { orderId: 'o1', name: 'Tea', quantity: 1 } },
      { entity_type: 'orders', entity_id: 'o1', operation: 'CREATE', payload: { table_id: 't1', status: 'ACTIVE', total_amount: 10 } },
      { entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { total_amount: 12, paymentMode: 'SPLIT_PAYMENT' } },
      { entity_type: 'staff', entity_id: 's1', operation: 'UPDATE', payload: { name: 'Ravi', restaurantId: 'rest_payload' } },
      { entity_type: 'customers', entity_id: 'c1', operation: 'UPDATE', payload: { loyalty_points_delta: 5 } },
      { entity_type: 'customers', entity_id: 'c1', operation: 'UPDATE', payload: { loyalty_points_delta: 3, name: 'Asha' } },
      { entity_type: 'menu_items', entity_id: 'm1', operation: 'UPDATE', payload: '{not json' },
      { entity_type: 'expenses', entity_id: 'x1', operation: 'CREATE', payload: {} },
      { entity_type: 'tables', entity_id: 't9', operation: 'UPDATE', payload: { status: 'EMPTY' }, restaurant_id: OTHER },
    );
    await sync.pushPendingChanges();

    expect(pushes()).toHaveLength(1);
    expect(pushes()[0].status).toBe(200); // the stand-in accepted token, restaurant and signature
    const changes = lastChanges();
    expect(Object.keys(changes)).toEqual(['staff', 'orders', 'order_items', 'customers']);
    expect(changes.orders).toEqual([
      { id: 'o1', operation: 'CREATE', restaurant_id: R, table_id: 't1', status: 'ACTIVE', total_amount: 12, payment_mode: 'SPLIT_PAYMENT' },
    ]);
    expect(changes.order_items[0]).toMatchObject({ id: 'l1', order_id: 'o1' });
    expect(changes.staff[0]).toMatchObject({ id: 's1', restaurant_id: 'rest_payload' });
    expect(changes.customers[0]).toMatchObject({ operation: 'UPDATE', loyalty_points_delta: 8, name: 'Asha' });

    // the corrupt entity and the other restaurant's row stay for later; everything else is done
    const state = await queueState();
    expect(ids.filter((id) => state[id] === 0)).toEqual([ids[6], ids[8]]);
    expect(logged).toContain('[SyncService] 1 queue entries have corrupt payloads and were NOT marked synced; they will be retried.');
    expect(budget.getState().pushCount).toBe(before + 1);
    // one batch for the unsynchronised row, one for everything pushed
    expect(markingBatches().map((args) => (args.operations as unknown[]).length)).toEqual([1, 6]);
  });

  it('leaves out the columns only this terminal keeps, in either spelling, in both pushes', async () => {
    // Queued as the Cashier Hub queues the orders other terminals hand it, with their origin and
    // their settle, and its own record of a second payment: that goes as an ordinary paid order.
    const hubRows = () =>
      queue(
        { entity_type: 'orders', entity_id: 'o1', operation: 'CREATE', payload: { status: 'ACTIVE', order_number: 3, origin_terminal: 'Terminal 1A2B' } },
        { entity_type: 'orders', entity_id: 'o2', operation: 'UPDATE', payload: { originTerminal: 'Terminal 1A2B', status: 'PAID', settleId: 'settle-a', settledBy: 'Meera' } },
        {
          entity_type: 'orders',
          entity_id: 'dup_o2',
          operation: 'CREATE',
          payload: { status: 'PAID', order_number: 4, total_amount: 210, settle_id: 'settle-b', settled_by: 'Ravi', duplicate_of: 'o2', billed_lines: [{ id: 'l1', quantity: 1 }] },
        },
      );
    const expected = [
      { id: 'o1', operation: 'CREATE', restaurant_id: R, status: 'ACTIVE', order_number: 3 },
      { id: 'o2', operation: 'UPDATE', restaurant_id: R, status: 'PAID' },
      { id: 'dup_o2', operation: 'CREATE', restaurant_id: R, status: 'PAID', order_number: 4, total_amount: 210 },
    ];
    await hubRows();
    await sync.pushPendingChanges();
    expect(lastChanges().orders).toEqual(expected);
    await hubRows();
    await sync.pushOrdersOnly();
    expect(lastChanges().orders).toEqual(expected);
    expect(pushes().map((push) => push.status)).toEqual([200, 200]);
  });

  it('shares one push between callers and leaves rows written meanwhile for the next push', async () => {
    const [first] = await queue({ entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { status: 'BILLED' } });
    await controlCloud(cloud, 'fault', { path: '/sync/push', delayMs: 400, times: 1 });
    const a = sync.pushPendingChanges();
    const b = sync.pushPendingChanges();
    expect(b).toBe(a);
    await new Promise((resolve) => setTimeout(resolve, 150)); // the request is out now
    const [late] = await queue({ entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { status: 'PAID' } });
    await Promise.all([a, b]);
    expect(pushes()).toHaveLength(1);
    expect(lastChanges().orders[0].status).toBe('BILLED');
    expect(await queueState()).toEqual({ [first]: 1, [late]: 0 });

    await sync.pushPendingChanges();
    expect(pushes()).toHaveLength(2);
    expect(lastChanges().orders[0].status).toBe('PAID');
  });

  it('sends nothing for an expired session, an offline account or no token', async () => {
    const [id] = await queue({ entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { status: 'PAID' } });
    auth.setState({ sessionExpired: true });
    await sync.pushPendingChanges();
    auth.setState({ sessionExpired: false });
    localStorage.setItem('auth.token', 'offline_owner_1');
    await sync.pushPendingChanges();
    expect(await sync.saveAndSyncEntities(['orders'])).toEqual({ success: true });
    await sync.pushOrdersOnly();
    localStorage.removeItem('auth.token');
    await sync.pushPendingChanges();
    expect(pushes()).toHaveLength(0);
    expect(await queueState()).toEqual({ [id]: 0 });
  });

  it('marks nothing when the request fails, and rejects', async () => {
    const [id] = await queue({ entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { status: 'PAID' } });
    await controlCloud(cloud, 'fault', { path: '/sync/push', status: 422, body: { message: 'rejected' }, times: 1 });
    const before = budget.getState().pushCount;
    await expect(sync.pushPendingChanges()).rejects.toThrow();
    expect(await queueState()).toEqual({ [id]: 0 });
    expect(budget.getState().pushCount).toBe(before);
    expect(markingBatches()).toHaveLength(0);
  });
});

describe('a long backlog', () => {
  it('drains in requests of whole entities, priority first, with no read or request past its bound', async () => {
    withBounds({ rowsPerRead: 4, entitiesPerRequest: 3 });
    const answers = recordRawAnswers();
    // Each entity's rows lie far apart, so most of them span several reads.
    const ids = await queue(
      { entity_type: 'orders', entity_id: 'o1', operation: 'CREATE', payload: { status: 'ACTIVE', total_amount: 10 } },
      { entity_type: 'order_items', entity_id: 'l1', operation: 'CREATE', payload: { order_id: 'o1', name: 'Tea', quantity: 1 } },
      { entity_type: 'orders', entity_id: 'o2', operation: 'CREATE', payload: { status: 'ACTIVE', total_amount: 20 } },
      { entity_type: 'order_items', entity_id: 'l2', operation: 'CREATE', payload: { order_id: 'o2', name: 'Dosa', quantity: 1 } },
      { entity_type: 'customers', entity_id: 'c1', operation: 'UPDATE', payload: { loyalty_points_delta: 5 } },
      { entity_type: 'menu_items', entity_id: 'm1', operation: 'UPDATE', payload: '{broken' },
      { entity_type: 'orders', entity_id: 'o3', operation: 'CREATE', payload: { status: 'ACTIVE' } },
      { entity_type: 'order_items', entity_id: 'l3', operation: 'CREATE', payload: { order_id: 'o3', name: 'Vada', quantity: 2 } },
      { entity_type: 'expenses', entity_id: 'x1', operation: 'CREATE', payload: { amount: 5 } },
      { entity_type: 'orders', entity_id: 'o4', operation: 'CREATE', payload: { status: 'ACTIVE' } },
      { entity_type: 'tables', entity_id: 't9', operation: 'UPDATE', payload: { status: 'EMPTY' }, restaurant_id: OTHER },
      { entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { total_amount: 12 } },
      { entity_type: 'customers', entity_id: 'c1', operation: 'UPDATE', payload: { loyalty_points_delta: 3, name: 'Asha' } },
      { entity_type: 'menu_items', entity_id: 'm2', operation: 'UPDATE', payload: { price: 5 } },
      { entity_type: 'order_items', entity_id: 'l1', operation: 'UPDATE', payload: { quantity: 2 } },
      { entity_type: 'orders', entity_id: 'o2', operation: 'DELETE', payload: { deleted_at: 99 } },
      { entity_type: 'staff', entity_id: 's1', operation: 'UPDATE', payload: { name: 'Ravi' } },
      { entity_type: 'orders', entity_id: 'o5', operation: 'CREATE', payload: { status: 'ACTIVE' } },
      { entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { status: 'PAID' } },
    );
    await sync.pushPendingChanges();

    // Three entities a request at most; types in priority over the whole push, so every order
    // reaches the cloud before the lines, and each entity goes once with all its rows folded in.
    expect(requestedEntities()).toEqual([
      ['staff:s1', 'menu_items:m2'],
      ['orders:o1', 'orders:o2', 'orders:o3'],
      ['orders:o4', 'orders:o5', 'order_items:l1'],
      ['order_items:l2', 'order_items:l3', 'customers:c1'],
    ]);
    expect(pushes().every((push) => push.status === 200)).toBe(true);
    const sent = pushes().flatMap((push) => Object.values((push.body as { changes: Record<string, Array<Record<string, unknown>>> }).changes).flat());
    const byId = Object.fromEntries(sent.map((row) => [row.id, row]));
    expect(byId.o1).toEqual({ id: 'o1', operation: 'CREATE', restaurant_id: R, status: 'PAID', total_amount: 12 });
    expect(byId.o2).toEqual({ id: 'o2', operation: 'DELETE', restaurant_id: R, deleted_at: 99 });
    expect(byId.l1).toMatchObject({ operation: 'CREATE', name: 'Tea', quantity: 2 });
    expect(byId.c1).toMatchObject({ operation: 'UPDATE', loyalty_points_delta: 8, name: 'Asha' });

    // Every read of queue rows stays within its bound (only the list of types is one row a type).
    const rowReads = answers.filter((answer) => !answer.sql.startsWith('SELECT DISTINCT entity_type'));
    expect(rowReads.length).toBeGreaterThan(0);
    expect(rowReads.filter((answer) => answer.rows > 4)).toEqual([]);

    // All is marked but the entity that does not parse and the other restaurant's row.
    const state = await queueState();
    expect(ids.filter((id) => state[id] === 0)).toEqual([ids[5], ids[10]]);
    expect(logged).toContain('[SyncService] 1 queue entries have corrupt payloads and were NOT marked synced; they will be retried.');
  });

  it('marks each request once it is answered, so a failed one leaves only the rest for the next push', async () => {
    withBounds({ rowsPerRead: 3, entitiesPerRequest: 2 });
    const ids = await queue(
      ...['o1', 'o2', 'o3', 'o4', 'o5'].map((id) => ({ entity_type: 'orders', entity_id: id, operation: 'CREATE', payload: { status: 'ACTIVE' } })),
      { entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { status: 'BILLED' } },
    );
    const post = d1.post;
    let calls = 0;
    vi.spyOn(d1, 'post').mockImplementation((path, body) => (++calls === 2 ? Promise.reject(new Error('network down')) : post(path, body)));
    const before = budget.getState().pushCount;

    await expect(sync.pushPendingChanges()).rejects.toThrow('network down');
    expect(requestedEntities()).toEqual([['orders:o1', 'orders:o2']]);
    expect(await queueState()).toEqual({ [ids[0]]: 1, [ids[1]]: 1, [ids[2]]: 0, [ids[3]]: 0, [ids[4]]: 0, [ids[5]]: 1 });
    expect(budget.getState().pushCount).toBe(before + 1);

    await sync.pushPendingChanges();
    expect(requestedEntities().slice(1)).toEqual([['orders:o3', 'orders:o4'], ['orders:o5']]);
    expect(Object.values(await queueState())).toEqual([1, 1, 1, 1, 1, 1]);
  });

  it("steps aside between its reads for a cashier's write that waits", async () => {
    withBounds({ rowsPerRead: 2, entitiesPerRequest: 2 });
    await queue(...['o1', 'o2', 'o3', 'o4', 'o5'].map((id) => ({ entity_type: 'orders', entity_id: id, operation: 'CREATE', payload: { status: 'ACTIVE' } })));
    const { database } = await import('../shell/bridge/dbBridge');
    const invoke = core.internals.invoke;
    let cashierWrite: Promise<unknown> | undefined;
    // The KOT's write arrives while the walk's first read is out, and takes a while.
    vi.spyOn(core.internals, 'invoke').mockImplementation((cmd, args) => {
      if (cmd === 'db_execute_raw' && String(args.sql).startsWith('SELECT rowid AS queue_position') && !cashierWrite) {
        cashierWrite = database.write(async (tx) => {
          await new Promise((resolve) => setTimeout(resolve, 100));
          await tx.executeRaw('UPDATE sync_queue SET created_at = created_at WHERE rowid = 1');
        });
      }
      return invoke(cmd, args);
    });
    await sync.pushPendingChanges();
    await cashierWrite;

    const sent = core.calls.flatMap(({ cmd, args }) => {
      if (cmd !== 'db_execute_raw') return [];
      const sql = String(args.sql);
      return [sql.startsWith('SELECT rowid AS queue_position') ? 'walk read' : sql.split(' ')[0]];
    });
    const first = sent.indexOf('walk read');
    expect(sent.slice(first, first + 4)).toEqual(['walk read', 'SAVEPOINT', 'UPDATE', 'RELEASE']);
    expect(requestedEntities()).toEqual([['orders:o1', 'orders:o2'], ['orders:o3', 'orders:o4'], ['orders:o5']]);
  });

  it('pushes orders and lines alone in bounded requests too, marking each after its answer', async () => {
    withBounds({ rowsPerRead: 2, entitiesPerRequest: 2 });
    const answers = recordRawAnswers();
    await queue(
      { entity_type: 'order_items', entity_id: 'l1', operation: 'CREATE', payload: { order_id: 'o1' } },
      { entity_type: 'orders', entity_id: 'o1', operation: 'CREATE', payload: { status: 'ACTIVE' } },
      { entity_type: 'orders', entity_id: 'o2', operation: 'CREATE', payload: { status: 'ACTIVE' }, restaurant_id: OTHER },
      { entity_type: 'orders', entity_id: 'o3', operation: 'UPDATE', payload: 'garbage' },
      { entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { status: 'PAID' } },
      { entity_type: 'staff', entity_id: 's1', operation: 'UPDATE', payload: { name: 'Ravi' } },
    );
    await sync.pushOrdersOnly();
    expect(requestedEntities()).toEqual([['orders:o1', 'orders:o2'], ['order_items:l1']]);
    expect(answers.filter((answer) => answer.rows > 2)).toEqual([]);
    const left = await core.query<{ entity_id: string }>('SELECT entity_id FROM sync_queue WHERE synced = 0');
    expect(left).toEqual([{ entity_id: 's1' }]);
  });
});

describe('pushOrdersOnly and saveAndSyncEntities', () => {
  it('pushes only orders and lines of all restaurants and marks every row read, corrupt ones too', async () => {
    const ids = await queue(
      { entity_type: 'order_items', entity_id: 'l1', operation: 'CREATE', payload: { name: 'Tea' } },
      { entity_type: 'orders', entity_id: 'o1', operation: 'CREATE', payload: { status: 'ACTIVE' }, restaurant_id: OTHER },
      { entity_type: 'orders', entity_id: 'o2', operation: 'UPDATE', payload: 'garbage' },
      { entity_type: 'staff', entity_id: 's1', operation: 'UPDATE', payload: { name: 'Ravi' } },
    );
    await sync.pushOrdersOnly();
    expect(pushes()).toHaveLength(1);
    const changes = lastChanges();
    expect(Object.keys(changes)).toEqual(['orders', 'order_items']);
    expect(changes.orders).toEqual([{ id: 'o1', operation: 'CREATE', restaurant_id: R, status: 'ACTIVE' }]);
    expect(await queueState()).toEqual({ [ids[0]]: 1, [ids[1]]: 1, [ids[2]]: 1, [ids[3]]: 0 });
  });

  it('walks the queue once when the order push and the full push start together', async () => {
    withBounds({ rowsPerRead: 2, entitiesPerRequest: 2 });
    for (let i = 1; i <= 6; i++) {
      await queue(
        { entity_type: 'orders', entity_id: `o${i}`, operation: 'CREATE', payload: { status: 'ACTIVE' } },
        { entity_type: 'order_items', entity_id: `l${i}`, operation: 'CREATE', payload: { order_id: `o${i}` } },
      );
    }
    await Promise.all([sync.pushOrdersOnly(), sync.pushPendingChanges(), sync.pushOrdersOnly()]);
    const sent = requestedEntities().flat();
    expect(sent.length).toBe(12);
    expect(new Set(sent).size).toBe(12);
    expect(await core.query('SELECT id FROM sync_queue WHERE synced = 0')).toEqual([]);
  });

  it('pushes only when rows of the given types wait', async () => {
    await queue({ entity_type: 'staff', entity_id: 's1', operation: 'UPDATE', payload: { name: 'Ravi' } });
    expect(await sync.saveAndSyncEntities(['orders'])).toEqual({ success: true });
    expect(await sync.saveAndSyncEntities([])).toEqual({ success: true });
    expect(pushes()).toHaveLength(0);
    expect(await sync.saveAndSyncEntities(['staff', 'orders'])).toEqual({ success: true });
    expect(pushes()).toHaveLength(1);

    await queue({ entity_type: 'staff', entity_id: 's1', operation: 'UPDATE', payload: { name: 'Ravi K' } });
    await controlCloud(cloud, 'fault', { path: '/sync/push', status: 422, body: { message: 'no' }, times: 1 });
    const answer = await sync.saveAndSyncEntities(['staff']);
    expect(answer.success).toBe(false);
    expect(answer.error).toContain('no');
  });
});

describe('a LAN exchange under way', () => {
  it('holds the full cloud push back until it ends, so a row it hands to the hub never goes to the cloud too', async () => {
    const { runApartFromCloudPushes } = await import('./syncPush');
    const { database } = await import('../shell/bridge/dbBridge');
    const [queued] = await queue({ entity_type: 'orders', entity_id: 'o1', operation: 'CREATE', payload: { status: 'ACTIVE' } });
    const timeline: string[] = [];
    let pushRead!: () => void;
    const pushReads = new Promise<void>((resolve) => (pushRead = resolve));
    const read = database.readInBackground.bind(database);
    vi.spyOn(database, 'readInBackground').mockImplementation((work) => {
      if (!timeline.includes('the cloud push reads the queue')) timeline.push('the cloud push reads the queue');
      pushRead();
      return read(work);
    });
    let pushAsked!: () => void;
    const asked = new Promise<void>((resolve) => (pushAsked = resolve));
    const exchange = runApartFromCloudPushes(async () => {
      await asked;
      // A push that does not wait starts its walk at once, before the core answers anything.
      await Promise.race([pushReads, core.query('SELECT 1')]);
      await raw('UPDATE sync_queue SET synced = 1 WHERE id = ?', [queued]); // the hub took it
      timeline.push('the exchange ends');
    });
    const push = sync.pushPendingChanges();
    pushAsked();
    await Promise.all([exchange, push]);
    expect(timeline).toEqual(['the exchange ends', 'the cloud push reads the queue']);
    expect(pushes()).toHaveLength(0);
  });
});

describe('copies the LAN hub forwards for another terminal', () => {
  it('wait for a pull, then never reopen an order the other terminal settled at the cloud nor replace a newer line', async () => {
    const now = Date.now();
    // B's order and lines, taken through this terminal's hub while the cloud was away.
    await core.invoke('db_insert', { table: 'orders', data: { id: 'o1', restaurant_id: R, order_number: 1, status: 'ACTIVE', total_amount: 210, created_at: now - 5000, updated_at: now - 5000 } });
    for (const [id, quantity] of [['l1', 1], ['l2', 2]] as const) {
      await core.invoke('db_insert', { table: 'order_items', data: { id, restaurant_id: R, order_id: 'o1', menu_item_id: 'm', name: id, price: 100, quantity, created_at: now - 5000, updated_at: now - 5000 } });
    }
    const forwardedIds = await queue(
      { id: `sq_o1_${now - 4000}`, entity_type: 'orders', entity_id: 'o1', operation: 'CREATE', payload: { status: 'ACTIVE', total_amount: 210, updated_at: now - 5000 } },
      { id: `sq_l1_${now - 4000}`, entity_type: 'order_items', entity_id: 'l1', operation: 'CREATE', payload: { order_id: 'o1', quantity: 1, updated_at: now - 5000 } },
      { id: `sq_l2_${now - 4000}`, entity_type: 'order_items', entity_id: 'l2', operation: 'CREATE', payload: { order_id: 'o1', quantity: 2, updated_at: now - 5000 } },
    );
    // Back online, B settled at the cloud itself and had raised l1 before.
    await seedSync(cloud, {
      rows: {
        orders: [{ id: 'o1', restaurant_id: R, order_number: 1, status: 'PAID', total_amount: 315, payment_mode: 'CASH', created_at: now - 5000, updated_at: now - 1000 }],
        order_items: [{ id: 'l1', restaurant_id: R, order_id: 'o1', menu_item_id: 'm', name: 'l1', price: 100, quantity: 2, created_at: now - 5000, updated_at: now - 1000 }],
      },
    });

    await sync.pushPendingChanges();
    expect(pushes()).toHaveLength(0);
    expect(Object.values(await queueState())).toEqual([0, 0, 0]);

    expect((await sync.incrementalSync()).success).toBe(true);
    expect(await core.query("SELECT status, total_amount FROM orders WHERE id = 'o1'")).toEqual([{ status: 'PAID', total_amount: 315 }]);
    await sync.pushPendingChanges();
    // Only the line the cloud has no newer copy of goes; the hub's order and l1 copies are done with.
    expect(requestedEntities()).toEqual([['order_items:l2']]);
    expect(await queueState()).toEqual(Object.fromEntries(forwardedIds.map((id) => [id, 1])));
    const state = (await controlCloud(cloud, 'state', undefined, 'GET')) as { sync: { rows: Record<string, Array<Record<string, unknown>>> } };
    const atCloud = (table: string, id: string) => state.sync.rows[table].find((row) => row.id === id);
    expect(atCloud('orders', 'o1')).toMatchObject({ status: 'PAID', total_amount: 315 });
    expect(atCloud('order_items', 'l1')).toMatchObject({ quantity: 2 });
  });
});

describe('a forwarded line a settle here marked for the kitchen', () => {
  it('is still sent: the marks are no newer copy of the dish', async () => {
    const now = Date.now();
    localStorage.setItem('sync.orders_pulled_at', String(now));
    await core.invoke('db_insert', {
      table: 'order_items',
      data: { id: 'l1', restaurant_id: R, order_id: 'o1', menu_item_id: 'm', name: 'Tea', price: 20, quantity: 1, kot_printed: 1, printed_quantity: 1, created_at: now - 5000, updated_at: now - 1000 },
    });
    await queue({
      id: `sq_l1_${now - 4000}`, entity_type: 'order_items', entity_id: 'l1', operation: 'CREATE',
      payload: { order_id: 'o1', name: 'Tea', price: 20, quantity: 1, kot_printed: 0, printed_quantity: 0, updated_at: now - 5000 },
    });
    await sync.pushPendingChanges();
    expect(requestedEntities()).toEqual([['order_items:l1']]);
  });
});

describe('the queue itself', () => {
  it('counts the unsynced rows of every restaurant', async () => {
    await queue(
      { entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: {} },
      { entity_type: 'orders', entity_id: 'o2', operation: 'UPDATE', payload: {}, restaurant_id: OTHER },
      { entity_type: 'orders', entity_id: 'o3', operation: 'UPDATE', payload: {}, synced: 1 },
    );
    expect(await sync.getPendingCount()).toBe(2);
  });

  it('reconciles rows that never reached the queue once, and again after a failure', async () => {
    localStorage.removeItem('sync.reconciled_v1');
    await core.invoke('db_insert', { table: 'orders', data: { id: 'o_local', restaurant_id: R, order_number: 7, status: 'PAID', total_amount: 50, created_at: 1 } });
    await core.invoke('db_insert', { table: 'orders', data: { id: 'o_cloud', restaurant_id: R, order_number: 8, server_id: 'o_cloud', created_at: 1 } });
    await core.invoke('db_insert', { table: 'menu_items', data: { id: 'm_local', restaurant_id: R, category_id: 'c', name: 'Tea', price: 10, is_veg: 0 } });
    await core.invoke('db_insert', { table: 'tables', data: { id: 't_other', restaurant_id: OTHER, name: 'T1' } });

    const stop = core.failWhere('db_query', (args) => args.table === 'tables');
    await sync.pushPendingChanges();
    stop();
    expect(localStorage.getItem('sync.reconciled_v1')).toBeNull();
    expect(logged.some((line) => line.startsWith('[SyncService] Failed to reconcile local data to sync queue:'))).toBe(true);
    expect(pushes()).toHaveLength(0);

    await sync.pushPendingChanges();
    expect(localStorage.getItem('sync.reconciled_v1')).toBe('true');
    expect(logged).toContain('[SyncService] Reconciled 2 records into sync queue successfully.');
    const changes = lastChanges();
    expect(changes.orders).toEqual([
      expect.objectContaining({ id: 'o_local', operation: 'CREATE', order_number: 7, status: 'PAID', source: 'DIRECT', covers: 1, total_amount: 50 }),
    ]);
    expect(changes.menu_items[0]).toMatchObject({ id: 'm_local', is_veg: 0, is_available: 1, price_variants: null });

    await sync.pushPendingChanges();
    expect(pushes()).toHaveLength(1);
    expect(await core.query('SELECT id FROM sync_queue WHERE entity_id = ?', ['o_local'])).toHaveLength(1);
  });

  it('compacts each entity into its newest row with one delete statement', async () => {
    const ids = await queue(
      { entity_type: 'customers', entity_id: 'c1', operation: 'CREATE', payload: { name: 'A', loyalty_points_delta: 2 }, created_at: 1 },
      { entity_type: 'customers', entity_id: 'c1', operation: 'UPDATE', payload: { loyalty_points_delta: 3 }, created_at: 2 },
      { entity_type: 'customers', entity_id: 'c1', operation: 'UPDATE', payload: 'broken', created_at: 3 },
      { entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { a: 1 }, created_at: 1 },
      { entity_type: 'orders', entity_id: 'o1', operation: 'DELETE', payload: {}, created_at: 2 },
      { entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { b: 2 }, created_at: 3 },
      { entity_type: 'orders', entity_id: 'o2', operation: 'UPDATE', payload: { c: 1 }, created_at: 1 },
      { entity_type: 'orders', entity_id: 'o3', operation: 'UPDATE', payload: { c: 1 }, created_at: 1, restaurant_id: OTHER },
      { entity_type: 'orders', entity_id: 'o3', operation: 'UPDATE', payload: { c: 2 }, created_at: 2, restaurant_id: OTHER },
    );
    expect(await sync.compactSyncQueue()).toBe(4);
    const deletes = core.argsOf('db_execute_raw').filter((args) => String(args.sql).startsWith('DELETE FROM sync_queue'));
    expect(deletes).toEqual([{ sql: 'DELETE FROM sync_queue WHERE id IN (?, ?, ?, ?)', params: [ids[0], ids[1], ids[3], ids[4]] }]);
    const rows = await core.query<{ id: string; operation: string; payload: string }>('SELECT id, operation, payload FROM sync_queue ORDER BY id');
    expect(rows.map((row) => [row.id, row.operation, JSON.parse(row.payload)])).toEqual([
      [ids[2], 'CREATE', { name: 'A', loyalty_points_delta: 5 }],
      [ids[5], 'UPDATE', { a: 1, b: 2 }], // a later UPDATE replaces a DELETE, as in the push
      [ids[6], 'UPDATE', { c: 1 }],
      [ids[7], 'UPDATE', { c: 1 }],
      [ids[8], 'UPDATE', { c: 2 }],
    ]);
    expect(await sync.compactSyncQueue()).toBe(0);
  });

  it('compacts a long queue a few entities at a time, to the same rows as in one read', async () => {
    const { compactionBounds } = await import('./syncQueue');
    const fill = () =>
      queue(
        ...['c1', 'c2', 'c3'].flatMap((id) => [
          { entity_type: 'customers', entity_id: id, operation: 'CREATE', payload: { name: id, loyalty_points_delta: 1 }, created_at: 1 },
          { entity_type: 'customers', entity_id: id, operation: 'UPDATE', payload: { loyalty_points_delta: 2 }, created_at: 2 },
        ]),
        { entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: { a: 1 }, created_at: 1 },
        { entity_type: 'orders', entity_id: 'o2', operation: 'UPDATE', payload: { a: 1 }, created_at: 1 },
        { entity_type: 'orders', entity_id: 'o2', operation: 'DELETE', payload: {}, created_at: 2 },
      );
    const kept = async () => {
      const rows = await core.query<{ entity_id: string; operation: string; payload: string }>('SELECT entity_id, operation, payload FROM sync_queue ORDER BY entity_id');
      return rows.map((row) => [row.entity_id, row.operation, JSON.parse(row.payload)]);
    };
    const wide = compactionBounds.entitiesPerRead;

    await fill();
    expect(await sync.compactSyncQueue()).toBe(4);
    const inOneRead = await kept();
    expect(inOneRead).toHaveLength(5);

    await raw('DELETE FROM sync_queue WHERE rowid >= 0');
    await fill();
    compactionBounds.entitiesPerRead = 1;
    onTestFinished(() => {
      compactionBounds.entitiesPerRead = wide;
    });
    core.clearCalls();
    expect(await sync.compactSyncQueue()).toBe(4);
    expect(await kept()).toEqual(inOneRead);
    // Each read of whole rows names one entity; the single-row order is never read whole.
    const rowReads = core.argsOf('db_execute_raw').filter((args) => String(args.sql).startsWith('SELECT * FROM sync_queue'));
    expect(rowReads).toHaveLength(4);
    expect(rowReads.every((args) => (args.params as unknown[]).filter((value) => /^[co]\d$/.test(String(value))).length === 1)).toBe(true);
    expect(rowReads.some((args) => (args.params as unknown[]).includes('o1'))).toBe(false);
  });

  it('cleans synced rows every time and old rows and cancelled orders once a day, on every restaurant', async () => {
    const now = Date.now();
    const old = now - 8 * DAY;
    await queue(
      { id: 'sq_recent_synced', entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: {}, synced: 1 },
      { id: 'sq_old_unsynced', entity_type: 'orders', entity_id: 'o2', operation: 'UPDATE', payload: {}, created_at: old },
    );
    const order = (id: string, restaurant: string, status: string, createdAt: number, n: number) =>
      core.invoke('db_insert', { table: 'orders', data: { id, restaurant_id: restaurant, status, created_at: createdAt, order_number: n } });
    await order('old_cancelled_here', R, 'CANCELLED', old, 1);
    await order('old_cancelled_there', OTHER, 'CANCELLED', old, 2);
    await order('new_cancelled', R, 'CANCELLED', now, 3);
    await order('old_paid', R, 'PAID', old, 4);
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'line_orphan', order_id: 'old_cancelled_there', menu_item_id: 'm', name: 'x', price: 1, quantity: 1, created_at: 1 } });
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'line_kept', order_id: 'old_paid', menu_item_id: 'm', name: 'x', price: 1, quantity: 1, created_at: 1 } });

    localStorage.setItem('sync.lastCleanup', String(now - DAY + 60_000)); // 23 h 59 min ago
    await sync.cleanup();
    expect(Object.keys(await queueState())).toEqual(['sq_old_unsynced']);
    expect(await core.query('SELECT id FROM orders ORDER BY id')).toHaveLength(4);

    localStorage.setItem('sync.lastCleanup', String(now - DAY));
    await sync.cleanup();
    const orders = await core.query<{ id: string }>('SELECT id FROM orders ORDER BY id');
    expect(orders.map((row) => row.id)).toEqual(['new_cancelled', 'old_paid']);
    const lines = await core.query<{ id: string }>('SELECT id FROM order_items');
    expect(lines.map((row) => row.id)).toEqual(['line_kept']);
    expect(Object.keys(await queueState())).toEqual(['sq_old_unsynced']);
    expect(Number(localStorage.getItem('sync.lastCleanup'))).toBeGreaterThanOrEqual(now);
  });
});
