// The pull's conflict rule and time reading, as tables of cases.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deduplicateRows, getTimestamp, isNewerCopy, shouldOverwrite } from './syncConflict';

const NOW = Date.UTC(2027, 4, 10, 12, 0);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('getTimestamp', () => {
  it('reads seconds, milliseconds, date texts and blanks', () => {
    // [value, fallback, expected]
    const cases: Array<[unknown, number | undefined, number]> = [
      [999_999_999, undefined, 999_999_999], // just below the seconds range: taken as ms
      [1_000_000_000, undefined, 1_000_000_000_000], // first second value
      [9_999_999_999, undefined, 9_999_999_999_000], // last second value
      [10_000_000_000, undefined, 10_000_000_000], // ms from here on
      [1_733_900_000_000, undefined, 1_733_900_000_000],
      [0, 42, 0],
      [-5, 42, -5],
      ['2027-05-10T12:00:05.000Z', undefined, NOW + 5000],
      ['not a date', 42, 42],
      ['not a date', undefined, NOW],
      ['', 42, 42],
      [null, 42, 42],
      [undefined, undefined, NOW],
      [Number.NaN, 42, 42],
      [{}, 42, 42],
    ];
    for (const [value, fallback, expected] of cases) {
      expect([value, getTimestamp(value, fallback)]).toEqual([value, expected]);
    }
  });
});

describe('shouldOverwrite', () => {
  const order = (status: string, updated_at: unknown = NOW) => ({ id: 'o1', status, updated_at });

  it('protects finished local orders and pending local statuses, else compares times', () => {
    // [name, local, cloud, table, pending, expected]
    const cases: Array<[string, Record<string, unknown> | null, Record<string, unknown>, string, boolean, boolean]> = [
      ['no local row', null, order('ACTIVE'), 'orders', true, true],
      ['PAID kept against ACTIVE, no pending', order('PAID'), order('ACTIVE', NOW + 60_000), 'orders', false, false],
      ['PAID kept against ACTIVE, pending', order('PAID'), order('ACTIVE', NOW + 60_000), 'orders', true, false],
      ['cancelled kept against billed (case ignored)', order('cancelled'), order('billed'), 'orders', false, false],
      ['CLOSED kept against PENDING_ACCEPTANCE', order('CLOSED'), order('PENDING_ACCEPTANCE'), 'orders', false, false],
      ['PAID may become VOIDED', order('PAID'), order('VOIDED'), 'orders', false, true],
      ['terminal rule is for orders only', order('PAID'), order('ACTIVE'), 'tables', false, true],
      ['no pending: cloud wins', order('ACTIVE'), order('BILLED', 0), 'orders', false, true],
      ['pending ACTIVE against PENDING_ACCEPTANCE', order('ACTIVE'), order('PENDING_ACCEPTANCE', NOW + 60_000), 'orders', true, false],
      ['pending BILLED against ACTIVE', order('BILLED'), order('ACTIVE', NOW + 60_000), 'orders', true, false],
      ['pending BILLED against ON_HOLD', order('BILLED'), order('ON_HOLD', NOW + 60_000), 'orders', true, false],
      ['pending BILLED against PAID, much newer', order('BILLED'), order('PAID', NOW + 60_000), 'orders', true, true],
      ['pending, equal times', order('ACTIVE'), order('ACTIVE'), 'orders', true, true],
      ['pending, equal times in seconds and ms', order('ACTIVE', 1_800_000_000_000), order('ACTIVE', 1_800_000_000), 'orders', true, true],
      ['pending, local edited 1 s after the cloud', order('ACTIVE', NOW + 1000), order('ACTIVE'), 'orders', true, false],
      ['pending, cloud 10 s newer: local kept', order('ACTIVE'), order('ACTIVE', NOW + 10_000), 'orders', true, false],
      ['pending, cloud 11 s newer', order('ACTIVE'), order('ACTIVE', NOW + 11_000), 'orders', true, true],
      ['pending, cloud time as text', order('ACTIVE'), order('ACTIVE', new Date(NOW + 11_000).toISOString()), 'orders', true, true],
      ['pending, camelCase updatedAt', { id: 'x', updatedAt: NOW }, { id: 'x', updatedAt: NOW + 20_000 }, 'menu_items', true, true],
      ['pending, both times missing count now', { id: 'x' }, { id: 'x' }, 'menu_items', true, true],
    ];
    for (const [name, local, cloud, table, pending, expected] of cases) {
      expect([name, shouldOverwrite(local, cloud, table, pending)]).toEqual([name, expected]);
    }
  });

  it('logs the protection of a finished order', () => {
    const log = vi.mocked(console.log);
    shouldOverwrite(order('PAID'), order('ACTIVE'), 'orders', true);
    expect(log).toHaveBeenCalledWith(
      '[Sync Conflict Resolved] Table: orders, ID: o1. Terminal local status PAID protected from stale server status ACTIVE (hasPending=true).',
    );
  });
});

describe('isNewerCopy (a copy through the LAN hub)', () => {
  const order = (status: string, updated_at: number, settle_id?: string) => ({ status, updated_at, ...(settle_id ? { settle_id } : {}) });
  it.each([
    ['a newer live copy', order('ACTIVE', 1), order('ACTIVE', 2), true],
    ['an older live copy', order('ACTIVE', 2), order('ACTIVE', 1), false],
    ['a live copy of a paid order', order('PAID', 1), order('ACTIVE', 9), false],
    ['a paid copy of a live order, however old', order('ACTIVE', 9), order('PAID', 1), true],
    ['a paid copy of an order cancelled here, however old', order('CANCELLED', 9, 's-b'), order('PAID', 1, 's-a'), true],
    ['a paid copy of an order voided here', order('VOIDED', 9), order('PAID', 1, 's-a'), true],
    ['a cancel of an order paid here, however new', order('PAID', 1, 's-a'), order('CANCELLED', 9), false],
    ['a void of another settle', order('PAID', 1, 's-a'), order('VOIDED', 9, 's-b'), false],
    ['a void of this very settle', order('PAID', 1, 's-a'), order('VOIDED', 9, 's-a'), true],
  ])('%s', (_case, local, incoming, expected) => {
    expect(isNewerCopy(local, incoming, 'orders')).toBe(expected);
  });
});

describe('deduplicateRows', () => {
  it('keeps the first row of each id and every row without one', () => {
    const rows = [{ id: 'a', n: 1 }, { n: 2 }, { id: 'a', n: 3 }, { id: '', n: 4 }, { id: 'b', n: 5 }, { n: 6 }];
    expect(deduplicateRows(rows).map((row) => row.n)).toEqual([1, 2, 4, 5, 6]);
  });
});
