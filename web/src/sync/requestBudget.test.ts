import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { requestBudget } from './requestBudget';

// The tests run in Asia/Kolkata (UTC+05:30): 02:00 there on 2 March is still 1 March in UTC.
const LATE_UTC_DAY = Date.parse('2025-03-01T20:30:00Z');

const storeBudget = (record: unknown) => localStorage.setItem('sync.requestBudget', JSON.stringify(record));
const stored = () => JSON.parse(localStorage.getItem('sync.requestBudget') ?? 'null') as Record<string, unknown>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(LATE_UTC_DAY);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the day record', () => {
  it('counts for the UTC day whatever the local date, and renews on the next UTC day', () => {
    expect(new Date().getDate()).toBe(2); // local date already 2 March
    expect(requestBudget.getState()).toEqual({ date: '2025-03-01', pullCount: 0, pushCount: 0, lastReset: LATE_UTC_DAY });
    requestBudget.recordPush();
    expect(requestBudget.consumePull()).toBe(true);
    expect(stored()).toMatchObject({ date: '2025-03-01', pullCount: 1, pushCount: 1 });

    vi.setSystemTime(Date.parse('2025-03-02T00:00:05Z'));
    expect(requestBudget.getStats()).toMatchObject({ pulls: 0, pushes: 0, total: 0 });
    expect(stored()).toEqual({ date: '2025-03-02', pullCount: 0, pushCount: 0, lastReset: Date.parse('2025-03-02T00:00:05Z') });
  });

  it('replaces an unreadable record', () => {
    for (const bad of ['{not json', '[]', '{"date":"2025-03-01","pullCount":"7","pushCount":0}']) {
      localStorage.setItem('sync.requestBudget', bad);
      expect(requestBudget.getState()).toMatchObject({ date: '2025-03-01', pullCount: 0, pushCount: 0 });
    }
  });
});

describe('remaining, pulls and throttling', () => {
  it('takes the node header over the local count, never below zero', () => {
    storeBudget({ date: '2025-03-01', pullCount: 10, pushCount: 5, lastReset: 0 });
    // [header value, remaining, pull allowed, throttle]
    const cases: Array<[string | null, number, boolean, boolean]> = [
      [null, 99985, true, false],
      ['450', 450, false, true],
      ['501', 501, true, true],
      ['500', 500, false, true],
      ['-20', 0, false, true],
      ['12000', 12000, true, false],
      ['9999', 9999, true, true],
      ['lots', 99981, true, false], // four pulls counted above
    ];
    for (const [header, remaining, pull, throttle] of cases) {
      if (header === null) localStorage.removeItem('sync.nodeBudgetRemaining');
      else localStorage.setItem('sync.nodeBudgetRemaining', header);
      const before = stored().pullCount as number;
      expect([header, requestBudget.remaining(), requestBudget.shouldThrottle()]).toEqual([header, remaining, throttle]);
      expect([header, requestBudget.consumePull()]).toEqual([header, pull]);
      expect([header, stored().pullCount]).toEqual([header, pull ? before + 1 : before]);
    }
    expect(console.warn).toHaveBeenCalledWith('[Budget] Server node quota exhausted (450 remaining). Skipping non-critical pull.');
  });

  it('refuses pulls near the local limit while pushes still count', () => {
    storeBudget({ date: '2025-03-01', pullCount: 60000, pushCount: 39600, lastReset: 0 });
    expect(requestBudget.remaining()).toBe(400);
    expect(requestBudget.consumePull()).toBe(false);
    requestBudget.recordPush();
    expect(stored()).toMatchObject({ pullCount: 60000, pushCount: 39601 });
    expect(requestBudget.getStats()).toEqual({ pulls: 60000, pushes: 39601, total: 99601, nodeRemaining: 399, limit: 100000, percentage: 100 });
  });

  it('reports the share of the quota used', () => {
    // [header value, percentage]; a node with a larger quota than ours has used none of it
    const cases: Array<[string, number]> = [['25000', 75], ['100000', 0], ['0', 100], ['99499', 1], ['150000', 0]];
    for (const [header, percentage] of cases) {
      localStorage.setItem('sync.nodeBudgetRemaining', header);
      expect([header, requestBudget.getStats().percentage]).toEqual([header, percentage]);
    }
  });
});
