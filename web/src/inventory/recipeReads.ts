/*
 * The reads behind the recipe screens: the whole menu with each dish's active recipe lines (the
 * margin list), and the active lines of one dish (the editor).
 *
 * It reads `categories`, `menu_items` and `consumption_mappings` through the data bridge (the
 * bridge keeps them to the current restaurant, recipe lines also follow the inventory restaurant
 * rule) and writes nothing. Categories and their dishes come in the order they are read.
 */
import { categoriesCollection, consumptionMappingCollection, menuItemCollection, Q } from '../shell/bridge/dbBridge';
import { inventoryRestaurantClause } from './inventoryRecords';
import { numberOr } from './numbers';
import type { StoredRecipeLine } from './recipeCosting';

export interface DishRecipe {
  id: string;
  name: string;
  price: number;
  categoryName: string;
  lines: StoredRecipeLine[];
}

/** Active recipe lines, of one dish when given. */
const activeLines = (menuItemId?: string) =>
  consumptionMappingCollection
    .query(inventoryRestaurantClause(), Q.where('is_active', true), menuItemId ? Q.where('menu_item_id', menuItemId) : null)
    .fetch();

/** Every dish of every category with its active recipe lines. */
export async function getDishRecipes(): Promise<DishRecipe[]> {
  const [categories, lines] = await Promise.all([categoriesCollection.query().fetch(), activeLines()]);
  const linesByDish = new Map<string, StoredRecipeLine[]>();
  for (const line of lines) {
    const dishId = String(line.menu_item_id);
    linesByDish.set(dishId, [...(linesByDish.get(dishId) ?? []), line]);
  }
  const dishes: DishRecipe[] = [];
  for (const category of categories) {
    const items = await menuItemCollection.query(Q.where('category_id', category.id)).fetch();
    for (const item of items) {
      dishes.push({
        id: item.id,
        name: String(item.name ?? ''),
        price: numberOr(item.price, 0),
        categoryName: String(category.name ?? ''),
        lines: linesByDish.get(item.id) ?? [],
      });
    }
  }
  return dishes;
}

/** The dish's active recipe lines. */
export async function getDishLines(menuItemId: string): Promise<StoredRecipeLine[]> {
  return activeLines(menuItemId);
}
