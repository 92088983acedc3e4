// The captain's order pad over stand-in services: its cart and totals, the automatic captain, the
// refusals before sending, and a send that creates the order, occupies the table and clears the pad.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/authStore';
import { orderService, type Order } from '../billing/orders/orderService';
import { seedService } from '../billing/seedService';
import { useTableStore, type Table } from '../billing/tables/tableStore';
import { menuService, type MenuItem } from '../menu/menuService';
import { staffCollection } from '../shell/bridge/dbBridge';
import { useToastStore } from '../shell/kit/toastStore';
import { AUTO_CAPTAIN, captainGstRate, captainOrderInput, captainTotals, changeLine, addToCart } from './captainOrder';
import { CaptainPosScreen, sendRefusal } from './CaptainPosScreen';

const dish = (id: string, price: number): MenuItem => ({ id, categoryId: 'c1', name: `Dish ${id}`, price, isVeg: true, isAvailable: true, priceVariants: [] });
const table = (id: string, status = 'EMPTY'): Table => ({ id, name: `T-${id}`, capacity: 4, status, sectionName: 'Hall' });

describe('captain pad rules', () => {
  it('grows and shrinks lines, removing one that reaches 0', () => {
    let cart = addToCart(addToCart(addToCart([], dish('a', 100)), dish('b', 50)), dish('a', 100));
    expect(cart.map((line) => [line.item.id, line.quantity])).toEqual([['a', 2], ['b', 1]]);
    cart = changeLine(cart, 'b', -1);
    expect(cart.map((line) => line.item.id)).toEqual(['a']);
    expect(changeLine(cart, 'a', 1)[0].quantity).toBe(3);
  });

  it('taxes at the restaurant rate, 5 when unset or zero, in the terminal’s mode', () => {
    expect([undefined, null, 0, Number.NaN, 12].map(captainGstRate)).toEqual([5, 5, 5, 5, 12]);
    const cart = [{ item: dish('a', 100), quantity: 2 }];
    expect(captainTotals(cart, 0)).toEqual({ subtotal: 200, gstRate: 5, gstAmount: 10, total: 210 });
    localStorage.setItem('gst_calculation_mode', 'PRE_DISCOUNT');
    expect(captainTotals(cart, 18)).toEqual({ subtotal: 200, gstRate: 18, gstAmount: 36, total: 236 });
  });

  it('sends unsent lines under the chosen captain, else the automatic one', () => {
    const input = captainOrderInput(table('1'), [{ item: dish('a', 100), quantity: 2 }], null, undefined, 1700);
    expect(input).toMatchObject({
      tableId: '1',
      tableName: 'T-1',
      sectionName: 'Hall',
      subtotal: 200,
      gstRate: 5,
      gstAmount: 10,
      discountAmount: 0,
      totalAmount: 210,
      staffId: 'captain-ai',
      staffName: 'AI Auto-Captain',
    });
    expect(input.items).toEqual([{ id: 'oi-1700-a', orderId: '', menuItemId: 'a', name: 'Dish a', quantity: 2, price: 100, kotPrinted: false }]);
    expect(captainOrderInput(table('1'), [], { id: 's9', name: 'Ravi', role: 'WAITER' }, 5)).toMatchObject({ staffId: 's9', staffName: 'Ravi' });
    expect(AUTO_CAPTAIN.id).toBe('captain-ai');
  });

  it('names what is missing before a send', () => {
    expect(sendRefusal(false, 2)).toEqual({ title: 'Table Required', message: 'Please select a DINE-IN table to place the KOT order.' });
    expect(sendRefusal(true, 0)).toEqual({ title: 'Cart Empty', message: 'Please add dishes to the cart first.' });
    expect(sendRefusal(true, 1)).toBeNull();
  });
});

describe('captain screen', () => {
  let createOrder: ReturnType<typeof vi.spyOn>;
  let updateTableStatus: ReturnType<typeof vi.fn>;
  let fetchTables: ReturnType<typeof vi.fn>;
  let staffRows: Record<string, unknown>[];

  beforeEach(() => {
    staffRows = [];
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(seedService, 'hasData').mockResolvedValue({ categories: true, tables: true, staff: true, all: true });
    vi.spyOn(menuService, 'getCategories').mockResolvedValue([
      { id: 'c1', name: 'Starters', sortOrder: 1 },
      { id: 'c2', name: 'Drinks', sortOrder: 2 },
    ]);
    vi.spyOn(menuService, 'getAvailableItems').mockImplementation(async (categoryId) => (categoryId === 'c1' ? [dish('a', 100), dish('b', 40)] : []));
    vi.spyOn(staffCollection, 'query').mockImplementation(() => ({ fetch: async () => staffRows }) as never);
    createOrder = vi.spyOn(orderService, 'createOrder').mockResolvedValue({ id: 'o-new' } as Order);
    updateTableStatus = vi.fn(async () => undefined);
    fetchTables = vi.fn(async () => undefined);
    useTableStore.setState({ tables: [table('1'), table('2', 'OCCUPIED')], fetchTables, updateTableStatus } as never);
    useAuthStore.setState({ gstRate: 0 });
    useToastStore.getState().clearToasts();
  });

  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  const toasts = () => useToastStore.getState().toasts.map(({ type, title, message }) => ({ type, title, message }));
  const send = () => screen.getByRole('button', { name: 'Send KOT Order' });

  async function openPad() {
    render(<CaptainPosScreen />);
    expect(await screen.findByText('Captain Mode Offline')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Enable Captain Mode' }));
    await screen.findByRole('button', { name: 'Add Dish a' });
  }

  it('shows only the empty-database panel when the database lacks tables, menu or staff', async () => {
    vi.mocked(seedService.hasData).mockResolvedValue({ categories: true, tables: true, staff: false, all: false });
    render(<CaptainPosScreen />);
    expect(await screen.findByText('Demo Database Empty')).toBeTruthy();
    expect(screen.queryByText('Enable Captain Mode')).toBeNull();
  });

  it('keeps sending off without a table or dishes and writes nothing', async () => {
    await openPad();
    expect(screen.getByText('1 Occupied')).toBeTruthy();
    expect(send()).toHaveProperty('disabled', true);
    fireEvent.click(screen.getByRole('button', { name: 'Add Dish a' }));
    expect(send()).toHaveProperty('disabled', true); // still no table
    fireEvent.click(screen.getByRole('button', { name: 'Less Dish a' }));
    expect(screen.getByText('Cart is empty.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /T-1/ }));
    expect(screen.getByTestId('captain-selected-table').textContent).toBe('Selected: T-1 (EMPTY)');
    expect(send()).toHaveProperty('disabled', true); // no dishes
    fireEvent.click(screen.getByRole('button', { name: 'Drinks' }));
    expect(await screen.findByText('No available items in this category.')).toBeTruthy();
    expect(createOrder).not.toHaveBeenCalled();
  });

  it('sends under the automatic captain, occupies the table and clears the pad', async () => {
    await openPad();
    fireEvent.click(screen.getByRole('button', { name: 'Add Dish a' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add Dish a' }));
    expect(screen.getByTestId('captain-total').textContent).toBe('₹210.00');
    fireEvent.click(screen.getByRole('button', { name: /T-2/ })); // an occupied table takes a further order
    fireEvent.click(send());
    await waitFor(() => expect(updateTableStatus).toHaveBeenCalledWith('2', 'OCCUPIED', 'o-new'));
    expect(createOrder.mock.calls[0][0]).toMatchObject({ tableId: '2', staffId: 'captain-ai', staffName: 'AI Auto-Captain', totalAmount: 210 });
    expect(toasts()).toContainEqual({ type: 'success', title: 'KOT Placed!', message: 'Kitchen Order Ticket logged for Table T-2.' });
    expect(screen.getByText('Cart is empty.')).toBeTruthy();
    expect(screen.getByText('No Table Selected')).toBeTruthy();
    expect(fetchTables.mock.calls.length).toBeGreaterThanOrEqual(2);
  });

  it('sends under the chosen captain and keeps the pad after a failure', async () => {
    staffRows = [
      { id: 's1', name: 'Asha', role: 'WAITER' },
      { id: 's2', name: 'Ravi', role: 'CAPTAIN', is_active: 0 },
    ];
    createOrder.mockRejectedValueOnce(new Error('Order number range exhausted')).mockRejectedValueOnce('weird');
    await openPad();
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 's2' } });
    expect(screen.getByRole('option', { name: 'Ravi (CAPTAIN)' })).toHaveProperty('selected', true);
    fireEvent.click(screen.getByRole('button', { name: 'Add Dish b' }));
    fireEvent.click(screen.getByRole('button', { name: /T-1/ }));
    fireEvent.click(send());
    await waitFor(() => expect(toasts()).toContainEqual({ type: 'error', title: 'Order Failed', message: 'Order number range exhausted' }));
    expect(createOrder.mock.calls[0][0]).toMatchObject({ staffId: 's2', staffName: 'Ravi' });
    expect(screen.getByTestId('captain-cart-line')).toBeTruthy();
    expect(screen.getByTestId('captain-selected-table').textContent).toBe('Selected: T-1 (EMPTY)');
    await act(async () => fireEvent.click(send()));
    await waitFor(() => expect(toasts()).toContainEqual({ type: 'error', title: 'Order Failed', message: 'SQLite connection error.' }));
    expect(updateTableStatus).not.toHaveBeenCalled();
  });
});
