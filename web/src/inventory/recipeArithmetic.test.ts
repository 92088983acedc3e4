import { describe, expect, it } from 'vitest';
import { computeConsumptionDelta, roundQuantity, validateRecipeMappings, type EnteredRecipeLine } from './recipeArithmetic';
import { conversionMode, directMode, readRecipeMode, recipeDivisor, yieldMode } from './recipeModes';

describe('roundQuantity', () => {
  it.each([
    [1.00005, 1.0001],
    [0.00005, 0.0001],
    [2.00004999, 2],
    [0.1 + 0.2, 0.3],
    [1 / 3, 0.3333],
    [2 / 3, 0.6667],
    [-1.00005, -1],
    [-0.00001, 0],
  ])('%s → %s', (value, expected) => {
    expect(roundQuantity(value)).toBe(expected);
  });
});

describe('recipe modes', () => {
  it.each([
    ['12', 12],
    [4, 4],
    ['0.5', 0.5],
    ['', 1],
    [null, 1],
    ['0', 1],
    [-3, 1],
    ['abc', 1],
    ['12abc', 1],
  ])('divisor %o counts as %s', (typed, expected) => {
    expect(recipeDivisor(typed)).toBe(expected);
  });

  it('stores each mode as its string, entered amount and factor', () => {
    expect(directMode(0.25)).toEqual({ inputMode: 'DIRECT', quantityConsumed: 0.25, conversionFactor: 1 });
    expect(yieldMode('1', '10')).toEqual({ inputMode: 'YIELD:1:10', quantityConsumed: 1, conversionFactor: 0.1 });
    expect(yieldMode('', '0')).toEqual({ inputMode: 'YIELD::0', quantityConsumed: 0, conversionFactor: 1 });
    expect(conversionMode('12', '2', 'slice')).toEqual({
      inputMode: 'CONVERSION:12:2:slice',
      quantityConsumed: 2,
      conversionFactor: 1 / 12,
    });
    expect(conversionMode(0, 2, 'slice')).toEqual({ inputMode: 'CONVERSION:0:2:slice', quantityConsumed: 2, conversionFactor: 1 });
    expect(conversionMode('-4', 'x', 'pc')).toEqual({ inputMode: 'CONVERSION:-4:x:pc', quantityConsumed: 0, conversionFactor: 1 });
  });

  it.each([
    ['DIRECT', { mode: 'DIRECT' }],
    ['', { mode: 'DIRECT' }],
    [null, { mode: 'DIRECT' }],
    ['YIELD:2:5', { mode: 'YIELD', used: '2', servings: '5' }],
    ['YIELD:', { mode: 'YIELD', used: '1', servings: '1' }],
    ['YIELD:3', { mode: 'YIELD', used: '3', servings: '1' }],
    ['CONVERSION:6:1:piece', { mode: 'CONVERSION', pack: '6', portion: '1', subunit: 'piece' }],
    ['CONVERSION:', { mode: 'CONVERSION', pack: '12', portion: '2', subunit: 'slice' }],
    ['CONVERSION:24', { mode: 'CONVERSION', pack: '24', portion: '2', subunit: 'slice' }],
    ['CONVERSION::3:', { mode: 'CONVERSION', pack: '12', portion: '3', subunit: 'slice' }],
  ])('reads %o back', (stored, expected) => {
    expect(readRecipeMode(stored)).toEqual(expected);
  });

  it('a stored conversion line consumes portion ÷ pack per serving', () => {
    const { inputMode, quantityConsumed, conversionFactor } = conversionMode('12', '2', 'slice');
    const line = { input_mode: inputMode, quantity_consumed: quantityConsumed, conversion_factor: conversionFactor, recipe_unit: 'slice' };
    expect(computeConsumptionDelta(line, 1, { unit: 'pack' }).quantityDelta).toBe(-0.1667);
  });
});

describe('computeConsumptionDelta', () => {
  const factorText = (factor: number, before: string, after: string) =>
    `Applied conversion factor ${factor} (${before} → ${after})`;

  it.each([
    {
      name: 'converts within a family and describes it',
      line: { quantity_consumed: 250, recipe_unit: 'gm' },
      dishes: 2,
      item: { unit: 'kg' },
      expected: { quantityDelta: -0.5, warning: null, conversionDescription: '500 gm converted to 0.5000 kg' },
    },
    {
      name: 'converts large to small, capitals ignored, camelCase fields read',
      line: { quantityConsumed: '0.2', recipeUnit: ' LTR ' },
      dishes: 3,
      item: { unit: 'ml' },
      expected: { quantityDelta: -600, warning: null, conversionDescription: '0.6 LTR converted to 600.0000 ml' },
    },
    {
      name: 'same unit in other capitals: no conversion',
      line: { quantity_consumed: 1.5, recipe_unit: 'KG' },
      dishes: 2,
      item: { unit: 'kg' },
      expected: { quantityDelta: -3, warning: null, conversionDescription: null },
    },
    {
      name: 'applies a yield factor',
      line: { quantity_consumed: 1, conversion_factor: 0.1, input_mode: 'YIELD:1:10' },
      dishes: 3,
      item: { unit: 'kg' },
      expected: { quantityDelta: -0.3, warning: null, conversionDescription: factorText(0.1, '3.0000', '0.3000') },
    },
    {
      name: 'joins a unit conversion and a factor with " & "',
      line: { quantity_consumed: 500, recipe_unit: 'g', conversion_factor: 0.5 },
      dishes: 1,
      item: { unit: 'kg' },
      expected: {
        quantityDelta: -0.25,
        warning: null,
        conversionDescription: `500 g converted to 0.5000 kg & ${factorText(0.5, '0.5000', '0.2500')}`,
      },
    },
    {
      name: 'never unit-converts a conversion-mode line: only its factor applies',
      line: { quantity_consumed: 2, recipe_unit: 'gm', input_mode: 'CONVERSION:4:2:gm', conversion_factor: 0.25 },
      dishes: 1,
      item: { unit: 'kg' },
      expected: { quantityDelta: -0.5, warning: null, conversionDescription: factorText(0.25, '2.0000', '0.5000') },
    },
    {
      name: 'takes an incompatible unit unconverted, with a warning',
      line: { quantity_consumed: 2, recipe_unit: 'pcs' },
      dishes: 3,
      item: { unit: 'kg' },
      expected: {
        quantityDelta: -6,
        warning: 'Incompatible units: recipe uses "pcs" but inventory uses "kg"',
        conversionDescription: null,
      },
    },
    {
      name: 'converts nothing without a stock item',
      line: { quantity_consumed: 250, recipe_unit: 'gm' },
      dishes: 1,
      item: null,
      expected: { quantityDelta: -250, warning: null, conversionDescription: null },
    },
    {
      name: 'rounds half up at every step',
      line: { quantity_consumed: 0.00005 },
      dishes: 1,
      item: { unit: 'kg' },
      expected: { quantityDelta: -0.0001, warning: null, conversionDescription: null },
    },
    {
      name: 'rounds the conversion result',
      line: { quantity_consumed: 1, recipe_unit: 'g' },
      dishes: 1,
      item: { unit: 'kg' },
      expected: { quantityDelta: -0.001, warning: null, conversionDescription: '1 g converted to 0.0010 kg' },
    },
  ])('$name', ({ line, dishes, item, expected }) => {
    expect(computeConsumptionDelta(line, dishes, item)).toEqual(expected);
  });

  it.each([
    [{ quantity_consumed: -2 }, 3],
    [{ quantity_consumed: 'lots' }, 3],
    [{ quantity_consumed: null }, 3],
    [{ quantity_consumed: 2 }, Number.NaN],
    [{ quantity_consumed: 2 }, 0],
    [{ quantity_consumed: 2, conversion_factor: -1 }, 1],
    [{ quantity_consumed: 0.00004 }, 1],
  ])('%o for %s dishes consumes nothing (0, never positive)', (line, dishes) => {
    const { quantityDelta } = computeConsumptionDelta(line, dishes, { unit: 'kg' });
    expect(Object.is(quantityDelta, 0)).toBe(true);
  });

  it('counts an absent or non-numeric factor as 1', () => {
    for (const conversion_factor of [undefined, null, '', 'abc']) {
      expect(computeConsumptionDelta({ quantity_consumed: 2, conversion_factor }, 1, { unit: 'kg' })).toEqual({
        quantityDelta: -2,
        warning: null,
        conversionDescription: null,
      });
    }
  });
});

describe('validateRecipeMappings', () => {
  const stock = [
    { id: 'flour', name: 'Flour', unit: 'kg', cost_per_unit: 40 },
    { id: 'oil', name: 'Oil', unit: 'ltr', cost_per_unit: 150 },
    { id: 'buns', name: 'Buns', unit: 'pcs', cost_per_unit: null },
  ];
  const line = (fields: Partial<EnteredRecipeLine>): EnteredRecipeLine => ({ quantityConsumed: 1, ...fields });

  it('gives each message in line order', () => {
    const issues = validateRecipeMappings(
      [
        line({ inventoryItemId: 'flour', quantityConsumed: 0 }),
        line({ inventoryItemId: 'gone' }),
        line({ inventoryItemId: 'oil', quantityConsumed: 50, recipeUnit: 'ml' }),
        line({ inventoryItemId: 'flour', quantityConsumed: 100, recipeUnit: 'gm' }),
        line({ inventoryItemId: 'oil', quantityConsumed: 2, recipeUnit: 'pcs' }),
        line({ customName: 'Garnish', quantityConsumed: -1 }),
        line({ inventoryItemId: 'gone', quantityConsumed: 0 }),
        line({ quantityConsumed: 0 }),
      ],
      100,
      stock,
    );
    expect(issues).toEqual([
      { type: 'ERROR', message: 'Quantity must be greater than 0 for ingredient "Flour"' },
      { type: 'ERROR', message: 'Linked inventory item not found in database.' },
      { type: 'WARNING', message: 'Duplicate ingredient: "Flour" is listed multiple times in this recipe.' },
      { type: 'WARNING', message: 'Duplicate ingredient: "Oil" is listed multiple times in this recipe.' },
      {
        type: 'WARNING',
        message: 'Unit mismatch: Recipe uses "pcs" but inventory "Oil" is in "ltr". This requires manual conversion factor.',
      },
      { type: 'ERROR', message: 'Quantity must be greater than 0 for ingredient "Garnish"' },
      { type: 'ERROR', message: 'Quantity must be greater than 0 for ingredient "Unknown"' },
      { type: 'ERROR', message: 'Linked inventory item not found in database.' },
      { type: 'ERROR', message: 'Quantity must be greater than 0 for ingredient "Unknown"' },
      // 0.05 ltr × 150 + 0.1 kg × 40 + 2 (unconverted) × 150 = 311.5
      { type: 'WARNING', message: 'Recipe cost (₹311.50) exceeds selling price (₹100.00). You are losing money on this item!' },
    ]);
  });

  it('costs a linked line by its converted, factored quantity and a custom line as quantity × cost', () => {
    const lines = [
      line({ inventoryItemId: 'flour', quantityConsumed: 1, inputMode: 'YIELD:1:4', conversionFactor: 0.25 }), // 10
      line({ customName: 'Saffron', quantityConsumed: 2, customCost: 7.5 }), // 15
      line({ customName: 'Salt', quantityConsumed: 3 }), // no cost
      line({ inventoryItemId: 'buns', quantityConsumed: 2 }), // cost absent: 0
    ];
    expect(validateRecipeMappings(lines, 25, stock)).toEqual([]);
    expect(validateRecipeMappings(lines, 24.99, stock)).toEqual([
      { type: 'WARNING', message: 'Recipe cost (₹25.00) exceeds selling price (₹24.99). You are losing money on this item!' },
    ]);
    expect(validateRecipeMappings(lines, 0, stock)).toEqual([]);
  });

  it('does not flag a conversion-mode line whose recipe unit is its sub-unit', () => {
    const slices = line({ inventoryItemId: 'buns', quantityConsumed: 2, recipeUnit: 'slice', inputMode: 'CONVERSION:12:2:slice' });
    expect(validateRecipeMappings([slices], 0, stock)).toEqual([]);
  });
});
