// The dashboard, item form, bulk entry, movement screens and stock ledger, rendered through the
// routes against the real core.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../shell/kit/alertStore';
import { database, inventoryCollection, stockTransactionCollection } from '../shell/bridge/dbBridge';
import { useToastStore } from '../shell/kit/toastStore';
import { currentPath, renderRoutesAt } from '../test/renderRoutes';
import { startRealCore, type RealCore } from '../test/realCore';
import { inventoryService } from './inventoryService';
import { useInventoryStore } from './inventoryStore';
// The routes load these screens lazily; loaded with the file, a case's waits are for the screen and
// its data, never for the first compile of its module on a busy machine.
import './InventoryLayout';
import './InventoryDashboardScreen';
import './AddStockScreen';
import './BulkInventoryScreen';
import './InventoryItemFormScreen';
import './StockLedgerScreen';
import './StockTransferScreen';
import './WasteAdjustmentScreen';

vi.setConfig({ testTimeout: 30000 });

let core: RealCore;
const manager = { role: 'MANAGER' as const, name: 'Asha', permissions: { inventory: true } };
let restaurant = 0;
let restaurantId = '';

beforeAll(async () => {
  // The routes' screens are lazy modules, transformed on their first import: load them inside the
  // hook, so a case's first findBy waits for the screen and its data, not for a busy machine to
  // compile the module within the wait.
  await Promise.all([
    import('./InventoryLayout'),
    import('./InventoryDashboardScreen'),
    import('./InventoryItemFormScreen'),
    import('./BulkInventoryScreen'),
    import('./AddStockScreen'),
    import('./WasteAdjustmentScreen'),
    import('./StockTransferScreen'),
    import('./StockLedgerScreen'),
  ]);
  core = await startRealCore();
}, 30000);

afterAll(async () => {
  await core?.stop();
});

// Each case gets a restaurant of its own, so lists start empty.
beforeEach(() => {
  restaurant += 1;
  restaurantId = `rest_stock_${restaurant}`;
  localStorage.setItem('auth.restaurant_id', restaurantId);
  localStorage.setItem('restaurant.id', restaurantId);
  useInventoryStore.getState().reset();
  useAlertStore.getState().hideAlert();
  useToastStore.getState().clearToasts();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

afterEach(() => {
  window.location.hash = '';
  vi.restoreAllMocks();
});

async function expectAlert(title: string, message: string) {
  await waitFor(() => expect(useAlertStore.getState()).toMatchObject({ visible: true, title, message }));
  act(() => useAlertStore.getState().hideAlert());
}

/** Presses a button of the open alert. */
async function pressAlert(title: string, button: string) {
  await waitFor(() => expect(useAlertStore.getState()).toMatchObject({ visible: true, title }));
  fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: button }));
}

const field = (label: string) => screen.getByLabelText(label, { exact: false }) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const submit = (label: string) => fireEvent.submit(field(label).closest('form')!);

const stockOf = async (id: string) =>
  (await core.query<{ current_stock: number; cost_per_unit: number }>('SELECT current_stock, cost_per_unit FROM inventory_items WHERE id = ?', [id]))[0];
const movementsOf = (id: string) =>
  core.query<{ transaction_type: string; quantity_delta: number; note: string | null }>(
    'SELECT transaction_type, quantity_delta, note FROM stock_transactions WHERE inventory_item_id = ? ORDER BY created_at',
    [id],
  );

/** Movements written with chosen times, so their order is fixed. */
async function seedMovements(itemId: string, movements: Array<[type: string, delta: number, note: string | null, unitCost: number]>, start = Date.now() - 100000) {
  await database.write(() =>
    database.batch(
      movements.map(([transactionType, delta, note, unitCost], index) =>
        stockTransactionCollection.prepareCreate((row) => {
          const at = start + index * 1000;
          Object.assign(row, { inventory_item_id: itemId, transaction_type: transactionType, quantity_delta: delta, note, unit_cost: unitCost, created_at: at, createdAt: at });
        }),
      ),
    ),
  );
}

describe('inventory dashboard', () => {
  it('shows the empty panel, then the banner, worth, bars and the three filters together', async () => {
    const view = renderRoutesAt('/inventory', manager);
    await screen.findByText('No Inventory Items Found');
    expect(screen.queryByText('Safety Limit Alerts')).toBeNull();
    expect(screen.getByTestId('asset-worth').textContent).toContain('₹0');
    fireEvent.click(screen.getByRole('button', { name: 'Add Your First SKU' }));
    await waitFor(() => expect(currentPath()).toBe('/inventory/item-form'));
    view.unmount();

    await inventoryService.createOrUpdateItem({ name: 'Milk', unit: 'ltr', category: 'Dairy', currentStock: 2, minStockLevel: 4, costPerUnit: 55, barcode: '8901' });
    await inventoryService.createOrUpdateItem({ name: 'Paneer', unit: 'kg', category: 'Dairy', currentStock: 5, minStockLevel: 4, costPerUnit: 320 });
    await inventoryService.createOrUpdateItem({ name: 'Chicken', unit: 'kg', category: 'Non-Veg', currentStock: 0, minStockLevel: 0, costPerUnit: 240.5 });
    await inventoryService.createOrUpdateItem({ name: 'Salt', unit: 'kg', category: 'Spices', currentStock: 40000, minStockLevel: 0, costPerUnit: 20 });
    renderRoutesAt('/inventory', manager);

    await screen.findByText('Safety Limit Alerts');
    expect(screen.getByText('2 ingredients are below safety limits. Reorder now to avoid preparation bottlenecks.')).toBeTruthy();
    // 2×55 + 5×320 + 40000×20
    expect(screen.getByTestId('asset-worth').textContent).toContain('₹8,01,710');
    const bar = (name: string) => screen.getByRole('meter', { name: `${name} stock level` }).getAttribute('aria-valuenow');
    expect([bar('Milk'), bar('Paneer'), bar('Chicken'), bar('Salt')]).toEqual(['20', '50', '100', '100']);
    const milk = screen.getByText('Milk').closest('tr')!;
    expect(within(milk).getByText('#8901')).toBeTruthy();
    expect(within(milk).getByText('₹55.00 / ltr')).toBeTruthy();
    expect(within(milk).getByText('2 ltr').className).toContain('tx-stock-level--low');

    const names = () => screen.queryAllByRole('row').slice(1).map((row) => row.querySelector('strong')!.textContent);
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(
      expect.arrayContaining(['All Categories', 'Dairy', 'Non-Veg', 'Spices']),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Review Items' }));
    expect(names()).toEqual(['Chicken', 'Milk']);
    fireEvent.change(screen.getByLabelText('Category'), { target: { value: 'Dairy' } });
    expect(names()).toEqual(['Milk']);
    fireEvent.change(screen.getByLabelText('Stock filter'), { target: { value: 'out' } });
    expect(screen.getByText('No raw material items match the filters.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Stock filter'), { target: { value: 'all' } });
    fireEvent.change(screen.getByPlaceholderText('Search raw items...'), { target: { value: 'PAN' } });
    expect(names()).toEqual(['Paneer']);
  });

  it("opens the detail panel with the ledger's balances, labels, chips and linked recipes; Escape closes it", async () => {
    const item = await inventoryService.createOrUpdateItem({ name: 'Ghee', unit: 'kg', currentStock: 0, costPerUnit: 500 });
    await seedMovements(item.id, [
      ['OPENING_STOCK', 7, 'Initial Opening Stock Entry', 500],
      ['PURCHASE', 5, 'Manual stock update', 480],
      ['WASTE', -2, null, 0],
    ]);
    await (await inventoryCollection.find(item.id)).update((row) => {
      row.current_stock = 10;
    });
    await core.invoke('db_insert', { table: 'menu_items', data: { id: `dish-${restaurant}`, name: 'Dal Makhani', price: 240, category_id: 'c', restaurant_id: restaurantId } });
    await inventoryService.saveConsumptionMappings(`dish-${restaurant}`, [{ inventoryItemId: item.id, quantityConsumed: 2, conversionFactor: 0.0125, inputMode: 'YIELD:2:80', recipeUnit: 'kg' }]);
    await inventoryService.saveConsumptionMappings('dish-gone', [{ inventoryItemId: item.id, quantityConsumed: 0.05 }]);
    renderRoutesAt('/inventory', manager);

    fireEvent.click(await screen.findByText('Ghee'));
    const panel = await screen.findByRole('dialog', { name: 'Ghee details' });
    await waitFor(() => expect(within(panel).getAllByTestId('ledger-entry')).toHaveLength(3));
    const entries = () => within(panel).queryAllByTestId('ledger-entry').map((entry) => entry.textContent);
    expect(entries()[0]).toMatch(/Waste Log-2 kg.*Bal: 10 kg-$/);
    expect(entries()[1]).toMatch(/Purchase PO\+5 kg.*Bal: 12 kgManual stock updateCost: ₹2400.00 \(₹480\/kg\)/);
    expect(entries()[2]).toMatch(/OPENING_STOCK\+7 kg.*Bal: 7 kg/);
    fireEvent.click(within(panel).getByRole('button', { name: 'Buy' }));
    expect(entries()).toHaveLength(1);
    fireEvent.click(within(panel).getByRole('button', { name: 'Fix' }));
    expect(within(panel).getByText('No transactions match the selected filter.')).toBeTruthy();

    fireEvent.click(within(panel).getByRole('tab', { name: 'Linked Recipes' }));
    await within(panel).findByText('Dishes using this raw material (2)');
    const recipes = within(panel).getAllByTestId('linked-recipe').map((entry) => entry.textContent);
    expect(recipes).toEqual(
      expect.arrayContaining([
        expect.stringMatching(/Dal Makhani₹240.00Deduction: 0.0250 kgCost Contribution: ₹12.50/),
        expect.stringMatching(/Unknown Dish₹0.00Deduction: 0.0500 kgCost Contribution: ₹25.00/),
      ]),
    );

    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Ghee details' })).toBeNull());
  });

  it('deletes after the confirmation: the item row goes, its movements stay, the open panel closes', async () => {
    const item = await inventoryService.createOrUpdateItem({ name: 'Curd', unit: 'kg', currentStock: 3 });
    renderRoutesAt('/inventory', manager);
    fireEvent.click(await screen.findByText('Curd'));
    await screen.findByRole('dialog', { name: 'Curd details' });

    fireEvent.click(screen.getByRole('button', { name: 'Delete Curd' }));
    await pressAlert('Delete Raw Material', 'Cancel');
    expect(await stockOf(item.id)).toBeTruthy();
    expect(useAlertStore.getState().message).toBe('Are you sure you want to permanently delete "Curd"? This will erase all history and mappings.');

    fireEvent.click(screen.getByRole('button', { name: 'Delete Curd' }));
    await pressAlert('Delete Raw Material', 'Delete');
    await screen.findByText('No Inventory Items Found');
    expect(screen.queryByRole('dialog', { name: 'Curd details' })).toBeNull();
    expect(await stockOf(item.id)).toBeUndefined();
    expect(await movementsOf(item.id)).toHaveLength(1);
  });
});

describe('item form', () => {
  it('starts in the name, validates in order, saves a new item with its cost and opening stock', async () => {
    await inventoryService.createOrUpdateItem({ name: 'Paneer', unit: 'kg', barcode: '8901' });
    await inventoryService.createOrUpdateSupplier({ name: 'Agro', phone: '98' });
    renderRoutesAt('/inventory/item-form', manager);
    await screen.findByText('Create Custom Inventory Item');
    await waitFor(() => expect(document.activeElement).toBe(field('Raw Item / Ingredient Name')));
    expect((screen.getByRole('button', { name: 'Save Custom Inventory Item' }) as HTMLButtonElement).disabled).toBe(true);
    expect(field('Category').value).toBe('Grocery');
    expect(field('Measurement Unit').value).toBe('kg');

    type('Raw Item / Ingredient Name', '   ');
    submit('Raw Item / Ingredient Name');
    await expectAlert('Required', 'Please enter a valid item name.');
    type('Raw Item / Ingredient Name', ' Ghee ');
    type('Min Safety Stock', '');
    submit('Raw Item / Ingredient Name');
    await expectAlert('Invalid Level', 'Please enter a valid safety warning level.');
    type('Min Safety Stock', '2');
    type('Purchase Amount', '-5');
    submit('Raw Item / Ingredient Name');
    await expectAlert('Invalid Cost', 'Cost per unit cannot be negative.');
    await waitFor(() => expect(screen.getByRole('option', { name: 'Agro' })).toBeTruthy());
    type('Barcode / SKU', '8901');
    type('Purchase Amount', '500');
    type('Quantity Received', '10');
    expect(screen.getByTestId('computed-cost').textContent).toBe('₹50.00 / kg');
    submit('Raw Item / Ingredient Name');
    await expectAlert('Barcode Exists', 'This barcode is already assigned to "Paneer". Please use a unique barcode.');

    type('Barcode / SKU', '');
    type('Initial Opening Stock', '4');
    fireEvent.change(field('Preferred Supplier'), { target: { value: screen.getByRole('option', { name: 'Agro' }).getAttribute('value') } });
    submit('Raw Item / Ingredient Name');
    await expectAlert('Success', 'Raw material "Ghee" saved successfully.');
    await waitFor(() => expect(currentPath()).toBe('/inventory'));
    const ghee = useInventoryStore.getState().items.find((entry) => entry.name === 'Ghee')!;
    expect(ghee).toMatchObject({ costPerUnit: 50, currentStock: 4, minStockLevel: 2, category: 'Grocery', supplierName: 'Agro' });
    expect(await movementsOf(ghee.id)).toEqual([{ transaction_type: 'OPENING_STOCK', quantity_delta: 4, note: 'Initial Opening Stock Entry' }]);
  });

  it('edits with the values preloaded: the own barcode is accepted, emptied fields keep what is stored, stock stays', async () => {
    const item = await inventoryService.createOrUpdateItem({ name: 'Butter', unit: 'kg', currentStock: 6, costPerUnit: 450, barcode: '777', maxStockLevel: 30, category: 'Dairy' });
    renderRoutesAt(`/inventory/item-form/${item.id}`, manager);
    await screen.findByText('Modify Raw Ingredient');
    await waitFor(() => expect(field('Raw Item / Ingredient Name').value).toBe('Butter'));
    expect(screen.queryByLabelText('Initial Opening Stock', { exact: false })).toBeNull();
    expect([field('Purchase Amount').value, field('Quantity Received').value, field('Barcode / SKU').value, field('Category').value]).toEqual(['450', '1', '777', 'Dairy']);

    type('Min Safety Stock', '3');
    submit('Raw Item / Ingredient Name');
    await expectAlert('Success', 'Raw material "Butter" saved successfully.');
    await waitFor(() => expect(currentPath()).toBe('/inventory'));
    // The form stays drawn until the dashboard has loaded; reopening before that would find the old form.
    await waitFor(() => expect(screen.queryByText('Modify Raw Ingredient')).toBeNull());

    window.location.hash = `#/inventory/item-form/${item.id}`;
    await screen.findByText('Modify Raw Ingredient');
    await waitFor(() => expect(field('Min Safety Stock').value).toBe('3'));
    type('Barcode / SKU', '');
    type('Max Stock Level', '');
    submit('Raw Item / Ingredient Name');
    await expectAlert('Success', 'Raw material "Butter" saved successfully.');
    // The form goes back to the dashboard after the list reloads; left pending, that return would
    // land in the next case and take it away from the screen it opened.
    await waitFor(() => expect(currentPath()).toBe('/inventory'));
    expect(useInventoryStore.getState().items.find((entry) => entry.id === item.id)).toMatchObject({
      minStockLevel: 3,
      costPerUnit: 450,
      currentStock: 6,
      barcode: '777',
      maxStockLevel: 30,
    });
  });
});

describe('bulk entry', () => {
  it('imports the menu with the proposed cost and publishes the named rows without opening stock movements', async () => {
    const view = renderRoutesAt('/inventory/bulk', manager);
    await screen.findByText('Bulk Raw Catalog Import');
    fireEvent.click(screen.getByRole('button', { name: 'Auto-Import Menu' }));
    await expectAlert('Empty Menu', 'Your menu catalog is empty. Setup dishes in the Menu Editor first.');
    fireEvent.click(screen.getByRole('button', { name: 'Publish SKU Catalog' }));
    await expectAlert('Required', 'Please enter at least one item name.');
    expect((screen.getByRole('button', { name: 'Remove row' }) as HTMLButtonElement).disabled).toBe(true);
    view.unmount();

    await core.invoke('db_insert', { table: 'categories', data: { id: `cat-${restaurant}`, name: 'Desserts', sort_order: 1, restaurant_id: restaurantId } });
    await core.invoke('db_insert', { table: 'menu_items', data: { id: `gj-${restaurant}`, name: 'Gulab Jamun', price: 125, category_id: `cat-${restaurant}`, restaurant_id: restaurantId } });
    renderRoutesAt('/inventory/bulk', manager);
    await screen.findByText('Bulk Raw Catalog Import');
    fireEvent.click(screen.getByRole('button', { name: 'Add Row Card' }));
    const names = () => screen.getAllByPlaceholderText('Raw item name (e.g. Organic Sugar)...') as HTMLInputElement[];
    fireEvent.change(names()[0], { target: { value: '  Sugar ' } });
    fireEvent.change(within(screen.getAllByTestId('bulk-row')[0]).getByLabelText('Stock'), { target: { value: '12' } });
    fireEvent.change(within(screen.getAllByTestId('bulk-row')[0]).getByLabelText('Unit Cost'), { target: { value: 'abc' } });

    fireEvent.click(screen.getByRole('button', { name: 'Auto-Import Menu' }));
    await pressAlert('Import Menu Catalog?', 'Import All');
    expect(useAlertStore.getState().message).toContain('Do you want to scaffolding all 1 menu dishes as raw inventory items?');
    await waitFor(() => expect(names().map((input) => input.value)).toEqual(['  Sugar ', 'Gulab Jamun']));
    const dishRow = screen.getAllByTestId('bulk-row')[1];
    expect((within(dishRow).getByLabelText('Unit Cost') as HTMLInputElement).value).toBe('75');
    fireEvent.click(screen.getByRole('button', { name: 'Add Row Card' }));

    fireEvent.click(screen.getByRole('button', { name: 'Publish SKU Catalog' }));
    await expectAlert('Success', '2 raw SKU items published successfully.');
    await waitFor(() => expect(currentPath()).toBe('/inventory'));
    const rows = await core.query<Record<string, unknown>>('SELECT name, unit, category, current_stock, min_stock_level, cost_per_unit FROM inventory_items WHERE restaurant_id = ? ORDER BY name', [restaurantId]);
    expect(rows).toEqual([
      { name: 'Gulab Jamun', unit: 'pcs', category: 'Ready-to-Sell', current_stock: 0, min_stock_level: 5, cost_per_unit: 75 },
      { name: 'Sugar', unit: 'kg', category: 'Grocery', current_stock: 12, min_stock_level: 5, cost_per_unit: 0 },
    ]);
    expect(await core.query('SELECT id FROM stock_transactions WHERE restaurant_id = ?', [restaurantId])).toEqual([]);
    const queued = await core.query<{ n: number }>("SELECT COUNT(*) AS n FROM sync_queue WHERE entity_type = 'inventory_items' AND operation = 'CREATE' AND restaurant_id = ?", [restaurantId]);
    expect(queued[0].n).toBe(2);
  });
});

describe('movement screens', () => {
  it('adds stock: validations in order, a cleared cost keeps the cost, 0 sets it to 0', async () => {
    const item = await inventoryService.createOrUpdateItem({ name: 'Rice', unit: 'kg', currentStock: 10, costPerUnit: 60 });
    renderRoutesAt('/inventory/add-stock', manager);
    await screen.findByText('Manual Stock Entry');
    await waitFor(() => expect(screen.getByRole('option', { name: 'Rice (kg)' })).toBeTruthy());
    await waitFor(() => expect(document.activeElement).toBe(field('SELECT RAW SKU INGREDIENT')));

    submit('ADD QUANTITY');
    await expectAlert('Required', 'Please select an ingredient.');
    fireEvent.change(field('SELECT RAW SKU INGREDIENT'), { target: { value: item.id } });
    expect(field('UNIT PURCHASE COST').value).toBe('60');
    expect(screen.getByText('Current Stock Level:').textContent).toBe('Current Stock Level: 10 kg');
    for (const quantity of ['0', '-2', '']) {
      type('ADD QUANTITY', quantity);
      submit('ADD QUANTITY');
      await expectAlert('Invalid Qty', 'Please enter a valid positive quantity.');
    }
    type('ADD QUANTITY', '5');
    type('UNIT PURCHASE COST', '-1');
    submit('ADD QUANTITY');
    await expectAlert('Invalid Cost', 'Please enter a valid unit cost.');

    type('UNIT PURCHASE COST', '');
    submit('ADD QUANTITY');
    await expectAlert('Success', 'Stock added successfully to "Rice".');
    await waitFor(() => expect(currentPath()).toBe('/inventory'));
    expect(await stockOf(item.id)).toEqual({ current_stock: 15, cost_per_unit: 60 });
    await waitFor(() => expect(screen.queryByText('Manual Stock Entry')).toBeNull());

    window.location.hash = '#/inventory/add-stock';
    await screen.findByText('Manual Stock Entry');
    fireEvent.change(field('SELECT RAW SKU INGREDIENT'), { target: { value: item.id } });
    type('ADD QUANTITY', '1');
    type('UNIT PURCHASE COST', '0');
    type('TRANSACTION NOTES', '  bonus bag ');
    submit('ADD QUANTITY');
    await expectAlert('Success', 'Stock added successfully to "Rice".');
    await waitFor(() => expect(currentPath()).toBe('/inventory'));
    expect(await stockOf(item.id)).toEqual({ current_stock: 16, cost_per_unit: 0 });
    expect((await movementsOf(item.id)).slice(1).map((m) => m.note)).toEqual(['Manual stock update', 'bonus bag']);
  });

  it('records waste with its note; waste above the stock asks first and is then refused', async () => {
    const item = await inventoryService.createOrUpdateItem({ name: 'Cream', unit: 'ltr', currentStock: 2 });
    renderRoutesAt('/inventory/waste', manager);
    await screen.findByText('Record Raw Material Waste');
    await waitFor(() => expect(screen.getByRole('option', { name: 'Cream (ltr)' })).toBeTruthy());
    submit('WASTED QUANTITY');
    await expectAlert('Required', 'Please select an ingredient.');
    fireEvent.change(field('SELECT RAW SKU INGREDIENT'), { target: { value: item.id } });
    type('WASTED QUANTITY', 'x');
    submit('WASTED QUANTITY');
    await expectAlert('Invalid Qty', 'Please enter a valid positive quantity.');

    type('WASTED QUANTITY', '3');
    submit('WASTED QUANTITY');
    await waitFor(() => expect(useAlertStore.getState().title).toBe('Exceeds Stock'));
    expect(useAlertStore.getState().message).toBe(
      'You are recording 3 ltr of waste, which exceeds current stock (2 ltr). This will cause negative stock. Proceed?',
    );
    await pressAlert('Exceeds Stock', 'Proceed');
    await expectAlert('Error', 'Insufficient stock for Cream');
    expect((await stockOf(item.id)).current_stock).toBe(2);

    type('WASTED QUANTITY', '0.5');
    submit('WASTED QUANTITY');
    await expectAlert('Success', 'Waste deduction recorded successfully for "Cream".');
    await waitFor(() => expect(currentPath()).toBe('/inventory'));
    await waitFor(() => expect(screen.queryByText('Record Raw Material Waste')).toBeNull());
    window.location.hash = '#/inventory/waste';
    await screen.findByText('Record Raw Material Waste');
    fireEvent.change(field('SELECT RAW SKU INGREDIENT'), { target: { value: item.id } });
    type('WASTED QUANTITY', '1');
    fireEvent.change(field('WASTE REASON'), { target: { value: 'Prep Waste' } });
    type('ADDITIONAL NOTES', ' fridge failure ');
    submit('WASTED QUANTITY');
    await expectAlert('Success', 'Waste deduction recorded successfully for "Cream".');
    await waitFor(() => expect(currentPath()).toBe('/inventory'));
    expect((await movementsOf(item.id)).slice(1)).toEqual([
      { transaction_type: 'WASTE', quantity_delta: -0.5, note: 'Reason: Spoiled / Expired' },
      { transaction_type: 'WASTE', quantity_delta: -1, note: 'Reason: Prep Waste | Note: fridge failure' },
    ]);
  });

  it('transfers beyond the stock with a toast, keeping item and area; an incomplete form does nothing', async () => {
    const item = await inventoryService.createOrUpdateItem({ name: 'Oil', unit: 'ltr', currentStock: 3 });
    renderRoutesAt('/inventory/transfer', manager);
    await screen.findByText('Record Stock Transfer');
    await waitFor(() => expect(screen.getByRole('option', { name: 'Oil (Stock: 3 ltr)' })).toBeTruthy());
    type('Quantity', '1');
    submit('Quantity');
    fireEvent.change(field('Select Ingredient SKU'), { target: { value: item.id } });
    type('Quantity', '0');
    submit('Quantity');
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(useToastStore.getState().toasts).toEqual([]);

    type('Quantity', '5');
    fireEvent.change(field('Target Area'), { target: { value: 'Front Bar' } });
    type('Notes / Reason', 'party');
    submit('Quantity');
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([['success', 'Stock transfer logged successfully.']]));
    expect([field('Select Ingredient SKU').value, field('Quantity').value, field('Target Area').value, field('Notes / Reason').value]).toEqual([item.id, '', 'Front Bar', '']);
    expect((await stockOf(item.id)).current_stock).toBe(-2);
    expect((await movementsOf(item.id)).at(-1)).toEqual({ transaction_type: 'TRANSFER', quantity_delta: -5, note: 'Transfer to Front Bar. Note: party' });
    await screen.findByRole('option', { name: 'Oil (Stock: -2 ltr)' });

    await inventoryService.deleteItemPermanent(item.id);
    type('Quantity', '1');
    submit('Quantity');
    await waitFor(() =>
      expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ type: 'error', message: `Transfer failed: Record not found in inventory_items for id ${item.id}` }),
    );
  });
});

describe('stock ledger', () => {
  it('shows the 150 newest movements with their labels; opening, transfer and consumption rows only under All Logs', async () => {
    const item = await inventoryService.createOrUpdateItem({ name: 'Flour', unit: 'kg', currentStock: 0 });
    const start = Date.now() - 1_000_000;
    await seedMovements(item.id, [['PURCHASE', 1, 'oldest of all', 10]], start - 10_000);
    await seedMovements(
      item.id,
      Array.from({ length: 144 }, (_, index) => ['PURCHASE', 1, `bag ${index}`, 10] as [string, number, string, number]),
      start,
    );
    await seedMovements(
      item.id,
      [
        ['OPENING_STOCK', 4, 'Initial Opening Stock Entry', 0],
        ['TRANSFER', -1, 'Transfer to Front Bar. Note: ', 0],
        ['CONSUMPTION', -0.25, 'synced', 0],
        ['SALE', -0.5, 'order 7', 12],
        ['WASTE', -1, 'Reason: Prep Waste', 0],
        ['ADJUSTMENT', 2, 'found a bag', 0],
      ],
      start + 200_000,
    );
    await seedMovements('gone', [['WASTE', -3, null, 0]], start + 300_000);
    renderRoutesAt('/inventory/ledger', manager);

    // Counted without the visibility check (no row here is hidden): that check reads the computed
    // style of every row's ancestors, which over 150 rows and each retry of the wait is seconds of jsdom.
    const rows = () => screen.getAllByRole('row', { hidden: true });
    await waitFor(() => expect(rows()).toHaveLength(151));
    expect(screen.queryByText('oldest of all')).toBeNull();
    expect(screen.queryByText('bag 0')).toBeNull();
    expect(screen.getByText('Unknown Raw Material').closest('tr')!.textContent).toMatch(/Unknown Raw MaterialWaste Adjustment-3₹0.00-$/);
    const row = (note: string) => screen.getByText(note).closest('tr')!.textContent;
    expect(row('order 7')).toMatch(/FlourSale Deduction-0.5 kg₹12.00order 7$/);
    expect(row('bag 3')).toMatch(/FlourPurchase PO\+1 kg₹10.00bag 3$/);
    expect(row('Reason: Prep Waste')).toContain('Waste Adjustment');
    expect(row('found a bag')).toContain('Correction+2 kg');
    expect(row('synced')).toContain('CONSUMPTION');

    const chip = (label: string) => fireEvent.click(screen.getByRole('button', { name: label }));
    const shown = () => rows().length - 1;
    chip('Sales');
    expect(shown()).toBe(1);
    chip('Corrections');
    expect(shown()).toBe(1);
    chip('Waste');
    expect(shown()).toBe(2);
    chip('Purchases');
    expect(shown()).toBe(143);
    expect(screen.queryByText('Initial Opening Stock Entry')).toBeNull();
    chip('All Logs');
    expect(screen.getByText('Initial Opening Stock Entry')).toBeTruthy();

    fireEvent.change(screen.getByPlaceholderText('Search ledger by item name or note...'), { target: { value: 'FRONT bar' } });
    expect(shown()).toBe(1);
    fireEvent.change(screen.getByPlaceholderText('Search ledger by item name or note...'), { target: { value: 'flour' } });
    expect(shown()).toBe(149);
    fireEvent.change(screen.getByPlaceholderText('Search ledger by item name or note...'), { target: { value: 'nothing like it' } });
    expect(screen.getByText('No transactions recorded yet in the stock ledger.')).toBeTruthy();
  });
});
