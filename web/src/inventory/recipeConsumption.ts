/*
 * Stock consumption by recipes for orders: consuming when an order is billed or paid, giving the
 * stock back when it is cancelled, deleted or loses lines, and catching up on orders whose
 * consumption never completed. The LAN hub's record of a second payment of an order (marked
 * `duplicate_of`) never consumes: the dishes were made once, for the order it duplicates.
 *
 * Reads `orders`, `order_items`, `consumption_mappings`, `inventory_items` and
 * `stock_transactions` through the data bridge; writes SALE and ADJUSTMENT rows, the stock of the
 * items and the order's `consumption_applied` mark, each call as one `database.write` ending in one
 * batch with its `sync_queue` rows (a call given a write's `tx` runs inside that write). After a
 * consumption the low-stock list goes to the notifications.
 */
import {
  consumptionMappingCollection,
  database,
  getActiveRestaurantId,
  inventoryCollection,
  orderCollection,
  orderItemCollection,
  Q,
  stockTransactionCollection,
  type ModelRecord,
  type PreparedOperation,
  type WriteScope,
} from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { notificationService } from '../shell/kit/notificationService';
import { getLowStockItems, inventoryRestaurantClause, stampInventoryRestaurant } from './inventoryRecords';
import { prepareQueueRow, stampChange, stampNewRow, type QueuePayload } from './inventorySyncQueue';
import { numberOr } from './numbers';
import { computeConsumptionDelta, roundQuantity, type RecipeLineFields } from './recipeArithmetic';
import { deletedOrderReversalNote, partialReversalNote, readReversalSource, reversalSourceNote } from './stockMovements';

export interface ConsumptionLine {
  menuItemId: string;
  quantity: number;
  [field: string]: unknown;
}

const CONSUME_ATTEMPTS = 3;
const CONSUME_RETRY_MS = 50;
const RECONCILE_BATCH = 50;
const ALLOW_NEGATIVE_KEY = 'settings.allowNegativeInventory';
const CONSUMED_TYPES = ['SALE', 'CONSUMPTION'];
const PARTIAL_MARK = '[REVERSAL_PARTIAL]';

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));
const isMarked = (order: ModelRecord) => numberOr(order.consumption_applied, 0) === 1;
/**
 * The LAN hub's record of a second payment of an order: its lines copy dishes the kitchen made
 * once, for the order it duplicates, whose consumption took the stock. It never consumes.
 */
const isSecondPayment = (order: ModelRecord) => text(order.duplicate_of ?? order.duplicateOf) !== '';

function allowsNegativeStock(): boolean {
  try {
    return localStorage.getItem(ALLOW_NEGATIVE_KEY) === 'true';
  } catch {
    return false;
  }
}

// ---- Shared reads and steps --------------------------------------------------------------

function consumedRowsQuery(orderId: string) {
  return stockTransactionCollection.query(Q.where('order_id', orderId), Q.where('transaction_type', Q.oneOf(CONSUMED_TYPES)));
}

/** An order counts as consumed by its mark or by live SALE/CONSUMPTION rows (e.g. pulled from the cloud). */
async function hasConsumedRows(orderId: string): Promise<boolean> {
  return (await consumedRowsQuery(orderId).fetchCount()) > 0;
}

/** Stock items by id, one query whatever the number of ids. */
async function readItems(ids: Iterable<string>): Promise<Map<string, ModelRecord>> {
  const list = [...new Set([...ids].filter((id) => id !== ''))];
  if (list.length === 0) return new Map();
  const rows = await inventoryCollection.query(inventoryRestaurantClause(), Q.where('id', Q.oneOf(list))).fetch();
  return new Map(rows.map((row) => [row.id, row]));
}

interface Reversals {
  /** Source rows a cancellation already gave back. */
  reversedSources: Set<string>;
  /** Stock already given back per item by line edits, not yet set against a source row. */
  partialCredit: Map<string, number>;
}

async function readReversals(orderId: string): Promise<Reversals> {
  const adjustments = await stockTransactionCollection
    .query(Q.where('order_id', orderId), Q.where('transaction_type', 'ADJUSTMENT'))
    .fetch();
  const reversedSources = new Set<string>();
  const partialCredit = new Map<string, number>();
  for (const row of adjustments) {
    const source = readReversalSource(text(row.note));
    if (source) reversedSources.add(source);
    const delta = numberOr(row.quantity_delta, 0);
    if (text(row.note).includes(PARTIAL_MARK) && delta > 0) {
      const itemId = text(row.inventory_item_id);
      partialCredit.set(itemId, (partialCredit.get(itemId) ?? 0) + delta);
    }
  }
  return { reversedSources, partialCredit };
}

/** What is left to give back of `amount` once the item's remaining partial credit is used up. */
function afterPartialCredit(credit: Map<string, number>, itemId: string, amount: number): number {
  const left = credit.get(itemId) ?? 0;
  if (left <= 0) return amount;
  const used = Math.min(left, amount);
  credit.set(itemId, left - used);
  return roundQuantity(amount - used);
}

interface NewTransaction {
  inventory_item_id: string;
  transaction_type: 'SALE' | 'ADJUSTMENT';
  quantity_delta: number;
  note: string | null;
  order_id: string;
  unit_cost: number;
  created_at: number;
}

/** A ledger row and its CREATE queue row. */
function prepareTransaction(transaction: NewTransaction, now: number): PreparedOperation[] {
  const created = stockTransactionCollection.prepareCreate((row) => {
    stampNewRow(row, now);
    stampInventoryRestaurant(row);
    Object.assign(row, transaction);
  });
  return [created, prepareQueueRow('stock_transactions', created.id, 'CREATE', { ...transaction }, now)];
}

/** The item's new stock and its UPDATE queue row (`extra` joins the queued payload only). */
function prepareStock(item: ModelRecord, stock: number, now: number, extra: QueuePayload = {}): PreparedOperation[] {
  const update = item.prepareUpdate((row) => {
    row.current_stock = stock;
    stampChange(row, now);
  });
  return [update, prepareQueueRow('inventory_items', item.id, 'UPDATE', { current_stock: stock, updated_at: now, ...extra }, now)];
}

/** Gives back each item's restored total, one update per item. */
function prepareRestoredStock(items: Map<string, ModelRecord>, restored: Map<string, number>, now: number): PreparedOperation[] {
  return [...restored].flatMap(([itemId, total]) => {
    const item = items.get(itemId)!;
    return prepareStock(item, numberOr(item.current_stock, 0) + total, now);
  });
}

function prepareMark(order: ModelRecord, applied: 0 | 1, now: number): PreparedOperation[] {
  const update = order.prepareUpdate((row) => {
    row.consumption_applied = applied;
    stampChange(row, now);
  });
  return [update, prepareQueueRow('orders', order.id, 'UPDATE', { consumption_applied: applied }, now)];
}

const addTo = (totals: Map<string, number>, key: string, amount: number) => totals.set(key, (totals.get(key) ?? 0) + amount);

// ---- Consumption -------------------------------------------------------------------------

function saleNote(warning: string | null, description: string | null): string | null {
  if (warning && description) return `${warning} (${description})`;
  return warning ?? description ?? null;
}

/** One attempt: reads and the batch inside one write, so nothing changes between guard and update. */
async function consumeOnce(orderId: string, lines: ConsumptionLine[], force: boolean, tx?: WriteScope): Promise<void> {
  await database.write(async (write) => {
    const order = await orderCollection.find(orderId);
    if (isSecondPayment(order)) return;
    if (force) {
      // Extra quantity of an order never consumed is taken when the whole order is consumed.
      if (!isMarked(order) && !(await hasConsumedRows(orderId))) return;
    } else {
      if (isMarked(order)) {
        console.log(`Inventory already consumed for order ${orderId} (consumption_applied=1)`);
        return;
      }
      if (await hasConsumedRows(orderId)) {
        console.log(`Inventory already consumed for order ${orderId} (transaction check)`);
        // Marked, so the reconciler does not pick the order up again and again.
        await write.batch(prepareMark(order, 1, Date.now()));
        return;
      }
    }

    const menuItemIds = [...new Set(lines.map((line) => text(line.menuItemId)).filter((id) => id !== ''))];
    const recipeLines = menuItemIds.length
      ? await consumptionMappingCollection
          .query(inventoryRestaurantClause(), Q.where('menu_item_id', Q.oneOf(menuItemIds)), Q.where('is_active', true))
          .fetch()
      : [];
    const items = await readItems(recipeLines.map((line) => text(line.inventory_item_id)));
    const now = Date.now();

    const recipeByDish = new Map<string, ModelRecord[]>();
    for (const line of recipeLines) {
      const dish = text(line.menu_item_id);
      recipeByDish.set(dish, [...(recipeByDish.get(dish) ?? []), line]);
    }

    const steps: PreparedOperation[] = [];
    const totals = new Map<string, number>();
    const notes = new Map<string, string[]>();
    for (const line of lines) {
      for (const recipe of recipeByDish.get(text(line.menuItemId)) ?? []) {
        const item = items.get(text(recipe.inventory_item_id));
        if (!item) continue; // a custom ingredient, or an item no longer stored
        const delta = computeConsumptionDelta(recipe as RecipeLineFields, numberOr(line.quantity, 0), { unit: item.unit });
        const note = saleNote(delta.warning, delta.conversionDescription);
        addTo(totals, item.id, delta.quantityDelta);
        if (note) notes.set(item.id, [...(notes.get(item.id) ?? []), note]);
        steps.push(
          ...prepareTransaction(
            {
              inventory_item_id: item.id,
              transaction_type: 'SALE',
              quantity_delta: delta.quantityDelta,
              note,
              order_id: orderId,
              unit_cost: numberOr(item.cost_per_unit, 0),
              created_at: now,
            },
            now,
          ),
        );
      }
    }

    const allowNegative = allowsNegativeStock();
    for (const [itemId, total] of totals) {
      const item = items.get(itemId)!;
      const name = text(item.name);
      const oldStock = numberOr(item.current_stock, 0);
      let stock = oldStock + total;
      const itemNotes = notes.get(itemId) ?? [];
      if (stock < 0) {
        const negative = `[NEGATIVE_STOCK] ${name}: ${oldStock} → ${stock}`;
        itemNotes.push(negative);
        console.warn(`[Inventory] Negative stock detected: ${negative}`);
        if (!allowNegative) {
          itemNotes.push(`[STOCK_CLAMPED] Clamped negative stock for ${name} from ${stock} to 0.`);
          stock = 0;
        }
      }
      steps.push(...prepareStock(item, stock, now, itemNotes.length ? { notes: itemNotes.join(' | ') } : {}));
    }

    // A forced top-up of an order already marked only moves stock; nothing moved means nothing to write.
    if (force && steps.length === 0) return;
    steps.push(...prepareMark(order, 1, now));
    await write.batch(steps);
  }, tx);
}

async function alertLowStock(): Promise<void> {
  try {
    const low = await getLowStockItems();
    if (low.length > 0) notificationService.sendLowStockAlert(low.map((entry) => ({ ...entry })));
  } catch (error) {
    console.error('Failed to send low stock alert:', error);
  }
}

/**
 * Deducts the recipe ingredients of the lines from stock; `force` skips the double-consumption
 * guard; `tx` runs it inside the caller's write.
 */
export async function consumeForOrder(orderId: string, lines: ConsumptionLine[], force = false, tx?: WriteScope): Promise<void> {
  for (let attempt = 1; ; attempt += 1) {
    try {
      await consumeOnce(orderId, lines, force, tx);
      break;
    } catch (error) {
      if (attempt >= CONSUME_ATTEMPTS) {
        console.error(`Failed to consume inventory for order ${orderId} after ${CONSUME_ATTEMPTS} attempts:`, error);
        throw error;
      }
      console.warn(`Retry consuming inventory for order ${orderId}. Retries left: ${CONSUME_ATTEMPTS - attempt}. Error:`, error);
      await wait(CONSUME_RETRY_MS);
    }
  }
  await alertLowStock();
}

// ---- Reversals ---------------------------------------------------------------------------

/** Gives back what a cancelled or rejected order consumed; `tx` runs it inside the caller's write. */
export async function reverseConsumptionForOrder(orderId: string, tx?: WriteScope): Promise<void> {
  await database.write(async (write) => {
    const sources = await consumedRowsQuery(orderId).fetch();
    if (sources.length === 0) return;
    const { reversedSources, partialCredit } = await readReversals(orderId);
    const open = sources.filter((row) => !reversedSources.has(row.id));
    if (open.length === 0) return;

    const items = await readItems(open.map((row) => text(row.inventory_item_id)));
    const order = await orderCollection.find(orderId);
    const now = Date.now();
    const steps: PreparedOperation[] = [];
    const restored = new Map<string, number>();
    for (const source of open) {
      const item = items.get(text(source.inventory_item_id));
      if (!item) continue;
      const amount = afterPartialCredit(partialCredit, item.id, Math.abs(numberOr(source.quantity_delta, 0)));
      if (amount <= 0) continue;
      const sourceCost = source.unit_cost ?? item.cost_per_unit;
      steps.push(
        ...prepareTransaction(
          {
            inventory_item_id: item.id,
            transaction_type: 'ADJUSTMENT',
            quantity_delta: amount,
            note: reversalSourceNote(source.id, orderId),
            order_id: orderId,
            unit_cost: numberOr(sourceCost, 0),
            created_at: now,
          },
          now,
        ),
      );
      addTo(restored, item.id, amount);
    }
    steps.push(...prepareRestoredStock(items, restored, now));
    if (isMarked(order)) steps.push(...prepareMark(order, 0, now));
    if (steps.length > 0) await write.batch(steps);
  }, tx);
}

/**
 * Gives back what a deleted order consumed and removes its SALE rows; the order's mark stays.
 * `tx` runs it inside the caller's write.
 */
export async function reverseConsumeForOrder(orderId: string, tx?: WriteScope): Promise<void> {
  await database.write(async (write) => {
    const sales = await stockTransactionCollection.query(Q.where('order_id', orderId), Q.where('transaction_type', 'SALE')).fetch();
    if (sales.length === 0) return;
    const { reversedSources, partialCredit } = await readReversals(orderId);
    const open = sales.filter((row) => text(row.inventory_item_id) !== '' && !reversedSources.has(row.id));
    const items = await readItems(open.map((row) => text(row.inventory_item_id)));
    const now = Date.now();
    const steps: PreparedOperation[] = [];
    const restored = new Map<string, number>();
    for (const sale of open) {
      const item = items.get(text(sale.inventory_item_id));
      if (!item) {
        console.error(`[inventoryService] Failed to reverse transaction ${sale.id}:`, new Error(`Record not found in inventory_items for id ${text(sale.inventory_item_id)}`));
        continue;
      }
      const amount = afterPartialCredit(partialCredit, item.id, Math.abs(numberOr(sale.quantity_delta, 0)));
      if (amount > 0) {
        steps.push(
          ...prepareTransaction(
            {
              inventory_item_id: item.id,
              transaction_type: 'ADJUSTMENT',
              quantity_delta: amount,
              note: deletedOrderReversalNote(orderId),
              order_id: orderId,
              unit_cost: numberOr(sale.unit_cost, 0),
              created_at: now,
            },
            now,
          ),
        );
        addTo(restored, item.id, amount);
      }
      steps.push(sale.prepareMarkAsDeleted(), prepareQueueRow('stock_transactions', sale.id, 'DELETE', { id: sale.id }, now));
    }
    steps.push(...prepareRestoredStock(items, restored, now));
    if (steps.length > 0) await write.batch(steps);
  }, tx);
}

/**
 * Gives back `quantity` units of one dish of the order by the dish's active recipe lines (the recipe
 * in force now). With `tx` it runs inside the caller's write. An order not consumed yet gives back
 * nothing: its consumption will read the edited lines.
 */
export async function reverseItemConsumption(
  orderId: string,
  menuItemId: string,
  quantity: number,
  recipeLines: ReadonlyArray<Row | ModelRecord>,
  tx?: WriteScope,
): Promise<void> {
  if (!(quantity > 0) || recipeLines.length === 0) return;
  await database.write(async (write) => {
    const order = await orderCollection.find(orderId);
    if (!isMarked(order) && !(await hasConsumedRows(orderId))) return;
    const items = await readItems(recipeLines.map((line) => text(line.inventory_item_id)));
    const now = Date.now();
    const steps: PreparedOperation[] = [];
    const restored = new Map<string, number>();
    for (const recipe of recipeLines) {
      const item = items.get(text(recipe.inventory_item_id));
      if (!item) continue;
      const amount = Math.abs(computeConsumptionDelta(recipe as RecipeLineFields, quantity, { unit: item.unit }).quantityDelta);
      if (amount === 0) continue;
      steps.push(
        ...prepareTransaction(
          {
            inventory_item_id: item.id,
            transaction_type: 'ADJUSTMENT',
            quantity_delta: amount,
            note: partialReversalNote(quantity, menuItemId, orderId),
            order_id: orderId,
            unit_cost: numberOr(item.cost_per_unit, 0),
            created_at: now,
          },
          now,
        ),
      );
      addTo(restored, item.id, amount);
    }
    steps.push(...prepareRestoredStock(items, restored, now));
    if (steps.length > 0) await write.batch(steps);
  }, tx);
}

// ---- Reconciler --------------------------------------------------------------------------

/** Billed and paid orders not consumed yet, never the LAN hub's record of a second payment. */
const PENDING_SQL =
  "SELECT id, restaurant_id FROM orders WHERE status IN ('BILLED', 'PAID') AND (consumption_applied = 0 OR consumption_applied IS NULL) AND deleted_at IS NULL AND duplicate_of IS NULL";

function hasNativeDatabase(): boolean {
  return typeof window !== 'undefined' && typeof window.electronAPI?.db?.executeRaw === 'function';
}

/** The oldest billed or paid orders not consumed yet, of the current restaurant when one is known. */
async function pendingOrderIds(): Promise<string[]> {
  if (hasNativeDatabase()) {
    const restaurantId = getActiveRestaurantId();
    const sql = `${PENDING_SQL}${restaurantId ? ' AND restaurant_id = ?' : ''} ORDER BY created_at ASC LIMIT ${RECONCILE_BATCH}`;
    const rows = await database.executeRaw(sql, restaurantId ? [restaurantId] : []);
    return Array.isArray(rows) ? rows.map((row) => text(row.id)) : [];
  }
  const rows = await orderCollection
    .query(Q.where('status', Q.oneOf(['BILLED', 'PAID'])), Q.where('consumption_applied', false), Q.where('duplicate_of', null))
    .fetch();
  return rows.map((row) => row.id);
}

async function markWithoutLines(orderId: string): Promise<void> {
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    const now = Date.now();
    await tx.batch(
      order.prepareUpdate((row) => {
        row.consumption_applied = 1;
        stampChange(row, now);
      }),
    );
  });
}

/** Consumes stock for billed and paid orders that have not consumed yet; answers how many were handled. */
export async function reconcilePendingStockConsumption(): Promise<number> {
  try {
    const orderIds = await pendingOrderIds();
    let handled = 0;
    for (const orderId of orderIds) {
      try {
        const lines = await orderItemCollection.query(Q.where('order_id', orderId)).fetch();
        if (lines.length === 0) {
          await markWithoutLines(orderId);
          continue;
        }
        await consumeForOrder(
          orderId,
          lines.map((line) => ({
            id: line.id,
            menuItemId: text(line.menu_item_id),
            name: text(line.name) || 'Item',
            price: line.price,
            quantity: numberOr(line.quantity, 1),
            notes: line.notes,
            kotPrinted: line.kot_printed,
          })),
        );
        handled += 1;
      } catch (error) {
        console.error(`[InventoryReconciler] Failed to reconcile order ${orderId}:`, error);
      }
    }
    return handled;
  } catch (error) {
    console.error('[InventoryReconciler] Error during pending stock consumption reconciliation:', error);
    return 0;
  }
}

export const recipeConsumption = {
  consumeForOrder,
  reverseConsumptionForOrder,
  reverseConsumeForOrder,
  reverseItemConsumption,
  reconcilePendingStockConsumption,
};
