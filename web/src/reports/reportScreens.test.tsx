// The five report tabs from a given outlet context: Loading and Missing states, the heat grid,
// staff initials, the ledger and the expense dialog's checks.
import { describe, expect, it, vi, beforeEach } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Outlet, Route, Routes } from 'react-router';
import { AlertDialog } from '../shell/kit/AlertDialog';
import { useAlertStore } from '../shell/kit/alertStore';
import type { ReportsContext } from './reportsContext';
import { SalesReportScreen } from './SalesReportScreen';
import { ItemSalesReportScreen } from './ItemSalesReportScreen';
import { FoodCostReportScreen } from './FoodCostReportScreen';
import { ProfitLossScreen } from './ProfitLossScreen';
import { StaffReportScreen } from './StaffReportScreen';
import type { Expense } from './expenseStore';
import { sampleFoodCostReport, sampleItemReport, samplePlReport, sampleSalesReport, sampleStaffReport } from './reportTestData';

// jsdom has no layout: the charts' containers only need the observer to exist.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

function renderTab(element: React.ReactElement, context: Partial<ReportsContext>) {
  const full: ReportsContext = { loading: false, expenses: [], addExpense: vi.fn(), removeExpense: vi.fn(), ...context };
  return render(
    <MemoryRouter initialEntries={['/tab']}>
      <Routes>
        <Route element={<Outlet context={full} />}>
          <Route path="/tab" element={element} />
        </Route>
      </Routes>
      <AlertDialog />
    </MemoryRouter>,
  );
}

const screens = [
  ['sales', <SalesReportScreen />, 'Failed to fetch sales report metrics.'],
  ['items', <ItemSalesReportScreen />, 'Failed to fetch item sales report metrics.'],
  ['food cost', <FoodCostReportScreen />, 'Failed to fetch Food Cost report.'],
  ['profit and loss', <ProfitLossScreen />, 'Failed to fetch Profit & Loss report.'],
  ['staff', <StaffReportScreen />, 'No staff orders logged for this period.'],
] as const;

describe('report tabs', () => {
  beforeEach(() => useAlertStore.setState({ visible: false }));

  it.each(screens)('%s: Loading shows placeholders, a missing report its line', (_name, element, missing) => {
    const { unmount } = renderTab(element, { loading: true });
    expect(screen.getAllByText('Loading...').length).toBeGreaterThan(0);
    unmount();
    renderTab(element, {});
    expect(screen.getByText(missing)).toBeTruthy();
  });

  it('sales tab shows the COGS table', () => {
    renderTab(<SalesReportScreen />, { salesReport: sampleSalesReport() });
    expect(screen.getByText('Item-wise Cost of Goods Sold (COGS) Breakdown')).toBeTruthy();
    expect(screen.getByText('=HYPERLINK("x")')).toBeTruthy();
  });

  it('items tab lights the midnight column for a peak at 0 and marks unmapped costs', () => {
    renderTab(<ItemSalesReportScreen />, { salesReport: sampleSalesReport(), itemSalesReport: sampleItemReport() });
    const grid = screen.getByTestId('heat-grid');
    expect(within(grid).getByTitle('3 sold at 12AM')).toBeTruthy();
    expect(within(grid).getByTitle('0 sold at 2AM')).toBeTruthy();
    expect(screen.getByText('Unmapped')).toBeTruthy();
    expect(screen.getByText('❌ Soup')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Search items...'), { target: { value: 'zzz' } });
    expect(screen.getByText('No items found matching "zzz"')).toBeTruthy();
  });

  it('food-cost tab shows the gauge value and low stock', () => {
    renderTab(<FoodCostReportScreen />, { foodCostReport: sampleFoodCostReport() });
    expect(screen.getByText('32.5%')).toBeTruthy();
    expect(screen.getByText('Low Stock Warnings (1)')).toBeTruthy();
  });

  it('staff tab shows initials, the icon for an empty name and the top badge', () => {
    const report = sampleStaffReport();
    report.staffPerformance[1].staffName = '';
    renderTab(<StaffReportScreen />, { staffReport: report });
    const initials = screen.getAllByTestId('staff-initials');
    expect(initials[0].textContent).toBe('AR');
    expect(initials[1].querySelector('svg')).toBeTruthy();
    expect(screen.getByText('Top Staff')).toBeTruthy();
    expect(screen.getByText('Operator ID: staff_01')).toBeTruthy();
  });

  it('profit and loss: the ledger removes at once; the dialog refuses a blank label, 0 and a negative amount', () => {
    const addExpense = vi.fn();
    const removeExpense = vi.fn();
    const rent = { id: 'e1', label: 'Rent', amount: 200, date: '', createdAt: 1 } as Expense;
    renderTab(<ProfitLossScreen />, { plReport: samplePlReport(), expenses: [rent], addExpense, removeExpense });
    fireEvent.click(screen.getByTitle('Remove Ledger Entry'));
    expect(removeExpense).toHaveBeenCalledWith(rent);

    fireEvent.click(screen.getByRole('button', { name: 'Log Expense' }));
    const label = screen.getByPlaceholderText('e.g. Electricity bill, Rent, Staff salary');
    const amount = screen.getByPlaceholderText('0.00');
    expect(document.activeElement).toBe(label);
    for (const [l, a] of [['  ', '10'], ['Power', '0'], ['Power', '-3']]) {
      fireEvent.change(label, { target: { value: l } });
      fireEvent.change(amount, { target: { value: a } });
      fireEvent.click(screen.getByRole('button', { name: 'Save Expense Log' }));
      expect(useAlertStore.getState().message).toBe('Please provide a valid label and amount.');
      useAlertStore.setState({ visible: false });
    }
    expect(addExpense).not.toHaveBeenCalled();
    fireEvent.change(label, { target: { value: ' Power ' } });
    fireEvent.change(amount, { target: { value: '120.5' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Expense Log' }));
    expect(addExpense).toHaveBeenCalledWith({ label: 'Power', amount: 120.5 });
    expect(screen.queryByText('Record Manual Expense')).toBeNull();
  });
});
