/*
 * The reads behind the ledgers and the detail panel: one item's stock movements, the restaurant's
 * newest movements, and the active recipe lines that use an item together with their dishes.
 *
 * It reads `stock_transactions` and `consumption_mappings` through the data bridge under the
 * inventory restaurant rule, and the dishes through the menu service (which answers [] on a
 * failed read, so a recipe line whose dish is gone shows as "Unknown Dish"). It writes nothing
 * and gives ledger entries newest first and recipe links in reading order.
 */
import { consumptionMappingCollection, Q, stockTransactionCollection } from '../shell/bridge/dbBridge';
import { menuService } from '../menu/menuService';
import { inventoryRestaurantClause } from './inventoryRecords';
import { numberOr } from './numbers';
import { toLedgerEntry, type LedgerEntry } from './stockFigures';

/** How many movements the stock ledger screen shows. */
export const STOCK_LEDGER_LIMIT = 150;

/** Every movement of one item, newest first. */
export async function getItemTransactions(itemId: string): Promise<LedgerEntry[]> {
  const rows = await stockTransactionCollection
    .query(inventoryRestaurantClause(), Q.where('inventory_item_id', itemId), Q.sortBy('created_at', Q.desc))
    .fetch();
  return rows.map((row) => toLedgerEntry(row));
}

/** The restaurant's newest movements, at most `limit`. */
export async function getRecentTransactions(limit = STOCK_LEDGER_LIMIT): Promise<LedgerEntry[]> {
  const rows = await stockTransactionCollection
    .query(inventoryRestaurantClause(), Q.sortBy('created_at', Q.desc), Q.take(limit))
    .fetch();
  return rows.map((row) => toLedgerEntry(row));
}

export interface LinkedRecipe {
  id: string;
  menuItemId: string;
  dishName: string;
  /** The dish's menu price, 0 when the dish is gone. */
  price: number;
  /** What one serving takes: quantity consumed × conversion factor. */
  perServing: number;
  /** The recipe's own unit, else empty (the item's unit applies). */
  recipeUnit: string;
}

/** The active recipe lines that consume the item, each with its dish from the menu. */
export async function getLinkedRecipes(itemId: string): Promise<LinkedRecipe[]> {
  const lines = await consumptionMappingCollection
    .query(inventoryRestaurantClause(), Q.where('inventory_item_id', itemId), Q.where('is_active', true))
    .fetch();
  if (lines.length === 0) return [];
  const dishes = new Map((await menuService.getMenuItems()).map((dish) => [dish.id, dish]));
  return lines.map((line) => {
    const dish = dishes.get(String(line.menu_item_id));
    const recipeUnit = typeof line.recipe_unit === 'string' ? line.recipe_unit.trim() : '';
    return {
      id: line.id,
      menuItemId: String(line.menu_item_id),
      dishName: dish?.name ?? 'Unknown Dish',
      price: dish?.price ?? 0,
      perServing: numberOr(line.quantity_consumed, 0) * numberOr(line.conversion_factor, 1),
      recipeUnit,
    };
  });
}
