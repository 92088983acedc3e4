// Creating orders and changing their lines on the real core: type and token rules with and
// without a table, a vanished table, printed lines, numbering around a pulled order; the cart
// write (refusals, destroyed lines, repeated carts, stock on a billed order); and merging an
// incoming order into the running order of its table.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getBusinessDayStart } from '../../shell/kit/formatting';
import { useOrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const totals = { subtotal: 100, gstRate: 5, gstAmount: 5, discountAmount: 0, totalAmount: 105 };
const dish = { menuItemId: 'm1', name: 'Paneer Tikka', price: 100, quantity: 1, kotPrinted: false };

function dayBase(): number {
  const start = getBusinessDayStart();
  const yymmdd = (start.getFullYear() % 100) * 10000 + (start.getMonth() + 1) * 100 + start.getDate();
  return yymmdd * 100000;
}

describe('order creation and line changes on the real core', { timeout: 60000 }, () => {
  const h = useOrderHarness();
  const service = () => h.modules.orderService;
  const consumption = () => h.consumptionCalls;

  beforeEach(async () => {
    h.modules.useAuthStore.setState({ currentStaffRole: 'CASHIER', currentStaffId: 's1', currentStaffName: 'Asha' } as never);
    await h.tables([{ id: 't1', name: 'T-1', section_name: 'Garden' }]);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  it('gives each order its type and token by the table it names', async () => {
    // [table id, given type, given token, stored type, stored token, stored table id]
    const cases: Array<[string | undefined, string | undefined, string | number | undefined, string, string | null, string | null]> = [
      [undefined, undefined, undefined, 'TAKEAWAY', '1', null],
      ['TAKEAWAY', undefined, undefined, 'TAKEAWAY', '2', 'TAKEAWAY'],
      ['DIRECT', undefined, undefined, 'TAKEAWAY', '3', 'DIRECT'],
      ['t1', undefined, undefined, 'DINE_IN', null, 't1'],
      ['t1', 'DELIVERY', undefined, 'DELIVERY', '5', 't1'],
      [undefined, 'DELIVERY', 42, 'DELIVERY', '42', null],
      ['t1', undefined, 'A7', 'DINE_IN', 'A7', 't1'],
    ];
    for (const [tableId, orderType, tokenNumber, type, token, storedTable] of cases) {
      const order = await service().createOrder({ ...totals, items: [dish], tableId, tableName: tableId === 't1' ? 'T-1' : undefined, orderType, tokenNumber });
      const row = await h.row('orders', order.id);
      expect([tableId, orderType, row?.order_type, row?.token_number, row?.table_id, row?.source, row?.status]).toEqual([
        tableId, orderType, type, token, storedTable, 'DIRECT', 'ACTIVE',
      ]);
      // Settled, so the next case opens the table afresh instead of joining this order.
      if (tableId === 't1') await h.core.invoke('db_execute_raw', { sql: "UPDATE orders SET status = 'PAID' WHERE id = ?", params: [order.id] });
    }
    expect(await h.row('tables', 't1')).toMatchObject({ status: 'OCCUPIED' });
  });

  it('joins the live order of a table another tab opened meanwhile instead of opening a second one', async () => {
    const onCommitted = vi.fn();
    const first = await service().createOrder({ ...totals, items: [dish], tableId: 't1', tableName: 'T-1', onCommitted });
    // The new order is handed over once committed, as it is answered; a join hands nothing over.
    expect(onCommitted.mock.calls).toEqual([[first]]);
    const second = await service().createOrder({ ...totals, items: [{ ...dish, menuItemId: 'm2', name: 'Lassi', price: 90 }], tableId: 't1', tableName: 'T-1', onCommitted });
    expect(onCommitted).toHaveBeenCalledTimes(1);
    expect(second.id).toBe(first.id);
    expect(await h.rows("SELECT COUNT(*) AS n FROM orders WHERE table_id = 't1'")).toEqual([{ n: 1 }]);
    expect((await h.rows('SELECT menu_item_id FROM order_items WHERE order_id = ? ORDER BY menu_item_id', [first.id])).length).toBe(2);
    expect((await h.row('orders', first.id))?.subtotal).toBe(dish.price * dish.quantity + 90);
  });

  it('creates an order whose table vanished without occupying anything, still telling the cloud', async () => {
    const order = await service().createOrder({ ...totals, items: [dish], tableId: 'ghost', tableName: 'T-9', sectionName: 'Roof' });
    expect(await h.row('orders', order.id)).toMatchObject({ table_id: 'ghost', table_name: 'T-9', order_type: 'DINE_IN', token_number: null });
    expect(await h.rows("SELECT id FROM tables WHERE status <> 'EMPTY'")).toEqual([]);
    const effects = await h.effects({ notify: 1 });
    expect(effects.notify).toEqual([
      expect.objectContaining({ event: 'table_status_update', tableId: 'ghost', tableName: 'T-9', sectionName: 'Roof', status: 'OCCUPIED', orderId: order.id }),
    ]);
  });

  it('stores a line sent to the kitchen without a printed quantity as fully printed, and occupies the table', async () => {
    const order = await service().createOrder({
      ...totals,
      items: [{ ...dish, quantity: 3, kotPrinted: true }, { ...dish, menuItemId: 'm2', quantity: 2, printedQuantity: 1, kotPrinted: false }],
      tableId: 't1',
      tableName: 'T-1',
      covers: 4,
    });
    const lines = await h.rows('SELECT menu_item_id, quantity, printed_quantity, kot_printed, order_id FROM order_items ORDER BY menu_item_id');
    expect(lines).toEqual([
      { menu_item_id: 'm1', quantity: 3, printed_quantity: 3, kot_printed: 1, order_id: order.id },
      { menu_item_id: 'm2', quantity: 2, printed_quantity: 1, kot_printed: 0, order_id: order.id },
    ]);
    expect(order.items.map((item) => [item.printedQuantity, item.kotPrinted])).toEqual(expect.arrayContaining([[3, true], [1, false]]));
    expect(order).toMatchObject({ covers: 4, status: 'ACTIVE', tableId: 't1' });
    expect(await h.row('tables', 't1')).toMatchObject({ status: 'OCCUPIED', current_order_id: order.id });
  });

  it('numbers past an order pulled with the next number, and gives a failed creation its number back', async () => {
    const base = dayBase();
    await h.orders([{ id: 'pulled', order_number: base + 1, daily_seq: 1, created_at: Date.now() }]);
    const first = await service().createOrder({ ...totals, items: [dish] });
    expect([first.orderNumber, first.dailySeq]).toEqual([base + 2, 2]);

    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const stop = h.core.failWhere('db_batch', () => true);
    await expect(service().createOrder({ ...totals, items: [dish] })).rejects.toBeTruthy();
    stop();
    const next = await service().createOrder({ ...totals, items: [dish] });
    expect([next.orderNumber, next.dailySeq, next.tokenNumber]).toEqual([base + 3, 3, '3']);
  });

  describe('syncItems', () => {
    beforeEach(async () => {
      await h.orders([
        { id: 'o1', status: 'ACTIVE', order_number: 11, subtotal: 300 },
        { id: 'o_paid', status: 'PAID', order_number: 12 },
        { id: 'o_cancelled', status: 'cancelled', order_number: 13 },
        { id: 'o_billed', status: 'BILLED', order_number: 14, subtotal: 300, discount_amount: 20 },
      ]);
      await h.lines([
        { id: 'l1', order_id: 'o1', menu_item_id: 'm1', name: 'Naan', price: 50, quantity: 2, printed_quantity: 2, kot_printed: 1 },
        { id: 'l2', order_id: 'o1', menu_item_id: 'm2', name: 'Dal', price: 200, quantity: 1 },
        { id: 'b1', order_id: 'o_billed', menu_item_id: 'mb1', name: 'Biryani', price: 100, quantity: 2 },
        { id: 'b2', order_id: 'o_billed', menu_item_id: 'mb2', name: 'Raita', price: 50, quantity: 2 },
        { id: 'b3', order_id: 'o_billed', menu_item_id: 'mb3', name: 'Salad', price: 60, quantity: 1 },
      ]);
    });

    it.each([
      ['o_paid', 'Cannot edit a paid order'],
      ['o_cancelled', 'Cannot edit a cancelled order'],
      ['missing', 'Record not found in orders for id missing'],
    ])('refuses %s with "%s" and writes nothing', async (orderId, message) => {
      const before = await h.snapshot('orders', 'order_items', 'sync_queue');
      await expect(service().syncItems(orderId, [{ id: 'x', menuItemId: 'm', name: 'x', price: 1, quantity: 1 }])).rejects.toThrow(message);
      expect(await h.snapshot('orders', 'order_items', 'sync_queue')).toBe(before);
    });

    it('destroys a dropped line with its DELETE row and audit entry, keeping the printed quantities', async () => {
      const order = await service().syncItems('o1', [
        { id: 'l1', menuItemId: 'm1', name: 'Naan', price: 50, quantity: 3, kotPrinted: true },
        { id: 'cart_1', menuItemId: 'm3', name: 'Lassi', price: 80, quantity: 1, kotPrinted: false },
      ]);
      // Gone for good: not even a soft-deleted row stays.
      expect(await h.rows("SELECT id FROM order_items WHERE id = 'l2'")).toEqual([]);
      expect(await h.row('order_items', 'l1')).toMatchObject({ quantity: 3, printed_quantity: 2, kot_printed: 0 });
      expect(order).toMatchObject({ subtotal: 230, gstAmount: 11.5, totalAmount: 241.5 });
      expect(order.items.map((item) => item.name).sort()).toEqual(['Lassi', 'Naan']);
      const rows = await h.queued();
      expect(rows.find((row) => row.entity_type === 'order_items' && row.operation === 'DELETE')).toMatchObject({
        entity_id: 'l2',
        payload: { id: 'l2', order_id: 'o1' },
      });
      const [audit] = await h.rows('SELECT action, entity_type, entity_id, payload FROM audit_logs');
      expect(audit).toMatchObject({ action: 'VOID_ORDER_ITEM', entity_type: 'order_items', entity_id: 'l2' });
      expect(JSON.parse(String(audit.payload))).toEqual({
        orderId: 'o1', itemId: 'l2', itemName: 'Dal', price: 200, quantity: 1, reason: 'Item removed from order',
      });
    });

    it('queues an UPDATE for every kept line each time, even when nothing changed', async () => {
      const cart = [
        { id: 'l1', menuItemId: 'm1', name: 'Naan', price: 50, quantity: 2, kotPrinted: true },
        { id: 'l2', menuItemId: 'm2', name: 'Dal', price: 200, quantity: 1, kotPrinted: false },
      ];
      await service().syncItems('o1', cart);
      await service().syncItems('o1', cart);
      const updates = (await h.queued()).filter((row) => row.entity_type === 'order_items').map((row) => `${row.operation} ${row.entity_id}`);
      expect(updates).toEqual(['UPDATE l1', 'UPDATE l2', 'UPDATE l1', 'UPDATE l2']);
      expect(await h.rows('SELECT COUNT(*) AS n FROM audit_logs')).toEqual([{ n: 0 }]);
    });

    it('on a billed order consumes or returns exactly the difference of each line', async () => {
      await h.insert('consumption_mappings', [
        { id: 'map_b2', menu_item_id: 'mb2', inventory_item_id: 'curd', quantity_consumed: 0.1, is_active: 1 },
        { id: 'map_old', menu_item_id: 'mb2', inventory_item_id: 'curd', quantity_consumed: 0.2, is_active: 0 },
      ]);
      await service().syncItems('o_billed', [
        { id: 'b1', menuItemId: 'mb1', name: 'Biryani', price: 100, quantity: 3 },
        { id: 'b2', menuItemId: 'mb2', name: 'Raita', price: 50, quantity: 1 },
        { id: 'cart_9', menuItemId: 'mb9', name: 'Kheer', price: 70, quantity: 2 },
      ]);
      const calls = consumption().map((call) =>
        call.operation === 'reverseItemConsumption'
          ? [call.operation, call.menuItemId, call.quantity, call.mappings.map((m) => (m as { id: string }).id)]
          : call.operation === 'consumeForOrder'
            ? [call.operation, call.lines, call.force]
            : [call.operation],
      );
      expect(calls).toEqual([
        ['reverseItemConsumption', 'mb3', 1, []],
        ['consumeForOrder', [{ menuItemId: 'mb1', quantity: 1 }], true],
        ['reverseItemConsumption', 'mb2', 1, ['map_b2']],
        ['consumeForOrder', [{ menuItemId: 'mb9', quantity: 2 }], true],
      ]);
      // The stored discount stays and is taxed after.
      expect(await h.row('orders', 'o_billed')).toMatchObject({ subtotal: 490, discount_amount: 20, gst_amount: 23.5, total_amount: 493.5 });
    });

    it('keeps going when stock or audit fail, logging both', async () => {
      const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      vi.spyOn(h.modules.inventoryService, 'reverseItemConsumption').mockRejectedValueOnce(new Error('no stock'));
      const stop = h.core.failWhere('db_insert', (args) => args.table === 'audit_logs');
      await service().syncItems('o_billed', [{ id: 'b1', menuItemId: 'mb1', name: 'Biryani', price: 100, quantity: 2 }]);
      stop();
      expect(await h.rows("SELECT id FROM order_items WHERE order_id = 'o_billed'")).toEqual([{ id: 'b1' }]);
      expect(logged).toHaveBeenCalledWith('[orderService] Failed to return stock for an order line:', expect.any(Error));
      expect(logged).toHaveBeenCalledWith('[orderService] Failed to record VOID_ORDER_ITEM audit log:', expect.anything());
      vi.mocked(h.modules.inventoryService.reverseItemConsumption).mockRestore();
    });
  });

  describe('mergeIncomingOrderIntoActiveTab', () => {
    beforeEach(async () => {
      await h.orders([
        { id: 'tab', status: 'ACTIVE', order_number: 21, table_id: 't1', table_name: 'T-1', subtotal: 100 },
        { id: 'qr1', status: 'PENDING_ACCEPTANCE', order_number: 22, table_id: 't1', source: 'QR' },
        { id: 'qr_empty', status: 'PENDING_ACCEPTANCE', order_number: 23, table_id: 't1', source: 'QR' },
      ]);
      await h.lines([
        { id: 'tl', order_id: 'tab', menu_item_id: 'm1', name: 'Tea', price: 100, quantity: 1 },
        { id: 'q1', order_id: 'qr1', menu_item_id: 'm5', name: 'Momos', price: 120, quantity: 2, kot_printed: 1 },
      ]);
    });

    it('adds the lines once under derived ids, marks the order MERGED and tells the cloud and the window in order', async () => {
      const events: string[] = [];
      const listen = (name: string) => (event: Event) => events.push(`${name} ${JSON.stringify((event as CustomEvent).detail ?? null)}`);
      const names = ['table-status-changed', 'cloud-data-refreshed', 'new-qr-order'];
      const handlers = names.map((name) => [name, listen(name)] as const);
      for (const [name, handler] of handlers) window.addEventListener(name, handler);
      try {
        const merged = await service().mergeIncomingOrderIntoActiveTab('qr1', 'tab');
        await service().mergeIncomingOrderIntoActiveTab('qr1', 'tab');
        expect(merged.items.map((item) => [item.id, item.quantity, item.kotPrinted])).toEqual([
          ['tl', 1, false],
          ['tab_m_q1', 2, false],
        ]);
      } finally {
        for (const [name, handler] of handlers) window.removeEventListener(name, handler);
      }
      expect(await h.rows("SELECT id, kot_status, printed_quantity FROM order_items WHERE order_id = 'tab' ORDER BY id")).toEqual([
        { id: 'tab_m_q1', kot_status: 'PENDING', printed_quantity: 0 },
        { id: 'tl', kot_status: null, printed_quantity: 0 },
      ]);
      expect(await h.row('orders', 'qr1')).toMatchObject({ status: 'MERGED', parent_order_id: 'tab' });
      expect(await h.row('orders', 'tab')).toMatchObject({ subtotal: 340, total_amount: 357 });
      expect(events).toEqual(['table-status-changed {"orderId":"tab"}', 'cloud-data-refreshed null', 'new-qr-order "tab"']);
      const effects = await h.effects({ statusPushes: 1 });
      expect(effects.statusPushes).toEqual([{ orderId: 'qr1', status: 'MERGED', parentOrderId: 'tab' }]);
    });

    it('brings a second live order of the table in with what the kitchen already has of its lines', async () => {
      await h.lines([{ id: 'q2', order_id: 'qr1', menu_item_id: 'm6', name: 'Naan', price: 40, quantity: 3, kot_printed: 0, printed_quantity: 1 }]);
      await h.core.invoke('db_execute_raw', { sql: "UPDATE order_items SET printed_quantity = 2, kot_status = 'READY' WHERE id = 'q1'", params: [] });
      await service().mergeIncomingOrderIntoActiveTab('qr1', 'tab', undefined, { keepKitchenState: true });
      expect(await h.rows("SELECT id, kot_printed, printed_quantity, kot_status FROM order_items WHERE id LIKE 'tab_m_%' ORDER BY id")).toEqual([
        { id: 'tab_m_q1', kot_printed: 1, printed_quantity: 2, kot_status: 'READY' },
        { id: 'tab_m_q2', kot_printed: 0, printed_quantity: 1, kot_status: null },
      ]);
      expect(await h.row('orders', 'qr1')).toMatchObject({ status: 'MERGED', parent_order_id: 'tab' });
    });

    it('reads the lines given in any spelling, and skips those the tab already has', async () => {
      const given = [
        { itemId: 'x1', menu_item_id: 'm7', itemName: 'Soup', unitPrice: 90, qty: 2, note: 'hot' },
        { name: 'Water' },
      ];
      await service().mergeIncomingOrderIntoActiveTab('qr_empty', 'tab', given);
      await h.orders([{ id: 'qr_empty', status: 'PENDING_ACCEPTANCE', order_number: 23, table_id: 't1' }]);
      await service().mergeIncomingOrderIntoActiveTab('qr_empty', 'tab', given);
      expect(await h.rows("SELECT id, menu_item_id, name, price, quantity, notes FROM order_items WHERE order_id = 'tab' AND id LIKE 'tab_m_%' ORDER BY id")).toEqual([
        { id: 'tab_m_item_1', menu_item_id: '', name: 'Water', price: 0, quantity: 1, notes: null },
        { id: 'tab_m_x1', menu_item_id: 'm7', name: 'Soup', price: 90, quantity: 2, notes: 'hot' },
      ]);
    });

    it('gives the copies of a bill merged twice ids the hub takes', async () => {
      const [t1, t2, t3] = ['0b6f3c52-8e4d-4a1b-9f27-5c3d1e8a7b64', 'a4d2e6f8-1c3b-4d5e-8f7a-9b0c1d2e3f40', '5e8f1a2b-3c4d-4e5f-9a6b-7c8d9e0f1a2b'];
      await h.orders([t1, t2, t3].map((id, n) => ({ id, status: 'ACTIVE', order_number: 31 + n, table_id: `t${n + 3}` })));
      await h.lines([{ id: '7c1e9a3f-2b5d-4e8c-a6f1-3d9b0e2c5a47', order_id: t1, menu_item_id: 'm5', name: 'Momos', price: 120, quantity: 2 }]);
      await service().mergeIncomingOrderIntoActiveTab(t1, t2);
      await service().mergeIncomingOrderIntoActiveTab(t2, t3);
      await service().mergeIncomingOrderIntoActiveTab(t2, t3);
      expect(await h.rows('SELECT id, quantity FROM order_items WHERE order_id = ?', [t3])).toEqual([
        { id: '5e8f1a2b-3c4d-4e5f-9a6b-7c8d9e0f1a2b_m_h21057032e9f714e7', quantity: 2 },
      ]);
    });

    it('fails when no line can be found anywhere, changing nothing', async () => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const before = await h.snapshot('orders', 'order_items', 'sync_queue');
      await expect(service().mergeIncomingOrderIntoActiveTab('qr_empty', 'tab')).rejects.toThrow(
        'Cannot merge incoming order qr_empty: no items available yet locally or in cloud.',
      );
      expect(await h.snapshot('orders', 'order_items', 'sync_queue')).toBe(before);
    });
  });
});
