// The Orders Manager's protected actions over stand-in services: who must get a manager's override
// before editing a settled bill, the editor's lines, discount, totals and save (with the override's
// grant), and bill deletion through the owner's PIN with its permission checks and summaries.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authService } from '../session/authService';
import { useAuthStore } from '../session/authStore';
import { orderService, type Order, type OrderItem } from '../billing/orders/orderService';
import { tableService } from '../billing/tables/tableService';
import { menuService, type MenuItem } from '../menu/menuService';
import { usePrinterStore } from '../print/printerStore';
import { crmService } from '../crm/crmService';
import { useAlertStore } from '../shell/kit/alertStore';
import { syncService } from '../sync/syncService';
import { seedSession } from '../test/renderRoutes';
import { ActiveOrdersScreen } from './ActiveOrdersScreen';
import { deletionSummary } from './billDeletion';
import { addMenuItem, changeQuantity, draftChanges, draftFromOrder, draftTotals, editNeedsOverride, groupMenuItems, readDiscount } from './settledBillDraft';

// The override prompt has its own tests; here it stands for a manager who authorises at once.
vi.mock('../session/ManagerAuthModal', () => ({
  ManagerAuthModal: (props: { isOpen: boolean; actionTitle: string; onSuccess: (who: unknown, grant: string) => void; onCancel: () => void }) =>
    props.isOpen ? (
      <div role="dialog" aria-label={props.actionTitle}>
        <button onClick={() => props.onSuccess({ id: 'm1', name: 'Meera', role: 'MANAGER' }, 'grant-1')}>Authorize</button>
        <button onClick={props.onCancel}>Cancel override</button>
      </div>
    ) : null,
}));

const item = (id: string, extra: Partial<OrderItem> = {}): OrderItem => ({
  id,
  menuItemId: `m_${id}`,
  name: `Dish ${id}`,
  price: 100,
  quantity: 2,
  printedQuantity: 2,
  kotPrinted: true,
  ...extra,
});

const order = (id: string, extra: Partial<Order> = {}): Order => ({
  id,
  orderNumber: 101,
  orderType: 'DINE_IN',
  tableName: 'T-1',
  status: 'PAID',
  paymentMode: 'UPI',
  items: [item(`${id}_a`)],
  subtotal: 200,
  gstRate: 5,
  gstAmount: 10,
  discountAmount: 0,
  totalAmount: 210,
  createdAt: new Date().toISOString(),
  ...extra,
});

const menuItem = (id: string, categoryId: string, price = 80): MenuItem => ({
  id,
  categoryId,
  name: `Menu ${id}`,
  price,
  isVeg: true,
  isAvailable: true,
  priceVariants: [],
});

const alertState = () => useAlertStore.getState();
// As the alert dialog does: the button's action runs, then the alert hides unless it showed another.
const pressAlert = (text: string) =>
  act(() => {
    const shown = alertState().alertSeq;
    alertState().buttons.find((b) => b.text === text)!.onPress?.();
    if (alertState().alertSeq === shown) alertState().hideAlert();
  });
const owner = { id: 'own', name: 'Owner', role: 'OWNER' as const, pin: '****' as const, isActive: true };

let history: Order[];

function renderManager() {
  render(
    <MemoryRouter>
      <ActiveOrdersScreen />
    </MemoryRouter>,
  );
}

async function openHistory() {
  renderManager();
  fireEvent.click(await screen.findByRole('tab', { name: /History/ }));
  await screen.findByText(`History (${history.length})`);
}

const typePin = (pin: string) => {
  for (const key of pin) fireEvent.keyDown(window, { key });
};

beforeEach(() => {
  history = [order('o1')];
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(syncService, 'fetchFeatureFlags').mockResolvedValue(undefined as never);
  vi.spyOn(crmService, 'getCustomerById').mockResolvedValue(null);
  vi.spyOn(orderService, 'getActiveOrders').mockResolvedValue([]);
  vi.spyOn(orderService, 'getPendingOrders').mockResolvedValue([]);
  vi.spyOn(orderService, 'getLastMonthHistoryOrders').mockImplementation(async () => [...history]);
  vi.spyOn(orderService, 'getOrder').mockImplementation(async (id) => history.find((o) => o.id === id)!);
  vi.spyOn(tableService, 'getTables').mockResolvedValue([{ id: 't1', name: 'T-1', capacity: 4, status: 'EMPTY', sectionName: 'Patio' }]);
  usePrinterStore.setState({ printKOT: vi.fn(async () => true), printBill: vi.fn(async () => true), config: null } as never);
  useAlertStore.getState().hideAlert();
  seedSession({ role: 'OWNER', featureFlags: { billDelete: true } });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('settled bill rules', () => {
  it('asks for an override only when a non-elevated role edits a billed or paid bill', () => {
    const cases: [string, string | null, boolean][] = [
      ['PAID', 'WAITER', true],
      ['BILLED', 'cashier', true],
      ['PAID', null, true],
      ['PAID', 'manager', false],
      ['BILLED', 'ADMIN', false],
      ['CANCELLED', 'WAITER', false],
    ];
    for (const [status, role, expected] of cases) expect([status, role, editNeedsOverride(order('x', { status }), role)]).toEqual([status, role, expected]);
  });

  it('adds one menu item twice as one line, keeps − at 1 and reads the discount as never negative', () => {
    const dish = menuItem('pan', 'c1');
    let lines = addMenuItem(addMenuItem([], dish, 'edit_1'), dish, 'edit_2');
    expect(lines).toEqual([expect.objectContaining({ id: 'edit_1', menuItemId: 'pan', quantity: 2, kotPrinted: false, printedQuantity: 0 })]);
    // same item id under another name is another line
    lines = addMenuItem(lines, { ...dish, name: 'Renamed' }, 'edit_3');
    expect(lines.map((line) => line.quantity)).toEqual([2, 1]);
    expect(changeQuantity(changeQuantity(lines, 'edit_3', -1), 'edit_3', -1)[1].quantity).toBe(1);
    expect(['-20', 'abc', '', '12.5', '0'].map(readDiscount)).toEqual([0, 0, 0, 12.5, 0]);
  });

  it('opens on the order copy and totals with its own GST rate, none when it has none', () => {
    const draft = draftFromOrder(order('x', { paymentMode: undefined, orderType: 'TAKEAWAY', tableName: 'T-9', discountAmount: 20 }));
    expect(draft).toMatchObject({ paymentMode: 'CASH', orderType: 'DINE_IN', tableName: 'T-9', discount: 20 });
    expect(draftTotals(draft, 5)).toEqual({ subtotal: 200, discount: 20, gstRate: 5, gstAmount: 9, total: 189 });
    expect(draftTotals(draft, undefined)).toMatchObject({ gstRate: 0, gstAmount: 0, total: 180 });
    localStorage.setItem('gst_calculation_mode', 'PRE_DISCOUNT');
    expect(draftTotals(draft, 5).total).toBe(190);
  });

  it('a discount never takes the bill below ₹0: it stops at the subtotal, shown and saved', () => {
    const draft = { ...draftFromOrder(order('x', { discountAmount: 0 })), discount: 262 };
    expect(draftTotals(draft, 5)).toEqual({ subtotal: 200, discount: 200, gstRate: 5, gstAmount: 0, total: 0 });
    expect(draftChanges(draft).discountAmount).toBe(200);
  });

  it('groups the menu in category order with strays under Other Items', () => {
    const groups = groupMenuItems(
      [menuItem('a', 'c2'), menuItem('b', 'c1'), menuItem('c', 'gone'), menuItem('d', '')],
      [
        { id: 'c1', name: 'Starters', sortOrder: 1 },
        { id: 'c2', name: 'Mains', sortOrder: 2 },
        { id: 'c3', name: 'Empty', sortOrder: 3 },
      ],
    );
    expect(groups.map((g) => [g.name, g.items.map((i) => i.id)])).toEqual([
      ['Starters', ['b']],
      ['Mains', ['a']],
      ['Other Items', ['c', 'd']],
    ]);
  });

  it('sums up a deletion, naming the failed ones', () => {
    expect(deletionSummary({ successCount: 2, failCount: 1 })).toEqual({
      title: 'Bill(s) Deleted',
      message: 'Successfully deleted 2 bill(s) and restored inventory stock. (1 failed)',
    });
    expect(deletionSummary({ successCount: 3, failCount: 0 }).message).toBe('Successfully deleted 3 bill(s) and restored inventory stock.');
    expect(deletionSummary({ successCount: 0, failCount: 2 })).toEqual({ title: 'Error', message: 'Failed to delete selected bill(s).' });
  });
});

describe('settled bill editor', () => {
  it('saves a waiter’s edit with the override grant, and a manager’s without one', async () => {
    seedSession({ role: 'WAITER' });
    const save = vi.spyOn(orderService, 'updateSettledOrder').mockResolvedValue(history[0]);
    await openHistory();
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit Bill' })[0]);
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Authorize Edit of Bill #101' })).getByText('Authorize'));
    await screen.findByText('Edit Settled Bill #101');
    fireEvent.click(screen.getByRole('button', { name: 'More Dish o1_a' }));
    fireEvent.click(screen.getByRole('button', { name: '🛍️ Takeaway' }));
    fireEvent.click(screen.getByRole('button', { name: 'Card' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(alertState()).toMatchObject({ title: 'Bill Updated', message: 'Bill #101 updated successfully.' }));
    expect(save).toHaveBeenCalledWith(
      'o1',
      {
        items: [expect.objectContaining({ id: 'o1_a', quantity: 3 })], paymentMode: 'CARD', discountAmount: 0, orderType: 'TAKEAWAY', tableName: '',
        editedFromTotal: history[0].totalAmount,
      },
      { authorizedByManager: 'grant-1' },
    );
    expect(screen.queryByText('Edit Settled Bill #101')).toBeNull();

    cleanup();
    useAlertStore.getState().hideAlert();
    seedSession({ role: 'MANAGER' });
    await openHistory();
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit Bill' })[0]);
    await screen.findByText('Edit Settled Bill #101');
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(save).toHaveBeenCalledTimes(2));
    expect(save.mock.calls[1][2]).toEqual({ authorizedByManager: undefined });
  });

  it('keeps the edits open after a failed save, and reprints after "Save & Re-Print Bill"', async () => {
    seedSession({ role: 'MANAGER' });
    const save = vi.spyOn(orderService, 'updateSettledOrder').mockRejectedValueOnce(new Error('Editing a settled bill requires Manager / Owner authorisation.'));
    await openHistory();
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit Bill' })[0]);
    const discount = await screen.findByRole('spinbutton');
    fireEvent.change(discount, { target: { value: '-5' } });
    expect((discount as HTMLInputElement).value).toBe('0');
    fireEvent.change(discount, { target: { value: '10' } });
    expect(screen.getByTestId('bill-editor-total').textContent).toBe('₹199.50');
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(alertState()).toMatchObject({ title: 'Error', message: 'Editing a settled bill requires Manager / Owner authorisation.' }));
    expect(screen.getByText('Edit Settled Bill #101')).toBeTruthy();
    expect((screen.getByRole('spinbutton') as HTMLInputElement).value).toBe('10');

    act(() => alertState().hideAlert());
    save.mockResolvedValue(history[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Save & Re-Print Bill' }));
    await waitFor(() => expect(usePrinterStore.getState().printBill).toHaveBeenCalled());
    expect(save.mock.calls[1][1].discountAmount).toBe(10);
  });

  it('browses the menu after the debounce, grouped, and adds a chosen dish as a line', async () => {
    vi.spyOn(menuService, 'getCategories').mockResolvedValue([{ id: 'c1', name: 'Starters', sortOrder: 1 }]);
    const search = vi.spyOn(menuService, 'getAvailableItems').mockResolvedValue([menuItem('pan', 'c1'), menuItem('odd', 'x')]);
    await openHistory();
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit Bill' })[0]);
    fireEvent.click(await screen.findByRole('button', { name: '+ Add Item from Menu' }));
    expect(await screen.findByText('📁 Starters (1)')).toBeTruthy();
    expect(screen.getByText('📁 Other Items (1)')).toBeTruthy();
    const calls = search.mock.calls.length;
    const field = screen.getByPlaceholderText('Search dish or item name...');
    for (const text of ['p', 'pa', 'pan']) fireEvent.change(field, { target: { value: text } });
    await waitFor(() => expect(search).toHaveBeenLastCalledWith(undefined, 'pan'));
    expect(search.mock.calls.length).toBe(calls + 1);
    await waitFor(() => expect(screen.queryByText('📁 Starters (1)')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: /^Menu pan/ }));
    fireEvent.click(screen.getByRole('button', { name: /^Menu pan/ }));
    expect(screen.getAllByTestId('bill-editor-line')).toHaveLength(2);
    expect(screen.getAllByTestId('bill-editor-qty').map((cell) => cell.textContent)).toEqual(['2', '2']);
  });
});

describe('bill deletion', () => {
  beforeEach(() => {
    vi.spyOn(authService, 'getStaffList').mockResolvedValue([owner]);
  });

  it('shows no check boxes and no "Delete Bill" without the permission or the flag', async () => {
    seedSession({ role: 'OWNER', featureFlags: {} });
    await openHistory();
    expect(screen.getAllByRole('button', { name: 'Edit Bill' }).length).toBeGreaterThan(0);
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Delete Bill' })).toBeNull();
  });

  it('deletes the bulk selection after the owner PIN and reports the one that failed', async () => {
    history = [order('o1', { totalAmount: 210.4 }), order('o2', { orderNumber: 102, totalAmount: 99.9 }), order('o3', { orderNumber: 103, status: 'CANCELLED', totalAmount: 50 })];
    const verify = vi.spyOn(authService, 'verifyElevatedPin').mockResolvedValue({ success: true, staff: owner });
    const remove = vi.spyOn(orderService, 'deleteOrders').mockResolvedValue({ successCount: 2, failCount: 1 });
    await openHistory();
    fireEvent.click(screen.getByRole('button', { name: 'Select All' }));
    const bar = screen.getByRole('region', { name: 'Selected bills' });
    expect(bar.textContent).toContain('3 Selected');
    expect(bar.textContent).toContain('(₹360)');
    expect(screen.getByRole('button', { name: 'Deselect' })).toBeTruthy();
    fireEvent.click(within(bar).getByRole('button', { name: 'Delete All (3)' }));
    await screen.findByText('Owner PIN Required');
    typePin('4321');
    await waitFor(() => expect(remove).toHaveBeenCalledWith(['o1', 'o2', 'o3']));
    expect(verify).toHaveBeenCalledWith('4321', ['OWNER'], '__dashboard_pin__');
    await waitFor(() =>
      expect(alertState()).toMatchObject({ title: 'Bill(s) Deleted', message: 'Successfully deleted 2 bill(s) and restored inventory stock. (1 failed)' }),
    );
    expect(screen.queryByRole('region', { name: 'Selected bills' })).toBeNull();
  });

  it('checks the permission before the PIN dialog and again after the PIN', async () => {
    vi.spyOn(authService, 'verifyElevatedPin').mockResolvedValue({ success: true, staff: owner });
    const remove = vi.spyOn(orderService, 'deleteOrders').mockResolvedValue({ successCount: 1, failCount: 0 });
    await openHistory();
    fireEvent.click(screen.getByRole('button', { name: 'Delete Bill' }));
    expect(alertState()).toMatchObject({
      title: 'Delete Bill Confirmation',
      message: 'Are you sure you want to delete Bill/Order #101? Entering Owner PIN will be required.',
    });
    // withdrawn between the confirmation and its answer: no PIN dialog
    act(() => useAuthStore.setState({ featureFlags: { billDelete: false } }));
    pressAlert('Proceed to PIN Verification');
    expect(alertState()).toMatchObject({
      title: 'Permission Denied',
      message: 'Bill deletion is disabled by administrator or not permitted for your account.',
    });
    expect(screen.queryByText('Owner PIN Required')).toBeNull();

    // withdrawn while the PIN is typed: nothing is deleted
    act(() => {
      alertState().hideAlert();
      useAuthStore.setState({ featureFlags: { billDelete: true } });
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Delete Bill' }));
    pressAlert('Proceed to PIN Verification');
    await screen.findByText('Owner PIN Required');
    act(() => useAuthStore.setState({ featureFlags: { billDelete: false } }));
    typePin('4321');
    await waitFor(() => expect(alertState()).toMatchObject({ title: 'Permission Denied', message: 'Bill deletion is disabled by administrator.' }));
    expect(remove).not.toHaveBeenCalled();
  });

  it('clears the dots after a refused PIN, shows the lockout text, and Escape cancels', async () => {
    const verify = vi
      .spyOn(authService, 'verifyElevatedPin')
      .mockResolvedValueOnce({ success: false, error: 'Incorrect PIN. Access Denied.' })
      .mockResolvedValueOnce({ success: false, error: 'Too many failed attempts. Try again in 60s.' })
      .mockRejectedValueOnce(new Error('bridge down'));
    const remove = vi.spyOn(orderService, 'deleteOrders');
    await openHistory();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select order 101' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete All (1)' }));
    await screen.findByText('Owner PIN Required');
    const dots = () => screen.getByRole('img', { name: /digits entered/ }).getAttribute('aria-label');
    typePin('12');
    expect(dots()).toBe('2 of 4 digits entered');
    fireEvent.keyDown(window, { key: 'Backspace' });
    expect(dots()).toBe('1 of 4 digits entered');
    typePin('999');
    expect(await screen.findByText('Incorrect Owner PIN. Access Denied.')).toBeTruthy();
    expect(dots()).toBe('0 of 4 digits entered');
    typePin('1');
    expect(screen.queryByText('Incorrect Owner PIN. Access Denied.')).toBeNull(); // any entry clears the error
    typePin('111');
    expect(await screen.findByText('Too many failed attempts. Try again in 60s.')).toBeTruthy();
    typePin('1111');
    expect(await screen.findByText('Verification failed. Try again.')).toBeTruthy();
    expect(verify).toHaveBeenCalledTimes(3);
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByText('Owner PIN Required')).toBeNull());
    expect(remove).not.toHaveBeenCalled();
  });

  it('refuses every PIN on a terminal without an active owner, without checking it', async () => {
    vi.mocked(authService.getStaffList).mockResolvedValue([{ ...owner, id: 'w', role: 'WAITER' }]);
    const verify = vi.spyOn(authService, 'verifyElevatedPin');
    await openHistory();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select order 101' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete All (1)' }));
    await screen.findByText('Owner PIN Required');
    typePin('1234');
    expect(await screen.findByText('Incorrect Owner PIN. Access Denied.')).toBeTruthy();
    expect(verify).not.toHaveBeenCalled();
  });
});
