/*
 * Moving an order between tables and states without settling it, dividing it, and removing it:
 * `holdOrder`, `recallOrder`, `changeTable`, `splitBill`, `deleteOrder`, `deleteOrders` and
 * `resetTodayOrders`.
 *
 * Writes `orders`, `order_items`, `tables`, `order_sequences` and their `sync_queue` rows through
 * the data bridge, each operation in one `database.write` (the business-day reset queues nothing).
 * Deletion is allowed only with the restaurant's feature flag billDelete; it gives back the
 * stock through the inventory service and is audited. After a write it notifies the cloud of
 * changed tables, refreshes the table store and queue count and clears the report cache as
 * orderWrites lays down. Gives the changed `Order`, or the outcome of a deletion.
 */
import { BASE_ORDER_KEY, BASE_QUANTITY_KEY, BASE_TABLE_KEY, BASE_TOTAL_KEY } from '../../sync/syncTypes';
import { recordAuditLog } from '../../session/auditLog';
import { isFeatureEnabled } from '../../session/featureFlags';
import { inventoryService } from '../../inventory/inventoryService';
import { database, orderCollection, orderItemCollection, Q, type ModelRecord, type PreparedOperation } from '../../shell/bridge/dbBridge';
import { getBusinessDayStart } from '../../shell/kit/formatting';
import { broadcastTableStatus } from './cloudNotifications';
import { computeOrderTotals, round2 } from '../../model/gstCalculator';
import { kitchenQuantity } from '../../model/kitchenMarks';
import { linesSubtotal, storedLinesOf } from './orderLines';
import { getOrder } from './orderLookup';
import { generateOrderNumber } from './orderNumbering';
import { newOrderRestaurantId } from '../../session/orderRestaurant';
import { refuseClosedOrder, type Order } from '../../model/orderTypes';
import { prepareSyncRow, runAfterWrite, SYNC_PAYLOAD_KEYS } from './orderWrites';
import {
  holdOrderTable,
  moveOrderTables,
  notifyTableChanges,
  prepareDeletedOrdersTableRelease,
  recallOrderTable,
  TableChanges,
} from '../tables/tableRelease';

type Row = Record<string, unknown>;

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));

const amount = (value: unknown) => {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
};

function stampNow(row: Row, at: number): void {
  row.updated_at = at;
  row.updatedAt = at;
}

/** One change of an order's columns with its orders UPDATE row, as batch steps. */
function prepareOrderChange(order: ModelRecord, columns: Row, keys: readonly string[], at: number, values?: Row): PreparedOperation[] {
  const update = order.prepareUpdate((row) => {
    Object.assign(row, columns);
    stampNow(row, at);
  });
  return [update, prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record: update.record as Row, keys, values, at })];
}

/** Parks a bill: the order goes ON_HOLD and its table (when it has a real one) waits for payment. */
export async function holdOrder(orderId: string): Promise<Order> {
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    refuseClosedOrder(order.status, 'hold');
    await holdOrderTable(order, new TableChanges(), tx);
    await tx.batch(prepareOrderChange(order, { status: 'ON_HOLD' }, SYNC_PAYLOAD_KEYS.hold, Date.now()));
  });
  return getOrder(orderId);
}

/** Brings a held bill back onto the given table, else its own; a table that cannot be read fails the recall. */
export async function recallOrder(orderId: string, tableId?: string | null): Promise<Order> {
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    refuseClosedOrder(order.status, 'recall');
    const table = await recallOrderTable(order, tableId, new TableChanges(), tx);
    const id = text(tableId) || text(order.table_id);
    const columns = {
      status: 'ACTIVE',
      table_id: id || null,
      table_name: table ? (table.name ?? null) : (order.table_name ?? null),
    };
    await tx.batch(prepareOrderChange(order, columns, SYNC_PAYLOAD_KEYS.recall, Date.now()));
  });
  return getOrder(orderId);
}

/** Moves an order to another table, or to takeaway with "TAKEAWAY". */
export async function changeTable(orderId: string, newTableId: string, newTableName: string): Promise<Order> {
  const changes = new TableChanges();
  await database.write(async (tx) => {
    const now = Date.now();
    const order = await orderCollection.find(orderId);
    refuseClosedOrder(order.status, 'move');
    const newTable = await moveOrderTables(order, newTableId, newTableName, changes, tx);
    const columns: Row =
      newTableId === 'TAKEAWAY'
        ? { table_id: null, table_name: 'TAKEAWAY', section_name: null, order_type: 'TAKEAWAY' }
        : {
            table_id: newTable ? newTable.id : newTableId,
            table_name: newTable ? newTable.name : newTableName,
            section_name: (newTable && text(newTable.section_name)) || null,
            order_type: 'DINE_IN',
          };
    // The table it moves from goes with it: the hub judges the move against another terminal's.
    const from = { [BASE_TABLE_KEY]: order.table_id ?? null };
    await tx.batch(prepareOrderChange(order, columns, [...SYNC_PAYLOAD_KEYS.tableChange, BASE_TABLE_KEY], now, from));
  });
  await runAfterWrite('changeTable', {
    notify: () => {
      for (const notice of changes.list()) broadcastTableStatus(notice);
    },
  });
  return getOrder(orderId);
}

export interface SplitLine {
  /** A stored line of the parent. */
  id: string;
  /** How many of it move to the new order. */
  quantity: number;
}

/**
 * Moves some lines (or part of them) into a new order on the same table. The new order's number
 * is taken before anything is checked, so a refused split leaves a gap in the day's numbers.
 */
export async function splitBill(parentOrderId: string, lines: SplitLine[]): Promise<Order> {
  const { orderNumber, dailySeq } = await generateOrderNumber();
  // Each listed line is checked against its own quantity, so a line listed twice could move more
  // units than it has.
  const seen = new Set<string>();
  for (const { id } of lines) {
    if (seen.has(id)) throw new Error(`Order item ${id} is listed more than once`);
    seen.add(id);
  }

  let parent: ModelRecord;
  try {
    parent = await orderCollection.find(parentOrderId);
  } catch {
    throw new Error(`Parent order not found (ID: ${parentOrderId})`);
  }
  if (text(parent.restaurant_id) !== newOrderRestaurantId()) {
    throw new Error('Tenant violation: Parent order belongs to a different restaurant.');
  }
  const parentStatus = text(parent.status);
  if (parentStatus === 'CANCELLED' || parentStatus === 'PAID') throw new Error(`Cannot split an order that is ${parentStatus}.`);

  const childId = await database.write(async (tx) => {
    const now = Date.now();
    const restaurantId = newOrderRestaurantId();
    const child = await orderCollection.create((row) => {
      Object.assign(row, {
        order_number: orderNumber,
        daily_seq: dailySeq,
        order_type: parent.order_type ?? null,
        source: parent.source ?? null,
        table_id: parent.table_id ?? null,
        table_name: parent.table_name ?? null,
        staff_id: parent.staff_id ?? null,
        staff_name: parent.staff_name ?? null,
        gst_rate: amount(parent.gst_rate),
        status: 'ACTIVE',
        parent_order_id: parentOrderId,
        subtotal: 0,
        gst_amount: 0,
        discount_amount: 0,
        total_amount: 0,
        created_at: now,
        createdAt: now,
        updated_at: now,
        updatedAt: now,
        restaurant_id: restaurantId,
        restaurantId,
      });
    }, tx);
    const steps: PreparedOperation[] = [
      prepareSyncRow({ entityType: 'orders', operation: 'CREATE', record: child, keys: SYNC_PAYLOAD_KEYS.splitChild, at: now }),
    ];

    for (const requested of lines) {
      const line = await orderItemCollection.find(requested.id);
      if (text(line.order_id) !== parentOrderId) {
        throw new Error(`Order item ${requested.id} does not belong to order ${parentOrderId}`);
      }
      const moving = Number(requested.quantity);
      const available = amount(line.quantity);
      // Nothing moves for a quantity that is not a positive number or exceeds the line's.
      if (!Number.isFinite(moving) || moving <= 0 || moving > available) continue;
      if (moving === available) {
        const move = line.prepareUpdate((row) => {
          row.order_id = child.id;
          stampNow(row, now);
        });
        // The bill it moves from and how many it held go with it: the hub judges the move against
        // another terminal's move or change of the dish.
        steps.push(
          move,
          prepareSyncRow({
            entityType: 'order_items',
            operation: 'UPDATE',
            record: move.record as Row,
            keys: [...SYNC_PAYLOAD_KEYS.movedLine, BASE_ORDER_KEY, BASE_QUANTITY_KEY],
            values: { [BASE_ORDER_KEY]: parentOrderId, [BASE_QUANTITY_KEY]: available },
            at: now,
          }),
        );
        continue;
      }
      // What the kitchen has of the line stays with the parent first, so a dish not yet sent goes
      // to the kitchen once, from whichever bill it is on, and none goes twice.
      const left = available - moving;
      const sent = Math.min(kitchenQuantity(line), available);
      const parentPrinted = Math.min(sent, left);
      const sharePrinted = sent - parentPrinted;
      const lower = line.prepareUpdate((row) => {
        row.quantity = left;
        row.printed_quantity = parentPrinted;
        row.kot_printed = parentPrinted >= left ? 1 : 0;
        stampNow(row, now);
      });
      const share = orderItemCollection.prepareCreate((row) => {
        Object.assign(row, {
          order_id: child.id,
          menu_item_id: line.menu_item_id ?? null,
          name: line.name ?? null,
          price: amount(line.price),
          quantity: moving,
          notes: line.notes ?? null,
          kot_printed: sharePrinted >= moving ? 1 : 0,
          printed_quantity: sharePrinted,
          printedQuantity: sharePrinted,
          created_at: now,
          createdAt: now,
          updated_at: now,
          updatedAt: now,
        });
        if (restaurantId) Object.assign(row, { restaurant_id: restaurantId, restaurantId });
      });
      steps.push(
        lower,
        prepareSyncRow({ entityType: 'order_items', operation: 'UPDATE', record: lower.record as Row, keys: SYNC_PAYLOAD_KEYS.dividedLine, at: now }),
        share,
        prepareSyncRow({ entityType: 'order_items', operation: 'CREATE', record: share.record as Row, keys: SYNC_PAYLOAD_KEYS.lineCreate, at: now }),
      );
    }
    await tx.batch(steps);

    const parentSubtotal = linesSubtotal(await storedLinesOf(parentOrderId));
    const childSubtotal = linesSubtotal(await storedLinesOf(child.id));
    const discount = amount(parent.discount_amount);
    let parentDiscount = 0;
    let childDiscount = 0;
    if (parentSubtotal + childSubtotal > 0 && discount > 0) {
      parentDiscount = round2((parentSubtotal / (parentSubtotal + childSubtotal)) * discount);
      childDiscount = round2(discount - parentDiscount);
    }
    const rate = amount(parent.gst_rate);
    const mode = text(parent.gst_mode);
    const parentTotals = computeOrderTotals(parentSubtotal, rate, parentDiscount, mode);
    const childTotals = computeOrderTotals(childSubtotal, rate, childDiscount, mode);
    const parentColumns = {
      subtotal: parentSubtotal,
      gst_amount: parentTotals.gstAmount,
      discount_amount: parentTotals.discountAmount,
      total_amount: parentTotals.totalAmount,
    };
    const childColumns = {
      subtotal: childSubtotal,
      discount_amount: childTotals.discountAmount,
      discount_type: parent.discount_type ?? null,
      discount_reason: parent.discount_reason ?? null,
      gst_amount: childTotals.gstAmount,
      total_amount: childTotals.totalAmount,
    };
    await tx.batch(
      ...prepareOrderChange(parent, parentColumns, SYNC_PAYLOAD_KEYS.orderTotals, now),
      ...prepareOrderChange(child, childColumns, SYNC_PAYLOAD_KEYS.splitChildTotals, now),
    );
    return child.id;
  });

  await runAfterWrite('splitBill');
  return getOrder(childId);
}

/** The soft deletion of orders with their lines and the tables they free, as one batch's steps. */
async function prepareDeletion(orders: ModelRecord[], changes: TableChanges): Promise<PreparedOperation[]> {
  const orderIds = orders.map((order) => order.id);
  const lines = orderIds.length === 0 ? [] : await orderItemCollection.query(Q.where('order_id', Q.oneOf(orderIds))).fetch();
  const steps: PreparedOperation[] = [];
  for (const line of lines) {
    steps.push(
      line.prepareMarkAsDeleted(),
      prepareSyncRow({ entityType: 'order_items', operation: 'DELETE', record: line, keys: SYNC_PAYLOAD_KEYS.lineDelete }),
    );
  }
  steps.push(...(await prepareDeletedOrdersTableRelease(orders, changes)));
  for (const order of orders) {
    steps.push(
      order.prepareMarkAsDeleted(),
      // The total it deleted goes with it: a paid bill another terminal edited first is not deleted.
      prepareSyncRow({
        entityType: 'orders',
        operation: 'DELETE',
        record: order,
        keys: [...SYNC_PAYLOAD_KEYS.orderDelete, BASE_TOTAL_KEY],
        values: { [BASE_TOTAL_KEY]: amount(order.total_amount) },
      }),
    );
  }
  return steps;
}

function deletionAudit(order: ModelRecord, reason: string) {
  return recordAuditLog({
    action: 'DELETE_ORDER',
    entityType: 'orders',
    entityId: order.id,
    reason,
    payload: { orderId: order.id, orderNumber: order.order_number, totalAmount: amount(order.total_amount), reason },
  });
}

/** Deletes one order (softly) when the restaurant allows bill deletion. Never throws: answers false instead. */
export async function deleteOrder(orderId: string): Promise<boolean> {
  if (!isFeatureEnabled('billDelete')) {
    console.warn('[orderService] deleteOrder rejected: billDelete feature is disabled by administrator.');
    return false;
  }
  try {
    let order: ModelRecord;
    try {
      order = await orderCollection.find(orderId);
    } catch {
      return false;
    }
    try {
      await inventoryService.reverseConsumeForOrder(orderId);
    } catch (error) {
      console.error(`[orderService] Failed to reverse inventory consumption for order ${orderId}:`, error);
    }

    const changes = new TableChanges();
    await database.write(async (tx) => {
      await tx.batch(await prepareDeletion([order], changes));
    });
    // Told once the deletion is committed: the table store's reload runs outside the write.
    await notifyTableChanges(changes);

    await runAfterWrite('deleteOrder');
    try {
      await deletionAudit(order, 'Manual order deletion');
    } catch (error) {
      console.error('[orderService] Failed to record DELETE_ORDER audit log:', error);
    }
    return true;
  } catch (error) {
    console.error('Failed to delete order:', error);
    return false;
  }
}

export interface DeleteOrdersOutcome {
  successCount: number;
  failCount: number;
}

/**
 * Deletes several orders (softly) in one batch when the restaurant allows bill deletion. Ids of
 * orders that are not found count as failed. Never throws. Each deletion is audited only once
 * the batch has gone through, so a failed batch leaves no claim of a deletion.
 */
export async function deleteOrders(orderIds: string[]): Promise<DeleteOrdersOutcome> {
  if (orderIds.length === 0) return { successCount: 0, failCount: 0 };
  if (!isFeatureEnabled('billDelete')) {
    console.warn('[orderService] deleteOrders rejected: billDelete feature is disabled by administrator.');
    return { successCount: 0, failCount: orderIds.length };
  }
  for (const orderId of orderIds) {
    try {
      await inventoryService.reverseConsumeForOrder(orderId);
    } catch (error) {
      console.error(`[orderService] Failed to reverse inventory for order ${orderId}:`, error);
    }
  }

  try {
    const changes = new TableChanges();
    const deleted = await database.write(async (tx) => {
      const orders = await orderCollection.query(Q.where('id', Q.oneOf(orderIds))).fetch();
      await tx.batch(await prepareDeletion(orders, changes));
      return orders;
    });
    for (const notice of changes.list()) broadcastTableStatus(notice);
    await runAfterWrite('deleteOrders', { tableChanged: changes.size > 0 });
    for (const order of deleted) {
      try {
        await deletionAudit(order, 'Batch order deletion');
      } catch (error) {
        console.error('[orderService] Failed to record DELETE_ORDER audit log:', error);
      }
    }
    return { successCount: deleted.length, failCount: orderIds.length - deleted.length };
  } catch (error) {
    console.error('Failed to batch delete orders:', error);
    return { successCount: 0, failCount: orderIds.length };
  }
}

/** Destroys the business day's orders and their lines for good; nothing is queued or audited. */
export async function resetTodayOrders(): Promise<void> {
  try {
    const since = getBusinessDayStart().getTime();
    const orders = await orderCollection.query(Q.where('created_at', Q.gte(since))).fetch();
    await database.write(async (tx) => {
      for (const order of orders) {
        for (const line of await storedLinesOf(order.id)) await line.destroyPermanently(tx);
        await order.destroyPermanently(tx);
      }
    });
  } catch (error) {
    console.error('Failed to reset today orders:', error);
    throw error;
  }
}
