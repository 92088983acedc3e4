// Lines the LAN hub left off a bill another terminal had settled, on the real core: they are billed
// on a new order of the same table with their kitchen state, leave this copy of the paid bill
// (whose figures stay), and the cashier is told which order and which dishes.
import { describe, expect, it, vi } from 'vitest';
import { ORDER_RESTAURANT, useOrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));
// The settled order is read between the read of its lines and the write that bills them: a test
// can change a line there, as another writer might.
vi.mock('./orderLookup', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./orderLookup')>();
  return { ...actual, getOrder: vi.fn(actual.getOrder) };
});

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

  /** Orders #12 (T4) and #13 (T5), settled, with a dish each not on their bills: Dal and Naan. */
  async function twoPaidOrdersWithALineEach(): Promise<void> {
    await h.tables([{ id: 't4', name: 'T4', status: 'EMPTY' }, { id: 't5', name: 'T5', status: 'EMPTY' }]);
    await h.orders([
      { id: 'paid4', order_number: 26071400012, status: 'PAID', table_id: 't4', table_name: 'T4', subtotal: 200, total_amount: 210, payment_mode: 'CASH' },
      { id: 'paid5', order_number: 26071400013, status: 'PAID', table_id: 't5', table_name: 'T5', subtotal: 200, total_amount: 210, payment_mode: 'CASH' },
    ]);
    await h.lines([
      { id: 'dal', order_id: 'paid4', menu_item_id: 'm2', name: 'Dal Makhani', price: 220, quantity: 1 },
      { id: 'naan', order_id: 'paid5', menu_item_id: 'm3', name: 'Butter Naan', price: 60, quantity: 2 },
    ]);
  }

  it('tells of every order billed in one look in one message', async () => {
    const { billUnbilledLines } = await import('./unbilledLines');
    const { useAlertStore } = await import('../../shell/kit/alertStore');
    await twoPaidOrdersWithALineEach();

    await billUnbilledLines([{ id: 'dal', orderId: 'paid4' }, { id: 'naan', orderId: 'paid5' }]);

    const message = useAlertStore.getState().message;
    expect(message).toContain('Order #12 was already settled on another terminal, so Dal Makhani x1 did not go on its bill.');
    expect(message).toContain('Order #13 was already settled on another terminal, so Butter Naan x2 did not go on its bill.');
    expect(await h.rows("SELECT id FROM order_items WHERE order_id IN ('paid4', 'paid5')")).toEqual([]);
  });

  it('bills every order it can when one fails, each line leaving the queue in the write that bills it', async () => {
    const { billUnbilledLines } = await import('./unbilledLines');
    const { getOrder } = await import('./orderLookup');
    await twoPaidOrdersWithALineEach();
    await h.insert('sync_queue', [
      { id: 'q-dal', entity_id: 'dal' },
      { id: 'q-naan', entity_id: 'naan' },
    ], { restaurant_id: ORDER_RESTAURANT, entity_type: 'order_items', operation: 'CREATE', payload: '{}', synced: 0, created_at: 1 });
    vi.mocked(getOrder).mockRejectedValueOnce(new Error('the order could not be read'));

    await expect(
      billUnbilledLines([
        { id: 'dal', orderId: 'paid4', queueRowIds: ['q-dal'] },
        { id: 'naan', orderId: 'paid5', queueRowIds: ['q-naan'] },
      ]),
    ).rejects.toThrow('the order could not be read');

    expect(await h.rows("SELECT order_id FROM order_items WHERE name = 'Butter Naan' AND order_id <> 'paid5'")).toHaveLength(1);
    expect(await h.rows("SELECT id, synced FROM sync_queue WHERE id IN ('q-dal', 'q-naan') ORDER BY id")).toEqual([
      { id: 'q-dal', synced: 0 },
      { id: 'q-naan', synced: 1 },
    ]);
    expect(await h.rows("SELECT id FROM order_items WHERE order_id = 'paid4'")).toEqual([{ id: 'dal' }]);
  });

  it('bills the part of a line named when this terminal raised it on a bill settled elsewhere', async () => {
    const { billUnbilledLines } = await import('./unbilledLines');
    await h.tables([{ id: 't4', name: 'T4', status: 'EMPTY' }]);
    await h.orders([{ id: 'paid', order_number: 26071400012, status: 'PAID', table_id: 't4', table_name: 'T4', subtotal: 220, total_amount: 231, payment_mode: 'CASH' }]);
    // Raised from 1 to 3 here: 2 leave the line, which keeps the paid 1.
    await h.lines([{ id: 'dal', order_id: 'paid', menu_item_id: 'm2', name: 'Dal Makhani', price: 220, kot_printed: 0, quantity: 3, printed_quantity: 2 }]);
    const queuedBefore = (await h.queued()).filter((row) => row.entity_id === 'dal').length;

    // The kitchen marks the line ready after it was read here: that change stays.
    const { getOrder } = await import('./orderLookup');
    const readOrder = vi.mocked(getOrder).getMockImplementation()!;
    vi.mocked(getOrder).mockImplementationOnce(async (id) => {
      await h.core.invoke('db_execute_raw', { sql: "UPDATE order_items SET kot_status = 'READY' WHERE id = 'dal'", params: [] });
      return readOrder(id);
    });

    await billUnbilledLines([{ id: 'dal', orderId: 'paid', quantity: 2 }]);

    expect(await h.rows("SELECT quantity, printed_quantity, deleted_at FROM order_items WHERE id = 'dal'")).toEqual([{ quantity: 1, printed_quantity: 1, deleted_at: null }]);
    expect(await h.rows("SELECT kot_status FROM order_items WHERE id = 'dal'")).toEqual([{ kot_status: 'READY' }]);
    expect((await h.queued()).filter((row) => row.entity_id === 'dal').length).toBe(queuedBefore);
    const [created] = await h.rows("SELECT id FROM orders WHERE id <> 'paid'");
    expect(await h.rows('SELECT name, quantity, printed_quantity FROM order_items WHERE order_id = ?', [created.id])).toEqual([
      { name: 'Dal Makhani', quantity: 2, printed_quantity: 1 },
    ]);
  });

  describe('the hub\'s own lines it noted as left off', () => {
    const sql = (sql: string, params: unknown[] = []) => h.core.invoke('db_execute_raw', { sql, params });
    const note = (id: string, line: string, quantity: number, printed: number, restaurant = ORDER_RESTAURANT) =>
      sql(
        'INSERT INTO unbilled_line_notices (id, restaurant_id, line_id, order_id, quantity, printed_quantity, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)',
        [id, restaurant, line, 'paid', quantity, printed, Date.now()],
      );
    const seedPaidBill = async (dalPrice = 220) => {
      await h.tables([{ id: 't4', name: 'T4', status: 'EMPTY' }]);
      await h.orders([{ id: 'paid', order_number: 26071400012, status: 'PAID', table_id: 't4', table_name: 'T4', subtotal: 260, total_amount: 273, payment_mode: 'CASH' }]);
      // The hub took Dal off the paid bill and cut the naan back to the 1 billed.
      await h.lines([
        { id: 'kebab', order_id: 'paid', menu_item_id: 'm1', name: 'Seekh Kebab', price: 200, quantity: 1, kot_printed: 1, printed_quantity: 1 },
        { id: 'dal', order_id: 'paid', menu_item_id: 'm2', kot_status: 'READY', name: 'Dal Makhani', price: dalPrice, quantity: 3, kot_printed: 1, printed_quantity: 2, deleted_at: 900 },
        { id: 'naan', order_id: 'paid', menu_item_id: 'm3', name: 'Butter Naan', price: 60, quantity: 1, kot_printed: 1, printed_quantity: 1 },
      ]);
      await note('n1', 'dal', 3, 2);
      await note('n2', 'naan', 2, 1);
    };
    /** Waits, without timers (they are faked), until a look that runs on its own is done. */
    const settled = async (done: () => Promise<boolean>) => {
      for (let turn = 0; turn < 500 && !(await done()); turn++) await new Promise((resolve) => setImmediate(resolve));
    };
    const billedElsewhere = async () => {
      const created = await h.rows("SELECT id, table_id, subtotal FROM orders WHERE id <> 'paid'");
      const lines = await h.rows("SELECT name, quantity, printed_quantity FROM order_items WHERE order_id <> 'paid' ORDER BY name");
      return { created: created.map(({ table_id, subtotal }) => ({ table_id, subtotal })), lines };
    };

    it('bills them once on a new order of the table, however many look at once, and the notes leave with them', async () => {
      const { billHubUnbilledLines } = await import('./unbilledLines');
      await seedPaidBill();
      await note('n3', 'gone', 1, 0);
      await note('other', 'dal', 3, 0, 'another_restaurant');
      const paidBefore = await h.snapshot('order_items');

      await Promise.all([billHubUnbilledLines(), billHubUnbilledLines()]);
      await billHubUnbilledLines();

      expect(await billedElsewhere()).toEqual({
        created: [{ table_id: 't4', subtotal: 780 }],
        lines: [
          { name: 'Butter Naan', quantity: 2, printed_quantity: 1 },
          { name: 'Dal Makhani', quantity: 3, printed_quantity: 2 },
        ],
      });
      // The hub's copy of the paid bill is as the hub left it; another restaurant's note waits for it.
      expect(JSON.parse(await h.snapshot('order_items')).order_items.filter((line: { order_id: string }) => line.order_id === 'paid')).toEqual(
        JSON.parse(paidBefore).order_items,
      );
      expect(await h.rows('SELECT id FROM unbilled_line_notices WHERE billed_at IS NULL')).toEqual([{ id: 'other' }]);
    });

    it('keeps the notes while billing fails, and bills them at a later look, also when no event comes', async () => {
      const { billHubUnbilledLines, HUB_BILLING_RETRY_MS } = await import('./unbilledLines');
      await seedPaidBill(-220);
      const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      try {
        await billHubUnbilledLines();
        expect(errors).toHaveBeenCalled();
        expect(await billedElsewhere()).toEqual({ created: [], lines: [] });
        expect((await h.rows('SELECT id FROM unbilled_line_notices ORDER BY id')).map((row) => row.id)).toEqual(['n1', 'n2']);

        // Still failing when it looks again on its own: it waits longer before the next try.
        const failures = errors.mock.calls.length;
        await vi.advanceTimersByTimeAsync(HUB_BILLING_RETRY_MS.first);
        await settled(async () => errors.mock.calls.length > failures);
        expect(await billedElsewhere()).toEqual({ created: [], lines: [] });

        await sql("UPDATE order_items SET price = 220 WHERE id = 'dal'");
        await vi.advanceTimersByTimeAsync(HUB_BILLING_RETRY_MS.first);
        expect(await billedElsewhere()).toEqual({ created: [], lines: [] });
        await vi.advanceTimersByTimeAsync(HUB_BILLING_RETRY_MS.first);
        await settled(async () => (await billedElsewhere()).created.length > 0);
        expect((await billedElsewhere()).created).toEqual([{ table_id: 't4', subtotal: 780 }]);
        expect(await h.rows('SELECT id FROM unbilled_line_notices WHERE billed_at IS NULL')).toEqual([]);
      } finally {
        vi.useRealTimers();
        errors.mockRestore();
      }
    });

    it('stops looking on its own once the hub stops or the user signs out, also when a look was running', async () => {
      const { billHubUnbilledLines, stopHubBillingRetries, HUB_BILLING_RETRY_MS } = await import('./unbilledLines');
      await seedPaidBill(-220);
      const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      try {
        await billHubUnbilledLines();
        stopHubBillingRetries();
        // The hub stops while a look is failing.
        errors.mockImplementationOnce(() => stopHubBillingRetries());
        await billHubUnbilledLines();
        const failures = errors.mock.calls.length;
        await vi.advanceTimersByTimeAsync(HUB_BILLING_RETRY_MS.longest * 2);
        await settled(async () => errors.mock.calls.length > failures);
        expect(errors.mock.calls.length).toBe(failures);
        expect((await h.rows('SELECT id FROM unbilled_line_notices WHERE billed_at IS NULL ORDER BY id')).map((row) => row.id)).toEqual(['n1', 'n2']);
      } finally {
        vi.useRealTimers();
        errors.mockRestore();
      }
    });
  });

  it('leaves everything as it was when the lines are no longer there', async () => {
    const { billUnbilledLines } = await import('./unbilledLines');
    await h.orders([{ id: 'paid', status: 'PAID', subtotal: 200, total_amount: 210 }]);
    const before = await h.snapshot('orders', 'order_items', 'sync_queue');
    await billUnbilledLines([{ id: 'gone', orderId: 'paid' }]);
    expect(await h.snapshot('orders', 'order_items', 'sync_queue')).toBe(before);
  });
});
