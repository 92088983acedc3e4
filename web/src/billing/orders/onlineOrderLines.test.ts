// Lines of online orders: every spelling of a cloud line and every answer shape, then the fetch
// against the cloud stand-in and the real core (paths in turn, the pull, encoding, throttling,
// updates in place, totals in the order's mode, the window event).
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from '../../test/cloudFake';
import { startRealCore, type RealCore } from '../../test/realCore';
import { computeOrderTotals } from '../../model/gstCalculator';
import { findOrderLines, readCloudLine } from './onlineOrderLines';

describe('cloud lines', () => {
  it.each([
    ['the plain spelling', { id: 'l1', menuItemId: 'm1', name: 'Tea', price: 20, quantity: 2, notes: 'hot' }, false,
      { id: 'l1', menuItemId: 'm1', name: 'Tea', price: 20, quantity: 2, notes: 'hot' }],
    ['snake case, note and text numbers', { order_item_id: 'l2', menu_item_id: 'm2', itemName: 'Bun', unitPrice: '12.5', qty: '3.7', note: 'x' }, false,
      { id: 'l2', menuItemId: 'm2', name: 'Bun', price: 12.5, quantity: 3, notes: 'x' }],
    ['nothing usable', {}, false, { id: 'o1_item', menuItemId: '', name: 'Item', price: 0, quantity: 1, notes: null }],
    ['a name key for the id', { name: 'Masala  Dosa', price: 80 }, false,
      { id: 'o1_masala_dosa', menuItemId: '', name: 'Masala  Dosa', price: 80, quantity: 1, notes: null }],
    ['the line fetch spellings', { orderItemId: 'l3', item_id: 'm3', item_name: 'Lassi', unit_price: 40, count: 2 }, true,
      { id: 'l3', menuItemId: 'm3', name: 'Lassi', price: 40, quantity: 2, notes: null }],
    ['a nested menu item', { menuItem: { id: 'm4', name: 'Idli', price: 30 }, rate: 'n/a' }, true,
      { id: 'o1_m4', menuItemId: 'm4', name: 'Idli', price: 30, quantity: 1, notes: null }],
    ['extra spellings ignored outside the line fetch', { item_id: 'm5', title: 'Vada', amount: 25 }, false,
      { id: 'o1_item', menuItemId: '', name: 'Item', price: 0, quantity: 1, notes: null }],
  ])('%s', (_name, raw, fromLineFetch, expected) => {
    expect(readCloudLine(raw, 'o1', fromLineFetch)).toEqual(expected);
  });

  const lines = [{ id: 'a' }];
  it.each([
    ['a list holding the order', [{ id: 'x', items: [{ id: 'z' }] }, { id: 'o1', items: lines }]],
    ['the order itself', { id: 'o1', orderItems: lines }],
    ['the order under order', { order: { id: 'o1', order_items: lines } }],
    ['the order under data', { data: { id: 'o1', cart: lines } }],
    ['a list under data', { data: [{ id: 'o1', items: lines }] }],
    ['lines without the order', { items: lines }],
    ['lines under order without id', { order: { items: lines } }],
    ['lines under data without id', { data: { orderItems: lines } }],
  ])('finds the lines in %s', (_name, answer) => {
    expect(findOrderLines(answer, 'o1')).toEqual(lines);
  });

  it('finds nothing in other answers', () => {
    expect(findOrderLines([{ id: 'x', items: lines }], 'o1')).toEqual([]);
    expect(findOrderLines(null, 'o1')).toEqual([]);
    expect(findOrderLines({ id: 'o1', items: 'none' }, 'o1')).toEqual([]);
  });
});

// Many round trips through the real core and the stand-in per test: room for a loaded machine.
describe('line fetch on the real core', { timeout: 30000 }, () => {
  const R = 'rest_lines';
  let cloud: CloudFake;
  let core: RealCore;
  let fetchLines: (orderId: string) => Promise<boolean>;
  let clock = Date.now();

  const storeOrder = (id: string, extra: Record<string, unknown> = {}) =>
    core.invoke('db_insert', {
      table: 'orders',
      data: { id, restaurant_id: R, order_number: Math.floor(Math.random() * 1e9), status: 'PENDING_ACCEPTANCE', created_at: 1, gst_rate: 5, ...extra },
    });
  const linesOf = (orderId: string) =>
    core.query<{ id: string; name: string; price: number; quantity: number; restaurant_id: string }>(
      'SELECT id, name, price, quantity, restaurant_id FROM order_items WHERE order_id = ? ORDER BY id',
      [orderId],
    );
  const cloudOrder = (id: string, items: unknown[]) => controlCloud(cloud, 'orders', { orders: [{ id, items }] });
  const tea = (id: string, quantity = 2) => ({ id, menuItemId: 'm_tea', name: 'Tea', price: 20, quantity });
  // The sync worker knows the owner's token as a session of this restaurant.
  const resetCloud = async () => {
    await controlCloud(cloud, 'reset');
    await controlCloud(cloud, 'sync', { tokens: { 'owner-token': R } });
  };
  const lineRequests = () => cloud.requests().filter((entry) => entry.path.startsWith('/api/') || entry.path === '/sync/pull');

  beforeAll(async () => {
    cloud = await startCloudFake({ port: 0 });
    core = await startRealCore({
      config: { apiUrl: cloud.url, syncUrl: cloud.url },
      env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url },
    });
    vi.resetModules();
    ({ fetchAndSyncOnlineOrderItems: fetchLines } = await import('./onlineOrderLines'));
  }, 30000);

  afterAll(async () => {
    await core?.stop();
    await cloud?.close();
  });

  beforeEach(async () => {
    await resetCloud();
    localStorage.setItem('auth.token', 'owner-token');
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem('restaurant.id', R);
    // Each test's clock lies well past the last one's, so no order is still within its 6 s.
    clock += 60_000;
    vi.spyOn(Date, 'now').mockImplementation(() => clock);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    return () => vi.restoreAllMocks();
  });

  it('takes the lines from each path in turn, then from the pull', async () => {
    // [order id, faults before it, where the lines come from]
    const cases: Array<[string, string[], string]> = [
      ['web_p1', [], '/api/billing/orders'],
      ['web_p2', ['/api/billing/orders'], '/api/billing/orders/web_p2'],
      ['web_p3', ['/api/billing/orders*'], '/api/orders/web_p3'],
      ['web_p4', ['/api/billing/orders*', '/api/orders/*'], '/api/orders'],
    ];
    for (const [orderId, faults, winner] of cases) {
      await resetCloud();
      await storeOrder(orderId);
      await cloudOrder(orderId, [tea(`${orderId}_l1`)]);
      for (const path of faults) await controlCloud(cloud, 'fault', { path, status: 500 });
      expect(await fetchLines(orderId)).toBe(true);
      const requests = lineRequests();
      expect(requests.at(-1)?.path).toBe(winner);
      expect(requests.at(-1)?.status).toBe(200);
      expect(await linesOf(orderId)).toEqual([{ id: `${orderId}_l1`, name: 'Tea', price: 20, quantity: 2, restaurant_id: R }]);
    }

    await resetCloud();
    await storeOrder('web_p5');
    await controlCloud(cloud, 'sync', {
      rows: {
        order_items: [
          { id: 'pl1', order_id: 'web_p5', restaurant_id: R, menu_item_id: 'm1', name: 'Chai', price: 15, quantity: 1 },
          { id: 'pl2', orderId: 'web_p5', restaurant_id: R, menu_item_id: 'm2', name: 'Rusk', price: 5, quantity: 4 },
          { id: 'pl3', order_id: 'someone_else', restaurant_id: R, menu_item_id: 'm1', name: 'Chai', price: 15, quantity: 9 },
        ],
      },
    });
    expect(await fetchLines('web_p5')).toBe(true);
    expect(lineRequests().map((entry) => entry.path)).toEqual([
      '/api/billing/orders',
      '/api/billing/orders/web_p5',
      '/api/orders/web_p5',
      '/api/orders',
      '/sync/pull',
    ]);
    expect(lineRequests().at(-1)?.query).toEqual({ since: '0', tables: 'order_items', restaurant_id: R });
    expect((await linesOf('web_p5')).map((line) => line.id)).toEqual(['pl1', 'pl2']);
  });

  it('answers false when no source has lines, and sends nothing for a test order', async () => {
    await storeOrder('web_none');
    expect(await fetchLines('web_none')).toBe(false);
    expect(lineRequests()).toHaveLength(5);
    await resetCloud();
    expect(await fetchLines('test_order')).toBe(false);
    expect(await fetchLines('')).toBe(false);
    expect(cloud.requests()).toEqual([]);
  });

  it('encodes ids holding "/" or "?"', async () => {
    const orderId = 'web/17?x=1';
    await cloudOrder(orderId, [tea('enc_l1')]);
    await controlCloud(cloud, 'fault', { path: '/api/billing/orders', status: 404 });
    expect(await fetchLines(orderId)).toBe(true);
    const [list, single] = lineRequests();
    expect(list.query).toEqual({ orderId });
    expect(single.path).toBe('/api/billing/orders/web%2F17%3Fx%3D1');
  });

  it('fetches one order once at a time and not again within 6 s', async () => {
    await storeOrder('web_once');
    await cloudOrder('web_once', [tea('once_l1')]);
    await controlCloud(cloud, 'fault', { path: '/api/billing/orders', delayMs: 300, times: 1 });
    const [first, concurrent] = await Promise.all([fetchLines('web_once'), fetchLines('web_once')]);
    expect([first, concurrent]).toEqual([true, false]);
    clock += 5999;
    expect(await fetchLines('web_once')).toBe(false);
    expect(lineRequests()).toHaveLength(1);
    clock += 1;
    expect(await fetchLines('web_once')).toBe(true);
    expect(lineRequests()).toHaveLength(2);
  });

  it('updates lines in place and recomputes the totals in the order mode, then announces the order', async () => {
    // [order id, GST mode stored on the order, discount]
    const cases: Array<[string, string | null, number]> = [
      ['web_post', 'POST_DISCOUNT', 10],
      ['web_pre', 'PRE_DISCOUNT', 10],
      ['web_odd_mode', 'SOMETHING', 0],
    ];
    const announced: unknown[] = [];
    const listener = (event: Event) => announced.push((event as CustomEvent).detail);
    window.addEventListener('new-qr-order', listener);
    for (const [orderId, mode, discount] of cases) {
      await storeOrder(orderId, { gst_mode: mode, discount_amount: discount });
      await cloudOrder(orderId, [tea(`${orderId}_tea`), { id: `${orderId}_bun`, menuItemId: 'm_bun', name: 'Bun', price: 12.5, quantity: 3 }]);
      expect(await fetchLines(orderId)).toBe(true);

      clock += 6000;
      await cloudOrder(orderId, [{ ...tea(`${orderId}_tea`, 5), name: 'Masala Tea', price: 25 }]);
      expect(await fetchLines(orderId)).toBe(true);

      const lines = await linesOf(orderId);
      expect(lines.map((line) => [line.id, line.name, line.price, line.quantity])).toEqual([
        [`${orderId}_bun`, 'Bun', 12.5, 3],
        [`${orderId}_tea`, 'Masala Tea', 25, 5],
      ]);
      const [order] = await core.query<{ subtotal: number; gst_amount: number; total_amount: number }>(
        'SELECT subtotal, gst_amount, total_amount FROM orders WHERE id = ?',
        [orderId],
      );
      const expected = computeOrderTotals(162.5, 5, discount, mode === 'SOMETHING' ? undefined : mode);
      expect(order).toEqual({ subtotal: 162.5, gst_amount: expected.gstAmount, total_amount: expected.totalAmount });
    }
    window.removeEventListener('new-qr-order', listener);
    expect(announced).toEqual(['web_post', 'web_post', 'web_pre', 'web_pre', 'web_odd_mode', 'web_odd_mode']);
    // PRE_DISCOUNT taxes the undiscounted subtotal: the two modes really differ.
    expect(computeOrderTotals(162.5, 5, 10, 'PRE_DISCOUNT').gstAmount).not.toBe(computeOrderTotals(162.5, 5, 10, 'POST_DISCOUNT').gstAmount);
  });

  it('stores the lines of an order it does not have without totals, and answers false when the write fails', async () => {
    await cloudOrder('web_unknown', [tea('unknown_l1')]);
    expect(await fetchLines('web_unknown')).toBe(true);
    expect(await linesOf('web_unknown')).toHaveLength(1);
    expect(await core.query('SELECT id FROM orders WHERE id = ?', ['web_unknown'])).toEqual([]);

    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await cloudOrder('web_broken', [tea('broken_l1')]);
    const stop = core.failWhere('db_execute_raw', (args) => String(args.sql).startsWith('INSERT INTO order_items'));
    expect(await fetchLines('web_broken')).toBe(false);
    stop();
    expect(logged).toHaveBeenCalledWith('[OrderService] Failed to write self-healed items to SQLite:', expect.anything());
  });
});
