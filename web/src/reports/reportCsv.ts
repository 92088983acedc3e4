// The reports area's "Export CSV": the report of the open tab as spreadsheet rows, written with a
// byte-order mark and CRLF lines. (The tables' own "Export CSV" is `buildCsv` in the shell.)
import { downloadCsv, guardCsvFormula } from '../shell/kit/csvExport';
import type { FoodCostReport, ItemSalesReport, ProfitLossReport, SalesReport, StaffReport } from './reportService';
import type { Expense } from './expenseStore';

export type CsvCell = string | number | null | undefined;
export type CsvRow = CsvCell[];

/** Rows → text: every cell quoted, rows joined by CRLF, no line break at the end. */
export function writeReportCsv(rows: readonly CsvRow[]): string {
  const lines = rows.map((row) =>
    row.map((cell) => `"${guardCsvFormula(cell === null || cell === undefined ? '' : String(cell)).replace(/"/g, '""')}"`).join(','),
  );
  return `\uFEFF${lines.join('\r\n')}`;
}

/** "<prefix><label with non-alphanumerics as _>_<epoch ms>.csv". */
export function reportCsvFileName(prefix: string, label: string, now: number = Date.now()): string {
  const name = `${prefix}${label.replace(/[^A-Za-z0-9]/g, '_')}_${now}`;
  return name.endsWith('.csv') ? name : `${name}.csv`;
}

/** Half away from zero on the number as written (1.255 → 1.26), which binary `toFixed` misses. */
function roundTo(value: number | undefined, decimals: number): number {
  const v = value ?? 0;
  if (!Number.isFinite(v)) return 0;
  const scale = 10 ** decimals;
  // toPrecision(15) drops the binary noise of the scaling (1.255 * 100 = 125.49999999999999).
  const rounded = (Math.sign(v) * Math.round(Number((Math.abs(v) * scale).toPrecision(15)))) / scale;
  return rounded === 0 ? 0 : rounded;
}

/** Amounts: 2 decimals, shortest form (12.50 → 12.5). */
export const amount2 = (value: number | undefined) => roundTo(value, 2);
/** Margins: 1 decimal, shortest form. */
export const margin1 = (value: number | undefined) => roundTo(value, 1);
const percent2 = (value: number | undefined) => `${amount2(value)}%`;

function heading(title: string, label: string, generatedOn: string): CsvRow[] {
  return [[title, label], ['Generated On', generatedOn], []];
}

export function salesExportRows(report: SalesReport, label: string, generatedOn: string): CsvRow[] {
  return [
    ['Sales Summary Report', label],
    ['Generated On', generatedOn],
    [],
    ['Key Metric', 'Value'],
    ['Gross Revenue (₹)', amount2(report.grossRevenue)],
    ['Total Discounts (₹)', amount2(report.discountTotal)],
    ['Net Revenue (₹)', amount2(report.netRevenue)],
    ['GST Collected (₹)', amount2(report.gstCollected)],
    ['Total Orders', report.totalOrders],
    ['Average Order Value (₹)', amount2(report.avgOrderValue)],
    [],
    ['--- ORDER TYPE BREAKDOWN ---'],
    ['Order Type', 'Count', 'Revenue (₹)'],
    ...report.ordersByType.map((t) => [t.type, t.count, amount2(t.revenue)]),
    [],
    ['--- PAYMENT MODES ---'],
    ['Mode', 'Count', 'Amount (₹)'],
    ...report.paymentModeSplit.map((p) => [p.mode, p.count, amount2(p.amount)]),
    [],
    ['--- REVENUE BY CATEGORY ---'],
    ['Category', 'Quantity Sold', 'Amount (₹)'],
    ...report.revenueByCategory.map((c) => [c.category, c.quantity, amount2(c.amount)]),
    [],
    ['--- ITEM COST & MARGIN BREAKDOWN ---'],
    ['Item Name', 'Qty Sold', 'Selling Price (₹)', 'Total Revenue (₹)', 'Raw Cost/Unit (₹)', 'Total Raw Cost (₹)', 'Gross Profit (₹)', 'Margin %'],
    ...report.itemCostBreakdown.map((i) => [
      i.name,
      i.quantitySold,
      amount2(i.sellingPrice),
      amount2(i.totalRevenue),
      amount2(i.rawCostPerUnit),
      amount2(i.totalRawCost),
      amount2(i.grossProfit),
      margin1(i.marginPercent),
    ]),
  ];
}

export function productExportRows(report: ItemSalesReport, label: string, generatedOn: string): CsvRow[] {
  const itemHeader: CsvRow = ['Item Name', 'Quantity Sold', 'Total Revenue (₹)'];
  const figures = (list: ItemSalesReport['topByRevenue']) => list.map((i) => [i.name, i.quantity, amount2(i.revenue)]);
  return [
    ...heading('Product Sales Mix Report', label, generatedOn),
    ['--- TOP ITEMS BY REVENUE ---'],
    itemHeader,
    ...figures(report.topByRevenue),
    [],
    ['--- TOP ITEMS BY QUANTITY ---'],
    itemHeader,
    ...figures(report.topByQuantity),
    [],
    ['--- SLOW MOVING / WORST PERFORMERS ---'],
    itemHeader,
    ...figures(report.worstPerformers),
    [],
    ['--- NEVER ORDERED ITEMS ---'],
    ['Item Name'],
    ...report.neverOrdered.map((name) => [name]),
    [],
    ['--- PEAK ORDER TIME PER ITEM ---'],
    ['Item Name', 'Peak Hour (24h)', 'Peak Order Count'],
    ...report.peakTimePerItem.map((p) => [p.name, `${p.peakHour}:00`, p.peakCount]),
  ];
}

export function foodCostExportRows(report: FoodCostReport, label: string, generatedOn: string): CsvRow[] {
  return [
    ...heading('Food Cost & Inventory Report', label, generatedOn),
    ['Overall Food Cost %', percent2(report.overallFoodCostPercent)],
    ['Estimated Waste Value (₹)', amount2(report.wasteValue)],
    [],
    ['--- FOOD COST BY CATEGORY ---'],
    ['Category', 'Cost %', 'Raw Cost (₹)', 'Revenue (₹)'],
    ...report.byCategoryFoodCost.map((c) => [c.category, percent2(c.costPercent), amount2(c.rawCost), amount2(c.revenue)]),
    [],
    ['--- TOP CONSUMED RAW MATERIALS ---'],
    ['Raw Material', 'Quantity Consumed', 'Unit', 'Total Cost (₹)'],
    ...report.topConsumedRaw.map((r) => [r.name, amount2(r.quantity), r.unit, amount2(r.cost)]),
    [],
    ['--- LOW STOCK ALERTS ---'],
    ['Item Name', 'Current Stock', 'Min Level', 'Unit', 'Suggested Reorder Qty'],
    ...report.lowStockItems.map((s) => [s.name, s.currentStock, s.minLevel, s.unit, s.suggestedOrder]),
  ];
}

export function profitLossExportRows(
  report: ProfitLossReport,
  expenses: readonly Expense[],
  label: string,
  generatedOn: string,
): CsvRow[] {
  return [
    ...heading('Profit & Loss Statement', label, generatedOn),
    ['Financial Summary', 'Amount (₹)'],
    ['Gross Sales', amount2(report.grossSales)],
    ['Total Discounts Given', amount2(report.discounts)],
    ['Net Revenue', amount2(report.netRevenue)],
    ['GST Collected', amount2(report.gstCollected)],
    ['Cost of Goods Sold (Raw Materials)', amount2(report.rawMaterialCost)],
    ['Operating Expenses', amount2(report.totalExpenses)],
    ['Net Profit / (Loss)', amount2(report.profit)],
    ['Profit Margin %', percent2(report.profitMargin)],
    [],
    ['--- RECORDED OPERATING EXPENSES ---'],
    ['Expense Category', 'Amount (₹)', 'Date', 'Description'],
    ...expenses.map((e) => [
      e.label || 'Expense',
      amount2(e.amount),
      e.createdAt ? new Date(e.createdAt).toLocaleDateString() : '',
      '',
    ]),
    [],
    ['--- COGS / ITEM BREAKDOWN ---'],
    ['Item Name', 'Qty Sold', 'Revenue (₹)', 'Raw Cost (₹)', 'Gross Profit (₹)', 'Margin %'],
    ...report.cogsBreakdown.map((i) => [
      i.name,
      i.quantitySold,
      amount2(i.totalRevenue),
      amount2(i.totalRawCost),
      amount2(i.grossProfit),
      margin1(i.marginPercent),
    ]),
  ];
}

export function staffExportRows(report: StaffReport, label: string, generatedOn: string): CsvRow[] {
  return [
    ...heading('Staff Performance Report', label, generatedOn),
    ['Staff Member', 'Orders Handled', 'Total Revenue (₹)', 'Avg Order Value (₹)', 'Discounts Given (₹)'],
    ...report.staffPerformance.map((s) => [
      s.staffName || s.staffId,
      s.orderCount,
      amount2(s.revenue),
      amount2(s.avgOrderValue),
      amount2(s.discountGiven),
    ]),
  ];
}

export interface HeldReports {
  salesReport?: SalesReport;
  itemSalesReport?: ItemSalesReport;
  foodCostReport?: FoodCostReport;
  staffReport?: StaffReport;
  plReport?: ProfitLossReport;
}

export interface ChosenExport {
  prefix: string;
  rows: CsvRow[];
}

/** The export of the open tab; a tab whose report is not loaded yet falls back to the sales export. */
export function chooseReportExport(
  path: string,
  reports: HeldReports,
  expenses: readonly Expense[],
  label: string,
  generatedOn: string,
): ChosenExport | null {
  if (path.includes('/items') && reports.itemSalesReport) {
    return { prefix: 'Product_Sales_', rows: productExportRows(reports.itemSalesReport, label, generatedOn) };
  }
  if (path.includes('/food-cost') && reports.foodCostReport) {
    return { prefix: 'Food_Cost_', rows: foodCostExportRows(reports.foodCostReport, label, generatedOn) };
  }
  if (path.includes('/pl') && reports.plReport) {
    return { prefix: 'Profit_Loss_', rows: profitLossExportRows(reports.plReport, expenses, label, generatedOn) };
  }
  if (path.includes('/staff') && reports.staffReport) {
    return { prefix: 'Staff_Report_', rows: staffExportRows(reports.staffReport, label, generatedOn) };
  }
  if (reports.salesReport) {
    return { prefix: 'Sales_Report_', rows: salesExportRows(reports.salesReport, label, generatedOn) };
  }
  return null;
}

/** Writes and offers the chosen export; "No Data" / "Export Failed" go to the user through `alert`. */
export function exportReportCsv(
  path: string,
  reports: HeldReports,
  expenses: readonly Expense[],
  label: string,
  alert: (title: string, message: string) => void,
  download: (text: string, fileName: string) => void = downloadCsv,
): void {
  try {
    const chosen = chooseReportExport(path, reports, expenses, label, new Date().toLocaleString());
    if (!chosen) {
      alert('No Data', 'Report data is still loading or unavailable to export.');
      return;
    }
    download(writeReportCsv(chosen.rows), reportCsvFileName(chosen.prefix, label));
  } catch (error) {
    alert('Export Failed', `Could not export CSV: ${error instanceof Error ? error.message : String(error)}`);
  }
}
