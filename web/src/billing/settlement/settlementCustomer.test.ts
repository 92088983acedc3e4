// The settlement panel's customer writes on the real core: a redemption deducts points and applies
// its discount together or not at all, and a name-only customer is reused and never queued for sync.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startOrderHarness, type OrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

describe('settlement customer writes on the real core', { timeout: 60000 }, () => {
  let h: OrderHarness;
  let panel: typeof import('./settlementCustomer');
  const points = async () => Number((await h.row('customers', 'c1'))?.loyalty_points);
  const discount = async () => Number((await h.row('orders', 'o1'))?.discount_amount ?? 0);

  beforeAll(async () => {
    h = await startOrderHarness();
    panel = await import('./settlementCustomer');
  }, 30000);

  afterAll(async () => {
    await h?.stop();
  });

  beforeEach(async () => {
    await h.reset();
    for (const table of ['customers', 'loyalty_transactions']) {
      await h.core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE rowid >= 0`, params: [] });
    }
    h.modules.useAuthStore.setState({ currentStaffRole: 'CASHIER', currentStaffId: 's1', currentStaffName: 'Asha' } as never);
    await h.orders([{ id: 'o1', order_number: 5, subtotal: 1000, gst_amount: 50, total_amount: 1050 }]);
    await h.lines([{ id: 'l1', order_id: 'o1', menu_item_id: 'm1', price: 1000, quantity: 1 }]);
    await h.insert('customers', [{ id: 'c1', name: 'Ravi', phone: '9876543210', loyalty_points: 500, due_amount: 0, total_visits: 1, total_spent: 0 }]);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('redeems points and applies the flat discount in one write', async () => {
    const { order, discount: amount } = await panel.redeemPointsAsDiscount('o1', 'c1', 300);
    expect(amount).toBeCloseTo(30);
    expect(order.discountAmount).toBeCloseTo(30);
    expect(order.discountReason).toBe('Loyalty Points Redemption');
    expect(await points()).toBe(200);
  });

  it.each([
    // subtotal 1000 at 0.1 a point absorbs 10000 points
    ['more than the bill absorbs', 1000, 20000, 10000, 1000],
    ['exactly what the bill absorbs', 1000, 10000, 10000, 1000],
    ['less than the bill absorbs', 1000, 300, 300, 30],
    ['the minimum on a small bill', 5, 400, 200, 5],
  ])('deducts only the points the applied discount uses: %s', async (_case, subtotal, wanted, used, applied) => {
    await h.core.invoke('db_execute_raw', { sql: 'UPDATE orders SET subtotal = ? WHERE id = ?', params: [subtotal, 'o1'] });
    await h.core.invoke('db_execute_raw', { sql: 'UPDATE customers SET loyalty_points = 30000 WHERE id = ?', params: ['c1'] });
    const result = await panel.redeemPointsAsDiscount('o1', 'c1', wanted);
    expect(result.points).toBe(used);
    expect(result.discount).toBeCloseTo(applied);
    expect(result.order.discountAmount).toBeCloseTo(applied);
    expect(await points()).toBe(30000 - used);
  });

  it.each([
    ['below the minimum', 100, /Minimum 200 points required to redeem/],
    ['above the stored balance', 600, /Insufficient points. Available: 500/],
  ])('refuses a redemption %s, changing nothing', async (_case, wanted, message) => {
    await expect(panel.redeemPointsAsDiscount('o1', 'c1', wanted)).rejects.toThrow(message);
    expect(await points()).toBe(500);
    expect(await discount()).toBe(0);
  });

  it('keeps the points when the discount fails', async () => {
    vi.spyOn(h.modules.orderService, 'applyCustomDiscount').mockRejectedValue(new Error('discount refused'));
    await expect(panel.redeemPointsAsDiscount('o1', 'c1', 300)).rejects.toThrow('discount refused');
    expect(await points()).toBe(500);
    expect(await h.rows('SELECT * FROM loyalty_transactions')).toEqual([]);
  });

  it('creates a name-only customer once, reuses it, and queues no sync row for it', async () => {
    const first = await panel.findOrCreateNamedCustomer('Table Guest');
    const again = await panel.findOrCreateNamedCustomer('Table Guest');
    expect(again.id).toBe(first.id);
    expect(first).toMatchObject({ name: 'Table Guest', phone: '', totalVisits: 1, loyaltyPoints: 0, dueAmount: 0 });
    const stored = await h.rows("SELECT name, phone, total_visits, restaurant_id FROM customers WHERE name = 'Table Guest'");
    expect(stored).toEqual([{ name: 'Table Guest', phone: '', total_visits: 1, restaurant_id: 'rest_orders' }]);
    expect((await h.queued()).filter((row) => row.entity_type === 'customers')).toEqual([]);
  });
});
