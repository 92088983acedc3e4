// The floor map over stand-ins of the table, order and sync services: what the cards and hubs show,
// opening a table from the keyboard, the kept view and room, the stream subscription, the quiet
// refresh after a burst of window events, the rate of the cloud table pull, and the hub's floor
// following an exchange another terminal's push applied.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { socketService } from '../../orders/socketService';
import { AlertDialog } from '../../shell/kit/AlertDialog';
import { HUB_EXCHANGE_APPLIED_EVENT, watchHubExchanges } from '../../sync/hubExchangeWatch';
import { syncService } from '../../sync/syncService';
import { installFakeShell, removeShell } from '../../test/fakeShell';
import { useOrderStore } from '../cart/cartStore';
import { floorCloudPull } from './floorRefresh';
import { orderService } from '../orders/orderService';
import type { Order } from '../../model/orderTypes';
import { TablesScreen } from './TablesScreen';
import { tableService, type Table } from './tableService';
import { useTableStore } from './tableStore';

// No database here: a table the floor drew without an order has none live.
vi.mock('./tableResolution', async (original) => ({
  ...(await original<typeof import('./tableResolution')>()),
  findActiveOrderForTable: vi.fn(async () => null),
}));

const NOW = Date.now();
const minutesAgo = (minutes: number) => new Date(NOW - minutes * 60_000).toISOString();

const order = (fields: Partial<Order>): Order => ({
  id: 'o',
  orderNumber: 1,
  orderType: 'DINE_IN',
  status: 'ACTIVE',
  items: [],
  subtotal: 0,
  gstRate: 5,
  gstAmount: 0,
  discountAmount: 0,
  totalAmount: 0,
  createdAt: minutesAgo(5),
  ...fields,
});

const TABLES: Table[] = [
  { id: 't1', name: '<b>T-1</b>', capacity: 4, status: 'OCCUPIED', sectionName: 'Garden' },
  { id: 't2', name: 'T-2', capacity: 2, status: 'EMPTY', sectionName: 'Garden' },
  { id: 't3', name: 'T-3', capacity: 6, status: 'EMPTY', sectionName: 'Garden' },
  { id: 't4', name: 'T-4', capacity: 2, status: 'EMPTY', sectionName: 'Garden' },
  { id: 't9', name: 'T-9', capacity: 4, status: 'BILL_REQUESTED', sectionName: 'Terrace' },
  { id: 't0', name: 'Bar', capacity: 2, status: 'EMPTY' },
];

const ORDERS: Order[] = [
  order({ id: 'o1', orderNumber: 11, tableId: 't1', tableName: '<b>T-1</b>', sectionName: 'Garden', totalAmount: 420.4, staffName: '<i>Ravi</i>', createdAt: minutesAgo(12) }),
  // EMPTY in the store, but an order names it: taken, with that order's total.
  order({ id: 'o3', orderNumber: 13, tableId: 'srv_3', tableName: 'Table 3', sectionName: 'garden', totalAmount: 99.6 }),
  // Neither may occupy T-4; the pending one is a delivery, the day-old one a takeaway.
  order({ id: 'o_pending', orderNumber: 21, status: 'PENDING_ACCEPTANCE', source: 'ONLINE', tableId: 't4', tableName: 'T-4', sectionName: 'Garden' }),
  order({ id: 'o_old', orderNumber: 22, orderType: 'TAKEAWAY', tableName: 'T-4', sectionName: 'Garden', createdAt: minutesAgo(25 * 60), totalAmount: 50 }),
];

let getActiveOrders: ReturnType<typeof vi.fn>;
let fetchTables: ReturnType<typeof vi.fn>;
let forceFetch: ReturnType<typeof vi.fn>;

function renderScreen(state?: unknown) {
  return render(
    <MemoryRouter initialEntries={[{ pathname: '/tables', state }]}>
      <Routes>
        <Route path="/tables" element={<TablesScreen />} />
        <Route path="/billing" element={<p>billing screen</p>} />
      </Routes>
      <AlertDialog />
    </MemoryRouter>,
  );
}

const card = (id: string) => document.querySelector(`[data-table-id="${id}"]`) as HTMLElement;

beforeEach(() => {
  localStorage.clear();
  floorCloudPull.lastAt = 0;
  getActiveOrders = vi.fn(async () => ORDERS);
  fetchTables = vi.fn(async () => undefined);
  forceFetch = vi.fn(async () => ({}));
  vi.spyOn(orderService, 'getActiveOrders').mockImplementation(getActiveOrders as never);
  vi.spyOn(tableService, 'cleanupStuckTables').mockResolvedValue(0);
  vi.spyOn(syncService, 'forceFetchTableArrangement').mockImplementation(forceFetch as never);
  vi.spyOn(socketService, 'subscribeToOrderStream').mockImplementation(() => undefined);
  vi.spyOn(socketService, 'unsubscribeFromOrderStream').mockImplementation(() => undefined);
  useTableStore.setState({ tables: TABLES, filter: 'ALL', fetchTables } as never);
  useOrderStore.getState().reset();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the dine-in floor', () => {
  it('shows orders found by id or by name, keeps pending and day-old orders off the cards, and renders names as text', async () => {
    renderScreen();
    await waitFor(() => expect(within(card('t1')).getByText(/₹420 • 12m/)).toBeTruthy());
    expect(within(card('t1')).getByText('<b>T-1</b>')).toBeTruthy();
    expect(within(card('t1')).getByText('👤 <i>Ravi</i>')).toBeTruthy();
    expect(document.querySelector('b, i')).toBeNull();

    expect(within(card('t3')).getByText('Occupied')).toBeTruthy();
    expect(within(card('t3')).getByText(/₹100 • 5m/)).toBeTruthy();
    expect(within(card('t4')).getByText('Empty Table')).toBeTruthy();
    expect(within(card('t4')).getByText('Available')).toBeTruthy();
    expect(within(card('t4')).queryByRole('button', { name: 'Free Table' })).toBeNull();

    // Counters read the stored statuses: T-3 is still counted Available.
    const counter = (label: string) => screen.getByText(label, { selector: '.floor-counter span' }).nextSibling?.textContent;
    expect(['Total Tables', 'Available', 'Occupied', 'Bill Pending'].map(counter)).toEqual(['6', '4', '1', '1']);
    expect(screen.getByRole('tab', { name: 'Dine-In Tables (6)' })).toBeTruthy();
    // Two rooms: only Garden's tables, never the room-less Bar.
    expect(card('t9')).toBeNull();
    expect(card('t0')).toBeNull();
  });

  it('lists the pending online order under delivery and the day-old takeaway under takeaway', async () => {
    renderScreen();
    fireEvent.click(await screen.findByRole('tab', { name: 'Takeaway Hub (1)' }));
    expect(screen.getByText('Takeaway #22')).toBeTruthy();
    expect(screen.getByText('KOT Pending')).toBeTruthy();
    fireEvent.click(screen.getByRole('tab', { name: 'Delivery Hub (1)' }));
    expect(screen.getByText('Delivery #21')).toBeTruthy();
  });

  it('opens an empty table from the keyboard as an unsaved dine-in order on that table', async () => {
    const user = userEvent.setup();
    renderScreen();
    const open = await screen.findByRole('button', { name: 'Table T-2' });
    open.focus();
    await user.keyboard('{Enter}');
    await screen.findByText('billing screen');
    expect(useOrderStore.getState().activeOrder).toMatchObject({
      id: '',
      orderNumber: 0,
      orderType: 'DINE_IN',
      status: 'ACTIVE',
      totalAmount: 0,
      gstRate: 5,
      tableId: 't2',
      tableName: 'T-2',
      sectionName: 'Garden',
    });
    expect(useOrderStore.getState().cart).toEqual([]);
  });

  it('opens a taken table on its order', async () => {
    const loadOrder = vi.fn(async () => undefined);
    useOrderStore.setState({ loadOrder });
    renderScreen();
    await waitFor(() => expect(within(card('t3')).getByText(/₹100/)).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Table T-3' }));
    await screen.findByText('billing screen');
    expect(loadOrder).toHaveBeenCalledWith('o3', { path: '/tables', tab: 'DINE_IN' });
  });

  it('opens on the tab a screen sending the cashier back names, and a hub order remembers its hub', async () => {
    const loadOrder = vi.fn(async () => undefined);
    useOrderStore.setState({ loadOrder });
    renderScreen({ floorTab: 'TAKEAWAY' });
    expect((await screen.findByRole('tab', { name: /Takeaway Hub/ })).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(await screen.findByTitle('Edit order in POS billing'));
    await screen.findByText('billing screen');
    expect(loadOrder).toHaveBeenCalledWith('o_old', { path: '/tables', tab: 'TAKEAWAY' });
  });

  it('keeps the view and the room across reopening, but starts again on the dine-in tab with the store filter', async () => {
    const first = renderScreen();
    fireEvent.click(await screen.findByRole('button', { name: 'List' }));
    fireEvent.click(screen.getByRole('button', { name: 'Terrace' }));
    fireEvent.click(screen.getByRole('button', { name: 'Bill Pending' }));
    fireEvent.click(screen.getByRole('tab', { name: /Delivery Hub/ }));
    first.unmount();

    renderScreen();
    expect(await screen.findByRole('columnheader', { name: 'Running Total' })).toBeTruthy();
    expect(screen.getByRole('tab', { name: /Dine-In/ }).getAttribute('aria-selected')).toBe('true');
    expect(screen.getByRole('button', { name: 'Terrace' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Bill Pending' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('Table T-9')).toBeTruthy();
    expect(localStorage.getItem('floor-view-mode')).toBe('LIST');
    expect(localStorage.getItem('tables.selected_room')).toBe('Terrace');
  });

  it('shows the empty state without tables', async () => {
    useTableStore.setState({ tables: [] });
    renderScreen();
    expect(await screen.findByText('No Tables Configured')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Configure Settings' })).toBeTruthy();
  });
});

describe('refreshes', () => {
  it('subscribes to the order stream while open', async () => {
    const view = renderScreen();
    await waitFor(() => expect(getActiveOrders).toHaveBeenCalled());
    expect(socketService.subscribeToOrderStream).toHaveBeenCalledWith('dining_tables_screen');
    view.unmount();
    expect(socketService.unsubscribeFromOrderStream).toHaveBeenCalledWith('dining_tables_screen');
  });

  it('ten events within 40 ms give one quiet refresh 50 ms after the last', async () => {
    renderScreen();
    await waitFor(() => expect(getActiveOrders).toHaveBeenCalledTimes(1));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const events = ['new-qr-order', 'table-status-changed', 'table_status_update', 'cloud-data-refreshed'];
    for (let i = 0; i < 10; i += 1) {
      if (i > 0) await act(() => vi.advanceTimersByTimeAsync(4));
      window.dispatchEvent(new Event(events[i % events.length]));
    }
    await act(() => vi.advanceTimersByTimeAsync(49));
    expect(getActiveOrders).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(getActiveOrders).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(getActiveOrders).toHaveBeenCalledTimes(2);
  });

  it('pulls the tables from the cloud at most once per 15 s, and never offline', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    renderScreen();
    await waitFor(() => expect(forceFetch).toHaveBeenCalledTimes(1));
    const refreshFloor = () => act(async () => fireEvent.click(screen.getByRole('button', { name: 'Refresh Floor' })));

    vi.setSystemTime(Date.now() + 14_000);
    await refreshFloor();
    await waitFor(() => expect(getActiveOrders).toHaveBeenCalledTimes(2));
    expect(forceFetch).toHaveBeenCalledTimes(1);

    vi.setSystemTime(Date.now() + 2_000);
    const online = vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    await refreshFloor();
    await waitFor(() => expect(getActiveOrders).toHaveBeenCalledTimes(3));
    expect(forceFetch).toHaveBeenCalledTimes(1);

    online.mockReturnValue(true);
    await refreshFloor();
    await waitFor(() => expect(forceFetch).toHaveBeenCalledTimes(2));
    expect(fetchTables.mock.calls.length).toBeGreaterThanOrEqual(6);
  });
});

describe("the hub's floor after another terminal's exchange", () => {
  it('shows the table the other terminal took as taken and the one it settled as free, without a reload, and opens the taken one', async () => {
    const shell = installFakeShell();
    const stop = watchHubExchanges();
    // The hub's database after the push: T-2 taken by order #31 of the other terminal, T-1 settled there.
    let stored = TABLES;
    let live = ORDERS;
    fetchTables.mockImplementation(async () => useTableStore.setState({ tables: stored }));
    vi.spyOn(tableService, 'getTables').mockImplementation(async () => stored);
    const loadOrder = vi.fn(async () => undefined);
    useOrderStore.setState({ loadOrder });
    try {
      renderScreen();
      await waitFor(() => expect(within(card('t1')).getByText(/₹420/)).toBeTruthy());
      expect(within(card('t2')).getByText('Available')).toBeTruthy();

      stored = TABLES.map((table) =>
        table.id === 't1' ? { ...table, status: 'EMPTY' } : table.id === 't2' ? { ...table, status: 'OCCUPIED', currentOrderId: 'o31' } : table,
      );
      live = [...ORDERS.filter((entry) => entry.id !== 'o1'), order({ id: 'o31', orderNumber: 31, tableId: 't2', tableName: 'T-2', sectionName: 'Garden', totalAmount: 310 })];
      getActiveOrders.mockImplementation(async () => live);
      act(() => shell.emit(HUB_EXCHANGE_APPLIED_EVENT, { orders: ['o1', 'o31'], cancelsOverruled: [], linesRestored: [] }));

      await waitFor(() => expect(within(card('t2')).getByText(/₹310/)).toBeTruthy());
      expect(within(card('t2')).getByText('Occupied')).toBeTruthy();
      await waitFor(() => expect(within(card('t1')).getByText('Empty Table')).toBeTruthy());
      expect(within(card('t1')).getByText('Available')).toBeTruthy();

      fireEvent.click(screen.getByRole('button', { name: 'Table T-2' }));
      await screen.findByText('billing screen');
      expect(loadOrder).toHaveBeenCalledWith('o31', { path: '/tables', tab: 'DINE_IN' });
    } finally {
      stop();
      removeShell();
    }
  });
});
