// Recipe arithmetic: how one recipe line turns into a stock change for a number of dishes, and
// the checks a recipe passes before it is saved. Quantities are rounded to 4 decimals (halves up)
// at every step, so a ledger row and a stock update computed apart always agree.
import { numberOr, readNumber } from './numbers';
import { isConversionMode } from './recipeModes';
import { areUnitsCompatible, convertUnitQuantity } from './units';

/** Rounds to 4 decimals, halves up, on the number's decimal form (1.00005 becomes 1.0001). */
export function roundQuantity(value: number): number {
  if (!Number.isFinite(value)) return value;
  const shift = (n: number, places: number) => {
    const [mantissa, exponent = '0'] = String(n).split('e');
    return Number(`${mantissa}e${Number(exponent) + places}`);
  };
  return shift(Math.floor(shift(value, 4) + 0.5), -4) + 0;
}

const fixed4 = (value: number) => value.toFixed(4);

/** A recipe line in either its stored (snake_case) or its entered (camelCase) form. */
export interface RecipeLineFields {
  quantity_consumed?: unknown;
  quantityConsumed?: unknown;
  recipe_unit?: unknown;
  recipeUnit?: unknown;
  input_mode?: unknown;
  inputMode?: unknown;
  conversion_factor?: unknown;
  conversionFactor?: unknown;
}

export interface ConsumptionDelta {
  /** The signed stock change in the item's unit: never positive. */
  quantityDelta: number;
  warning: string | null;
  conversionDescription: string | null;
}

const pick = (snake: unknown, camel: unknown) => (snake !== undefined && snake !== null ? snake : camel);

/** The factor as stored; absent or not a number means 1. */
function readFactor(line: RecipeLineFields): number {
  return numberOr(pick(line.conversion_factor, line.conversionFactor), 1);
}

function readUnit(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const unit = value.trim();
  return unit === '' ? null : unit;
}

/** The stock change `dishes` servings of one recipe line cause in the given stock item. */
export function computeConsumptionDelta(
  line: RecipeLineFields,
  dishes: number,
  item?: { unit?: unknown } | null,
): ConsumptionDelta {
  const perDish = readNumber(pick(line.quantity_consumed, line.quantityConsumed));
  const count = readNumber(dishes);
  let quantity = roundQuantity(
    Math.max(0, Number.isFinite(perDish) ? perDish : 0) * (Number.isFinite(count) ? count : 0),
  );

  const recipeUnit = readUnit(pick(line.recipe_unit, line.recipeUnit));
  const conversion = isConversionMode(pick(line.input_mode, line.inputMode));
  const factor = readFactor(line);
  let warning: string | null = null;
  let description: string | null = null;

  // A conversion-mode line already names its amount in the item's unit through its factor.
  const itemUnit = item ? readUnit(item.unit) : null;
  if (item && !conversion && recipeUnit && itemUnit && recipeUnit.toLowerCase() !== itemUnit.toLowerCase()) {
    if (areUnitsCompatible(recipeUnit, itemUnit)) {
      const converted = convertUnitQuantity(quantity, recipeUnit, itemUnit);
      if (converted === null) {
        warning = `Failed to convert ${recipeUnit} to ${itemUnit}`;
      } else {
        const result = roundQuantity(converted);
        description = `${quantity} ${recipeUnit} converted to ${fixed4(result)} ${itemUnit}`;
        quantity = result;
      }
    } else {
      // Taken as it stands, in the item's unit: consumption goes on and the warning travels with it.
      warning = `Incompatible units: recipe uses "${recipeUnit}" but inventory uses "${itemUnit}"`;
    }
  }

  if (factor !== 1) {
    const before = quantity;
    quantity = roundQuantity(quantity * factor);
    const applied = `Applied conversion factor ${factor} (${fixed4(before)} → ${fixed4(quantity)})`;
    description = description ? `${description} & ${applied}` : applied;
  }

  // A consumption only ever takes stock away: nothing (or a nonsense factor) gives zero.
  const quantityDelta = quantity > 0 ? -quantity : 0;
  return { quantityDelta, warning, conversionDescription: description };
}

// ---- Validation --------------------------------------------------------------------------

export interface EnteredRecipeLine {
  inventoryItemId?: string | null;
  quantityConsumed: number;
  customName?: string | null;
  customUnit?: string | null;
  customCost?: number | null;
  inputMode?: string | null;
  recipeUnit?: string | null;
  conversionFactor?: number | null;
}

export interface RecipeStockItem {
  id: string;
  name: string;
  unit: string;
  cost_per_unit: number | null;
}

export interface RecipeIssue {
  type: 'ERROR' | 'WARNING';
  message: string;
}

const orZero = (value: unknown) => numberOr(value, 0);

const rupees = (value: number) => `₹${value.toFixed(2)}`;

/** The checks of a recipe before it is saved, in line order, then the cost against the price. */
export function validateRecipeMappings(
  lines: readonly EnteredRecipeLine[],
  sellingPrice: number,
  stockItems: readonly RecipeStockItem[],
): RecipeIssue[] {
  const issues: RecipeIssue[] = [];
  const itemsById = new Map(stockItems.map((item) => [item.id, item]));
  const seen = new Set<string>();
  let recipeCost = 0;

  for (const line of lines) {
    const linked = line.inventoryItemId ? itemsById.get(line.inventoryItemId) : undefined;
    const quantity = readNumber(line.quantityConsumed);
    if (!(quantity > 0)) {
      const name = line.customName || linked?.name || 'Unknown';
      issues.push({ type: 'ERROR', message: `Quantity must be greater than 0 for ingredient "${name}"` });
    }

    if (line.inventoryItemId) {
      if (!linked) {
        issues.push({ type: 'ERROR', message: 'Linked inventory item not found in database.' });
        continue;
      }
      if (seen.has(linked.id)) {
        issues.push({
          type: 'WARNING',
          message: `Duplicate ingredient: "${linked.name}" is listed multiple times in this recipe.`,
        });
      }
      seen.add(linked.id);

      const recipeUnit = line.recipeUnit;
      if (
        !isConversionMode(line.inputMode) &&
        recipeUnit &&
        recipeUnit.toLowerCase() !== linked.unit.toLowerCase() &&
        !areUnitsCompatible(recipeUnit, linked.unit)
      ) {
        issues.push({
          type: 'WARNING',
          message: `Unit mismatch: Recipe uses "${recipeUnit}" but inventory "${linked.name}" is in "${linked.unit}". This requires manual conversion factor.`,
        });
      }
      const perServing = Math.abs(computeConsumptionDelta(line, 1, linked).quantityDelta);
      recipeCost += perServing * orZero(linked.cost_per_unit);
    } else {
      recipeCost += orZero(quantity) * orZero(line.customCost);
    }
  }

  if (sellingPrice > 0 && recipeCost > sellingPrice) {
    issues.push({
      type: 'WARNING',
      message: `Recipe cost (${rupees(recipeCost)}) exceeds selling price (${rupees(sellingPrice)}). You are losing money on this item!`,
    });
  }
  return issues;
}
