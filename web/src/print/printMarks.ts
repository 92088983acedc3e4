/*
 * What a printed KOT or bill leaves on the order records, for the printer store (direct prints)
 * and the print queue (queued prints) alike.
 *
 * Reads the order and its `order_items` rows through the data bridge. Gives, in one write: the
 * order's `kot_printed_at` or `bill_printed_at`, each line's `kot_printed` and `printed_quantity`,
 * and their `sync_queue` rows, so every terminal learns which lines the kitchen already has.
 *
 * The marks are written in the background after a print, while the screen that printed goes on
 * (a bill print is followed at once by the order turning BILLED). So each mark writes only its own
 * columns: a whole row read before that change would write the old status back over it.
 */
import { recordAuditLogSafe } from '../session/auditLog';
import { kitchenQuantity } from '../model/kitchenMarks';
import { prepareSyncRow } from '../sync/syncRows';
import { database, ModelRecord, orderCollection, orderItemCollection, Q, rememberRowBefore, type PreparedOperation } from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';

/** Item id → the item's full quantity when its unprinted part went on a NEW ITEMS ticket. */
export type KotSnapshot = Record<string, number>;

const ITEM_MARK_KEYS = ['order_id', 'kot_printed', 'printed_quantity', 'updated_at'];

/**
 * The row a mark's queued change is read from: the row as it stands, remembered as what the change
 * started from, so the LAN hub takes the marks alone and keeps every other column it holds (a dish
 * another terminal raised stays raised, whatever quantity this terminal printed).
 */
function markedFrom(row: ModelRecord): ModelRecord {
  const record = new ModelRecord(row.tableName, { ...row });
  rememberRowBefore(record, row);
  return record;
}

/** An update of `row` that sends only `columns` (and the row's restaurant), leaving the rest as stored. */
function markColumns(row: ModelRecord, columns: Row): PreparedOperation {
  const at = columns.updated_at;
  const record = new ModelRecord(row.tableName, { id: row.id, restaurant_id: row.restaurant_id, ...columns, updatedAt: at });
  return { action: 'update', table: row.tableName, id: row.id, record };
}

const numberOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : Number(value) || 0);

/**
 * How much of a line the kitchen has after this ticket: the smaller of its quantity and the
 * snapshot's (a quantity raised after printing stays partly unprinted), or all of it without a
 * snapshot; null for a line the snapshot does not name.
 */
export function printedAfterTicket(itemId: string, quantity: number, snapshot?: KotSnapshot | null): number | null {
  if (!snapshot) return quantity;
  if (!(itemId in snapshot)) return null;
  return Math.min(quantity, numberOf(snapshot[itemId]));
}

interface KotMarkOptions {
  /** A direct print: a missing order fails the whole write. A queued print goes on without it. */
  requireOrder: boolean;
}

/** Marks the order and its lines as sent to the kitchen, with one queued row per marked line. */
export async function writeKotMarks(orderId: string, snapshot: KotSnapshot | null | undefined, options: KotMarkOptions): Promise<void> {
  await database.writeAlone(async (tx) => {
    const now = Date.now();
    // A queued print of an order gone from this terminal still queues its stamp, without starts.
    let stamped: Row = { id: orderId };
    try {
      const order = await orderCollection.find(orderId);
      stamped = markedFrom(order);
      await tx.batch(markColumns(order, { kot_printed_at: now, updated_at: now }));
    } catch (error) {
      if (options.requireOrder) throw error;
    }

    const lines = await orderItemCollection.query(Q.where('order_id', orderId)).fetch();
    const syncRows = [];
    for (const line of lines) {
      const quantity = numberOf(line.quantity);
      const onTicket = printedAfterTicket(line.id, quantity, snapshot);
      if (onTicket === null) continue;
      // What the kitchen had before this ticket stays had, whoever sent it.
      const printed = Math.max(onTicket, kitchenQuantity(line));
      await tx.batch(markLine(line, printed >= quantity, printed, now));
      syncRows.push(
        prepareSyncRow({
          entityType: 'order_items',
          operation: 'UPDATE',
          record: markedFrom(line),
          keys: ITEM_MARK_KEYS,
          values: { order_id: orderId, kot_printed: printed >= quantity ? 1 : 0, printed_quantity: printed, updated_at: now },
          at: now,
        }),
      );
    }
    try {
      if (syncRows.length > 0) await tx.batch(syncRows);
    } catch (error) {
      console.warn('[Print] Failed to queue printed line rows:', error);
    }
    await tx.batch(
      prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record: stamped, keys: ['kot_printed_at'], values: { kot_printed_at: now }, at: now }),
    );
  });
}

function markLine(line: ModelRecord, flagged: boolean, printed: number, now: number) {
  return markColumns(line, { kot_printed: flagged ? 1 : 0, printed_quantity: printed, updated_at: now });
}

interface BillMarkOptions {
  /** The printed text; with `auditReprints`, one saying DUPLICATE or REPRINT counts as a reprint. */
  text?: string;
  /** A direct print records a REPRINT_BILL audit entry for a bill printed before. */
  auditReprints: boolean;
}

/** Stamps `bill_printed_at` on the order with its queued row; answers the time stamped. */
export async function writeBillMarks(orderId: string, options: BillMarkOptions): Promise<number> {
  return database.writeAlone(async (tx) => {
    const now = Date.now();
    const order = await orderCollection.find(orderId);
    if (options.auditReprints) {
      const upper = (options.text ?? '').toUpperCase();
      const printedBefore = order.bill_printed_at !== null && order.bill_printed_at !== undefined && order.bill_printed_at !== 0;
      if (printedBefore || upper.includes('DUPLICATE') || upper.includes('REPRINT')) {
        await recordAuditLogSafe({
          action: 'REPRINT_BILL',
          entityType: 'orders',
          entityId: orderId,
          payload: { orderId, isReprint: true, orderNumber: order.order_number },
        }, tx);
      }
    }
    await tx.batch(
      markColumns(order, { bill_printed_at: now, updated_at: now }),
      prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record: markedFrom(order), keys: ['bill_printed_at'], values: { bill_printed_at: now }, at: now }),
    );
    return now;
  });
}
