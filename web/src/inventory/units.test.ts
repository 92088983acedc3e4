import { describe, expect, it } from 'vitest';
import { areUnitsCompatible, convertUnitQuantity } from './units';

describe('unit families', () => {
  it.each([
    ['KG', 'gm', true],
    ['kilogram', 'G', true],
    ['grams', 'gram', true],
    ['Litres', 'ML', true],
    ['l', 'milliliters', true],
    ['kg', 'ml', false],
    ['ltr', 'grams', false],
    ['pcs', 'PCS', true],
    ['pcs', 'packet', false],
    ['slice', 'g', false],
    ['Box of 6', 'box of 6', true],
  ])('%s and %s compatible: %s', (a, b, expected) => {
    expect(areUnitsCompatible(a, b)).toBe(expected);
    expect(areUnitsCompatible(b, a)).toBe(expected);
  });

  it.each([
    [1.5, 'ltr', 'ml', 1500],
    [750, 'ml', 'l', 0.75],
    [250, 'gm', 'KG', 0.25],
    [2, 'Kilograms', 'g', 2000],
    [3, 'kg', 'kilogram', 3],
    [40, 'ml', 'milliliter', 40],
    [7, 'PCS', 'pcs', 7],
    [7, 'Cans', 'CANS', 7],
    [1, 'kg', 'ltr', null],
    [1, 'pcs', 'kg', null],
    [1, 'bottle', 'can', null],
  ])('%s %s in %s is %s', (quantity, from, to, expected) => {
    expect(convertUnitQuantity(quantity, from, to)).toBe(expected);
  });
});
