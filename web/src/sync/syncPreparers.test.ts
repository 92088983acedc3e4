// The conflict rule and time reading the menu merge stands on.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { getTimestamp, shouldOverwrite } from './syncService';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('getTimestamp', () => {
  it.each([
    ['absent', undefined, 42],
    ['null', null, 42],
    ['empty text', '', 42],
    ['milliseconds', 1_700_000_000_000, 1_700_000_000_000],
    ['seconds', 1_700_000_000, 1_700_000_000_000],
    ['just below the seconds range', 999_999_999, 999_999_999],
    ['the end of the seconds range', 10_000_000_000, 10_000_000_000],
    ['a date text', '2026-12-13T10:00:00.000Z', Date.UTC(2026, 11, 13, 10)],
    ['unreadable text', 'yesterday-ish', 42],
    ['another type', { at: 1 }, 42],
  ])('%s', (_case, value, expected) => {
    expect(getTimestamp(value, 42)).toBe(expected);
  });
});

describe('shouldOverwrite', () => {
  const at = (ms: number) => ({ updated_at: ms });
  it.each([
    ['no local row', null, at(1), 'menu_items', true, true],
    ['no pending change', at(50_000), at(1), 'menu_items', false, true],
    ['pending, equal times', at(50_000), at(50_000), 'menu_items', true, true],
    ['pending, cloud 11 s newer', at(50_000), at(61_000), 'menu_items', true, true],
    ['pending, cloud 1 s newer', at(50_000), at(51_000), 'menu_items', true, false],
    ['pending, cloud in seconds and older', at(1_700_000_005_000), { updated_at: 1_700_000_000 }, 'categories', true, false],
    ['closed order against an open cloud status', { id: 'o1', status: 'paid' }, { status: 'ACTIVE' }, 'orders', false, false],
    ['pending billed order against cloud active', { id: 'o1', status: 'BILLED', ...at(1) }, { status: 'ACTIVE', ...at(99_999) }, 'orders', true, false],
  ])('%s', (_case, local, cloud, table, pending, expected) => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    expect(shouldOverwrite(local, cloud, table, pending)).toBe(expected);
  });
});
