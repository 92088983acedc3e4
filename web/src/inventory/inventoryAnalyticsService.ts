/*
 * Read-only views over the inventory data: batches expiring within a window, the cost of goods
 * sold by recipe for the paid orders of a period, and the run-out forecast from recent use.
 *
 * It reads `stock_batches`, `orders`, `order_items`, `consumption_mappings`, `inventory_items` and
 * `stock_transactions` through the data bridge and writes nothing. The batches are read for the
 * restaurant id exactly as stored (an empty id finds none); the other reads keep to the inventory
 * restaurant rule. COGS uses today's recipes and today's stock costs, also for past orders.
 */
import {
  consumptionMappingCollection,
  inventoryCollection,
  orderCollection,
  orderItemCollection,
  Q,
  stockBatchCollection,
  stockTransactionCollection,
  type ModelRecord,
} from '../shell/bridge/dbBridge';
import { chunked } from '../sync/syncQueue';
import { getInventoryWriteRestaurantId, inventoryRestaurantClause } from './inventoryRecords';
import { numberOr, roundTo } from './numbers';
import { computeConsumptionDelta, type RecipeLineFields } from './recipeArithmetic';

export const DAY_MS = 86_400_000;
/** `runoutDays` of an item nobody used in the window. */
export const NO_RUNOUT = 999;

export interface ExpiringBatch {
  id: string;
  inventoryItemId: string;
  itemName: string;
  unit: string;
  batchNumber: string;
  quantity: number;
  unitCost: number;
  expiryDate: number;
  /** Whole days left, rounded up; 0 or less means expired. */
  daysToExpiry: number;
}

export interface COGSLine {
  itemId: string;
  name: string;
  quantitySold: number;
  cost: number;
}

export interface COGSReport {
  totalCOGS: number;
  totalRevenue: number;
  foodCostPercentage: number;
  itemBreakdown: COGSLine[];
}

export interface RunoutForecastLine {
  itemId: string;
  name: string;
  currentStock: number;
  dailyVelocity: number;
  runoutDays: number;
}

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** Rows whose `field` is one of `ids`, read in slices so a long list stays within SQLite's limits. */
async function fetchWhereIn(
  collection: typeof orderItemCollection,
  field: string,
  ids: string[],
  ...extra: Parameters<typeof orderItemCollection.query>
): Promise<ModelRecord[]> {
  const rows: ModelRecord[] = [];
  for (const slice of chunked(ids)) {
    rows.push(...(await collection.query(inventoryRestaurantClause(), Q.where(field, Q.oneOf(slice)), ...extra).fetch()));
  }
  return rows;
}

/** Active batches expiring by now + `days`, earliest first; already expired ones included. */
async function getExpiringBatches(days = 30): Promise<ExpiringBatch[]> {
  const now = Date.now();
  const limit = now + days * DAY_MS;
  const batches = await stockBatchCollection
    .query(
      Q.where('expiry_date', Q.lte(limit)),
      Q.where('status', 'ACTIVE'),
      Q.where('restaurant_id', getInventoryWriteRestaurantId()),
      Q.sortBy('expiry_date', Q.asc),
    )
    .fetch();
  const itemIds = [...new Set(batches.map((batch) => String(batch.inventory_item_id)))];
  const items = new Map((await fetchWhereIn(inventoryCollection, 'id', itemIds)).map((item) => [item.id, item]));

  return batches.map((batch) => {
    const item = items.get(String(batch.inventory_item_id));
    const expiryDate = numberOr(batch.expiry_date, 0);
    return {
      id: batch.id,
      inventoryItemId: String(batch.inventory_item_id),
      itemName: text(item?.name) ?? 'Unknown Item',
      unit: text(item?.unit) ?? 'unit',
      batchNumber: String(batch.batch_number ?? ''),
      quantity: numberOr(batch.quantity, 0),
      unitCost: numberOr(batch.unit_cost, 0),
      expiryDate,
      // + 0 turns the -0 of a batch expiring within the day into 0.
      daysToExpiry: Math.ceil((expiryDate - now) / DAY_MS) + 0,
    };
  });
}

/** Cost of goods sold by recipe for the PAID orders created between `from` and `to` (inclusive). */
async function getCOGSReport(from: number, to: number): Promise<COGSReport> {
  const orders = await orderCollection
    .query(inventoryRestaurantClause(), Q.where('status', 'PAID'), Q.where('created_at', Q.between(from, to)))
    .fetch();
  const revenue = orders.reduce((sum, order) => sum + numberOr(order.total_amount, 0), 0);
  if (orders.length === 0) return { totalCOGS: 0, totalRevenue: 0, foodCostPercentage: 0, itemBreakdown: [] };

  const lines = await fetchWhereIn(orderItemCollection, 'order_id', orders.map((order) => order.id));
  const sold = new Map<string, { name: string; quantity: number }>();
  for (const line of lines) {
    const menuItemId = String(line.menu_item_id);
    const entry = sold.get(menuItemId) ?? { name: String(line.name ?? ''), quantity: 0 };
    entry.quantity += numberOr(line.quantity, 1);
    sold.set(menuItemId, entry);
  }
  if (sold.size === 0) return { totalCOGS: 0, totalRevenue: roundTo(revenue, 2), foodCostPercentage: 0, itemBreakdown: [] };

  const recipeLines = await fetchWhereIn(consumptionMappingCollection, 'menu_item_id', [...sold.keys()], Q.where('is_active', true));
  const items = new Map((await inventoryCollection.query(inventoryRestaurantClause()).fetch()).map((item) => [item.id, item]));
  const servingCost = new Map<string, number>();
  for (const recipeLine of recipeLines) {
    const stockItemId = text(recipeLine.inventory_item_id);
    let cost = 0;
    if (stockItemId === null) {
      // A custom ingredient: its cost is already the total per serving.
      cost = numberOr(recipeLine.custom_cost, 0);
    } else {
      const item = items.get(stockItemId);
      if (item) cost = Math.abs(computeConsumptionDelta(recipeLine as RecipeLineFields, 1, { unit: item.unit }).quantityDelta) * numberOr(item.cost_per_unit, 0);
    }
    const menuItemId = String(recipeLine.menu_item_id);
    servingCost.set(menuItemId, (servingCost.get(menuItemId) ?? 0) + cost);
  }

  let totalCOGS = 0;
  const itemBreakdown: COGSLine[] = [];
  for (const [itemId, { name, quantity }] of sold) {
    const cost = (servingCost.get(itemId) ?? 0) * quantity;
    totalCOGS += cost;
    itemBreakdown.push({ itemId, name, quantitySold: quantity, cost: roundTo(cost, 2) });
  }
  itemBreakdown.sort((a, b) => b.cost - a.cost);
  const roundedCOGS = roundTo(totalCOGS, 2);
  return {
    totalCOGS: roundedCOGS,
    totalRevenue: roundTo(revenue, 2),
    foodCostPercentage: revenue === 0 ? 0 : roundTo((roundedCOGS / revenue) * 100, 2),
    itemBreakdown,
  };
}

/** Days of stock left at the pace of the SALE and CONSUMPTION rows of the last `days` days. */
async function getRunoutForecast(days = 7): Promise<RunoutForecastLine[]> {
  const since = Date.now() - days * DAY_MS;
  const [movements, items] = await Promise.all([
    stockTransactionCollection
      .query(
        inventoryRestaurantClause(),
        Q.where('transaction_type', Q.oneOf(['SALE', 'CONSUMPTION'])),
        Q.where('created_at', Q.gte(since)),
      )
      .fetch(),
    inventoryCollection.query(inventoryRestaurantClause(), Q.where('is_active', true), Q.sortBy('name', Q.asc)).fetch(),
  ]);
  const usage = new Map<string, number>();
  for (const movement of movements) {
    const itemId = String(movement.inventory_item_id);
    usage.set(itemId, (usage.get(itemId) ?? 0) + Math.abs(numberOr(movement.quantity_delta, 0)));
  }
  return items.map((item) => {
    const stock = numberOr(item.current_stock, 0);
    const velocity = (usage.get(item.id) ?? 0) / days;
    return {
      itemId: item.id,
      name: String(item.name ?? ''),
      currentStock: roundTo(stock, 2),
      dailyVelocity: roundTo(velocity, 3),
      runoutDays: velocity > 0 ? roundTo(stock / velocity, 1) : NO_RUNOUT,
    };
  });
}

export const inventoryAnalyticsService = {
  getExpiringBatches,
  getCOGSReport,
  getRunoutForecast,
};

export default inventoryAnalyticsService;
