// Hold, recall, table change, split and deletion on the real core: which tables each one takes
// or frees, how a split divides lines and discount and what it refuses, when deletion is allowed
// and what it frees, and the business-day reset.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useOrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const DAY = 24 * 3_600_000;

describe('hold, recall, table change, split and deletion on the real core', { timeout: 60000 }, () => {
  const h = useOrderHarness();
  const service = () => h.modules.orderService;
  const sequence = async () => (await h.rows('SELECT current_value FROM order_sequences'))[0]?.current_value ?? 0;

  beforeEach(async () => {
    h.modules.useAuthStore.setState({ currentStaffRole: 'OWNER', featureFlags: { billDelete: true } } as never);
    await h.tables([
      { id: 't1', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o1' },
      { id: 't2', name: 'T-2', section_name: 'Garden' },
    ]);
    await h.orders([
      { id: 'o1', order_number: 51, table_id: 't1', table_name: 'T-1', subtotal: 600, discount_amount: 60, discount_type: 'FLAT', discount_reason: 'Regular', gst_amount: 27, total_amount: 567 },
      { id: 'o_take', order_number: 52, table_id: 'TAKEAWAY', table_name: 'TAKEAWAY', order_type: 'TAKEAWAY' },
    ]);
    await h.lines([
      { id: 'l1', order_id: 'o1', menu_item_id: 'm1', name: 'Thali', price: 100, quantity: 5, kot_printed: 1, printed_quantity: 5 },
      { id: 'l2', order_id: 'o1', menu_item_id: 'm2', name: 'Kulfi', price: 100, quantity: 1 },
    ]);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('holds an order on its table and recalls it, to its table or another', async () => {
    expect(await service().holdOrder('o1')).toMatchObject({ status: 'ON_HOLD' });
    expect(await h.row('tables', 't1')).toMatchObject({ status: 'BILL_REQUESTED', current_order_id: 'o1' });

    const tablesBefore = await h.snapshot('tables');
    expect(await service().holdOrder('o_take')).toMatchObject({ status: 'ON_HOLD' });
    expect(await h.snapshot('tables')).toBe(tablesBefore);

    expect(await service().recallOrder('o1')).toMatchObject({ status: 'ACTIVE', tableId: 't1', tableName: 'T-1' });
    expect(await h.row('tables', 't1')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o1' });
    expect(await service().recallOrder('o_take', 't2')).toMatchObject({ status: 'ACTIVE', tableId: 't2', tableName: 'T-2' });
    expect(await h.row('tables', 't2')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_take' });
  });

  it('fails a recall to a table that cannot be read, changing nothing', async () => {
    await service().holdOrder('o1');
    const before = await h.snapshot('orders', 'tables', 'sync_queue');
    await expect(service().recallOrder('o1', 'gone')).rejects.toThrow('Record not found in tables for id gone');
    expect(await h.snapshot('orders', 'tables', 'sync_queue')).toBe(before);
  });

  it('recalls even when the table row cannot be queued', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const stop = h.core.failWhere('db_batch', (args) =>
      (args.operations as Array<{ table: string; data?: Record<string, unknown> }>).some((step) => step.table === 'sync_queue' && step.data?.entity_type === 'tables'),
    );
    await expect(service().recallOrder('o1', 't2')).resolves.toMatchObject({ status: 'ACTIVE', tableId: 't2' });
    stop();
    expect(await h.row('tables', 't2')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o1' });
    expect((await h.queued()).map((row) => row.entity_type)).toEqual(['orders']);
  });

  it('moves an order to another table and then to takeaway, freeing what it leaves', async () => {
    expect(await service().changeTable('o1', 't2', 'T-2')).toMatchObject({ tableId: 't2', tableName: 'T-2', sectionName: 'Garden', orderType: 'DINE_IN' });
    expect(await h.row('tables', 't1')).toMatchObject({ status: 'EMPTY', current_order_id: null });
    expect(await h.row('tables', 't2')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o1' });

    const takeaway = await service().changeTable('o1', 'TAKEAWAY', 'TAKEAWAY');
    expect(takeaway).toMatchObject({ tableName: 'TAKEAWAY', orderType: 'TAKEAWAY' });
    expect(takeaway.tableId).toBeUndefined();
    expect(takeaway.sectionName).toBeUndefined();
    expect(await h.row('tables', 't2')).toMatchObject({ status: 'EMPTY' });
    const effects = await h.effects({ notify: 3 });
    expect(effects.notify.map((body) => `${body.tableId} ${body.status}`)).toEqual(['t1 EMPTY', 't2 OCCUPIED', 't2 EMPTY']);
  });

  describe('splitBill', () => {
    it('divides a line, moves a whole one, ignores too much, and shares the discount in proportion', async () => {
      await h.lines([
        { id: 'l3', order_id: 'o1', menu_item_id: 'm3', name: 'Tea', price: 50, quantity: 1 },
        { id: 'l4', order_id: 'o1', menu_item_id: 'm4', name: 'Water', price: 0, quantity: 1 },
      ]);
      // parent 600 + 50 → 650; two of the thali and the kulfi move: child 300, parent 350.
      const child = await service().splitBill('o1', [
        { id: 'l1', quantity: 2 },
        { id: 'l2', quantity: 1 },
        { id: 'l3', quantity: 4 },
        { id: 'l4', quantity: -1 },
      ]);
      expect(await h.row('order_items', 'l1')).toMatchObject({ order_id: 'o1', quantity: 3 });
      expect(await h.row('order_items', 'l2')).toMatchObject({ order_id: child.id });
      expect(await h.row('order_items', 'l3')).toMatchObject({ order_id: 'o1', quantity: 1 });
      expect(await h.row('order_items', 'l4')).toMatchObject({ order_id: 'o1', quantity: 1 });
      expect(child.items.map((item) => [item.name, item.quantity, item.printedQuantity]).sort()).toEqual([
        ['Kulfi', 1, 0],
        ['Thali', 2, 2],
      ]);
      const parent = await service().getOrder('o1');
      expect([parent.subtotal, parent.discountAmount]).toEqual([350, 32.31]);
      expect(child).toMatchObject({
        status: 'ACTIVE', parentOrderId: 'o1', tableId: 't1', subtotal: 300, discountAmount: 27.69, discountType: 'FLAT', discountReason: 'Regular',
      });
      expect(await h.row('tables', 't1')).toMatchObject({ current_order_id: 'o1' });
    });

    it.each([
      // [the line's quantity, printed quantity, flag], moved: the parent's marks and the child's
      ['sent in full by its count', 5, 5, 1, 2, [3, 3, 1], [2, 2, 1]],
      ['sent in full by the flag alone', 5, 0, 1, 2, [3, 3, 1], [2, 2, 1]],
      ['two of three sent, one moved', 3, 2, 0, 1, [2, 2, 1], [1, 0, 0]],
      ['two of three sent, two moved', 3, 2, 0, 2, [1, 1, 1], [2, 1, 0]],
      ['nothing sent', 3, 0, 0, 2, [1, 0, 0], [2, 0, 0]],
    ])('divides what the kitchen has of a line: %s', async (_, quantity, printed, flag, moved, parentMarks, childMarks) => {
      await h.lines([{ id: 'l5', order_id: 'o1', menu_item_id: 'm5', name: 'Naan', price: 50, quantity, printed_quantity: printed, kot_printed: flag }]);
      const child = await service().splitBill('o1', [{ id: 'l5', quantity: moved }]);
      const marks = (row: Record<string, unknown> | undefined) => [row?.quantity, row?.printed_quantity, row?.kot_printed];
      expect(marks(await h.row('order_items', 'l5'))).toEqual(parentMarks);
      const [share] = await h.rows(`SELECT quantity, printed_quantity, kot_printed FROM order_items WHERE order_id = '${child.id}'`);
      expect(marks(share)).toEqual(childMarks);
    });

    it('keeps 40 of a 60 discount on a 400 parent and gives 20 to a 200 child', async () => {
      await h.lines([{ id: 'l1', order_id: 'o1', menu_item_id: 'm1', name: 'Thali', price: 100, quantity: 4 }, { id: 'l2', order_id: 'o1', menu_item_id: 'm2', name: 'Kulfi', price: 200, quantity: 1 }]);
      const child = await service().splitBill('o1', [{ id: 'l2', quantity: 1 }]);
      expect(await service().getOrder('o1')).toMatchObject({ subtotal: 400, discountAmount: 40, gstAmount: 18, totalAmount: 378 });
      expect(child).toMatchObject({ subtotal: 200, discountAmount: 20, gstAmount: 9, totalAmount: 189 });
    });

    it('refuses what cannot be split, each refusal having used its number', async () => {
      await h.orders([
        { id: 'o_paid', order_number: 53, status: 'PAID' },
        { id: 'o_cancelled', order_number: 54, status: 'CANCELLED' },
        { id: 'o_foreign', order_number: 55, restaurant_id: 'rest_elsewhere' },
      ]);
      await h.lines([{ id: 'other', order_id: 'o_take', menu_item_id: 'm9', name: 'Other', quantity: 1 }]);
      const cases: Array<[string, string, Array<{ id: string; quantity: number }>]> = [
        ['missing', 'Parent order not found (ID: missing)', []],
        ['o_paid', 'Cannot split an order that is PAID.', []],
        ['o_cancelled', 'Cannot split an order that is CANCELLED.', []],
        ['o_foreign', 'Tenant violation: Parent order belongs to a different restaurant.', []],
        ['o1', 'Record not found in order_items for id ghost', [{ id: 'ghost', quantity: 1 }]],
        ['o1', 'Order item other does not belong to order o1', [{ id: 'l1', quantity: 1 }, { id: 'other', quantity: 1 }]],
        ['o1', 'Order item l1 is listed more than once', [{ id: 'l1', quantity: 3 }, { id: 'l1', quantity: 3 }]],
      ];
      for (const [parentId, message, lines] of cases) {
        const before = await h.snapshot('orders', 'order_items', 'sync_queue');
        const used = Number(await sequence());
        await expect(service().splitBill(parentId, lines)).rejects.toThrow(message);
        expect([parentId, Number(await sequence())]).toEqual([parentId, used === 0 ? expect.any(Number) : used + 1]);
        expect(await h.snapshot('orders', 'order_items', 'sync_queue')).toBe(before);
      }
      const next = await service().splitBill('o1', [{ id: 'l2', quantity: 1 }]);
      expect(next.dailySeq).toBe(cases.length + 1);
    });
  });

  describe('deletion', () => {
    it('deletes only with billDelete, logging the refusal', async () => {
      h.modules.useAuthStore.setState({ featureFlags: {} } as never);
      const warned = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      expect(await service().deleteOrder('o1')).toBe(false);
      expect(await service().deleteOrders(['o1', 'o_take'])).toEqual({ successCount: 0, failCount: 2 });
      expect(warned.mock.calls.map((call) => call[0])).toEqual([
        '[orderService] deleteOrder rejected: billDelete feature is disabled by administrator.',
        '[orderService] deleteOrders rejected: billDelete feature is disabled by administrator.',
      ]);
      expect(await h.queued()).toEqual([]);
      expect(h.consumptionCalls).toEqual([]);
    });

    it('soft-deletes an order with its lines, gives its stock back and audits it; a missing order answers false', async () => {
      expect(await service().deleteOrder('o1')).toBe(true);
      expect(await h.rows("SELECT id FROM order_items WHERE deleted_at IS NULL AND order_id = 'o1'")).toEqual([]);
      expect(Number((await h.row('orders', 'o1'))?.deleted_at)).toBeGreaterThan(0);
      expect(await h.row('tables', 't1')).toMatchObject({ status: 'EMPTY' });
      expect(h.consumptionCalls).toEqual([{ operation: 'reverseConsumeForOrder', orderId: 'o1' }]);
      const [audit] = await h.rows('SELECT action, payload FROM audit_logs');
      expect(audit.action).toBe('DELETE_ORDER');
      expect(JSON.parse(String(audit.payload))).toEqual({ orderId: 'o1', orderNumber: 51, totalAmount: 567, reason: 'Manual order deletion' });
      expect(await service().deleteOrder('o1')).toBe(false);
    });

    it('frees an order\'s own table only when no other open order of any age remains on it', async () => {
      await h.tables([{ id: 't1', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o_other' }]);
      await h.orders([{ id: 'o_other', order_number: 56, table_id: 't1', status: 'PENDING_ACCEPTANCE', created_at: Date.now() - 3 * DAY }]);
      await service().deleteOrder('o1');
      expect(await h.row('tables', 't1')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_other' });
      await service().deleteOrder('o_other');
      expect(await h.row('tables', 't1')).toMatchObject({ status: 'EMPTY' });
    });

    it('deletes several at once, counting missing ids as failed, and audits only a batch that went through', async () => {
      expect(await service().deleteOrders(['o1', 'o_take', 'gone'])).toEqual({ successCount: 2, failCount: 1 });
      expect((await h.rows('SELECT action, entity_id FROM audit_logs ORDER BY entity_id')).map((row) => `${row.action} ${row.entity_id}`)).toEqual([
        'DELETE_ORDER o1',
        'DELETE_ORDER o_take',
      ]);
      expect(await h.row('tables', 't1')).toMatchObject({ status: 'EMPTY' });

      await h.reset();
      await h.orders([{ id: 'o3', order_number: 57 }]);
      const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const stop = h.core.failWhere('db_batch', () => true);
      expect(await service().deleteOrders(['o3'])).toEqual({ successCount: 0, failCount: 1 });
      stop();
      expect(errors).toHaveBeenCalledWith('Failed to batch delete orders:', expect.anything());
      expect(await h.rows('SELECT id FROM audit_logs')).toEqual([]);
      expect(await h.row('orders', 'o3')).toMatchObject({ deleted_at: null });
    });

    it('resets the business day by destroying its orders and lines, queuing nothing and leaving tables be', async () => {
      await h.orders([{ id: 'o_old', order_number: 58, created_at: Date.now() - 3 * DAY }]);
      const tables = await h.snapshot('tables');
      await service().resetTodayOrders();
      expect(await h.rows('SELECT id FROM orders')).toEqual([{ id: 'o_old' }]);
      expect(await h.rows('SELECT id FROM order_items')).toEqual([]);
      expect(await h.queued()).toEqual([]);
      expect(await h.rows('SELECT id FROM audit_logs')).toEqual([]);
      expect(await h.snapshot('tables')).toBe(tables);

      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      const stop = h.core.failWhere('db_query', () => true);
      await expect(service().resetTodayOrders()).rejects.toBeTruthy();
      stop();
    });
  });
});
