// The recipe screens' figures: the margin list's raw cost, the editor's rows in their three modes,
// the header figures and the lines a save stores, checked against the recipe validation.
import { describe, expect, it } from 'vitest';
import type { StockItem } from './inventoryRecords';
import { validateRecipeMappings } from './recipeArithmetic';
import {
  customRow,
  editorFigures,
  editorMarginTone,
  linesFromRows,
  listMarginTone,
  manualCostLines,
  perServingText,
  rawRecipeCost,
  readManualCost,
  rowFromStockItem,
  rowFromStoredLine,
  updateRow,
  validationItems,
} from './recipeCosting';

const stock = (id: string, name: string, unit: string, costPerUnit: number) =>
  ({ id, name, unit, costPerUnit, currentStock: 10, minStockLevel: 0, category: 'general', isActive: true, isLowStock: false, updatedAt: 0 }) as StockItem;

const paneer = stock('paneer', 'Paneer', 'kg', 300);
const bread = stock('bread', 'Bread', 'pcs', 40);

describe('margin list', () => {
  it('costs stored lines without unit conversion and marks a manual cost', () => {
    const costs = new Map([
      ['paneer', 300],
      ['salt', 20],
    ]);
    // 250 "gm" of an item kept in kg counts as 250 kg: the list converts nothing.
    expect(rawRecipeCost([{ inventory_item_id: 'salt', quantity_consumed: 250, recipe_unit: 'gm' }], costs).cost).toBe(5000);
    const { cost, overridden } = rawRecipeCost(
      [
        { inventory_item_id: 'paneer', quantity_consumed: 2, conversion_factor: 0.125 },
        { inventory_item_id: 'gone', quantity_consumed: 5 },
        { inventory_item_id: null, custom_name: 'Kewra Water', custom_cost: '4.5' },
      ],
      costs,
    );
    expect([cost, overridden]).toEqual([79.5, false]);
    expect(rawRecipeCost([{ inventory_item_id: '', custom_name: 'Manual Cost', custom_cost: 45 }], costs)).toEqual({ cost: 45, overridden: true });
  });

  it.each([
    [24.9, 'danger', 'warning'],
    [25, 'warning', 'warning'],
    [39.9, 'warning', 'warning'],
    [44.9, 'warning', 'success'],
    [45, 'success', 'success'],
    [19.9, 'danger', 'danger'],
  ])('margin %s%% is %s in the list and %s in the editor', (margin, list, editor) => {
    expect(listMarginTone(margin)).toBe(list);
    expect(editorMarginTone(margin)).toBe(editor);
  });

  it.each([
    ['45', 45],
    [' 0 ', 0],
    ['12.5', 12.5],
    ['abc', null],
    ['-3', null],
    ['', null],
  ])('a manual cost typed %j reads %j', (text, value) => {
    expect(readManualCost(text)).toBe(value);
  });

  it('a manual cost is one custom line of quantity 1', () => {
    expect(manualCostLines(45)).toEqual([{ quantityConsumed: 1, customName: 'Manual Cost', customCost: 45 }]);
  });
});

describe('editor rows', () => {
  it('a yield row of 2 kg for 8 servings shows 0.2500 kg a dish and stores YIELD:2:8 with factor 0.125', () => {
    const row = updateRow(updateRow(updateRow(rowFromStockItem(paneer), { mode: 'YIELD' }), { used: '2' }), { servings: '8' });
    expect(perServingText(row.shownQuantity)).toBe('0.2500');
    expect(linesFromRows([row])).toEqual([
      { inventoryItemId: 'paneer', quantityConsumed: 2, inputMode: 'YIELD:2:8', recipeUnit: 'kg', conversionFactor: 0.125 },
    ]);
  });

  it('a conversion row of 2 from a pack of 12 slices shows 0.1667 and stores the factor 1/12', () => {
    const row = updateRow(rowFromStockItem(bread), { mode: 'CONVERSION', pack: '12', portion: '2', subunit: 'slice' });
    expect(perServingText(row.shownQuantity)).toBe('0.1667');
    expect(linesFromRows([row])[0]).toMatchObject({ quantityConsumed: 2, inputMode: 'CONVERSION:12:2:slice', conversionFactor: 1 / 12 });
  });

  it.each([
    ['YIELD', { used: '3', servings: '' }, 'YIELD:3:', 3],
    ['YIELD', { used: '3', servings: 'x' }, 'YIELD:3:x', 3],
    ['YIELD', { used: '3', servings: '-2' }, 'YIELD:3:-2', 3],
    ['CONVERSION', { pack: '0', portion: '2', subunit: 'slice' }, 'CONVERSION:0:2:slice', 2],
  ] as const)('a bad divisor in %s mode stores factor 1 (%j)', (mode, fields, inputMode, quantity) => {
    const row = updateRow(rowFromStockItem(bread), { mode, ...fields });
    expect(row.shownQuantity).toBe(quantity);
    expect(linesFromRows([row])[0]).toMatchObject({ inputMode, quantityConsumed: quantity, conversionFactor: 1 });
  });

  it('drops rows that take nothing, and switching back to direct keeps the last shown quantity', () => {
    const zero = updateRow(rowFromStockItem(paneer), { quantity: '0' });
    const yielded = updateRow(rowFromStockItem(bread), { mode: 'YIELD', used: '1', servings: '4' });
    expect(linesFromRows([zero])).toEqual([]);
    const direct = updateRow(yielded, { mode: 'DIRECT' });
    expect(direct.quantity).toBe('0.25');
    expect(linesFromRows([zero, direct])).toEqual([
      { inventoryItemId: 'bread', quantityConsumed: 0.25, inputMode: 'DIRECT', recipeUnit: 'pcs', conversionFactor: 1 },
    ]);
  });

  it('reads stored lines back into their mode, with the defaults for missing parts', () => {
    const items = new Map([['paneer', paneer]]);
    const yielded = rowFromStoredLine({ inventory_item_id: 'paneer', quantity_consumed: 2, conversion_factor: 0.125, input_mode: 'YIELD:2:8' }, items);
    expect(yielded).toMatchObject({ name: 'Paneer', unit: 'kg', cost: 300, mode: 'YIELD', used: '2', servings: '8', shownQuantity: 0.25 });
    expect(rowFromStoredLine({ inventory_item_id: 'paneer', quantity_consumed: 0, input_mode: 'CONVERSION:' }, items)).toMatchObject({
      mode: 'CONVERSION',
      pack: '12',
      portion: '2',
      subunit: 'slice',
      shownQuantity: 1,
    });
    expect(rowFromStoredLine({ inventory_item_id: 'gone', quantity_consumed: 1, custom_unit: 'gm' }, items)).toMatchObject({
      name: 'Unknown',
      unit: 'gm',
      cost: 0,
      mode: 'DIRECT',
    });
  });

  it('a custom row counts its total once in the header but quantity × total in the validation', () => {
    const custom = customRow('Rock Salt', 'gm', '2', '20');
    expect(editorFigures([custom], 100)).toEqual({ cost: 20, profit: 80, margin: 80 });
    const lines = linesFromRows([custom]);
    expect(lines).toEqual([
      { inventoryItemId: null, quantityConsumed: 2, customName: 'Rock Salt', customUnit: 'gm', customCost: 20, inputMode: 'DIRECT', recipeUnit: 'gm', conversionFactor: 1 },
    ]);
    // 2 × 20 = 40 goes past a price of 30, though the header shows 20.
    expect(validateRecipeMappings(lines, 30, [])).toEqual([
      { type: 'WARNING', message: 'Recipe cost (₹40.00) exceeds selling price (₹30.00). You are losing money on this item!' },
    ]);
    expect(customRow('Kewra', 'ml', '', 'abc')).toMatchObject({ shownQuantity: 1, cost: 0 });
  });

  it('a recipe costing 120 for a dish at 100 warns with both figures', () => {
    const row = updateRow(rowFromStockItem(paneer), { quantity: '0.4' });
    expect(editorFigures([row], 100).cost).toBeCloseTo(120);
    expect(validateRecipeMappings(linesFromRows([row]), 100, validationItems([paneer]))).toEqual([
      { type: 'WARNING', message: 'Recipe cost (₹120.00) exceeds selling price (₹100.00). You are losing money on this item!' },
    ]);
  });
});
