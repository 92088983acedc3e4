// The writes of a KOT tap and a settle on the real core: a new order answers the rows it wrote
// exactly as a read gives them; a line write-back that read the order before a settle's payment
// mode keeps that mode; a settle stores mode and PAID in one write, refuses an order already
// PAID, and leaves nothing behind when it fails.
import { describe, expect, it, vi } from 'vitest';
import { useOrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const LINES = [
  { menuItemId: 'm1', name: 'Dal Makhani', price: 240, quantity: 2 },
  { menuItemId: 'm2', name: 'Butter Naan', price: 45.5, quantity: 3, notes: 'less butter' },
];

describe('KOT and settle writes on the real core', { timeout: 60000 }, () => {
  const h = useOrderHarness();

  async function newOrder() {
    await h.tables([{ id: 't_kot', name: 'K1', section_name: 'Roof' }]);
    return h.modules.orderService.createOrder({
      items: LINES,
      subtotal: 616.5,
      gstRate: 5,
      gstAmount: 30.83,
      discountAmount: 0,
      totalAmount: 647.33,
      staffId: 's1',
      staffName: 'Ravi',
      tableId: 't_kot',
      tableName: 'K1',
      sectionName: '',
    });
  }

  it('answers a new order as a read of it gives it, with the room taken from its table', async () => {
    const created = await newOrder();
    const read = await h.modules.orderService.getOrder(created.id);
    expect(created).toEqual(read);
    expect(read.sectionName).toBe('Roof');
    expect(read.items.map((line) => [line.name, line.quantity, line.notes ?? null])).toEqual([
      ['Dal Makhani', 2, null],
      ['Butter Naan', 3, 'less butter'],
    ]);
    expect(await h.row('tables', 't_kot')).toMatchObject({ status: 'OCCUPIED', current_order_id: created.id });
  });

  it('keeps a payment mode stored between a line write-back reading the order and writing its totals', async () => {
    const { orderCollection } = await import('../../shell/bridge/dbBridge');
    const { prepareTotalsWithRow } = await import('./orderLines');
    const { database, orderService } = h.modules;
    const created = await newOrder();
    // The KOT's background write-back reads the order; the settle's payment lands inside that write.
    await database.write(async () => {
      const stale = await orderCollection.find(created.id);
      await orderService.setPaymentMode(created.id, 'CASH');
      await database.batch(prepareTotalsWithRow(stale, { subtotal: 616.5, at: Date.now() }));
    });
    expect(await h.row('orders', created.id)).toMatchObject({ payment_mode: 'CASH', subtotal: 616.5 });
    await expect(orderService.updateOrderStatus(created.id, 'PAID', { settleOnce: true })).resolves.toMatchObject({
      status: 'PAID',
      paymentMode: 'CASH',
    });
  });

  it('settles mode and PAID in one write, refuses a second settle, and stores nothing from a refused one', async () => {
    const { orderService } = h.modules;
    const { OrderAlreadySettledError } = await import('./orderSettlement');
    const created = await newOrder();
    const before = await h.snapshot('orders', 'order_items', 'sync_queue');
    await expect(orderService.updateOrderStatus(created.id, 'PAID', { settleOnce: true, payment: { mode: 'BARTER' } })).rejects.toThrow(
      'Cannot mark order as PAID: Invalid or missing payment mode "BARTER".',
    );
    expect(await h.snapshot('orders', 'order_items', 'sync_queue')).toBe(before);

    let committedStatus: unknown;
    const settled = await orderService.updateOrderStatus(created.id, 'PAID', {
      settleOnce: true,
      payment: { mode: 'SPLIT', amounts: { cashAmount: 300, upiAmount: 347.33 } },
      onCommitted: () => {
        committedStatus = 'called';
      },
    });
    expect(committedStatus).toBe('called');
    expect(settled).toMatchObject({ status: 'PAID', paymentMode: 'SPLIT', splitCashAmount: 300, splitUpiAmount: 347.33 });
    // The payment's own row, with the mode and split the order held before it.
    const queued = (await h.queued()).filter((row) => row.entity_id === created.id).map((row) => row.payload);
    expect(queued).toContainEqual({
      payment_mode: 'SPLIT',
      split_cash_amount: 300,
      split_upi_amount: 347.33,
      base_columns: { payment_mode: null, split_cash_amount: 0, split_upi_amount: 0 },
    });

    await expect(orderService.updateOrderStatus(created.id, 'PAID', { settleOnce: true, payment: { mode: 'UPI' } })).rejects.toBeInstanceOf(
      OrderAlreadySettledError,
    );
    expect(await h.row('orders', created.id)).toMatchObject({ status: 'PAID', payment_mode: 'SPLIT', split_cash_amount: 300 });
  });

  it('leaves an order already PAID exactly as paid when a settle is pressed again, and only frees its table', async () => {
    const { orderService } = h.modules;
    const { settleOrder } = await import('../settlement/settlementFlow');
    const created = await newOrder();
    await orderService.updateOrderStatus(created.id, 'PAID', { settleOnce: true, payment: { mode: 'CASH' } });
    // This terminal still shows the table held by the order, which another terminal settled.
    await h.core.invoke('db_execute_raw', { sql: "UPDATE tables SET status = 'OCCUPIED', current_order_id = ? WHERE id = 't_kot'", params: [created.id] });
    const paid = await orderService.getOrder(created.id);
    const before = await h.snapshot('orders', 'order_items');
    const queuedOrders = async () => (await h.queued()).filter((row) => row.entity_type !== 'tables');
    const queuedBefore = await queuedOrders();

    const outcome = await settleOrder({
      order: paid, mode: 'UPI', customer: null, billText: null, whatsAppNumber: null, restaurant: { name: 'Cafe', address: '', gstNumber: 'N/A' },
    });
    expect(outcome).toBe('left');
    expect(await h.snapshot('orders', 'order_items')).toBe(before);
    expect(await queuedOrders()).toEqual(queuedBefore);
    expect(await h.row('tables', 't_kot')).toMatchObject({ status: 'EMPTY', current_order_id: null });
  });
});
