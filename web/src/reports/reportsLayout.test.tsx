// The reports layout on a fake clock: one load per settled window, held reports on failure, and an
// added expense reloading with the new list.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { useExpenseStore } from './expenseStore';
import { useReportsContext } from './reportsContext';
import { sampleFoodCostReport, sampleItemReport, samplePlReport, sampleSalesReport, sampleStaffReport } from './reportTestData';

const service = vi.hoisted(() => ({
  getSalesReport: vi.fn(),
  getItemSalesReport: vi.fn(),
  getFoodCostReport: vi.fn(),
  getStaffReport: vi.fn(),
  getProfitLossReport: vi.fn(),
}));
vi.mock('./reportService', () => ({ reportService: service }));

import { ReportsLayout } from './ReportsLayout';

function Probe() {
  const context = useReportsContext();
  return (
    <p data-testid="probe">
      {context.loading ? 'loading' : 'ready'}|{context.salesReport?.totalOrders ?? 'none'}|{context.expenses.length}
    </p>
  );
}

function renderLayout() {
  return render(
    <MemoryRouter initialEntries={['/reports/sales']}>
      <Routes>
        <Route path="/reports" element={<ReportsLayout />}>
          <Route path="sales" element={<Probe />} />
        </Route>
      </Routes>
    </MemoryRouter>,
  );
}

const settle = async () => {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(1);
  });
};

describe('ReportsLayout', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date(2026, 2, 10, 5, 30));
    service.getSalesReport.mockResolvedValue(sampleSalesReport());
    service.getItemSalesReport.mockResolvedValue(sampleItemReport());
    service.getFoodCostReport.mockResolvedValue(sampleFoodCostReport());
    service.getStaffReport.mockResolvedValue(sampleStaffReport());
    service.getProfitLossReport.mockResolvedValue(samplePlReport());
    useExpenseStore.setState({ expenses: [] });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.clearAllMocks();
  });

  it('loads the business day begun yesterday at 06:00 before 06:00, once per period change', async () => {
    renderLayout();
    expect(screen.getByText('Shift Summary: Today (Shift 6 AM - 6 AM)')).toBeTruthy();
    // Two quick period changes before the timer fires: one load, for the last period.
    fireEvent.click(screen.getByRole('button', { name: '7 Days' }));
    fireEvent.click(screen.getByRole('button', { name: 'Month' }));
    await settle();
    expect(service.getSalesReport).toHaveBeenCalledTimes(1);
    expect(service.getSalesReport).toHaveBeenCalledWith(new Date(2026, 2, 1, 6).getTime(), new Date(2026, 2, 10, 5, 30).getTime());
    expect(screen.getByTestId('probe').textContent).toBe('ready|4|0');

    fireEvent.click(screen.getByRole('button', { name: 'Today' }));
    await settle();
    expect(service.getSalesReport).toHaveBeenLastCalledWith(new Date(2026, 2, 9, 6).getTime(), new Date(2026, 2, 10, 5, 59, 59, 999).getTime());
  });

  it('keeps the reports held when a load fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    renderLayout();
    await settle();
    service.getFoodCostReport.mockRejectedValueOnce(new Error('boom'));
    service.getSalesReport.mockResolvedValueOnce(sampleSalesReport({ totalOrders: 99 }));
    fireEvent.click(screen.getByRole('button', { name: '7 Days' }));
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to compute analytics:', expect.any(Error));
    expect(screen.getByTestId('probe').textContent).toBe('ready|4|0');
  });

  it('an added expense reloads with the window expenses', async () => {
    renderLayout();
    await settle();
    act(() => {
      useExpenseStore.getState().addExpense({ label: 'Rent', amount: 500 });
    });
    await settle();
    expect(service.getProfitLossReport).toHaveBeenCalledTimes(2);
    expect(service.getProfitLossReport.mock.calls[1][2]).toEqual([expect.objectContaining({ label: 'Rent', amount: 500 })]);
    expect(screen.getByTestId('probe').textContent).toBe('ready|4|1');
  });
});
