// The Z-report: mapping of the sales report, and backup → print → audit → alert in every outcome.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildZReportData, printZReport } from './zReport';
import { sampleSalesReport } from './reportTestData';

const audit = vi.hoisted(() => ({ record: vi.fn() }));
vi.mock('../session/auditLog', () => ({ recordAuditLogSafe: audit.record }));

describe('buildZReportData', () => {
  it('maps modes in upper case, tenders split payments only through their parts and ignores unknown modes', () => {
    const data = buildZReportData(sampleSalesReport(), '', new Date(2026, 2, 10));
    expect(data).toMatchObject({
      restaurantName: 'Tamrix',
      shiftStart: '00:00',
      shiftEnd: '23:59',
      totalRevenue: 1250.5,
      cashRevenue: 400 + 300,
      upiRevenue: 100 + 200,
      cardRevenue: 0,
      netBankingRevenue: 0,
      dueRevenue: 0,
      splitCashRevenue: 300,
      splitUpiRevenue: 200,
      splitUnallocatedRevenue: 90,
      topItems: [{ name: '=HYPERLINK("x")', quantity: 2, revenue: 200 }],
      categoryBreakdown: [{ category: 'Mains', revenue: 1000, orders: 7 }],
    });
  });

  it('falls back to net revenue when there is no gross', () => {
    expect(buildZReportData(sampleSalesReport({ grossRevenue: 0 }), 'Cafe').totalRevenue).toBe(1200.5);
  });
});

describe('printZReport', () => {
  const calls: string[] = [];
  let alert: ReturnType<typeof vi.fn<(title: string, message: string) => void>>;
  beforeEach(() => {
    calls.length = 0;
    alert = vi.fn((title: string) => {
      calls.push(`alert:${title}`);
    });
    audit.record.mockReset().mockImplementation(async () => {
      calls.push('audit');
    });
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  const run = (backup: () => Promise<unknown>, print: () => Promise<boolean>) =>
    printZReport(sampleSalesReport(), 'week', {
      createBackup: async () => {
        calls.push('backup');
        return backup();
      },
      paperWidth: undefined,
      printBill: async (...args) => {
        calls.push('print');
        expect(args[1]).toBeUndefined();
        expect(args[2]).toBe(true);
        return print();
      },
      restaurantName: 'Cafe',
      alert,
    });

  it('asks to wait while no sales report is loaded', async () => {
    await printZReport(undefined, 'today', { printBill: vi.fn(), restaurantName: '', alert });
    expect(alert).toHaveBeenCalledWith('Report Loading', 'Please wait until sales data is loaded before printing Z-Report.');
  });

  it.each([
    ['success', async () => ({ success: true }), async () => true, 'Success', 'Z-Report printed successfully.'],
    ['backup refused', async () => ({ success: false, error: 'disk full' }), async () => true, 'Success', 'Z-Report printed successfully.'],
    ['backup rejects', async () => Promise.reject(new Error('io')), async () => false, 'Alert', 'Could not print Z-Report, but text printed to terminal log.'],
  ])('%s: backup, print, audit, then the alert', async (_name, backup, print, title, message) => {
    await run(backup, print);
    expect(calls).toEqual(['backup', 'print', 'audit', `alert:${title}`]);
    expect(alert).toHaveBeenCalledWith(title, message);
    expect(audit.record).toHaveBeenCalledWith(
      expect.objectContaining({
        action: 'DAY_CLOSE_Z_REPORT',
        entityType: 'reports',
        entityId: expect.stringMatching(/^zreport_\d+$/),
        payload: { totalRevenue: 1250.5, totalOrders: 4, period: 'week' },
      }),
    );
  });

  it('a failing audit only notes it in the console', async () => {
    audit.record.mockRejectedValue(new Error('db locked'));
    await run(async () => ({ success: true }), async () => true);
    expect(console.warn).toHaveBeenCalledWith('[Reports] Failed to record DAY_CLOSE_Z_REPORT audit log:', expect.any(Error));
    expect(alert).toHaveBeenCalledWith('Success', 'Z-Report printed successfully.');
  });

  it('never calls a refused backup taken', async () => {
    await run(async () => ({ success: false, error: 'disk full' }), async () => true);
    expect(console.warn).toHaveBeenCalledWith('[Reports] Day-end backup snapshot warning:', 'disk full');
    expect(console.log).not.toHaveBeenCalledWith('[Reports] Automated daily database backup snapshot taken successfully.');
  });

  it('prints the text to the log when not printed', async () => {
    await run(async () => ({ success: true }), async () => false);
    const logged = vi.mocked(console.log).mock.calls.map((c) => String(c[0]));
    expect(logged.some((line) => line.startsWith('[PRINT SKIPPED] Z-Report:\n') && line.includes('Cafe'))).toBe(true);
  });

  it('a print that throws is still audited, then gives "Print Error"', async () => {
    await run(async () => ({ success: true }), async () => Promise.reject(new Error('paper jam')));
    expect(calls).toEqual(['backup', 'print', 'audit', 'alert:Print Error']);
    expect(alert).toHaveBeenCalledWith('Print Error', 'Failed to generate or print Z-Report: paper jam');
    expect(console.error).toHaveBeenCalledWith('[ReportsLayout] Z-Report print error:', expect.any(Error));
  });
});
