// The stock audit, discrepancy log, expiry tracker and cost analytics screens, rendered through
// the routes (the analytics screen also on its own, its gate being locked) against the real core.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../shell/kit/alertStore';
import { syncService } from '../sync/syncService';
import { renderRoutesAt } from '../test/renderRoutes';
import { startRealCore, type RealCore } from '../test/realCore';
import { drawStockTakeReferencesInTurn } from '../test/stockTakeReferences';
import { InventoryAnalyticsScreen } from './InventoryAnalyticsScreen';
import { DAY_MS } from './inventoryAnalyticsService';
import { inventoryService } from './inventoryService';
import { useInventoryStore } from './inventoryStore';
import { parseCount } from './StockTakeScreen';
import { stockTakeService } from './stockTakeService';
// The routes load these screens lazily; loaded with the file, a case's waits are for the screen and
// its data, never for the first compile of its module on a busy machine.
import './InventoryLayout';
import './InventoryDashboardScreen';
import './DiscrepancyReportScreen';
import './ExpiryTrackerScreen';

vi.setConfig({ testTimeout: 40000 });

let core: RealCore;
const storekeeper = { role: 'WAITER' as const, name: 'Ravi', permissions: { inventory: true } };
let restaurantCounter = 0;
let restaurant = '';

beforeAll(async () => {
  core = await startRealCore();
}, 30000);

afterAll(async () => {
  await core?.stop();
});

drawStockTakeReferencesInTurn();

beforeEach(() => {
  restaurantCounter += 1;
  restaurant = `rest_audit_screens_${restaurantCounter}`;
  localStorage.setItem('auth.restaurant_id', restaurant);
  localStorage.setItem('restaurant.id', restaurant);
  useInventoryStore.getState().reset();
  useAlertStore.getState().hideAlert();
  vi.spyOn(syncService, 'pushPendingChanges').mockResolvedValue(undefined);
});

afterEach(() => {
  window.location.hash = '';
  vi.restoreAllMocks();
});

const exec = (sql: string, params: unknown[]) => core.invoke('db_execute_raw', { sql, params });
const countInput = (name: string) => screen.getByLabelText(`Physical count of ${name}`) as HTMLInputElement;
const rowOf = (text: string) => screen.getByText(text).closest('tr') as HTMLElement;

async function confirm(title: string, message: string) {
  await waitFor(() => expect(useAlertStore.getState()).toMatchObject({ visible: true, title, message }));
  const { buttons } = useAlertStore.getState();
  expect(buttons.map((button) => button.text)).toEqual(['No', 'Yes']);
  act(() => {
    useAlertStore.getState().hideAlert();
    buttons[1].onPress?.();
  });
}

describe('stock audit screen', () => {
  it.each([
    ['3', 3],
    ['0', 0],
    ['2.5', 2.5],
    ['-1', null],
    ['abc', null],
    ['', null],
  ])('reads the count %j as %j', (typed, expected) => {
    expect(parseCount(typed)).toBe(expected);
  });

  it('launches a sheet, counts it from the keyboard, applies it and lists it in the history', async () => {
    const onion = await inventoryService.createOrUpdateItem({ name: 'Onion', unit: 'kg', currentStock: 5, costPerUnit: 30 });
    const paneer = await inventoryService.createOrUpdateItem({ name: 'Paneer', unit: 'kg', currentStock: 2, costPerUnit: 300 });
    const createTake = stockTakeService.createStockTake;
    let release: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => (release = resolve));
    vi.spyOn(stockTakeService, 'createStockTake').mockImplementation(async (input) => {
      await gate;
      return createTake(input);
    });
    const record = vi.spyOn(stockTakeService, 'recordStockTakeCount');

    renderRoutesAt('/inventory/audit', storekeeper);
    await screen.findByText('Initiate Stock Take');
    expect(screen.getByRole('button', { name: 'All SKUs' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.change(screen.getByLabelText('Audit Notes / Directives'), { target: { value: 'Month end' } });
    fireEvent.click(screen.getByRole('button', { name: 'Launch Count Sheet' }));
    const busy = await screen.findByRole('button', { name: 'Initializing...' });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    release();

    await screen.findByText('In Progress Audit');
    expect(syncService.pushPendingChanges).toHaveBeenCalledTimes(1);
    const [take] = useInventoryStore.getState().stockTakes;
    expect(take).toMatchObject({ notes: 'Month end', scope: 'FULL', started_by: 'POS Cashier' });
    screen.getByText('Started by: POS Cashier | Scope: FULL');
    await waitFor(() => expect(countInput('Onion').value).toBe('5'));

    // Negative and text counts are ignored without a word.
    for (const typed of ['-1', 'abc']) {
      fireEvent.change(countInput('Onion'), { target: { value: typed } });
      fireEvent.keyDown(countInput('Onion'), { key: 'Enter' });
    }
    fireEvent.click(within(rowOf('Onion')).getByRole('button', { name: 'Save Count' }));
    expect(record).not.toHaveBeenCalled();
    expect(useAlertStore.getState().visible).toBe(false);

    fireEvent.change(countInput('Onion'), { target: { value: '3' } });
    fireEvent.keyDown(countInput('Onion'), { key: 'Enter' });
    fireEvent.change(countInput('Paneer'), { target: { value: '2.5' } });
    fireEvent.keyDown(countInput('Paneer'), { key: 'Enter' });
    await waitFor(() => expect(within(rowOf('Onion')).getByText('-2.00').className).toContain('danger'));
    await waitFor(() => expect(within(rowOf('Paneer')).getByText('+0.50').className).toContain('success'));
    expect(record).toHaveBeenCalledWith({ stockTakeId: take.id, itemId: onion.id, physicalQty: 3, note: 'Manual audit count' });

    fireEvent.click(screen.getByRole('button', { name: 'Approve & Adjust Stock' }));
    await confirm('Apply Audit', 'Are you sure you want to APPLY this inventory audit? This will adjust system stock levels.');
    await screen.findByText('Initiate Stock Take');
    await waitFor(() => expect(syncService.pushPendingChanges).toHaveBeenCalledTimes(2));
    const stocks = await core.query<{ id: string; current_stock: number }>(
      'SELECT id, current_stock FROM inventory_items WHERE id IN (?, ?) ORDER BY name',
      [onion.id, paneer.id],
    );
    expect(stocks.map((row) => row.current_stock)).toEqual([3, 2.5]);

    // A second take, cancelled, is listed above the first.
    fireEvent.click(screen.getByRole('button', { name: 'Launch Count Sheet' }));
    await screen.findByText('In Progress Audit');
    await waitFor(() => expect(countInput('Onion').value).toBe('3'));
    fireEvent.change(countInput('Onion'), { target: { value: '4' } });
    fireEvent.keyDown(countInput('Onion'), { key: 'Enter' });
    await waitFor(() => within(rowOf('Onion')).getByText('+1.00'));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel Audit' }));
    await confirm('Cancel Audit', 'Are you sure you want to CANCEL this inventory audit? This will adjust system stock levels.');
    await screen.findByText('Initiate Stock Take');

    fireEvent.click(screen.getByRole('tab', { name: 'Audit History Log' }));
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows.map((row) => within(row).getAllByRole('cell').slice(1).map((cell) => cell.textContent))).toEqual([
      ['FULL', 'CANCELLED', '2 items', '₹30.00'],
      ['FULL', 'COMPLETED', '2 items', '₹90.00'],
    ]);
    expect(within(rows[0]).getByText('₹30.00').className).toContain('success');
    // Onion -2 × ₹30 and Paneer +0.5 × ₹300: a net gain, shown green.
    expect(within(rows[1]).getByText('₹90.00').className).toContain('success');
  });
});

describe('discrepancy log', () => {
  it('shows the empty text, then counted variances with the legacy and unknown fallbacks', async () => {
    const view = renderRoutesAt('/inventory/discrepancies', storekeeper);
    await screen.findByText('Stock Discrepancy & Variance Log');
    await screen.findByText('No discrepancy variances logged in the system.');
    view.unmount();

    const ghee = await inventoryService.createOrUpdateItem({ name: 'Ghee', unit: 'ltr', currentStock: 4, costPerUnit: 500 });
    const take = await stockTakeService.createStockTake({ scope: 'FULL' });
    await stockTakeService.recordStockTakeCount({ stockTakeId: take, itemId: ghee.id, physicalQty: 3.5 });
    await exec('UPDATE stock_takes SET deleted_at = 1 WHERE id = ?', [take]);
    await exec('UPDATE inventory_items SET deleted_at = 1 WHERE id = ?', [ghee.id]);

    renderRoutesAt('/inventory/discrepancies', storekeeper);
    const row = rowOf(await screen.findByText('ST-Legacy').then((cell) => cell.textContent!));
    expect(within(row).getAllByRole('cell').map((cell) => cell.textContent)).toEqual([
      'ST-Legacy',
      expect.stringMatching(/^Unknown SKU\d\d\/\d\d\/\d\d /),
      '4.00 unit',
      '3.50 unit',
      '-0.50',
      '₹-250.00',
    ]);
  });
});

describe('expiry tracker', () => {
  it('badges each batch and reloads for the chosen lookahead', async () => {
    const now = Date.now();
    await core.invoke('db_insert', {
      table: 'inventory_items',
      data: { id: `item-milk-${restaurant}`, restaurant_id: restaurant, name: 'Milk', unit: 'ltr', is_active: 1, updated_at: now },
    });
    for (const [batch, days] of [['B-OLD', -2.5], ['B-SOON', 3], ['B-LATER', 20]] as const) {
      await core.invoke('db_insert', {
        table: 'stock_batches',
        data: {
          id: `${batch}-${restaurant}`,
          restaurant_id: restaurant,
          inventory_item_id: `item-milk-${restaurant}`,
          batch_number: batch,
          quantity: 12,
          expiry_date: now + days * DAY_MS,
          status: 'ACTIVE',
          created_at: now,
          updated_at: now,
        },
      });
    }
    const load = vi.spyOn(useInventoryStore.getState(), 'loadExpiringBatches');
    renderRoutesAt('/inventory/expiry', storekeeper);
    await screen.findByText('Batch Expiry Tracker');
    await screen.findByText('B-LATER');
    expect(within(rowOf('B-OLD')).getByText('EXPIRED')).toBeTruthy();
    within(rowOf('B-OLD')).getByText('Expired 2d ago');
    within(rowOf('B-SOON')).getByText('CRITICAL');
    within(rowOf('B-LATER')).getByText('OK / SAFE');
    within(rowOf('B-LATER')).getByText('12.00 ltr');
    within(rowOf('B-LATER')).getByText(`SKU: item-milk-${restaurant}`);

    fireEvent.change(screen.getByLabelText('Lookahead Window:'), { target: { value: '7' } });
    await waitFor(() => expect(screen.queryByText('B-LATER')).toBeNull());
    expect(load).toHaveBeenLastCalledWith(7);
    screen.getByText('B-SOON');
  });
});

describe('cost analytics', () => {
  it('asks for the PIN before the analytics screen opens', async () => {
    renderRoutesAt('/inventory/analytics', storekeeper);
    await screen.findByText('Analytics Locked');
    expect(screen.queryByText('Inventory Cost Analytics')).toBeNull();
  });

  it('shows the cards with a high food cost in red and marks run-outs of 3 days or fewer', async () => {
    const now = Date.now();
    const flour = await inventoryService.createOrUpdateItem({ name: 'Flour', unit: 'kg', currentStock: 2, costPerUnit: 40 });
    await inventoryService.createOrUpdateItem({ name: 'Sugar', unit: 'kg', currentStock: 5, costPerUnit: 50 });
    await inventoryService.saveConsumptionMappings('dish-naan', [{ inventoryItemId: flour.id, quantityConsumed: 1 }]);
    await core.invoke('db_insert', {
      table: 'orders',
      data: { id: `ord-${restaurant}`, restaurant_id: restaurant, order_number: 1, status: 'PAID', total_amount: 100, created_at: now - 1000, updated_at: now },
    });
    await core.invoke('db_insert', {
      table: 'order_items',
      data: { id: `oi-${restaurant}`, restaurant_id: restaurant, order_id: `ord-${restaurant}`, menu_item_id: 'dish-naan', name: 'Naan', price: 100, quantity: 1, created_at: now - 1000, updated_at: now },
    });
    await core.invoke('db_insert', {
      table: 'stock_transactions',
      data: { id: `sale-${restaurant}`, restaurant_id: restaurant, inventory_item_id: flour.id, transaction_type: 'SALE', quantity_delta: -7, created_at: now - DAY_MS, updated_at: now },
    });

    const load = vi.spyOn(useInventoryStore.getState(), 'loadAnalytics');
    render(<InventoryAnalyticsScreen />);
    await screen.findByText('₹100.00');
    screen.getByText('₹40.00');
    expect(screen.getByText('40.0%').className).toContain('danger');
    expect(screen.getByText('⚠️ High').className).toContain('danger');
    const [from, to] = load.mock.calls[0];
    expect(to - from).toBe(7 * DAY_MS);

    await screen.findByText('Flour');
    const flourRow = rowOf('Flour');
    expect(flourRow.className).toContain('urgent');
    within(flourRow).getByLabelText('Runs out soon');
    within(flourRow).getByText('1.000 / day');
    within(flourRow).getByText('2 days');
    expect(rowOf('Sugar').className).not.toContain('urgent');
    within(rowOf('Sugar')).getByText('N/A');

    fireEvent.click(screen.getByRole('button', { name: 'Month' }));
    await waitFor(() => expect(load).toHaveBeenCalledTimes(2));
    const [monthFrom, monthTo] = load.mock.calls[1];
    expect(monthTo - monthFrom).toBe(30 * DAY_MS);
  });
});
