// Online orders against the cloud stand-in and the real core: the pending-order fetch (throttle,
// tokens, answer shapes, other restaurants, numbering, locally settled orders, repeat QR orders),
// then accepting and rejecting a pending order.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud } from '../../test/cloudFake';
import { ORDER_RESTAURANT, useOrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const HOUR = 3_600_000;

describe('online orders on the real core', { timeout: 60000 }, () => {
  const h = useOrderHarness();
  const service = () => h.modules.orderService;
  const quiet: Array<{ mockRestore(): void }> = [];
  const cloudOrders = (orders: Array<Record<string, unknown>>, listShape?: string) => controlCloud(h.cloud, 'orders', { orders, listShape });
  const pendingFetches = () =>
    h.cloud.requests('/api/billing/orders').filter((entry: { method: string; query: Record<string, string> }) => entry.method === 'GET' && entry.query.orderId === undefined);
  const logged = (spy: 'log' | 'error' | 'warn') => vi.mocked(console[spy]).mock.calls.map((call) => call.map(String).join(' '));

  beforeEach(async () => {
    for (const method of ['log', 'warn', 'error'] as const) quiet.push(vi.spyOn(console, method).mockImplementation(() => undefined));
  });

  afterEach(() => {
    for (const spy of quiet.splice(0)) spy.mockRestore();
    vi.useRealTimers();
  });

  describe('pending-order fetch', () => {
    it('reaches the cloud once within 4 s unless forced, and never with an offline token', async () => {
      // Past any fetch an earlier test started.
      vi.useFakeTimers({ toFake: ['Date'] });
      vi.setSystemTime(Date.now() + 60_000);
      await service().fetchAndSyncPendingOnlineOrders();
      await service().fetchAndSyncPendingOnlineOrders();
      expect(pendingFetches()).toHaveLength(1);
      expect(pendingFetches()[0].query).toEqual({ restaurantId: ORDER_RESTAURANT });
      await service().fetchAndSyncPendingOnlineOrders(true);
      expect(pendingFetches()).toHaveLength(2);

      for (const token of ['offline_owner_abc', 'offline_session_abc']) {
        localStorage.setItem('auth.token', token);
        expect(await service().fetchAndSyncPendingOnlineOrders(true)).toEqual([]);
      }
      expect(pendingFetches()).toHaveLength(2);
    });

    it.each(['list', 'data', 'orders'])('reads an answer shaped as %s and skips another restaurant\'s orders', async (shape) => {
      localStorage.setItem('auth.restaurant_id', 'restaurant_local');
      localStorage.setItem('restaurant.id', 'restaurant_local');
      await cloudOrders(
        [
          { id: 'c_mine', restaurantId: 'restaurant_local', orderNumber: 4101, totalAmount: '240.50', customerPhone: '9800000001' },
          { id: 'c_other', restaurant_id: 'rest_elsewhere', order_number: 4102, total_amount: 99 },
        ],
        shape,
      );
      const pending = await service().fetchAndSyncPendingOnlineOrders(true);
      expect(pendingFetches()[0].query).toEqual({});
      expect(pending.map((order) => order.id)).toEqual(['c_mine']);
      expect(await h.row('orders', 'c_mine')).toMatchObject({
        restaurant_id: 'restaurant_local',
        order_number: 4101,
        status: 'PENDING_ACCEPTANCE',
        source: 'ONLINE',
        order_type: 'TAKEAWAY',
        total_amount: 240.5,
        subtotal: 240.5,
        customer_phone: '9800000001',
        server_id: 'c_mine',
      });
      expect(await h.row('orders', 'c_other')).toBeUndefined();
      expect(logged('warn').some((line) => line.startsWith('[orderService] Ignoring cross-restaurant online order  c_other rest_elsewhere restaurant_local'))).toBe(true);
      expect(await h.queued()).toEqual([]);
    });

    it('keeps a locally settled status, numbers orders without one, and renumbers a collision once', async () => {
      const { orderNumber: probe } = await service().generateOrderNumber();
      await h.orders([
        { id: 'c_paid', status: 'PAID', order_number: 900, total_amount: 100, payment_mode: 'CASH' },
        { id: 'l_777', order_number: 777 },
        { id: 'l_778', order_number: 778 },
      ]);
      await cloudOrders([
        { id: 'c_paid', orderNumber: 900, totalAmount: 180.5, status: 'PENDING_ACCEPTANCE' },
        { id: 'c_nonum', totalAmount: 50 },
        { id: 'c_collide', orderNumber: 777 },
        { id: 'c_twice', orderNumber: 778 },
      ]);
      // c_twice's number is taken however often it is renumbered.
      const release = h.core.failWhere(
        'db_execute_raw',
        (args) => String(args.sql).startsWith('INSERT INTO orders') && (args.params as unknown[])[0] === 'c_twice',
        'UNIQUE constraint failed: orders.restaurant_id, orders.order_number',
      );
      try {
        await service().fetchAndSyncPendingOnlineOrders(true);
      } finally {
        release();
      }

      expect(await h.row('orders', 'c_paid')).toMatchObject({ status: 'PAID', total_amount: 180.5 });
      expect(await h.row('orders', 'c_nonum')).toMatchObject({ order_number: probe + 1, status: 'PENDING_ACCEPTANCE' });
      expect(await h.row('orders', 'c_collide')).toMatchObject({ order_number: probe + 2 });
      expect(logged('log')).toContain(`[orderService] Pending-order number collision resolved: → #${probe + 2}`);
      expect(await h.row('orders', 'c_twice')).toBeUndefined();
      expect(logged('log').filter((line) => line.includes('collision resolved'))).toHaveLength(1);
      expect(logged('error').some((line) => line.includes('c_twice'))).toBe(true);
    });

    it('numbers an order with the deterministic fallback when no number can be allocated', async () => {
      await cloudOrders([{ id: 'c_fallback', totalAmount: 10 }]);
      const releases = [
        h.core.failWhere('db_execute_raw', (args) => String(args.sql).includes('order_sequences'), 'database is locked'),
        h.core.failWhere('db_query', (args) => args.table === 'orders', 'database is locked'),
        h.core.failWhere('db_count', (args) => args.table === 'orders', 'database is locked'),
      ];
      try {
        await service().fetchAndSyncPendingOnlineOrders(true);
      } finally {
        for (const release of releases) release();
      }
      expect(await h.row('orders', 'c_fallback')).toMatchObject({ order_number: service().fallbackOrderNumber('c_fallback') });
    });

    it('folds a repeat QR order for a busy table into its running order, once', async () => {
      await h.tables([{ id: 't5', name: 'T-5', status: 'OCCUPIED', current_order_id: 'o_run' }]);
      await h.orders([{ id: 'o_run', order_number: 61, table_id: 't5', table_name: 'T-5' }]);
      await h.lines([{ id: 'l_run', order_id: 'o_run', menu_item_id: 'm_dal', name: 'Dal', price: 120, quantity: 1 }]);
      await cloudOrders([
        { id: 'c_qr', orderNumber: 4242, tableName: 'Table 5', totalAmount: 60, items: [{ id: 'ci1', menuItemId: 'm_tea', name: 'Tea', price: 30, quantity: 2 }] },
      ]);
      await service().fetchAndSyncPendingOnlineOrders(true);
      await service().fetchAndSyncPendingOnlineOrders(true);

      expect(await h.row('orders', 'c_qr')).toMatchObject({ status: 'MERGED', parent_order_id: 'o_run', source: 'QR', order_type: 'DINE_IN' });
      const runLines = await h.rows('SELECT name, quantity FROM order_items WHERE order_id = ? ORDER BY name', ['o_run']);
      expect(runLines).toEqual([
        { name: 'Dal', quantity: 1 },
        { name: 'Tea', quantity: 2 },
      ]);
      expect(await h.row('orders', 'o_run')).toMatchObject({ status: 'ACTIVE', subtotal: 180 });
      expect(await h.row('order_items', 'ci1')).toMatchObject({ order_id: 'c_qr', quantity: 2 });
      expect(logged('log').some((line) => line.startsWith('[orderService] Auto-accumulating repeat online QR order #4242'))).toBe(true);
    });
  });

  describe('accept and reject', () => {
    beforeEach(async () => {
      await h.tables([
        { id: 't1', name: 'T-1' },
        { id: 't2', name: 'T-2', status: 'OCCUPIED', current_order_id: 'o_co' },
        { id: 't3', name: 'T-3', status: 'OCCUPIED', current_order_id: 'o_stale' },
        { id: 't5', name: 'T-5', status: 'OCCUPIED', current_order_id: 'o_run' },
      ]);
      const pending = { status: 'PENDING_ACCEPTANCE', source: 'QR' };
      await h.orders([
        { id: 'p1', order_number: 71, table_id: 't1', table_name: 'T-1', ...pending },
        { id: 'p2', order_number: 72, table_name: 'T-5', ...pending },
        { id: 'p3', order_number: 73, table_id: 't2', table_name: 'T-2', ...pending },
        { id: 'p4', order_number: 74, table_id: 't3', table_name: 'T-3', ...pending },
        { id: 'o_co', order_number: 75, table_id: 't2', table_name: 'T-2' },
        { id: 'o_stale', order_number: 76, table_id: 't3', table_name: 'T-3', created_at: Date.now() - 25 * HOUR, updated_at: Date.now() - 25 * HOUR },
        { id: 'o_run', order_number: 77, table_id: 't5', table_name: 'T-5' },
      ]);
      await h.lines([{ id: 'l_p2', order_id: 'p2', menu_item_id: 'm_lassi', name: 'Lassi', price: 60, quantity: 1 }]);
    });

    it('accepts once: the table is taken, and a second accept changes nothing', async () => {
      expect(await service().acceptOrder('p1')).toMatchObject({ id: 'p1', status: 'ACTIVE' });
      expect(await h.row('tables', 't1')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'p1' });
      expect((await h.effects()).reportCache).toBeGreaterThanOrEqual(1);

      const before = await h.snapshot('orders', 'tables', 'sync_queue');
      expect(await service().acceptOrder('p1')).toMatchObject({ status: 'ACTIVE' });
      expect(await h.snapshot('orders', 'tables', 'sync_queue')).toBe(before);
      expect(logged('log')).toContain('[OrderService] acceptOrder: order #71 already in status ACTIVE; skipping duplicate accept.');
    });

    it('accepts an order for a busy table by merging it into the running order', async () => {
      expect(await service().acceptOrder('p2')).toMatchObject({ id: 'o_run' });
      expect(await h.row('orders', 'p2')).toMatchObject({ status: 'MERGED', parent_order_id: 'o_run' });
      expect(await h.rows('SELECT name FROM order_items WHERE order_id = ?', ['o_run'])).toEqual([{ name: 'Lassi' }]);
      expect((await h.effects()).reportCache).toBeGreaterThanOrEqual(1);
      // The cloud is told after the answer; waited for here, or it lands in the next test's requests.
      await vi.waitFor(() => {
        const pushes = h.cloud.requests('/api/billing/orders').filter((entry: { method: string }) => entry.method === 'PUT');
        expect(pushes.map((entry: { body: unknown }) => entry.body)).toEqual([expect.objectContaining({ orderId: 'p2', status: 'MERGED', parentOrderId: 'o_run' })]);
      });
    });

    it('rejects with the default reason, tells the cloud before answering, and a recent co-order keeps the table', async () => {
      expect(await service().declineOrder('p3', '   ')).toMatchObject({ id: 'p3', status: 'CANCELLED', discountReason: 'Declined by restaurant' });
      const pushes = h.cloud.requests('/api/billing/orders').filter((entry: { method: string }) => entry.method === 'PUT');
      expect(pushes.map((entry: { body: unknown }) => entry.body)).toEqual([
        { orderId: 'p3', status: 'CANCELLED', reason: 'Declined by restaurant', rejectionReason: 'Declined by restaurant' },
      ]);
      expect(await h.row('tables', 't2')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_co' });
      expect(await h.row('orders', 'o_co')).toMatchObject({ status: 'ACTIVE' });
      expect((await h.queued()).filter((row) => row.entity_type !== 'audit_logs').map((row) => [row.entity_type, row.entity_id, row.payload])).toEqual([
        [
          'orders',
          'p3',
          {
            status: 'CANCELLED', rejection_reason: 'Declined by restaurant', discount_reason: 'Declined by restaurant',
            base_columns: { status: 'PENDING_ACCEPTANCE', rejection_reason: null, discount_reason: null },
          },
        ],
      ]);
      expect(await h.rows("SELECT entity_id, payload FROM audit_logs WHERE action = 'VOID_ORDER'")).toEqual([
        { entity_id: 'p3', payload: JSON.stringify({ orderId: 'p3', reason: 'Declined by restaurant' }) },
      ]);
      expect(h.consumptionCalls).toContainEqual(expect.objectContaining({ operation: 'reverseConsumptionForOrder', orderId: 'p3' }));
      expect((await h.effects()).reportCache).toBeGreaterThanOrEqual(1);
    });

    it('frees the table of a rejected order when only an abandoned co-order is there, leaving that order alone', async () => {
      await service().rejectOrder('p4', ' Kitchen closed ');
      expect(await h.row('orders', 'p4')).toMatchObject({ status: 'CANCELLED', discount_reason: 'Kitchen closed' });
      expect(await h.row('tables', 't3')).toMatchObject({ status: 'EMPTY', current_order_id: null });
      expect(await h.row('orders', 'o_stale')).toMatchObject({ status: 'ACTIVE' });
      const effects = await h.effects({ notify: 1 });
      expect(effects.notify).toEqual([expect.objectContaining({ tableId: 't3', status: 'EMPTY' })]);
      expect(effects.tableStore).toBe(1);
    });
  });
});
