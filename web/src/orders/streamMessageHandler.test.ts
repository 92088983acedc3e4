// Stream messages written into the real core: new-order stubs and their items (restaurant guard,
// kept statuses, totals, merges into a running tab, numbering), order status changes and the
// tables they free, table messages and whole-order syncs with their keep-rules; and what goes out
// besides (window events, alerts, notifications, fast pulls). None of it queues sync rows.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { ORDER_RESTAURANT, startOrderHarness, type OrderHarness } from '../test/orderFixtures';

vi.mock('../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const HOUR = 3_600_000;
const EVENTS = ['new-qr-order', 'table-status-changed', 'table_status_update', 'cloud-data-refreshed'];

/** The fallback number as the numbering rule states it, computed apart from the service. */
function expectedFallback(seed: string): number {
  let h = 5381n;
  for (const c of seed) for (let i = 0; i < c.length; i += 1) h = (h * 33n + BigInt(c.charCodeAt(i))) % 2n ** 32n;
  return Number(99_000_000_000n + (h % 999_999_999n));
}

describe('stream messages on the real core', { timeout: 60000 }, () => {
  let h: OrderHarness;
  let socket: typeof import('./socketService');
  let alerts: typeof import('../shell/kit/alertStore');
  let notifications: typeof import('../shell/kit/notificationService');
  let fastSync: MockInstance;
  let chime: MockInstance;
  let desktopAlert: MockInstance;
  const events: Array<{ name: string; detail: unknown }> = [];
  const listeners = EVENTS.map((name) => [name, (event: Event) => events.push({ name, detail: (event as CustomEvent).detail })] as const);
  const quiet: Array<{ mockRestore(): void }> = [];

  const handle = (message: unknown) => socket.socketService.handleMessage(message);
  const order = (id: string) => h.row('orders', id);
  const lines = (rows: Parameters<OrderHarness['lines']>[0]) => h.lines(rows.map((row) => ({ menu_item_id: `menu_${row.id}`, ...row })));
  const itemsOf = (orderId: string) => h.rows('SELECT * FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY id', [orderId]);
  const alert = () => alerts.useAlertStore.getState();
  const eventNames = () => events.map((event) => event.name);

  beforeAll(async () => {
    h = await startOrderHarness();
    socket = await import('./socketService');
    alerts = await import('../shell/kit/alertStore');
    notifications = await import('../shell/kit/notificationService');
    for (const [name, listener] of listeners) window.addEventListener(name, listener);
  }, 30000);

  afterAll(async () => {
    for (const [name, listener] of listeners) window.removeEventListener(name, listener);
    await h?.stop();
  });

  beforeEach(async () => {
    await h.reset();
    for (const method of ['log', 'warn', 'error', 'debug'] as const) quiet.push(vi.spyOn(console, method).mockImplementation(() => undefined));
    socket.socketService.processedMessageKeys.clear();
    socket.socketService.alertedOrderTimes.clear();
    fastSync = vi.spyOn(socket.fastSyncThrottle, 'request').mockImplementation(() => undefined);
    chime = vi.spyOn(notifications.notificationService, 'playNotificationSound').mockImplementation(() => undefined);
    desktopAlert = vi.spyOn(notifications.notificationService, 'sendNewOrderAlert').mockImplementation(() => undefined);
    quiet.push(fastSync, chime, desktopAlert);
    alerts.useAlertStore.getState().hideAlert();
    h.modules.useAuthStore.setState({ currentStaffRole: 'OWNER', currentStaffPermissions: null });
    localStorage.removeItem('seen_pending_order_ids');
    events.length = 0;
  });

  afterEach(() => {
    for (const spy of quiet.splice(0)) spy.mockRestore();
    vi.useRealTimers();
  });

  describe('new orders', () => {
    const qrOrder = (extra: Record<string, unknown> = {}) => ({
      type: 'NEW_QR_ORDER',
      data: {
        orderId: 'qr1', restaurantId: ORDER_RESTAURANT, orderNumber: 'Q-42', totalAmount: 250, tableName: 'T9', room: 'Garden',
        customerName: 'Asha <b>', customerPhone: '9800000001',
        items: [{ menuItemId: 'm1', name: 'Tea', price: 50, quantity: 2 }, { name: 'Masala Dosa', price: 150 }],
        ...extra,
      },
    });

    it('writes a pending stub with its items, announces it once, and drops a repeat within 5 s', async () => {
      vi.useFakeTimers({ toFake: ['Date'] });
      const start = Date.now();
      await handle(qrOrder());

      expect(await order('qr1')).toMatchObject({
        restaurant_id: ORDER_RESTAURANT, table_name: 'T9', section_name: 'Garden', order_number: 42, source: 'QR', order_type: 'DINE_IN',
        status: 'PENDING_ACCEPTANCE', subtotal: 250, total_amount: 250, customer_phone: '9800000001', server_id: 'qr1', parent_order_id: null,
      });
      expect((await itemsOf('qr1')).map((row) => [row.id, row.menu_item_id, row.name, row.price, row.quantity, row.kot_printed])).toEqual([
        ['qr1_m1_0', 'm1', 'Tea', 50, 2, 0],
        ['qr1_masala_dosa_1', '', 'Masala Dosa', 150, 1, 0],
      ]);
      expect(JSON.parse(localStorage.getItem('seen_pending_order_ids') ?? '[]')).toEqual(['qr1']);
      expect(eventNames()).toEqual(EVENTS);
      expect(events[0].detail).toBe('qr1');
      expect(chime).toHaveBeenCalledTimes(1);
      expect(desktopAlert).toHaveBeenCalledWith(42, 3, 250, 'Asha <b>', '9800000001');
      expect(alert().title).toBe('🔔 New QR Order Received (Real-time)!');
      expect(alert().message).toBe('Order #42\nTable: T9\nItems: 3 item(s)\nTotal: ₹250.00\n\nCustomer: Asha <b>');
      expect(alert().buttons.map((button) => button.text)).toEqual(['Dismiss', 'View Order']);
      alert().buttons[1].onPress?.();
      expect(window.location.hash).toBe('#/orders/incoming');
      expect(fastSync).not.toHaveBeenCalled();

      events.length = 0;
      vi.setSystemTime(start + 4_000);
      await handle(qrOrder({ totalAmount: 250, items: [{ menuItemId: 'm1', name: 'Tea', price: 50, quantity: 9 }] }));
      expect(events).toEqual([]);
      expect((await itemsOf('qr1')).find((row) => row.id === 'qr1_m1_0')?.quantity).toBe(2);

      vi.setSystemTime(start + 10_000);
      await handle(qrOrder({ items: [{ menuItemId: 'm1', name: 'Tea', price: 50, quantity: 3 }] }));
      expect((await itemsOf('qr1')).find((row) => row.id === 'qr1_m1_0')?.quantity).toBe(3);
      expect((await order('qr1'))?.subtotal).toBe(300);
      expect(chime).toHaveBeenCalledTimes(1);
      expect(await h.queued()).toEqual([]);
    });

    it.each([
      ['staff without incoming orders', () => h.modules.useAuthStore.setState({ currentStaffRole: 'WAITER', currentStaffPermissions: { incoming_orders: false } })],
      ['a permission that cannot be read', () => h.modules.useAuthStore.setState({ hasPermission: () => { throw new Error('unreadable'); } })],
    ])('does not offer "View Order" to %s', async (_name, arrange) => {
      const original = h.modules.useAuthStore.getState().hasPermission;
      arrange();
      try {
        await handle(qrOrder());
      } finally {
        h.modules.useAuthStore.setState({ hasPermission: original });
      }
      expect(alert().buttons.map((button) => button.text)).toEqual(['Dismiss']);
    });

    it.each([
      ['another restaurant', ORDER_RESTAURANT, { restaurant_id: 'rest_other' }],
      ['a placeholder terminal restaurant', 'restaurant_123', {}],
    ])('writes nothing for %s', async (_name, terminal, extra) => {
      localStorage.setItem('auth.restaurant_id', terminal);
      localStorage.setItem('restaurant.id', terminal);
      const message = qrOrder({ restaurantId: undefined, ...extra });
      await handle(message);
      expect(await order('qr1')).toBeUndefined();
      expect(events).toEqual([]);
      expect(chime).not.toHaveBeenCalled();
    });

    it('keeps an order taken up locally, adds items to it with GST recomputed, and announces the addition', async () => {
      await h.orders([{ id: 'qr1', status: 'ACTIVE', order_number: 2612130000007, subtotal: 100, total_amount: 105, gst_rate: 5, table_name: 'T9' }]);
      await lines([{ id: 'l_old', order_id: 'qr1', price: 100, quantity: 1 }]);
      await handle(qrOrder({ orderNumber: 7 }));
      expect(await order('qr1')).toMatchObject({ status: 'ACTIVE', subtotal: 350, gst_amount: 17.5, total_amount: 367.5 });
      expect(await itemsOf('qr1')).toHaveLength(3);
      expect(alert().title).toBe('🔔 Customer Added Items (Real-time)!');
      expect(alert().message).toBe('Table: T9\nCustomer added 3 item(s) to the active bill.\nTotal is now: ₹367.50');
      expect(alert().buttons.map((button) => button.text)).toEqual(['Dismiss', 'Open Table Bill']);
      expect(await h.queued()).toEqual([]);

      const { useOrderStore } = await import('../billing/cart/cartStore');
      const loadOrder = vi.spyOn(useOrderStore.getState(), 'loadOrder').mockResolvedValue(undefined);
      quiet.push(loadOrder);
      alert().buttons[1].onPress?.();
      await vi.waitFor(() => expect(window.location.hash).toBe('#/billing'));
      expect(loadOrder).toHaveBeenCalledWith('qr1');
    });

    it('a late copy of an order whose line was edited since leaves the edited line as it is', async () => {
      const sentAt = Date.now() - 60_000;
      await h.orders([{ id: 'own1', status: 'ACTIVE', order_number: 31, subtotal: 300, total_amount: 315, gst_rate: 5, table_name: 'T4' }]);
      // Sent with two teas a minute ago; the cashier has made it three since.
      await lines([
        { id: 'own1_tea', order_id: 'own1', price: 100, quantity: 3, updated_at: sentAt + 30_000 },
        { id: 'own1_dal', order_id: 'own1', price: 0, quantity: 1, updated_at: sentAt - 20_000 },
      ]);
      const copy = (changedAt: unknown) => ({
        type: 'NEW_ORDER',
        data: {
          orderId: 'own1', restaurantId: ORDER_RESTAURANT, orderNumber: 31, totalAmount: 210, tableName: 'T4', updatedAt: changedAt,
          items: [{ id: 'own1_tea', menuItemId: 'menu_own1_tea', name: 'Tea', price: 100, quantity: 2 }, { id: 'own1_dal', name: 'Dal', price: 220, quantity: 1 }],
        },
      });

      await handle(copy(sentAt));
      const kept = await itemsOf('own1');
      expect(kept.map((row) => [row.id, row.quantity, row.price])).toEqual([['own1_dal', 1, 220], ['own1_tea', 3, 100]]);
      expect(await order('own1')).toMatchObject({ subtotal: 520, total_amount: 546 });

      // The same copy made as an ISO date, and one made after the edit, which is applied.
      socket.socketService.processedMessageKeys.clear();
      await handle(copy(new Date(sentAt).toISOString()));
      expect((await itemsOf('own1')).find((row) => row.id === 'own1_tea')?.quantity).toBe(3);
      socket.socketService.processedMessageKeys.clear();
      await handle(copy(Date.now() + 1_000));
      expect((await itemsOf('own1')).find((row) => row.id === 'own1_tea')?.quantity).toBe(2);
    });

    // The copy's time is read as the pull reads it, with the pull's skew window: a copy a few
    // seconds newer than the edit may come from a terminal whose clock runs ahead.
    it.each([
      ['in seconds, a minute after the edit', 2, (edit: number) => Math.floor((edit + 60_000) / 1000)],
      ['in seconds, a minute before the edit', 3, (edit: number) => Math.floor((edit - 60_000) / 1000)],
      ['as a number text, a minute after the edit', 2, (edit: number) => String(edit + 60_000)],
      ['in ms, 5 s after the edit (within the clock skew)', 3, (edit: number) => edit + 5_000],
      ['in ms, 11 s after the edit', 2, (edit: number) => edit + 11_000],
    ] as const)('a copy of an edited line made %s leaves %i teas', async (_when, teas, madeAt) => {
      const editedAt = Date.now() - 120_000;
      await h.orders([{ id: 'own2', status: 'ACTIVE', order_number: 32, subtotal: 300, total_amount: 315, gst_rate: 5, table_name: 'T4' }]);
      await lines([{ id: 'own2_tea', order_id: 'own2', price: 100, quantity: 3, updated_at: editedAt }]);
      await handle({
        type: 'NEW_ORDER',
        data: {
          orderId: 'own2', restaurantId: ORDER_RESTAURANT, orderNumber: 32, totalAmount: 210, tableName: 'T4', updatedAt: madeAt(editedAt),
          items: [{ id: 'own2_tea', menuItemId: 'menu_own2_tea', name: 'Tea', price: 100, quantity: 2 }],
        },
      });
      expect((await itemsOf('own2')).map((row) => row.quantity)).toEqual([teas]);
    });

    it('folds a repeat order at a busy table into its running tab', async () => {
      await h.tables([{ id: 't9', name: 'T9', section_name: 'Garden', status: 'OCCUPIED', current_order_id: 'run1' }]);
      await h.orders([{ id: 'run1', status: 'ACTIVE', order_number: 2612130000003, table_id: 't9', table_name: 'T9', section_name: 'Garden', subtotal: 100, total_amount: 105 }]);
      await lines([{ id: 'run1_l1', order_id: 'run1', price: 100, quantity: 1 }]);
      await handle(qrOrder());
      expect((await order('qr1'))?.status).toBe('MERGED');
      expect((await itemsOf('run1')).length).toBe(3);
      expect(alert().title).toBe('🔔 Customer Added Items (Real-time)!');
      expect(alert().buttons.map((button) => button.text)).toEqual(['Dismiss', 'Open Table Bill']);
      expect(desktopAlert).toHaveBeenCalledWith('2612130000003', 3, expect.any(Number), 'Table T9 (Added to Tab)', '9800000001');
    });

    it('without items writes the stub and asks only for a fast pull', async () => {
      await handle({ type: 'new-order', orderId: 'on1', restaurantId: ORDER_RESTAURANT, orderNumber: 12, totalAmount: 90, itemCount: 4 });
      expect(await order('on1')).toMatchObject({ status: 'PENDING_ACCEPTANCE', source: 'ONLINE', order_type: 'TAKEAWAY', total_amount: 90 });
      expect(await itemsOf('on1')).toEqual([]);
      expect(fastSync).toHaveBeenCalledTimes(1);
      expect(desktopAlert).toHaveBeenCalledWith(12, 4, 90, null, null);
    });

    it('numbers an unnumbered order with the fallback when allocation fails, and retries a taken number once', async () => {
      vi.useFakeTimers({ toFake: ['Date'] });
      const failing = vi.spyOn(h.modules.orderService, 'generateOrderNumber').mockRejectedValue(new Error('no sequence'));
      quiet.push(failing);
      await handle({ type: 'ORDER_PLACED', orderId: 'fb1', tableName: 'T1', totalAmount: 10 });
      expect((await order('fb1'))?.order_number).toBe(expectedFallback('fb1'));
      expect((await order('fb1'))?.order_type).toBe('DINE_IN');

      await h.orders([{ id: 'taken', order_number: 77 }]);
      await handle({ type: 'ORDER_PLACED', orderId: 'fb2', orderNumber: 77, totalAmount: 10 });
      expect((await order('fb2'))?.order_number).toBe(expectedFallback(`fb2_retry_${Date.now()}`));
    });

    it.each([
      ['abc', 3_039_723_749],
      ['order-1', expectedFallback('order-1')],
    ])('the fallback for seed "%s" lies in its range', async (seed, _hash) => {
      const failing = vi.spyOn(h.modules.orderService, 'generateOrderNumber').mockResolvedValue({ orderNumber: 0, dailySeq: 0 });
      quiet.push(failing);
      const number = await socket.socketService.allocateSafeOrderNumber(seed);
      expect(number).toBe(expectedFallback(seed));
      expect(number).toBeGreaterThanOrEqual(99_000_000_000);
      expect(number).toBeLessThanOrEqual(99_999_999_998);
    });
  });

  describe('order status messages', () => {
    it.each([
      ['closed to closed is written', 'PAID', { type: 'ORDER_CANCELLED', orderId: 'o1' }, 'CANCELLED'],
      ['closed to live is not', 'PAID', { type: 'order_status_update', data: { orderId: 'o1', status: 'active' } }, 'PAID'],
      ['live to closed by server id', 'ACTIVE', { type: 'BILL_SETTLED', orderId: 'cloud_o1' }, 'PAID'],
    ])('%s', async (_name, stored, message, expected) => {
      await h.orders([{ id: 'o1', server_id: 'cloud_o1', status: stored }]);
      await handle(message);
      expect((await order('o1'))?.status).toBe(expected);
      expect(events.at(-1)?.name).toBe('cloud-data-refreshed');
      expect(events.at(-1)?.detail).toMatchObject({ source: 'socket-order-status' });
      const store = await h.effects();
      expect(store.tableStore).toBeGreaterThanOrEqual(1);
    });

    it('a settled bill frees its table unless another live order of the last day sits there', async () => {
      const now = Date.now();
      await h.tables([
        { id: 't1', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o1' },
        { id: 't2', name: 'T-2', status: 'OCCUPIED', current_order_id: 'x' },
        { id: 't3', name: 'T-3', status: 'OCCUPIED', current_order_id: 'x' },
        { id: 't9', name: 'T-9', status: 'OCCUPIED', current_order_id: 'gone' },
      ]);
      await h.orders([
        { id: 'o1', table_id: 't1', table_name: 'T-1' },
        { id: 'o2', table_id: 't2', table_name: 'T-2' },
        { id: 'o2b', table_id: 't2', created_at: now - HOUR },
        { id: 'o3', table_id: 't3', table_name: 'T-3' },
        { id: 'o3old', table_id: 't3', created_at: now - 25 * HOUR },
      ]);
      for (const id of ['o1', 'o2', 'o3']) await handle({ type: 'BILL_SETTLED', orderId: id });
      await handle({ type: 'BILL_SETTLED', orderId: 'unknown', tableName: 'Table 9' });
      const tables = await h.rows('SELECT id, status, current_order_id FROM tables ORDER BY id');
      expect(tables).toEqual([
        { id: 't1', status: 'EMPTY', current_order_id: null },
        { id: 't2', status: 'OCCUPIED', current_order_id: 'x' },
        { id: 't3', status: 'EMPTY', current_order_id: null },
        { id: 't9', status: 'EMPTY', current_order_id: null },
      ]);
      expect(await h.queued()).toEqual([]);
    });
  });

  describe('table and sync messages', () => {
    it("this terminal's own notices coming back change and announce nothing; another terminal's do", async () => {
      const { tableStatusBody } = await import('../billing/orders/cloudNotifications');
      await h.tables([{ id: 't6', name: 'T6', status: 'OCCUPIED', current_order_id: 'o6' }]);
      const own = tableStatusBody(ORDER_RESTAURANT, { tableId: 't6', tableName: 'T6', status: 'EMPTY' });

      await handle({ event: own.type, data: own });
      expect(events).toEqual([]);
      expect(await h.row('tables', 't6')).toMatchObject({ status: 'OCCUPIED' });

      await handle({ event: own.type, data: { ...own, senderId: 'another-terminal' } });
      expect(eventNames()).toEqual(EVENTS);
      expect(await h.row('tables', 't6')).toMatchObject({ status: 'EMPTY' });
    });

    it('a table message sets the table and upserts its order and items by the keep-rules', async () => {
      await h.tables([{ id: 't5', name: 'T5', server_id: 'cloud_t5' }]);
      await h.orders([{ id: 'paid1', status: 'PAID', total_amount: 300, subtotal: 300, table_name: 'Old' }]);
      await lines([{ id: 'paid1_keep', order_id: 'paid1' }]);
      await handle({
        type: 'table_status_update',
        data: { tableId: 'cloud_t5', tableName: 'T5', orderId: 'paid1', tableStatus: 'OCCUPIED', totalAmount: 0, items: [{ item_id: 'm7', item_name: 'Lassi', rate: 60, count: 2 }] },
      });
      expect(await h.row('tables', 't5')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'paid1' });
      expect(await order('paid1')).toMatchObject({ status: 'PAID', total_amount: 300, table_id: 'cloud_t5', table_name: 'T5' });
      expect((await itemsOf('paid1')).map((row) => [row.id, row.price, row.quantity])).toEqual([
        ['paid1_keep', 100, 1],
        ['paid1_m7', 60, 2],
      ]);

      await handle({ type: 'TABLE_STATUS', tableName: 'T5', orderId: 'new1', status: 'OCCUPIED', orderNumber: 5, totalAmount: 80, items: [{ id: 'i1', name: 'Tea', price: 40, qty: 2 }] });
      expect(await order('new1')).toMatchObject({ status: 'ACTIVE', source: 'DIRECT', order_type: 'DINE_IN', order_number: 5, total_amount: 80 });
      expect(await h.row('tables', 't5')).toMatchObject({ current_order_id: 'new1' });
      expect(eventNames().slice(-4)).toEqual(['new-qr-order', 'table-status-changed', 'table_status_update', 'cloud-data-refreshed']);
      expect(await h.queued()).toEqual([]);
    });

    it('a whole-order sync reconciles items: kitchen-sent ones stay, unsent ones go; a billed order keeps its status', async () => {
      await h.orders([{ id: 's1', status: 'BILLED', total_amount: 0, subtotal: 0 }]);
      await lines([
        { id: 's1_a', order_id: 's1', menu_item_id: 'm1', name: 'Tea', price: 20, quantity: 1 },
        { id: 's1_b', order_id: 's1', name: 'Coffee', kot_printed: 1 },
        { id: 's1_c', order_id: 's1', name: 'Vada', printed_quantity: 1 },
        { id: 's1_d', order_id: 's1', name: 'Idli' },
      ]);
      await handle({
        type: 'SYNC_UPDATE',
        data: { orderId: 's1', orderStatus: 'ACTIVE', items: [{ menuItemId: 'm1', name: 'Tea', price: 25, quantity: 2 }, { name: ' VADA ', price: 30 }, { name: 'Poha', price: 40 }] },
      });
      const rows = await itemsOf('s1');
      expect(rows.map((row) => [row.id, row.price, row.quantity])).toEqual([
        ['s1_a', 25, 2],
        ['s1_b', 100, 1],
        ['s1_c', 30, 1],
        ['s1_poha', 40, 1],
      ]);
      expect(await order('s1')).toMatchObject({ status: 'BILLED', subtotal: 120, total_amount: 120 });
      expect(fastSync).toHaveBeenCalledTimes(1);
      expect(await h.queued()).toEqual([]);
    });

    it('a sync with an empty table frees it and takes the payload restaurant for a new order', async () => {
      await h.tables([{ id: 't8', name: 'T8', status: 'OCCUPIED', current_order_id: 's2' }]);
      await handle({ type: 'order-sync', restaurantId: ORDER_RESTAURANT, orderId: 's2', tableId: 't8', status: 'EMPTY', totalAmount: 55, items: [{ name: 'Tea', price: 55 }] });
      expect(await h.row('tables', 't8')).toMatchObject({ status: 'EMPTY', current_order_id: null });
      expect(await order('s2')).toMatchObject({ status: 'PAID', restaurant_id: ORDER_RESTAURANT, total_amount: 55 });
    });

    it('a message without a type or of an unknown type changes nothing', async () => {
      const before = await h.snapshot('orders', 'order_items', 'tables');
      await handle({ orderId: 'z1', totalAmount: 10, items: [{ name: 'x', price: 1 }] });
      await handle({ type: 'MENU_UPDATED', data: { id: 'z2' } });
      await handle('not an object');
      expect(await h.snapshot('orders', 'order_items', 'tables')).toBe(before);
      expect(events).toEqual([]);
    });
  });
});
