/*
 * Stock takes (stock audits): a take freezes the system quantity of every active stock item in its
 * scope, staff count the items one by one, and the take is then applied (each stock becomes its
 * count, the variance goes to the ledger as ADJUSTMENT rows) or cancelled.
 *
 * It reads and writes `stock_takes`, `stock_take_items`, `inventory_items` and
 * `stock_transactions` through the data bridge, adding the `sync_queue` rows of every change in
 * the same `database.write` (one batch), so a refused or failed step leaves nothing behind. Reads
 * keep to the inventory restaurant rule. It gives the new take's id, the takes newest first, a
 * take with its lines, and the counted lines whose count differed (the discrepancy log).
 */
import { checkBounded } from '../model/amountLimits';
import { messageOf } from '../shell/kit/errorText';
import {
  database,
  inventoryCollection,
  Q,
  stockTakeCollection,
  stockTakeItemCollection,
  stockTransactionCollection,
  type ModelRecord,
  type PreparedOperation,
} from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import {
  getInventoryWriteRestaurantId,
  inventoryRestaurantClause,
  newStockTakeId,
  newStockTakeItemId,
  newTransactionId,
  type StockTakeRow,
  type StockTakeScope,
} from './inventoryRecords';
import { prepareQueueRow, stampChange } from './inventorySyncQueue';
import { numberOr } from './numbers';
import { stockTakeNote } from './stockMovements';

// ---- Shapes ------------------------------------------------------------------------------

export interface NewStockTake {
  scope: StockTakeScope;
  /** Categories (CATEGORY) or item ids (CUSTOM); absent or empty takes every active item. */
  scopeFilter?: string[] | null;
  notes?: string | null;
  startedBy?: string | null;
}

export interface StockTakeCount {
  stockTakeId: string;
  itemId: string;
  physicalQty: number;
  note?: string | null;
}

/** One line of a take as the count sheet shows it. */
export interface StockTakeLine {
  id: string;
  inventoryItemId: string;
  itemName: string;
  unit: string;
  systemQuantity: number;
  physicalQuantity: number;
  variance: number;
  varianceValue: number;
  status: string;
  note: string | null;
  countedAt: number | null;
}

export interface StockTakeDetails {
  stockTake: StockTakeRow;
  lines: StockTakeLine[];
}

/** A counted line whose count differed from the system quantity, with its take and item. */
export interface DiscrepancyEntry {
  id: string;
  referenceNo: string;
  itemName: string;
  unit: string;
  countedAt: number | null;
  systemQuantity: number;
  physicalQuantity: number;
  variance: number;
  varianceValue: number;
}

export const DEFAULT_STARTED_BY = 'POS Cashier';
export const DEFAULT_APPROVED_BY = 'Admin Manager';
/** Shown for a discrepancy whose take is no longer readable (deleted or of another restaurant). */
export const LEGACY_REFERENCE = 'ST-Legacy';
export const UNKNOWN_SKU = 'Unknown SKU';

// ---- Helpers -----------------------------------------------------------------------------

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

/** "ST-", the UTC date as YYYYMMDD, "-" and a random number from 100 to 999. */
export function stockTakeReference(now: number): string {
  const day = new Date(now).toISOString().slice(0, 10).replaceAll('-', '');
  const suffix = 100 + Math.floor(Math.random() * 900);
  return `ST-${day}-${suffix}`;
}

/** Stamps the row's restaurant in both forms the data bridge knows. */
function stampRow(row: Row, fields: Row, now: number): void {
  Object.assign(row, fields);
  row.restaurantId = fields.restaurant_id;
  row.updatedAt = now;
}

function withoutId(fields: Row): Row {
  const { id: _id, ...rest } = fields;
  return rest;
}

async function itemsById(ids: string[]): Promise<Map<string, ModelRecord>> {
  if (ids.length === 0) return new Map();
  const rows = await inventoryCollection.query(inventoryRestaurantClause(), Q.where('id', Q.oneOf(ids))).fetch();
  return new Map(rows.map((row) => [row.id, row]));
}

function toLine(row: ModelRecord, item: ModelRecord | undefined): StockTakeLine {
  return {
    id: row.id,
    inventoryItemId: String(row.inventory_item_id),
    itemName: item ? String(item.name) : 'Unknown',
    unit: item ? String(item.unit) : 'unit',
    systemQuantity: numberOr(row.system_quantity, 0),
    physicalQuantity: numberOr(row.physical_quantity, 0),
    variance: numberOr(row.variance, 0),
    varianceValue: numberOr(row.variance_value, 0),
    status: String(row.status),
    note: text(row.note),
    countedAt: typeof row.counted_at === 'number' ? row.counted_at : null,
  };
}

// ---- The service -------------------------------------------------------------------------

/** How many references a take draws before it gives up: 900 per day, so a repeat is rare. */
const REFERENCE_ATTEMPTS = 5;

/** Whether a batch failed because its take's reference repeats a stored one. */
function isRepeatedReference(error: unknown): boolean {
  return /UNIQUE constraint failed: stock_takes\.reference_no/.test(messageOf(error));
}

/**
 * Opens a take over the active items in scope. The reference is unique in the table (deleted
 * takes included) and drawn at random, so a second take of the day can repeat one: the batch then
 * fails as a whole, nothing is written, and the take is tried again with a new reference.
 */
async function createStockTake(input: NewStockTake): Promise<string> {
  return database.write(async (tx) => {
    const filter = input.scopeFilter && input.scopeFilter.length > 0 ? input.scopeFilter : null;
    const scopeCondition =
      filter && input.scope === 'CATEGORY'
        ? Q.where('category', Q.oneOf(filter))
        : filter && input.scope === 'CUSTOM'
          ? Q.where('id', Q.oneOf(filter))
          : null;
    const items = await inventoryCollection
      .query(inventoryRestaurantClause(), Q.where('is_active', true), scopeCondition, Q.sortBy('name', Q.asc))
      .fetch();
    const restaurantId = getInventoryWriteRestaurantId();

    for (let attempt = 1; ; attempt += 1) {
      const now = Date.now();
      const id = newStockTakeId();
      const take: Row = {
        id,
        reference_no: stockTakeReference(now),
        scope: input.scope,
        scope_filter: input.scopeFilter ? JSON.stringify(input.scopeFilter) : null,
        status: 'IN_PROGRESS',
        total_items: items.length,
        started_by: input.startedBy || DEFAULT_STARTED_BY,
        started_at: now,
        notes: input.notes || null,
        restaurant_id: restaurantId,
        updated_at: now,
      };
      const steps: PreparedOperation[] = [
        stockTakeCollection.prepareCreate((row) => stampRow(row, take, now)),
        prepareQueueRow('stock_takes', id, 'CREATE', withoutId(take), now),
      ];
      for (const item of items) {
        const stock = numberOr(item.current_stock, 0);
        const line: Row = {
          id: newStockTakeItemId(),
          stock_take_id: id,
          inventory_item_id: item.id,
          system_quantity: stock,
          physical_quantity: stock,
          variance: 0,
          variance_value: 0,
          status: 'PENDING',
          restaurant_id: restaurantId,
          updated_at: now,
        };
        steps.push(
          stockTakeItemCollection.prepareCreate((row) => stampRow(row, line, now)),
          prepareQueueRow('stock_take_items', String(line.id), 'CREATE', withoutId(line), now),
        );
      }
      try {
        await tx.batch(steps);
        return id;
      } catch (error) {
        if (attempt >= REFERENCE_ATTEMPTS || !isRepeatedReference(error)) throw error;
        console.warn(`[StockTake] Reference ${String(take.reference_no)} is taken; drawing another.`);
      }
    }
  });
}

/** Stores one count; the take's status is not looked at, and a later count replaces an earlier one. */
async function recordStockTakeCount(count: StockTakeCount): Promise<void> {
  const counted = Number(count.physicalQty);
  if (typeof count.physicalQty !== 'number' || !Number.isFinite(counted)) throw new Error('Invalid physical count');
  checkBounded(counted, 'Physical count');
  await database.write(async (tx) => {
    const [line] = await stockTakeItemCollection
      .query(
        inventoryRestaurantClause(),
        Q.where('stock_take_id', count.stockTakeId),
        Q.where('inventory_item_id', count.itemId),
      )
      .fetch();
    if (!line) throw new Error('Stock take item not found');
    const item = await inventoryCollection.find(count.itemId);
    const variance = counted - numberOr(line.system_quantity, 0);
    const now = Date.now();
    const change: Row = {
      physical_quantity: counted,
      variance,
      variance_value: variance * numberOr(item.cost_per_unit, 0),
      status: 'COUNTED',
      note: count.note || null,
      counted_at: now,
      updated_at: now,
    };
    await tx.batch(
      line.prepareUpdate((row) => {
        Object.assign(row, change);
        stampChange(row, now);
      }),
      prepareQueueRow('stock_take_items', line.id, 'UPDATE', change, now),
    );
  });
}

/**
 * Closes a take. Applying sets every stock to its line's count (which overwrites whatever moved
 * since the take began) and writes one ADJUSTMENT per line, zero variances included; cancelling
 * keeps the counters and moves nothing.
 */
async function completeStockTake(stockTakeId: string, apply: boolean, approvedBy?: string | null): Promise<void> {
  await database.write(async (tx) => {
    let take: ModelRecord;
    try {
      take = await stockTakeCollection.find(stockTakeId);
    } catch {
      throw new Error(`Stock take audit not found (ID: ${stockTakeId})`);
    }
    if (take.status !== 'IN_PROGRESS') throw new Error('Audit is not in progress');

    const lines = await stockTakeItemCollection.query(Q.where('stock_take_id', stockTakeId)).fetch();
    const items = await itemsById([...new Set(lines.map((line) => String(line.inventory_item_id)))]);
    const now = Date.now();
    const restaurantId = getInventoryWriteRestaurantId();
    const referenceNo = String(take.reference_no);

    let totalVarianceValue = 0;
    let matched = 0;
    let short = 0;
    let excess = 0;
    const steps: PreparedOperation[] = [];
    for (const line of lines) {
      const variance = numberOr(line.variance, 0);
      totalVarianceValue += numberOr(line.variance_value, 0);
      if (variance < 0) short += 1;
      else if (variance > 0) excess += 1;
      else matched += 1;

      const item = items.get(String(line.inventory_item_id));
      if (!apply || !item) continue;
      const stockChange = { current_stock: numberOr(line.physical_quantity, 0), updated_at: now };
      steps.push(
        item.prepareUpdate((row) => {
          Object.assign(row, stockChange);
          stampChange(row, now);
        }),
        prepareQueueRow('inventory_items', item.id, 'UPDATE', stockChange, now),
      );
      const adjustment: Row = {
        id: newTransactionId(),
        inventory_item_id: item.id,
        transaction_type: 'ADJUSTMENT',
        quantity_delta: variance,
        unit_cost: numberOr(item.cost_per_unit, 0),
        note: stockTakeNote(referenceNo, text(line.note) ?? ''),
        created_at: now,
        restaurant_id: restaurantId,
        updated_at: now,
      };
      steps.push(
        stockTransactionCollection.prepareCreate((row) => {
          stampRow(row, adjustment, now);
          row.createdAt = now;
        }),
        prepareQueueRow('stock_transactions', String(adjustment.id), 'CREATE', withoutId(adjustment), now),
      );
    }

    const closing: Row = {
      status: apply ? 'COMPLETED' : 'CANCELLED',
      matched_count: matched,
      short_count: short,
      excess_count: excess,
      total_variance_value: totalVarianceValue,
      completed_at: now,
      approved_by: approvedBy || DEFAULT_APPROVED_BY,
      updated_at: now,
    };
    steps.push(
      take.prepareUpdate((row) => {
        Object.assign(row, closing);
        stampChange(row, now);
      }),
      prepareQueueRow('stock_takes', stockTakeId, 'UPDATE', closing, now),
    );
    await tx.batch(steps);
  });
}

/** Every take of the restaurant, most recently started first. */
async function getStockTakes(): Promise<StockTakeRow[]> {
  const rows = await stockTakeCollection.query(inventoryRestaurantClause(), Q.sortBy('started_at', Q.desc)).fetch();
  return rows.map((row) => ({ ...row }) as unknown as StockTakeRow);
}

/** A take with its lines, each with its item's name and unit ("Unknown" and "unit" when gone). */
async function getStockTakeDetails(stockTakeId: string): Promise<StockTakeDetails> {
  const take = await stockTakeCollection.find(stockTakeId);
  const lines = await stockTakeItemCollection.query(inventoryRestaurantClause(), Q.where('stock_take_id', stockTakeId)).fetch();
  const items = await itemsById([...new Set(lines.map((line) => String(line.inventory_item_id)))]);
  return {
    stockTake: { ...take } as unknown as StockTakeRow,
    lines: lines.map((line) => toLine(line, items.get(String(line.inventory_item_id)))),
  };
}

/** Counted lines with a variance, in the order read, each with its take's reference and its item. */
async function getDiscrepancyLog(): Promise<DiscrepancyEntry[]> {
  const clause = inventoryRestaurantClause();
  const [lines, items, takes] = await Promise.all([
    stockTakeItemCollection.query(clause, Q.where('status', 'COUNTED'), Q.where('variance', Q.notEq(0))).fetch(),
    inventoryCollection.query(clause).fetch(),
    stockTakeCollection.query(clause).fetch(),
  ]);
  const itemById = new Map(items.map((item) => [item.id, item]));
  const referenceById = new Map(takes.map((take) => [take.id, text(take.reference_no)]));
  return lines.map((line) => {
    const item = itemById.get(String(line.inventory_item_id));
    const sheet = toLine(line, item);
    return {
      id: sheet.id,
      referenceNo: referenceById.get(String(line.stock_take_id)) ?? LEGACY_REFERENCE,
      itemName: item ? String(item.name) : UNKNOWN_SKU,
      unit: text(item?.unit) ?? 'unit',
      countedAt: sheet.countedAt,
      systemQuantity: sheet.systemQuantity,
      physicalQuantity: sheet.physicalQuantity,
      variance: sheet.variance,
      varianceValue: sheet.varianceValue,
    };
  });
}

export const stockTakeService = {
  createStockTake,
  recordStockTakeCount,
  completeStockTake,
  getStockTakes,
  getStockTakeDetails,
  getDiscrepancyLog,
};

export default stockTakeService;
