import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearReportCache } from '../../reports/reportService';
import { syncService } from '../../sync/syncService';
import { scheduleQueueCountRefresh } from '../../sync/syncStore';
import { useTableStore } from '../tables/tableStore';
import { prepareSyncRow, runAfterWrite, SYNC_PAYLOAD_KEYS, type OrderWriteOperation } from './orderWrites';

vi.mock('../../reports/reportService', () => ({ clearReportCache: vi.fn() }));
vi.mock('../../sync/syncStore', () => ({ scheduleQueueCountRefresh: vi.fn() }));

describe('prepareSyncRow', () => {
  beforeEach(() => {
    localStorage.setItem('restaurant.id', 'rest_1');
  });

  it.each([
    ['the local id by default', undefined, { id: 'o1', server_id: 'cloud_o1' }, 'o1'],
    ['the server id when asked', 'server', { id: 'o1', server_id: 'cloud_o1' }, 'cloud_o1'],
    ['the local id when there is no server id', 'server', { id: 'o1', server_id: null }, 'o1'],
    ['the local id when the server id is empty', 'server', { id: 'o1', server_id: '' }, 'o1'],
  ] as const)('names %s', (_name, entityId, record, expected) => {
    const step = prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record, keys: ['status'], entityId });
    expect(step.record).toMatchObject({ entity_id: expected, entityId: expected });
  });

  it('builds an unsynced row whose payload holds exactly the listed keys', () => {
    const line = { id: 'l1', order_id: 'o1', menu_item_id: 'm1', name: 'Tea', price: 20, quantity: 2, notes: undefined, created_at: 1000, extra: 'x' };
    const step = prepareSyncRow({
      entityType: 'order_items',
      operation: 'CREATE',
      record: line,
      keys: SYNC_PAYLOAD_KEYS.lineCreate,
      values: { kot_printed: 0, printed_quantity: 0 },
      at: 1234,
    });
    expect(step.action).toBe('create');
    expect(step.table).toBe('sync_queue');
    expect(step.record).toMatchObject({
      entity_type: 'order_items',
      entity_id: 'l1',
      operation: 'CREATE',
      synced: false,
      created_at: 1234,
      restaurant_id: 'rest_1',
    });
    expect(JSON.parse(String(step.record!.payload))).toEqual({
      order_id: 'o1',
      menu_item_id: 'm1',
      name: 'Tea',
      price: 20,
      quantity: 2,
      notes: null,
      kot_printed: 0,
      printed_quantity: 0,
      created_at: 1000,
    });
  });

  it('lets given values win over the record, null included', () => {
    const step = prepareSyncRow({
      entityType: 'orders',
      operation: 'UPDATE',
      record: { id: 'o1', customer_id: 'c_old', customer_phone: '98' },
      keys: SYNC_PAYLOAD_KEYS.customer,
      values: { customer_id: 'c_new', customer_phone: null },
    });
    expect(JSON.parse(String(step.record!.payload))).toEqual({ customer_id: 'c_new', customer_phone: null });
  });
});

describe('runAfterWrite', () => {
  const fetchTables = vi.fn(async () => undefined);

  beforeEach(() => {
    vi.mocked(clearReportCache).mockClear();
    vi.mocked(scheduleQueueCountRefresh).mockClear();
    fetchTables.mockClear();
    useTableStore.setState({ fetchTables });
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  const ran = () => ({
    reportCache: vi.mocked(clearReportCache).mock.calls.length > 0,
    queueCount: vi.mocked(scheduleQueueCountRefresh).mock.calls.length > 0,
    push: vi.mocked(syncService.pushPendingChanges).mock.calls.length > 0,
    tableStore: fetchTables.mock.calls.length > 0,
  });

  it.each([
    // operation, table changed, report cache, queue count, push, table store
    ['createOrder', true, true, true, false, true],
    ['createOrder', false, true, true, false, false],
    ['addItems', false, true, false, true, false],
    ['syncItems', false, false, true, true, false],
    ['updateSettledOrder', false, true, true, false, false],
    ['updateStatus', true, true, true, true, true],
    ['updateStatus', false, true, true, true, false],
    ['rejectOrder', true, true, true, false, true],
    ['changeTable', false, false, true, false, true],
    ['splitBill', false, true, false, false, false],
    ['deleteOrder', true, true, true, false, true],
    ['deleteOrders', false, true, true, false, false],
    ['holdOrder', true, false, false, false, false],
    ['setPaymentMode', false, false, false, false, false],
  ] as Array<[OrderWriteOperation, boolean, boolean, boolean, boolean, boolean]>)(
    '%s (table changed: %s)',
    async (operation, tableChanged, reportCache, queueCount, push, tableStore) => {
      vi.spyOn(syncService, 'pushPendingChanges').mockResolvedValue(undefined);
      await runAfterWrite(operation, { tableChanged });
      expect(ran()).toEqual({ reportCache, queueCount, push, tableStore });
    },
  );

  it('never waits for the push, and ignores its failure', async () => {
    vi.spyOn(syncService, 'pushPendingChanges').mockReturnValue(new Promise(() => undefined));
    await expect(runAfterWrite('addItems')).resolves.toBeUndefined();

    vi.spyOn(syncService, 'pushPendingChanges').mockRejectedValue(new Error('offline'));
    await expect(runAfterWrite('updateStatus')).resolves.toBeUndefined();

    vi.spyOn(syncService, 'pushPendingChanges').mockImplementation(() => {
      throw new Error('thrown at once');
    });
    await expect(runAfterWrite('syncItems')).resolves.toBeUndefined();
  });

  it('runs the notifications, logs their failure, and still refreshes the tables', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const notify = vi.fn(async () => {
      throw new Error('bot down');
    });
    await expect(runAfterWrite('changeTable', { notify })).resolves.toBeUndefined();
    expect(notify).toHaveBeenCalledTimes(1);
    expect(logged).toHaveBeenCalledWith('[OrderService] Notifications after changeTable failed:', expect.any(Error));
    expect(fetchTables).toHaveBeenCalledTimes(1);
  });

  it('logs a failed table refresh without failing', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fetchTables.mockRejectedValueOnce(new Error('no tables'));
    await expect(runAfterWrite('changeTable')).resolves.toBeUndefined();
    expect(logged).toHaveBeenCalledWith('[OrderService] Failed to refresh table store:', expect.any(Error));
  });
});
