import { describe, expect, it } from 'vitest';
import {
  formatDate,
  formatDateTime,
  formatOrderNumber,
  formatTime,
  getBusinessDayStart,
  SHIFT_CUTOFF_HOUR_KEY,
} from './formatting';

const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0, ms = 0) => new Date(y, mo - 1, d, h, mi, s, ms);

describe('test time zone', () => {
  it('runs in India Standard Time, so local-time results below are meaningful', () => {
    expect(process.env.TZ).toBe('Asia/Kolkata');
    expect(local(2024, 1, 5).getTimezoneOffset()).toBe(-330);
    expect(new Date('2024-01-05T00:00:00Z').getHours()).toBe(5);
  });
});

describe('formatTime', () => {
  it.each([
    [local(2024, 1, 5, 9, 5), '9:05 am'],
    [local(2024, 1, 5, 0, 7), '12:07 am'],
    [local(2024, 1, 5, 12, 30), '12:30 pm'],
    [local(2024, 1, 5, 23, 59, 59), '11:59 pm'],
  ])('%s -> %s', (date, text) => {
    expect(formatTime(date)).toBe(text);
  });

  it('parses a date text and shows it in local time', () => {
    expect(formatTime('2024-01-05T03:35:00Z')).toBe('9:05 am');
  });

  it('does not throw on an unparseable text', () => {
    expect(formatTime('not a date')).toBe('Invalid Date');
  });
});

describe('formatDate', () => {
  it.each([
    [local(2024, 1, 5), '05/01/24'],
    [local(1999, 12, 31, 23, 59), '31/12/99'],
    [local(2000, 1, 1), '01/01/00'],
    // 20:00 UTC on 31 Dec is already 1 Jan in India
    ['2023-12-31T20:00:00Z', '01/01/24'],
    ['garbage', 'NaN/NaN/aN'],
  ])('%s -> %s', (value, text) => {
    expect(formatDate(value)).toBe(text);
  });

  it('formatDateTime joins both parts of one value', () => {
    expect(formatDateTime(local(2024, 1, 5, 9, 5))).toBe('05/01/24 9:05 am');
    expect(formatDateTime('2024-01-05T18:30:00Z')).toBe('06/01/24 12:00 am');
  });
});

describe('getBusinessDayStart', () => {
  it.each([
    ['at the cut-off instant', local(2024, 1, 5, 6), local(2024, 1, 5, 6)],
    ['one millisecond before it', local(2024, 1, 5, 5, 59, 59, 999), local(2024, 1, 4, 6)],
    ['a second before it', local(2024, 1, 5, 5, 59, 59), local(2024, 1, 4, 6)],
    ['late evening', local(2024, 1, 5, 23, 30), local(2024, 1, 5, 6)],
    ['early morning of the 1st', local(2024, 3, 1, 2), local(2024, 2, 29, 6)],
  ])('default hour 6, %s', (_name, date, start) => {
    expect(getBusinessDayStart(date)).toEqual(start);
  });

  it.each([
    [undefined, local(2024, 1, 5, 5, 0), local(2024, 1, 4, 6)],
    ['', local(2024, 1, 5, 5, 0), local(2024, 1, 4, 6)],
    ['evening', local(2024, 1, 5, 5, 0), local(2024, 1, 4, 6)],
    ['0', local(2024, 1, 5, 0, 30), local(2024, 1, 5, 0)],
    ['0', local(2024, 1, 4, 23, 59), local(2024, 1, 4, 0)],
    ['4', local(2024, 1, 5, 3, 59), local(2024, 1, 4, 4)],
    ['4', local(2024, 1, 5, 4, 0), local(2024, 1, 5, 4)],
    ['7.5', local(2024, 1, 5, 7, 10), local(2024, 1, 5, 7)],
    ['7am', local(2024, 1, 5, 6, 59), local(2024, 1, 4, 7)],
    [' +5', local(2024, 1, 5, 5, 0), local(2024, 1, 5, 5)],
  ])('cut-off hour stored as %j', (stored, date, start) => {
    if (stored !== undefined) localStorage.setItem(SHIFT_CUTOFF_HOUR_KEY, stored);
    expect(getBusinessDayStart(date)).toEqual(start);
  });

  it('reads the hour on every call and never changes its argument', () => {
    const date = local(2024, 1, 5, 5, 30);
    const before = date.getTime();
    expect(getBusinessDayStart(date)).toEqual(local(2024, 1, 4, 6));
    localStorage.setItem(SHIFT_CUTOFF_HOUR_KEY, '5');
    expect(getBusinessDayStart(date)).toEqual(local(2024, 1, 5, 5));
    expect(date.getTime()).toBe(before);
  });

  it('defaults to now', () => {
    const start = getBusinessDayStart();
    const now = Date.now();
    expect(start.getTime()).toBeLessThanOrEqual(now);
    expect(now - start.getTime()).toBeLessThan(25 * 3600 * 1000);
    expect([start.getHours(), start.getMinutes(), start.getSeconds(), start.getMilliseconds()]).toEqual([6, 0, 0, 0]);
  });
});

describe('formatOrderNumber', () => {
  const dayBase = 240105 * 100000;
  it.each([
    ['no order', undefined, '#--'],
    ['null', null, '#--'],
    ['positive dailySeq wins', { dailySeq: 7, orderNumber: dayBase + 12 }, '#7'],
    ['dailySeq 0 falls through', { dailySeq: 0, orderNumber: dayBase + 12 }, '#12'],
    ['dailySeq null falls through', { dailySeq: null, orderNumber: dayBase + 12 }, '#12'],
    ['sequence part 0 shows the whole number', { orderNumber: dayBase }, `#${dayBase}`],
    ['exactly 100000', { orderNumber: 100000 }, '#100000'],
    ['100001', { orderNumber: 100001 }, '#1'],
    ['small number', { orderNumber: 57 }, '#57'],
    ['orderNumber 0', { orderNumber: 0 }, '#New'],
    ['no number yet', {}, '#New'],
    ['number held as text', { orderNumber: '24010500012' }, '#New'],
    ['negative dailySeq and number', { dailySeq: -1, orderNumber: -5 }, '#New'],
  ])('%s', (_name, order, text) => {
    expect(formatOrderNumber(order)).toBe(text);
  });
});
