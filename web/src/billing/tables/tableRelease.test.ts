// Table lookup and the occupy, mark and release rules of the order operations, on the real core:
// a table of lookups, the live order of a table, and each release variant with its rows, then
// one notification per changed table to the cloud stand-in and one table store refresh.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from '../../test/cloudFake';
import { startRealCore, type RealCore } from '../../test/realCore';

type Resolution = typeof import('./tableResolution');
type Release = typeof import('./tableRelease');

const R = 'rest_release';
const HOUR = 3_600_000;

interface Row {
  id: string;
  [column: string]: unknown;
}

// Many round trips through the real core per test: room for a loaded machine.
describe('table resolution and release on the real core', { timeout: 30000 }, () => {
  let cloud: CloudFake;
  let core: RealCore;
  let lookup: Resolution;
  let release: Release;
  let fetchTables: ReturnType<typeof vi.fn<() => Promise<void>>>;
  let now: number;

  const insert = (table: string, rows: Row[], defaults: Record<string, unknown>) =>
    core.invoke('db_batch', {
      operations: rows.map((row) => ({ type: 'insert', table, id: row.id, data: { restaurant_id: R, ...defaults, ...row } })),
    });
  const tables = (rows: Row[]) => insert('tables', rows, { status: 'EMPTY', capacity: 4, updated_at: 1 });
  const orders = (rows: Row[]) =>
    insert('orders', rows, { status: 'ACTIVE', order_number: 1, created_at: now - HOUR, updated_at: now - HOUR });
  const read = async (table: 'tables' | 'orders', id: string) =>
    (await core.query<Record<string, unknown>>(`SELECT * FROM ${table} WHERE id = ?`, [id]))[0];
  const queued = async () =>
    (await core.query<{ entity_type: string; entity_id: string; payload: string }>('SELECT entity_type, entity_id, payload FROM sync_queue ORDER BY rowid')).map(
      (row) => ({ ...row, payload: JSON.parse(row.payload) as Record<string, unknown> }),
    );
  const inWrite = async <T>(work: () => Promise<T>) => {
    const { database } = await import('../../shell/bridge/dbBridge');
    return database.write(work);
  };
  // Orders handed to the services are read on the page's own connection: inside a write, a read from
  // any other connection waits for that write to end.
  const order = async (id: string) => {
    const { database } = await import('../../shell/bridge/dbBridge');
    return ((await database.executeRaw('SELECT * FROM orders WHERE id = ?', [id])) as Row[])[0];
  };

  beforeAll(async () => {
    cloud = await startCloudFake({ port: 0 });
    core = await startRealCore({ config: { syncUrl: cloud.url }, env: { TAMRIX_SYNC_URL: cloud.url } });
    vi.resetModules();
    lookup = await import('./tableResolution');
    release = await import('./tableRelease');
    fetchTables = vi.fn(async () => undefined);
    (await import('./tableStore')).useTableStore.setState({ fetchTables });
  }, 30000);

  afterAll(async () => {
    await core?.stop();
    await cloud?.close();
  });

  beforeEach(async () => {
    for (const table of ['tables', 'orders', 'sync_queue']) {
      await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE id <> ''`, params: [] });
    }
    await controlCloud(cloud, 'reset');
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem('restaurant.id', R);
    now = Date.now();
    fetchTables.mockClear();
  });

  it('finds the table an order names by id, cloud id, name form and room, and null when ambiguous', async () => {
    await tables([
      { id: 't5', name: 'T-5', server_id: 'srv_t5' },
      { id: 'g5', name: 'T-5', section_name: 'Garden' },
      { id: 'r7a', name: 'T-7', section_name: 'Room 1' },
      { id: 'r7b', name: 'T-7', section_name: 'ROOM NO. 2', server_id: 'srv_r7' },
      { id: 'r7c', name: 'T-7', section_name: 'Room 3', server_id: 'srv_r7' },
      { id: 't8', name: 'Table 8', server_id: 'srv_t8' },
      { id: 'p', name: 'Patio' },
      { id: 'dead', name: 'T-9', deleted_at: 5 },
    ]);
    // [table id, name, room, expected table id]
    const cases: Array<[string | null, string | null, string | null, string | null]> = [
      ['t5', null, null, 't5'],
      ['srv_t8', null, null, 't8'],
      ['t5', 'T-5', 'garden', 'g5'],
      ['srv_r7', null, 'room_3', 'r7c'],
      ['srv_r7', null, null, null],
      [null, 'Table 5', null, 't5'],
      [null, 't5', null, 't5'],
      [null, '5', 'GARDEN', 'g5'],
      [null, 'T-7', null, null],
      [null, 'T-7', 'room no 2', 'r7b'],
      [null, 'T-7', 'Room 4', null],
      [null, '8', null, 't8'],
      [null, 'patio', null, 'p'],
      ['TAKEAWAY', 'T-5', null, 't5'],
      ['DIRECT', null, null, null],
      ['dead', 'T-9', null, null],
      ['ghost', ' Patio ', null, 'p'],
      [null, null, null, null],
    ];
    for (const [tableId, name, room, expected] of cases) {
      const found = await lookup.findTableFlexible(tableId, name, room);
      expect([tableId, name, room, found?.id ?? null]).toEqual([tableId, name, room, expected]);
    }
  });

  it('finds the live order of a table by its order, then by id, then by name and room', async () => {
    await tables([
      { id: 'a', name: 'T-1', current_order_id: 'o_current' },
      { id: 'b', name: 'T-2', current_order_id: 'o_paid' },
      { id: 'c', name: 'T-3', section_name: 'Garden' },
      { id: 'd', name: 'T-4' },
    ]);
    await orders([
      { id: 'o_current', table_id: 'elsewhere', status: 'ON_HOLD' },
      { id: 'o_paid', table_id: 'b', status: 'PAID' },
      { id: 'o_b_old', table_id: 'b', updated_at: now - 3 * HOUR },
      { id: 'o_b_new', table_id: 'b', status: 'BILLED', updated_at: now - 2 * HOUR },
      { id: 'o_b_deleted', table_id: 'b', updated_at: now, deleted_at: now },
      { id: 'o_c_other_room', table_name: 'T-3', section_name: 'Patio', updated_at: now },
      { id: 'o_c', table_name: 'T-3', section_name: ' garden ' },
      { id: 'o_d_pending', table_id: 'd', status: 'PENDING_ACCEPTANCE' },
    ]);
    const liveOf = async (id: string) => (await lookup.findActiveOrderForTable(await read('tables', id)))?.id ?? null;
    expect(await liveOf('a')).toBe('o_current');
    expect(await liveOf('b')).toBe('o_b_new');
    expect(await liveOf('c')).toBe('o_c');
    expect(await liveOf('d')).toBeNull();
    expect(await lookup.findActiveOrderForTable(null)).toBeNull();
  });

  it('closing an order frees its tables unless a recent live order stays, cancelling abandoned ones', async () => {
    await tables([
      { id: 'own', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o_paid', server_id: 'srv_own' },
      { id: 'shared', name: 'T-2', status: 'OCCUPIED', current_order_id: 'o_recent' },
      { id: 'stale', name: 'T-3', status: 'OCCUPIED', current_order_id: 'o_old', server_id: 'srv_stale' },
    ]);
    await orders([
      { id: 'o_paid', table_id: 'own', status: 'PAID' },
      { id: 'o_on_shared', table_id: 'shared', status: 'PAID' },
      { id: 'o_recent', table_id: 'shared' },
      { id: 'o_on_stale', table_name: 'Table 3', status: 'PAID' },
      { id: 'o_old', table_id: 'srv_stale', table_name: null, server_id: 'srv_o_old', created_at: now - 48 * HOUR },
    ]);

    const changes = new release.TableChanges();
    await inWrite(async () => {
      for (const id of ['o_paid', 'o_on_shared', 'o_on_stale']) await release.releaseClosingOrderTables(await order(id), 'close', changes);
    });

    expect(await read('tables', 'own')).toMatchObject({ status: 'EMPTY', current_order_id: null });
    expect(await read('tables', 'shared')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_recent' });
    expect(await read('tables', 'stale')).toMatchObject({ status: 'EMPTY', current_order_id: null });
    expect(await read('orders', 'o_old')).toMatchObject({ status: 'CANCELLED' });
    expect(await read('orders', 'o_recent')).toMatchObject({ status: 'ACTIVE' });
    const rows = await queued();
    expect(rows.map((row) => [row.entity_type, row.entity_id])).toEqual([
      ['tables', 'srv_own'],
      ['orders', 'srv_o_old'],
      ['tables', 'srv_stale'],
    ]);
    expect(rows[0].payload).toEqual({
      id: 'srv_own', local_id: 'own', name: 'T-1', section_name: null, status: 'EMPTY', current_order_id: null, updated_at: expect.any(Number),
    });
    expect(rows[1].payload).toEqual({ status: 'CANCELLED', table_id: 'srv_stale', table_name: 'T-3', section_name: null, updated_at: expect.any(Number) });
    expect(changes.list().map((notice) => [notice.tableId, notice.status])).toEqual([
      ['own', 'EMPTY'],
      ['stale', 'EMPTY'],
    ]);
  });

  it('rejecting frees past abandoned orders and leaves them as they are; recent ones block', async () => {
    await tables([
      { id: 'd', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o_old' },
      { id: 'e', name: 'T-2', status: 'OCCUPIED', current_order_id: 'o_recent' },
    ]);
    await orders([
      { id: 'o_old', table_id: 'd', created_at: now - 48 * HOUR },
      { id: 'o_web', table_id: 'd', status: 'CANCELLED' },
      { id: 'o_recent', table_id: 'e' },
      { id: 'o_web2', table_id: 'e', status: 'CANCELLED' },
    ]);
    const changes = new release.TableChanges();
    await inWrite(async () => {
      await release.releaseClosingOrderTables(await order('o_web'), 'reject', changes);
      await release.releaseClosingOrderTables(await order('o_web2'), 'reject', changes);
    });
    expect(await read('tables', 'd')).toMatchObject({ status: 'EMPTY', current_order_id: null });
    expect(await read('orders', 'o_old')).toMatchObject({ status: 'ACTIVE' });
    expect(await read('tables', 'e')).toMatchObject({ status: 'OCCUPIED' });
  });

  it('deleting orders frees a table only when no other open order of any age remains on it', async () => {
    await tables([
      { id: 'f', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o_del' },
      { id: 'g', name: 'T-2', status: 'OCCUPIED', current_order_id: 'o_pending_old' },
      { id: 'h', name: 'T-3', status: 'OCCUPIED', current_order_id: 'o_a' },
    ]);
    await orders([
      { id: 'o_del', table_id: 'f' },
      { id: 'o_on_g', table_id: 'g' },
      { id: 'o_pending_old', table_id: 'g', status: 'PENDING_ACCEPTANCE', created_at: now - 72 * HOUR },
      { id: 'o_a', table_id: 'h' },
      { id: 'o_b', table_id: 'h', status: 'BILLED' },
    ]);
    const { database } = await import('../../shell/bridge/dbBridge');
    const changes = new release.TableChanges();
    await inWrite(async () => {
      const steps = await release.prepareDeletedOrdersTableRelease([await order('o_del'), await order('o_on_g')], changes);
      await database.batch(steps);
      const pair = await release.prepareDeletedOrdersTableRelease([await order('o_a'), await order('o_b')], changes);
      await database.batch(pair);
    });
    expect(await read('tables', 'f')).toMatchObject({ status: 'EMPTY', current_order_id: null });
    expect(await read('tables', 'g')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_pending_old' });
    expect(await read('tables', 'h')).toMatchObject({ status: 'EMPTY' });
    const rows = await queued();
    expect(rows.map((row) => row.entity_id)).toEqual(['f', 'h']);
    expect(rows[0].payload).toEqual({ status: 'EMPTY', current_order_id: null, updated_at: expect.any(Number) });
  });

  it('occupies, marks, holds, recalls and moves by each operation rule', async () => {
    await tables([
      { id: 'n1', name: 'T-1' },
      { id: 'n2', name: 'T-2', section_name: 'Garden' },
      { id: 'n3', name: 'T-3' },
      { id: 'n4', name: 'T-4' },
    ]);
    await orders([{ id: 'o_web', table_id: 'cloud_t2', table_name: 'Table 2', section_name: 'garden' }]);
    const changes = new release.TableChanges();
    const place = await inWrite(async () => {
      expect(await release.occupyTableForNewOrder('n1', 'o_new', changes)).toBe(true);
      expect(await release.occupyTableForNewOrder('TAKEAWAY', 'o_new', changes)).toBe(false);
      const placed = await release.occupyTableForActiveOrder(await order('o_web'), changes);
      expect(await release.markTableBillRequested({ id: 'o_nameonly', table_name: 'T-3' }, changes)).toBe(false);
      expect(await release.markTableBillRequested({ id: 'o_bill', table_id: 'n3' }, changes)).toBe(true);
      expect(await release.holdOrderTable({ id: 'o_hold', table_id: 'n4' }, changes)).toBe(true);
      expect(await release.holdOrderTable({ id: 'o_hold', table_id: 'missing' }, changes)).toBe(false);
      expect(await release.recallOrderTable({ id: 'o_hold', table_id: 'n4' }, 'n4', changes)).toMatchObject({ id: 'n4', name: 'T-4' });
      await expect(release.recallOrderTable({ id: 'o_hold', table_id: 'n4' }, 'missing', changes)).rejects.toThrow('Record not found');
      return placed;
    });
    expect(place).toEqual({ table_id: 'n2', table_name: 'T-2', section_name: 'Garden' });
    expect(await read('tables', 'n1')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_new' });
    expect(await read('tables', 'n2')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_web' });
    expect(await read('tables', 'n3')).toMatchObject({ status: 'BILL_REQUESTED', current_order_id: 'o_bill' });
    expect(await read('tables', 'n4')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_hold' });
    // createOrder queues nothing; the others one row each, keyed by the local id or the given id.
    expect((await queued()).map((row) => [row.entity_id, row.payload.status])).toEqual([
      ['n2', 'OCCUPIED'],
      ['n3', 'BILL_REQUESTED'],
      ['n4', 'BILL_REQUESTED'],
      ['n4', 'OCCUPIED'],
    ]);
    expect(changes.list().map((notice) => [notice.tableId, notice.status])).toEqual([
      ['n1', 'OCCUPIED'],
      ['n2', 'OCCUPIED'],
      ['n3', 'BILL_REQUESTED'],
      ['n4', 'OCCUPIED'],
    ]);

    const moves = new release.TableChanges();
    await inWrite(async () => {
      const moved = await release.moveOrderTables({ id: 'o_new', table_id: 'n1', table_name: 'T-1' }, 'n3', 'T-3', moves);
      expect(moved?.id).toBe('n3');
      expect(await release.moveOrderTables({ id: 'o_web', table_id: 'n2', table_name: 'T-2' }, 'TAKEAWAY', 'TAKEAWAY', moves)).toBeNull();
    });
    expect(await read('tables', 'n1')).toMatchObject({ status: 'EMPTY', current_order_id: null });
    expect(await read('tables', 'n2')).toMatchObject({ status: 'EMPTY', current_order_id: null });
    expect(await read('tables', 'n3')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_new' });
  });

  it('notifies each changed table once after the write, then refreshes the table store once', async () => {
    await tables([{ id: 'q1', name: 'T-1', section_name: 'Garden' }, { id: 'q2', name: 'T-2' }]);
    const changes = new release.TableChanges();
    await inWrite(async () => {
      await release.occupyTableForNewOrder('q1', 'o1', changes);
      await release.moveOrderTables({ id: 'o1', table_id: 'q1' }, 'q2', null, changes);
    });
    await release.notifyTableChanges(changes);
    await vi.waitFor(() => expect(cloud.requests('/notify')).toHaveLength(2), { timeout: 10000 });
    expect(cloud.requests('/notify').map((entry) => entry.body)).toEqual([
      expect.objectContaining({ tableId: 'q1', tableName: 'T-1', sectionName: 'Garden', status: 'EMPTY', orderId: null }),
      expect.objectContaining({ tableId: 'q2', tableName: 'T-2', sectionName: null, status: 'OCCUPIED', orderId: 'o1' }),
    ]);
    expect(fetchTables).toHaveBeenCalledTimes(1);

    await release.notifyTableChanges(new release.TableChanges());
    expect(fetchTables).toHaveBeenCalledTimes(1);
  });

  it('frees the table when its queued row cannot be written, and lets only the row go', async () => {
    await tables([{ id: 'q', name: 'T-1', current_order_id: 'o_q', status: 'OCCUPIED' }]);
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const queuesRow = (args: Record<string, unknown>) =>
      (args.operations as Array<{ table: string }>).some((operation) => operation.table === 'sync_queue');
    const stop = core.failWhere('db_batch', queuesRow);
    const changes = new release.TableChanges();
    await inWrite(() => release.releaseClosingOrderTables({ id: 'o_q', table_id: 'q' }, 'close', changes));
    stop();
    expect(await read('tables', 'q')).toMatchObject({ status: 'EMPTY', current_order_id: null });
    expect(await queued()).toEqual([]);
    expect(changes.list().map((notice) => notice.tableId)).toEqual(['q']);
    expect(warned).toHaveBeenCalledWith('[OrderService] Could not queue the table change:', expect.anything());
    vi.restoreAllMocks();
  });

  it('logs a failed release and lets the operation go on', async () => {
    await tables([{ id: 'z', name: 'T-1', current_order_id: 'o_z', status: 'OCCUPIED' }]);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const stop = core.failWhere('db_query', () => true);
    await expect(inWrite(() => release.releaseClosingOrderTables({ id: 'o_z', table_id: 'z' }, 'close', new release.TableChanges()))).resolves.toBeUndefined();
    stop();
    expect(logged).toHaveBeenCalledWith('[OrderService] Could not free table:', expect.anything());
    vi.restoreAllMocks();
  });
});
