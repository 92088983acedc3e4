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
