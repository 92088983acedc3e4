// The retry of pending stock consumption at the main layout's start: the reconciler runs, then the
// pending marker is removed; a failure is only logged. Then the orphaned-order check on the real core.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { inventoryService } from '../../inventory/inventoryService';
import { getBusinessDayStart } from '../../shell/kit/formatting';
import { startOrderHarness, type OrderHarness } from '../../test/orderFixtures';
import { orderRecoveryService } from './orderRecoveryService';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const KEY = 'tamrix.pending_inventory_consumption';

describe('retryPendingInventoryConsumption', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it('runs the reconciler, then removes the pending marker', async () => {
    localStorage.setItem(KEY, '["o1"]');
    const reconcile = vi.spyOn(inventoryService, 'reconcilePendingStockConsumption').mockImplementation(async () => {
      expect(localStorage.getItem(KEY)).toBe('["o1"]');
      return 2;
    });
    await orderRecoveryService.retryPendingInventoryConsumption();
    expect(reconcile).toHaveBeenCalledOnce();
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('logs a failure, keeps the marker and resolves', async () => {
    localStorage.setItem(KEY, '1');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(inventoryService, 'reconcilePendingStockConsumption').mockRejectedValue(new Error('no database'));
    await expect(orderRecoveryService.retryPendingInventoryConsumption()).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith('[orderRecoveryService] Reconcile pending inventory consumption failed:', expect.any(Error));
    expect(localStorage.getItem(KEY)).toBe('1');
  });
});

// Orphaned orders on the real core: the check runs on a clock that moves past its 10 s gate
// between cases, so each case starts a fresh check; order ids differ per case because an order
// is resumed only once per page life.
describe('checkAndRecoverOrphanedOrders on the real core', { timeout: 60000 }, () => {
  let h: OrderHarness;
  let service: typeof orderRecoveryService;
  let toasts: typeof import('../../shell/kit/toastStore').useToastStore;
  let beforeToday: number;
  // The fake clock only moves forward across cases, always past the gate of the previous case.
  let clock = Date.now();

  beforeAll(async () => {
    h = await startOrderHarness();
    service = (await import('./orderRecoveryService')).orderRecoveryService;
    toasts = (await import('../../shell/kit/toastStore')).useToastStore;
  }, 30000);
  afterAll(async () => {
    vi.useRealTimers();
    await h?.stop();
  });
  beforeEach(async () => {
    clock = Math.max(clock, Date.now()) + 11_000;
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(clock);
    await h.reset();
    toasts.setState({ toasts: [] });
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    beforeToday = getBusinessDayStart().getTime() - 3_600_000;
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const table = async (id: string) => {
    const row = await h.row('tables', id);
    return { status: row?.status, order: row?.current_order_id ?? null };
  };
  const restored = () => toasts.getState().toasts.filter((t) => t.title === 'Orphaned Orders Restored').map((t) => t.message);

  it('puts earlier-day ACTIVE and ON_HOLD orders back on their empty tables, queues nothing, and counts every orphan', async () => {
    await h.tables([
      { id: 't1', name: 'T-1' },
      { id: 't2', name: 'T-2' },
      { id: 't3', name: 'T-3', status: 'OCCUPIED', current_order_id: 'o_today' },
      { id: 't4', name: 'T-4' },
    ]);
    await h.orders([
      { id: 'a_active', table_id: 't1', table_name: 'T-1', created_at: beforeToday },
      { id: 'a_hold', status: 'ON_HOLD', table_id: 't2', table_name: 'T-2', created_at: beforeToday },
      { id: 'a_crowded', table_id: 't3', table_name: 'T-3', created_at: beforeToday },
      { id: 'a_takeaway', order_type: 'TAKEAWAY', table_id: 'TAKEAWAY', created_at: beforeToday },
      { id: 'o_today', table_id: 't3', table_name: 'T-3' },
      { id: 'a_billed', status: 'BILLED', table_id: 't4', table_name: 'T-4', created_at: beforeToday },
      { id: 'a_other', table_id: 't4', table_name: 'T-4', created_at: beforeToday, restaurant_id: 'someone_else' },
    ]);
    await service.checkAndRecoverOrphanedOrders();

    expect(await table('t1')).toEqual({ status: 'OCCUPIED', order: 'a_active' });
    expect(await table('t2')).toEqual({ status: 'OCCUPIED', order: 'a_hold' });
    expect(await table('t3')).toEqual({ status: 'OCCUPIED', order: 'o_today' });
    expect(await table('t4')).toEqual({ status: 'EMPTY', order: null });
    expect(await h.queued()).toEqual([]);
    expect(restored()).toEqual(['Resumed 4 active/on-hold orders from a previous day.']);
  });

  it('queries nothing within 10 s of a check, and resumes an order once per page life', async () => {
    await h.tables([{ id: 't5', name: 'T-5' }]);
    await h.orders([{ id: 'b_once', table_id: 't5', table_name: 'T-5', created_at: beforeToday }]);
    await service.checkAndRecoverOrphanedOrders();
    expect(await table('t5')).toEqual({ status: 'OCCUPIED', order: 'b_once' });

    await h.core.invoke('db_update', { table: 'tables', id: 't5', data: { status: 'EMPTY', current_order_id: null } });
    h.core.clearCalls();
    vi.setSystemTime((clock += 9_000));
    await service.checkAndRecoverOrphanedOrders();
    expect(h.core.calls).toEqual([]);

    vi.setSystemTime((clock += 2_000));
    await service.checkAndRecoverOrphanedOrders();
    expect(h.core.argsOf('db_query').length).toBeGreaterThan(0);
    expect(await table('t5')).toEqual({ status: 'EMPTY', order: null });
    expect(restored()).toHaveLength(1);
  });

  it('a failing read is logged and the check still resolves', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const release = h.core.failWhere('db_query', (args) => args.table === 'orders', 'disk I/O error');
    await expect(service.checkAndRecoverOrphanedOrders()).resolves.toBeUndefined();
    release();
    expect(error).toHaveBeenCalledWith('[orderRecoveryService] Failed to check for orphaned orders:', expect.anything());
    expect(restored()).toEqual([]);
  });

  it('the real reconciler runs and the pending marker is removed', async () => {
    localStorage.setItem(KEY, '["o1"]');
    await service.retryPendingInventoryConsumption();
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});
