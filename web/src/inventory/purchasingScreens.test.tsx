// The inventory layout and the purchasing screens, rendered through the routes against the real core.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../shell/kit/alertStore';
import { supplierCollection } from '../shell/bridge/dbBridge';
import { renderRoutesAt } from '../test/renderRoutes';
import { startRealCore, type RealCore } from '../test/realCore';
import { INVENTORY_TABS, isInventoryTabActive } from './InventoryLayout';
import { purchaseOrderRefusal } from './PurchaseOrderScreen';
import { inventoryService } from './inventoryService';
import { useInventoryStore } from './inventoryStore';
// The routes load these screens lazily; loaded with the file, a case's waits are for the screen and
// its data, never for the first compile of its module on a busy machine.
import './InventoryDashboardScreen';
import './SupplierListScreen';
import './SupplierDetailScreen';

vi.setConfig({ testTimeout: 30000 });

let core: RealCore;
const storekeeper = { role: 'WAITER' as const, name: 'Ravi', permissions: { inventory: true } };
let restaurant = 0;

beforeAll(async () => {
  core = await startRealCore();
}, 30000);

afterAll(async () => {
  await core?.stop();
});

// Each case gets a restaurant of its own, so lists start empty.
beforeEach(() => {
  restaurant += 1;
  localStorage.setItem('auth.restaurant_id', `rest_screens_${restaurant}`);
  localStorage.setItem('restaurant.id', `rest_screens_${restaurant}`);
  useInventoryStore.getState().reset();
  useAlertStore.getState().hideAlert();
});

afterEach(() => {
  window.location.hash = '';
  vi.restoreAllMocks();
});

async function expectAlert(title: string, message: string) {
  await waitFor(() => expect(useAlertStore.getState()).toMatchObject({ visible: true, title, message }));
  act(() => useAlertStore.getState().hideAlert());
}

const field = (label: string) => screen.getByLabelText(label, { exact: false }) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });

describe('inventory layout', () => {
  it('lists the tabs in order; the dashboard is active only on its own path', () => {
    expect(INVENTORY_TABS.map((tab) => tab.label)).toEqual([
      'Dashboard', 'Suppliers', 'Purchase Orders', 'Recipe Margins', 'Recipe Mappings', 'Bulk Add', 'Stock Ledger',
      'AI Scanner', 'Stock Audit', 'Expiry Tracker', 'Analytics & COGS', 'Stock Transfer', 'Discrepancy Log',
    ]);
    expect.soft(isInventoryTabActive('/inventory', '/inventory')).toBe(true);
    expect.soft(isInventoryTabActive('/inventory', '/inventory/suppliers')).toBe(false);
    expect.soft(isInventoryTabActive('/inventory/suppliers', '/inventory/suppliers/abc')).toBe(true);
  });

  it('loads items, low stock and suppliers on opening and shows the counters, Low Stock red above 0', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    await inventoryService.createOrUpdateItem({ name: 'Milk', unit: 'ltr', currentStock: 1, minStockLevel: 5 });
    await inventoryService.createOrUpdateItem({ name: 'Rice', unit: 'kg', currentStock: 50, minStockLevel: 5 });
    await inventoryService.createOrUpdateSupplier({ name: 'Agro', phone: '9800' });
    renderRoutesAt('/inventory/suppliers', storekeeper);

    await screen.findByText('Inventory & Procurement');
    const counter = (id: string) => screen.getByTestId(id).textContent;
    await waitFor(() =>
      expect([counter('counter-skus'), counter('counter-low'), counter('counter-vendors')]).toEqual([
        '2SKUs',
        '1Low Stock',
        '1Vendors',
      ]),
    );
    expect(screen.getByTestId('counter-low').className).toContain('tx-inv__counter--alert');
    expect(screen.getByRole('link', { name: 'Suppliers' }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('link', { name: 'Dashboard' }).getAttribute('aria-current')).toBeNull();
  });
});

describe('supplier list', () => {
  it('asks for the name before the phone, saves, searches and deactivates/activates', async () => {
    renderRoutesAt('/inventory/suppliers', storekeeper);
    await screen.findByText('Add New Supplier');
    await waitFor(() => expect(document.activeElement).toBe(field('SUPPLIER NAME')));

    fireEvent.submit(field('SUPPLIER NAME').closest('form')!);
    await expectAlert('Required', 'Supplier name is required.');
    type('SUPPLIER NAME', '  FRESH FARMS ');
    fireEvent.submit(field('SUPPLIER NAME').closest('form')!);
    await expectAlert('Required', 'Phone number is required.');

    type('PHONE NUMBER', '98450 11111');
    type('CONTACT PERSON', 'RAVI KUMAR');
    fireEvent.submit(field('SUPPLIER NAME').closest('form')!);
    await expectAlert('Success', 'Supplier "FRESH FARMS" saved successfully.');
    expect(field('SUPPLIER NAME').value).toBe('');

    await inventoryService.createOrUpdateSupplier({ name: 'Dairy Co', phone: '7000', email: 'd@x.in' });
    await act(() => useInventoryStore.getState().loadSuppliers());
    expect(screen.getByText('Total Vendors: 2')).toBeTruthy();

    const search = screen.getByPlaceholderText('Search by vendor name, contact...');
    for (const [text, shown] of [['ravi', 'FRESH FARMS'], ['fresh', 'FRESH FARMS'], ['98', 'FRESH FARMS'], ['dairy', 'Dairy Co']]) {
      fireEvent.change(search, { target: { value: text } });
      expect(screen.getAllByRole('row')).toHaveLength(2);
      expect(screen.getByText(shown)).toBeTruthy();
    }
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(screen.getByText('No suppliers found. Create one in the editor panel to begin procurement.')).toBeTruthy();
    fireEvent.change(search, { target: { value: '' } });

    const row = screen.getByText('FRESH FARMS').closest('tr')!;
    expect(within(row).getByText('Person: RAVI KUMAR')).toBeTruthy();
    expect(within(row).getByText('No email registered')).toBeTruthy();
    fireEvent.click(within(row).getByRole('button', { name: 'Deactivate' }));
    await expectAlert('Deactivated', 'Supplier "FRESH FARMS" has been deactivated.');
    await waitFor(() => expect(within(screen.getByText('FRESH FARMS').closest('tr')!).getByText('Deactive')).toBeTruthy());

    fireEvent.click(within(screen.getByText('FRESH FARMS').closest('tr')!).getByRole('button', { name: 'Activate' }));
    await expectAlert('Activated', 'Supplier "FRESH FARMS" is now active.');
    await waitFor(() => expect(within(screen.getByText('FRESH FARMS').closest('tr')!).getByText('Active')).toBeTruthy());

    fireEvent.click(within(screen.getByText('Dairy Co').closest('tr')!).getByRole('button', { name: 'Edit' }));
    expect(screen.getByText('Edit Supplier Details')).toBeTruthy();
    expect(field('SUPPLIER NAME').value).toBe('Dairy Co');
    expect(screen.getByRole('button', { name: 'Update' })).toBeTruthy();
  });
});

describe('purchase orders', () => {
  it('refuses bad draft lines, saves with the default note, and receives from the history', async () => {
    const item = await inventoryService.createOrUpdateItem({ name: 'Tomato', unit: 'kg', currentStock: 10, costPerUnit: 30 });
    const active = await inventoryService.createOrUpdateSupplier({ name: 'Veg Mart', phone: '9811' });
    const gone = await inventoryService.createOrUpdateSupplier({ name: 'Old Vendor', phone: '9822' });
    await inventoryService.deactivateSupplier(gone.id);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    renderRoutesAt('/inventory/purchase-orders', storekeeper);

    await screen.findByText('PO Settings');
    await waitFor(() => expect(screen.getByRole('option', { name: 'Veg Mart' })).toBeTruthy());
    expect(screen.queryByRole('option', { name: 'Old Vendor' })).toBeNull();
    await waitFor(() => expect(screen.getByRole('option', { name: 'Tomato (kg)' })).toBeTruthy());
    expect(screen.getByText('Your Purchase Order draft is empty. Add ingredients from the left panel.')).toBeTruthy();

    const addForm = field('QTY').closest('form')!;
    fireEvent.change(field('SELECT INGREDIENT'), { target: { value: item.id } });
    expect(field('UNIT COST').value).toBe('30');
    for (const [qty, cost, title, message] of [
      ['0', '30', 'Invalid Quantity', 'Please enter a valid positive quantity.'],
      ['abc', '30', 'Invalid Quantity', 'Please enter a valid positive quantity.'],
      ['2', '-1', 'Invalid Cost', 'Please enter a valid unit cost.'],
    ]) {
      type('QTY', qty);
      type('UNIT COST', cost);
      fireEvent.submit(addForm);
      await expectAlert(title, message);
    }
    type('QTY', '2.5');
    type('UNIT COST', '40');
    fireEvent.submit(addForm);
    await screen.findByText('2.5 kg');
    expect(screen.getByTestId('po-total').textContent).toBe('₹100');
    expect(field('QTY').value).toBe('');

    fireEvent.change(field('SELECT INGREDIENT'), { target: { value: item.id } });
    type('QTY', '1');
    fireEvent.submit(addForm);
    await expectAlert('Duplicate Item', 'This raw material is already added to the draft list.');

    const saveButton = screen.getByRole('button', { name: 'Settle & Save PO' }) as HTMLButtonElement;
    expect(saveButton.disabled).toBe(true);
    fireEvent.change(field('SELECT SUPPLIER'), { target: { value: active.id } });
    fireEvent.click(saveButton);
    await expectAlert('Success', 'Purchase order generated successfully.');

    const [order] = useInventoryStore.getState().purchaseOrders;
    expect(order).toMatchObject({ notes: 'PO created via Desktop client', totalAmount: 100, status: 'PENDING' });
    const reference = `PO-#${order.id.slice(0, 8).toUpperCase()}`;
    const row = (await screen.findByText(reference)).closest('tr')!;
    expect(within(row).getByText('Veg Mart')).toBeTruthy();

    fireEvent.click(row);
    await screen.findByText('Invoice Line Items Ledger');
    expect(screen.getByText('Notes: PO created via Desktop client')).toBeTruthy();
    expect(await screen.findByText('₹40.00')).toBeTruthy();
    fireEvent.click(row);
    expect(screen.queryByText('Invoice Line Items Ledger')).toBeNull();

    fireEvent.click(within(row).getByRole('button', { name: 'Receive Stock' }));
    await waitFor(() => expect(useAlertStore.getState().title).toBe('Receive Purchase Order Stock?'));
    act(() => useAlertStore.getState().buttons.find((b) => b.text === 'Receive Stock')!.onPress!());
    await expectAlert('Success', 'Stock inventory levels updated.');
    expect(useInventoryStore.getState().items.find((i) => i.id === item.id)?.currentStock).toBe(12.5);
    await waitFor(() => expect(within(screen.getByText(reference).closest('tr')!).getByText('RECEIVED')).toBeTruthy());
  });

  it('refuses saving without a supplier, then without lines', () => {
    expect([
      purchaseOrderRefusal('', 0),
      purchaseOrderRefusal('', 2),
      purchaseOrderRefusal('sup-1', 0),
      purchaseOrderRefusal('sup-1', 1),
    ]).toEqual([
      ['Required', 'Please select a supplier.'],
      ['Required', 'Please select a supplier.'],
      ['Empty PO', 'Please add at least one ingredient item.'],
      null,
    ]);
  });
});

describe('supplier profile', () => {
  it('shows its own restaurant supplier and refuses another restaurant\'s', async () => {
    const own = await inventoryService.createOrUpdateSupplier({ name: 'Spice Hub', phone: '9833' });
    const foreign = await supplierCollection.create((row) => {
      Object.assign(row, { name: 'Elsewhere', phone: '1', restaurant_id: 'rest_foreign', restaurantId: 'rest_foreign' });
    });

    const first = renderRoutesAt(`/inventory/suppliers/${own.id}`, storekeeper);
    await screen.findByText(`Vendor Profile: ID ${own.id}`);
    expect(screen.getByText('No email provided')).toBeTruthy();
    expect(screen.getByText('No custom item prices cataloged for this supplier.')).toBeTruthy();
    first.unmount();

    renderRoutesAt(`/inventory/suppliers/${foreign.id}`, storekeeper);
    await screen.findByText('Supplier profile not found.');
    expect(screen.queryByText('Elsewhere')).toBeNull();
  });

  it('names an inactive stock item and reads purchase dates given as text, milliseconds or seconds', async () => {
    const own = await inventoryService.createOrUpdateSupplier({ name: 'Dairy Co', phone: '9833' });
    const butter = await inventoryService.createOrUpdateItem({ name: 'Butter', unit: 'kg', currentStock: 1, costPerUnit: 500 });
    await inventoryService.deactivateItem(butter.id);
    const millis = new Date(2026, 2, 15, 12).getTime();
    const cases: Array<[string, unknown, string]> = [
      ['iso', '2026-03-15T12:00:00', new Date(millis).toLocaleDateString()],
      ['ms', millis, new Date(millis).toLocaleDateString()],
      ['sec', Math.floor(millis / 1000), new Date(millis).toLocaleDateString()],
      ['junk', 'soon', 'N/A'],
      ['none', null, 'N/A'],
    ];
    const restaurantId = localStorage.getItem('restaurant.id');
    for (const [id, date] of cases) {
      await core.invoke('db_insert', {
        table: 'supplier_item_prices',
        data: { id: `${own.id}-${id}`, supplier_id: own.id, inventory_item_id: butter.id, unit_price: 10, last_purchase_date: date, restaurant_id: restaurantId },
      });
    }
    renderRoutesAt(`/inventory/suppliers/${own.id}`, storekeeper);
    await screen.findByText(`Vendor Profile: ID ${own.id}`);
    const rows = await screen.findAllByRole('row');
    const shown = (rows.slice(1) as HTMLTableRowElement[]).map((row) => [row.cells[0].textContent, row.cells[3].textContent]);
    expect(shown.sort()).toEqual(cases.map(([, , text]) => ['Butter', text]).sort());
  });
});
