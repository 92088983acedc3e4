// Windows of the periods and the screens' small calculations.
import { describe, expect, it } from 'vitest';
import { periodWindow, windowExpenses } from './reportPeriods';
import {
  HEAT_GRID_HOURS, gaugeColour, heatGrid, heatOpacity, hourLabel, itemRowKey, marginBand, parseExpenseEntry, radarRows, staffInitials, waterfallSteps,
} from './reportFigures';
import type { Expense } from './expenseStore';
import { samplePlReport, sampleStaffReport } from './reportTestData';

const local = (d: number, h: number, m = 0, s = 0, ms = 0) => new Date(2026, 2, d, h, m, s, ms).getTime();

describe('periodWindow (Asia/Kolkata)', () => {
  it.each([
    ['today before 06:00', 'today', local(10, 5, 59), local(9, 6), local(10, 5, 59, 59, 999), 'Today (Shift 6 AM - 6 AM)'],
    ['today at 06:00', 'today', local(10, 6), local(10, 6), local(11, 5, 59, 59, 999), 'Today (Shift 6 AM - 6 AM)'],
    ['week ends now', 'week', local(10, 5, 30), local(3, 6), local(10, 5, 30), 'Last 7 Days'],
    ['month ends now', 'month', local(10, 23), local(1, 6), local(10, 23), 'This Month'],
  ] as const)('%s', (_name, period, now, from, to, label) => {
    expect(periodWindow(period, now)).toEqual({ from, to, label });
  });

  it('selects expenses by createdAt, both ends included', () => {
    const window = { from: 100, to: 200 };
    const at = (createdAt: number) => ({ id: String(createdAt), label: 'x', amount: 1, date: '', createdAt }) as Expense;
    expect(windowExpenses([at(99), at(100), at(200), at(201), at(0)], window).map((e) => e.createdAt)).toEqual([100, 200]);
  });
});

describe('screen figures', () => {
  it.each([
    [0, '12AM'], [1, '1AM'], [11, '11AM'], [12, '12PM'], [13, '1PM'], [23, '11PM'],
  ])('hour %i reads %s', (hour, label) => expect(hourLabel(hour)).toBe(label));

  it.each([
    [7, [6, 8]],
    [23, [22, 0]],
    [0, [0]],
    [1, [0, 2]],
    [13, [12, 14]],
  ])('a peak at %i lights the columns %j', (peakHour, lit) => {
    const grid = heatGrid([{ name: 'Tea', peakHour, peakCount: 4 }]);
    const litHours = HEAT_GRID_HOURS.filter((_, i) => grid.rows[0].cells[i] === 4);
    expect([...litHours].sort((a, b) => a - b)).toEqual([...lit].sort((a, b) => a - b));
    expect(grid.rows[0].cells.filter((v) => v === 0)).toHaveLength(12 - lit.length);
  });

  it('grid opacity: faint at 0, at least 0.12, scaled by the grid maximum (at least 1)', () => {
    expect(heatOpacity(0, 5)).toBe(0.04);
    expect(heatOpacity(1, 20)).toBe(0.12);
    expect(heatOpacity(5, 10)).toBe(0.5);
    expect(heatGrid([{ name: 'x', peakHour: 3, peakCount: 0 }]).max).toBe(1);
    expect(heatGrid(Array.from({ length: 10 }, (_, i) => ({ name: `i${i}`, peakHour: 8, peakCount: 1 }))).rows).toHaveLength(8);
  });

  it.each([
    [0, '#22c55e'], [29.99, '#22c55e'], [30, '#f59e0b'], [40, '#f59e0b'], [40.01, '#f43f5e'],
  ])('gauge at %s%% is %s', (percent, colour) => expect(gaugeColour(percent)).toBe(colour));

  it.each([
    [60, 'good'], [59.9, 'fair'], [40, 'fair'], [39.9, 'poor'],
  ])('margin %s is %s on the 60/40 scale', (margin, band) => expect(marginBand(margin, 60, 40)).toBe(band));

  it('waterfall: seven steps, totals from 0, floating steps, the GST gap between bar and label', () => {
    const steps = waterfallSteps(samplePlReport());
    expect(steps.map((s) => [s.label, s.value, s.base, s.top])).toEqual([
      ['Gross Sales', 1000, 0, 1000],
      ['Discounts', -100, 900, 1000],
      ['GST Deduct', -45, 855, 900],
      ['Net Revenue', 945, 0, 855],
      ['COGS Cost', -300, 555, 855],
      ['Other Exp', -200, 355, 555],
      ['Net Profit', 445, 0, 355],
    ]);
  });

  it('radar scores the first three against the best of all staff', () => {
    const report = sampleStaffReport();
    report.staffPerformance.push(
      { staffId: 's3', staffName: 'C', orderCount: 6, revenue: 0, discountGiven: 0, avgOrderValue: 0 },
      { staffId: 's4', staffName: 'D', orderCount: 12, revenue: 0, discountGiven: 0, avgOrderValue: 0 },
    );
    const rows = radarRows(report.staffPerformance);
    expect(rows[0]).toEqual({ axis: 'Orders Count', staff_0123456789: 25, staff_2: 8, s3: 50 });
    expect(rows[3]).toEqual({ axis: 'Discounts Given', staff_0123456789: 100, staff_2: 0, s3: 0 });
  });

  it('keeps two top staff of one name apart on the radar, and dishes of one name apart in lists', () => {
    const twins = [
      { staffId: 'a', staffName: 'Ravi', orderCount: 4, revenue: 400, discountGiven: 0, avgOrderValue: 100 },
      { staffId: 'b', staffName: 'Ravi', orderCount: 2, revenue: 100, discountGiven: 0, avgOrderValue: 50 },
    ];
    expect(radarRows(twins)[0]).toEqual({ axis: 'Orders Count', a: 100, b: 50 });
    const keys = [{ name: 'Dal' }, { name: 'Dal' }, { id: 'm1', name: 'Dal' }].map((row, index) => itemRowKey(row, index));
    expect(new Set(keys).size).toBe(3);
  });

  it.each([
    ['Asha Rao Kumar', 'AR'], ['ravi', 'R'], ['', ''], ['  ', ''],
  ])('initials of %j are %j', (name, initials) => expect(staffInitials(name)).toBe(initials));

  it.each([
    ['  Rent ', '500', { label: 'Rent', amount: 500 }],
    ['Power', '12.75', { label: 'Power', amount: 12.75 }],
    ['   ', '500', null],
    ['Rent', '0', null],
    ['Rent', '-5', null],
    ['Rent', '', null],
  ])('expense entry %j / %j', (label, amount, entry) => expect(parseExpenseEntry(label, amount)).toEqual(entry));
});
