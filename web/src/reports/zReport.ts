// "Print Z-Report": a database backup first, then the day-end text on the bill printer, then an
// audit entry. Reads the loaded sales report; closes nothing.
import type { ZReportData } from '../print/zReportFormatter';
import type { SalesReport } from './reportService';
import type { ReportPeriodKey } from './reportPeriods';

type Alert = (title: string, message: string) => void;

function modeTotal(report: SalesReport, modes: readonly string[]): number {
  return report.paymentModeSplit
    .filter((entry) => modes.includes(String(entry.mode ?? '').toUpperCase()))
    .reduce((sum, entry) => sum + (entry.amount || 0), 0);
}

function firstModeAmount(report: SalesReport, mode: string): number {
  return report.paymentModeSplit.find((entry) => String(entry.mode ?? '').toUpperCase() === mode)?.amount ?? 0;
}

/** The day-end figures; "SPLIT" and "SPLIT_PAYMENT" enter only through their split totals. */
export function buildZReportData(report: SalesReport, restaurantName: string, now: Date = new Date()): ZReportData {
  const splitCash = report.splitCashTotal || 0;
  const splitUpi = report.splitUpiTotal || 0;
  return {
    restaurantName: restaurantName || 'Tamrix',
    date: now,
    shiftStart: '00:00',
    shiftEnd: '23:59',
    totalRevenue: report.grossRevenue || report.netRevenue || 0,
    totalOrders: report.totalOrders || 0,
    avgOrderValue: report.avgOrderValue || 0,
    cashRevenue: firstModeAmount(report, 'CASH') + splitCash,
    cardRevenue: firstModeAmount(report, 'CARD'),
    netBankingRevenue: modeTotal(report, ['NET_BANKING', 'NET BANKING', 'NETBANKING']),
    loyaltyRevenue: modeTotal(report, ['LOYALTY_POINTS', 'LOYALTY', 'POINTS']),
    upiRevenue: modeTotal(report, ['UPI', 'PHONEPE', 'PAYTM']) + splitUpi,
    dueRevenue: modeTotal(report, ['DUE', 'DUES']),
    splitCashRevenue: splitCash,
    splitUpiRevenue: splitUpi,
    splitUnallocatedRevenue: report.splitUnallocatedTotal || 0,
    gstCollected: report.gstCollected || 0,
    discountTotal: report.discountTotal || 0,
    topItems: report.itemCostBreakdown.map((line) => ({ name: line.name, quantity: line.quantitySold, revenue: line.totalRevenue })),
    categoryBreakdown: report.revenueByCategory.map((entry) => ({
      category: entry.category,
      revenue: entry.amount,
      orders: entry.quantity,
    })),
  };
}

export interface ZReportDeps {
  createBackup?: () => Promise<{ success?: boolean; error?: string } | unknown>;
  paperWidth?: number;
  printBill: (text: string, orderId?: string, skipLogo?: boolean) => Promise<boolean>;
  restaurantName: string;
  alert: Alert;
}

export async function printZReport(
  report: SalesReport | undefined,
  period: ReportPeriodKey,
  deps: ZReportDeps,
): Promise<void> {
  if (!report) {
    deps.alert('Report Loading', 'Please wait until sales data is loaded before printing Z-Report.');
    return;
  }
  if (deps.createBackup) {
    try {
      const answer = (await deps.createBackup()) as { success?: boolean; error?: string } | undefined;
      if (answer && answer.success === false) {
        // A refused backup is not a backup: say so, and close the day anyway.
        console.warn('[Reports] Day-end backup snapshot warning:', answer.error);
      } else {
        console.log('[Reports] Automated daily database backup snapshot taken successfully.');
      }
    } catch (error) {
      console.warn('[Reports] Day-end backup snapshot warning:', error);
    }
  }
  try {
    const { formatZReport } = await import('../print/zReportFormatter');
    const text = formatZReport(buildZReportData(report, deps.restaurantName), deps.paperWidth || 80);
    let printed = false;
    let printFailure: unknown;
    try {
      printed = await deps.printBill(text, undefined, true);
    } catch (error) {
      printFailure = error;
    }
    // The day-end is audited whatever the printer did.
    try {
      const { recordAuditLogSafe } = await import('../session/auditLog');
      await recordAuditLogSafe({
        action: 'DAY_CLOSE_Z_REPORT',
        entityType: 'reports',
        entityId: `zreport_${Date.now()}`,
        payload: { totalRevenue: report.grossRevenue || report.netRevenue, totalOrders: report.totalOrders, period },
      });
    } catch (error) {
      console.warn('[Reports] Failed to record DAY_CLOSE_Z_REPORT audit log:', error);
    }
    if (printFailure !== undefined) throw printFailure;
    if (printed) {
      deps.alert('Success', 'Z-Report printed successfully.');
    } else {
      console.log(`[PRINT SKIPPED] Z-Report:\n${text}`);
      deps.alert('Alert', 'Could not print Z-Report, but text printed to terminal log.');
    }
  } catch (error) {
    console.error('[ReportsLayout] Z-Report print error:', error);
    deps.alert('Print Error', `Failed to generate or print Z-Report: ${error instanceof Error ? error.message : String(error)}`);
  }
}
