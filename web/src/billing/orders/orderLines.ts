/*
 * The lines of a stored order as the order operations change them: new line rows with their
 * CREATE rows, the order's totals with their UPDATE row, and making the stored lines equal to a
 * cart (kept lines updated, dropped lines destroyed, new lines added), with the stock of an
 * already consumed order following every change.
 *
 * Reads and writes `order_items`, `orders`, `consumption_mappings` and `sync_queue` through the
 * data bridge, always inside the caller's write; stock goes through the inventory service and
 * each dropped line is audited (VOID_ORDER_ITEM). Stock and audit failures are logged and never
 * stop the change.
 */
import { recordAuditLog } from '../../session/auditLog';
import { inventoryService } from '../../inventory/inventoryService';
import {
  consumptionMappingCollection,
  orderItemCollection,
  Q,
  type ModelRecord,
  type PreparedOperation,
  type WriteScope,
} from '../../shell/bridge/dbBridge';
import { computeOrderTotals, linesSubtotal, round2 } from '../../model/gstCalculator';
import { kitchenQuantity } from '../../model/kitchenMarks';
import { mapOrderItemRow } from './orderMapper';
import { newOrderRestaurantId } from '../../session/orderRestaurant';
import { BASE_DISCOUNT_KEY, BASE_NOTES_KEY, BASE_ORDER_KEY, BASE_QUANTITY_KEY, REMOVED_DISH_KEY } from '../../sync/syncTypes';
import { prepareColumnChange, prepareSyncRow, SYNC_PAYLOAD_KEYS } from './orderWrites';

type Row = Record<string, unknown>;

/** A line handed to the order operations (a cart line, or a line of an incoming order). */
export interface LineInput {
  id?: string | null;
  menuItemId: string;
  name: string;
  price: number;
  quantity: number;
  notes?: string | null;
  kotPrinted?: boolean | number | null;
  printedQuantity?: number | null;
  /** Kitchen status of a new line (merged lines start PENDING); unset lines read as PENDING. */
  kotStatus?: string | null;
}

const amount = (value: unknown) => {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
};

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));

const isGiven = (value: unknown): value is number => value !== null && value !== undefined && Number.isFinite(Number(value));

/** The printed quantity of a line handed in, by the kitchen's rule. */
export function printedQuantityOf(line: LineInput): number {
  return kitchenQuantity(line);
}

export { linesSubtotal };

/** The order's stored lines (deleted ones left out). */
export function storedLinesOf(orderId: string): Promise<ModelRecord[]> {
  return orderItemCollection.query(Q.where('order_id', orderId)).fetch();
}

/** A new line row of the order and its CREATE row, as batch steps. */
export function prepareNewLine(orderId: string, line: LineInput, at: number, id?: string | null): PreparedOperation[] {
  const printed = printedQuantityOf(line);
  const restaurantId = newOrderRestaurantId();
  const create = orderItemCollection.prepareCreate((row) => {
    if (id) row.id = id;
    row.order_id = orderId;
    row.menu_item_id = line.menuItemId;
    row.name = line.name;
    row.price = amount(line.price);
    row.quantity = amount(line.quantity);
    row.notes = line.notes || null;
    row.kot_printed = printed >= amount(line.quantity) ? 1 : 0;
    row.printed_quantity = printed;
    row.printedQuantity = printed;
    if (line.kotStatus) row.kot_status = line.kotStatus;
    row.created_at = at;
    row.createdAt = at;
    row.updated_at = at;
    row.updatedAt = at;
    if (restaurantId) {
      row.restaurant_id = restaurantId;
      row.restaurantId = restaurantId;
    }
  });
  const record = create.record as Row;
  return [create, prepareSyncRow({ entityType: 'order_items', operation: 'CREATE', record, keys: SYNC_PAYLOAD_KEYS.lineCreate, at })];
}

export interface OrderTotalsChange {
  subtotal: number;
  /** The new discount; the stored one when not given. */
  discount?: number;
  at: number;
  /** Further columns set on the order in the same update. */
  columns?: Row;
}

/** The order's subtotal and totals (its rate and mode) as an update, and the update's row. */
export function prepareTotals(order: ModelRecord, change: OrderTotalsChange): { update: PreparedOperation; record: ModelRecord } {
  const discount = change.discount ?? amount(order.discount_amount);
  const totals = computeOrderTotals(change.subtotal, amount(order.gst_rate), discount, text(order.gst_mode));
  return prepareColumnChange(order, {
    subtotal: round2(Math.max(change.subtotal, 0)),
    gst_amount: totals.gstAmount,
    discount_amount: totals.discountAmount,
    total_amount: totals.totalAmount,
    updated_at: change.at,
    updatedAt: change.at,
    ...(change.columns ?? {}),
  });
}

/**
 * The order's totals update with its orders UPDATE row of the four figures, and the discount it
 * held before: the hub judges a discount against another terminal's from the first change of it.
 */
export function prepareTotalsWithRow(order: ModelRecord, change: OrderTotalsChange): PreparedOperation[] {
  const { update, record } = prepareTotals(order, change);
  return [
    update,
    prepareSyncRow({
      entityType: 'orders',
      operation: 'UPDATE',
      record,
      keys: [...SYNC_PAYLOAD_KEYS.orderTotals, BASE_DISCOUNT_KEY],
      values: { [BASE_DISCOUNT_KEY]: amount(order.discount_amount) },
      at: change.at,
    }),
  ];
}

/** The active recipe lines of a dish, looked up under each of the ids given. */
/** The active recipe lines of the dishes named. */
export async function activeMappings(menuItemIds: unknown[]): Promise<ModelRecord[]> {
  const ids = [...new Set(menuItemIds.map(text).filter((id) => id !== ''))];
  if (ids.length === 0) return [];
  return consumptionMappingCollection.query(Q.where('menu_item_id', Q.oneOf(ids)), Q.where('is_active', true)).fetch();
}

export interface CartApplyOptions {
  /** The order's stock is already consumed: line changes consume or give back the difference. */
  consumed: boolean;
  /** Reason of the VOID_ORDER_ITEM entry of a dropped line. */
  removedReason: string;
  /** Look the dish's recipe up under the line's camelCase menu item id too. */
  camelMappingIds?: boolean;
  at: number;
  /** Only these lines are written; without it the stored lines are made equal to the cart. */
  edits?: CartEdits;
  /**
   * Collects the lines whose new quantity was not written: another terminal changed the line after
   * the cart showed it (see `CartEdits.startedFrom`).
   */
  crossed?: CrossedLine[];
}

/** A cart's change of a line's quantity that another terminal's change, landed first, overrules. */
export interface CrossedLine {
  lineId: string;
  /** What the cart's change had set. */
  quantity: number;
}

/** The lines one cart changed since its last write-back: ids of changed and of removed lines. */
export interface CartEdits {
  changed: readonly string[];
  removed: readonly string[];
  /** Of changed stored lines, the quantity the cart showed before its change. */
  startedFrom?: Readonly<Record<string, number>>;
}

const NEW_CART_LINE_PREFIX = 'cart_';

function logged(message: string) {
  return (error: unknown) => console.error(message, error);
}

/**
 * Makes the order's stored lines equal to the cart, inside the caller's write (`tx`). Dropped lines are
 * destroyed (their DELETE rows and the order-level batch steps are answered for the caller's
 * batch); kept lines are updated with an UPDATE row each, changed or not; new lines are added.
 */
export async function applyCartLines(order: ModelRecord, cart: LineInput[], options: CartApplyOptions, tx?: WriteScope): Promise<PreparedOperation[]> {
  const orderId = order.id;
  const { at } = options;
  const stored = await storedLinesOf(orderId);
  const storedById = new Map(stored.map((line) => [line.id, line]));
  const cartIds = new Set(cart.map((line) => text(line.id)));
  const steps: PreparedOperation[] = [];
  const edits = options.edits;
  const changed = new Set(edits?.changed ?? []);
  const removed = new Set(edits?.removed ?? []);
  // With edits, a stored line this cart does not show was added elsewhere and stays; a line the
  // cart shows unchanged keeps what another cart wrote to it; a stored line gone from the store
  // was removed elsewhere and is not brought back.
  const dropsLine = (id: string) => !cartIds.has(id) && (!edits || removed.has(id));
  const writesLine = (id: string) => !edits || changed.has(id);
  const createsLine = (id: string) => !edits || id === '' || id.startsWith(NEW_CART_LINE_PREFIX) || changed.has(id);

  const giveBack = async (line: ModelRecord, quantity: number) => {
    try {
      const mappings = await activeMappings([line.menu_item_id, options.camelMappingIds ? line.menuItemId : undefined]);
      await inventoryService.reverseItemConsumption(orderId, text(line.menu_item_id), quantity, mappings, tx);
    } catch (error) {
      console.error('[orderService] Failed to return stock for an order line:', error);
    }
  };
  const consume = (menuItemId: string, quantity: number) =>
    inventoryService.consumeForOrder(orderId, [{ menuItemId, quantity }], true, tx).catch(logged('[orderService] Failed to consume stock for an order line:'));

  for (const line of stored) {
    if (!dropsLine(line.id)) continue;
    const quantity = amount(line.quantity);
    if (options.consumed) await giveBack(line, quantity);
    // How many it held goes with the removal: the hub judges it against another terminal's change.
    steps.push(
      prepareSyncRow({
        entityType: 'order_items',
        operation: 'DELETE',
        record: line,
        keys: [...SYNC_PAYLOAD_KEYS.lineDelete, BASE_QUANTITY_KEY, REMOVED_DISH_KEY],
        values: { [BASE_QUANTITY_KEY]: quantity, [REMOVED_DISH_KEY]: text(line.menu_item_id) },
        at,
      }),
    );
    await line.destroyPermanently(tx);
    try {
      await recordAuditLog({
        action: 'VOID_ORDER_ITEM',
        entityType: 'order_items',
        entityId: line.id,
        reason: options.removedReason,
        payload: { orderId, itemId: line.id, itemName: line.name, price: amount(line.price), quantity, reason: options.removedReason },
      }, tx);
    } catch (error) {
      console.error('[orderService] Failed to record VOID_ORDER_ITEM audit log:', error);
    }
  }

  for (const line of cart) {
    const kept = storedById.get(text(line.id));
    if (!kept && !createsLine(text(line.id))) continue;
    if (kept && !writesLine(kept.id)) continue;
    if (!kept) {
      if (options.consumed) await consume(line.menuItemId, amount(line.quantity));
      steps.push(...prepareNewLine(orderId, line, at));
      continue;
    }
    let quantity = amount(line.quantity);
    // Another terminal changed the line after this cart showed it: its change reached the store
    // (and the hub) first and stands. A cart that changed the quantity too is told; one that
    // changed only the note keeps the other's quantity.
    const start = edits?.startedFrom?.[kept.id];
    if (start !== undefined && amount(kept.quantity) !== start) {
      if (quantity !== start) {
        options.crossed?.push({ lineId: kept.id, quantity });
        continue;
      }
      quantity = amount(kept.quantity);
    }
    const difference = amount(kept.quantity) - quantity;
    if (options.consumed && difference > 0) await giveBack(kept, difference);
    if (options.consumed && difference < 0) await consume(line.menuItemId || text(kept.menu_item_id), -difference);
    // A cart shown before another terminal's ticket came in never takes back what the kitchen has.
    const printed = Math.max(isGiven(line.printedQuantity) ? Number(line.printedQuantity) : 0, mapOrderItemRow(kept).printedQuantity);
    const update = kept.prepareUpdate((row) => {
      row.menu_item_id = line.menuItemId ?? kept.menu_item_id;
      row.name = line.name ?? kept.name;
      row.price = amount(line.price);
      row.quantity = quantity;
      row.notes = line.notes || null;
      row.printed_quantity = printed;
      row.printedQuantity = printed;
      row.kot_printed = printed >= quantity ? 1 : 0;
      row.updated_at = at;
      row.updatedAt = at;
    });
    steps.push(
      update,
      prepareSyncRow({
        entityType: 'order_items',
        operation: 'UPDATE',
        record: update.record as Row,
        keys: [...SYNC_PAYLOAD_KEYS.lineUpdate, BASE_QUANTITY_KEY, BASE_ORDER_KEY, BASE_NOTES_KEY],
        // What the line held before this change: the hub judges it against another terminal's change.
        values: { [BASE_QUANTITY_KEY]: amount(kept.quantity), [BASE_ORDER_KEY]: text(kept.order_id), [BASE_NOTES_KEY]: kept.notes ?? null },
        at,
      }),
    );
  }
  return steps;
}
