// Lines the LAN hub left off a bill another terminal had settled, on the real core: they are billed
// on a new order of the same table with their kitchen state, leave this copy of the paid bill
// (whose figures stay), and the cashier is told which order and which dishes.
import { describe, expect, it, vi } from 'vitest';
import { useOrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

describe('lines left off a settled bill', { timeout: 60000 }, () => {
  const h = useOrderHarness();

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

  it.each([
    // This terminal's raise of 1 to 3 on a bill settled elsewhere: 2 leave its line, which keeps the paid 1.
    ['a raise this terminal made', { quantity: 2 }, {}, { quantity: 1, printed_quantity: 1, deleted_at: null }, { quantity: 2, printed_quantity: 1 }],
    // The hub's own line, already taken off the paid bill by the hub: only billed, with the kitchen's share it names.
    ['a line the hub took off', { quantity: 3, printedQuantity: 0 }, { takenOff: true }, { quantity: 3, printed_quantity: 2, deleted_at: 900 }, { quantity: 3, printed_quantity: 0 }],
  ])('bills %s in the quantity named', async (_name, notice, options, kept, billed) => {
    const { billUnbilledLines } = await import('./unbilledLines');
    await h.tables([{ id: 't4', name: 'T4', status: 'EMPTY' }]);
    await h.orders([{ id: 'paid', order_number: 26071400012, status: 'PAID', table_id: 't4', table_name: 'T4', subtotal: 220, total_amount: 231, payment_mode: 'CASH' }]);
    const stored = 'takenOff' in options ? { quantity: 3, printed_quantity: 2, deleted_at: 900 } : { quantity: 3, printed_quantity: 2 };
    await h.lines([{ id: 'dal', order_id: 'paid', menu_item_id: 'm2', name: 'Dal Makhani', price: 220, kot_printed: 0, ...stored }]);
    const queuedBefore = (await h.queued()).filter((row) => row.entity_id === 'dal').length;

    await billUnbilledLines([{ id: 'dal', orderId: 'paid', ...notice }], options);

    expect(await h.rows("SELECT quantity, printed_quantity, deleted_at FROM order_items WHERE id = 'dal'")).toEqual([kept]);
    expect((await h.queued()).filter((row) => row.entity_id === 'dal').length).toBe(queuedBefore);
    const [created] = await h.rows("SELECT id FROM orders WHERE id <> 'paid'");
    expect(await h.rows('SELECT name, quantity, printed_quantity FROM order_items WHERE order_id = ?', [created.id])).toEqual([{ name: 'Dal Makhani', ...billed }]);
  });

  it('leaves everything as it was when the lines are no longer there', async () => {
    const { billUnbilledLines } = await import('./unbilledLines');
    await h.orders([{ id: 'paid', status: 'PAID', subtotal: 200, total_amount: 210 }]);
    const before = await h.snapshot('orders', 'order_items', 'sync_queue');
    await billUnbilledLines([{ id: 'gone', orderId: 'paid' }]);
    expect(await h.snapshot('orders', 'order_items', 'sync_queue')).toBe(before);
  });
});
