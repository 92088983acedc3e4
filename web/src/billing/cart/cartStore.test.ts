// The cart store over a recording order service: the debounced, serialised write-back, the
// single-flight creation, the printed-quantity rules, the figures and the forwarders' table.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { CART_SYNC_DEBOUNCE_MS, useOrderStore, type ActiveOrder, type CartLine } from './cartStore';
import type { Order } from '../../model/orderTypes';
import { printParticipant } from '../../print/printLinks';

const service = vi.hoisted(() => ({
  syncItems: vi.fn(),
  createOrder: vi.fn(),
  getOrder: vi.fn(),
  updateStatus: vi.fn(),
  attachCustomer: vi.fn(),
  applyDiscount: vi.fn(),
  applyCustomDiscount: vi.fn(),
  holdOrder: vi.fn(),
  recallOrder: vi.fn(),
  changeTable: vi.fn(),
  splitBill: vi.fn(),
}));
const lineFetch = vi.hoisted(() => vi.fn(async () => false));

vi.mock('../orders/orderService', () => ({ orderService: service, fetchAndSyncOnlineOrderItems: lineFetch }));

const DAL = { id: 'm_dal', name: 'Dal', price: 120 };
const ROTI = { id: 'm_roti', name: 'Roti', price: 20 };

function order(fields: Partial<Order> = {}): Order {
  return {
    id: 'o1',
    orderNumber: 1,
    orderType: 'DINE_IN',
    status: 'ACTIVE',
    items: [],
    subtotal: 0,
    gstRate: 5,
    gstAmount: 0,
    discountAmount: 0,
    totalAmount: 0,
    createdAt: new Date().toISOString(),
    ...fields,
  };
}

/** The order syncItems would store: the cart's lines under stored ids. */
const stored = (id: string, cart: Array<Record<string, unknown>>) =>
  order({ id, items: cart.map((line, index) => ({ ...(line as CartLine), id: `line_${index}` }) as Order['items'][number]) });

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const state = () => useOrderStore.getState();

beforeEach(() => {
  vi.useFakeTimers();
  for (const fn of Object.values(service)) fn.mockReset();
  service.syncItems.mockImplementation(async (id: string, cart: Array<Record<string, unknown>>) => stored(id, cart));
  useAuthStore.setState({ gstRate: 5 });
  localStorage.removeItem('gst_calculation_mode');
  state().reset();
  state().setActiveOrder(order());
});

afterEach(async () => {
  await state().flushPendingSync();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('write-back', () => {
  it('writes a burst of edits once, 400 ms after the last one', async () => {
    state().addItem(DAL);
    await vi.advanceTimersByTimeAsync(300);
    state().addItem(DAL);
    await vi.advanceTimersByTimeAsync(300);
    state().addItem(DAL);
    expect(state().cart).toHaveLength(1);
    expect(state().cart[0].quantity).toBe(3);
    await vi.advanceTimersByTimeAsync(CART_SYNC_DEBOUNCE_MS - 1);
    expect(service.syncItems).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(service.syncItems).toHaveBeenCalledTimes(1);
    expect(service.syncItems.mock.calls[0][1]).toEqual([expect.objectContaining({ menuItemId: 'm_dal', quantity: 3 })]);
    expect(state().cart[0].id).toBe('line_0');
  });

  it('drops a slow answer overtaken by an edit, and the next flush writes the newest cart; writes never overlap', async () => {
    const slow = deferred<Order>();
    let running = 0;
    let overlapped = false;
    service.syncItems.mockImplementation(async (id: string, cart: Array<Record<string, unknown>>) => {
      running += 1;
      if (running > 1) overlapped = true;
      try {
        return service.syncItems.mock.calls.length === 1 ? await slow.promise : stored(id, cart);
      } finally {
        running -= 1;
      }
    });
    state().addItem(DAL);
    await vi.advanceTimersByTimeAsync(CART_SYNC_DEBOUNCE_MS);
    expect(service.syncItems).toHaveBeenCalledTimes(1);

    state().addItem(ROTI); // during the slow write
    const flushed = state().flushPendingSync();
    await vi.advanceTimersByTimeAsync(0);
    expect(service.syncItems).toHaveBeenCalledTimes(1); // waits for the running one

    slow.resolve(order({ items: [{ id: 'stale', menuItemId: 'm_dal', name: 'Dal', price: 120, quantity: 1, printedQuantity: 0, kotPrinted: false }] }));
    await flushed;
    expect(overlapped).toBe(false);
    expect(service.syncItems).toHaveBeenCalledTimes(2);
    expect(service.syncItems.mock.calls[1][1].map((line: { name: string }) => line.name)).toEqual(['Dal', 'Roti']);
    expect(state().cart.map((line) => line.id)).toEqual(['line_0', 'line_1']);
  });

  it('flushes at once after an edit, not at all when idle', async () => {
    await state().flushPendingSync();
    expect(service.syncItems).not.toHaveBeenCalled();
    state().addItem(DAL);
    await state().flushPendingSync();
    expect(service.syncItems).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(CART_SYNC_DEBOUNCE_MS * 2);
    expect(service.syncItems).toHaveBeenCalledTimes(1);
  });

  it('keeps a failed write-back in error with the cart intact, and writes nothing without an order', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    service.syncItems.mockRejectedValueOnce(new Error('disk full'));
    state().addItem(DAL);
    await state().flushPendingSync();
    expect(state().error).toBe('disk full');
    expect(state().cart).toEqual([expect.objectContaining({ menuItemId: 'm_dal', quantity: 1 })]);

    service.syncItems.mockRejectedValueOnce({});
    state().addItem(DAL);
    await state().flushPendingSync();
    expect(state().error).toBe('Failed to sync cart to order');

    service.syncItems.mockClear();
    state().addItem(ROTI);
    state().clearCart(); // the pending edit is dropped: its write-back finds no order
    await vi.advanceTimersByTimeAsync(CART_SYNC_DEBOUNCE_MS);
    expect(service.syncItems).not.toHaveBeenCalled();
  });
});

describe('order creation and loading', () => {
  it('makes one service call for two quick createOrder calls, and both get its order', async () => {
    state().reset();
    state().addItem(DAL);
    state().addItem(ROTI);
    const created = deferred<Order>();
    service.createOrder.mockReturnValue(created.promise);
    const first = state().createOrder('s1', 'Asha', null, 'T-1', 'ROOM NO. 1');
    const second = state().createOrder('s1', 'Asha', null, 'T-1', 'ROOM NO. 1');
    expect(state().isLoading).toBe(true);
    created.resolve(order({ id: 'o9', items: [] }));
    expect(await first).toBe(await second);
    expect(service.createOrder).toHaveBeenCalledTimes(1);
    expect(service.createOrder.mock.calls[0][0]).toMatchObject({
      subtotal: 140,
      gstRate: 5,
      gstAmount: 7,
      totalAmount: 147,
      discountAmount: 0,
      gstMode: 'POST_DISCOUNT',
      staffName: 'Asha',
      sectionName: 'ROOM NO. 1',
    });
    expect(state()).toMatchObject({ isLoading: false, localDiscount: 0, activeOrder: { id: 'o9' } });

    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    service.createOrder.mockRejectedValueOnce({});
    await expect(state().createOrder('s1', 'Asha', null, 'T-1', 'R')).rejects.toEqual({});
    expect(state()).toMatchObject({ isLoading: false, error: 'Unknown error' });
  });

  it('marks the lines of a KOT that was out before the store showed its new order', async () => {
    state().reset();
    state().addItem(DAL);
    const created = deferred<Order>();
    service.createOrder.mockReturnValue(created.promise);
    const creating = state().createOrder('s1', 'Asha', 't1', 'T-1', 'Garden', { onCommitted: () => undefined });
    expect(service.createOrder.mock.calls[0][0]).toMatchObject({ onCommitted: expect.any(Function) });
    // The printer reports the ticket while the creation has not answered yet.
    printParticipant('kotPrinted')?.('o9', { l1: 1 });
    created.resolve(order({ id: 'o9', items: [{ id: 'l1', menuItemId: DAL.id, name: 'Dal', price: 120, quantity: 1, printedQuantity: 0, kotPrinted: false }] }));
    await creating;
    await vi.waitFor(() => expect(state().cart[0]).toMatchObject({ id: 'l1', printedQuantity: 1, kotPrinted: true }));
    expect(state().activeOrder?.kotPrintedAt).toEqual(expect.any(String));
  });

  it('heals an order without lines from the cloud when loading it', async () => {
    const healed = order({ id: 'o5', discountAmount: 10, items: [{ id: 'l1', menuItemId: 'm', name: 'Tea', price: 20, quantity: 2, printedQuantity: 0, kotPrinted: false }] });
    service.getOrder.mockResolvedValueOnce(order({ id: 'o5' })).mockResolvedValueOnce(healed);
    lineFetch.mockResolvedValueOnce(true);
    await state().loadOrder('o5');
    expect(lineFetch).toHaveBeenCalledWith('o5');
    expect(state()).toMatchObject({ activeOrder: { id: 'o5' }, cart: healed.items, localDiscount: 10, isLoading: false });

    service.getOrder.mockRejectedValueOnce(new Error('Order not found'));
    await expect(state().loadOrder('gone')).rejects.toThrow('Order not found');
    expect(state()).toMatchObject({ error: 'Order not found', isLoading: false });
  });

  it('merges incoming lines ahead of the unsaved cart lines, only for the order shown', async () => {
    // A line not yet saved and no write-back pending (a pending one is flushed before merging).
    useOrderStore.setState({ cart: [{ id: 'cart_dal', menuItemId: DAL.id, name: DAL.name, price: DAL.price, quantity: 1 }] });
    const incoming = order({ discountAmount: 0, gstMode: 'POST_DISCOUNT', items: [{ id: 'q1', menuItemId: 'm_tea', name: 'Tea', price: 30, quantity: 2, printedQuantity: 0, kotPrinted: false }] });
    service.getOrder.mockResolvedValue(incoming);
    await state().mergeIncomingItems('other');
    expect(service.getOrder).not.toHaveBeenCalled();
    await state().mergeIncomingItems('o1');
    expect(state().cart.map((line) => line.name)).toEqual(['Tea', 'Dal']);
    expect(state().activeOrder).toMatchObject({ subtotal: 180, gstAmount: 9, totalAmount: 189 });
  });

  const TEA = { id: 'q1', menuItemId: 'm_tea', name: 'Tea', price: 30, quantity: 2, printedQuantity: 0, kotPrinted: false };
  it.each<[string, CartLine[], CartLine[], number]>([
    ['our own line back, re-stamped, its kitchen flag set', [TEA], [{ ...TEA, kotPrinted: true, printedQuantity: 2 }], 0],
    ['the same lines again', [TEA], [TEA], 0],
    ['a line added elsewhere', [TEA], [TEA, { ...TEA, id: 'q2', menuItemId: 'm_bun', name: 'Bun', quantity: 3 }], 3],
    ['a shown line raised elsewhere', [TEA], [{ ...TEA, quantity: 5 }], 3],
    ['a shown line lowered or taken off elsewhere', [TEA, { ...TEA, id: 'q2' }], [{ ...TEA, quantity: 1 }], 0],
  ])('a merge answers the dishes added elsewhere: %s', async (_case, shown, incoming, added) => {
    useOrderStore.setState({ cart: shown });
    service.getOrder.mockResolvedValue(order({ items: incoming as Order['items'] }));
    expect(await state().mergeIncomingItems('o1')).toBe(added);
    // Merged once, the same lines add nothing more.
    expect(await state().mergeIncomingItems('o1')).toBe(0);
  });
});

describe('printed quantities', () => {
  it('follows the printed quantity through adds, quantity changes and KOT marks', async () => {
    state().addItem(DAL);
    const [line] = state().cart;
    state().updateQuantity(line.id, 2);
    await state().markKOTPrinted({ [line.id]: 2 });
    // the write-back stored the marks; its answer gives the stored ids
    const written = service.syncItems.mock.calls.at(-1)![1];
    expect(written[0]).toMatchObject({ quantity: 2, printedQuantity: 2, kotPrinted: true });
    const storedLine = state().cart[0];

    state().updateQuantity(storedLine.id, 3);
    expect(state().cart[0]).toMatchObject({ quantity: 3, printedQuantity: 2, kotPrinted: false });
    state().updateQuantity(storedLine.id, 2);
    expect(state().cart[0]).toMatchObject({ quantity: 2, printedQuantity: 2, kotPrinted: true });
    state().addItem(DAL);
    expect(state().cart[0]).toMatchObject({ quantity: 3, printedQuantity: 2, kotPrinted: false });

    const marked = state().markKOTPrinted({ [storedLine.id]: 2 });
    expect(state().activeOrder?.kotPrintedAt).toEqual(expect.any(String));
    await marked;
    expect(service.syncItems.mock.calls.at(-1)![1][0]).toMatchObject({ quantity: 3, printedQuantity: 2, kotPrinted: false });

    await state().markKOTPrinted();
    expect(service.syncItems.mock.calls.at(-1)![1][0]).toMatchObject({ quantity: 3, printedQuantity: 3, kotPrinted: true });

    state().updateQuantity(state().cart[0].id, 0);
    expect(state().cart).toEqual([]);
  });

  it('reads a line marked printed without a printed quantity as printed in full, and keeps variants apart', () => {
    state().setActiveOrder({ id: 'o1', items: [] } as ActiveOrder);
    useOrderStore.setState({ cart: [{ id: 'a', menuItemId: 'm_dal', name: 'Dal', price: 120, quantity: 2, kotPrinted: true }] });
    state().addItem(DAL);
    expect(state().cart[0]).toMatchObject({ quantity: 3, printedQuantity: 2, kotPrinted: false });
    state().addItem(DAL, 'Half', 70);
    state().addItem(DAL, 'Half', 70);
    expect(state().cart.map((line) => [line.name, line.price, line.quantity])).toEqual([
      ['Dal', 120, 3],
      ['Dal (Half)', 70, 2],
    ]);
    expect(state().cart[1].id).toMatch(/^cart_\d+_[0-9a-z]{5}$/);
  });
});

describe('figures', () => {
  it.each([
    ['the local discount when larger', 50, 20, undefined, 157.5],
    ["the order's discount when larger", 10, 40, undefined, 168],
    ["the order's PRE_DISCOUNT mode", 50, 0, 'PRE_DISCOUNT', 160],
  ])('totals with %s', (_case, localDiscount, orderDiscount, gstMode, total) => {
    useOrderStore.setState({
      activeOrder: { id: 'o1', discountAmount: orderDiscount, gstMode },
      cart: [
        { id: 'a', price: 100, quantity: 2 },
        { id: 'b', price: 10 },
      ],
      localDiscount,
    });
    expect(state().getSubtotal()).toBe(200);
    expect(state().getTotal()).toBe(total);
  });

  it('counts nothing for a cart that is not a list', () => {
    useOrderStore.setState({ cart: null as unknown as CartLine[] });
    expect(state().getSubtotal()).toBe(0);
  });
});

describe('forwarders', () => {
  const answered = order({ discountAmount: 25, items: [] });

  // [operation, call, service method, flushes, failure rethrown]
  const table: Array<[string, () => Promise<unknown>, keyof typeof service, boolean, boolean]> = [
    ['updateOrderStatus', () => state().updateOrderStatus('o1', 'BILLED'), 'updateStatus', true, true],
    ['attachCustomer', () => state().attachCustomer('o1', 'c1', '98'), 'attachCustomer', true, false],
    ['applyLoyaltyRedemption', () => state().applyLoyaltyRedemption('o1', 100, 25), 'applyDiscount', true, false],
    ['applyDiscount', () => state().applyDiscount('o1', 25), 'applyDiscount', true, false],
    ['applyCustomDiscount', () => state().applyCustomDiscount('o1', 10, 'PERCENT', 'staff'), 'applyCustomDiscount', true, true],
    ['holdOrder', () => state().holdOrder('o1'), 'holdOrder', true, true],
    ['recallOrder', () => state().recallOrder('o1', 't1'), 'recallOrder', false, true],
    ['changeTable', () => state().changeTable('o1', 't2', 'T-2'), 'changeTable', false, true],
    ['splitBill', () => state().splitBill('o1', []), 'splitBill', false, true],
  ];

  it.each(table)('%s flushes as its row says and stores a failure', async (_name, call, method, flushes, rethrown) => {
    service[method].mockResolvedValue(answered);
    state().addItem(DAL);
    await call();
    expect(service.syncItems).toHaveBeenCalledTimes(flushes ? 1 : 0);
    if (flushes) expect(service.syncItems.mock.invocationCallOrder[0]).toBeLessThan(service[method].mock.invocationCallOrder[0]);
    expect(state().error).toBeNull();

    service[method].mockRejectedValueOnce(new Error(`${method} failed`));
    const outcome = call();
    if (rethrown) await expect(outcome).rejects.toThrow(`${method} failed`);
    else await expect(outcome).resolves.toBeUndefined();
    expect(state().error).toBe(`${method} failed`);
  });

  it('stores what each forwarder answers', async () => {
    service.updateStatus.mockResolvedValue(answered);
    await state().updateOrderStatus('o1', 'BILLED');
    expect(state().activeOrder?.status).toBe('BILLED');

    service.applyDiscount.mockResolvedValue(answered);
    await state().applyLoyaltyRedemption('o1', 100, 30);
    expect(service.applyDiscount).toHaveBeenCalledWith('o1', 30);
    expect(state().localDiscount).toBe(25);

    const recalled = order({ id: 'o7', discountAmount: 5, items: [{ id: 'l', menuItemId: 'm', name: 'Tea', price: 10, quantity: 1, printedQuantity: 1, kotPrinted: true }] });
    service.recallOrder.mockResolvedValue(recalled);
    await state().recallOrder('o7');
    expect(state()).toMatchObject({ activeOrder: { id: 'o7' }, cart: recalled.items, localDiscount: 5 });

    service.holdOrder.mockResolvedValue(recalled);
    await state().holdOrder('o7');
    expect(state()).toMatchObject({ activeOrder: null, cart: [] });

    state().setActiveOrder(order());
    state().setPaymentMode('UPI');
    expect(state().activeOrder?.paymentMode).toBe('UPI');
  });
});
