// The reports area's periods: the business day (06:00 to 06:00), the last 7 days and this month.
// Unlike the service's own windows, week and month end at the moment they are chosen.
import { getBusinessDayRange, type ReportWindow } from './reportWindows';
import type { Expense } from './expenseStore';

export type ReportPeriodKey = 'today' | 'week' | 'month';

export const PERIOD_LABELS: Record<ReportPeriodKey, string> = {
  today: 'Today (Shift 6 AM - 6 AM)',
  week: 'Last 7 Days',
  month: 'This Month',
};

export interface LabelledWindow extends ReportWindow {
  label: string;
}

export function periodWindow(period: ReportPeriodKey, now: number = Date.now()): LabelledWindow {
  const at = new Date(now);
  switch (period) {
    case 'week':
      return { from: new Date(at.getFullYear(), at.getMonth(), at.getDate() - 7, 6).getTime(), to: now, label: PERIOD_LABELS.week };
    case 'month':
      return { from: new Date(at.getFullYear(), at.getMonth(), 1, 6).getTime(), to: now, label: PERIOD_LABELS.month };
    default:
      return { ...getBusinessDayRange(at), label: PERIOD_LABELS.today };
  }
}

/** The expenses created within the window, both ends included (no `createdAt` counts as 0). */
export function windowExpenses(expenses: readonly Expense[], window: ReportWindow): Expense[] {
  return expenses.filter((expense) => {
    const at = expense.createdAt || 0;
    return at >= window.from && at <= window.to;
  });
}
