// The order reads on the real core: which rows each list gives and in which order, the cached
// pending count, failures answered with nothing, and getOrder's one fast pull for a missing order.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { database } from '../../shell/bridge/dbBridge';
import { syncService } from '../../sync/syncService';
import { startRealCore, type RealCore } from '../../test/realCore';
import { isPaidPaymentMode, orderService, type Order } from './orderService';
import { prepareSyncRow, SYNC_PAYLOAD_KEYS } from './orderWrites';

const R = 'rest_reads';
const OTHER = 'rest_other';
const HOUR = 3600_000;

// The page's clock: 12:00 on 10 May 2027 in Asia/Kolkata; the business day began at 06:00.
const NOW = new Date(2027, 4, 10, 12, 0).getTime();
const today = (hour: number, minute = 0) => new Date(2027, 4, 10, hour, minute).getTime();

interface Fixture {
  id: string;
  status: string;
  created_at: number;
  restaurant_id?: string;
  deleted_at?: number;
  payment_mode?: string;
}

const FIXTURES: Fixture[] = [
  { id: 'a_open_yesterday', status: 'ACTIVE', created_at: today(20) - 24 * HOUR },
  { id: 'b_pending', status: 'PENDING_ACCEPTANCE', created_at: today(7) },
  { id: 'c_paid_today', status: 'PAID', created_at: today(9), payment_mode: 'SPLIT_PAYMENT' },
  { id: 'd_cancelled_20_days', status: 'CANCELLED', created_at: NOW - 20 * 24 * HOUR },
  { id: 'e_paid_40_days', status: 'PAID', created_at: NOW - 40 * 24 * HOUR },
  { id: 'f_deleted_hold', status: 'ON_HOLD', created_at: today(8), deleted_at: today(8, 30) },
  { id: 'g_other_active', status: 'ACTIVE', created_at: today(10), restaurant_id: OTHER },
  { id: 'h_other_pending', status: 'PENDING_ACCEPTANCE', created_at: today(11), restaurant_id: OTHER },
  { id: 'i_billed_before_cutoff', status: 'BILLED', created_at: today(5, 30) },
  { id: 'j_merged_before_cutoff', status: 'MERGED', created_at: today(5) },
  { id: 'k_paid_late', status: 'PAID', created_at: today(11, 30) },
  { id: 'm_cancelled_720h', status: 'CANCELLED', created_at: NOW - 720 * HOUR },
  { id: 'n_cancelled_past_720h', status: 'CANCELLED', created_at: NOW - 720 * HOUR - 1 },
];

const ids = (orders: Order[]) => orders.map((order) => order.id);

describe('order reads on the real core', () => {
  let core: RealCore;
  let quiet: () => void;

  beforeAll(async () => {
    core = await startRealCore();
    let number = 27051000001;
    for (const fixture of FIXTURES) {
      await core.invoke('db_insert', {
        table: 'orders',
        data: { restaurant_id: R, order_number: number++, ...fixture },
      });
    }
    await core.invoke('db_insert', {
      table: 'order_items',
      data: { id: 'line_b', restaurant_id: R, order_id: 'b_pending', menu_item_id: 'm1', name: 'Tea', price: 20, quantity: 2, created_at: today(7) },
    });
  }, 30000);

  afterAll(async () => {
    await core?.stop();
  });

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem('restaurant.id', R);
    useAuthStore.setState({ restaurantId: null } as never);
    await orderService.getPendingOrdersCount(true); // every test starts from a fresh count
    core.clearCalls();
    quiet = () => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      vi.spyOn(console, 'log').mockImplementation(() => undefined);
    };
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('lists exactly the rows of each read in its order', async () => {
    expect(ids(await orderService.getActiveOrders())).toEqual(['b_pending', 'i_billed_before_cutoff', 'a_open_yesterday']);
    expect(ids(await orderService.getPendingOrders())).toEqual(['b_pending']);
    expect(ids(await orderService.getTodayAllOrders())).toEqual([
      'k_paid_late',
      'c_paid_today',
      'b_pending',
      'i_billed_before_cutoff',
      'a_open_yesterday',
    ]);
    expect(ids(await orderService.getTodayOrders())).toEqual(['k_paid_late', 'c_paid_today', 'b_pending']);
    expect(ids(await orderService.getLastMonthHistoryOrders())).toEqual([
      'k_paid_late',
      'c_paid_today',
      'd_cancelled_20_days',
      'm_cancelled_720h',
    ]);
    expect(await orderService.getPendingOrdersCount(true)).toBe(1);
  });

  it('lists a date range oldest first, both ends included, optionally by status', async () => {
    const range = [today(5), today(9)] as const;
    const all = ['j_merged_before_cutoff', 'i_billed_before_cutoff', 'b_pending', 'c_paid_today'];
    expect(ids(await orderService.getOrdersByDateRange(...range))).toEqual(all);
    expect(ids(await orderService.getOrdersByDateRange(...range, []))).toEqual(all);
    expect(ids(await orderService.getOrdersByDateRange(...range, ['PAID', 'MERGED']))).toEqual([
      'j_merged_before_cutoff',
      'c_paid_today',
    ]);
  });

  it('maps listed rows with their lines, and a cloud payment mode without error', async () => {
    const [pending] = await orderService.getPendingOrders();
    expect(pending.items).toEqual([
      { id: 'line_b', menuItemId: 'm1', name: 'Tea', price: 20, quantity: 2, printedQuantity: 0, kotPrinted: false, kotStatus: null },
    ]);
    const paid = (await orderService.getTodayOrders()).find((order) => order.id === 'c_paid_today');
    expect(paid?.paymentMode).toBe('SPLIT_PAYMENT');
    expect(isPaidPaymentMode('SPLIT_PAYMENT')).toBe(false);
  });

  it.each([
    ['the auth store’s id first', { store: OTHER }, ['h_other_pending', 'g_other_active'], ['h_other_pending']],
    ['a quoted id', { stored: `"${R}"` }, null, ['b_pending']],
    ['a single-quoted id with blanks', { stored: ` '${R}' ` }, null, ['b_pending']],
    ['a "restaurant_" id: pending of every restaurant', { store: 'restaurant_demo' }, [], ['h_other_pending', 'b_pending']],
    ['no id at all: every restaurant', { stored: '' }, null, ['h_other_pending', 'b_pending']],
  ] as Array<[string, { store?: string; stored?: string }, string[] | null, string[]]>)(
    'reads by restaurant: %s',
    async (_name, { store, stored }, active, pending) => {
      if (store !== undefined) useAuthStore.setState({ restaurantId: store } as never);
      if (stored !== undefined) {
        localStorage.setItem('auth.restaurant_id', stored);
        localStorage.setItem('restaurant.id', stored);
      }
      if (active) expect(ids(await orderService.getActiveOrders())).toEqual(active);
      expect(ids(await orderService.getPendingOrders())).toEqual(pending);
      expect(await orderService.getPendingOrdersCount(true)).toBe(pending.length);
    },
  );

  it('answers the pending count from memory for 4 s unless forced', async () => {
    const counts = () => core.argsOf('db_count').length;
    expect(await orderService.getPendingOrdersCount()).toBe(1); // counted in beforeEach
    expect(counts()).toBe(0);

    await core.invoke('db_insert', {
      table: 'orders',
      data: { id: 'p_new', restaurant_id: R, order_number: 27051000099, status: 'PENDING_ACCEPTANCE', created_at: NOW },
    });
    vi.setSystemTime(NOW + 3999);
    expect(await orderService.getPendingOrdersCount()).toBe(1);
    expect(counts()).toBe(0);
    vi.setSystemTime(NOW + 4000);
    expect(await orderService.getPendingOrdersCount()).toBe(2);
    expect(counts()).toBe(1);
    expect(await orderService.getPendingOrdersCount(true)).toBe(2);
    expect(counts()).toBe(2);
    await core.invoke('db_delete', { table: 'orders', id: 'p_new', softDelete: true });
  });

  it('answers [] or 0 and logs when a query fails', async () => {
    quiet();
    const stop = core.failWhere('db_query', () => true, 'Database error: disk I/O error');
    const stopCount = core.failWhere('db_count', () => true, 'Database error: disk I/O error');
    try {
      for (const read of [
        orderService.getActiveOrders,
        orderService.getPendingOrders,
        orderService.getTodayAllOrders,
        orderService.getTodayOrders,
        orderService.getLastMonthHistoryOrders,
        () => orderService.getOrdersByDateRange(0, NOW),
      ]) {
        expect(await read()).toEqual([]);
      }
      expect(await orderService.getPendingOrdersCount(true)).toBe(0);
    } finally {
      stop();
      stopCount();
    }
    const messages = vi.mocked(console.error).mock.calls.map((call) => String(call[0]));
    expect(messages.filter((message) => message.startsWith('[OrderService] Failed to'))).toHaveLength(7);
  }, 30000);

  it('getOrder maps a local order with its lines', async () => {
    const order = await orderService.getOrder('b_pending');
    expect(order).toMatchObject({ id: 'b_pending', status: 'PENDING_ACCEPTANCE', orderNumber: 27051000002, dailySeq: 2 });
    expect(order.items.map((item) => item.id)).toEqual(['line_b']);
    expect(order.createdAt).toBe(new Date(today(7)).toISOString());
  });

  it('getOrder pulls once for a missing order and answers the pulled one', async () => {
    quiet();
    const pull = vi.spyOn(syncService, 'fastSyncOrders').mockImplementation(async () => {
      await core.invoke('db_insert', {
        table: 'orders',
        data: { id: 'pulled_order', restaurant_id: R, order_number: 27051000077, status: 'ACTIVE', created_at: NOW },
      });
      return { success: true };
    });
    expect((await orderService.getOrder('pulled_order')).orderNumber).toBe(27051000077);
    expect(pull).toHaveBeenCalledTimes(1);
    expect(console.log).toHaveBeenCalledWith('[OrderService] Order pulled_order not found locally. Triggering fast sync...');

    pull.mockClear();
    expect((await orderService.getOrder('pulled_order')).id).toBe('pulled_order');
    expect(pull).not.toHaveBeenCalled();
  });

  it('getOrder rethrows the first not-found error for an order found nowhere', async () => {
    quiet();
    let stop = () => undefined as void;
    vi.spyOn(syncService, 'fastSyncOrders').mockImplementationOnce(async () => {
      // The second look fails differently, so only the first error can be the one thrown.
      stop = core.failWhere('db_query', (args) => args.table === 'orders', 'Database error: second look');
      return { success: true };
    });
    try {
      await expect(orderService.getOrder('nowhere')).rejects.toThrow('Record not found in orders for id nowhere');
    } finally {
      stop();
    }

    vi.spyOn(syncService, 'fastSyncOrders').mockRejectedValueOnce(new Error('pull failed'));
    await expect(orderService.getOrder('f_deleted_hold')).rejects.toThrow('Record not found in orders for id f_deleted_hold');
  }, 30000);

  it('stores a queued row as an unsynced sync_queue row of the restaurant', async () => {
    const order = { id: 'k_paid_late', server_id: 'cloud_k', status: 'CANCELLED', table_id: null };
    await database.write(() =>
      database.batch(
        prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record: order, keys: SYNC_PAYLOAD_KEYS.staleCancel, entityId: 'server', at: NOW }),
        prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record: order, keys: ['status'], at: NOW }),
      ),
    );
    const rows = await core.query(
      'SELECT restaurant_id, entity_type, entity_id, operation, payload, synced, created_at FROM sync_queue ORDER BY entity_id',
    );
    expect(rows).toEqual([
      {
        restaurant_id: R,
        entity_type: 'orders',
        entity_id: 'cloud_k',
        operation: 'UPDATE',
        payload: JSON.stringify({ status: 'CANCELLED', table_id: null, table_name: null, section_name: null, updated_at: null }),
        synced: 0,
        created_at: NOW,
      },
      {
        restaurant_id: R,
        entity_type: 'orders',
        entity_id: 'k_paid_late',
        operation: 'UPDATE',
        payload: JSON.stringify({ status: 'CANCELLED' }),
        synced: 0,
        created_at: NOW,
      },
    ]);
  });
});
