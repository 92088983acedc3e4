// Lines the LAN hub left off a bill another terminal had settled, on the real core: they are billed
// on a new order of the same table with their kitchen state, leave this copy of the paid bill
// (whose figures stay), and the cashier is told which order and which dishes.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startOrderHarness, type OrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

describe('lines left off a settled bill', { timeout: 60000 }, () => {
  let h: OrderHarness;

  beforeAll(async () => {
    h = await startOrderHarness();
  }, 30000);

  afterAll(async () => {
    await h?.stop();
  });

  beforeEach(async () => {
    await h.reset();
  });

  it('bills them on a new order of the table and says which order and dishes', async () => {
    const { billUnbilledLines, UNBILLED_TITLE } = await import('./unbilledLines');
    const { useAlertStore } = await import('../../shell/kit/alertStore');
    await h.tables([{ id: 't4', name: 'T4', status: 'EMPTY' }]);
    await h.orders([
      { id: 'paid', order_number: 26071400012, status: 'PAID', table_id: 't4', table_name: 'T4', subtotal: 200, gst_amount: 10, total_amount: 210, payment_mode: 'CASH' },
    ]);
    await h.lines([
      { id: 'kebab', order_id: 'paid', menu_item_id: 'm1', name: 'Seekh Kebab', price: 200, quantity: 1, kot_printed: 1, printed_quantity: 1 },
      { id: 'dal', order_id: 'paid', menu_item_id: 'm2', kot_status: 'READY', name: 'Dal Makhani', price: 220, quantity: 2, kot_printed: 1, printed_quantity: 2 },
    ]);
    const paidBefore = await h.row('orders', 'paid');

    await billUnbilledLines([{ id: 'dal', orderId: 'paid' }]);

    expect(await h.row('orders', 'paid')).toEqual(paidBefore);
    expect((await h.rows("SELECT id FROM order_items WHERE order_id = 'paid'")).map((line) => line.id)).toEqual(['kebab']);
    const [created] = await h.rows("SELECT * FROM orders WHERE id <> 'paid'");
    expect(created).toMatchObject({ status: 'ACTIVE', table_id: 't4', table_name: 'T4', subtotal: 440, gst_amount: 22, total_amount: 462 });
    expect(await h.rows('SELECT name, quantity, kot_printed, printed_quantity, kot_status FROM order_items WHERE order_id = ?', [created.id])).toEqual([
      { name: 'Dal Makhani', quantity: 2, kot_printed: 1, printed_quantity: 2, kot_status: 'READY' },
    ]);
    expect(await h.row('tables', 't4')).toMatchObject({ status: 'OCCUPIED', current_order_id: created.id });
    const alert = useAlertStore.getState();
    expect(alert.title).toBe(UNBILLED_TITLE);
    expect(alert.message).toBe(
      `Order #12 was already settled on another terminal, so Dal Makhani x2 did not go on its bill. It is now on order #${Number(created.order_number) % 100000} for Table T4.`,
    );
  });

  it('leaves everything as it was when the lines are no longer there', async () => {
    const { billUnbilledLines } = await import('./unbilledLines');
    await h.orders([{ id: 'paid', status: 'PAID', subtotal: 200, total_amount: 210 }]);
    const before = await h.snapshot('orders', 'order_items', 'sync_queue');
    await billUnbilledLines([{ id: 'gone', orderId: 'paid' }]);
    expect(await h.snapshot('orders', 'order_items', 'sync_queue')).toBe(before);
  });
});
