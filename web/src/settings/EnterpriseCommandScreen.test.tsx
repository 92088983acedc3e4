// The autopilot screen over a stubbed menu, report and recipe data and the inventory store: the
// cards, the margin control, both dialogs with their success and failure alerts, and the owner gate.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useInventoryStore } from '../inventory/inventoryStore';
import type { StockItem } from '../inventory/inventoryRecords';
import { useAlertStore } from '../shell/kit/alertStore';
import { consumptionMappingCollection, inventoryCollection, type Query } from '../shell/bridge/dbBridge';
import { renderRoutesAt } from '../test/renderRoutes';

const menu = vi.hoisted(() => ({ getMenuItems: vi.fn(), updateMenuItem: vi.fn() }));
const reports = vi.hoisted(() => ({ getItemSalesReport: vi.fn() }));

vi.mock('../menu/menuService', async (importOriginal) => {
  const real = await importOriginal<typeof import('../menu/menuService')>();
  return { ...real, menuService: Object.assign(Object.create(real.menuService), menu) };
});
vi.mock('../reports/reportService', async (importOriginal) => {
  const real = await importOriginal<typeof import('../reports/reportService')>();
  return { ...real, reportService: { ...real.reportService, ...reports } };
});

import { EnterpriseCommandScreen, REPLENISH_NOTE } from './EnterpriseCommandScreen';

const dish = (id: string, name: string, price: number) => ({ id, name, price, categoryId: 'c', isVeg: true, isAvailable: true, priceVariants: [] });
const stock = (id: string, name: string, currentStock: number, minStockLevel: number, costPerUnit: number, unit = 'kg') =>
  ({ id, name, unit, currentStock, minStockLevel, costPerUnit, category: 'Raw', isActive: true, isLowStock: false, updatedAt: 0 }) as StockItem;

const MENU = [dish('d1', 'Dal Tadka', 150), dish('d2', 'Paneer Tikka', 180)];
const ITEMS = [stock('s1', 'Onion', 30, 10, 40), stock('s2', 'Paneer', 2, 5, 300), stock('s3', 'Rice', 8, 0, 0)];

const loadItems = vi.fn();
const addStock = vi.fn();

function stubRows(collection: typeof inventoryCollection, rows: Record<string, unknown>[]) {
  vi.spyOn(collection, 'query').mockReturnValue({ fetch: async () => rows } as unknown as Query);
}

const alertShown = () => {
  const { visible, title, message } = useAlertStore.getState();
  return visible ? `${title}: ${message}` : null;
};

async function open() {
  const view = render(<EnterpriseCommandScreen />);
  await screen.findByText(/Recipe Profit Margin Alert/);
  return view;
}

beforeEach(() => {
  useAlertStore.setState({ visible: false, title: '', message: '' });
  loadItems.mockReset().mockResolvedValue(undefined);
  addStock.mockReset().mockResolvedValue(undefined);
  useInventoryStore.setState({ items: ITEMS, loadItems, addStock });
  menu.getMenuItems.mockReset().mockResolvedValue(MENU);
  menu.updateMenuItem.mockReset().mockResolvedValue(undefined);
  reports.getItemSalesReport.mockReset().mockResolvedValue({ topByQuantity: [{ name: 'Paneer Tikka', quantity: 9, revenue: 1620 }] });
  // Paneer Tikka: 0.2 kg paneer at 300 = 60 raw cost; Dal has no recipe.
  stubRows(consumptionMappingCollection, [{ menu_item_id: 'd2', inventory_item_id: 's2', quantity_consumed: 0.2 }]);
  stubRows(inventoryCollection, [{ id: 's2', cost_per_unit: 300 }]);
});

afterEach(() => {
  vi.restoreAllMocks();
  useInventoryStore.getState().reset();
});

describe('EnterpriseCommandScreen', () => {
  it('shows depletion rows, the most critical item, the peak dish and the margin alert', async () => {
    await open();
    expect(loadItems).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Est. runout: 12 days').className).not.toContain('is-critical');
    expect(screen.getByText('Est. runout: 2 days').className).toContain('is-critical'); // 2 ÷ 5 × 4 = 1.6
    expect(screen.getByText('Available: 8kg (Min: 10kg)')).toBeTruthy(); // no minimum: 10
    expect(screen.getByTestId('depletion-bar-s2').style.width).toBe('20%');
    expect(
      screen.getByText('Paneer stock critically low. AI wholesale pricing mapped (₹255/kg vs current ₹300/kg). Estimated saving ~15%.'),
    ).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Replenish Paneer via One-Tap Wholesale' })).toBeTruthy();
    expect(screen.getByText(/Paneer Tikka is forecasted to have high demand/)).toBeTruthy();
    expect(screen.getByText(/Based on target margin of 70%, Paneer Tikka is currently under-priced\. AI recommends adjusting price to ₹200/)).toBeTruthy();
    expect(reports.getItemSalesReport).toHaveBeenCalledWith(expect.any(Number), expect.any(Number));
  });

  it('the margin control keeps 50 to 90 and re-prices the alert', async () => {
    await open();
    const margin = () => screen.getByTestId('target-margin').textContent;
    fireEvent.click(screen.getByRole('button', { name: '90%' }));
    expect(margin()).toBe('90%');
    fireEvent.click(screen.getByRole('button', { name: 'Raise target margin' }));
    expect(margin()).toBe('90%');
    expect(await screen.findByRole('button', { name: 'Update Menu Price to ₹600' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: '50%' }));
    fireEvent.click(screen.getByRole('button', { name: 'Lower target margin' }));
    expect(margin()).toBe('50%');
    // 60 ÷ 0.5 = 120 is below 180: every gap ≤ 0 but Dal's 0, so Dal at 0.32 × 150 ÷ 0.5
    expect(await screen.findByRole('button', { name: 'Update Menu Price to ₹96' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Raise target margin' }));
    expect(margin()).toBe('55%');
  });

  it('replenish: waits, adds stock with its note, says so and reloads', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Replenish Paneer via One-Tap Wholesale' }));
    const dialog = screen.getByRole('dialog', { name: 'Replenish Raw Materials' });
    expect(within(dialog).getByText('Item: Paneer')).toBeTruthy();
    expect(within(dialog).getByText(/Directly wholesale cost pricing \(₹255\/kg\) source se load hoga/)).toBeTruthy();
    const field = within(dialog).getByLabelText('Purchase Quantity (kg)') as HTMLInputElement;
    expect(field.value).toBe('25');
    fireEvent.change(field, { target: { value: '12.5' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Place Order' }));
    expect(await within(dialog).findByRole('button', { name: 'Placing...' })).toBeTruthy();
    expect(addStock).not.toHaveBeenCalled();

    await waitFor(() => expect(alertShown()).toBe('Stock Added!: Successfully added 12.5 kg of Paneer locally via AI optimizer.'));
    expect(addStock).toHaveBeenCalledWith('s2', 12.5, REPLENISH_NOTE);
    expect(loadItems).toHaveBeenCalledTimes(2);
    expect(screen.queryByRole('dialog', { name: 'Replenish Raw Materials' })).toBeNull();
  });

  it('a failed replenish says what failed and reloads nothing', async () => {
    await open();
    addStock.mockRejectedValueOnce(new Error('Insufficient stock for Onion'));
    const onionRow = screen.getByText('Onion').closest('li') as HTMLElement;
    fireEvent.click(within(onionRow).getByRole('button', { name: 'Purchase' }));
    fireEvent.click(screen.getByRole('button', { name: 'Place Order' }));
    await waitFor(() => expect(alertShown()).toBe('Update Failed: Could not add stock for Onion: Insufficient stock for Onion'));
    expect(loadItems).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog', { name: 'Replenish Raw Materials' })).toBeNull();
  });

  it('a quantity that is not above zero is refused before anything is written', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Replenish Paneer via One-Tap Wholesale' }));
    fireEvent.change(screen.getByLabelText('Purchase Quantity (kg)'), { target: { value: '-4' } });
    fireEvent.submit(screen.getByLabelText('Purchase Quantity (kg)').closest('form') as HTMLFormElement);
    expect(alertShown()).toBe('Invalid Quantity: Enter a purchase quantity above zero.');
    expect(addStock).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog', { name: 'Replenish Raw Materials' })).toBeTruthy();
  });

  it('price: updates the dish and reloads the menu; a failure says "Update Failed"', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Update Menu Price to ₹200' }));
    const dialog = screen.getByRole('dialog', { name: 'Margin Optimization Update' });
    expect(within(dialog).getByText('Menu Item: Paneer Tikka')).toBeTruthy();
    const field = within(dialog).getByLabelText('Nayi Price (₹)') as HTMLInputElement;
    expect(field.value).toBe('180');
    fireEvent.change(field, { target: { value: '210' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Update Price' }));
    await waitFor(() => expect(alertShown()).toBe('Price Updated!: Paneer Tikka ki nayi price Rs. 210 active ho chuki hai.'));
    expect(menu.updateMenuItem).toHaveBeenCalledWith('d2', { price: 210 });
    await waitFor(() => expect(menu.getMenuItems).toHaveBeenCalledTimes(2));

    act(() => useAlertStore.getState().hideAlert());
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    menu.updateMenuItem.mockRejectedValueOnce(new Error('Database error: locked'));
    fireEvent.click(await screen.findByRole('button', { name: /Update Menu Price to/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Update Price' }));
    await waitFor(() => expect(alertShown()).toBe('Update Failed: Could not update price to Rs. 180 locally.'));
    expect(menu.getMenuItems).toHaveBeenCalledTimes(2);
  });

  it('Escape closes a dialog and gives the focus back to its button', async () => {
    await open();
    const opener = screen.getByRole('button', { name: 'Update Menu Price to ₹200' });
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
    expect(menu.updateMenuItem).not.toHaveBeenCalled();
  });

  it('without stock items or dishes: the empty texts and no suggestions', async () => {
    useInventoryStore.setState({ items: [] });
    menu.getMenuItems.mockResolvedValue([]);
    render(<EnterpriseCommandScreen />);
    expect(await screen.findByText('No inventory items found. Add ingredients inside the Inventory screen.')).toBeTruthy();
    expect(screen.getByText('All Items Well Stocked')).toBeTruthy();
    expect(screen.getByText('No raw material stock alerts at this time.')).toBeTruthy();
    await act(async () => undefined);
    expect(screen.queryByText(/Peak Hour Demand Forecaster/)).toBeNull();
    expect(reports.getItemSalesReport).not.toHaveBeenCalled();
  });

  it('a failed prediction is only logged and keeps the previous suggestions', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await open();
    reports.getItemSalesReport.mockRejectedValueOnce(new Error('report broke'));
    fireEvent.click(screen.getByRole('button', { name: '80%' }));
    await waitFor(() => expect(error).toHaveBeenCalledWith('[Autopilot] Predictions failed:', expect.any(Error)));
    expect(screen.getByText(/Based on target margin of 80%, Paneer Tikka/)).toBeTruthy();
  });

  it('a manager opening the autopilot sees the access-denied notice', async () => {
    renderRoutesAt('/enterprise/autopilot', { role: 'MANAGER' });
    expect(await screen.findByRole('heading', { name: 'Access Denied' })).toBeTruthy();
    expect(screen.queryByText('AI Business Autopilot')).toBeNull();
    expect(menu.getMenuItems).not.toHaveBeenCalled();
  });
});
