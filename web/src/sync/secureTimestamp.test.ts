import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getSecureTimestamp } from './secureTimestamp';

const NOW = Date.parse('2025-03-01T10:00:00Z');
const DAY_MS = 86_400_000;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('getSecureTimestamp', () => {
  it('applies the stored drift, and drops one beyond ten years', () => {
    // [stored drift, expected timestamp, key kept]
    const cases: Array<[string | null, number, boolean]> = [
      [null, NOW, false],
      ['5000', NOW + 5000, true],
      ['-300000', NOW - 300000, true],
      ['not a number', NOW, true],
      [String(3650 * DAY_MS), NOW + 3650 * DAY_MS, true],
      [String(4000 * DAY_MS), NOW, false],
      [String(-4000 * DAY_MS), NOW, false],
    ];
    for (const [stored, expected, kept] of cases) {
      localStorage.clear();
      if (stored !== null) localStorage.setItem('sync.clock_drift', stored);
      expect([stored, getSecureTimestamp()]).toEqual([stored, expected]);
      expect([stored, localStorage.getItem('sync.clock_drift') !== null]).toEqual([stored, kept]);
    }
  });
});
