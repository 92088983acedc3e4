// The reports area's CSV: the writer's bytes, file names, the formula guard in both writers, each
// export's layout and the choice of export by path.
import { describe, expect, it, vi } from 'vitest';
import { buildCsv, guardCsvFormula } from '../shell/kit/csvExport';
import {
  amount2, chooseReportExport, exportReportCsv, foodCostExportRows, margin1, productExportRows, profitLossExportRows,
  reportCsvFileName, salesExportRows, staffExportRows, writeReportCsv,
} from './reportCsv';
import type { Expense } from './expenseStore';
import { sampleFoodCostReport, sampleItemReport, samplePlReport, sampleSalesReport, sampleStaffReport } from './reportTestData';

describe('writeReportCsv', () => {
  it('writes a BOM, quotes every cell, doubles quotes, CRLF between rows and no final line break', () => {
    const text = writeReportCsv([['Cash', 'a,b', 'say "hi"'], [], ['line\nbreak', null, undefined, 0]]);
    expect(text).toBe('\uFEFF"Cash","a,b","say ""hi"""\r\n\r\n"line\nbreak","","","0"');
    expect(Array.from(new TextEncoder().encode(text).slice(0, 3))).toEqual([0xef, 0xbb, 0xbf]);
  });

  it.each([
    [12.5, 12.5, 12.5],
    [12, 12, 12],
    [12.345, 12.35, 12.3],
    [1.255, 1.26, 1.3],
    [-2.5, -2.5, -2.5],
    [1e-7, 0, 0],
    [0.1 + 0.2, 0.3, 0.3],
    [undefined, 0, 0],
  ])('rounds %s to %s (2dp) and %s (1dp)', (value, two, one) => {
    expect(amount2(value)).toBe(two);
    expect(margin1(value)).toBe(one);
  });
});

describe('reportCsvFileName', () => {
  it.each([
    ['Today (Shift 6 AM - 6 AM)', 'Sales_Report_Today__Shift_6_AM___6_AM__1700000000000.csv'],
    ['Last 7 Days', 'Sales_Report_Last_7_Days_1700000000000.csv'],
    ['This Month', 'Sales_Report_This_Month_1700000000000.csv'],
  ])('%s → %s', (label, name) => {
    expect(reportCsvFileName('Sales_Report_', label, 1700000000000)).toBe(name);
  });
});

describe('formula guard', () => {
  it.each([
    ['=SUM(A1)', "'=SUM(A1)"],
    ['+91 98', "'+91 98"],
    ['-cmd', "'-cmd"],
    ['@user', "'@user"],
    ['\tx', "'\tx"],
    ['\rx', "'\rx"],
    ['-120', '-120'],
    ['+5.5', '+5.5'],
    ['Paneer', 'Paneer'],
    ['-', "'-"],
    ['-50%', '-50%'],
    ['+12.5%', '+12.5%'],
    ['-50%%', "'-50%%"],
    ['-5%+1', "'-5%+1"],
    ['--- TOP ITEMS BY REVENUE ---', "'--- TOP ITEMS BY REVENUE ---"],
  ])('%j → %j', (cell, guarded) => {
    expect(guardCsvFormula(cell)).toBe(guarded);
    expect(writeReportCsv([[cell]])).toBe(`\uFEFF"${guarded}"`);
    expect(buildCsv([{ header: 'h', accessor: 'v' }], [{ v: cell }]).split('\n')[1]).toBe(`"${guarded}"`);
  });

  it('leaves numeric cells alone', () => {
    expect(writeReportCsv([[-120]])).toBe('\uFEFF"-120"');
  });
});

describe('export layouts', () => {
  const label = 'Last 7 Days';
  const on = '10/3/2026, 12:00:00 pm';

  it('sales export', () => {
    const rows = salesExportRows(sampleSalesReport(), label, on);
    expect(rows.slice(0, 10)).toEqual([
      ['Sales Summary Report', label],
      ['Generated On', on],
      [],
      ['Key Metric', 'Value'],
      ['Gross Revenue (₹)', 1250.5],
      ['Total Discounts (₹)', 50],
      ['Net Revenue (₹)', 1200.5],
      ['GST Collected (₹)', 60.13],
      ['Total Orders', 4],
      ['Average Order Value (₹)', 300.13],
    ]);
    expect(rows).toContainEqual(['DINE_IN', 4, 1250.5]);
    expect(rows).toContainEqual(['Mains', 7, 1000]);
    expect(rows.at(-1)).toEqual(['=HYPERLINK("x")', 2, 100, 200, 0, 0, 200, 100]);
  });

  it('product export', () => {
    const rows = productExportRows(sampleItemReport(), label, on);
    expect(rows[3]).toEqual(['--- TOP ITEMS BY REVENUE ---']);
    expect(rows).toContainEqual(['Paneer', 2, 400.46]);
    expect(rows).toContainEqual(['Soup']);
    expect(rows.at(-1)).toEqual(['Tea', '0:00', 3]);
  });

  it('food-cost export', () => {
    const rows = foodCostExportRows(sampleFoodCostReport(), label, on);
    expect(rows[3]).toEqual(['Overall Food Cost %', '32.46%']);
    expect(rows[4]).toEqual(['Estimated Waste Value (₹)', 12.5]);
    expect(rows).toContainEqual(['Mains', '25%', 250, 1000]);
    expect(rows).toContainEqual(['Paneer', 1.26, 'kg', 250]);
    expect(rows.at(-1)).toEqual(['Milk', 1, 5, 'l', 9.333]);
  });

  it('profit-and-loss export lists the window expenses', () => {
    const expenses = [
      { id: 'e1', label: '', amount: 99.999, date: '2026-03-10', createdAt: new Date(2026, 2, 10, 9).getTime() },
      { id: 'e2', label: 'Rent', amount: 200, date: '', createdAt: 0 },
    ] as Expense[];
    const rows = profitLossExportRows(samplePlReport(), expenses, label, on);
    expect(rows[11]).toEqual(['Profit Margin %', '47.09%']);
    expect(rows).toContainEqual(['Expense', 100, new Date(2026, 2, 10, 9).toLocaleDateString(), '']);
    expect(rows).toContainEqual(['Rent', 200, '', '']);
  });

  it('staff export names a member by id when the name is empty', () => {
    const report = sampleStaffReport();
    report.staffPerformance[1].staffName = '';
    const rows = staffExportRows(report, label, on);
    expect(rows.at(-1)).toEqual(['staff_2', 1, 300, 300, 0]);
  });
});

describe('choice of export', () => {
  const all = {
    salesReport: sampleSalesReport(),
    itemSalesReport: sampleItemReport(),
    foodCostReport: sampleFoodCostReport(),
    plReport: samplePlReport(),
    staffReport: sampleStaffReport(),
  };
  it.each([
    ['/reports/items', 'Product_Sales_'],
    ['/reports/food-cost', 'Food_Cost_'],
    ['/reports/pl', 'Profit_Loss_'],
    ['/reports/staff', 'Staff_Report_'],
    ['/reports/sales', 'Sales_Report_'],
  ])('%s → %s', (path, prefix) => {
    expect(chooseReportExport(path, all, [], 'L', 'now')?.prefix).toBe(prefix);
  });

  it('falls back to the sales export for a tab whose report has not loaded', () => {
    expect(chooseReportExport('/reports/staff', { salesReport: sampleSalesReport() }, [], 'L', 'now')?.prefix).toBe('Sales_Report_');
  });

  it('alerts "No Data" without a sales report and "Export Failed" when the download throws', () => {
    const alert = vi.fn();
    const download = vi.fn();
    exportReportCsv('/reports/staff', {}, [], 'L', alert, download);
    expect(alert).toHaveBeenCalledWith('No Data', 'Report data is still loading or unavailable to export.');
    expect(download).not.toHaveBeenCalled();

    alert.mockClear();
    exportReportCsv('/reports/sales', all, [], 'Last 7 Days', alert, () => {
      throw new Error('disk full');
    });
    expect(alert).toHaveBeenCalledWith('Export Failed', 'Could not export CSV: disk full');

    alert.mockClear();
    exportReportCsv('/reports/sales', all, [], 'Last 7 Days', alert, download);
    expect(alert).not.toHaveBeenCalled();
    const [text, name] = download.mock.calls[0];
    expect(text.startsWith('\uFEFF"Sales Summary Report","Last 7 Days"\r\n')).toBe(true);
    expect(name).toMatch(/^Sales_Report_Last_7_Days_\d+\.csv$/);
  });
});
