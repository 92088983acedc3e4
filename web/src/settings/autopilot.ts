/*
 * The price and stock autopilot's arithmetic, all from local figures: how soon each stock item
 * runs out, which is nearest to running out, each dish's raw cost from its recipe rows, the price
 * that would meet a target margin, and the dish most under-priced against it.
 */

export const DEFAULT_MARGIN = 70;
export const MIN_MARGIN = 50;
export const MAX_MARGIN = 90;
export const MARGIN_STEP = 5;
export const MARGIN_PRESETS = [50, 60, 70, 80, 90];
/** A stock item without a minimum level is measured against this many units. */
export const DEFAULT_MINIMUM = 10;
/** A stock item without a unit cost is priced at this many rupees a unit. */
export const DEFAULT_UNIT_COST = 100;
/** The wholesale price offered against the current unit cost. */
export const WHOLESALE_FACTOR = 0.85;
/** A dish without a recipe is priced as if its ingredients cost this share of its price. */
export const ASSUMED_COST_SHARE = 0.32;

/** The nearest whole number, a half rounded up. */
export const roundHalfUp = (value: number): number => Math.floor(value + 0.5);

/** A number, or 0 for anything missing or unreadable. */
export function numberOrZero(value: unknown): number {
  if (value === null || value === undefined || value === '') return 0;
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

export const clampMargin = (margin: number): number => Math.min(MAX_MARGIN, Math.max(MIN_MARGIN, margin));

export interface StockLevel {
  id: string;
  name: string;
  unit: string;
  currentStock?: unknown;
  minStockLevel?: unknown;
  costPerUnit?: unknown;
}

export interface DepletionRow {
  id: string;
  name: string;
  unit: string;
  currentStock: number;
  minimum: number;
  /** currentStock ÷ minimum: 1 at the minimum. */
  ratio: number;
  runOutDays: number;
  critical: boolean;
  /** Half full at the minimum, full at twice the minimum. */
  barPercent: number;
  unitCost: number;
}

export function depletionRow(item: StockLevel): DepletionRow {
  const currentStock = numberOrZero(item.currentStock);
  const minimum = numberOrZero(item.minStockLevel) || DEFAULT_MINIMUM;
  const unitCost = numberOrZero(item.costPerUnit) || DEFAULT_UNIT_COST;
  const ratio = currentStock / minimum;
  return {
    id: item.id,
    name: item.name,
    unit: item.unit ?? '',
    currentStock,
    minimum,
    ratio,
    runOutDays: Math.max(1, roundHalfUp(ratio * 4)),
    critical: currentStock < minimum,
    barPercent: Math.max(0, Math.min(100, ratio * 50)),
    unitCost,
  };
}

/** The row nearest to running out, critical or not; the first of equals. */
export function mostCritical(rows: DepletionRow[]): DepletionRow | null {
  let best: DepletionRow | null = null;
  for (const row of rows) if (best === null || row.ratio < best.ratio) best = row;
  return best;
}

export const wholesalePrice = (unitCost: number): number => roundHalfUp(unitCost * WHOLESALE_FACTOR);

export interface DishPrice {
  id: string;
  name: string;
  price: number;
}

type Row = Record<string, unknown>;

/** The dish named first by quantity sold this month, matched exactly by name; else the first dish. */
export function peakDish<T extends DishPrice>(menu: T[], topByQuantity: Array<{ name: string }> | undefined): T | null {
  const topName = topByQuantity?.[0]?.name;
  return (topName !== undefined && menu.find((dish) => dish.name === topName)) || menu[0] || null;
}

/** Unit cost of each stock row: its cost_per_unit when the row has that field, else costPerUnit. */
function unitCosts(stockRows: Row[]): Map<string, number> {
  const costs = new Map<string, number>();
  for (const row of stockRows) {
    const cost = 'cost_per_unit' in row ? row.cost_per_unit : row.costPerUnit;
    costs.set(String(row.id), numberOrZero(cost));
  }
  return costs;
}

/**
 * Raw cost of each dish: the sum over its recipe rows of row cost × quantity. A row naming a stock
 * item costs that item's unit cost (nothing when the item is unknown), otherwise its own custom
 * cost. Units are not converted, and every row counts, active or not.
 */
export function rawCostByDish(recipeRows: Row[], stockRows: Row[]): Map<string, number> {
  const costs = unitCosts(stockRows);
  const byDish = new Map<string, number>();
  for (const row of recipeRows) {
    const dishId = String(row.menu_item_id ?? row.menuItemId ?? '');
    const stockId = row.inventory_item_id;
    const rowCost = stockId !== null && stockId !== undefined && stockId !== ''
      ? costs.get(String(stockId)) ?? 0
      : numberOrZero(row.custom_cost);
    byDish.set(dishId, (byDish.get(dishId) ?? 0) + rowCost * numberOrZero(row.quantity_consumed));
  }
  return byDish;
}

/** The share of the price left for cost at a margin; never 0. */
export function costShare(margin: number): number {
  return 1 - margin / 100 || 0.1;
}

export interface MarginAlert<T extends DishPrice> {
  dish: T;
  rawCost: number;
}

/** The dish whose recommended price lies furthest above its price; the first of equals. */
export function marginAlert<T extends DishPrice>(menu: T[], rawCosts: Map<string, number>, margin: number): MarginAlert<T> | null {
  const share = costShare(margin);
  let best: { dish: T; rawCost: number; gap: number } | null = null;
  for (const dish of menu) {
    const rawCost = rawCosts.get(dish.id) ?? 0;
    const price = numberOrZero(dish.price);
    const recommended = rawCost > 0 ? roundHalfUp(rawCost / share) : price;
    const gap = recommended - price;
    if (best === null || gap > best.gap) best = { dish, rawCost, gap };
  }
  return best && { dish: best.dish, rawCost: best.rawCost };
}

/** The price the alert proposes; a dish without a recipe is costed at 32 % of its price. */
export function displayedPrice(rawCost: number, price: number, margin: number): number {
  const cost = rawCost || ASSUMED_COST_SHARE * numberOrZero(price);
  return roundHalfUp(cost / costShare(margin));
}
