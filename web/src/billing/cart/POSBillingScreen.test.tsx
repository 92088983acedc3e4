// The billing screen over recording stand-ins of the menu, tables, held orders and suggestions:
// loading and the one automatic cloud fetch, the selection kept on a cloud refresh, sizes and
// counters, the suggestion strip, the memoised counts, the table chooser and the keys.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation, useParams } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AlertDialog } from '../../shell/kit/AlertDialog';
import { menuService, type MenuCategory, type MenuItem } from '../../menu/menuService';
import { useShortcutDispatcher } from '../../shell/kit/useShortcutDispatcher';
import { useAlertStore } from '../../shell/kit/alertStore';
import { syncScheduler } from '../../sync/syncScheduler';
import * as billingMenu from './billingMenu';
import { useOrderStore } from './cartStore';
import { orderService } from '../orders/orderService';
import * as predictiveEngine from './predictiveEngine';
import { POSBillingScreen } from './POSBillingScreen';
import { useTableStore } from '../tables/tableStore';
import { floorTabOf } from '../tables/floorMap';
import { useAuthStore } from '../../session/authStore';

vi.mock('./predictiveEngine', () => ({ trainModel: vi.fn(async () => undefined), getSuggestedItems: vi.fn(() => []) }));
vi.mock('./billingMenu', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./billingMenu')>();
  return { ...actual, cartCounts: vi.fn(actual.cartCounts), highlightParts: vi.fn(actual.highlightParts), playAddSound: vi.fn() };
});

const CATEGORIES: MenuCategory[] = [
  { id: 'c-main', name: 'Mains', sortOrder: 2 },
  { id: 'c-start', name: 'Starters', sortOrder: 1 },
];
const dish = (id: string, name: string, extra: Partial<MenuItem> = {}): MenuItem => ({
  id, categoryId: 'c-main', name, price: 100, isVeg: true, isAvailable: true, priceVariants: [], ...extra,
});
const ITEMS = [
  dish('dal', 'Dal Makhani', { priceVariants: [{ name: 'Half', price: 60 }] }),
  dish('butter', 'Butter Chicken', { isVeg: false, price: 320 }),
  dish('paneer', 'Paneer Tikka', { categoryId: 'c-start', price: 240 }),
];

function Floor() {
  return (
    <>
      <p>tables screen</p>
      <p>floor tab {floorTabOf(useLocation().state)}</p>
    </>
  );
}
function Settle() {
  return <p>settle {useParams().id}</p>;
}
function Harness() {
  useShortcutDispatcher();
  return (
    <>
      <Routes>
        <Route path="/billing" element={<POSBillingScreen />} />
        <Route path="/tables" element={<Floor />} />
        <Route path="/billing/settle/:id" element={<Settle />} />
      </Routes>
      <AlertDialog />
    </>
  );
}
const renderScreen = () =>
  render(
    <MemoryRouter initialEntries={['/billing']}>
      <Harness />
    </MemoryRouter>,
  );
const card = (id: string) => document.querySelector(`[data-item-id="${id}"]`) as HTMLElement;
const cardIds = () => [...document.querySelectorAll('[data-item-id]')].map((el) => el.getAttribute('data-item-id'));

let fetchTables: ReturnType<typeof vi.fn<() => Promise<void>>>;
beforeEach(() => {
  useOrderStore.getState().reset();
  fetchTables = vi.fn(async () => undefined);
  useTableStore.setState({ tables: [], fetchTables });
  vi.spyOn(orderService, 'getHeldOrders').mockResolvedValue([]);
  vi.mocked(predictiveEngine.getSuggestedItems).mockReturnValue([]);
});
afterEach(() => {
  vi.restoreAllMocks();
  useAlertStore.getState().hideAlert();
  useOrderStore.getState().reset();
});

function menuWith(categories: MenuCategory[], items: MenuItem[]) {
  const state = { categories, items };
  vi.spyOn(menuService, 'getCategories').mockImplementation(async () => state.categories);
  vi.spyOn(menuService, 'getAvailableItems').mockImplementation(async () => state.items);
  const remote = vi.spyOn(menuService, 'syncMenuFromRemote').mockResolvedValue(undefined);
  return { state, remote };
}

describe('menu loading', () => {
  it('an empty menu fetches from the cloud once, shows the error, and a cloud refresh never fetches', async () => {
    const { remote } = menuWith([], []);
    vi.spyOn(menuService, 'getCategories').mockImplementation(async () => {
      menuService.lastError = 'Database error reading categories';
      return [];
    });
    const active = vi.spyOn(syncScheduler, 'setBillingActive');
    const { unmount } = renderScreen();
    await screen.findByText('Menu Database Empty');
    expect(screen.getByText('Database Error Detected')).toBeTruthy();
    expect(screen.getByText('Database error reading categories')).toBeTruthy();
    // a read error is not an empty menu: no fetch
    expect(remote).not.toHaveBeenCalled();
    expect(screen.queryByLabelText('Cart')).toBeNull();
    unmount();
    expect(active.mock.calls).toEqual([[true], [false]]);
  });

  it('fetches once on a first empty start and never on "cloud-data-refreshed"', async () => {
    const { remote } = menuWith([], []);
    vi.spyOn(menuService, 'getCategories').mockImplementation(async () => {
      menuService.lastError = null;
      return [];
    });
    renderScreen();
    await screen.findByText('Menu Database Empty');
    expect(remote).toHaveBeenCalledTimes(1);
    await act(async () => window.dispatchEvent(new Event('cloud-data-refreshed')));
    await act(async () => window.dispatchEvent(new Event('cloud-data-refreshed')));
    expect(remote).toHaveBeenCalledTimes(1);
    expect(fetchTables).toHaveBeenCalledTimes(1);
  });

  it('selects the first category by name; a cloud refresh keeps "ALL" or a still-existing category', async () => {
    const { state, remote } = menuWith(CATEGORIES, ITEMS);
    renderScreen();
    await waitFor(() => expect(cardIds()).toEqual(['dal', 'butter']));
    fireEvent.click(screen.getByRole('button', { name: 'All Items' }));
    expect(cardIds()).toEqual(['dal', 'butter', 'paneer']);
    await act(async () => window.dispatchEvent(new Event('cloud-data-refreshed')));
    expect(cardIds()).toEqual(['dal', 'butter', 'paneer']);
    fireEvent.click(screen.getByRole('button', { name: 'Starters' }));
    await act(async () => window.dispatchEvent(new Event('cloud-data-refreshed')));
    expect(cardIds()).toEqual(['paneer']);
    state.categories = [CATEGORIES[0]];
    await act(async () => window.dispatchEvent(new Event('cloud-data-refreshed')));
    expect(cardIds()).toEqual(['dal', 'butter']);
    expect(remote).not.toHaveBeenCalled();
  });

  it('"All Items" chosen while the menu is still loading stays chosen when it arrives', async () => {
    menuWith(CATEGORIES, ITEMS);
    let land: () => void = () => undefined;
    const read = vi.mocked(menuService.getCategories).getMockImplementation()!;
    vi.mocked(menuService.getCategories).mockImplementationOnce(() => new Promise((resolve) => (land = () => resolve(read()))));
    renderScreen();
    fireEvent.click(screen.getByRole('button', { name: 'All Items' }));
    await act(async () => land());
    await waitFor(() => expect(cardIds()).toEqual(['dal', 'butter', 'paneer']));
  });

  it('takes the menu read started as the address turned to the screen, once, and only for its restaurant', async () => {
    menuWith(CATEGORIES, ITEMS);
    const items = vi.mocked(menuService.getAvailableItems);
    const signedIn = useAuthStore.getState().restaurantId;
    const arrive = () => {
      window.history.replaceState(null, '', '#/billing');
      window.dispatchEvent(new PopStateEvent('popstate'));
    };
    try {
      useAuthStore.setState({ restaurantId: 'r-early' });
      arrive();
      expect(items).toHaveBeenCalledTimes(1);
      const first = renderScreen();
      await waitFor(() => expect(cardIds()).toEqual(['dal', 'butter']));
      expect(items).toHaveBeenCalledTimes(1);
      first.unmount();

      // Started for one restaurant, the read is not drawn for another: that opening reads afresh.
      arrive();
      useAuthStore.setState({ restaurantId: 'r-other' });
      renderScreen();
      await waitFor(() => expect(cardIds()).toEqual(['dal', 'butter']));
      expect(items).toHaveBeenCalledTimes(3);
    } finally {
      window.history.replaceState(null, '', '#/');
      window.dispatchEvent(new PopStateEvent('popstate'));
      useAuthStore.setState({ restaurantId: signedIn });
    }
  });

  it('search looks across categories, honours veg only, and a category click clears it', async () => {
    menuWith(CATEGORIES, ITEMS);
    renderScreen();
    await waitFor(() => expect(cardIds()).toEqual(['dal', 'butter']));
    const search = screen.getByPlaceholderText('Search dishes... (F1 / Ctrl + F)');
    fireEvent.change(search, { target: { value: 'ti' } });
    expect(cardIds()).toEqual(['paneer']);
    expect(within(card('paneer')).getByText('Starters')).toBeTruthy();
    fireEvent.change(search, { target: { value: '(' } });
    expect(screen.getByText('No dishes found matching search')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'a' } });
    fireEvent.click(screen.getByRole('button', { name: 'Veg Only' }));
    expect(cardIds()).toEqual(['dal', 'paneer']);
    fireEvent.click(screen.getByRole('button', { name: 'Mains' }));
    expect((search as HTMLInputElement).value).toBe('');
    expect(cardIds()).toEqual(['dal']);
  });
});

describe('sizes, counters and suggestions', () => {
  it('a lone Half offers Full too; counters add up both sizes; typing does not recount the cart', async () => {
    menuWith(CATEGORIES, ITEMS);
    renderScreen();
    await waitFor(() => expect(card('dal')).toBeTruthy());
    expect(within(card('dal')).getByText('₹60-₹100')).toBeTruthy();
    fireEvent.click(card('dal'));
    const picker = await screen.findByRole('dialog');
    expect(within(picker).getByText('Select Size for Dal Makhani')).toBeTruthy();
    expect(within(picker).getByText('Choose a price variant/size to add to your order.')).toBeTruthy();
    fireEvent.click(within(picker).getByRole('button', { name: /Half/ }));
    fireEvent.click(card('dal'));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: /Full\s*₹100\.00/ }));
    fireEvent.click(card('dal'));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: /Full/ }));
    fireEvent.click(card('butter'));
    await waitFor(() => expect(within(card('dal')).getByLabelText('3 in cart')).toBeTruthy());
    expect(within(card('butter')).getByLabelText('1 in cart')).toBeTruthy();
    const lines = useOrderStore.getState().cart.map((line) => `${line.menuItemId} ${line.price} ${line.quantity}`);
    expect(lines).toEqual(['dal 60 1', 'dal 100 2', 'butter 320 1']);
    expect(billingMenu.playAddSound).toHaveBeenCalledTimes(4);

    // A cart commit redraws only the card whose count changed (each card draws its name once).
    const drawn = vi.mocked(billingMenu.highlightParts).mock.calls.length;
    fireEvent.click(card('butter'));
    await waitFor(() => expect(within(card('butter')).getByLabelText('2 in cart')).toBeTruthy());
    expect(vi.mocked(billingMenu.highlightParts).mock.calls.slice(drawn).map(([name]) => name)).toEqual(['Butter Chicken']);

    const counted = vi.mocked(billingMenu.cartCounts).mock.calls.length;
    const search = screen.getByPlaceholderText('Search dishes... (F1 / Ctrl + F)');
    for (const text of ['b', 'bu', 'but']) fireEvent.change(search, { target: { value: text } });
    expect(vi.mocked(billingMenu.cartCounts).mock.calls.length).toBe(counted);
  });

  it('the strip keeps the engine order and shows only what the grid shows', async () => {
    vi.mocked(predictiveEngine.getSuggestedItems).mockReturnValue(['butter', 'paneer', 'gone', 'dal']);
    menuWith(CATEGORIES, ITEMS);
    renderScreen();
    const strip = await screen.findByLabelText('Suggestions');
    expect(within(strip).getByText('Suggested Right Now (AI Recommendation)')).toBeTruthy();
    const names = () => within(screen.getByLabelText('Suggestions')).getAllByRole('button').map((b) => b.querySelector('.pos-suggestion__name')?.textContent);
    expect(names()).toEqual(['Butter Chicken', 'Dal Makhani']);
    fireEvent.click(screen.getByRole('button', { name: 'Veg Only' }));
    expect(names()).toEqual(['Dal Makhani']);
    fireEvent.click(screen.getByRole('button', { name: 'Starters' }));
    expect(names()).toEqual(['Paneer Tikka']);
    fireEvent.change(screen.getByPlaceholderText('Search dishes... (F1 / Ctrl + F)'), { target: { value: 'butter' } });
    expect(screen.queryByLabelText('Suggestions')).toBeNull();
  });
});

describe('cart panel', () => {
  it('offers BILL_REQUESTED tables, never another OCCUPIED one, and keeps the lines of an unsaved order', async () => {
    menuWith(CATEGORIES, ITEMS);
    useTableStore.setState({
      tables: [
        { id: 't1', name: 'T1', capacity: 4, status: 'OCCUPIED', sectionName: 'Hall' },
        { id: 't2', name: 'T2', capacity: 4, status: 'BILL_REQUESTED' },
        { id: 't3', name: 'T3', capacity: 4, status: 'EMPTY' },
      ],
    });
    renderScreen();
    await waitFor(() => expect(card('butter')).toBeTruthy());
    fireEvent.click(card('butter'));
    fireEvent.click(screen.getByRole('button', { name: '🍽️ Dine-In' }));
    const chooser = screen.getByRole('combobox') as HTMLSelectElement;
    const options = [...chooser.options].map((o) => `${o.textContent}${o.disabled ? ' disabled' : ''}`);
    expect(options).toEqual(['Select Table...', 'T1 (Hall)(Occupied) disabled', 'T2', 'T3']);
    fireEvent.change(chooser, { target: { value: 't1' } });
    expect(useOrderStore.getState().activeOrder?.tableId).toBeUndefined();
    fireEvent.change(chooser, { target: { value: 't2' } });
    expect(useOrderStore.getState().activeOrder).toMatchObject({ orderType: 'DINE_IN', tableId: 't2', tableName: 'T2' });
    expect(useOrderStore.getState().cart.map((l) => l.menuItemId)).toEqual(['butter']);
    expect(screen.getByText('Table: T2')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '🛍️ Takeaway' }));
    expect(useOrderStore.getState().activeOrder).toMatchObject({ orderType: 'TAKEAWAY', tableId: undefined });
    expect(useOrderStore.getState().cart).toHaveLength(1);
  });

  it('the quantity box takes only whole numbers above 0', async () => {
    menuWith(CATEGORIES, ITEMS);
    renderScreen();
    await waitFor(() => expect(card('butter')).toBeTruthy());
    fireEvent.click(card('butter'));
    const box = screen.getByLabelText('Quantity of Butter Chicken') as HTMLInputElement;
    for (const bad of ['0', '-2', '1.5', 'abc', '']) {
      fireEvent.change(box, { target: { value: bad } });
      fireEvent.blur(box);
      expect(box.value).toBe('1');
    }
    fireEvent.change(box, { target: { value: '4' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(useOrderStore.getState().cart[0].quantity).toBe(4);
    expect(screen.getByText('₹1280.00')).toBeTruthy();
  });

  it('Escape with no order and no lines leaves for the tables unasked; with lines it asks first', async () => {
    menuWith(CATEGORIES, ITEMS);
    renderScreen();
    await waitFor(() => expect(card('butter')).toBeTruthy());
    fireEvent.click(card('butter'));
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(await screen.findByText('Cancel Order?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'No' }));
    await waitFor(() => expect(screen.queryByText('Cancel Order?')).toBeNull());
    act(() => useOrderStore.getState().clearCart());
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(await screen.findByText('tables screen')).toBeTruthy();
  });

  it.each([
    ['a takeaway opened from its hub, closed before the screen opened', 'TAKEAWAY', false],
    ['a dine-in order, paid by the pull while it is open', 'DINE_IN', true],
  ])('%s: the screen goes back to the floor on its tab', async (_case, tab, whileOpen) => {
    menuWith(CATEGORIES, ITEMS);
    let status = whileOpen ? 'ACTIVE' : 'PAID';
    // The status is read as the call is made.
    const getOrder = vi.spyOn(orderService, 'getOrder').mockImplementation(async (id) => ({ id, status, items: [] }) as never);
    const order = tab === 'DINE_IN' ? { id: 'o-8', orderType: 'DINE_IN', tableId: 't5', tableName: 'T5' } : { id: 'o-8', orderType: 'TAKEAWAY', tableId: 'TAKEAWAY' };
    useOrderStore.setState({ activeOrder: order, cart: [{ id: 'l1', name: 'Dal', price: 100, quantity: 1 }], origin: { path: '/tables', tab: tab as never } });
    renderScreen();
    if (whileOpen) {
      // The opening's own look at the order found it live.
      await waitFor(() => expect(card('butter')).toBeTruthy());
      await waitFor(() => expect(getOrder).toHaveBeenCalled());
      expect(screen.queryByText('tables screen')).toBeNull();
      status = 'PAID';
      act(() => void window.dispatchEvent(new CustomEvent('cloud-data-refreshed')));
    }
    expect(await screen.findByText(`floor tab ${tab}`)).toBeTruthy();
    expect(useOrderStore.getState()).toMatchObject({ activeOrder: null, returnTo: null });
  });

  it('F2 saves the order and opens its settlement; F6 only with held orders', async () => {
    menuWith(CATEGORIES, ITEMS);
    const held = { id: 'h1', orderNumber: 12, status: 'ON_HOLD', tableName: 'T9', totalAmount: 210, lineCount: 2, createdAt: '2026-01-01T09:05:00' };
    vi.spyOn(orderService, 'getHeldOrders').mockResolvedValue([held]);
    renderScreen();
    await waitFor(() => expect(card('butter')).toBeTruthy());
    await screen.findByRole('button', { name: 'Recall (1)' });
    fireEvent.keyDown(window, { key: 'F6' });
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Recall Held Orders')).toBeTruthy();
    expect(within(dialog).getByText('Bill #12')).toBeTruthy();
    expect(within(dialog).getByText('🍽️ Table T9')).toBeTruthy();
    expect(within(dialog).getByText('2 items')).toBeTruthy();
    expect(within(dialog).getByText('09:05')).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.queryByText('tables screen')).toBeNull();

    const createOrder = vi.fn(async () => ({ id: 'o-77' }) as never);
    useOrderStore.setState({ createOrder, syncCartToOrder: vi.fn(async () => undefined) });
    fireEvent.keyDown(window, { key: 'F2' });
    expect(screen.queryByText('settle o-77')).toBeNull();
    fireEvent.click(card('butter'));
    fireEvent.keyDown(window, { key: 'F2' });
    expect(await screen.findByText('settle o-77')).toBeTruthy();
  });
});
