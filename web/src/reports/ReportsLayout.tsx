// Frame of the reports area: chooses the window, loads the five reports for it together, hands them
// to the tab screens, and offers "Export CSV" and "Print Z-Report".
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { NavLink, Outlet, useLocation } from 'react-router';
import { Download, Printer } from 'lucide-react';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { getActiveRestaurantId } from '../shell/bridge/dbBridge';
import { usePrinterStore } from '../print/printerStore';
import { useAuthStore } from '../session/authStore';
import { useExpenseStore, type Expense } from './expenseStore';
import { reportService } from './reportService';
import { exportReportCsv, type HeldReports } from './reportCsv';
import { periodWindow, windowExpenses, type ReportPeriodKey } from './reportPeriods';
import { printZReport } from './zReport';
import type { ReportsContext } from './reportsContext';
import './reports.css';

const PERIOD_BUTTONS: Array<{ key: ReportPeriodKey; text: string }> = [
  { key: 'today', text: 'Today' },
  { key: 'week', text: '7 Days' },
  { key: 'month', text: 'Month' },
];

const TABS = [
  { to: '/reports/sales', text: 'Sales Dashboard' },
  { to: '/reports/items', text: 'Product Sales Mix' },
  { to: '/reports/food-cost', text: 'Food Cost' },
  { to: '/reports/pl', text: 'Profit & Loss' },
  { to: '/reports/staff', text: 'Staff Performance' },
];

export function ReportsLayout() {
  const location = useLocation();
  const [period, setPeriod] = useState<ReportPeriodKey>('today');
  // The clock is read when the period changes and kept while it stays.
  const reportWindow = useMemo(() => periodWindow(period, Date.now()), [period]);
  const allExpenses = useExpenseStore((s) => s.expenses);
  const addExpense = useExpenseStore((s) => s.addExpense);
  const removeExpense = useExpenseStore((s) => s.removeExpense);
  const expenses = useWindowExpenses(allExpenses, reportWindow);
  const restaurantId = getActiveRestaurantId();
  // The store outlives sign-ins: show the list of the restaurant signed in now.
  useEffect(() => useExpenseStore.getState().followRestaurant(), [restaurantId]);
  const [reports, setReports] = useState<HeldReports>({});
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let current = true;
    const timer = setTimeout(() => {
      setLoading(true);
      Promise.all([
        reportService.getSalesReport(reportWindow.from, reportWindow.to),
        reportService.getItemSalesReport(reportWindow.from, reportWindow.to),
        reportService.getFoodCostReport(reportWindow.from, reportWindow.to),
        reportService.getStaffReport(reportWindow.from, reportWindow.to),
        reportService.getProfitLossReport(reportWindow.from, reportWindow.to, expenses),
      ])
        .then(([salesReport, itemSalesReport, foodCostReport, staffReport, plReport]) => {
          if (current) setReports({ salesReport, itemSalesReport, foodCostReport, staffReport, plReport });
        })
        .catch((error) => console.error('Failed to compute analytics:', error))
        .finally(() => {
          if (current) setLoading(false);
        });
    }, 0);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [reportWindow, expenses, restaurantId]);

  const exportCsv = useCallback(() => {
    exportReportCsv(location.pathname, reports, expenses, reportWindow.label, showCustomAlert);
  }, [location.pathname, reports, expenses, reportWindow.label]);

  const printZ = useCallback(() => {
    const printer = usePrinterStore.getState();
    const createBackup = bridgeBackup();
    void printZReport(reports.salesReport, period, {
      createBackup,
      paperWidth: printer.config?.paperWidth,
      printBill: printer.printBill,
      restaurantName: useAuthStore.getState().restaurantName,
      alert: showCustomAlert,
    });
  }, [reports.salesReport, period]);

  // Kept while its parts stay, so a render of the frame alone (a period pressed) leaves the tab as drawn.
  const context = useMemo<ReportsContext>(
    () => ({ ...reports, loading, expenses, addExpense, removeExpense }),
    [reports, loading, expenses, addExpense, removeExpense],
  );

  return (
    <div className="tx-reports">
      <header className="tx-reports__header">
        <div>
          <h1 className="tx-reports__title">Reports &amp; Analytics</h1>
          <p className="tx-reports__window">Shift Summary: {reportWindow.label}</p>
        </div>
        <div className="tx-reports__actions">
          <div className="tx-reports__periods" role="group" aria-label="Report period">
            {PERIOD_BUTTONS.map((p) => (
              <button
                key={p.key}
                type="button"
                className={`tx-reports__period${p.key === period ? ' is-active' : ''}`}
                aria-pressed={p.key === period}
                onClick={() => setPeriod(p.key)}
              >
                {p.text}
              </button>
            ))}
          </div>
          <Button variant="outline" size="sm" leftIcon={<Download size={14} />} disabled={loading} onClick={exportCsv}>
            Export CSV
          </Button>
          <Button size="sm" leftIcon={<Printer size={14} />} disabled={loading || !reports.salesReport} onClick={printZ}>
            Print Z-Report
          </Button>
        </div>
      </header>
      <nav className="tx-reports__tabs" aria-label="Reports">
        {TABS.map((tab) => (
          <NavLink key={tab.to} to={tab.to} className={({ isActive }) => `tx-reports__tab${isActive ? ' is-active' : ''}`}>
            {tab.text}
          </NavLink>
        ))}
      </nav>
      <div className="tx-reports__body">
        <Outlet context={context} />
      </div>
    </div>
  );
}

/**
 * The window's expenses, kept as the same array while the same expenses fall in it: a new period
 * then leaves the tab's context as it was, so the tab is not drawn again with the old figures
 * before the new ones are asked for.
 */
function useWindowExpenses(all: Expense[], window: { from: number; to: number }): Expense[] {
  const held = useRef<Expense[]>([]);
  return useMemo(() => {
    const next = windowExpenses(all, window);
    const previous = held.current;
    if (next.length !== previous.length || next.some((expense, i) => expense !== previous[i])) held.current = next;
    return held.current;
  }, [all, window]);
}

/** The bridge's backup command, when the page runs inside the program. */
function bridgeBackup() {
  const db = window.electronAPI?.db;
  return typeof db?.createBackup === 'function' ? () => db.createBackup() : undefined;
}

export default ReportsLayout;
