// The time windows of the reports, in local time: the business day runs from 06:00 to 05:59:59.999
// of the next calendar day. Both ends of a window are included.

export interface ReportWindow {
  from: number;
  to: number;
}

export type ReportPeriod = 'today' | 'week' | 'month' | 'custom';

/** Reports keep their own fixed cut-off; the shell's configurable business-day start is not used. */
const BUSINESS_DAY_START_HOUR = 6;

function atStartHour(year: number, month: number, day: number): Date {
  return new Date(year, month, day, BUSINESS_DAY_START_HOUR, 0, 0, 0);
}

/** The business day that contains `date`. */
export function getBusinessDayRange(date: Date | number = new Date()): ReportWindow {
  const at = new Date(date);
  let start = atStartHour(at.getFullYear(), at.getMonth(), at.getDate());
  if (at.getTime() < start.getTime()) start = atStartHour(at.getFullYear(), at.getMonth(), at.getDate() - 1);
  // One calendar day later, not 24 hours: a day with a clock change is still one business day.
  const next = atStartHour(start.getFullYear(), start.getMonth(), start.getDate() + 1);
  return { from: start.getTime(), to: next.getTime() - 1 };
}

/** The window of a period; any period not listed is "today". Dates count only for "custom". */
export function getReportDateRange(period: string, startDate?: Date | number, endDate?: Date | number): ReportWindow {
  const now = new Date();
  const tomorrowEnd = atStartHour(now.getFullYear(), now.getMonth(), now.getDate() + 1).getTime() - 1;
  switch (period) {
    case 'week':
      return { from: atStartHour(now.getFullYear(), now.getMonth(), now.getDate() - 7).getTime(), to: tomorrowEnd };
    case 'month':
      return { from: atStartHour(now.getFullYear(), now.getMonth(), 1).getTime(), to: tomorrowEnd };
    case 'custom':
      return {
        from: startDate === undefined ? now.getTime() : new Date(startDate).getTime(),
        to: endDate === undefined ? now.getTime() : new Date(endDate).getTime(),
      };
    default:
      return getBusinessDayRange(now);
  }
}

/** The local calendar date of an instant as "YYYY-MM-DD". */
export function localDateText(at: Date | number): string {
  const date = new Date(at);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}
