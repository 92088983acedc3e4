/*
 * Creating an order and changing its lines: `createOrder` (numbered, placed on its table),
 * `addItems`, `syncItems` (the stored lines made equal to the cart) and
 * `mergeIncomingOrderIntoActiveTab` (an incoming online or QR order folded into the running order
 * of its table).
 *
 * Writes `orders`, `order_items`, `tables`, `order_sequences` and their `sync_queue` rows through
 * the data bridge, each operation in one `database.write`; afterwards it tells the cloud (table,
 * order sync and MERGED status), clears the report cache, refreshes the queue count and table
 * store and starts the push as orderWrites lays down. Gives the `Order` it changed.
 */
import { database, orderCollection, Q, tableCollection, type ModelRecord, type PreparedOperation, type WriteScope } from '../../shell/bridge/dbBridge';
import { broadcastOrderSync, broadcastTableStatus, pushOnlineOrderStatus } from './cloudNotifications';
import { checkLineFigures } from '../../model/amountLimits';
import { mergedLineId } from '../../model/mergedLineId';
import { getGSTCalculationMode } from '../../model/gstCalculator';
import {
  applyCartLines,
  linesSubtotal,
  prepareNewLine,
  prepareTotalsWithRow,
  storedLinesOf,
  type CartEdits,
  type CrossedLine,
  type LineInput,
} from './orderLines';
import { tellOverruledChanges } from '../../sync/crossedChanges';
import { getOrder } from './orderLookup';
import { mapOrderItemRow, mapOrderWithLines } from './orderMapper';
import { generateOrderNumber } from './orderNumbering';
import { newOrderRestaurantId } from '../../session/orderRestaurant';
import { isNoTableId, type Order, type OrderItem } from '../../model/orderTypes';
import { prepareSyncRow, runAfterWrite, SYNC_PAYLOAD_KEYS } from './orderWrites';
import { fetchAndSyncOnlineOrderItems } from './onlineOrderLines';

type Row = Record<string, unknown>;

export interface CreateOrderInput {
  items: LineInput[];
  subtotal: number;
  gstRate: number;
  gstAmount: number;
  discountAmount: number;
  totalAmount: number;
  gstMode?: string | null;
  staffId?: string | null;
  staffName?: string | null;
  customerId?: string | null;
  tableId?: string | null;
  tableName?: string | null;
  sectionName?: string | null;
  covers?: number | null;
  orderType?: string | null;
  tokenNumber?: string | number | null;
  /**
   * Runs once a new order is committed, before the table store and cloud steps (the KOT print
   * goes out here). Not called when the lines joined the table's live order instead.
   */
  onCommitted?: (order: Order) => void;
  /**
   * Further writes that stand or fall with the order's: run inside its write once the lines are
   * written (on a new order or the table's live one); a throw undoes the whole write.
   */
  alsoWrite?: (tx: WriteScope) => Promise<void>;
}

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));

const namesTable = (tableId: unknown): tableId is string => typeof tableId === 'string' && tableId !== '' && !isNoTableId(tableId);

function stampNow(row: Row, at: number): void {
  row.updated_at = at;
  row.updatedAt = at;
}

/** What other terminals are told about the order's lines after an item change. */
function announceLines(order: Order): void {
  broadcastOrderSync({
    orderId: order.id,
    orderNumber: order.orderNumber,
    tableId: order.tableId,
    tableName: order.tableName,
    sectionName: order.sectionName,
    totalAmount: order.totalAmount,
    items: order.items,
  });
}

/** Statuses of an order that still holds its table: a second order is never opened beside one. */
const TABLE_HOLDING_STATUSES = ['ACTIVE', 'BILLED'];

/** The order already live on the table, read inside the caller's write. */
async function liveOrderOnTable(tableId: string): Promise<ModelRecord | null> {
  const live = await orderCollection
    .query(Q.where('table_id', tableId), Q.where('status', Q.oneOf(TABLE_HOLDING_STATUSES)), Q.where('deleted_at', null))
    .fetch();
  return live.reduce<ModelRecord | null>((newest, order) => (newest === null || Number(order.created_at) > Number(newest.created_at) ? order : newest), null);
}

/**
 * A new order with its first lines, numbered inside its own write (a failed write gives the number
 * back). When another tab or terminal opened the same table meanwhile, the lines join its live
 * order instead, checked inside the same write, so a table never holds two live orders.
 */
export async function createOrder(input: CreateOrderInput): Promise<Order> {
  input.items.forEach(checkLineFigures);
  const tableId = input.tableId ?? null;
  const hasTable = namesTable(tableId);
  let table: ModelRecord | null = null;
  if (hasTable) {
    try {
      table = await tableCollection.find(tableId);
    } catch (error) {
      console.warn('Could not find table:', tableId, error);
    }
  }

  // The cart leaves the room to the table's own record when it does not know it.
  const sectionName = input.sectionName || (table ? text(table.section_name) : '') || (input.sectionName ?? null);

  const written = await database.write(async (tx): Promise<{ order: Row; lines: Row[] } | string> => {
    const live = hasTable ? await liveOrderOnTable(tableId as string) : null;
    if (live) {
      const now = Date.now();
      const steps: PreparedOperation[] = [];
      for (const line of input.items) steps.push(...prepareNewLine(live.id, line, now));
      if (steps.length > 0) await tx.batch(steps);
      const subtotal = linesSubtotal(await storedLinesOf(live.id));
      await tx.batch(prepareTotalsWithRow(live, { subtotal, at: now }));
      await input.alsoWrite?.(tx);
      return live.id;
    }
    const { orderNumber, dailySeq } = await generateOrderNumber(tx);
    const restaurantId = newOrderRestaurantId();
    const now = Date.now();
    const gstMode = input.gstMode || getGSTCalculationMode();
    const orderType = input.orderType || (hasTable ? 'DINE_IN' : 'TAKEAWAY');
    const given = input.tokenNumber;
    const tokenNumber =
      given !== null && given !== undefined && given !== ''
        ? String(given)
        : orderType === 'TAKEAWAY' || orderType === 'DELIVERY' || !hasTable
          ? String(dailySeq)
          : null;

    // The order, its table, its queued row and its lines go to the core as one batch.
    const create = orderCollection.prepareCreate((row) => {
      Object.assign(row, {
        order_number: orderNumber,
        daily_seq: dailySeq,
        token_number: tokenNumber,
        status: 'ACTIVE',
        source: 'DIRECT',
        order_type: orderType,
        subtotal: input.subtotal,
        gst_rate: input.gstRate,
        gst_amount: input.gstAmount,
        gst_mode: gstMode,
        discount_amount: input.discountAmount,
        total_amount: input.totalAmount,
        staff_id: input.staffId ?? null,
        staff_name: input.staffName ?? null,
        customer_id: input.customerId ?? null,
        table_id: tableId || null,
        table_name: input.tableName ?? null,
        section_name: sectionName,
        covers: input.covers ?? 1,
        created_at: now,
        createdAt: now,
        updated_at: now,
        updatedAt: now,
        restaurant_id: restaurantId,
        restaurantId,
      });
    });
    const order = create.record as Row;

    const steps: PreparedOperation[] = [create];
    if (table) {
      steps.push(
        table.prepareUpdate((row) => {
          row.status = 'OCCUPIED';
          row.current_order_id = order.id;
        }),
      );
    }
    steps.push(prepareSyncRow({ entityType: 'orders', operation: 'CREATE', record: order, keys: SYNC_PAYLOAD_KEYS.orderCreate, at: now }));
    const lines: Row[] = [];
    for (const line of input.items) {
      const [row, queued] = prepareNewLine(order.id as string, line, now);
      lines.push(row.record as Row);
      steps.push(row, queued);
    }
    await tx.batch(steps);
    await input.alsoWrite?.(tx);
    return { order, lines };
  });
  const orderId = typeof written === 'string' ? written : String(written.order.id);
  // A new order is the rows just written: no read-back. Lines that joined a live order read it.
  const created = typeof written === 'string' ? null : mapOrderWithLines(written.order, written.lines);
  if (created && input.onCommitted) {
    try {
      input.onCommitted(created);
    } catch (error) {
      console.error('[OrderService] Step after the order write failed:', error);
    }
  }

  await runAfterWrite('createOrder', {
    tableChanged: hasTable,
    notify: () => {
      if (hasTable) {
        broadcastTableStatus({ tableId, tableName: input.tableName, sectionName, status: 'OCCUPIED', orderId });
      }
    },
  });
  return created ?? getOrder(orderId);
}

/** Appends lines to a stored order (each under its own id when it carries one) and recomputes its totals. */
export async function addItems(orderId: string, lines: LineInput[]): Promise<Order> {
  lines.forEach(checkLineFigures);
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    const now = Date.now();
    for (const line of lines) await tx.batch(prepareNewLine(order.id, line, now, line.id || null));
    const subtotal = linesSubtotal(await storedLinesOf(order.id));
    await tx.batch(prepareTotalsWithRow(order, { subtotal, at: now }));
  });

  let order: Order | undefined;
  await runAfterWrite('addItems', {
    notify: async () => {
      order = await getOrder(orderId);
      announceLines(order);
    },
  });
  return order ?? getOrder(orderId);
}

/**
 * Writes the cart's lines back: the cart store's write after each edit. Given `edits` (the lines
 * this cart changed and removed since its last write-back), only those lines are written, so lines
 * another cart or terminal added or changed on the same order stay; without it the stored lines
 * are made equal to the cart.
 */
export async function syncItems(orderId: string, cartLines: LineInput[], edits?: CartEdits): Promise<Order> {
  cartLines.forEach(checkLineFigures);
  let crossed: CrossedLine[] = [];
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    const status = text(order.status).toUpperCase();
    if (status === 'PAID' || status === 'CANCELLED') throw new Error(`Cannot edit a ${status.toLowerCase()} order`);
    const now = Date.now();
    crossed = [];
    const steps = await applyCartLines(order, cartLines, {
      consumed: status === 'BILLED',
      removedReason: 'Item removed from order',
      at: now,
      edits,
      crossed,
    }, tx);
    if (!edits) {
      steps.push(...prepareTotalsWithRow(order, { subtotal: linesSubtotal(cartLines), at: now }));
      await tx.batch(steps);
      return;
    }
    if (steps.length > 0) await tx.batch(steps);
    const subtotal = linesSubtotal(await storedLinesOf(order.id));
    await tx.batch(prepareTotalsWithRow(order, { subtotal, at: now }));
  });

  let order: Order | undefined;
  await runAfterWrite('syncItems', {
    notify: async () => {
      order = await getOrder(orderId);
      announceLines(order);
    },
  });
  if (crossed.length > 0) {
    await tellOverruledChanges(crossed.map((line) => ({ orderId, lineId: line.lineId, sent: line.quantity }))).catch((error: unknown) =>
      console.error('[orderService] Could not tell of the changes made elsewhere first:', error),
    );
  }
  return order ?? getOrder(orderId);
}

/** A line of an incoming order as given by a caller: the spellings the cloud and the screens use. */
export type IncomingLine = Record<string, unknown>;

const firstOf = (...values: unknown[]) => values.find((value) => value !== null && value !== undefined && value !== '');

interface MergeLine {
  sourceId: string;
  line: LineInput;
  /** What the kitchen already has of a stored line. */
  kitchen?: Pick<LineInput, 'kotPrinted' | 'printedQuantity' | 'kotStatus'>;
}

function fromGivenLine(raw: IncomingLine, position: number): MergeLine {
  const sourceId = text(firstOf(raw.id, raw.itemId, raw.menuItemId, raw.menu_item_id)) || `item_${position}`;
  const price = Number(firstOf(raw.price, raw.unitPrice));
  const quantity = Number(firstOf(raw.quantity, raw.qty));
  const notes = firstOf(raw.notes, raw.note);
  return {
    sourceId,
    line: {
      menuItemId: text(firstOf(raw.menuItemId, raw.menu_item_id, raw.id)),
      name: text(firstOf(raw.name, raw.itemName)) || 'Item',
      price: Number.isFinite(price) ? price : 0,
      quantity: Number.isFinite(quantity) ? quantity : 1,
      notes: notes === undefined ? null : text(notes),
    },
  };
}

function fromOrderItem(item: OrderItem, sourceId: string, kotStatus: unknown = item.kotStatus): MergeLine {
  return {
    sourceId,
    line: { menuItemId: item.menuItemId, name: item.name, price: item.price, quantity: item.quantity, notes: item.notes ?? null },
    kitchen: { kotPrinted: item.kotPrinted, printedQuantity: item.printedQuantity, kotStatus: typeof kotStatus === 'string' ? kotStatus : null },
  };
}

/** The incoming order's lines: those given, else its stored ones (fetched from the cloud when it has none), else its record's. */
async function collectIncomingLines(incomingId: string, given: IncomingLine[] | undefined): Promise<MergeLine[]> {
  if (given && given.length > 0) return given.map(fromGivenLine);
  try {
    let stored = await storedLinesOf(incomingId);
    if (stored.length === 0) {
      try {
        await fetchAndSyncOnlineOrderItems(incomingId);
      } catch (error) {
        console.error('[orderService] Cloud item hydration failed before merge:', error);
      }
      stored = await storedLinesOf(incomingId);
    }
    if (stored.length > 0) {
      return stored.map((row) => fromOrderItem(mapOrderItemRow(row), row.id, row.kot_status));
    }
    const incoming = await getOrder(incomingId);
    return incoming.items.map((item, position) => fromOrderItem(item, item.id || item.menuItemId || String(position)));
  } catch (error) {
    console.error('[orderService] Failed to load items for mergeIncomingOrderIntoActiveTab:', error);
    return [];
  }
}

export interface MergeOptions {
  /**
   * The incoming order's stored lines keep what the kitchen already has of them (two live orders
   * of one table brought together), so a later KOT does not send those dishes again.
   */
  keepKitchenState?: boolean;
}

/**
 * Folds an incoming order into the running order of its table: its lines are appended once
 * (under ids derived from the receiving order), it is marked MERGED and the cloud is told.
 */
export async function mergeIncomingOrderIntoActiveTab(
  incomingOrderId: string,
  activeOrderId: string,
  lines?: IncomingLine[],
  options: MergeOptions = {},
): Promise<Order> {
  try {
    const incoming = await orderCollection.find(incomingOrderId);
    const parentId = incoming.parent_order_id ?? incoming.parentOrderId;
    if (text(incoming.status) === 'MERGED' || parentId === activeOrderId) {
      const orderNumber = text(incoming.order_number ?? incoming.orderNumber) || '0';
      console.log(
        `[OrderService] mergeIncomingOrderIntoActiveTab: Order #${orderNumber} already merged into tab ${activeOrderId}; skipping duplicate merge.`,
      );
      return getOrder(activeOrderId);
    }
  } catch {
    // An incoming order that cannot be read is merged from the lines that can be found.
  }

  const existingIds = new Set((await storedLinesOf(activeOrderId)).map((line) => line.id));
  const collected = await collectIncomingLines(incomingOrderId, lines);
  if (collected.length === 0) {
    throw new Error(`Cannot merge incoming order ${incomingOrderId}: no items available yet locally or in cloud.`);
  }
  const toAdd = collected
    .map(({ sourceId, line, kitchen }) => ({
      ...line,
      id: mergedLineId(activeOrderId, sourceId),
      ...(options.keepKitchenState && kitchen ? kitchen : { kotPrinted: false, printedQuantity: 0, kotStatus: 'PENDING' }),
    }))
    .filter((line) => !existingIds.has(line.id));
  if (toAdd.length > 0) await addItems(activeOrderId, toAdd);

  await database.write(async (tx) => {
    const now = Date.now();
    const marked = { status: 'MERGED', parent_order_id: activeOrderId, updated_at: now };
    let record: Row;
    try {
      const incoming = await orderCollection.find(incomingOrderId);
      const update = incoming.prepareUpdate((row) => {
        Object.assign(row, marked);
        stampNow(row, now);
      });
      record = update.record as Row;
      await tx.batch(update);
    } catch {
      await tx.executeRaw("UPDATE orders SET status = 'MERGED', parent_order_id = ?, updated_at = ? WHERE id = ?", [
        activeOrderId,
        now,
        incomingOrderId,
      ]);
      record = { id: incomingOrderId };
    }
    await tx.batch(
      prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record, keys: SYNC_PAYLOAD_KEYS.mergedOrder, values: marked, at: now }),
    );
  });

  try {
    pushOnlineOrderStatus({ orderId: incomingOrderId, status: 'MERGED', parentOrderId: activeOrderId }).catch(() => undefined);
  } catch {
    // The cloud hears of the merge with the next push.
  }
  window.dispatchEvent(new CustomEvent('table-status-changed', { detail: { orderId: activeOrderId } }));
  window.dispatchEvent(new CustomEvent('cloud-data-refreshed'));
  window.dispatchEvent(new CustomEvent('new-qr-order', { detail: activeOrderId }));
  return getOrder(activeOrderId);
}
