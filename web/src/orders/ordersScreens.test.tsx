// The orders section over stand-in services: the layout's tabs and badge, the tracker board and
// its actions, the incoming queue's accept and decline, and the Orders Manager's announce-once
// rule, filters, detail panel, KOT marks, bill retries and checkout.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/authStore';
import { useOrderStore } from '../billing/cart/cartStore';
import * as orders from '../billing/orders/orderService';
import type { Order, OrderItem } from '../billing/orders/orderService';
import { crmService } from '../crm/crmService';
import { usePrinterStore } from '../print/printerStore';
import { useAlertStore } from '../shell/kit/alertStore';
import { syncService } from '../sync/syncService';
import { seedSession } from '../test/renderRoutes';
import { ActiveOrdersScreen } from './ActiveOrdersScreen';
import { IncomingOrdersScreen } from './IncomingOrdersScreen';
import { OrdersLayout } from './OrdersLayout';
import { OrderTrackerScreen } from './OrderTrackerScreen';
import { filterManagerList, itemStatusLabel, orderTimeline, pendingToAnnounce, secondPaymentLabel } from './ordersManager';
import { filterTrackerEntries, toTrackerEntries, trackerStatusOf } from './trackerEntries';

vi.mock('../billing/orders/orderService', async (original) => {
  const real = await original<typeof import('../billing/orders/orderService')>();
  return {
    ...real,
    getPendingOrdersCount: vi.fn(async () => 0),
    fetchAndSyncOnlineOrderItems: vi.fn(async () => false),
    findTableFlexible: vi.fn(async () => null),
    findActiveOrderForTable: vi.fn(async () => null),
  };
});

const service = orders.orderService;
const mocked = {
  count: vi.mocked(orders.getPendingOrdersCount),
  repair: vi.mocked(orders.fetchAndSyncOnlineOrderItems),
  findTable: vi.mocked(orders.findTableFlexible),
  liveOrder: vi.mocked(orders.findActiveOrderForTable),
};

const item = (id: string, extra: Partial<OrderItem> = {}): OrderItem => ({
  id,
  menuItemId: `m_${id}`,
  name: `Dish ${id}`,
  price: 100,
  quantity: 2,
  printedQuantity: 0,
  kotPrinted: false,
  ...extra,
});

const order = (id: string, extra: Partial<Order> = {}): Order => ({
  id,
  orderNumber: 101,
  orderType: 'DINE_IN',
  status: 'ACTIVE',
  items: [item(`${id}_a`)],
  subtotal: 200,
  gstRate: 5,
  gstAmount: 10,
  discountAmount: 0,
  totalAmount: 210,
  createdAt: new Date().toISOString(),
  ...extra,
});

const alertState = () => useAlertStore.getState();
const pressAlert = (text: string) => act(() => alertState().buttons.find((b) => b.text === text)!.onPress?.());

let printKOT: ReturnType<typeof vi.fn>;
let printBill: ReturnType<typeof vi.fn>;

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(crmService, 'getCustomerById').mockResolvedValue(null);
  vi.spyOn(syncService, 'fetchFeatureFlags').mockResolvedValue(undefined as never);
  printKOT = vi.fn(async () => true);
  printBill = vi.fn(async () => true);
  usePrinterStore.setState({ printKOT, printBill, config: null } as never);
  useAlertStore.getState().hideAlert();
  useAuthStore.setState({ restaurantName: 'Spice Hub', restaurantAddress: '', restaurantGST: '' });
  seedSession({});
  mocked.count.mockResolvedValue(0);
  mocked.repair.mockResolvedValue(false);
  mocked.findTable.mockResolvedValue(null);
  mocked.liveOrder.mockResolvedValue(null);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

function renderAt(path: string, element: React.ReactNode) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/orders" element={<OrdersLayout />}>
          <Route path="active" element={element} />
          <Route path="incoming" element={element} />
          <Route path="tracker" element={element} />
        </Route>
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  );
}

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Clicks the first button with this text once it takes clicks: the order's buttons stay disabled
 * until the action before has refreshed the order, and a click meanwhile does nothing.
 */
async function clickWhenEnabled(text: string) {
  const button = () => screen.getAllByText(text)[0].closest('button') as HTMLButtonElement;
  await waitFor(() => expect(button().disabled).toBe(false));
  fireEvent.click(button());
}

describe('board rules', () => {
  it('gives each order its pipeline status and leaves out orders without items', () => {
    const cases: [Partial<Order>, string][] = [
      [{ status: 'BILLED', items: [item('x')] }, 'READY'],
      [{ items: [item('x', { kotPrinted: true }), item('y', { kotPrinted: true })] }, 'PREPARING'],
      [{ items: [item('x', { kotPrinted: true }), item('y')] }, 'PENDING'],
    ];
    for (const [extra, status] of cases) expect(trackerStatusOf(order('o', extra))).toBe(status);
    expect(toTrackerEntries([order('a', { items: [] }), order('b')], Date.now()).map((e) => e.orderId)).toEqual(['b']);
  });

  it('applies the status filter and the search together', () => {
    const entries = toTrackerEntries(
      [
        order('a', { orderNumber: 12, tableName: 'T-1' }),
        order('b', { orderNumber: 7, tableName: 'Patio 12', status: 'BILLED' }),
        order('c', { orderNumber: 8, tableName: 'T-2' }),
      ],
      Date.now(),
    );
    expect(filterTrackerEntries(entries, 'ALL', '12').map((e) => e.orderId)).toEqual(['a', 'b']);
    expect(filterTrackerEntries(entries, 'READY', '12').map((e) => e.orderId)).toEqual(['b']);
    expect(filterTrackerEntries(entries, 'PENDING', 'patio')).toEqual([]);
  });

  it('searches the manager list by number, table and phone', () => {
    const list = [
      order('a', { orderNumber: 312 }),
      order('b', { orderNumber: 5, tableName: 't-12' }),
      order('c', { orderNumber: 6, customerPhone: '98120' }),
      order('d', { orderNumber: 9, orderType: 'TAKEAWAY' }),
    ];
    expect(filterManagerList(list, '12', 'ALL').map((o) => o.id)).toEqual(['a', 'b', 'c']);
    expect(filterManagerList(list, '', 'TAKEAWAY').map((o) => o.id)).toEqual(['d']);
  });

  it('shows timeline steps and item labels by status', () => {
    const steps = (o: Order) => orderTimeline(o).map((s) => `${s.label}:${s.done ? 'done' : s.current ? 'current' : '-'}`);
    expect(steps(order('a'))).toEqual(['Order Placed:done', 'KOT Printed:current', 'Preparing:-', 'Billed:-', 'Settled:-']);
    expect(steps(order('b', { status: 'BILLED' }))).toEqual(['Order Placed:done', 'KOT Printed:current', 'Preparing:done', 'Billed:done', 'Settled:-']);
    expect(steps(order('c', { status: 'CANCELLED' })).at(-1)).toBe('Cancelled:done');
    const sent = item('s', { kotPrinted: true });
    const unsent = item('u');
    expect([
      itemStatusLabel(order('p', { status: 'PAID' }), unsent),
      itemStatusLabel(order('p', { status: 'BILLED' }), sent),
      itemStatusLabel(order('p', { status: 'BILLED' }), unsent),
      itemStatusLabel(order('p'), sent),
      itemStatusLabel(order('p'), unsent),
    ]).toEqual(['Paid', 'Printed', 'Billed', 'Printed', 'Pending']);
  });

  it.each([
    ['names the first payment by its daily number', order('d', { duplicateOf: 'first', orderNumber: 2026031012 }), 'Second payment of #12'],
    ['without the first at hand, its own copied number', order('d', { duplicateOf: 'gone', dailySeq: 12 }), 'Second payment of #12'],
    ['any other order has no mark', order('first', { dailySeq: 12 }), null],
  ])('second payment mark: %s', (_, record, label) => {
    const first = order('first', { dailySeq: 12, status: 'PAID' });
    expect(secondPaymentLabel(record, [first, record])).toBe(label);
  });

  it('announces a pending order once, never on the first load and never a seen id', () => {
    const p1 = order('p1', { status: 'PENDING_ACCEPTANCE' });
    const p2 = order('p2', { status: 'PENDING_ACCEPTANCE' });
    expect(pendingToAnnounce([p1], 0)).toEqual([]); // first load or none pending before: silent
    expect(pendingToAnnounce([p1], 1).map((o) => o.id)).toEqual(['p1']); // announced one load later
    expect(pendingToAnnounce([p1], 1)).toEqual([]); // seen now
    localStorage.setItem('seen_pending_order_ids', JSON.stringify(['p2']));
    expect(pendingToAnnounce([p2], 1)).toEqual([]);
  });
});

describe('orders layout', () => {
  it('shows only permitted tabs and the badge from reads and numeric event details', async () => {
    seedSession({ ownerToken: null, role: 'WAITER', permissions: { recent_orders: false, incoming_orders: true, order_tracker: true } });
    mocked.count.mockResolvedValue(2);
    renderAt('/orders/tracker', <div />);
    expect((await screen.findByTestId('pending-badge')).textContent).toBe('2');
    expect(screen.queryByText('Active Orders')).toBeNull();
    expect(screen.getByText('KOT Timeline Tracker')).toBeTruthy();
    const reads = mocked.count.mock.calls.length;
    act(() => void window.dispatchEvent(new CustomEvent('pending-orders-count-updated', { detail: 3 })));
    expect(screen.getByTestId('pending-badge').textContent).toBe('3');
    expect(mocked.count.mock.calls.length).toBe(reads);
    mocked.count.mockResolvedValue(0);
    act(() => void window.dispatchEvent(new CustomEvent('pending-orders-count-updated', { detail: 'x' })));
    await waitFor(() => expect(screen.queryByTestId('pending-badge')).toBeNull());
  });
});

describe('order tracker', () => {
  it('reloads once for a burst of events', async () => {
    const load = vi.spyOn(service, 'getActiveOrders').mockResolvedValue([order('a')]);
    renderAt('/orders/tracker', <OrderTrackerScreen />);
    await screen.findByText('Set Preparing');
    const before = load.mock.calls.length;
    for (let i = 0; i < 10; i += 1) window.dispatchEvent(new Event(i % 2 ? 'new-qr-order' : 'table_status_update'));
    await wait(500);
    expect(load.mock.calls.length).toBe(before + 1);
  });

  it('prints a KOT and marks every item printed with its full quantity', async () => {
    const a = order('a', { items: [item('x', { quantity: 3, printedQuantity: 1 })] });
    vi.spyOn(service, 'getActiveOrders').mockResolvedValue([a]);
    const sync = vi.spyOn(service, 'syncItems').mockResolvedValue(a);
    renderAt('/orders/tracker', <OrderTrackerScreen />);
    fireEvent.click(await screen.findByText('Print KOT'));
    await waitFor(() => expect(alertState()).toMatchObject({ title: 'Success', message: 'KOT printed successfully.' }));
    expect(printKOT).toHaveBeenCalledWith(a, 'Spice Hub');
    expect(sync.mock.calls[0][1]).toEqual([expect.objectContaining({ id: 'x', kotPrinted: true, printedQuantity: 3 })]);
  });

  it('bills an order whose bill print failed, and reports status changes', async () => {
    const a = order('a', { items: [item('x', { kotPrinted: true })] });
    vi.spyOn(service, 'getActiveOrders').mockResolvedValue([a]);
    const update = vi.spyOn(service, 'updateStatus').mockResolvedValue(a);
    printBill.mockResolvedValue(false);
    renderAt('/orders/tracker', <OrderTrackerScreen />);
    fireEvent.click(await screen.findByText('Print Bill'));
    await waitFor(() => expect(update).toHaveBeenCalledWith('a', 'BILLED'));
    expect(alertState().visible).toBe(false);
    fireEvent.click(screen.getByText('Mark Ready'));
    await waitFor(() => expect(alertState()).toMatchObject({ title: 'Status Updated', message: 'Order status set to BILLED.' }));
    act(() => alertState().hideAlert());
    update.mockRejectedValue(new Error('db down'));
    fireEvent.click(screen.getByText('Mark Ready'));
    await waitFor(() => expect(alertState()).toMatchObject({ title: 'Error', message: 'Failed to update order status.' }));
  });
  it.each([
    ['Print KOT', 'a KOT the printer refused', () => printKOT.mockResolvedValue(false), { sync: false, status: null, alert: null }],
    ['Print KOT', 'a KOT that threw', () => printKOT.mockRejectedValue(new Error('port')), { sync: false, status: null, alert: ['Error', 'Failed to print KOT.'] }],
    ['Print Bill', 'a printed bill', () => undefined, { sync: false, status: 'BILLED', alert: ['Success', 'Bill printed.'] }],
    ['Print Bill', 'a bill that threw', () => printBill.mockRejectedValue(new Error('port')), { sync: false, status: null, alert: ['Error', 'Failed to print bill.'] }],
    ['Print Bill', 'a printed bill whose status write failed', () => vi.mocked(service.updateStatus).mockRejectedValue(new Error('db down')), { sync: false, status: 'BILLED', alert: ['Error', 'Bill printed, but the order could not be marked Billed. db down'] }],
    ['Set Preparing', 'a status change', () => undefined, { sync: false, status: 'ACTIVE', alert: ['Status Updated', 'Order status set to ACTIVE.'] }],
  ])('"%s" after %s', async (button, _case, arrange, expected) => {
    const sent = button === 'Print Bill';
    const a = order('a', { items: [item('x', { kotPrinted: sent })] });
    vi.spyOn(service, 'getActiveOrders').mockResolvedValue([a]);
    const sync = vi.spyOn(service, 'syncItems').mockResolvedValue(a);
    const update = vi.spyOn(service, 'updateStatus').mockResolvedValue(a);
    arrange();
    renderAt('/orders/tracker', <OrderTrackerScreen />);
    fireEvent.click(await screen.findByText(button));
    if (expected.alert) await waitFor(() => expect(alertState()).toMatchObject({ visible: true, title: expected.alert[0], message: expected.alert[1] }));
    else await waitFor(() => expect(printKOT).toHaveBeenCalled());
    await waitFor(() => expect((screen.getByText(button) as HTMLButtonElement).disabled).toBe(false));
    expect(sync.mock.calls.length > 0).toBe(expected.sync);
    expect(update.mock.calls.map((call) => call[1])).toEqual(expected.status ? [expected.status] : []);
    if (!expected.alert) expect(alertState().visible).toBe(false);
  });
});

describe('incoming orders', () => {
  it('offers a busy table as an addition to its tab and declines "Other" with the default reason', async () => {
    const q = order('q', { status: 'PENDING_ACCEPTANCE', tableName: 'T-4', source: 'APP', orderNumber: 55 });
    vi.spyOn(service, 'fetchAndSyncPendingOnlineOrders').mockResolvedValue([q]);
    mocked.findTable.mockResolvedValue({ id: 't4', name: 'T-4' } as never);
    mocked.liveOrder.mockResolvedValue({ id: 'running', orderNumber: 42 } as never);
    const reject = vi.spyOn(service, 'rejectOrder').mockResolvedValue(q);
    renderAt('/orders/incoming', <IncomingOrdersScreen />);
    expect(await screen.findByText('Add to Active Tab')).toBeTruthy();
    expect(screen.getByText(/ACTIVE TAB \(#42\)/)).toBeTruthy();
    fireEvent.click(screen.getByText('Decline'));
    fireEvent.click(await screen.findByLabelText('Other'));
    fireEvent.click(screen.getByText('Confirm Decline'));
    await waitFor(() => expect(reject).toHaveBeenCalledWith('q', 'Declined by restaurant'));
    await waitFor(() => expect(alertState()).toMatchObject({ title: 'Order Declined', message: 'Order #55 declined: Declined by restaurant' }));
  });

  it('accepts with the KOT prompt, reloads once for a burst and keeps the list when a load fails', async () => {
    const q = order('q', { status: 'PENDING_ACCEPTANCE', source: 'WEB' });
    const load = vi.spyOn(service, 'fetchAndSyncPendingOnlineOrders').mockResolvedValue([q]);
    vi.spyOn(service, 'acceptOrder').mockResolvedValue({ ...q, status: 'ACTIVE' });
    renderAt('/orders/incoming', <IncomingOrdersScreen />);
    fireEvent.click(await screen.findByText('Accept'));
    await waitFor(() => expect(alertState().title).toBe('Order Accepted'));
    const before = load.mock.calls.length;
    pressAlert('Print KOT');
    await waitFor(() => expect(printKOT).toHaveBeenCalled());
    await wait(50);
    for (let i = 0; i < 5; i += 1) window.dispatchEvent(new Event('new-qr-order'));
    await wait(800);
    // one reload after the decision, one for the burst (its own "new-qr-order" included)
    expect(load.mock.calls.length).toBe(before + 2);
    load.mockRejectedValue(new Error('offline'));
    window.dispatchEvent(new Event('new-qr-order'));
    await wait(800);
    expect(screen.getByTestId('incoming-card')).toBeTruthy();
  });

  it('repairs an item-less QR order once and reloads when it succeeds', async () => {
    const q = order('q', { status: 'PENDING_ACCEPTANCE', source: 'QR', items: [] });
    const load = vi.spyOn(service, 'fetchAndSyncPendingOnlineOrders').mockResolvedValueOnce([q]).mockResolvedValue([{ ...q, items: [item('x')] }]);
    mocked.repair.mockResolvedValue(true);
    renderAt('/orders/incoming', <IncomingOrdersScreen />);
    await screen.findByText(/2x Dish x/);
    expect(mocked.repair).toHaveBeenCalledTimes(1);
    expect(load).toHaveBeenCalledTimes(2);
  });
});

describe('orders manager', () => {
  it('announces a new pending order one load later with a chime and a tagged notification', async () => {
    const pending: Order[] = [];
    vi.spyOn(service, 'getActiveOrders').mockResolvedValue([order('a')]);
    vi.spyOn(service, 'getPendingOrders').mockImplementation(async () => [...pending]);
    vi.spyOn(service, 'getLastMonthHistoryOrders').mockResolvedValue([]);
    const shown: { title: string; tag?: string }[] = [];
    class Note {
      static permission = 'granted';
      constructor(title: string, options: NotificationOptions) {
        shown.push({ title, tag: options.tag });
      }
    }
    vi.stubGlobal('Notification', Note);
    renderAt('/orders/active', <ActiveOrdersScreen />);
    await screen.findByText('Active (1)');
    pending.push(order('p1', { status: 'PENDING_ACCEPTANCE', orderNumber: 77 }));
    act(() => void window.dispatchEvent(new Event('cloud-data-refreshed')));
    await screen.findByText('Incoming (1)');
    expect(shown).toEqual([]);
    // none was pending before p1 arrived: the following load announces it
    act(() => void window.dispatchEvent(new Event('cloud-data-refreshed')));
    await waitFor(() => expect(shown).toEqual([{ title: 'New Incoming Order #77', tag: 'p1' }]));
    pending.push(order('p2', { status: 'PENDING_ACCEPTANCE', orderNumber: 78 }));
    act(() => void window.dispatchEvent(new Event('cloud-data-refreshed')));
    await waitFor(() => expect(shown.map((n) => n.tag)).toEqual(['p1', 'p2']));
    act(() => void window.dispatchEvent(new Event('cloud-data-refreshed')));
    await wait(50);
    expect(shown).toHaveLength(2);
    vi.unstubAllGlobals();
  });

  it("marks the hub's record of a second payment in History and its detail", async () => {
    const first = order('first', { status: 'PAID', dailySeq: 12, paymentMode: 'CASH', totalAmount: 210 });
    const second = order('second', { status: 'PAID', dailySeq: 12, paymentMode: 'UPI', totalAmount: 210, duplicateOf: 'first' });
    vi.spyOn(service, 'getActiveOrders').mockResolvedValue([]);
    vi.spyOn(service, 'getPendingOrders').mockResolvedValue([]);
    vi.spyOn(service, 'getLastMonthHistoryOrders').mockResolvedValue([second, first]);
    renderAt('/orders/active', <ActiveOrdersScreen />);
    fireEvent.click(await screen.findByRole('tab', { name: 'History (2)' }));
    const entries = await screen.findAllByTestId('manager-entry');
    expect(entries.map((entry) => entry.textContent?.includes('Second payment of #12'))).toEqual([true, false]);

    // The list opens on the second payment: the detail says so too; the first payment's does not.
    expect(screen.getAllByText('Second payment of #12')).toHaveLength(2);
    fireEvent.click(entries[1]);
    await waitFor(() => expect(screen.getAllByText('Second payment of #12')).toHaveLength(1));
  });

  it.each([
    ['the terminal that took it is offered the hand-back', 'Terminal B', 'PAID', null, true, null],
    ['another terminal is told who hands it back, and not offered Edit Bill', 'Terminal A', 'PAID', null, false, 'Ravi took this second payment on Terminal B and hands it back there.'],
    ['a handed-back record is marked with who handed it back', 'Terminal A', 'VOIDED', 'Ravi on Terminal B', false, 'Handed back to the guest by Ravi on Terminal B.'],
  ])('a second payment: %s', async (_, here, status, closedBy, offered, note) => {
    localStorage.setItem('tamrix.terminal_name', here);
    const first = order('first', { status: 'PAID', dailySeq: 12, paymentMode: 'CASH', totalAmount: 210, settledBy: 'Meera on Terminal A' });
    const second = order('second', { status, dailySeq: 12, paymentMode: 'UPI', totalAmount: 210, duplicateOf: 'first', settledBy: 'Ravi on Terminal B', closedBy: closedBy ?? undefined });
    vi.spyOn(service, 'getActiveOrders').mockResolvedValue([]);
    vi.spyOn(service, 'getPendingOrders').mockResolvedValue([]);
    vi.spyOn(service, 'getLastMonthHistoryOrders').mockResolvedValue([second, first]);
    renderAt('/orders/active', <ActiveOrdersScreen />);
    fireEvent.click(await screen.findByRole('tab', { name: 'History (2)' }));
    const detail = await screen.findByRole('region', { name: 'Order detail' });
    await waitFor(() => expect(detail.textContent).toContain('Second payment of #12'));
    expect(Boolean(within(detail).queryAllByRole('button', { name: 'Edit Bill' }).length)).toBe(offered);
    if (note) expect(within(detail).getByRole('note').textContent).toBe(note);
    else expect(within(detail).queryByRole('note')).toBeNull();
    localStorage.removeItem('tamrix.terminal_name');
  });

  it('marks every item printed after a KOT, offers Retry after a failed print and checks out into the cart', async () => {
    const a = order('a', { items: [item('x', { quantity: 2, printedQuantity: 1 })] });
    vi.spyOn(service, 'getActiveOrders').mockResolvedValue([a]);
    vi.spyOn(service, 'getPendingOrders').mockResolvedValue([]);
    vi.spyOn(service, 'getLastMonthHistoryOrders').mockResolvedValue([]);
    vi.spyOn(service, 'getOrder').mockResolvedValue(a);
    const sync = vi.spyOn(service, 'syncItems').mockResolvedValue(a);
    renderAt('/orders/active', <ActiveOrdersScreen />);
    expect(await screen.findByText('There are unprinted items. Please reprint KOT.')).toBeTruthy();
    fireEvent.click(screen.getByText('Print KOT'));
    await waitFor(() => expect(alertState().title).toBe('Success'));
    expect(sync.mock.calls[0][1]).toEqual([expect.objectContaining({ kotPrinted: true, printedQuantity: 2 })]);
    act(() => alertState().hideAlert());

    printKOT.mockResolvedValueOnce(false);
    await clickWhenEnabled('Print KOT');
    await waitFor(() => expect(alertState().title).toBe('Printing Failed'));
    expect(alertState().buttons.map((b) => b.text)).toEqual(['Cancel', 'Retry']);
    const prints = printKOT.mock.calls.length;
    pressAlert('Retry');
    await waitFor(() => expect(alertState()).toMatchObject({ title: 'Success', message: 'KOT printed successfully.' }));
    expect(printKOT.mock.calls.length).toBe(prints + 1);
    act(() => alertState().hideAlert());

    // A printed bill whose BILLED write failed says so, and Retry writes the status without reprinting.
    const update = vi.spyOn(service, 'updateStatus').mockRejectedValueOnce(new Error('db down')).mockResolvedValue(a);
    await clickWhenEnabled('Print Bill');
    await waitFor(() => expect(alertState()).toMatchObject({ title: 'Error', message: 'Bill printed, but the order could not be marked Billed. db down' }));
    const bills = printBill.mock.calls.length;
    pressAlert('Retry');
    await waitFor(() => expect(alertState()).toMatchObject({ title: 'Success', message: 'Table status set to Billed.' }));
    expect(update.mock.calls.map((call) => call[1])).toEqual(['BILLED', 'BILLED']);
    expect(printBill.mock.calls.length).toBe(bills);
    act(() => alertState().hideAlert());

    const loadOrder = vi.fn(async () => undefined);
    const clearCart = vi.fn();
    useOrderStore.setState({ loadOrder, clearCart } as never);
    await clickWhenEnabled('Collect Payment & Checkout');
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('/billing'));
    expect(clearCart).toHaveBeenCalled();
    expect(loadOrder).toHaveBeenCalledWith('a', { path: '/orders/active' });
  });
});
