// Who is told what when the LAN hub's verdict reaches a terminal, on the real core: of an order paid
// twice only the two cashiers who took a payment hear of it, the one whose payment became the
// record being the one who hands it back; a hand-back the hub refused is told with who already
// handed it back; a cancel a payment overruled is told where it was made; and a record of this
// terminal's own payment is never shown as coming from another terminal.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NetResponse } from '../shell/bridge/nativeTypes';
import { startRealCore, type RealCore } from '../test/realCore';

const R = 'rest_notices';
const HERE = 'Terminal HERE';

type LocalModule = typeof import('./localSyncService');
type NoticesModule = typeof import('./lanSettleNotices');
type AlertModule = typeof import('../shell/kit/alertStore');

let core: RealCore;
let local: LocalModule;
let notices: NoticesModule;
let alerts: AlertModule['useAlertStore'];
let shown: Array<{ title: string; message: string }>;
let pulled: { orders: unknown[]; orderItems: unknown[] };
let pushAnswer: Record<string, unknown>;

const reply = (status: number, data: unknown): NetResponse => ({ ok: status >= 200 && status < 300, status, statusText: '', headers: {}, data });
const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });

async function insertOrder(data: Record<string, unknown>) {
  await core.invoke('db_insert', { table: 'orders', data: { restaurant_id: R, created_at: 1, updated_at: 1, order_number: 7, daily_seq: 7, ...data } });
}

beforeAll(async () => {
  core = await startRealCore();
  local = await import('./localSyncService');
  notices = await import('./lanSettleNotices');
  alerts = (await import('../shell/kit/alertStore')).useAlertStore;
  alerts.subscribe((state, previous) => {
    if (state.alertSeq !== previous.alertSeq) shown.push({ title: state.title, message: state.message });
  });
}, 30000);

afterAll(async () => {
  await core?.stop();
});

beforeEach(async () => {
  for (const table of ['sync_queue', 'orders', 'order_items']) await raw(`DELETE FROM ${table} WHERE rowid >= 0`);
  localStorage.clear();
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  localStorage.setItem('tamrix.terminal_name', HERE);
  localStorage.setItem('tamrix.mesh_auth_token', 'pair-notices');
  localStorage.setItem('tamrix.cached_hub_ip', '127.0.0.9');
  local.resetLocalSyncState();
  // Each case starts with no notice open, as a cashier who has read the last one.
  alerts.getState().hideAlert();
  shown = [];
  pulled = { orders: [], orderItems: [] };
  pushAnswer = { success: true };
  vi.restoreAllMocks();
  vi.spyOn(window.electronAPI!.net, 'request').mockImplementation(async (params) => {
    const path = new URL(params.url).pathname;
    // A hub that takes starting points, as every answer says.
    if (path === '/api/mesh/ping') return reply(200, { success: true, node: 'Tamrix-Cashier-Hub', timestamp: 1, exchange: 2 });
    if (path === '/api/mesh/pull') return reply(200, { success: true, exchange: 2, ...pulled, timestamp: 9000 });
    if (path === '/api/mesh/push') return reply(200, { exchange: 2, ...pushAnswer });
    return reply(404, {});
  });
  for (const level of ['log', 'warn', 'error', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

describe('an order paid twice', () => {
  it.each([
    ['the record is this terminal’s payment', `Ravi on ${HERE}`, 'Meera on Terminal A', /Yours is the second payment: hand it back to the guest\. To hand it back, open Active Orders → History, choose the second payment \(marked "Second payment of #7"\), press Edit Bill, remove every dish with Remove Item and press Save Changes\./],
    ['the first payment is this terminal’s', 'Ravi on Terminal B', `Meera on ${HERE}`, /Both payments are kept on record\. Ravi hands the second payment back on Terminal B\./],
    ['neither payment is this terminal’s', 'Ravi on Terminal B', 'Meera on Terminal A', null],
    ['the record names no terminal (an older one took it)', null, 'Meera on Terminal A', /Both payments are kept on record\. To hand it back/],
  ])('%s', async (_, recordBy, firstBy, told) => {
    await insertOrder({ id: 'o', status: 'PAID', total_amount: 336, payment_mode: 'CASH', settled_by: firstBy });
    await insertOrder({ id: 'dup', status: 'PAID', total_amount: 336, payment_mode: 'UPI', settled_by: recordBy, duplicate_of: 'o' });
    await notices.announcePaidTwice();
    if (told === null) expect(shown).toEqual([]);
    else {
      expect(shown).toHaveLength(1);
      expect(shown[0].title).toBe('Order Paid Twice');
      expect(shown[0].message).toMatch(/^Order #7 was paid twice: ₹336\.00 \(CASH\) by .* and ₹336\.00 \(UPI\) by /);
      expect(shown[0].message).toMatch(told);
    }
    // Told once: a later pull does not tell it again.
    await notices.announcePaidTwice();
    expect(shown).toHaveLength(told === null ? 0 : 1);
  });

  it.each([
    ['the bill holding the copy is this terminal’s', `Ravi on ${HERE}`, 'Meera on Terminal A', /If the guest paid for it twice, open Order #7 in Active Orders → History, press Edit Bill and remove the dish with Remove Item\.$/],
    ['the bill the dish was moved to is this terminal’s', 'Ravi on Terminal B', `Meera on ${HERE}`, /Ravi hands it back on Terminal B if the guest paid twice\.$/],
    ['neither bill is this terminal’s', 'Ravi on Terminal B', 'Meera on Terminal A', null],
  ])('a dish paid on two bills: %s', async (_, copyBy, movedBy, told) => {
    const now = Date.now();
    await insertOrder({ id: 'x', status: 'PAID', total_amount: 377.5, payment_mode: 'CASH', settled_by: copyBy });
    await insertOrder({ id: 'y', status: 'PAID', total_amount: 157.5, payment_mode: 'UPI', settled_by: movedBy, order_number: 8, daily_seq: 8 });
    const line = { restaurant_id: R, menu_item_id: 'm-naan', name: 'Butter Naan', price: 52.5, quantity: 3, created_at: now, updated_at: now };
    await core.invoke('db_insert', { table: 'order_items', data: { ...line, id: 'naan', order_id: 'y' } });
    await core.invoke('db_insert', { table: 'order_items', data: { ...line, id: 'x_twice_naan', order_id: 'x' } });
    await notices.announcePaidTwice();
    if (told === null) expect(shown).toEqual([]);
    else {
      expect(shown).toHaveLength(1);
      expect(shown[0].title).toBe('Order Paid Twice');
      expect(shown[0].message).toMatch(/^Butter Naan ×3 was paid twice: on Order #7 \(₹377\.50 \(CASH\) by .*\) and on Order #8 \(₹157\.50 \(UPI\) by .*\), where it had been moved\. Both payments are kept on record\. /);
      expect(shown[0].message).toMatch(told);
    }
    await notices.announcePaidTwice();
    expect(shown).toHaveLength(told === null ? 0 : 1);
  });

  it('a record already handed back is told to nobody', async () => {
    await insertOrder({ id: 'o', status: 'PAID', total_amount: 336, settled_by: `Meera on ${HERE}` });
    await insertOrder({ id: 'dup', status: 'VOIDED', total_amount: 0, settled_by: 'Ravi on Terminal B', duplicate_of: 'o', closed_by: 'Ravi on Terminal B' });
    await notices.announcePaidTwice();
    expect(shown).toEqual([]);
  });
});

describe('the exchange tells the cashier who acted', () => {
  it('a hand-back the hub refused names who handed the payment back first', async () => {
    await insertOrder({ id: 'o', status: 'PAID', total_amount: 336, settled_by: 'Meera on Terminal A' });
    await insertOrder({ id: 'dup', status: 'VOIDED', total_amount: 0, settled_by: 'Ravi on Terminal B', duplicate_of: 'o', closed_by: `Asha on ${HERE}` });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'orders', 'dup', 'UPDATE', '{}', 2, 0, ?)", [R]);
    pushAnswer = { success: true, handBacksRefused: [{ order_id: 'dup', closed_by: 'Ravi on Terminal B' }] };
    expect(await local.syncWithLocalHub()).toBe(true);
    await vi.waitFor(() => expect(shown.map((alert) => alert.title)).toEqual(['Payment Already Handed Back']));
    expect(shown[0].message).toBe(
      'Second payment of #7 was already handed back by Ravi on Terminal B. Your hand-back did not go through: the guest has had that money back once.',
    );
  });

  it('a split the hub shortened says how much of the dish the new bill holds', async () => {
    await insertOrder({ id: 'z', status: 'ACTIVE', total_amount: 105, updated_at: 300, order_number: 9, daily_seq: 9 });
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'share', restaurant_id: R, order_id: 'z', menu_item_id: 'm-naan', name: 'Butter Naan', price: 52.5, quantity: 2, created_at: 1, updated_at: 300 } });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'order_items', 'share', 'CREATE', '{}', 2, 0, ?)", [R]);
    pushAnswer = { success: true, splitsShortened: [{ id: 'share', order_id: 'z' }] };
    pulled = { orders: [], orderItems: [{ id: 'share', restaurant_id: R, order_id: 'z', menu_item_id: 'm-naan', name: 'Butter Naan', price: 52.5, quantity: 1, created_at: 1, updated_at: 900 }] };
    expect(await local.syncWithLocalHub()).toBe(true);
    await vi.waitFor(() => expect(shown.map((alert) => alert.title)).toEqual(['Dish Already Split']));
    expect(shown[0].message).toBe('Order #9 holds only 1 of Butter Naan: another terminal had already split, moved or removed the rest of it on the bill it came from.');
  });

  it('a move of a bill the hub holds paid is told with the table it stays at', async () => {
    await insertOrder({ id: 'o', status: 'ACTIVE', table_name: 'T5', total_amount: 231, updated_at: 300 });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'orders', 'o', 'UPDATE', '{}', 2, 0, ?)", [R]);
    pushAnswer = { success: true, paidMovesKept: [{ order_id: 'o' }] };
    pulled = { orders: [{ id: 'o', restaurant_id: R, order_number: 7, status: 'PAID', table_name: 'T2', total_amount: 231, payment_mode: 'UPI', settled_by: 'Ravi on Terminal B', settle_id: 's-b', created_at: 1, updated_at: 900 }], orderItems: [] };
    expect(await local.syncWithLocalHub()).toBe(true);
    await vi.waitFor(() => expect(shown.map((alert) => alert.title)).toEqual(['Bill Already Settled']));
    expect(shown[0].message).toBe(
      'Order #7 was already paid on another terminal: ₹231.00 (UPI) by Ravi on Terminal B. It stays at T2, where it was paid, so it was not moved.',
    );
  });

  // How this terminal knows a change for its own: sent in this exchange, or noted when the hub took
  // it at an earlier one (its queue row since dropped by the queue's clean-up).
  const sentBefore = (key: string, change: Record<string, unknown>) => localStorage.setItem('tamrix.lan_sent_changes', JSON.stringify({ [key]: change }));
  const queued = (table: string, id: string, payload: Record<string, unknown>) =>
    raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', ?, ?, 'UPDATE', ?, ?, 0, ?)", [table, id, JSON.stringify(payload), Date.now(), R]);

  it.each([
    ['moved here, the move sent in this exchange', 'now', true],
    ['moved here, the move sent at an earlier exchange', 'before', true],
    ['moved here, the payment told by the push answer', 'answered', true],
    ['moved on another terminal (pulled here)', 'elsewhere', false],
  ])('a payment pulled over a move of the bill: %s', async (_, how, told) => {
    await insertOrder({ id: 'o', status: 'ACTIVE', table_id: 't5', table_name: 'T5', total_amount: 231, updated_at: 300 });
    if (how === 'now' || how === 'answered') await queued('orders', 'o', { table_id: 't5', table_name: 'T5', order_type: 'DINE_IN' });
    if (how === 'before') sentBefore('orders:o', { at: Date.now(), table: 't5' });
    if (how === 'answered') pushAnswer = { success: true, paidMovesKept: [{ order_id: 'o' }] };
    pulled = { orders: [{ id: 'o', restaurant_id: R, order_number: 7, status: 'PAID', table_id: 't2', table_name: 'T2', total_amount: 231, payment_mode: 'UPI', settled_by: 'Ravi on Terminal B', settle_id: 's-b', created_at: 1, updated_at: 900 }], orderItems: [] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(await raw("SELECT status, table_name FROM orders WHERE id = 'o'")).toEqual([{ status: 'PAID', table_name: 'T2' }]);
    if (told) {
      await vi.waitFor(() => expect(shown.map((alert) => alert.title)).toEqual(['Bill Already Settled']));
      expect(shown[0].message).toBe(
        'Order #7 was already paid on another terminal: ₹231.00 (UPI) by Ravi on Terminal B. It stays at T2, where it was paid, so it was not moved.',
      );
    }
    // Told once, and only where the move was made: the exchange ends once its cashier is told.
    expect(shown).toHaveLength(told ? 1 : 0);
  });

  it.each([
    ['lowered here, sent in this exchange', 'now', true],
    ['lowered here, sent at an earlier exchange', 'before', true],
    ['changed on another terminal (pulled here)', 'elsewhere', false],
    ['lowered here on its own payment, recorded beside the first', 'record', false],
  ])('a settle pulled over a dish %s: told %s', async (_, how, told) => {
    await insertOrder({ id: 'o', status: 'PAID', total_amount: 157.5, payment_mode: 'CASH', settled_by: 'Ravi on Terminal B', updated_at: 500 });
    if (how === 'record') {
      await insertOrder({ id: 'dup', status: 'PAID', total_amount: 105, payment_mode: 'UPI', settled_by: `Asha on ${HERE}`, duplicate_of: 'o' });
      sentBefore('order_items:naan', { at: Date.now() });
    }
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'naan', restaurant_id: R, order_id: 'o', menu_item_id: 'm-naan', name: 'Butter Naan', price: 52.5, quantity: 2, created_at: 1, updated_at: 300 } });
    if (how === 'now') await queued('order_items', 'naan', { quantity: 2 });
    if (how === 'before') sentBefore('order_items:naan', { at: Date.now() });
    pulled = { orders: [], orderItems: [{ id: 'naan', restaurant_id: R, order_id: 'o', menu_item_id: 'm-naan', name: 'Butter Naan', price: 52.5, quantity: 3, created_at: 1, updated_at: 900 }] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(await raw("SELECT quantity FROM order_items WHERE id = 'naan'")).toEqual([{ quantity: 3 }]);
    if (told) {
      await vi.waitFor(() => expect(shown.map((alert) => alert.title)).toEqual(['Bill Already Settled']));
      expect(shown[0].message).toBe('Order #7 was already settled on another terminal, so the change to Butter Naan did not reach its bill. It shows again as it was paid.');
    } else {
      expect(shown.filter((alert) => alert.title === 'Bill Already Settled')).toEqual([]);
    }
  });

  it('a move and a dish one payment set back, pulled together, are both in the notice left open', async () => {
    await insertOrder({ id: 'm', status: 'ACTIVE', table_id: 't5', table_name: 'T5', total_amount: 231, updated_at: 300 });
    await insertOrder({ id: 'o', status: 'PAID', total_amount: 157.5, payment_mode: 'CASH', settled_by: 'Ravi on Terminal B', updated_at: 500, order_number: 8, daily_seq: 8 });
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'naan', restaurant_id: R, order_id: 'o', menu_item_id: 'm-naan', name: 'Butter Naan', price: 52.5, quantity: 2, created_at: 1, updated_at: 300 } });
    localStorage.setItem('tamrix.lan_sent_changes', JSON.stringify({ 'orders:m': { at: Date.now(), table: 't5' }, 'order_items:naan': { at: Date.now() } }));
    pulled = {
      orders: [{ id: 'm', restaurant_id: R, order_number: 7, status: 'PAID', table_id: 't2', table_name: 'T2', total_amount: 231, payment_mode: 'UPI', settled_by: 'Ravi on Terminal B', settle_id: 's-b', created_at: 1, updated_at: 900 }],
      orderItems: [{ id: 'naan', restaurant_id: R, order_id: 'o', menu_item_id: 'm-naan', name: 'Butter Naan', price: 52.5, quantity: 3, created_at: 1, updated_at: 900 }],
    };
    expect(await local.syncWithLocalHub()).toBe(true);
    await vi.waitFor(() => expect(shown).toHaveLength(2));
    const open = alerts.getState();
    expect(open.title).toBe('Bill Already Settled');
    expect(open.message).toContain('It stays at T2, where it was paid, so it was not moved.');
    expect(open.message).toContain('Order #8 was already settled on another terminal, so the change to Butter Naan did not reach its bill.');
  });

  it('the hub’s page is told of a set-back change only when it made it', async () => {
    const queue = (id: string, entity: string, at: number) =>
      raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES (?, 'order_items', ?, 'UPDATE', '{}', ?, 0, ?)", [id, entity, at, R]);
    await queue('6f1c2a4e-page', 'made-here', 600);
    await queue('sq_pushed_600', 'pushed-here', 600);
    await queue('7a2d-page-older', 'changed-since', 400);
    const listed = ['made-here', 'pushed-here', 'changed-since', 'never-queued'].map((id) => ({ id, order_id: 'x', changed_at: 600 }));
    expect(await notices.linesRestoredHere(listed)).toEqual([{ id: 'made-here', orderId: 'x' }]);
    expect(await notices.linesRestoredHere('not a list')).toEqual([]);
  });

  it.each([
    ['this terminal’s own cancel', `Asha on ${HERE}`, true],
    ['another terminal’s cancel', 'Meera on Terminal A', false],
  ])('a payment pulled over %s: told %s', async (_, closedBy, told) => {
    await insertOrder({ id: 'o', status: 'CANCELLED', updated_at: 100, closed_by: closedBy });
    pulled = { orders: [{ id: 'o', restaurant_id: R, order_number: 7, status: 'PAID', total_amount: 231, payment_mode: 'UPI', settled_by: 'Ravi on Terminal B', settle_id: 's-b', created_at: 1, updated_at: 200 }], orderItems: [] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(await raw("SELECT status FROM orders WHERE id = 'o'")).toEqual([{ status: 'PAID' }]);
    if (told) {
      await vi.waitFor(() => expect(shown.map((alert) => alert.title)).toEqual(['Bill Already Settled']));
      expect(shown[0].message).toMatch(/^Order #7 was already paid on another terminal: ₹231\.00 \(UPI\) by Ravi on Terminal B\./);
    } else {
      expect(shown).toEqual([]);
    }
  });

  it('a cancel the push’s answer already told of is not told again when the pull brings the payment', async () => {
    await insertOrder({ id: 'o', status: 'CANCELLED', updated_at: 300, closed_by: `Asha on ${HERE}` });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'orders', 'o', 'UPDATE', '{}', 2, 0, ?)", [R]);
    pushAnswer = { success: true, paidOrdersKept: [{ order_id: 'o' }] };
    pulled = { orders: [{ id: 'o', restaurant_id: R, order_number: 7, status: 'PAID', total_amount: 231, payment_mode: 'UPI', settled_by: 'Ravi on Terminal B', settle_id: 's-b', created_at: 1, updated_at: 900 }], orderItems: [] };
    expect(await local.syncWithLocalHub()).toBe(true);
    await vi.waitFor(() => expect(shown.map((alert) => alert.title)).toEqual(['Bill Already Settled']));
    expect(shown).toHaveLength(1);
  });

  it.each([
    ['its pull answered', false],
    ['its pull failed on the way', true],
  ])('a cancel the hub overruled is told as the exchange that carried it ends: %s', async (_, pullFails) => {
    await insertOrder({ id: 'o', status: 'CANCELLED', total_amount: 231, payment_mode: 'UPI', settled_by: 'Ravi on Terminal B', updated_at: 300, closed_by: `Asha on ${HERE}` });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'orders', 'o', 'UPDATE', '{}', 2, 0, ?)", [R]);
    pushAnswer = { success: true, paidOrdersKept: [{ order_id: 'o' }] };
    if (pullFails) {
      const answer = vi.mocked(window.electronAPI!.net.request).getMockImplementation()!;
      vi.mocked(window.electronAPI!.net.request).mockImplementation(async (params) => {
        if (new URL(params.url).pathname === '/api/mesh/pull') throw new TypeError('connection reset');
        return answer(params);
      });
    }
    await local.syncWithLocalHub();
    // Told by the time the exchange is done, not at a later one.
    expect(shown.map((alert) => [alert.title, alert.message])).toEqual([
      [
        'Bill Already Settled',
        'Order #7 was already paid on another terminal: ₹231.00 (UPI) by Ravi on Terminal B. ' +
          'The payment stands, so the order was not cancelled; refund it with Edit Bill (Active Orders → History) if the guest is owed money.',
      ],
    ]);
  });

  it("a record of this terminal's own payment is not shown as another terminal's", async () => {
    pulled = {
      orders: [
        { id: 'dup', restaurant_id: R, order_number: 7, status: 'PAID', duplicate_of: 'o', origin_terminal: HERE, created_at: 1, updated_at: 200 },
        { id: 'b1', restaurant_id: R, order_number: 3, status: 'ACTIVE', origin_terminal: 'Terminal B', created_at: 1, updated_at: 200 },
      ],
      orderItems: [],
    };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(await raw('SELECT id, origin_terminal FROM orders ORDER BY id')).toEqual([
      { id: 'b1', origin_terminal: 'Terminal B' },
      { id: 'dup', origin_terminal: null },
    ]);
  });
  it('a change made over another terminal\'s goes with what it started from, and the cashier is told what stands', async () => {
    await insertOrder({ id: 'o', status: 'ACTIVE', total_amount: 157.5, discount_amount: 0, updated_at: 300 });
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'naan', restaurant_id: R, order_id: 'o', menu_item_id: 'm-naan', name: 'Butter Naan', price: 52.5, quantity: 5, created_at: 1, updated_at: 700 } });
    // Raised 3 → 4 → 5 here, and a discount of 30 given over none: the first change of each says where it started.
    const queue = (id: string, table: string, entity: string, payload: Record<string, unknown>, at: number) =>
      raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES (?, ?, ?, 'UPDATE', ?, ?, 0, ?)", [id, table, entity, JSON.stringify(payload), at, R]);
    await queue('q1', 'order_items', 'naan', { quantity: 4, base_quantity: 3 }, 2);
    await queue('q2', 'order_items', 'naan', { quantity: 5, base_quantity: 4 }, 3);
    await queue('q3', 'orders', 'o', { discount_amount: 30, base_discount: 0 }, 4);
    let sent: { orders: Array<Record<string, unknown>>; orderItems: Array<Record<string, unknown>> } | undefined;
    const answer = vi.mocked(window.electronAPI!.net.request).getMockImplementation()!;
    vi.mocked(window.electronAPI!.net.request).mockImplementation(async (params) => {
      if (new URL(params.url).pathname === '/api/mesh/push') sent = JSON.parse(String(params.body));
      return answer(params);
    });
    pushAnswer = {
      success: true,
      lineChangesOverruled: [{ id: 'naan', order_id: 'o', quantity: 5 }],
      discountsOverruled: [{ order_id: 'o', discount_amount: 30 }],
    };
    pulled = {
      orders: [{ id: 'o', restaurant_id: R, order_number: 7, daily_seq: 7, status: 'ACTIVE', discount_amount: 50, total_amount: 55, created_at: 1, updated_at: 900 }],
      orderItems: [{ id: 'naan', restaurant_id: R, order_id: 'o', menu_item_id: 'm-naan', name: 'Butter Naan', price: 52.5, quantity: 2, created_at: 1, updated_at: 900 }],
    };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(sent?.orderItems.map((line) => [line.id, line.quantity, line.base_quantity])).toEqual([['naan', 5, 3]]);
    expect(sent?.orders.map((order) => [order.id, order.base_discount])).toEqual([['o', 0]]);
    await vi.waitFor(() => expect(shown.map((alert) => alert.title)).toEqual(['Changed on Another Terminal']));
    expect(shown[0].message).toBe(
      'Order #7: another terminal changed Butter Naan to 2 before your change to 5 reached the hub, so it stays 2.\n\n' +
        'Order #7: another terminal gave a discount of ₹50.00 before your discount of ₹30.00 reached the hub, so the bill keeps ₹50.00.',
    );
  });
  it('a merge into a bill another terminal had merged elsewhere first names both bills', async () => {
    await insertOrder({ id: 'x', status: 'MERGED', parent_order_id: 'q', order_number: 3, daily_seq: 3, updated_at: 500 });
    await insertOrder({ id: 'p', status: 'ACTIVE', order_number: 4, daily_seq: 4 });
    await insertOrder({ id: 'q', status: 'ACTIVE', order_number: 5, daily_seq: 5 });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'orders', 'x', 'UPDATE', '{}', 2, 0, ?)", [R]);
    pushAnswer = { success: true, mergesRefused: [{ order_id: 'x', into: 'p', sent_into: 'q' }] };
    pulled = { orders: [{ id: 'x', restaurant_id: R, order_number: 3, daily_seq: 3, status: 'MERGED', parent_order_id: 'p', created_at: 1, updated_at: 900 }], orderItems: [] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(shown.map((alert) => [alert.title, alert.message])).toEqual([
      ['Changed on Another Terminal', 'Order #3 was already merged into Order #4 on another terminal, so your merge into Order #5 did not go through: its dishes are billed on Order #4.'],
    ]);
  });
  it('a dish moved to a new bill after another terminal had moved it elsewhere names the bill it stays on', async () => {
    await insertOrder({ id: 'x', status: 'ACTIVE', order_number: 3, daily_seq: 3 });
    await insertOrder({ id: 'y', status: 'ACTIVE', order_number: 4, daily_seq: 4, parent_order_id: 'x' });
    await insertOrder({ id: 'z', status: 'ACTIVE', order_number: 5, daily_seq: 5, parent_order_id: 'x' });
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'paneer', restaurant_id: R, order_id: 'z', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 1, created_at: 1, updated_at: 500 } });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'order_items', 'paneer', 'UPDATE', ?, 2, 0, ?)", [JSON.stringify({ order_id: 'z', base_order_id: 'x' }), R]);
    pushAnswer = { success: true, lineMovesRefused: [{ id: 'paneer', from: 'x', order_id: 'y', sent_to: 'z' }] };
    pulled = { orders: [], orderItems: [{ id: 'paneer', restaurant_id: R, order_id: 'y', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 1, created_at: 1, updated_at: 900 }] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(shown.map((alert) => [alert.title, alert.message])).toEqual([
      ['Changed on Another Terminal', 'Order #3: another terminal moved Paneer Tikka to Order #4 before your move to Order #5 reached the hub, so it stays on Order #4.'],
    ]);
  });
  it('a dish moved to a new bill after another terminal had changed it says what it holds where it stays', async () => {
    await insertOrder({ id: 'x', status: 'ACTIVE', order_number: 3, daily_seq: 3 });
    await insertOrder({ id: 'z', status: 'CANCELLED', order_number: 5, daily_seq: 5, parent_order_id: 'x' });
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'paneer', restaurant_id: R, order_id: 'z', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 1, created_at: 1, updated_at: 500 } });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'order_items', 'paneer', 'UPDATE', ?, 2, 0, ?)", [JSON.stringify({ order_id: 'z', base_order_id: 'x', base_quantity: 1 }), R]);
    pushAnswer = { success: true, lineMovesRefused: [{ id: 'paneer', from: 'x', order_id: 'x', sent_to: 'z' }] };
    pulled = { orders: [], orderItems: [{ id: 'paneer', restaurant_id: R, order_id: 'x', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 2, created_at: 1, updated_at: 900 }] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(shown.map((alert) => [alert.title, alert.message])).toEqual([
      ['Changed on Another Terminal', 'Order #3: another terminal changed Paneer Tikka to 2 before your move to Order #5 reached the hub, so it stays on Order #3.'],
    ]);
  });
  it.each([
    ['edited', {}, { status: 'PAID', total_amount: 325 }, 'another terminal edited the bill to ₹325.00 before your edit to ₹197.50 reached the hub, so it stays ₹325.00.'],
    ['voided', { undone: 'voided' }, { status: 'VOIDED', total_amount: 377.5 }, 'another terminal voided the bill before your edit to ₹197.50 reached the hub, so it stays voided.'],
    ['edited (a deletion of it)', { deleting: true }, { status: 'PAID', total_amount: 325 }, 'another terminal edited the bill to ₹325.00 before your deletion of it reached the hub, so it stays, at ₹325.00.'],
    ['deleted', { undone: 'deleted' }, { status: 'PAID', total_amount: 377.5, deleted_at: 800 }, 'another terminal deleted the bill before your edit to ₹197.50 reached the hub, so it stays deleted.'],
  ])('an Edit Bill of a paid bill goes with the total it started from, and one another terminal %s first is told', async (_, refusal, held, told) => {
    await insertOrder({ id: 'x', status: 'PAID', order_number: 7, daily_seq: 7, settle_id: 's1', total_amount: 197.5, updated_at: 700 });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'orders', 'x', 'UPDATE', ?, 2, 0, ?)", [JSON.stringify({ total_amount: 197.5, base_total: 377.5 }), R]);
    let sent: { orders: Array<Record<string, unknown>> } | undefined;
    const answer = vi.mocked(window.electronAPI!.net.request).getMockImplementation()!;
    vi.mocked(window.electronAPI!.net.request).mockImplementation(async (params) => {
      if (new URL(params.url).pathname === '/api/mesh/push') sent = JSON.parse(String(params.body));
      return answer(params);
    });
    pushAnswer = { success: true, billEditsRefused: [{ order_id: 'x', total_amount: 197.5, ...refusal }] };
    pulled = { orders: [{ id: 'x', restaurant_id: R, order_number: 7, daily_seq: 7, settle_id: 's1', ...held, created_at: 1, updated_at: 900 }], orderItems: [] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(sent?.orders.map((order) => [order.id, order.base_total])).toEqual([['x', 377.5]]);
    expect(shown.map((alert) => [alert.title, alert.message])).toEqual([
      ['Changed on Another Terminal', `Order #7: ${told}`],
    ]);
  });
  it('a refused raise on a billed bill hands billing what it took from stock, to move it back', async () => {
    const moveBack = vi.fn(async () => undefined);
    (await import('./syncLinks')).connectSyncParticipant({ moveBackRefusedStock: moveBack });
    await insertOrder({ id: 'x', status: 'BILLED', order_number: 3, daily_seq: 3 });
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'paneer', restaurant_id: R, order_id: 'x', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 3, created_at: 1, updated_at: 500 } });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'order_items', 'paneer', 'UPDATE', ?, 2, 0, ?)", [JSON.stringify({ quantity: 3, base_quantity: 2 }), R]);
    pushAnswer = { success: true, lineChangesOverruled: [{ id: 'paneer', order_id: 'x', quantity: 3 }] };
    pulled = { orders: [], orderItems: [{ id: 'paneer', restaurant_id: R, order_id: 'x', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 2, created_at: 1, updated_at: 900 }] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(moveBack).toHaveBeenCalledWith([{ orderId: 'x', menuItemId: 'm-p', quantity: 1 }]);
  });
  it.each([
    ['raised', 'x', { quantity: 3, base_quantity: 2 }],
    ['moved to a new bill', 'z', { order_id: 'z', base_order_id: 'x', base_quantity: 2 }],
  ])('a dish %s after another terminal had removed it is told as removed, named by the bill it was on', async (_, sentOn, change) => {
    await insertOrder({ id: 'x', status: 'ACTIVE', order_number: 3, daily_seq: 3 });
    await insertOrder({ id: 'z', status: 'ACTIVE', order_number: 5, daily_seq: 5, parent_order_id: 'x' });
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'paneer', restaurant_id: R, order_id: sentOn, menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 3, created_at: 1, updated_at: 500 } });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'order_items', 'paneer', 'UPDATE', ?, 2, 0, ?)", [JSON.stringify(change), R]);
    pushAnswer = { success: true, lineChangesOverruled: [{ id: 'paneer', order_id: sentOn, quantity: 3, removed: true }] };
    pulled = { orders: [], orderItems: [{ id: 'paneer', restaurant_id: R, order_id: 'x', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 2, created_at: 1, updated_at: 900, deleted_at: 900 }] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(shown.map((alert) => [alert.title, alert.message])).toEqual([
      ['Changed on Another Terminal', 'Order #3: another terminal removed Paneer Tikka before your change of it reached the hub, so it stays off the bill.'],
    ]);
  });
  it.each([
    ['wrote', 'less spicy', 'Order #3: another terminal wrote "less spicy" on Paneer Tikka before your note reached the hub, so it stays.'],
    ['cleared', null, 'Order #3: another terminal took the note off Paneer Tikka before your note reached the hub, so it has none.'],
  ])('a note another terminal %s on the dish first is told with the note that stays', async (_, kept, told) => {
    await insertOrder({ id: 'x', status: 'ACTIVE', order_number: 3, daily_seq: 3 });
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'paneer', restaurant_id: R, order_id: 'x', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 2, notes: 'extra butter', created_at: 1, updated_at: 500 } });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'order_items', 'paneer', 'UPDATE', ?, 2, 0, ?)", [JSON.stringify({ notes: 'extra butter', base_notes: 'no onion' }), R]);
    pushAnswer = { success: true, lineChangesOverruled: [{ id: 'paneer', order_id: 'x', quantity: 2, notes: 'extra butter' }] };
    pulled = { orders: [], orderItems: [{ id: 'paneer', restaurant_id: R, order_id: 'x', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 2, notes: kept, created_at: 1, updated_at: 900 }] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(shown.map((alert) => [alert.title, alert.message])).toEqual([['Changed on Another Terminal', told]]);
  });
  it('a dish removed after another terminal had raised it goes with what it held, and is told as a removal', async () => {
    await insertOrder({ id: 'x', status: 'ACTIVE', order_number: 3, daily_seq: 3 });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'order_items', 'paneer', 'DELETE', ?, 2, 0, ?)", [JSON.stringify({ id: 'paneer', order_id: 'x', base_quantity: 2 }), R]);
    let sent: { orderItems: Array<Record<string, unknown>> } | undefined;
    const answer = vi.mocked(window.electronAPI!.net.request).getMockImplementation()!;
    vi.mocked(window.electronAPI!.net.request).mockImplementation(async (params) => {
      if (new URL(params.url).pathname === '/api/mesh/push') sent = JSON.parse(String(params.body));
      return answer(params);
    });
    pushAnswer = { success: true, lineChangesOverruled: [{ id: 'paneer', order_id: 'x', quantity: 0 }] };
    pulled = { orders: [], orderItems: [{ id: 'paneer', restaurant_id: R, order_id: 'x', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 3, created_at: 1, updated_at: 900 }] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(sent?.orderItems.map((line) => [line.id, line.base_quantity, typeof line.deleted_at])).toEqual([['paneer', 2, 'number']]);
    expect(shown.map((alert) => [alert.title, alert.message])).toEqual([
      ['Changed on Another Terminal', 'Order #3: another terminal changed Paneer Tikka to 3 before your removal of it reached the hub, so it stays 3.'],
    ]);
  });
  it('a dish raised where it was after another terminal had moved it names the bill it is on', async () => {
    await insertOrder({ id: 'x', status: 'ACTIVE', order_number: 3, daily_seq: 3 });
    await insertOrder({ id: 'y', status: 'ACTIVE', order_number: 4, daily_seq: 4, parent_order_id: 'x' });
    await core.invoke('db_insert', { table: 'order_items', data: { id: 'paneer', restaurant_id: R, order_id: 'x', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 3, created_at: 1, updated_at: 500 } });
    await raw("INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced, restaurant_id) VALUES ('q1', 'order_items', 'paneer', 'UPDATE', ?, 2, 0, ?)", [JSON.stringify({ quantity: 3, base_quantity: 2, base_order_id: 'x' }), R]);
    pushAnswer = { success: true, lineChangesOverruled: [{ id: 'paneer', order_id: 'x', quantity: 3, moved_to: 'y' }] };
    pulled = { orders: [], orderItems: [{ id: 'paneer', restaurant_id: R, order_id: 'y', menu_item_id: 'm-p', name: 'Paneer Tikka', price: 250, quantity: 2, created_at: 1, updated_at: 900 }] };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(shown.map((alert) => [alert.title, alert.message])).toEqual([
      ['Changed on Another Terminal', 'Order #3: another terminal moved Paneer Tikka to Order #4 before your change to 3 reached the hub, so it stays 2 on Order #4.'],
    ]);
  });
});
