// The figures of the two recipe screens: a dish's raw cost and margin in the margin list, and the
// editing rows of the recipe editor with their per-serving quantity, header figures and the recipe
// lines a save stores. The margin list costs lines as stored (no unit conversion); the editor's
// validation goes through validateRecipeMappings, which applies the recipe arithmetic.
import type { StockItem } from './inventoryRecords';
import { numberOr, roundTo } from './numbers';
import type { EnteredRecipeLine, RecipeStockItem } from './recipeArithmetic';
import { conversionMode, directMode, readRecipeMode, recipeDivisor, yieldMode } from './recipeModes';

/** The custom line that stands for a whole recipe whose cost was set by hand. */
export const MANUAL_COST_NAME = 'Manual Cost';

export type MarginTone = 'danger' | 'warning' | 'success';

/** A recipe line as the margin list reads it from `consumption_mappings`. */
export interface StoredRecipeLine {
  inventory_item_id?: unknown;
  quantity_consumed?: unknown;
  conversion_factor?: unknown;
  custom_name?: unknown;
  custom_unit?: unknown;
  custom_cost?: unknown;
  input_mode?: unknown;
  [column: string]: unknown;
}

const isPresent = (value: unknown) => value !== undefined && value !== null && value !== '';

/** A dish's raw cost as stored lines say, and whether a manual cost replaced its recipe. */
export function rawRecipeCost(
  lines: readonly StoredRecipeLine[],
  costPerUnitById: ReadonlyMap<string, number>,
): { cost: number; overridden: boolean } {
  let cost = 0;
  let overridden = false;
  for (const line of lines) {
    if (isPresent(line.inventory_item_id)) {
      const costPerUnit = costPerUnitById.get(String(line.inventory_item_id)) ?? 0;
      cost += costPerUnit * numberOr(line.quantity_consumed, 0) * numberOr(line.conversion_factor, 1);
    } else {
      cost += numberOr(line.custom_cost, 0);
      if (line.custom_name === MANUAL_COST_NAME) overridden = true;
    }
  }
  return { cost, overridden };
}

/** (price − cost) ÷ price in percent; 0 for a dish without a price. */
export function marginPercent(price: number, cost: number): number {
  return price === 0 ? 0 : ((price - cost) / price) * 100;
}

/** The margin list marks below 25 % red and below 45 % amber. */
export function listMarginTone(margin: number): MarginTone {
  if (margin < 25) return 'danger';
  return margin < 45 ? 'warning' : 'success';
}

/** The editor's header marks below 20 % red and below 40 % amber. */
export function editorMarginTone(margin: number): MarginTone {
  if (margin < 20) return 'danger';
  return margin < 40 ? 'warning' : 'success';
}

/** The manual-cost field: a number of at least 0, else null. */
export function readManualCost(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const value = Number(trimmed);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

/** The recipe a manual cost leaves: one custom line carrying the whole cost. */
export function manualCostLines(cost: number): EnteredRecipeLine[] {
  return [{ quantityConsumed: 1, customName: MANUAL_COST_NAME, customCost: cost }];
}

// ---- The editor's rows -------------------------------------------------------------------

export type EditorMode = 'DIRECT' | 'YIELD' | 'CONVERSION';

export interface RecipeRow {
  key: string;
  /** Null for a custom ingredient that is not kept in stock. */
  inventoryItemId: string | null;
  name: string;
  unit: string;
  /** A stock item's cost per unit; for a custom row its total cost per serving. */
  cost: number;
  mode: EditorMode;
  quantity: string;
  used: string;
  servings: string;
  pack: string;
  portion: string;
  subunit: string;
  /** What one serving takes, in the row's unit. */
  shownQuantity: number;
}

export type RowFields = Pick<RecipeRow, 'mode' | 'quantity' | 'used' | 'servings' | 'pack' | 'portion' | 'subunit'>;

let rowCounter = 0;
const nextKey = () => `row-${++rowCounter}`;

/** The shown per-serving quantity of the row's mode and fields. */
export function shownQuantityOf(row: RowFields): number {
  switch (row.mode) {
    case 'YIELD':
      return numberOr(row.used, 0) / recipeDivisor(row.servings);
    case 'CONVERSION':
      return numberOr(row.portion, 0) / recipeDivisor(row.pack);
    default:
      return numberOr(row.quantity, 0);
  }
}

/** The row with one field or the mode changed, its shown quantity recomputed. */
export function updateRow(row: RecipeRow, change: Partial<RowFields>): RecipeRow {
  const next = { ...row, ...change };
  // Back in direct mode the row keeps the quantity it showed last.
  if (change.mode === 'DIRECT' && row.mode !== 'DIRECT') next.quantity = String(roundTo(row.shownQuantity, 4));
  return { ...next, shownQuantity: shownQuantityOf(next) };
}

/** 4 decimals, as the yield and conversion modes show a serving. */
export const perServingText = (quantity: number) => quantity.toFixed(4);

/** An editing row made from a stored line, named and priced from its stock item when it has one. */
export function rowFromStoredLine(line: StoredRecipeLine, itemsById: ReadonlyMap<string, StockItem>): RecipeRow {
  const itemId = isPresent(line.inventory_item_id) ? String(line.inventory_item_id) : null;
  const item = itemId ? itemsById.get(itemId) : undefined;
  const customName = isPresent(line.custom_name) ? String(line.custom_name) : '';
  const customUnit = isPresent(line.custom_unit) ? String(line.custom_unit) : '';
  const stored = numberOr(line.quantity_consumed, 0);
  const shown = (stored === 0 ? 1 : stored) * numberOr(line.conversion_factor, 1);
  const mode = readRecipeMode(typeof line.input_mode === 'string' ? line.input_mode : null);
  return {
    key: nextKey(),
    inventoryItemId: itemId,
    name: item?.name ?? (customName || 'Unknown'),
    unit: item?.unit ?? customUnit,
    cost: item?.costPerUnit ?? numberOr(line.custom_cost, 0),
    mode: mode.mode,
    quantity: String(shown),
    used: mode.mode === 'YIELD' ? mode.used : '1',
    servings: mode.mode === 'YIELD' ? mode.servings : '10',
    pack: mode.mode === 'CONVERSION' ? mode.pack : '1000',
    portion: mode.mode === 'CONVERSION' ? mode.portion : '100',
    subunit: mode.mode === 'CONVERSION' ? mode.subunit : 'gm',
    shownQuantity: shown,
  };
}

/** A new row in direct mode, its other modes preset (yield 1 in 10, conversion 100 of 1000 gm). */
function newRow(inventoryItemId: string | null, name: string, unit: string, cost: number, quantity: number): RecipeRow {
  return {
    key: nextKey(),
    inventoryItemId,
    name,
    unit,
    cost,
    mode: 'DIRECT',
    quantity: String(quantity),
    used: '1',
    servings: '10',
    pack: '1000',
    portion: '100',
    subunit: 'gm',
    shownQuantity: quantity,
  };
}

/** A stock item newly added to the recipe: 0.1 of it per serving. */
export const rowFromStockItem = (item: StockItem) => newRow(item.id, item.name, item.unit, item.costPerUnit, 0.1);

/** A custom ingredient: its quantity (1 when empty) and its total cost (0 when not a number). */
export function customRow(name: string, unit: string, quantity: string, totalCost: string): RecipeRow {
  return newRow(null, name, unit, numberOr(totalCost, 0), quantity.trim() === '' ? 1 : numberOr(quantity, 0));
}

/** Stock-linked rows take their item's current name, unit and cost. */
export function refreshRows(rows: readonly RecipeRow[], itemsById: ReadonlyMap<string, StockItem>): RecipeRow[] {
  return rows.map((row) => {
    const item = row.inventoryItemId ? itemsById.get(row.inventoryItemId) : undefined;
    return item ? { ...row, name: item.name, unit: item.unit, cost: item.costPerUnit } : row;
  });
}

/** What a row adds to the dish's cost: a custom row its total, a stock row cost × serving. */
export const rowCost = (row: RecipeRow) => (row.inventoryItemId === null ? row.cost : row.cost * row.shownQuantity);

export function editorFigures(rows: readonly RecipeRow[], price: number): { cost: number; profit: number; margin: number } {
  const cost = rows.reduce((sum, row) => sum + rowCost(row), 0);
  return { cost, profit: price - cost, margin: marginPercent(price, cost) };
}

/** The recipe lines a save stores: rows that take nothing are left out, each mode as it stores. */
export function linesFromRows(rows: readonly RecipeRow[]): EnteredRecipeLine[] {
  return rows
    .filter((row) => row.shownQuantity > 0)
    .map((row) => {
      const stored =
        row.mode === 'YIELD'
          ? yieldMode(row.used, row.servings)
          : row.mode === 'CONVERSION'
            ? conversionMode(row.pack, row.portion, row.subunit)
            : directMode(row.shownQuantity);
      const custom = row.inventoryItemId === null;
      return {
        inventoryItemId: custom ? null : row.inventoryItemId,
        quantityConsumed: stored.quantityConsumed,
        ...(custom ? { customName: row.name, customUnit: row.unit, customCost: row.cost } : {}),
        inputMode: stored.inputMode,
        recipeUnit: row.unit,
        conversionFactor: stored.conversionFactor,
      };
    });
}

/** The stock items in the shape the validation reads. */
export const validationItems = (items: readonly StockItem[]): RecipeStockItem[] =>
  items.map((item) => ({ id: item.id, name: item.name, unit: item.unit, cost_per_unit: item.costPerUnit }));

/** "• message" per line, the alert text of a list of issues. */
export const bulletList = (messages: readonly string[]) => messages.map((message) => `• ${message}`).join('\n');
