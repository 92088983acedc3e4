// The billing screen's order actions over recording stand-ins of the store, printer, queue and
// services: taking back lines the kitchen has needs the cancel right, every Print KOT outcome and
// its toast, the cancel sequence and its bounded wait for the push, which live events concern
// the open order, and where the cashier goes when the open order is closed elsewhere.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import type { StaffRole } from '../../session/permissions';
import { usePrinterStore, type PrinterConfig } from '../../print/printerStore';
import { printQueueService, type PrintJob } from '../../print/printQueueService';
import { useToastStore } from '../../shell/kit/toastStore';
import { syncService } from '../../sync/syncService';
import { cancelCurrentOrder, changeLineQuantity, eventConcernsOrder, mergeLiveItems, printKot } from './billingActions';
import { answerOrderCancel, useVoidOrderAuthStore } from '../../session/voidOrderAuthorization';
import { useOrderStore, type ActiveOrder, type CartLine, type CartOrigin, type CreateOrderOptions } from './cartStore';
import type { FloorTab } from '../tables/floorMap';
import { orderService } from '../orders/orderService';
import type { Order } from '../../model/orderTypes';
import { tableService } from '../tables/tableService';

const printer = (address: string): PrinterConfig => ({
  id: 'p1', name: 'Kitchen', type: 'network', address, paperWidth: 80, purpose: 'KOT', skipLogo: true, isDefault: true,
});
const job = (orderId: string) => ({ id: `j-${orderId}`, orderId, jobType: 'KOT', content: '', attempts: 0, createdAt: 0 }) as unknown as PrintJob;
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);
const LINES: CartLine[] = [
  { id: 'l1', menuItemId: 'm1', name: 'Dal', price: 100, quantity: 2, kotPrinted: false, printedQuantity: 0 },
  { id: 'l2', menuItemId: 'm2', name: 'Naan', price: 40, quantity: 1, kotPrinted: false, printedQuantity: 0 },
];

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useAuthStore.setState({ currentStaffId: null, currentStaffRole: 'OWNER', currentStaffPermissions: null });
  useOrderStore.getState().reset();
});
afterEach(() => {
  vi.restoreAllMocks();
  useOrderStore.getState().reset();
});

describe('Changing a line against what the kitchen has', () => {
  // Dal: 3 ordered, 2 of them sent; Naan: not sent.
  const arrange = (role: StaffRole) => {
    useAuthStore.setState({ currentStaffId: 'staff-1', currentStaffRole: role, currentStaffPermissions: null, ownerToken: 'owner-token' });
    useOrderStore.setState({
      activeOrder: { id: 'o1', orderNumber: 12 },
      cart: [
        { id: 'l1', menuItemId: 'm1', name: 'Dal', price: 100, quantity: 3, kotPrinted: false, printedQuantity: 2 },
        { id: 'l2', menuItemId: 'm2', name: 'Naan', price: 40, quantity: 1, kotPrinted: false, printedQuantity: 0 },
      ],
      syncCartToOrder: vi.fn(async () => undefined),
    });
  };
  const quantities = () => Object.fromEntries(useOrderStore.getState().cart.map((line) => [line.id, line.quantity]));
  afterEach(() => answerOrderCancel(false));

  it.each([
    ['removing an unsent line', 'l2', 0, { l1: 3 }],
    ['raising a sent line', 'l1', 4, { l1: 4, l2: 1 }],
    ['lowering a sent line down to what was sent', 'l1', 2, { l1: 2, l2: 1 }],
  ])('a waiter without "void_order" is not asked when %s', async (_case, lineId, quantity, after) => {
    arrange('WAITER');
    expect(await changeLineQuantity(lineId, quantity)).toBe(true);
    expect(useVoidOrderAuthStore.getState().pending).toBeNull();
    expect(quantities()).toEqual(after);
  });

  it.each([
    ['lowered below what was sent', 1, { l1: 1, l2: 1 }],
    ['removed', 0, { l2: 1 }],
  ])('a sent line %s asks for a manager: declined it stays, authorised it changes', async (_case, quantity, after) => {
    arrange('WAITER');
    const declined = changeLineQuantity('l1', quantity);
    await vi.waitFor(() => expect(useVoidOrderAuthStore.getState().pending).toMatchObject({ orderLabel: '#12', itemName: 'Dal' }));
    answerOrderCancel(false);
    expect(await declined).toBe(false);
    expect(quantities()).toEqual({ l1: 3, l2: 1 });

    const authorised = changeLineQuantity('l1', quantity);
    await vi.waitFor(() => expect(useVoidOrderAuthStore.getState().pending).not.toBeNull());
    answerOrderCancel(true);
    expect(await authorised).toBe(true);
    expect(quantities()).toEqual(after);
  });

  it('a manager (who has "void_order") removes a sent line without being asked', async () => {
    arrange('MANAGER');
    expect(await changeLineQuantity('l1', 0)).toBe(true);
    expect(useVoidOrderAuthStore.getState().pending).toBeNull();
    expect(quantities()).toEqual({ l2: 1 });
  });
});

describe('Print KOT outcomes', () => {
  const created = { id: 'o-new', orderNumber: 7, items: LINES } as unknown as Order;

  function arrange({ printed, kitchen, current, queue }: { printed: boolean | Error; kitchen?: string; current?: string; queue: PrintJob[] | Error }) {
    // As the store does: the order is committed (the hook runs), then the store shows it.
    const createOrder = vi.fn(async (...args: unknown[]) => {
      const options = args[5] as CreateOrderOptions | undefined;
      await Promise.resolve();
      options?.onCommitted?.(created);
      await Promise.resolve();
      useOrderStore.setState({ activeOrder: { ...created } });
      return created;
    });
    const syncCartToOrder = vi.fn(async () => undefined);
    useOrderStore.setState({ cart: LINES.map((l) => ({ ...l })), activeOrder: null, createOrder, syncCartToOrder });
    const shownWhenPrinted: string[] = [];
    const printKOT = vi.fn(async () => {
      shownWhenPrinted.push(useOrderStore.getState().activeOrder?.id ?? '');
      if (printed instanceof Error) throw printed;
      return printed;
    });
    usePrinterStore.setState({
      printKOT,
      getKitchenPrinter: () => (kitchen === undefined ? null : printer(kitchen)),
      config: current === undefined ? null : printer(current),
    });
    vi.spyOn(printQueueService, 'getQueue').mockImplementation(() => {
      if (queue instanceof Error) throw queue;
      return queue;
    });
    vi.spyOn(orderService, 'getOrder').mockImplementation(async (id) => ({ ...created, id, status: 'ACTIVE' }));
    return { createOrder, syncCartToOrder, printKOT, shownWhenPrinted };
  }

  it.each([
    ['printed', { printed: true, kitchen: '10.0.0.5:9100', queue: [] }, 'success: Kitchen Order Ticket sent to printer.'],
    ['queued', { printed: false, kitchen: '10.0.0.5:9100', queue: [job('o-new')] }, 'warning: KOT queued! Printer is offline/disconnected. Items will be printed once printer is ready.'],
    ['not queued, kitchen printer set', { printed: false, kitchen: '10.0.0.5:9100', queue: [job('other')] }, 'error: KOT could not be printed or queued. Items remain pending.'],
    ['not queued, only the current printer set', { printed: false, current: '10.0.0.9:9100', queue: [] }, 'error: KOT could not be printed or queued. Items remain pending.'],
    [
      'not queued, no printer',
      { printed: false, kitchen: '  ', queue: [] },
      'error: Printer not configured. KOT NOT sent — items remain pending. Connect a printer in Settings → Thermal Printers, then print KOT again.',
    ],
    ['queue unreadable, printer set', { printed: false, kitchen: '10.0.0.5:9100', queue: new Error('bad json') }, 'warning: KOT queued! Printer is offline/disconnected. Items will be printed once printer is ready.'],
    [
      'queue unreadable, no printer',
      { printed: false, queue: new Error('bad json') },
      'error: Printer not configured. KOT NOT sent — items remain pending. Connect a printer in Settings → Thermal Printers, then print KOT again.',
    ],
    ['print throws', { printed: new Error('Port busy'), kitchen: '10.0.0.5:9100', queue: [] }, 'error: Port busy'],
    ['print throws without text', { printed: new Error(''), kitchen: '10.0.0.5:9100', queue: [] }, 'error: Failed to process KOT print. Items remain pending.'],
  ])('%s', async (_what, setup, expected) => {
    const { createOrder, syncCartToOrder, printKOT, shownWhenPrinted } = arrange(setup as never);
    useOrderStore.setState({ activeOrder: { id: '', orderType: 'DINE_IN', tableId: 't4', tableName: 'T4', sectionName: 'Garden' } });
    await printKot();
    expect(toasts()).toEqual([expected]);
    expect(createOrder).toHaveBeenCalledWith('unknown', 'Waiter', 't4', 'T4', 'Garden', { onCommitted: expect.any(Function) });
    // The order created from the cart holds its lines already: no second write of them.
    expect(syncCartToOrder).not.toHaveBeenCalled();
    expect((printKOT.mock.calls[0] as unknown[] | undefined)?.[0]).toMatchObject({ id: 'o-new' });
    // The ticket left once the order was committed, before the store showed it.
    expect(shownWhenPrinted).toEqual(['']);
    if (expected.startsWith('success')) return;
    expect(useOrderStore.getState().cart.map((line) => line.kotPrinted)).toEqual([false, false]);
  });

  it('does nothing on an empty cart and reuses a saved order, writing its cart first', async () => {
    const { createOrder, syncCartToOrder, printKOT } = arrange({ printed: true, kitchen: 'x', queue: [] });
    useOrderStore.setState({ cart: [] });
    await printKot();
    expect(printKOT).not.toHaveBeenCalled();
    useOrderStore.setState({ cart: LINES, activeOrder: { id: 'o-saved', items: LINES } });
    await printKot();
    expect(createOrder).not.toHaveBeenCalled();
    expect(syncCartToOrder).toHaveBeenCalledWith({ force: true });
    expect((printKOT.mock.calls[0] as unknown[] | undefined)?.[0]).toMatchObject({ id: 'o-saved' });
  });

  it('sends no ticket for an order closed elsewhere and says why', async () => {
    const { printKOT } = arrange({ printed: true, kitchen: 'x', queue: [] });
    vi.spyOn(orderService, 'getOrder').mockImplementation(async (id) => ({ ...created, id, status: 'CANCELLED' }));
    useOrderStore.setState({ cart: LINES, activeOrder: { id: 'o-saved', items: LINES } });
    await printKot();
    expect(printKOT).not.toHaveBeenCalled();
    expect(toasts()).toEqual(['error: Cannot print a KOT for an order that is CANCELLED.']);
  });
});

describe('Cancel Order', () => {
  it('cancels, frees the table without cancelling its live orders, and stops waiting for a hanging push at 1800 ms', async () => {
    const updateStatus = vi.spyOn(orderService, 'updateStatus').mockResolvedValue(undefined as never);
    const freeTable = vi.spyOn(tableService, 'freeTable').mockResolvedValue({ freed: true, cancelledOrderIds: [] });
    vi.spyOn(syncService, 'pushPendingChanges').mockReturnValue(new Promise(() => undefined));
    const flushPendingSync = vi.fn(async () => {
      throw new Error('write failed');
    });
    useOrderStore.setState({ activeOrder: { id: 'o9', tableId: 't2', tableName: 'T2' }, cart: LINES, flushPendingSync });
    const started = Date.now();
    expect(await cancelCurrentOrder()).toBe(true);
    const took = Date.now() - started;
    expect(took).toBeGreaterThanOrEqual(1700);
    expect(took).toBeLessThan(2600);
    expect(updateStatus).toHaveBeenCalledWith('o9', 'CANCELLED');
    expect(freeTable).toHaveBeenCalledWith('t2', { cancelLiveOrders: false, pushNow: false });
    expect(useOrderStore.getState().cart).toEqual([]);
    expect(useOrderStore.getState().activeOrder).toBeNull();
    expect(toasts()).toEqual(['success: Order cancelled and table freed successfully.']);
  });

  it('frees no table for a takeaway and keeps the cart when the cancel fails', async () => {
    vi.spyOn(orderService, 'updateStatus').mockRejectedValue(new Error('disk full'));
    const freeTable = vi.spyOn(tableService, 'freeTable');
    vi.spyOn(syncService, 'pushPendingChanges').mockResolvedValue(undefined as never);
    useOrderStore.setState({ activeOrder: { id: 'o10', tableId: 'TAKEAWAY' }, cart: LINES, flushPendingSync: vi.fn(async () => undefined) });
    expect(await cancelCurrentOrder()).toBe(false);
    expect(freeTable).not.toHaveBeenCalled();
    expect(useOrderStore.getState().cart).toHaveLength(2);
    expect(toasts()).toEqual(['error: Failed to cancel order: disk full']);
  });
});

describe('live merge', () => {
  const open = { id: 'o1', tableId: 't5', tableName: 'Table 5' };
  it.each([
    ['no detail', undefined, true],
    ['an object without ids', { status: 'OCCUPIED' }, true],
    ['the open id as text', 'o1', true],
    ['the open id as orderId', { orderId: 'o1' }, true],
    ['the open id as order_id', { order_id: 'o1' }, true],
    ['its table id as text', 't5', true],
    ['its table id alongside', { id: 'o7', tableId: 't5' }, true],
    ['its table name, any case', { orderId: 'o7', table_name: '  TABLE 5 ' }, true],
    ['another order', 'o2', false],
    ['another order with another table', { orderId: 'o2', tableId: 't6', tableName: 'Table 6' }, false],
  ])('%s → %s', (_what, detail, concerns) => {
    expect(eventConcernsOrder(detail, open)).toBe(concerns);
  });

  it('merges the open order and says so only when dishes arrived; ignores another order and an unsaved one', async () => {
    const mergeIncomingItems = vi.fn(async () => 0);
    useOrderStore.setState({ activeOrder: { ...open }, mergeIncomingItems });
    await mergeLiveItems('o2');
    expect(mergeIncomingItems).not.toHaveBeenCalled();
    await mergeLiveItems(undefined);
    expect(mergeIncomingItems).toHaveBeenCalledWith('o1');
    expect(toasts()).toEqual([]);
    mergeIncomingItems.mockResolvedValueOnce(2);
    await mergeLiveItems(undefined);
    expect(toasts()).toEqual(['info: New items added to table in real-time!']);
    useOrderStore.setState({ activeOrder: { id: '' } });
    await mergeLiveItems(undefined);
    expect(mergeIncomingItems).toHaveBeenCalledTimes(2);
  });
});

describe('the open order closed elsewhere', () => {
  const DINE_IN: ActiveOrder = { id: 'o-dine', orderNumber: 31, orderType: 'DINE_IN', tableId: 't5', tableName: 'Table 5', items: LINES };
  const TAKEAWAY: ActiveOrder = { id: 'o-take', orderNumber: 32, orderType: 'TAKEAWAY', tableId: 'TAKEAWAY', tableName: 'TAKEAWAY', items: LINES };
  const DELIVERY: ActiveOrder = { id: 'o-online', orderNumber: 33, orderType: 'TAKEAWAY', source: 'ONLINE', items: LINES };
  const FLOOR = (tab: FloorTab): CartOrigin => ({ path: '/tables', tab });

  /** The stored copies the order service reads: `status` of each order id, as the last pull left it. */
  function storedCopies(orders: ActiveOrder[], status: Record<string, string>) {
    vi.spyOn(orderService, 'getOrder').mockImplementation(async (id) => {
      const order = orders.find((entry) => entry.id === id);
      return { ...order, status: status[id] ?? 'ACTIVE' } as Order;
    });
  }

  it.each<[string, ActiveOrder, CartOrigin | undefined, string, CartOrigin]>([
    ['a dine-in order opened from its table, paid on another terminal', DINE_IN, FLOOR('DINE_IN'), 'PAID', FLOOR('DINE_IN')],
    ['a dine-in order its opener did not place, paid on another terminal', DINE_IN, undefined, 'PAID', FLOOR('DINE_IN')],
    ['a dine-in order merged into another bill of its table', DINE_IN, FLOOR('DINE_IN'), 'MERGED', FLOOR('DINE_IN')],
    ['a takeaway opened from the takeaway hub, cancelled elsewhere', TAKEAWAY, FLOOR('TAKEAWAY'), 'CANCELLED', FLOOR('TAKEAWAY')],
    ['a takeaway its opener did not place, paid elsewhere', TAKEAWAY, undefined, 'PAID', FLOOR('TAKEAWAY')],
    ['an online order opened from the delivery hub, paid elsewhere', DELIVERY, FLOOR('DELIVERY'), 'PAID', FLOOR('DELIVERY')],
    ['an online order its opener did not place, paid elsewhere', DELIVERY, undefined, 'PAID', FLOOR('DELIVERY')],
    ['an order opened from Active Orders, paid elsewhere', TAKEAWAY, { path: '/orders/active' }, 'PAID', { path: '/orders/active' }],
  ])('%s: the pull that brings its copy sends the cashier back there, not to an empty takeaway cart', async (_case, order, origin, status, back) => {
    storedCopies([order], {});
    await useOrderStore.getState().loadOrder(order.id, origin);
    storedCopies([order], { [order.id]: status });
    // What the screen does on the pull's "cloud-data-refreshed".
    await mergeLiveItems(undefined);
    expect(useOrderStore.getState()).toMatchObject({ activeOrder: null, cart: [], returnTo: back });
    expect(toasts()).toEqual([`warning: This order was closed elsewhere (${status}); the cart has been cleared.`]);

    useOrderStore.getState().returned();
    expect(useOrderStore.getState().returnTo).toBeNull();
  });

  it('an order the cashier moved on to stays open, whether she opened it before the pull or while its status was read', async () => {
    storedCopies([DINE_IN, TAKEAWAY], { [DINE_IN.id]: 'PAID' });
    await useOrderStore.getState().loadOrder(TAKEAWAY.id, FLOOR('TAKEAWAY'));
    await mergeLiveItems(undefined);
    expect(useOrderStore.getState()).toMatchObject({ activeOrder: { id: TAKEAWAY.id }, returnTo: null });

    // The read of the paid order answers only once she has opened the takeaway.
    storedCopies([DINE_IN, TAKEAWAY], {});
    await useOrderStore.getState().loadOrder(DINE_IN.id, FLOOR('DINE_IN'));
    let answer: (order: Order) => void = () => undefined;
    vi.spyOn(orderService, 'getOrder').mockImplementationOnce(() => new Promise<Order>((resolve) => (answer = resolve)));
    const dropping = mergeLiveItems(undefined);
    storedCopies([DINE_IN, TAKEAWAY], { [DINE_IN.id]: 'PAID' });
    await useOrderStore.getState().loadOrder(TAKEAWAY.id, FLOOR('TAKEAWAY'));
    answer({ ...DINE_IN, status: 'PAID' } as unknown as Order);
    await dropping;
    expect(useOrderStore.getState()).toMatchObject({ activeOrder: { id: TAKEAWAY.id }, cart: LINES, returnTo: null });
    expect(toasts()).toEqual([]);
  });
});
