// The three ways a recipe line is entered, and how each is stored: the mode string in
// `input_mode`, the entered amount in `quantity_consumed` and the divisor as `conversion_factor`.
//   Direct:     "DIRECT" (or empty)                      quantity per serving        factor 1
//   Yield:      "YIELD:<used>:<servings>"                used for a batch            1 ÷ servings
//   Conversion: "CONVERSION:<pack>:<portion>:<subunit>"  portion of a pack           1 ÷ pack
// Numbers and the sub-unit name go into the mode string as typed, so the form can show them again.

import { numberOr, readNumber } from './numbers';

export const DIRECT_MODE = 'DIRECT';
const YIELD_PREFIX = 'YIELD:';
const CONVERSION_PREFIX = 'CONVERSION:';

export type EnteredValue = string | number | null | undefined;

export type RecipeMode =
  | { mode: 'DIRECT' }
  | { mode: 'YIELD'; used: string; servings: string }
  | { mode: 'CONVERSION'; pack: string; portion: string; subunit: string };

/** What a recipe line stores for its mode. */
export interface StoredRecipeMode {
  inputMode: string;
  quantityConsumed: number;
  conversionFactor: number;
}

const typed = (value: EnteredValue): string => (value === null || value === undefined ? '' : String(value));

/** A servings count or pack size: empty, not a number, zero or negative counts as 1. */
export function recipeDivisor(value: EnteredValue): number {
  const n = readNumber(value);
  return Number.isFinite(n) && n > 0 ? n : 1;
}

/** A used amount or portion: empty (or not a number) counts as 0. */
function enteredAmount(value: EnteredValue): number {
  return numberOr(value, 0);
}

export function isConversionMode(inputMode: unknown): boolean {
  return typeof inputMode === 'string' && inputMode.startsWith(CONVERSION_PREFIX);
}

export function directMode(quantity: EnteredValue): StoredRecipeMode {
  return { inputMode: DIRECT_MODE, quantityConsumed: enteredAmount(quantity), conversionFactor: 1 };
}

/** `used` makes `servings` portions: each serving takes used ÷ servings. */
export function yieldMode(used: EnteredValue, servings: EnteredValue): StoredRecipeMode {
  return {
    inputMode: `${YIELD_PREFIX}${typed(used)}:${typed(servings)}`,
    quantityConsumed: enteredAmount(used),
    conversionFactor: 1 / recipeDivisor(servings),
  };
}

/** A pack of `pack` sub-units of which a serving takes `portion`: portion ÷ pack of the item's unit. */
export function conversionMode(pack: EnteredValue, portion: EnteredValue, subunit: EnteredValue): StoredRecipeMode {
  return {
    inputMode: `${CONVERSION_PREFIX}${typed(pack)}:${typed(portion)}:${typed(subunit)}`,
    quantityConsumed: enteredAmount(portion),
    conversionFactor: 1 / recipeDivisor(pack),
  };
}

const partOr = (part: string | undefined, fallback: string) => (part === undefined || part === '' ? fallback : part);

/** The mode of a stored `input_mode`; missing parts take the form's defaults. */
export function readRecipeMode(inputMode: string | null | undefined): RecipeMode {
  if (typeof inputMode === 'string' && inputMode.startsWith(CONVERSION_PREFIX)) {
    const [pack, portion, ...subunit] = inputMode.slice(CONVERSION_PREFIX.length).split(':');
    return {
      mode: 'CONVERSION',
      pack: partOr(pack, '12'),
      portion: partOr(portion, '2'),
      subunit: partOr(subunit.join(':'), 'slice'),
    };
  }
  if (typeof inputMode === 'string' && inputMode.startsWith(YIELD_PREFIX)) {
    const [used, servings] = inputMode.slice(YIELD_PREFIX.length).split(':');
    return { mode: 'YIELD', used: partOr(used, '1'), servings: partOr(servings, '1') };
  }
  return { mode: 'DIRECT' };
}
