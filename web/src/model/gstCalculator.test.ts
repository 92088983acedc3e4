import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { calculateGST, computeOrderTotals, getGSTCalculationMode, orderTotalsFromLines, round2 } from './gstCalculator';

const NaNish = Number.NaN;
const text = (value: string) => value as unknown as number;

describe('round2', () => {
  it.each([
    [1.005, 1], // stored just below 1.005
    [1.015, 1.01],
    [0.285, 0.28],
    [4.355, 4.36], // stored just above: up
    [0.125, 0.13], // exactly representable: the half goes up
    [-0.125, -0.12], // halves go upward, not away from zero
    [2.49975, 2.5],
    [10, 10],
  ])('round2(%s) = %s', (input, expected) => {
    expect(round2(input)).toBe(expected);
  });
});

describe('calculateGST', () => {
  const POST = 'POST_DISCOUNT';
  const PRE = 'PRE_DISCOUNT';
  it.each([
    // subtotal, rate, discount, mode, cgst, sgst, gstAmount, total, discountAmount
    ['default rate and mode', [1000], 25, 25, 50, 1050, 0],
    ['tax after the discount', [1000, 5, 100, POST], 22.5, 22.5, 45, 945, 100],
    ['tax before the discount', [1000, 5, 100, PRE], 25, 25, 50, 950, 100],
    ['each half rounds half a paisa up', [99.99, 5], 2.5, 2.5, 5, 104.99, 0],
    ['halves rounded alike, not the sum', [10.1, 5], 0.25, 0.25, 0.5, 10.6, 0],
    ['a half of exactly half a paisa', [1, 1], 0.01, 0.01, 0.02, 1.02, 0],
    ['18% on a paise amount', [333.33, 18], 30, 30, 60, 393.33, 0],
    ['discount above the subtotal, after', [100, 5, 150, POST], 0, 0, 0, 0, 150],
    ['discount above the subtotal, before', [100, 5, 150, PRE], 2.5, 2.5, 5, -45, 150],
    ['omitted rate takes 5', [200, undefined, 0], 5, 5, 10, 210, 0],
    ['NaN rate', [200, NaNish], 0, 0, 0, 200, 0],
    ['negative rate', [200, -5], 0, 0, 0, 200, 0],
    ['text rate', [200, text('5')], 0, 0, 0, 200, 0],
    ['zero rate', [200, 0], 0, 0, 0, 200, 0],
    ['NaN discount', [200, 5, NaNish], 5, 5, 10, 210, 0],
    ['negative discount', [200, 5, -50], 5, 5, 10, 210, 0],
    ['text discount', [200, 5, text('50')], 5, 5, 10, 210, 0],
    ['NaN subtotal', [NaNish, 5], 0, 0, 0, 0, 0],
    ['negative subtotal is not floored', [-100, 5], -2.5, -2.5, -5, -105, 0],
    ['mode text in lower case is not PRE', [1000, 5, 100, 'pre_discount'], 22.5, 22.5, 45, 945, 100],
  ] as Array<[string, Parameters<typeof calculateGST>, number, number, number, number, number]>)(
    '%s',
    (_name, args, cgst, sgst, gstAmount, total, discountAmount) => {
      const result = calculateGST(...args);
      expect(result).toEqual({
        subtotal: Number.isNaN(args[0]) ? 0 : args[0],
        cgst,
        sgst,
        gstAmount,
        total,
        discountAmount,
      });
    },
  );

  // A small seeded generator, so a failure can be replayed.
  function seeded(seed: number) {
    return () => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  it('over random paise amounts: equal halves that sum to the tax, totals by their mode', () => {
    const random = seeded(20261213);
    const rates = [0, 0.25, 3, 5, 12, 18, 28];
    for (let run = 0; run < 5000; run += 1) {
      const subtotal = Math.floor(random() * 10_000_000) / 100;
      const discount = Math.floor(random() * subtotal * 120) / 100;
      const rate = rates[Math.floor(random() * rates.length)];
      const mode = random() < 0.5 ? 'PRE_DISCOUNT' : 'POST_DISCOUNT';
      const result = calculateGST(subtotal, rate, discount, mode);
      const context = JSON.stringify({ subtotal, discount, rate, mode, result });

      expect(result.cgst, context).toBe(result.sgst);
      expect(Math.round((result.cgst + result.sgst) * 100), context).toBe(Math.round(result.gstAmount * 100));
      const expectedTotal =
        mode === 'PRE_DISCOUNT'
          ? round2(subtotal + result.gstAmount - discount)
          : round2(Math.max(0, round2(subtotal - discount)) + result.gstAmount);
      expect(result.total, context).toBe(expectedTotal);
    }
  });
});

describe('getGSTCalculationMode', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [{}, 'POST_DISCOUNT'],
    [{ gst_calculation_mode: 'PRE_DISCOUNT' }, 'PRE_DISCOUNT'],
    [{ 'settings.gst_calculation_mode': 'PRE_DISCOUNT' }, 'PRE_DISCOUNT'],
    [{ gst_calculation_mode: 'POST_DISCOUNT', 'settings.gst_calculation_mode': 'PRE_DISCOUNT' }, 'POST_DISCOUNT'],
    [{ gst_calculation_mode: 'pre_discount' }, 'POST_DISCOUNT'],
    [{ gst_calculation_mode: ' PRE_DISCOUNT' }, 'POST_DISCOUNT'],
    [{ gst_calculation_mode: 'PRE' }, 'POST_DISCOUNT'],
  ])('stored %j reads %s', (stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(getGSTCalculationMode()).toBe(expected);
  });

  it('reads POST_DISCOUNT when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    expect(getGSTCalculationMode()).toBe('POST_DISCOUNT');
  });
});

describe('computeOrderTotals', () => {
  it.each([
    // subtotal, rate, discount, mode -> gstAmount, totalAmount, discountAmount
    ['plain', [1000, 5, 0, 'POST_DISCOUNT'], 50, 1050, 0],
    ['discount lowered to the subtotal', [100, 5, 150, 'POST_DISCOUNT'], 0, 0, 100],
    ['discount lowered to the subtotal, before tax', [100, 5, 150, 'PRE_DISCOUNT'], 5, 5, 100],
    ['negative subtotal counts as 0', [-100, 5, 10, 'POST_DISCOUNT'], 0, 0, 0],
    ['negative discount counts as 0', [100, 5, -10, 'POST_DISCOUNT'], 5, 105, 0],
    ['NaN inputs count as 0', [Number.NaN, 5, Number.NaN, 'POST_DISCOUNT'], 0, 0, 0],
    ['subtotal rounded to paise first', [99.994, 5, 0, 'POST_DISCOUNT'], 5, 104.99, 0],
    ['omitted rate takes 5', [200, undefined, 0, 'POST_DISCOUNT'], 10, 210, 0],
  ] as Array<[string, Parameters<typeof computeOrderTotals>, number, number, number]>)(
    '%s',
    (_name, args, gstAmount, totalAmount, discountAmount) => {
      expect(computeOrderTotals(...args)).toEqual({ gstAmount, totalAmount, discountAmount });
    },
  );

  it('an empty mode takes the stored one', () => {
    localStorage.setItem('gst_calculation_mode', 'PRE_DISCOUNT');
    expect(computeOrderTotals(1000, 5, 100, '')).toEqual({ gstAmount: 50, totalAmount: 950, discountAmount: 100 });
    expect(computeOrderTotals(1000, 5, 100)).toEqual({ gstAmount: 50, totalAmount: 950, discountAmount: 100 });
    expect(computeOrderTotals(1000, 5, 100, 'POST_DISCOUNT').totalAmount).toBe(945);
  });
});

describe('orderTotalsFromLines', () => {
  // The same cases the core's LAN hub is tested against: both must total an order's lines alike.
  const cases = JSON.parse(readFileSync(resolve(import.meta.dirname, '../../../tests/support/order-totals-cases.json'), 'utf8')) as Array<{
    order: Record<string, unknown>;
    lines: Array<Record<string, unknown>>;
    expected: Record<string, number>;
  }>;

  it('gives the figures the hub gives for the shared cases', () => {
    expect(cases.length).toBeGreaterThan(400);
    for (const [index, { order, lines, expected }] of cases.entries()) expect(orderTotalsFromLines(order, lines), `case ${index}`).toEqual(expected);
  });

  it('totals the lines as the bill prints them, at the order\'s own rate, discount and mode', () => {
    const lines = [{ price: 200, quantity: 1 }, { price: 250, quantity: 1 }, { price: 220, quantity: 1 }];
    expect(orderTotalsFromLines({ gst_rate: 5, discount_amount: 0, gst_mode: 'POST_DISCOUNT' }, lines)).toEqual({
      subtotal: 670, gst_amount: 33.5, discount_amount: 0, total_amount: 703.5,
    });
    expect(orderTotalsFromLines({ gst_rate: 5, discount_amount: 70, gst_mode: 'PRE_DISCOUNT' }, lines)).toEqual({
      subtotal: 670, gst_amount: 33.5, discount_amount: 70, total_amount: 633.5,
    });
    // 1.005 rounds to 1.00 as the bill prints it; a null quantity counts 0; the discount stops at the subtotal.
    expect(orderTotalsFromLines({ gst_rate: 0, discount_amount: 500 }, [{ price: 1.005, quantity: 1 }, { price: '2', quantity: null }])).toEqual({
      subtotal: 1, gst_amount: 0, discount_amount: 1, total_amount: 0,
    });
  });
});
