// Handing back a second payment on the real core: the record is voided in its own payment's name
// at ₹0 with its dishes off and who handed it back stamped, queued for the hub; it leaves the day's
// takings; a second hand-back of it, a hand-back of an ordinary bill and one without the approval a
// settled-bill edit asks for are refused with nothing changed.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { startRealCore, type RealCore } from '../../test/realCore';

const R = 'rest_hand_back';

let core: RealCore;
let orders: typeof import('./orderService');

const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });

beforeAll(async () => {
  core = await startRealCore();
  orders = await import('./orderService');
}, 30000);

afterAll(async () => {
  await core?.stop();
});

beforeEach(async () => {
  for (const table of ['sync_queue', 'orders', 'order_items']) await raw(`DELETE FROM ${table} WHERE rowid >= 0`);
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  localStorage.setItem('tamrix.terminal_name', 'Terminal B');
  useAuthStore.setState({ currentStaffRole: 'MANAGER', currentStaffName: 'Ravi' });
  for (const level of ['log', 'warn', 'error', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  const order = { restaurant_id: R, order_number: 7, daily_seq: 7, created_at: Date.now(), updated_at: 1, subtotal: 320, gst_amount: 16, total_amount: 336 };
  await core.invoke('db_insert', { table: 'orders', data: { ...order, id: 'o', status: 'PAID', payment_mode: 'CASH', settle_id: 's-a', settled_by: 'Meera on Terminal A' } });
  await core.invoke('db_insert', {
    table: 'orders',
    data: { ...order, id: 'dup', status: 'PAID', payment_mode: 'UPI', settle_id: 's-b', settled_by: 'Ravi on Terminal B', duplicate_of: 'o' },
  });
  for (const [id, orderId] of [['l1', 'o'], ['d1', 'dup']]) {
    await core.invoke('db_insert', {
      table: 'order_items',
      data: { id, restaurant_id: R, order_id: orderId, menu_item_id: 'm1', name: 'Paneer Tikka', price: 320, quantity: 1, created_at: 1, updated_at: 1 },
    });
  }
});

describe('handing back a second payment', () => {
  it('voids the record at ₹0 in its own payment’s name, dishes off, and queues it', async () => {
    await orders.orderService.handBackSecondPayment('dup');
    expect(await raw("SELECT status, total_amount, subtotal, gst_amount, settle_id, closed_by FROM orders WHERE id = 'dup'")).toEqual([
      { status: 'VOIDED', total_amount: 0, subtotal: 0, gst_amount: 0, settle_id: 's-b', closed_by: 'Ravi on Terminal B' },
    ]);
    expect(await raw("SELECT COUNT(*) AS n FROM order_items WHERE order_id = 'dup' AND deleted_at IS NULL")).toEqual([{ n: 0 }]);
    // The first payment is untouched, and the record's change waits for the hub.
    expect(await raw("SELECT status, total_amount FROM orders WHERE id = 'o'")).toEqual([{ status: 'PAID', total_amount: 336 }]);
    expect(await raw("SELECT DISTINCT entity_id FROM sync_queue WHERE synced = 0 AND entity_type = 'orders'")).toEqual([{ entity_id: 'dup' }]);
  });

  it.each([
    ['the same record again', 'dup', 'MANAGER', /^This payment was already handed back by Ravi on Terminal B\. It is not handed back again\.$/],
    ['an ordinary bill', 'o', 'MANAGER', /^Only a second payment of an order can be handed back\.$/],
    ['a waiter without the manager’s approval', 'dup', 'WAITER', /^Editing a settled bill requires Manager \/ Owner authorisation\.$/],
    ['a record taken on another terminal', 'dup', 'OWNER', /^Ravi took this second payment on Terminal B and hands it back there\.$/],
  ] as const)('refuses %s, changing nothing', async (_, id, role, message) => {
    if (id === 'dup' && role === 'MANAGER') await orders.orderService.handBackSecondPayment('dup');
    // The first payment's terminal, whose owner is signed in: the record is not hers to hand back.
    if (role === 'OWNER') localStorage.setItem('tamrix.terminal_name', 'Terminal A');
    useAuthStore.setState({ currentStaffRole: role });
    const before = await raw('SELECT * FROM orders ORDER BY id');
    await expect(orders.orderService.handBackSecondPayment(id)).rejects.toThrow(message);
    expect(await raw('SELECT * FROM orders ORDER BY id')).toEqual(before);
  });

  it('a handed-back record stays in History, with who handed it back', async () => {
    await orders.orderService.handBackSecondPayment('dup');
    // Another terminal, holding the hand-back as pulled: the same list, the same mark.
    localStorage.setItem('tamrix.terminal_name', 'Terminal A');
    const history = await orders.orderService.getLastMonthHistoryOrders();
    const record = history.find((order) => order.id === 'dup');
    expect(record).toMatchObject({ status: 'VOIDED', totalAmount: 0, closedBy: 'Ravi on Terminal B', duplicateOf: 'o' });
    expect(orders.handBackStanding(record!)).toEqual({ kind: 'handedBack', by: 'Ravi on Terminal B' });
    expect(history.map((order) => order.id).sort()).toEqual(['dup', 'o']);
  });

  it('an ordinary bill voided stays out of History', async () => {
    await raw("UPDATE orders SET status = 'VOIDED' WHERE id = 'o'");
    expect((await orders.orderService.getLastMonthHistoryOrders()).map((order) => order.id)).toEqual(['dup']);
  });
});

describe('where a second payment is handed back', () => {
  it.each([
    ['this terminal took it', 'Ravi on Terminal B', 'PAID', null, { kind: 'here' }],
    ['an older terminal took it (no terminal named)', 'Ravi', 'PAID', null, { kind: 'here' }],
    ['another terminal took it', 'Asha Rao on Terminal C', 'PAID', null, { kind: 'elsewhere', cashier: 'Asha Rao', terminal: 'Terminal C' }],
    ['it is handed back', 'Asha Rao on Terminal C', 'VOIDED', 'Asha Rao on Terminal C', { kind: 'handedBack', by: 'Asha Rao on Terminal C' }],
  ])('%s', (_, settledBy, status, closedBy, standing) => {
    expect(orders.handBackStanding({ duplicateOf: 'o', status, settledBy, closedBy })).toEqual(standing);
  });
});
