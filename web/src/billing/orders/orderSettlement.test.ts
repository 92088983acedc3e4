// Status changes, settled-bill edits, discounts and payment details on the real core: the PAID
// mode check, what each status does to lines, tables, stock and the audit trail, the consumption
// retry, who may edit a settled bill (roles × statuses × override tokens), and the discount rules.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useOrderHarness } from '../../test/orderFixtures';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const HOUR = 3_600_000;

describe('status changes and settlement on the real core', { timeout: 60000 }, () => {
  const h = useOrderHarness();
  const service = () => h.modules.orderService;
  const consumption = () => h.consumptionCalls.map((call) => `${call.operation} ${'orderId' in call ? call.orderId : ''}`.trim());
  const auditRows = async () =>
    (await h.rows('SELECT action, entity_id, payload FROM audit_logs ORDER BY rowid')).map((row) => ({
      action: String(row.action),
      entity_id: String(row.entity_id),
      payload: JSON.parse(String(row.payload)) as Record<string, unknown>,
    }));

  beforeEach(async () => {
    h.modules.useAuthStore.setState({ currentStaffRole: 'CASHIER', currentStaffId: 's1', currentStaffName: 'Asha' } as never);
    await h.tables([
      { id: 't1', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o1' },
      { id: 't2', name: 'T-2', section_name: 'Garden' },
    ]);
    await h.orders([
      { id: 'o1', order_number: 31, table_id: 't1', table_name: 'T-1', subtotal: 500, gst_amount: 25, total_amount: 525, payment_mode: 'CASH' },
      { id: 'o_nomode', order_number: 32, payment_mode: null },
      { id: 'o_wallet', order_number: 33, payment_mode: 'WALLET' },
      { id: 'o_billed', order_number: 34, status: 'BILLED', payment_mode: 'UPI', subtotal: 200 },
      { id: 'o_named', order_number: 35, table_name: 'Table 2', section_name: 'garden', status: 'ON_HOLD' },
    ]);
    await h.lines([
      { id: 'l1', order_id: 'o1', menu_item_id: 'm1', price: 200, quantity: 2, printed_quantity: 1 },
      { id: 'l2', order_id: 'o1', menu_item_id: 'm2', price: 100, quantity: 1 },
      { id: 'lb', order_id: 'o_billed', menu_item_id: 'mb', price: 200, quantity: 1 },
    ]);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([
    ['o_nomode', 'Cannot mark order as PAID: Invalid or missing payment mode "undefined".'],
    ['o_wallet', 'Cannot mark order as PAID: Invalid or missing payment mode "WALLET".'],
  ])('refuses PAID for %s and writes nothing', async (orderId, message) => {
    const before = await h.snapshot('orders', 'order_items', 'tables', 'sync_queue');
    await expect(service().updateStatus(orderId, 'PAID')).rejects.toThrow(message);
    expect(await h.snapshot('orders', 'order_items', 'tables', 'sync_queue')).toBe(before);
    expect(consumption()).toEqual([]);
  });

  it('answers a placeholder for an order it does not have, writing nothing', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const answer = await service().updateStatus('ghost', 'CANCELLED');
    expect(answer).toMatchObject({ id: 'ghost', status: 'CANCELLED', orderNumber: 0, items: [], discount_type: 'FIXED', orderType: 'DINE_IN' });
    expect(await h.queued()).toEqual([]);
  });

  it('a settle bills what its lines add up to, whatever figures the order row was left with', async () => {
    // Another terminal's lines merged in while the row kept older figures: the bill is the lines'.
    await h.core.invoke('db_execute_raw', { sql: "UPDATE orders SET subtotal = 300, gst_amount = 15, total_amount = 315 WHERE id = 'o1'", params: [] });
    const paid = await service().updateStatus('o1', 'PAID', { settleOnce: true, payment: { mode: 'CASH' } });
    expect(await h.rows("SELECT subtotal, total_amount FROM orders WHERE id = 'o1'")).toEqual([
      { subtotal: 500, total_amount: paid.totalAmount },
    ]);
    expect(paid.totalAmount).toBeGreaterThanOrEqual(500);
  });

  it('refuses a settle or bill print whose shown total is no longer the bill, writing nothing; takes the stored one', async () => {
    const tables = ['orders', 'order_items', 'tables', 'sync_queue'] as const;
    // Another terminal's discount reached the books after the cashier's screen read the bill.
    await service().applyCustomDiscount('o1', 10, 'PERCENT', 'Regular');
    const before = await h.snapshot(...tables);
    const shownBeforeDiscount = 525;
    for (const [status, options] of [
      ['PAID', { settleOnce: true, payment: { mode: 'CASH' }, billsTotal: shownBeforeDiscount }],
      ['BILLED', { billsTotal: shownBeforeDiscount }],
    ] as const) {
      await expect(service().updateStatus('o1', status, options)).rejects.toMatchObject({ name: 'BillTotalChangedError', shownTotal: 525 });
      expect(await h.snapshot(...tables)).toBe(before);
    }
    expect(consumption()).toEqual([]);

    const stored = (await service().getOrder('o1')).totalAmount;
    expect(stored).toBeLessThan(525);
    const paid = await service().updateStatus('o1', 'PAID', { settleOnce: true, payment: { mode: 'CASH' }, billsTotal: stored });
    expect(paid.status).toBe('PAID');
    expect(await h.rows("SELECT total_amount FROM orders WHERE id = 'o1'")).toEqual([{ total_amount: stored }]);
  });

  it('PAID marks every line printed without queuing it, frees the table and consumes once', async () => {
    const paid = await service().updateStatus('o1', 'PAID');
    expect(paid.status).toBe('PAID');
    expect(await h.rows("SELECT id, printed_quantity, kot_printed FROM order_items WHERE order_id = 'o1' ORDER BY id")).toEqual([
      { id: 'l1', printed_quantity: 2, kot_printed: 1 },
      { id: 'l2', printed_quantity: 1, kot_printed: 1 },
    ]);
    expect((await h.queued()).some((row) => row.entity_type === 'order_items')).toBe(false);
    expect(await h.row('tables', 't1')).toMatchObject({ status: 'EMPTY', current_order_id: null });
    expect(h.consumptionCalls).toEqual([
      { operation: 'consumeForOrder', orderId: 'o1', lines: [{ menuItemId: 'm1', quantity: 2 }, { menuItemId: 'm2', quantity: 1 }], force: false },
    ]);

    await service().updateStatus('o_billed', 'PAID');
    expect(consumption()).toEqual(['consumeForOrder o1']);
  });

  it('BILLED stamps the bill, keeps the order on its table as BILL_REQUESTED and consumes', async () => {
    const before = Date.now();
    await service().updateStatus('o1', 'BILLED');
    const row = await h.row('orders', 'o1');
    expect(Number(row?.bill_printed_at)).toBeGreaterThanOrEqual(before);
    expect(await h.row('tables', 't1')).toMatchObject({ status: 'BILL_REQUESTED', current_order_id: 'o1' });
    const queued = (await h.queued()).find((q) => q.entity_type === 'orders');
    expect(queued?.payload).toMatchObject({ status: 'BILLED', bill_printed_at: row?.bill_printed_at });
    expect(consumption()).toEqual(['consumeForOrder o1']);
  });

  it('ACTIVE occupies the table the order names and copies it onto the order', async () => {
    await service().updateStatus('o_named', 'ACTIVE');
    expect(await h.row('orders', 'o_named')).toMatchObject({ status: 'ACTIVE', table_id: 't2', table_name: 'T-2', section_name: 'Garden' });
    expect(await h.row('tables', 't2')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_named' });
    expect(consumption()).toEqual([]);
  });

  it.each([
    [null, 'Order cancelled by staff'],
    ['Guest left', 'Guest left'],
  ])('CANCELLED (discount reason %s) frees the table, reverses stock and audits VOID_ORDER', async (discountReason, reason) => {
    await h.orders([{ id: 'o1', order_number: 31, table_id: 't1', total_amount: 525, status: 'BILLED', discount_reason: discountReason }]);
    await service().updateStatus('o1', 'CANCELLED');
    expect(await h.row('tables', 't1')).toMatchObject({ status: 'EMPTY' });
    expect(consumption()).toEqual(['reverseConsumptionForOrder o1']);
    expect(await auditRows()).toEqual([
      {
        action: 'VOID_ORDER',
        entity_id: 'o1',
        payload: { orderId: 'o1', orderNumber: 31, totalAmount: 525, previousStatus: 'BILLED', reason },
      },
    ]);
  });

  describe('a paid order', () => {
    beforeEach(async () => {
      await h.orders([{ id: 'o_paid', order_number: 40, table_id: 't1', total_amount: 525, status: 'PAID', payment_mode: 'CASH', settle_id: 'settle-a' }]);
      await h.lines([{ id: 'lp', order_id: 'o_paid', menu_item_id: 'm1', price: 500, quantity: 1, printed_quantity: 1 }]);
    });

    // A cart or screen still holding the order open, or a void naming another payment, undoes nothing.
    it.each([
      ['CANCELLED', {}],
      ['VOIDED', {}],
      ['cancelled', {}],
      ['CANCELLED', { voidsSettle: '' }],
      ['VOIDED', { voidsSettle: 'settle-b' }],
    ])('is never made %s by a call that does not name its payment (%o)', async (status, options) => {
      const before = await h.snapshot('orders', 'order_items', 'tables', 'sync_queue');
      await expect(service().updateStatus('o_paid', status, options)).rejects.toMatchObject({
        name: 'OrderAlreadySettledError',
        message: 'This order is already settled.',
      });
      expect(await h.snapshot('orders', 'order_items', 'tables', 'sync_queue')).toBe(before);
      expect(consumption()).toEqual([]);
      expect(await auditRows()).toEqual([]);
    });

    it('is voided by a void that names its payment', async () => {
      await service().updateStatus('o_paid', 'VOIDED', { voidsSettle: 'settle-a' });
      expect(await h.row('orders', 'o_paid')).toMatchObject({ status: 'VOIDED', settle_id: 'settle-a' });
      expect(await h.queued()).toEqual([expect.objectContaining({ entity_id: 'o_paid', operation: 'UPDATE' })]);
    });
  });

  it('frees a table that also carries an abandoned order, cancelling it, but not one with a recent order', async () => {
    await h.tables([
      { id: 't1', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o_old' },
      { id: 't2', name: 'T-2', status: 'OCCUPIED', current_order_id: 'o_recent' },
    ]);
    await h.orders([
      { id: 'o_old', order_number: 36, table_id: 't1', created_at: Date.now() - 48 * HOUR },
      { id: 'o_recent', order_number: 37, table_id: 't2', table_name: 'T-2' },
      { id: 'o_pay2', order_number: 38, table_id: 't2', table_name: 'T-2', payment_mode: 'CARD' },
    ]);
    await service().updateStatus('o1', 'PAID');
    await service().updateStatus('o_pay2', 'PAID');
    expect(await h.row('orders', 'o_old')).toMatchObject({ status: 'CANCELLED' });
    expect(await h.row('tables', 't1')).toMatchObject({ status: 'EMPTY' });
    expect(await h.row('orders', 'o_recent')).toMatchObject({ status: 'ACTIVE' });
    expect(await h.row('tables', 't2')).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o_recent' });
  });

  it('retries a failed consumption after 5000 ms, then hands it to the reconciler', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const consume = vi.spyOn(h.modules.inventoryService, 'consumeForOrder').mockRejectedValue(new Error('stock locked'));
    const reconcile = vi.spyOn(h.modules.inventoryService, 'reconcilePendingStockConsumption');
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    await service().updateStatus('o1', 'BILLED');
    expect(consume).toHaveBeenCalledTimes(1);
    expect(logged).toHaveBeenCalledWith('[OrderService] Inventory consumption failed post-settlement, scheduling retry:', expect.any(Error));

    await vi.advanceTimersByTimeAsync(4999);
    expect(consume).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(consume).toHaveBeenCalledTimes(2);
    expect(logged).toHaveBeenCalledWith('[OrderService] CRITICAL: Inventory consumption failed for order o1 (BILLED). Triggering reconciler...');
    expect(reconcile).toHaveBeenCalledTimes(1);
    // The reconciler writes through the real core in the background. It ends before the faked
    // clock moves again: a jump with a request in flight fires the HTTP client's own timeouts
    // (they run on the same setTimeout), and the retry backoff that follows would sleep on a fake
    // timer that is dropped at the end of the test, leaving its write open in the core.
    await reconcile.mock.results[0]?.value;

    consume.mockReset().mockResolvedValueOnce(undefined);
    await service().updateStatus('o_named', 'BILLED');
    await vi.advanceTimersByTimeAsync(6000);
    expect(consume).toHaveBeenCalledTimes(1);
    expect(reconcile).toHaveBeenCalledTimes(1);
  });

  describe('updateSettledOrder', () => {
    const ROLES = ['OWNER', 'MANAGER', 'ADMIN', 'CASHIER', 'WAITER'];
    const STATUSES = ['ACTIVE', 'BILLED', 'PAID'];
    const TOKENS = ['none', 'fresh', 'spent', 'bare true'] as const;

    // One case per role: each runs twelve edits through the real core, which on a loaded two-core
    // machine took most of the suite's per-test budget when all sixty ran in one case.
    it.each(ROLES)('lets a settled bill be edited only by a manager role or with a fresh override token (%s)', async (role) => {
      const { issueOverrideGrant, consumeOverrideGrant } = h.modules.overrideGrants;
      const outcomes: string[] = [];
      const expected: string[] = [];
      for (const status of STATUSES) {
        for (const token of TOKENS) {
          await h.orders([{ id: 'o_edit', order_number: 40, status, subtotal: 100, payment_mode: 'CASH' }]);
          await h.lines([{ id: 'le', order_id: 'o_edit', menu_item_id: 'm1', price: 100, quantity: 1 }]);
          h.modules.useAuthStore.setState({ currentStaffRole: role } as never);
          let authorizedByManager: unknown;
          if (token === 'fresh' || token === 'spent') authorizedByManager = issueOverrideGrant({ id: 'mgr', name: 'Meera', role: 'MANAGER' }, 'Edit bill');
          if (token === 'spent') consumeOverrideGrant(authorizedByManager);
          if (token === 'bare true') authorizedByManager = true;
          const rowsBefore = (await h.queued()).length;
          const outcome = await service()
            .updateSettledOrder('o_edit', { items: [{ id: 'le', menuItemId: 'm1', name: 'Dish', price: 100, quantity: 2 }] }, { authorizedByManager })
            .then(
              (order) => `edited ${order.subtotal}`,
              (error: Error) => error.message,
            );
          const wroteRows = (await h.queued()).length > rowsBefore;
          outcomes.push(`${role} ${status} ${token}: ${outcome} ${wroteRows ? 'rows' : 'no rows'}`);
          const allowed = status === 'ACTIVE' || ['OWNER', 'MANAGER', 'ADMIN'].includes(role) || token === 'fresh';
          expected.push(
            `${role} ${status} ${token}: ${allowed ? 'edited 200 rows' : 'Editing a settled bill requires Manager / Owner authorisation. no rows'}`,
          );
        }
      }
      expect(outcomes).toEqual(expected);
    });

    it('a token authorises one edit only', async () => {
      const grant = h.modules.overrideGrants.issueOverrideGrant({ id: 'mgr', name: 'Meera', role: 'MANAGER' }, 'Edit bill');
      const items = [{ id: 'lb', menuItemId: 'mb', name: 'Dish', price: 200, quantity: 1 }];
      await expect(service().updateSettledOrder('o_billed', { items }, { authorizedByManager: grant })).resolves.toBeTruthy();
      await expect(service().updateSettledOrder('o_billed', { items }, { authorizedByManager: grant })).rejects.toThrow(
        'Editing a settled bill requires Manager / Owner authorisation.',
      );
    });

    it('an edit made from a total the bill no longer has (another terminal edited it meanwhile) is not saved over it', async () => {
      h.modules.useAuthStore.setState({ currentStaffRole: 'manager' } as never);
      await h.orders([{ id: 'o_paid', order_number: 41, status: 'PAID', subtotal: 400, total_amount: 420, payment_mode: 'CASH' }]);
      await h.lines([{ id: 'p1', order_id: 'o_paid', menu_item_id: 'm1', price: 400, quantity: 1 }]);
      const before = await h.snapshot('orders', 'order_items', 'sync_queue');
      const items = [{ id: 'p1', menuItemId: 'm1', name: 'Dish', price: 400, quantity: 2 }];
      await expect(service().updateSettledOrder('o_paid', { items, editedFromTotal: 525 })).rejects.toThrow(
        'This bill was changed on another terminal while you were editing it. Open it again to see the change, then edit it.',
      );
      expect(await h.snapshot('orders', 'order_items', 'sync_queue')).toBe(before);
      await expect(service().updateSettledOrder('o_paid', { items, editedFromTotal: 420 })).resolves.toMatchObject({ subtotal: 800 });
    });

    it('edits lines, discount and payment of a paid bill, moving stock and auditing it', async () => {
      h.modules.useAuthStore.setState({ currentStaffRole: 'manager' } as never);
      await h.orders([{ id: 'o_paid', order_number: 41, status: 'PAID', subtotal: 400, total_amount: 420, payment_mode: 'CASH', order_type: 'DINE_IN', table_name: 'T-1' }]);
      await h.lines([
        { id: 'p1', order_id: 'o_paid', menu_item_id: 'm1', price: 200, quantity: 1 },
        { id: 'p2', order_id: 'o_paid', menu_item_id: 'm2', price: 200, quantity: 1 },
      ]);
      const order = await service().updateSettledOrder('o_paid', {
        items: [{ id: 'p1', menuItemId: 'm1', name: 'Dish', price: 200, quantity: 3 }],
        discountAmount: 100,
        discountType: 'FIXED',
        discountReason: 'Complaint',
        paymentMode: 'UPI',
      });
      expect(order).toMatchObject({ subtotal: 600, discountAmount: 100, gstAmount: 25, totalAmount: 525, paymentMode: 'UPI', discountReason: 'Complaint' });
      expect(await h.rows("SELECT id FROM order_items WHERE order_id = 'o_paid'")).toEqual([{ id: 'p1' }]);
      expect(consumption()).toEqual(['reverseItemConsumption o_paid', 'consumeForOrder o_paid']);
      const queued = (await h.queued()).find((row) => row.entity_type === 'orders');
      expect(queued?.payload).toEqual({
        subtotal: 600, gst_amount: 25, discount_amount: 100, total_amount: 525, payment_mode: 'UPI', order_type: 'DINE_IN', table_name: 'T-1',
        // What the bill was edited from, for the hub to judge it against another terminal's edit.
        base_total: 420,
        base_columns: { subtotal: 400, gst_amount: 0, discount_amount: 0, total_amount: 420, payment_mode: 'CASH', order_type: 'DINE_IN', table_name: 'T-1' },
      });
      const audits = await auditRows();
      expect(audits.map((row) => [row.action, row.payload.reason])).toEqual([
        ['VOID_ORDER_ITEM', 'Item removed from settled bill'],
        ['UPDATE_SETTLED_BILL', 'Complaint'],
      ]);
      expect(audits[1].payload).toMatchObject({ orderId: 'o_paid', orderNumber: 41, paymentMode: 'UPI', discountAmount: 100, itemCount: 1, totalAmount: 525 });
    });
  });

  describe('discounts and payment details', () => {
    it.each([
      ['PERCENT', 10, 50, 472.5],
      ['FLAT', 900, 500, 0],
      ['FIXED', 120, 120, 399],
      ['PERCENT', 150, 500, 0],
    ])('applyCustomDiscount %s %s on a subtotal of 500 stores %s', async (type, value, stored, total) => {
      const order = await service().applyCustomDiscount('o1', value, type, 'Regular guest');
      expect(order).toMatchObject({ discountAmount: stored, totalAmount: total, discountType: type, discountReason: 'Regular guest' });
      const [audit] = await auditRows();
      expect(audit).toMatchObject({ action: 'APPLY_DISCOUNT', entity_id: 'o1' });
      expect(audit.payload).toEqual({
        orderId: 'o1', orderNumber: 31, discountAmount: value, discountType: type, discountReason: 'Regular guest',
        subtotal: 500, oldTotal: 525, newTotal: total, reason: 'Regular guest',
      });
    });

    it('applyDiscount keeps the type and reason and bounds the amount to the subtotal', async () => {
      await h.orders([{ id: 'o1', order_number: 31, subtotal: 500, discount_type: 'PERCENT', discount_reason: 'Staff meal', discount_amount: 50 }]);
      expect(await service().applyDiscount('o1', 30)).toMatchObject({ discountAmount: 30, gstAmount: 23.5, totalAmount: 493.5, discountType: 'PERCENT', discountReason: 'Staff meal' });
      expect(await service().applyDiscount('o1', 10_000)).toMatchObject({ discountAmount: 500, totalAmount: 0 });
    });

    it('sets the payment mode with split amounts, the customer and the type, and marks CRM settled', async () => {
      await service().setPaymentMode('o1', 'SPLIT', { cashAmount: 200 });
      expect(await h.row('orders', 'o1')).toMatchObject({ payment_mode: 'SPLIT', split_cash_amount: 200, split_upi_amount: 0 });
      await h.orders([{ id: 'o1', order_number: 31, customer_id: 'c1', customer_phone: '9876500000' }]);
      const detached = await service().attachCustomer('o1', null, null);
      expect(detached).toMatchObject({ customerPhone: '9876500000' });
      expect(detached.customerId).toBeUndefined();
      expect(await service().updateOrderType('o1', 'DELIVERY')).toMatchObject({ orderType: 'DELIVERY' });
      await service().markCrmSettled('o1');
      await expect(service().markCrmSettled('ghost')).resolves.toBeUndefined();
      expect(await h.row('orders', 'o1')).toMatchObject({ crm_settled: 1 });
      expect((await h.queued()).map((row) => row.payload)).toEqual([
        { payment_mode: 'SPLIT', split_cash_amount: 200, split_upi_amount: 0, base_columns: { payment_mode: 'CASH', split_cash_amount: 0, split_upi_amount: 0 } },
        { customer_id: null, customer_phone: null, base_columns: { customer_id: 'c1', customer_phone: '9876500000' } },
        { order_type: 'DELIVERY', base_columns: { order_type: 'DINE_IN' } },
        { crm_settled: 1, base_columns: { crm_settled: 0 } },
      ]);
    });
  });
});
