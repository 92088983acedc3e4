// The dashboard over a stubbed report service on a fake clock (Asia/Kolkata): the business-day
// window, greeting and age texts, the sync bar, silent and failed reloads, and the timers.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/authStore';
import { useSyncStore } from '../sync/syncStore';
import { greetingAt, updateAgeText } from './dashboardTexts';
import type { ItemSalesReport, SalesReport } from './reportService';

const reports = vi.hoisted(() => ({
  getSalesReport: vi.fn(),
  getItemSalesReport: vi.fn(),
}));

vi.mock('./reportService', async (importOriginal) => {
  const real = await importOriginal<typeof import('./reportService')>();
  return { ...real, reportService: { ...real.reportService, ...reports } };
});

import { DashboardHomeScreen } from './DashboardHomeScreen';

function salesReport(grossRevenue: number, totalOrders: number): SalesReport {
  return {
    grossRevenue,
    discountTotal: 0,
    netRevenue: grossRevenue,
    rawMaterialCost: 0,
    grossProfit: grossRevenue,
    gstCollected: 0,
    totalOrders,
    avgOrderValue: totalOrders ? grossRevenue / totalOrders : 0,
    revenueByHour: Array.from({ length: 24 }, (_, hour) => ({ hour, amount: 0, orders: 0 })),
    revenueByCategory: [],
    paymentModeSplit: [],
    splitCashTotal: 0,
    splitUpiTotal: 0,
    splitUnallocatedTotal: 0,
    dailyTrend: [],
    ordersByType: [],
    itemCostBreakdown: [],
  };
}

const noItems: ItemSalesReport = { topByQuantity: [], topByRevenue: [], worstPerformers: [], neverOrdered: [], peakTimePerItem: [] };

const at = (h: number, m = 0) => new Date(2027, 4, 10, h, m).getTime();

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function open() {
  const view = render(<DashboardHomeScreen />);
  await advance(1000);
  return view;
}

// jsdom has no layout: the chart's container only needs the observer to exist.
class NoResizeObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

beforeEach(() => {
  vi.stubGlobal('ResizeObserver', NoResizeObserver);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(at(13));
  reports.getSalesReport.mockReset().mockResolvedValue(salesReport(500, 2));
  reports.getItemSalesReport.mockReset().mockResolvedValue({ ...noItems, topByQuantity: [{ name: 'Masala Dosa', quantity: 3, revenue: 300 }] });
  useAuthStore.setState({ currentStaffName: 'Asha Rao', currentStaffRole: 'MANAGER' as never, restaurantName: 'Spice Hub', restaurantId: 'r1' });
  useSyncStore.setState({ isOnline: true, isSyncing: false, queueLength: 0, lastSyncedAt: null });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('dashboard window', () => {
  it.each([
    ['after 06:00', at(13), at(6), at(6) + 86_400_000 - 1],
    ['before 06:00', at(5, 30), at(6) - 86_400_000, at(6) - 1],
  ])('covers the business day of the opening when opened %s', async (_label, now, from, to) => {
    vi.setSystemTime(now);
    await open();
    expect(reports.getSalesReport).toHaveBeenCalledWith(from, to);
    expect(reports.getItemSalesReport).toHaveBeenCalledWith(from, to);
  });

  it('keeps the window of its opening across 06:00 and reloads silently every minute', async () => {
    vi.setSystemTime(at(5, 59));
    await open();
    await advance(60_000);
    expect(reports.getSalesReport).toHaveBeenCalledTimes(2);
    expect(reports.getSalesReport.mock.calls[1]).toEqual([at(6) - 86_400_000, at(6) - 1]);
  });
});

describe('dashboard texts', () => {
  it.each([
    [at(0), 'Good Morning'],
    [at(11, 59), 'Good Morning'],
    [at(12), 'Good Afternoon'],
    [at(16, 59), 'Good Afternoon'],
    [at(17), 'Good Evening'],
  ])('greets at %s with %s', (time, text) => {
    expect(greetingAt(new Date(time))).toBe(text);
  });

  it.each([
    [0, 'Just now'],
    [9_999, 'Just now'],
    [10_000, '10s ago'],
    [59_999, '59s ago'],
    [60_000, '1m ago'],
    [185_000, '3m ago'],
  ])('writes an age of %s ms as %s', (age, text) => {
    expect(updateAgeText(1_000_000, 1_000_000 + age)).toBe(text);
  });

  it('shows the header, the figures and the age text as it grows', async () => {
    await open();
    expect(screen.getByText(/Good Afternoon, Asha/)).toBeTruthy();
    expect(screen.getByText('Spice Hub Operations Command')).toBeTruthy();
    expect(screen.getByText('Updated: Just now')).toBeTruthy();
    expect(screen.getByText('Masala Dosa')).toBeTruthy();
    await advance(20_000);
    expect(screen.getByText('Updated: 20s ago')).toBeTruthy();
  });
});

describe('dashboard sync bar', () => {
  it.each([
    [1, '1 item'],
    [0, '0 items'],
  ])('reads a queue of %s as "%s" and "Never" before any sync', async (queueLength, text) => {
    useSyncStore.setState({ queueLength });
    await open();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText('Last Synced: Never')).toBeTruthy();
  });

  it.each([
    [0, 'Cloud Synced'],
    [3, '3 Unsaved Local'],
  ])('online with %s waiting: the label reads "%s" and the bar says the terminal is connected', async (queueLength, label) => {
    useSyncStore.setState({ isOnline: true, queueLength });
    await open();
    expect(screen.getByText(label)).toBeTruthy();
    expect(screen.getByText('POS is connected to the Cloud database.')).toBeTruthy();
  });

  it('offline: "Sync Now" is disabled and the bar says so', async () => {
    useSyncStore.setState({ isOnline: false });
    await open();
    expect(screen.getByText('POS is running offline. Changes are saved locally.')).toBeTruthy();
    expect(screen.getByText('Offline Mode')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Sync Now' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('"Sync Now" pushes without a pull and ignores a failure', async () => {
    const processQueue = vi.fn().mockRejectedValue(new Error('down'));
    useSyncStore.setState({ processQueue });
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Sync Now' }));
    await advance(0);
    expect(processQueue).toHaveBeenCalledWith(false);
  });
});

describe('dashboard loads', () => {
  it('a silent reload shows no placeholders and a failed one keeps the figures', async () => {
    await open();
    expect(screen.getByText('Masala Dosa')).toBeTruthy();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let release: (report: SalesReport) => void = () => undefined;
    reports.getSalesReport.mockReturnValueOnce(new Promise<SalesReport>((resolve) => (release = resolve)));
    await advance(60_000);
    expect(screen.queryByTestId('dashboard-placeholders')).toBeNull();
    release(salesReport(500, 2));
    reports.getSalesReport.mockRejectedValueOnce(new Error('db down'));
    await advance(60_000);
    expect(error).toHaveBeenCalledWith('Failed to load dashboard data:', expect.any(Error));
    expect(screen.getByText('Masala Dosa')).toBeTruthy();
    error.mockRestore();
  });

  it('an empty day shows "No Sales"; a never-loaded day shows the no-transactions text', async () => {
    reports.getSalesReport.mockResolvedValue(salesReport(0, 0));
    reports.getItemSalesReport.mockResolvedValue(noItems);
    const view = await open();
    expect(screen.getByText('No Sales')).toBeTruthy();
    expect(screen.queryByText('No sales transactions recorded yet for this shift')).toBeNull();
    view.unmount();

    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    reports.getSalesReport.mockRejectedValue(new Error('db down'));
    await open();
    expect(screen.getByText('No sales transactions recorded yet for this shift')).toBeTruthy();
    error.mockRestore();
  });

  it('stops both timers when the screen closes', async () => {
    const view = await open();
    view.unmount();
    const calls = reports.getSalesReport.mock.calls.length;
    await advance(180_000);
    expect(reports.getSalesReport.mock.calls.length).toBe(calls);
    expect(vi.getTimerCount()).toBe(0);
  });
});
