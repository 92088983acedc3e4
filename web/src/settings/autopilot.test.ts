// The autopilot's arithmetic over small tables: depletion rows, the most critical item, raw costs
// from recipe rows, the margin alert and the displayed price, and the peak dish.
import { describe, expect, it } from 'vitest';
import {
  clampMargin,
  depletionRow,
  displayedPrice,
  marginAlert,
  mostCritical,
  peakDish,
  rawCostByDish,
  wholesalePrice,
} from './autopilot';

const item = (id: string, currentStock: unknown, minStockLevel?: unknown, costPerUnit?: unknown) => ({
  id,
  name: id,
  unit: 'kg',
  currentStock,
  minStockLevel,
  costPerUnit,
});

describe('depletion rows', () => {
  it.each([
    // stock, minimum given, → minimum used, run-out days, critical, bar %
    [5, 10, 10, 2, true, 25],
    [0, 10, 10, 1, true, 0],
    [30, 10, 10, 12, false, 100],
    [10, 10, 10, 4, false, 50],
    [1.25, 10, 10, 1, true, 6.25], // 0.5 days rounds up to 1
    [6.25, 20, 20, 1, true, 15.625], // 1.25 days rounds down, and never below 1
    [7, undefined, 10, 3, true, 35], // 2.8 days
    [7, 0, 10, 3, true, 35],
    [undefined, 4, 4, 1, true, 0],
    ['abc', 4, 4, 1, true, 0],
    [-3, 10, 10, 1, true, 0],
  ])('stock %s with minimum %s: minimum %s, %s days, critical %s, bar %s %%', (stock, min, minimum, days, critical, bar) => {
    const row = depletionRow(item('x', stock, min));
    expect([row.minimum, row.runOutDays, row.critical, row.barPercent]).toEqual([minimum, days, critical, bar]);
  });

  it('a missing or zero unit cost counts 100, whose wholesale price is 85', () => {
    expect(depletionRow(item('x', 1, 10)).unitCost).toBe(100);
    expect(depletionRow(item('x', 1, 10, 0)).unitCost).toBe(100);
    expect(depletionRow(item('x', 1, 10, 42)).unitCost).toBe(42);
    expect(wholesalePrice(100)).toBe(85);
    expect(wholesalePrice(30)).toBe(26); // 25.5 rounds up
  });

  it('the most critical row is the smallest stock share, the first of equals, critical or not', () => {
    const rows = [item('a', 30, 10), item('b', 10, 5), item('c', 4, 2), item('d', 50, 10)].map(depletionRow);
    expect(mostCritical(rows)?.id).toBe('b');
    expect(mostCritical([])).toBeNull();
  });
});

describe('margin and prices', () => {
  it.each([
    [50, 50],
    [45, 50],
    [90, 90],
    [95, 90],
    [65, 65],
  ])('margin %s is kept at %s', (margin, kept) => {
    expect(clampMargin(margin)).toBe(kept);
  });

  const stock = [
    { id: 'onion', cost_per_unit: 40, costPerUnit: 999 },
    { id: 'paneer', costPerUnit: 300 },
    { id: 'rice', cost_per_unit: 'n/a' },
  ];

  it('raw cost: stock item cost × quantity, else the custom cost; an unknown stock item adds nothing', () => {
    const costs = rawCostByDish(
      [
        { menu_item_id: 'd1', inventory_item_id: 'onion', quantity_consumed: 0.5, is_active: 0 },
        { menu_item_id: 'd1', inventory_item_id: 'paneer', quantity_consumed: 0.1 },
        { menuItemId: 'd1', inventory_item_id: '', custom_cost: 8, quantity_consumed: 2 },
        { menu_item_id: 'd2', inventory_item_id: 'ghost', custom_cost: 50, quantity_consumed: 3 },
        { menu_item_id: 'd2', inventory_item_id: 'rice', quantity_consumed: 3 },
        { menu_item_id: 'd3', inventory_item_id: null, custom_cost: 'x', quantity_consumed: 2 },
        { menu_item_id: 'd3', inventory_item_id: 'onion' },
      ],
      stock,
    );
    // 40 × 0.5 + 300 × 0.1 + 8 × 2 = 66; cost_per_unit wins over costPerUnit; inactive rows count
    expect(costs.get('d1')).toBeCloseTo(66);
    expect(costs.get('d2')).toBe(0);
    expect(costs.get('d3')).toBe(0);
  });

  const menu = [
    { id: 'd1', name: 'Dal', price: 150 },
    { id: 'd2', name: 'Paneer Tikka', price: 180 },
    { id: 'd3', name: 'Biryani', price: 300 },
  ];

  it.each([
    // raw costs, margin → alert dish, displayed price
    [{ d2: 60 }, 70, 'd2', 200], // 60 ÷ 0.3 = 200, gap 20
    [{ d2: 60 }, 50, 'd1', 96], // 120 is below 180: d1's gap 0 beats −60; no recipe, so 0.32 × 150 ÷ 0.5
    [{ d1: 60, d2: 90 }, 70, 'd2', 300], // gaps 50 and 120: the larger wins
    [{ d1: 60, d2: 69 }, 70, 'd1', 200], // gaps 50 and 50: the first of equals
    [{}, 70, 'd1', 160], // no recipes: 0.32 × 150 ÷ 0.3
    [{}, 90, 'd1', 480],
  ])('raw costs %o at margin %s: alert on %s at ₹%s', (raw, margin, dishId, price) => {
    const costs = new Map(Object.entries(raw));
    const alert = marginAlert(menu, costs, margin);
    expect(alert?.dish.id).toBe(dishId);
    expect(displayedPrice(alert?.rawCost ?? 0, alert?.dish.price ?? 0, margin)).toBe(price);
  });

  it('the issue examples: raw cost 60 at 70 % is 200, at 50 % 120; a recipe-less dish at 300 shows 320', () => {
    expect(displayedPrice(60, 100, 70)).toBe(200);
    expect(displayedPrice(60, 100, 50)).toBe(120);
    expect(displayedPrice(0, 300, 70)).toBe(320);
    expect(marginAlert([], new Map(), 70)).toBeNull();
  });
});

describe('peak dish', () => {
  const menu = [
    { id: 'd1', name: 'Dal', price: 150 },
    { id: 'd2', name: 'Masala Dosa', price: 120 },
  ];

  it.each([
    [[{ name: 'Masala Dosa' }, { name: 'Dal' }], 'd2'],
    [[{ name: 'masala dosa' }], 'd1'], // names must match exactly
    [[], 'd1'],
    [undefined, 'd1'],
  ])('top sellers %o → %s', (top, id) => {
    expect(peakDish(menu, top)?.id).toBe(id);
  });

  it('no menu, no peak dish', () => {
    expect(peakDish([], [{ name: 'Dal' }])).toBeNull();
  });
});
