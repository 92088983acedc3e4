/*
 * Bulk entry of stock items: the row cards as typed, the rows proposed from the menu, and the
 * publication of the named rows.
 *
 * Publishing writes `inventory_items` rows and their `sync_queue` CREATE rows through the data
 * bridge, all in one batch of one write, so either every item of the list is stored or none. A
 * bulk row's stock is stored as the item's stock without an OPENING_STOCK movement. It answers
 * the number of items created.
 */
import { database, inventoryCollection } from '../shell/bridge/dbBridge';
import type { MenuItem } from '../menu/menuService';
import { getInventoryWriteRestaurantId } from './inventoryRecords';
import { prepareQueueRow, stampNewRow } from './inventorySyncQueue';
import { numberOr } from './numbers';

export const BULK_CATEGORIES = [
  'Dairy',
  'Non-Veg',
  'Vegetables',
  'Spices',
  'Grocery',
  'Oils',
  'Beverages',
  'General',
  'Ready-to-Sell',
] as const;

export const BULK_UNITS = ['kg', 'grams', 'ltr', 'ml', 'pcs', 'packet', 'box', 'can', 'bottle'] as const;

/** One row card, its fields as the inputs hold them. */
export interface BulkRow {
  key: string;
  name: string;
  category: string;
  unit: string;
  stock: string;
  minimum: string;
  unitCost: string;
}

let rowCounter = 0;
const nextKey = () => `bulk-row-${++rowCounter}`;

export function emptyBulkRow(): BulkRow {
  return { key: nextKey(), name: '', category: 'Grocery', unit: 'kg', stock: '0', minimum: '5', unitCost: '0' };
}

/** 60 % of the dish's price in whole rupees: a first guess at what a ready-to-sell item costs. */
export function proposedImportCost(price: number | null | undefined): number {
  return price ? Math.round(price * 0.6) : 0;
}

/** One ready-to-sell row per dish. */
export function rowsFromMenu(dishes: readonly Pick<MenuItem, 'name' | 'price'>[]): BulkRow[] {
  return dishes.map((dish) => ({
    key: nextKey(),
    name: dish.name,
    category: 'Ready-to-Sell',
    unit: 'pcs',
    stock: '0',
    minimum: '5',
    unitCost: String(proposedImportCost(dish.price)),
  }));
}

export const hasName = (row: BulkRow) => row.name.trim() !== '';

/** Creates one item per named row in one batch; answers how many. Refuses a list without a name. */
export async function publishBulkCatalog(rows: readonly BulkRow[]): Promise<number> {
  const named = rows.filter(hasName);
  if (named.length === 0) throw new Error('Please enter at least one item name.');
  const restaurantId = getInventoryWriteRestaurantId();
  await database.write(async (tx) => {
    const now = Date.now();
    const steps = named.flatMap((row) => {
      const fields = {
        name: row.name.trim(),
        unit: row.unit,
        current_stock: numberOr(parseFloat(row.stock), 0),
        min_stock_level: numberOr(parseFloat(row.minimum), 0),
        cost_per_unit: numberOr(parseFloat(row.unitCost), 0),
        category: row.category,
        is_active: true,
        restaurant_id: restaurantId,
        updated_at: now,
      };
      const created = inventoryCollection.prepareCreate((record) => {
        stampNewRow(record, now);
        record.restaurantId = restaurantId;
        Object.assign(record, fields);
      });
      return [created, prepareQueueRow('inventory_items', created.id, 'CREATE', fields, now)];
    });
    await tx.batch(steps);
  });
  return named.length;
}
