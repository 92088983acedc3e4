/*
 * The guest groups the campaign screen and the directory target. The three stored-figure segments
 * are conditions on one column each; the birthday list needs the date arithmetic below and is
 * filtered here.
 */
import { Q } from '../shell/bridge/dbBridge';
import type { QueryCondition } from '../shell/bridge/nativeTypes';

export type SegmentKey = 'vip' | 'lapsed' | 'frequent' | 'birthday';

export const VIP_MIN_SPENT = 5000;
export const FREQUENT_MIN_VISITS = 5;
export const LAPSED_AFTER_MS = 2_592_000_000; // 30 days
export const BIRTHDAY_WINDOW_DAYS = 8; // today and the next 7 days

type FigureSegment = Exclude<SegmentKey, 'birthday'>;

/** A figure segment: one stored column compared with a bound (which may depend on the time). */
const FIGURE_SEGMENTS: Record<FigureSegment, { column: string; atLeast: boolean; bound: (now: number) => number }> = {
  vip: { column: 'total_spent', atLeast: true, bound: () => VIP_MIN_SPENT },
  // A guest who never visited has no last visit, which SQL's comparison leaves out.
  lapsed: { column: 'last_visit_at', atLeast: false, bound: (now) => now - LAPSED_AFTER_MS },
  frequent: { column: 'total_visits', atLeast: true, bound: () => FREQUENT_MIN_VISITS },
};

const figureSegment = (key: string) => (Object.hasOwn(FIGURE_SEGMENTS, key) ? FIGURE_SEGMENTS[key as FigureSegment] : null);

/** The condition of a figure segment, or null for the birthday list (any other key). */
export function segmentCondition(key: string, now: number): QueryCondition | null {
  const segment = figureSegment(key);
  if (!segment) return null;
  const bound = segment.bound(now);
  return Q.where(segment.column, segment.atLeast ? Q.gte(bound) : Q.lt(bound));
}

/** The same condition as SQL text with its one bound value, for reads written as statements. */
export function segmentSql(key: string, now: number): { sql: string; params: number[] } | null {
  const segment = figureSegment(key);
  if (!segment) return null;
  return { sql: `${segment.column} ${segment.atLeast ? '>=' : '<'} ?`, params: [segment.bound(now)] };
}

// A birthday number is milliseconds above this, seconds at or below it.
const SECONDS_LIMIT = 1e11;
const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
const DIGITS = /^-?\d+(\.\d+)?$/;

/**
 * The birthday as a local date, or null when missing or unreadable. A number (also one the text
 * column turned into digits) is a time in ms or s; a plain "yyyy-mm-dd" is that calendar day, as
 * the guest gave it, whatever the zone; any other text is parsed as a date.
 */
export function birthdayDate(value: unknown): Date | null {
  if (value === undefined || value === null || value === '') return null;
  let date: Date;
  if (typeof value === 'number' || (typeof value === 'string' && DIGITS.test(value.trim()))) {
    const number = Number(value);
    date = new Date(number > SECONDS_LIMIT ? number : number * 1000);
  } else if (typeof value === 'string') {
    const dateOnly = DATE_ONLY.exec(value.trim());
    date = dateOnly ? new Date(Number(dateOnly[1]), Number(dateOnly[2]) - 1, Number(dateOnly[3])) : new Date(value);
  } else {
    return null;
  }
  return Number.isNaN(date.getTime()) ? null : date;
}

const monthDay = (date: Date) => `${date.getMonth()}-${date.getDate()}`;

/** The local month-days from today to today + 7, across the year's end. */
export function birthdayWindow(now: number): Set<string> {
  const days = new Set<string>();
  const today = new Date(now);
  for (let offset = 0; offset < BIRTHDAY_WINDOW_DAYS; offset += 1) {
    days.add(monthDay(new Date(today.getFullYear(), today.getMonth(), today.getDate() + offset)));
  }
  return days;
}

export function hasBirthdayWithin(window: Set<string>, birthday: unknown): boolean {
  const date = birthdayDate(birthday);
  return date !== null && window.has(monthDay(date));
}
