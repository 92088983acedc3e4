// Hold and recall from the billing screen on the real core: a cart never saved is created (with
// its number) and parked, its table asks for the bill instead of being freed; recall brings the
// lines back and the table into use.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startOrderHarness, type OrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

describe('hold and recall on the real core', { timeout: 60000 }, () => {
  let h: OrderHarness;
  let actions: typeof import('./billingActions');
  let store: typeof import('./cartStore').useOrderStore;

  beforeAll(async () => {
    h = await startOrderHarness();
    actions = await import('./billingActions');
    store = (await import('./cartStore')).useOrderStore;
  }, 30000);
  afterAll(async () => h?.stop());
  beforeEach(async () => {
    await h.reset();
    store.getState().reset();
    h.modules.useAuthStore.setState({ currentStaffId: 's1', currentStaffName: 'Asha', gstRate: 5 } as never);
    await h.tables([{ id: 't1', name: 'T-1' }]);
  });

  it('holds an unsaved cart as a numbered order and leaves its table BILL_REQUESTED; recall restores it', async () => {
    store.getState().setActiveOrder({ id: '', orderType: 'DINE_IN', tableId: 't1', tableName: 'T-1' });
    store.getState().addItem({ id: 'm1', name: 'Dal', price: 120 });
    store.getState().addItem({ id: 'm2', name: 'Naan', price: 40 }, 'Butter', 50);
    store.getState().addItem({ id: 'm1', name: 'Dal', price: 120 });

    expect(await actions.holdCurrentOrder()).toBe(true);
    expect(store.getState().cart).toEqual([]);
    expect(store.getState().activeOrder).toBeNull();
    const [order] = await h.rows('SELECT id, status, order_number, table_id FROM orders');
    expect(order).toMatchObject({ status: 'ON_HOLD', table_id: 't1' });
    expect(Number(order.order_number)).toBeGreaterThan(0);
    expect((await h.row('tables', 't1'))?.status).toBe('BILL_REQUESTED');
    const lines = await h.rows('SELECT menu_item_id, quantity, price FROM order_items WHERE order_id = ? ORDER BY menu_item_id', [order.id]);
    expect(lines).toEqual([
      { menu_item_id: 'm1', quantity: 2, price: 120 },
      { menu_item_id: 'm2', quantity: 1, price: 50 },
    ]);
    const held = await actions.loadHeldOrders();
    expect(held?.map((o) => o.id)).toEqual([order.id]);

    expect(await actions.recallHeldOrder(String(order.id))).toBe(true);
    expect(store.getState().activeOrder?.id).toBe(order.id);
    expect(store.getState().cart.map((line) => `${line.menuItemId} ${line.quantity}`).sort()).toEqual(['m1 2', 'm2 1']);
    expect((await h.row('orders', String(order.id)))?.status).toBe('ACTIVE');
    expect((await h.row('tables', 't1'))?.status).toBe('OCCUPIED');
  });

  it('lists held orders with only the columns the recall list draws, counting their lines', async () => {
    const at = Date.now() - 60_000;
    await h.orders([
      { id: 'held_old', status: 'ON_HOLD', order_number: 26121600007, daily_seq: 7, table_name: 'T-1', total_amount: 315, created_at: at - 1000 },
      { id: 'held_new', status: 'ON_HOLD', order_number: 26121600009, table_name: 'TAKEAWAY', total_amount: 99.5, created_at: at },
      { id: 'live', status: 'ACTIVE', order_number: 26121600008, created_at: at },
    ]);
    await h.lines([
      { id: 'l1', order_id: 'held_old', menu_item_id: 'm1' },
      { id: 'l2', order_id: 'held_old', menu_item_id: 'm2' },
      { id: 'l3', order_id: 'held_new', menu_item_id: 'm1' },
      { id: 'l4', order_id: 'live', menu_item_id: 'm3' },
    ]);
    h.core.clearCalls();

    expect(await actions.loadHeldOrders()).toEqual([
      { id: 'held_new', orderNumber: 26121600009, dailySeq: 9, status: 'ON_HOLD', tableName: 'TAKEAWAY', totalAmount: 99.5, createdAt: new Date(at).toISOString(), lineCount: 1 },
      { id: 'held_old', orderNumber: 26121600007, dailySeq: 7, status: 'ON_HOLD', tableName: 'T-1', totalAmount: 315, createdAt: new Date(at - 1000).toISOString(), lineCount: 2 },
    ]);
    const reads = h.core.argsOf('db_query');
    expect(reads.map((read) => read.table)).toEqual(['orders', 'order_items']);
    expect(reads[0].options).toMatchObject({ columns: ['id', 'status', 'order_number', 'daily_seq', 'table_name', 'total_amount', 'created_at'] });
    expect(reads[1].options).toMatchObject({ columns: ['order_id'] });
  });

  it('leaves no discount of the held order on the next cart', async () => {
    store.getState().setActiveOrder({ id: '', orderType: 'TAKEAWAY' });
    store.getState().addItem({ id: 'm1', name: 'Dal', price: 200 });
    const saved = await actions.saveCurrentOrder();
    await store.getState().applyDiscount(saved.id, 100);
    expect(store.getState().localDiscount).toBe(100);

    expect(await actions.holdCurrentOrder()).toBe(true);
    store.getState().addItem({ id: 'm2', name: 'Naan', price: 100 });
    expect(store.getState().localDiscount).toBe(0);
    expect(store.getState().getTotal()).toBeCloseTo(105);
  });
});
