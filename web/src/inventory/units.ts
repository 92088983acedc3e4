// Stock units: two families (weight and volume) whose large units hold 1000 small ones. Names
// compare without regard to case; any other unit is compatible only with itself.

interface UnitFamily {
  large: readonly string[];
  small: readonly string[];
}

const UNIT_FAMILIES: readonly UnitFamily[] = [
  { large: ['kg', 'kilograms', 'kilogram'], small: ['grams', 'gm', 'g', 'gram'] },
  { large: ['ltr', 'ltrs', 'litre', 'litres', 'liter', 'liters', 'l'], small: ['ml', 'milliliter', 'milliliters'] },
];

const LARGE_UNIT_FACTOR = 1000;

interface UnitPlace {
  family: UnitFamily;
  isLarge: boolean;
}

function placeOf(unit: string): UnitPlace | null {
  const name = unit.toLowerCase();
  for (const family of UNIT_FAMILIES) {
    if (family.large.includes(name)) return { family, isLarge: true };
    if (family.small.includes(name)) return { family, isLarge: false };
  }
  return null;
}

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** True for equal names (case ignored) or two names of the same family. */
export function areUnitsCompatible(unitA: string, unitB: string): boolean {
  if (sameName(unitA, unitB)) return true;
  const a = placeOf(unitA);
  const b = placeOf(unitB);
  return a !== null && b !== null && a.family === b.family;
}

/**
 * The quantity in `toUnit`, or null when the units are of different families or of none.
 * Within a family the quantity passes through the small unit.
 */
export function convertUnitQuantity(quantity: number, fromUnit: string, toUnit: string): number | null {
  if (sameName(fromUnit, toUnit)) return quantity;
  const from = placeOf(fromUnit);
  const to = placeOf(toUnit);
  if (from === null || to === null || from.family !== to.family) return null;
  const inSmallUnits = from.isLarge ? quantity * LARGE_UNIT_FACTOR : quantity;
  return to.isLarge ? inSmallUnits / LARGE_UNIT_FACTOR : inSmallUnits;
}
