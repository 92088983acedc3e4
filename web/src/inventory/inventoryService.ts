/*
 * The inventory service: stock items, single stock movements, recipes, a daily movement summary
 * and the clean-up of junk items; suppliers and purchase orders come from purchasingService, stock
 * consumption by recipes from recipeConsumption.
 *
 * It reads and writes `inventory_items`, `stock_transactions` and `consumption_mappings` through
 * the data bridge, and adds the `sync_queue` rows of every change in the same write. Reads keep to
 * the inventory restaurant rule (see inventoryRecords); each operation runs as one `database.write`,
 * so a refused or failed operation leaves neither a change nor a queue row. It gives stock items
 * in their interface shape, low-stock entries and the day's movements per type.
 */
import {
  consumptionMappingCollection,
  database,
  inventoryCollection,
  Q,
  stockTransactionCollection,
  type ModelRecord,
} from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import {
  getInventoryWriteRestaurantId,
  activeItemsQuery,
  getLowStockItems,
  inventoryRestaurantClause,
  isActiveFlag,
  stampInventoryRestaurant,
  STOCK_ITEM_COLUMNS,
  toStockItem,
  type LowStockEntry,
  type StockItem,
} from './inventoryRecords';
import { numberOr, readNumber } from './numbers';
import { createQueueRow, prepareQueueRow, stampChange, stampNewRow, type QueuePayload } from './inventorySyncQueue';
import type { EnteredRecipeLine } from './recipeArithmetic';
import { purchasingService } from './purchasingService';
import { recipeConsumption } from './recipeConsumption';
import { OPENING_STOCK_NOTE, STOCK_TRANSACTION_TYPES, type StockTransactionType } from './stockMovements';

// ---- Shapes ------------------------------------------------------------------------------

export interface StockTransactionInput {
  inventoryItemId: string;
  type: StockTransactionType;
  quantityDelta: number;
  note?: string | null;
  staffId?: string | null;
  orderId?: string | null;
  /** Replaces the item's cost per unit (no averaging). */
  newCostPerUnit?: number | null;
}

/** The item form; an edit stores only the optional fields it carries. */
export interface InventoryItemForm {
  id?: string;
  name: string;
  unit: string;
  /** Opening stock of a new item; an edit never moves stock. */
  currentStock?: number | null;
  minStockLevel?: number | null;
  costPerUnit?: number | null;
  category?: string | null;
  outletId?: string | null;
  isActive?: boolean | null;
  barcode?: string | null;
  expiryDate?: number | null;
  maxStockLevel?: number | null;
  reorderQuantity?: number | null;
  supplierId?: string | null;
  supplierName?: string | null;
  supplierPhone?: string | null;
}

export type RecipeLineInput = EnteredRecipeLine;

export interface DailySummaryLine {
  itemId: string;
  name: string;
  quantity: number;
  unit: string;
}

export interface DailySummary {
  date: string;
  totalConsumed: DailySummaryLine[];
  totalWasted: DailySummaryLine[];
  totalPurchased: DailySummaryLine[];
  totalAdjusted: DailySummaryLine[];
  totalOpeningStock: DailySummaryLine[];
  totalTransferred: DailySummaryLine[];
  totalSales: DailySummaryLine[];
  lowStockItems: LowStockEntry[];
}

// ---- Helpers -----------------------------------------------------------------------------

/** Types that may not take the stock below zero; adjustments and transfers may. */
const FLOORED_TYPES: ReadonlySet<string> = new Set(['CONSUMPTION', 'WASTE']);

const DEFAULT_CATEGORY = 'general';

const isGiven = (value: unknown) => value !== undefined && value !== null;
const isEmpty = (value: unknown) => value === undefined || value === null || value === '';
const emptyToNull = (value: unknown) => (isEmpty(value) ? null : value);

function requireNumber(value: unknown, message: string): number {
  const n = readNumber(value);
  if (!Number.isFinite(n)) throw new Error(message);
  return n;
}

function requireText(value: unknown, message: string): string {
  const text = typeof value === 'string' ? value.trim() : '';
  if (text === '') throw new Error(message);
  return text;
}

/** Optional form fields an edit stores only when the form carries them (an empty value stores null). */
const EDITABLE_FIELDS = [
  ['minStockLevel', 'min_stock_level'],
  ['costPerUnit', 'cost_per_unit'],
  ['outletId', 'outlet_id'],
  ['isActive', 'is_active'],
  ['barcode', 'barcode'],
  ['expiryDate', 'expiry_date'],
  ['maxStockLevel', 'max_stock_level'],
  ['reorderQuantity', 'reorder_quantity'],
  ['supplierId', 'supplier_id'],
  ['supplierName', 'supplier_name'],
  ['supplierPhone', 'supplier_phone'],
] as const satisfies ReadonlyArray<readonly [keyof InventoryItemForm, string]>;

/** Fields a new item takes from the form, or null. */
const OPTIONAL_NEW_FIELDS = EDITABLE_FIELDS.filter(
  ([field]) => field !== 'minStockLevel' && field !== 'costPerUnit' && field !== 'isActive',
);

const ITEM_QUEUE_COLUMNS = [
  'name',
  'unit',
  'current_stock',
  'min_stock_level',
  'cost_per_unit',
  'category',
  'is_active',
  'barcode',
  'expiry_date',
  'max_stock_level',
  'reorder_quantity',
  'supplier_id',
  'supplier_name',
  'supplier_phone',
  'updated_at',
] as const;

/** The item's queue payload, taken from the row as stored. */
function itemQueuePayload(row: Row): QueuePayload {
  const payload: QueuePayload = {};
  for (const column of ITEM_QUEUE_COLUMNS) payload[column] = row[column] ?? null;
  payload.is_active = isActiveFlag(row.is_active);
  return payload;
}

const RECIPE_LINE_QUEUE_COLUMNS = [
  'inventory_item_id',
  'quantity_consumed',
  'custom_name',
  'custom_unit',
  'custom_cost',
  'input_mode',
  'recipe_unit',
  'conversion_factor',
] as const;

function pickColumns(row: Row, columns: readonly string[]): QueuePayload {
  const picked: QueuePayload = {};
  for (const column of columns) picked[column] = row[column] ?? null;
  return picked;
}

function newRecipeLineRow(menuItemId: string, line: RecipeLineInput, modifiedBy: string | null | undefined): Row {
  const row: Row = {
    menu_item_id: menuItemId,
    inventory_item_id: line.inventoryItemId || null,
    quantity_consumed: line.quantityConsumed,
    is_active: true,
  };
  if (!isEmpty(line.customName)) row.custom_name = line.customName;
  if (!isEmpty(line.customUnit)) row.custom_unit = line.customUnit;
  if (line.customCost !== undefined) row.custom_cost = line.customCost;
  if (!isEmpty(line.inputMode)) row.input_mode = line.inputMode;
  if (!isEmpty(line.recipeUnit)) row.recipe_unit = line.recipeUnit;
  row.conversion_factor = line.conversionFactor ?? 1;
  if (modifiedBy) row.last_modified_by = modifiedBy;
  return row;
}

/** Words invoice scans leave behind as false items; the pattern also matches inside real names. */
const JUNK_NAME_PATTERN =
  /total|enterprises|traders|rajasthan|here\b|invoice|gst|cgst|sgst|and total|not be taken|will not|account|amount in words/i;
const MIN_NAME_LENGTH = 3;

const isJunkName = (name: unknown) => {
  const text = typeof name === 'string' ? name : '';
  return text.length < MIN_NAME_LENGTH || JUNK_NAME_PATTERN.test(text);
};

const SUMMARY_KEY_BY_TYPE: Readonly<Record<StockTransactionType, keyof Omit<DailySummary, 'date' | 'lowStockItems'>>> = {
  CONSUMPTION: 'totalConsumed',
  SALE: 'totalSales',
  WASTE: 'totalWasted',
  PURCHASE: 'totalPurchased',
  ADJUSTMENT: 'totalAdjusted',
  OPENING_STOCK: 'totalOpeningStock',
  TRANSFER: 'totalTransferred',
};

// ---- The service -------------------------------------------------------------------------

async function getAllItems(): Promise<StockItem[]> {
  const rows = await activeItemsQuery(Q.sortBy('name', Q.asc), Q.columns(...STOCK_ITEM_COLUMNS)).fetchRows();
  return rows.map((row) => toStockItem(row));
}

/** Every stock item of the restaurant, inactive ones too: for names and costs of what recipes and prices still name. */
async function getAllItemsWithInactive(): Promise<StockItem[]> {
  const rows = await inventoryCollection
    .query(inventoryRestaurantClause(), Q.sortBy('name', Q.asc), Q.columns(...STOCK_ITEM_COLUMNS))
    .fetchRows();
  return rows.map((row) => toStockItem(row));
}

async function addStockTransaction(input: StockTransactionInput): Promise<void> {
  await database.write(async (tx) => {
    const item = await inventoryCollection.find(input.inventoryItemId);
    const name = String(item.name);
    const delta = requireNumber(input.quantityDelta, `Invalid quantity for ${name}`);
    const stock = numberOr(item.current_stock, 0);
    if (FLOORED_TYPES.has(input.type) && stock + delta < 0) {
      throw new Error(`Insufficient stock for ${name}`);
    }
    const newCost = isGiven(input.newCostPerUnit)
      ? requireNumber(input.newCostPerUnit, `Invalid cost per unit for ${name}`)
      : undefined;

    const now = Date.now();
    const transaction = {
      inventory_item_id: item.id,
      transaction_type: input.type,
      quantity_delta: delta,
      note: input.note ? input.note : null,
      staff_id: input.staffId ?? null,
      order_id: input.orderId ?? null,
      unit_cost: newCost ?? numberOr(item.cost_per_unit, 0),
      created_at: now,
    };
    const created = stockTransactionCollection.prepareCreate((row) => {
      stampNewRow(row, now);
      stampInventoryRestaurant(row);
      Object.assign(row, transaction);
    });
    const itemChange: QueuePayload = { current_stock: stock + delta, updated_at: now };
    if (newCost !== undefined) itemChange.cost_per_unit = newCost;
    const updated = item.prepareUpdate((row) => {
      Object.assign(row, itemChange);
      stampChange(row, now);
    });

    await tx.batch(
      created,
      updated,
      prepareQueueRow('inventory_items', item.id, 'UPDATE', itemChange, now),
      prepareQueueRow('stock_transactions', created.id, 'CREATE', transaction, now),
    );
  });
}

async function createOrUpdateItem(form: InventoryItemForm): Promise<StockItem> {
  const name = requireText(form.name, 'Item name is required');
  const unit = requireText(form.unit, 'Item unit is required');
  return database.write(async (tx) => {
    const now = Date.now();
    let itemId: string;

    if (form.id) {
      const item = await inventoryCollection.find(form.id);
      const updated = item.prepareUpdate((row) => {
        row.name = name;
        row.unit = unit;
        for (const [field, column] of EDITABLE_FIELDS) {
          if (form[field] !== undefined) row[column] = emptyToNull(form[field]);
        }
        if (!isEmpty(form.category)) row.category = form.category;
        stampChange(row, now);
      });
      await tx.batch(
        updated,
        prepareQueueRow('inventory_items', item.id, 'UPDATE', itemQueuePayload(updated.record as Row), now),
      );
      itemId = item.id;
    } else {
      const openingStock = numberOr(form.currentStock, 0);
      const cost = numberOr(form.costPerUnit, 0);
      const created = inventoryCollection.prepareCreate((row) => {
        stampNewRow(row, now);
        stampInventoryRestaurant(row);
        row.name = name;
        row.unit = unit;
        row.current_stock = openingStock;
        row.min_stock_level = numberOr(form.minStockLevel, 0);
        row.cost_per_unit = cost;
        row.category = isEmpty(form.category) ? DEFAULT_CATEGORY : form.category;
        row.is_active = form.isActive !== false;
        for (const [field, column] of OPTIONAL_NEW_FIELDS) row[column] = emptyToNull(form[field]);
      });
      const steps = [created, prepareQueueRow('inventory_items', created.id, 'CREATE', itemQueuePayload(created.record as Row), now)];

      if (openingStock > 0) {
        const opening = {
          inventory_item_id: created.id,
          transaction_type: 'OPENING_STOCK',
          quantity_delta: openingStock,
          unit_cost: cost,
          note: OPENING_STOCK_NOTE,
          created_at: now,
          restaurant_id: getInventoryWriteRestaurantId(),
        };
        const openingRow = stockTransactionCollection.prepareCreate((row) => {
          stampNewRow(row, now);
          stampInventoryRestaurant(row);
          Object.assign(row, opening);
        });
        steps.push(openingRow, prepareQueueRow('stock_transactions', openingRow.id, 'CREATE', opening, now));
      }
      await tx.batch(steps);
      itemId = created.id;
    }

    return toStockItem(await inventoryCollection.find(itemId));
  });
}

async function deactivateItem(id: string): Promise<void> {
  await database.write(async (tx) => {
    const item = await inventoryCollection.find(id);
    const now = Date.now();
    const updated = item.prepareUpdate((row) => {
      row.is_active = false;
      stampChange(row, now);
    });
    await tx.batch(updated, prepareQueueRow('inventory_items', id, 'UPDATE', { is_active: false, updated_at: now }, now));
  });
}

/**
 * Deletes the item row for good (a batch would delete it softly); its ledger and recipe lines
 * stay. A missing item is no failure; a deletion the database refuses (rows of a stock take or a
 * batch still name the item) is one, and leaves the item in place.
 */
async function deleteItemPermanent(id: string): Promise<void> {
  await database.write(async (tx) => {
    let item: ModelRecord;
    try {
      item = await inventoryCollection.find(id);
    } catch (error) {
      console.warn('Item already deleted or not found', error);
      return;
    }
    if (!(await item.destroyPermanently(tx))) {
      console.warn('Item already deleted or not found');
      return;
    }
    await createQueueRow('inventory_items', id, 'DELETE', { id }, Date.now(), tx);
  });
}

/** Replaces a dish's recipe: the old lines go inactive, the given ones become new rows. */
async function saveConsumptionMappings(
  menuItemId: string,
  lines: RecipeLineInput[],
  modifiedBy?: string | null,
): Promise<void> {
  await database.write(async (tx) => {
    const oldLines = await consumptionMappingCollection
      .query(inventoryRestaurantClause(), Q.where('menu_item_id', menuItemId), Q.where('is_active', true))
      .fetch();
    const now = Date.now();

    const retired = oldLines.map((line) =>
      line.prepareUpdate((row) => {
        row.is_active = false;
        stampChange(row, now);
      }),
    );
    const created = lines.map((line) => {
      const fields = newRecipeLineRow(menuItemId, line, modifiedBy);
      return {
        fields,
        step: consumptionMappingCollection.prepareCreate((row) => {
          stampNewRow(row, now);
          stampInventoryRestaurant(row);
          Object.assign(row, fields);
        }),
      };
    });

    // The whole new recipe travels as one change of the dish.
    const recipeChange = {
      menu_item_id: menuItemId,
      mappings: created.map(({ fields }) => ({
        ...pickColumns(fields, RECIPE_LINE_QUEUE_COLUMNS),
        last_modified_by: fields.last_modified_by ?? null,
      })),
    };
    const audit = {
      action: 'RECIPE_UPDATED',
      menu_item_id: menuItemId,
      old_mappings: oldLines.map((line: ModelRecord) => pickColumns(line, ['id', ...RECIPE_LINE_QUEUE_COLUMNS])),
      new_mappings: lines,
      changed_by: modifiedBy || 'system',
      changed_at: now,
    };

    await tx.batch(
      retired,
      created.map(({ step }) => step),
      prepareQueueRow('consumption_mappings', menuItemId, 'UPDATE', recipeChange, now),
      // No table and not synchronised: the push marks it synced without sending it.
      prepareQueueRow('consumption_mapping_audit', menuItemId, 'CREATE', audit, now),
    );
  });
}

/** The day's movements per type and item (local midnight to 23:59:59.999), with the low-stock list. */
async function getDailySummary(date: Date | number | string): Promise<DailySummary> {
  const day = new Date(date);
  const start = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 0, 0, 0, 0).getTime();
  const end = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 23, 59, 59, 999).getTime();

  const movements = await stockTransactionCollection
    .query(inventoryRestaurantClause(), Q.where('created_at', Q.between(start, end)))
    .fetch();
  const itemIds = [...new Set(movements.map((row) => String(row.inventory_item_id)))];
  const items = itemIds.length
    ? await inventoryCollection.query(inventoryRestaurantClause(), Q.where('id', Q.oneOf(itemIds))).fetch()
    : [];
  const itemsById = new Map(items.map((item) => [item.id, item]));

  const totals = new Map<StockTransactionType, Map<string, DailySummaryLine>>(
    STOCK_TRANSACTION_TYPES.map((type) => [type, new Map()]),
  );
  for (const movement of movements) {
    const perItem = totals.get(movement.transaction_type as StockTransactionType);
    if (!perItem) continue;
    const itemId = String(movement.inventory_item_id);
    let line = perItem.get(itemId);
    if (!line) {
      const item = itemsById.get(itemId);
      line = { itemId, name: item ? String(item.name) : 'Unknown', quantity: 0, unit: item ? String(item.unit) : 'pcs' };
      perItem.set(itemId, line);
    }
    line.quantity += Math.abs(numberOr(movement.quantity_delta, 0));
  }

  const summary = { date: day.toISOString(), lowStockItems: await getLowStockItems() } as DailySummary;
  for (const type of STOCK_TRANSACTION_TYPES) summary[SUMMARY_KEY_BY_TYPE[type]] = [...totals.get(type)!.values()];
  return summary;
}

/** Deletes for good the items whose names look like invoice leftovers; answers how many were selected. */
async function cleanupJunkInventory(): Promise<number> {
  return database.write(async (tx) => {
    const items = await inventoryCollection.query(inventoryRestaurantClause()).fetch();
    const junk = items.filter((item) => isJunkName(item.name));
    for (const item of junk) {
      try {
        await item.destroyPermanently(tx);
        await createQueueRow('inventory_items', item.id, 'DELETE', { id: item.id }, Date.now(), tx);
      } catch (error) {
        console.error(`Failed to permanently destroy item ${item.id}:`, error);
      }
    }
    return junk.length;
  });
}

export const inventoryService = {
  getAllItems,
  getAllItemsWithInactive,
  getLowStockItems,
  addStockTransaction,
  createOrUpdateItem,
  deactivateItem,
  deleteItemPermanent,
  saveConsumptionMappings,
  getDailySummary,
  cleanupJunkInventory,
  ...purchasingService,
  ...recipeConsumption,
};

export default inventoryService;
