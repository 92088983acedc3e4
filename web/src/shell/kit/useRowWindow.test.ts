// Which rows of a long list are drawn for a given scroll position, and the spacers that stand for
// the rest: their heights always add up to the whole list's.
import { describe, expect, it } from 'vitest';
import { rowWindow, UNMEASURED_ROWS } from './useRowWindow';

describe('rowWindow', () => {
  // 1,000 rows of 50 px, 2 rows of overscan; the view is 0..500 in window coordinates.
  it.each([
    ['list starting inside the view', 300, 0, 500, { first: 0, end: 6 }],
    ['list scrolled to row 100', -5000, 0, 500, { first: 98, end: 112 }],
    ['a part row in view counts whole', -5025, 0, 500, { first: 98, end: 113 }],
    ['bottom of the list', -49700, 0, 500, { first: 992, end: 1000 }],
    ['list entirely below the view', 900, 0, 500, { first: 0, end: 0 }],
    ['list entirely above the view', -60000, 0, 500, { first: 1000, end: 1000 }],
    ['nothing laid out: the first rows', 0, 0, 0, { first: 0, end: UNMEASURED_ROWS }],
  ])('%s', (_, listTop, viewTop, viewBottom, expected) => {
    const shown = rowWindow(1000, 50, 2, listTop, viewTop, viewBottom);
    expect({ first: shown.first, end: shown.end }).toEqual(expected);
    expect(shown.before).toBe(shown.first * 50);
    expect(shown.before + (shown.end - shown.first) * 50 + shown.after).toBe(1000 * 50);
  });

  it('draws no more rows than a short list has', () => {
    expect(rowWindow(3, 50, 6, 0, 0, 800)).toEqual({ first: 0, end: 3, before: 0, after: 0 });
    expect(rowWindow(3, 50, 6, 0, 0, 0)).toEqual({ first: 0, end: 3, before: 0, after: 0 });
  });
});
