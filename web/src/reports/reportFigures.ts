// The report screens' small calculations: hour labels, the item heat grid, gauge colour,
// waterfall steps, radar values, staff initials and the expense dialog's check.
import { CHART_COLORS } from '../shell/kit/chartColors';
import type { ItemSalesReport, ProfitLossReport, StaffReport } from './reportService';

/** 0 → "12AM", 13 → "1PM". */
export function hourLabel(hour: number): string {
  const twelve = hour % 12 === 0 ? 12 : hour % 12;
  return `${twelve}${hour < 12 ? 'AM' : 'PM'}`;
}

export const palette = (i: number) => CHART_COLORS.palette[i % CHART_COLORS.palette.length];

/**
 * Indian digit grouping, at most 3 decimals. One formatter for every figure: `toLocaleString` with
 * options builds a new one on each call, and a month's table and axes format hundreds of figures.
 */
const groupedIN = new Intl.NumberFormat('en-IN', { maximumFractionDigits: 3 });

/** "₹" with Indian digit grouping, at most 3 decimals. */
export const rupeesIN = (value: number) => `₹${groupedIN.format(value || 0)}`;
export const numberIN = (value: number) => groupedIN.format(value || 0);
export const wholeRupees = (value: number) => `₹${Math.round(value || 0)}`;

export const HEAT_GRID_HOURS = [8, 10, 12, 14, 16, 18, 20, 22, 0, 2, 4, 6] as const;

export interface HeatGrid {
  rows: Array<{ name: string; cells: number[] }>;
  max: number;
}

/** A column lights when it is within an hour of the item's peak; the midnight column also takes 23 and 1. */
export function heatGrid(peaks: ItemSalesReport['peakTimePerItem']): HeatGrid {
  const rows = peaks.slice(0, 8).map((peak) => ({
    name: peak.name,
    cells: HEAT_GRID_HOURS.map((hour) =>
      Math.abs(hour - peak.peakHour) <= 1 || (hour === 0 && [23, 0, 1].includes(peak.peakHour)) ? peak.peakCount : 0,
    ),
  }));
  const max = Math.max(1, ...rows.flatMap((row) => row.cells));
  return { rows, max };
}

export function heatOpacity(value: number, max: number): number {
  return value === 0 ? 0.04 : Math.max(0.12, value / max);
}

/** Green below 30, amber 30–40, red above 40. */
export function gaugeColour(percent: number): string {
  if (percent < 30) return '#22c55e';
  if (percent <= 40) return '#f59e0b';
  return '#f43f5e';
}

export type MarginBand = 'good' | 'fair' | 'poor';
/** Screens' margin colours: green from `good`, amber from `fair`, red below. */
export function marginBand(margin: number, good: number, fair: number): MarginBand {
  if (margin >= good) return 'good';
  if (margin >= fair) return 'fair';
  return 'poor';
}

export interface WaterfallStep {
  label: string;
  value: number;
  isTotal: boolean;
  /** The bar runs from `base` to `top`. */
  base: number;
  top: number;
  running: number;
  colour: string;
}

export function waterfallSteps(report: ProfitLossReport): WaterfallStep[] {
  const steps: Array<{ label: string; value: number; isTotal: boolean }> = [
    { label: 'Gross Sales', value: report.grossSales, isTotal: false },
    { label: 'Discounts', value: -report.discounts, isTotal: false },
    { label: 'GST Deduct', value: -report.gstCollected, isTotal: false },
    { label: 'Net Revenue', value: report.netRevenue, isTotal: true },
    { label: 'COGS Cost', value: -report.rawMaterialCost, isTotal: false },
    { label: 'Other Exp', value: -(report.totalExpenses - report.rawMaterialCost), isTotal: false },
    { label: 'Net Profit', value: report.profit, isTotal: true },
  ];
  let running = 0;
  return steps.map((step, index) => {
    if (step.isTotal) {
      if (index === 0) running = step.value;
      return { ...step, base: 0, top: running, running, colour: CHART_COLORS.primary };
    }
    const before = running;
    running += step.value;
    return {
      ...step,
      base: Math.min(before, running),
      top: Math.max(before, running),
      running,
      colour: step.value >= 0 ? CHART_COLORS.green : CHART_COLORS.red,
    };
  });
}

export const RADAR_AXES = [
  { axis: 'Orders Count', field: 'orderCount' },
  { axis: 'Net Revenue', field: 'revenue' },
  { axis: 'Avg Ticket', field: 'avgOrderValue' },
  { axis: 'Discounts Given', field: 'discountGiven' },
] as const;

/** The staff drawn on the radar: the first three. */
export const radarStaff = (staff: StaffReport['staffPerformance']) => staff.slice(0, 3);

/**
 * One row per axis; each of the first three members scored against the best of all staff. Scores
 * are keyed by staff id (two staff may share a name); the chart labels each shape by name.
 */
export function radarRows(staff: StaffReport['staffPerformance']): Array<Record<string, string | number>> {
  const shown = radarStaff(staff);
  return RADAR_AXES.map(({ axis, field }) => {
    const max = Math.max(1, ...staff.map((member) => member[field]));
    const row: Record<string, string | number> = { axis };
    for (const member of shown) row[member.staffId] = Math.round((member[field] / max) * 100);
    return row;
  });
}

/**
 * A React key for a report row of a dish: its menu item id when the row carries one, else its name
 * with its place, so two dishes of one name never draw as one row.
 */
export function itemRowKey(row: { id?: string; name: string }, index: number): string {
  return row.id ? `id:${row.id}` : `${index}:${row.name}`;
}

/** First letters of the first two words, upper case; "" when the name has none. */
export function staffInitials(name: string): string {
  return name
    .split(' ')
    .filter((word) => word !== '')
    .slice(0, 2)
    .map((word) => word[0].toUpperCase())
    .join('');
}

/** The expense dialog's entry, or null when the label is blank or the amount is not above 0. */
export function parseExpenseEntry(label: string, amountText: string): { label: string; amount: number } | null {
  const amount = parseFloat(amountText);
  const trimmed = label.trim();
  if (trimmed === '' || Number.isNaN(amount) || amount <= 0) return null;
  return { label: trimmed, amount };
}
