// Reconciling tables with the live orders, and freeing a table, on the real core: one fixture of
// drifted tables with the state each must reach, the rows queued, a second run that changes
// nothing; then freeTable's blocking answer, cancellation with stock given back, and its push.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startOrderHarness, type OrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const HOUR = 3_600_000;

describe('table reconciliation and freeing on the real core', { timeout: 60000 }, () => {
  let h: OrderHarness;
  let tableService: typeof import('./tableService').tableService;
  let now: number;

  const reversals = () =>
    h.consumptionCalls.filter((call) => call.operation === 'reverseConsumptionForOrder').map((call) => call.orderId);

  beforeAll(async () => {
    h = await startOrderHarness();
    tableService = (await import('./tableService')).tableService;
  }, 30000);

  afterAll(async () => {
    await h?.stop();
  });

  beforeEach(async () => {
    await h.reset();
    now = Date.now();
    quiet.push(vi.spyOn(console, 'log').mockImplementation(() => undefined));
  });

  // Only this file's spies: the harness keeps its own on the push.
  const quiet: Array<{ mockRestore(): void }> = [];
  afterEach(() => {
    for (const spy of quiet.splice(0)) spy.mockRestore();
  });

  it('brings every table in line with the live orders, queues rows only for emptied tables, and is idempotent', async () => {
    await h.tables([
      { id: 't_paid', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o_paid' },
      { id: 't_recent', name: 'T-2', status: 'OCCUPIED', updated_at: now - 30_000 },
      { id: 't_old_busy', name: 'T-3', status: 'BILL_REQUESTED' },
      { id: 't_billed', name: 'T-4' },
      { id: 't_unpushed', name: 'T-6', status: 'OCCUPIED' },
      { id: 't_stale', name: 'T-7', status: 'OCCUPIED', current_order_id: 'o_stale' },
      { id: 't_cloud', name: 'T-8', server_id: 'srv_8' },
      { id: 't_g5', name: 'T-5', section_name: 'Garden' },
      { id: 't_5', name: 'T-5' },
      { id: 't_patio', name: 'Patio', section_name: 'Terrace', status: 'OCCUPIED', current_order_id: 'o_patio' },
      { id: 't_a', name: 'T-9', status: 'OCCUPIED', current_order_id: 'o_shared' },
      { id: 't_b', name: 'T-10', status: 'OCCUPIED', current_order_id: 'o_shared' },
      { id: 't_free_link', name: 'T-11', current_order_id: 'o_gone' },
    ]);
    await h.orders([
      { id: 'o_paid', status: 'PAID', table_id: 't_paid', table_name: 'T-1' },
      { id: 'o_billed', status: 'BILLED', table_id: 't_billed', table_name: 'T-4' },
      { id: 'o_stale', table_id: 't_stale', table_name: 'T-7', created_at: now - 25 * HOUR, updated_at: now - 25 * HOUR },
      { id: 'o_cloud', table_id: 'srv_8', table_name: 'Table 8' },
      { id: 'o_garden', table_name: 'Table 5', section_name: 'garden' },
      { id: 'o_plain5', table_name: '5' },
      { id: 'o_patio', table_name: 'patio' },
      { id: 'o_shared', table_id: 't_a', table_name: 'T-9' },
    ]);
    await h.insert('sync_queue', [
      { id: 'q_unpushed', entity_type: 'tables', entity_id: 't_unpushed', operation: 'UPDATE', payload: '{}', synced: 0, created_at: now },
    ]);

    expect(await tableService.cleanupStuckTables()).toBe(9);

    const states = Object.fromEntries(
      (await h.rows('SELECT id, status, current_order_id FROM tables')).map((row) => [row.id, [row.status, row.current_order_id]]),
    );
    expect(states).toEqual({
      t_paid: ['EMPTY', null],
      t_recent: ['OCCUPIED', null],
      t_old_busy: ['EMPTY', null],
      t_billed: ['BILL_REQUESTED', 'o_billed'],
      t_unpushed: ['OCCUPIED', null],
      t_stale: ['EMPTY', null],
      t_cloud: ['OCCUPIED', 'o_cloud'],
      t_g5: ['OCCUPIED', 'o_garden'],
      t_5: ['OCCUPIED', 'o_plain5'],
      t_patio: ['OCCUPIED', 'o_patio'],
      t_a: ['OCCUPIED', 'o_shared'],
      t_b: ['EMPTY', null],
      t_free_link: ['EMPTY', null],
    });
    expect(await h.row('orders', 'o_stale')).toMatchObject({ status: 'CANCELLED' });

    const queued = (await h.queued()).filter((row) => row.entity_id !== 't_unpushed');
    expect(queued.filter((row) => row.entity_type === 'tables').map((row) => row.entity_id).sort()).toEqual(['t_b', 't_old_busy', 't_paid', 't_stale']);
    expect(queued.find((row) => row.entity_id === 't_paid')?.payload).toEqual({ status: 'EMPTY', current_order_id: null, updated_at: expect.any(Number) });
    expect(queued.filter((row) => row.entity_type === 'orders')).toEqual([
      {
        entity_type: 'orders',
        entity_id: 'o_stale',
        operation: 'UPDATE',
        payload: { status: 'CANCELLED', table_id: 't_stale', table_name: 'T-7', section_name: null, updated_at: expect.any(Number) },
      },
    ]);
    const effects = await h.effects();
    expect(effects.tableStore).toBe(1);
    expect(effects.queueCount).toBeGreaterThanOrEqual(1);

    const before = await h.snapshot('tables', 'orders', 'sync_queue');
    expect(await tableService.cleanupStuckTables()).toBe(0);
    expect(await h.snapshot('tables', 'orders', 'sync_queue')).toBe(before);
  });

  it('empties a recently busy table without order once its grace has passed', async () => {
    await h.tables([{ id: 't1', name: 'T-1', status: 'OCCUPIED', updated_at: now - 119_000 }]);
    expect(await tableService.cleanupStuckTables()).toBe(0);
    await h.core.invoke('db_execute_raw', { sql: 'UPDATE tables SET updated_at = ? WHERE id = ?', params: [now - 121_000, 't1'] });
    expect(await tableService.cleanupStuckTables()).toBe(1);
    expect(await h.row('tables', 't1')).toMatchObject({ status: 'EMPTY' });
  });

  it('answers 0 when it cannot read', async () => {
    quiet.push(vi.spyOn(console, 'error').mockImplementation(() => undefined));
    const release = h.core.failWhere('db_query', (args) => args.table === 'tables', 'disk I/O error');
    try {
      expect(await tableService.cleanupStuckTables()).toBe(0);
    } finally {
      release();
    }
    expect(vi.mocked(console.error).mock.calls[0][0]).toBe('[TableService] cleanupStuckTables failed:');
  });

  describe('freeTable', () => {
    beforeEach(async () => {
      await h.tables([
        { id: 't1', name: 'T-1', server_id: 'srv_1', section_name: 'Hall', status: 'OCCUPIED', current_order_id: 'o_live' },
        { id: 't2', name: 'T-2' },
      ]);
      await h.orders([
        { id: 'o_live', order_number: 77, total_amount: 250.5, table_id: 't1', table_name: 'T-1', section_name: 'Hall', created_at: now - HOUR },
        { id: 'o_old', table_name: 'Table 1', section_name: 'hall', created_at: now - 25 * HOUR, updated_at: now - 25 * HOUR },
        { id: 'o_elsewhere', table_name: 'T-1', section_name: 'Roof', created_at: now - 25 * HOUR },
      ]);
    });

    it('refuses while a recent live order sits there, cancelling only the abandoned ones without giving their stock back', async () => {
      expect(await tableService.freeTable('t1')).toEqual({
        freed: false,
        cancelledOrderIds: ['o_old'],
        blockingLiveOrder: { id: 'o_live', orderNumber: 77, totalAmount: 250.5 },
      });
      expect(await h.row('tables', 't1')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_live' });
      expect(await h.row('orders', 'o_old')).toMatchObject({ status: 'CANCELLED' });
      expect(await h.row('orders', 'o_elsewhere')).toMatchObject({ status: 'ACTIVE' });
      expect((await h.queued()).map((row) => [row.entity_type, row.entity_id, row.payload])).toEqual([
        ['orders', 'o_old', { status: 'CANCELLED', table_id: 't1', table_name: 'Table 1', section_name: 'hall', updated_at: expect.any(Number) }],
      ]);
      expect(reversals()).toEqual([]);
      expect((await h.effects()).push).toBe(0);
    });

    it('cancels live orders when asked, frees the table by its cloud id and gives the stock back', async () => {
      const outcome = await tableService.freeTable('srv_1', { cancelLiveOrders: true });
      expect({ ...outcome, cancelledOrderIds: [...outcome.cancelledOrderIds].sort() }).toEqual({ freed: true, cancelledOrderIds: ['o_live', 'o_old'] });
      expect(await h.row('tables', 't1')).toMatchObject({ status: 'EMPTY', current_order_id: null });
      expect(await h.row('orders', 'o_live')).toMatchObject({ status: 'CANCELLED' });
      expect(reversals().sort()).toEqual(['o_live', 'o_old']);
      const tableRow = (await h.queued()).find((row) => row.entity_type === 'tables');
      expect(tableRow).toEqual({
        entity_type: 'tables',
        entity_id: 'srv_1',
        operation: 'UPDATE',
        payload: { id: 'srv_1', local_id: 't1', name: 'T-1', section_name: 'Hall', status: 'EMPTY', current_order_id: null, updated_at: expect.any(Number) },
      });
      expect((await h.effects()).push).toBe(1);
    });

    it('answers not freed for an unknown id, pushes nothing when told, and waits at most 2.5 s for a hanging push', async () => {
      expect(await tableService.freeTable('nope')).toEqual({ freed: false, cancelledOrderIds: [] });

      expect(await tableService.freeTable('t2', { pushNow: false })).toEqual({ freed: true, cancelledOrderIds: [] });
      expect((await h.effects()).push).toBe(0);

      vi.mocked(h.modules.syncService.pushPendingChanges).mockImplementationOnce(() => new Promise(() => undefined));
      const started = Date.now();
      expect(await tableService.freeTable('t2')).toEqual({ freed: true, cancelledOrderIds: [] });
      const waited = Date.now() - started;
      expect(waited).toBeGreaterThanOrEqual(2400);
      expect(waited).toBeLessThan(10_000);
    });
  });

  it('forceClearAllTables empties every table without queued rows', async () => {
    await h.tables([
      { id: 't1', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o1' },
      { id: 't2', name: 'T-2', status: 'BILL_REQUESTED', current_order_id: 'o2' },
    ]);
    await tableService.forceClearAllTables();
    expect(await h.rows('SELECT status, current_order_id FROM tables')).toEqual([
      { status: 'EMPTY', current_order_id: null },
      { status: 'EMPTY', current_order_id: null },
    ]);
    expect(await h.queued()).toEqual([]);
  });
});
