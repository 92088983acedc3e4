/*
 * Lines that reached a bill another terminal had already settled, or that the hub's own terminal
 * added to an order while another terminal settled it, and quantities raised on a line of such a
 * bill. The LAN hub keeps them off the paid bill and tells the terminal that made them: a paired
 * terminal through its push's answer, the hub's own page through notes it keeps (and an event
 * that says a new one is there). Here that terminal bills them on a new order for the same table
 * (or the table's live order, as any new order would) with their kitchen state, takes them off its
 * own copy of the settled bill in the same write unless the hub already did, and tells the cashier,
 * in one message for all the orders of one look, which order and which dishes. The settled bill
 * keeps the lines and figures it was paid with.
 *
 * The hub notes its own lines in `unbilled_line_notices` in the write that takes them off, and each
 * note leaves in the write that bills its lines: lines the hub's page did not hear of (it was
 * reloading, or billing failed) are billed when the page next looks, and never twice. The page
 * looks when the event comes, after every push the hub applies, when the signed-in screens open,
 * when the window regains focus, and a little after a look that failed.
 *
 * Reads the settled order and its lines through the data bridge, creates the order with
 * `createOrder` and shows the notice with `showCustomAlert`.
 */
import { Q, database, orderItemCollection, type ModelRecord, type WriteScope } from '../../shell/bridge/dbBridge';
import { showCustomAlert } from '../../shell/kit/alertStore';
import { formatOrderNumber } from '../../shell/kit/formatting';
import { useAuthStore } from '../../session/authStore';
import { signedInRestaurantId } from '../../session/orderRestaurant';
import { registerSignOutReset } from '../../session/sessionLinks';
import { computeOrderTotals, linesSubtotal } from '../../model/gstCalculator';
import type { UnbilledLineNotice } from '../../sync/syncLinks';
import { placeholders } from '../../sync/syncQueue';
import { createOrder } from './orderCreation';
import { getOrder } from './orderLookup';
import type { LineInput } from './orderLines';
import { mapOrderItemRow, toNumber } from './orderMapper';

export type UnbilledLine = UnbilledLineNotice;

export const UNBILLED_TITLE = 'Dishes Not Billed';

function placeOf(order: { tableName?: string | null; orderType?: string }): string {
  const table = order.tableName?.trim();
  return table && table !== 'TAKEAWAY' && table !== 'DIRECT' ? `Table ${table}` : 'a takeaway';
}

type Row = Record<string, unknown>;

const amount = (value: unknown) => toNumber(value) ?? 0;

/** The stored lines named, removed ones included when the hub took them off already. */
async function storedLines(orderId: string, lineIds: string[], takenOff: boolean): Promise<Row[]> {
  if (!takenOff) return orderItemCollection.query(Q.where('id', Q.oneOf(lineIds)), Q.where('order_id', orderId)).fetch();
  return (await database.executeRaw(`SELECT * FROM order_items WHERE order_id = ? AND id IN (${placeholders(lineIds.length)}) ORDER BY rowid`, [
    orderId,
    ...lineIds,
  ])) as Row[];
}

interface Unbilled {
  row: Row;
  /** The quantity to bill elsewhere, and what the row keeps on the settled bill. */
  quantity: number;
  kept: number;
  input: LineInput;
}

/** What of a stored line goes on the new order: the notice's quantity (all of it when not given). */
function unbilledPart(row: Row, notice: UnbilledLine, takenOff: boolean): Unbilled {
  const line = mapOrderItemRow(row);
  const held = amount(line.quantity);
  const quantity = takenOff ? notice.quantity ?? held : Math.min(notice.quantity ?? held, held);
  const kept = takenOff ? held : held - quantity;
  // The kitchen's share of the unbilled part: what it had beyond the part that stays billed.
  const printed = notice.printedQuantity ?? Math.max(0, amount(line.printedQuantity) - kept);
  const printedQuantity = Math.min(printed, quantity);
  return {
    row,
    quantity,
    kept,
    input: {
      menuItemId: line.menuItemId,
      name: line.name,
      price: line.price,
      quantity,
      notes: line.notes ?? null,
      kotPrinted: printedQuantity >= quantity,
      printedQuantity,
      kotStatus: typeof row.kot_status === 'string' ? row.kot_status : null,
    },
  };
}

/** The hub's notes are gone already: another run billed their lines. */
class NoticesAlreadyBilled extends Error {}

/**
 * Marks the hub's notes of lines billed in the same write; refuses (undoing that write) when any is
 * billed already. A billed note is kept, so the hub knows the same raise when it is pushed again.
 */
async function dropNotices(tx: WriteScope, noticeIds: readonly string[]): Promise<void> {
  const result = await tx.executeRaw(
    `UPDATE unbilled_line_notices SET billed_at = ? WHERE billed_at IS NULL AND id IN (${placeholders(noticeIds.length)})`,
    [Date.now(), ...noticeIds],
  );
  const changes = Array.isArray(result) ? 0 : result.changes;
  if (changes !== noticeIds.length) throw new NoticesAlreadyBilled();
}

/**
 * The queue rows of lines billed elsewhere, done with in the write that bills them: sent again,
 * a line already billed would reach the cloud on the settled bill too.
 */
async function markQueueRowsDone(tx: WriteScope, ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  await tx.executeRaw(`UPDATE sync_queue SET synced = 1 WHERE id IN (${placeholders(ids.length)})`, [...ids]);
}

/**
 * Takes the billed parts off this terminal's copy of the settled bill, in the write that bills
 * them. The hub never took these lines, or these raises, so nothing about them travels: they only
 * leave this copy, which then holds what the hub holds.
 */
async function takeOffSettledCopy(tx: WriteScope, parts: readonly Unbilled[]): Promise<void> {
  for (const part of parts) {
    const record = part.row as ModelRecord;
    if (part.kept <= 0) {
      await record.destroyPermanently(tx);
      continue;
    }
    const printed = Math.min(amount(mapOrderItemRow(part.row).printedQuantity), part.kept);
    // Only the quantities: the row was read before this write, and must not undo a newer change.
    await tx.batch(record.prepareColumnsUpdate({ quantity: part.kept, printed_quantity: printed, kot_printed: printed >= part.kept ? 1 : 0 }));
  }
}

/**
 * Bills the lines of one settled order on a new order of its table; answers what to tell the
 * cashier, or null when none of the lines is left to bill. With the hub's notes of them, the
 * notes leave in the same write (or alone, when the lines are gone).
 */
async function billLinesOfOrder(orderId: string, notices: UnbilledLine[], takenOff: boolean, noticeIds: readonly string[] = []): Promise<string | null> {
  const byId = new Map(notices.map((notice) => [notice.id, notice]));
  const queueRowIds = notices.flatMap((notice) => notice.queueRowIds ?? []);
  const rows = await storedLines(orderId, [...byId.keys()], takenOff);
  const parts = rows.map((row) => unbilledPart(row, byId.get(String(row.id))!, takenOff)).filter((part) => part.quantity > 0);
  if (parts.length === 0) {
    if (noticeIds.length > 0 || queueRowIds.length > 0) {
      await database.write(async (tx) => {
        if (noticeIds.length > 0) await dropNotices(tx, noticeIds);
        await markQueueRowsDone(tx, queueRowIds);
      });
    }
    return null;
  }
  const settled = await getOrder(orderId);
  const items = parts.map((part) => part.input);
  const subtotal = linesSubtotal(items);
  const totals = computeOrderTotals(subtotal, settled.gstRate, 0, settled.gstMode);
  const { currentStaffId, currentStaffName } = useAuthStore.getState();
  // The new order first: the lines leave the settled bill only once they are billed elsewhere.
  const created = await createOrder({
    items,
    subtotal,
    gstRate: settled.gstRate,
    gstAmount: totals.gstAmount,
    discountAmount: 0,
    totalAmount: totals.totalAmount,
    gstMode: settled.gstMode,
    staffId: currentStaffId ?? settled.staffId ?? null,
    staffName: currentStaffName ?? settled.staffName ?? null,
    tableId: settled.tableId ?? null,
    tableName: settled.tableName ?? null,
    sectionName: settled.sectionName ?? null,
    orderType: settled.orderType,
    covers: settled.covers ?? null,
    alsoWrite: async (tx) => {
      if (noticeIds.length > 0) await dropNotices(tx, noticeIds);
      if (!takenOff) await takeOffSettledCopy(tx, parts);
      await markQueueRowsDone(tx, queueRowIds);
    },
  });
  const names = items.map((line) => `${line.name} x${line.quantity}`).join(', ');
  console.warn(`[Billing] ${names} reached order ${orderId} after it was settled elsewhere; billed on order ${created.id}.`);
  return (
    `Order ${formatOrderNumber(settled)} was already ${settled.status === 'PAID' ? 'settled' : 'closed'} on another terminal, so ${names} did not go on its bill. ` +
    `${items.length === 1 ? 'It is' : 'They are'} now on order ${formatOrderNumber(created)} for ${placeOf(settled)}.`
  );
}

/** One message for every order billed in one look: a second alert would hide the first. */
function tellCashier(messages: readonly string[]): void {
  if (messages.length > 0) showCustomAlert(UNBILLED_TITLE, messages.join('\n\n'), undefined, 'warning');
}

function byOrder<T extends { orderId: string }>(lines: readonly T[]): Map<string, T[]> {
  const grouped = new Map<string, T[]>();
  for (const line of lines) grouped.set(line.orderId, [...(grouped.get(line.orderId) ?? []), line]);
  return grouped;
}

/**
 * Bills every line this terminal pushed that the LAN hub left off a bill settled without it,
 * order by order; each still sits on this terminal's copy of the bill and is taken off it here.
 */
export async function billUnbilledLines(lines: readonly UnbilledLine[]): Promise<void> {
  const messages: string[] = [];
  let failure: unknown = null;
  // One order that cannot be billed now does not hold the others: its lines stay queued and come
  // back with the next exchange.
  for (const [orderId, notices] of byOrder(lines)) {
    try {
      const message = await billLinesOfOrder(orderId, notices, false);
      if (message) messages.push(message);
    } catch (error) {
      console.error(`[Billing] Could not bill the dishes the hub left off order ${orderId}:`, error);
      failure ??= error;
    }
  }
  tellCashier(messages);
  if (failure !== null) throw failure;
}

interface HubNotice extends UnbilledLine {
  noticeId: string;
}

async function readHubNotices(): Promise<HubNotice[]> {
  const rows = (await database.executeRaw(
    'SELECT id, line_id, order_id, quantity, printed_quantity FROM unbilled_line_notices WHERE restaurant_id = ? AND billed_at IS NULL ORDER BY created_at, rowid',
    [signedInRestaurantId()],
  )) as Row[];
  return rows.map((row) => ({
    noticeId: String(row.id),
    id: String(row.line_id),
    orderId: String(row.order_id),
    quantity: amount(row.quantity),
    printedQuantity: amount(row.printed_quantity),
  }));
}

/** The notes of one order with the notes of one line added up (a line cut back on two settles). */
function perLine(notices: readonly HubNotice[]): UnbilledLine[] {
  const lines = new Map<string, UnbilledLine>();
  for (const notice of notices) {
    const seen = lines.get(notice.id);
    lines.set(notice.id, {
      id: notice.id,
      orderId: notice.orderId,
      quantity: (seen?.quantity ?? 0) + (notice.quantity ?? 0),
      printedQuantity: (seen?.printedQuantity ?? 0) + (notice.printedQuantity ?? 0),
    });
  }
  return [...lines.values()];
}

/** Bills what the hub noted; answers whether any order could not be billed (its notes stay). */
async function billHubNotices(): Promise<boolean> {
  const messages: string[] = [];
  let failed = false;
  for (const [orderId, notices] of byOrder(await readHubNotices())) {
    try {
      const message = await billLinesOfOrder(orderId, perLine(notices), true, notices.map((notice) => notice.noticeId));
      if (message) messages.push(message);
    } catch (error) {
      if (error instanceof NoticesAlreadyBilled) continue;
      console.error(`[Billing] Could not bill the dishes a settle left off order ${orderId}:`, error);
      failed = true;
    }
  }
  tellCashier(messages);
  return failed;
}

let hubBilling: Promise<void> = Promise.resolve();

/** A look that failed is tried again on its own, sooner first: no other look may come for a while. */
export const HUB_BILLING_RETRY_MS = { first: 2_000, longest: 60_000 };
let retryDelay = HUB_BILLING_RETRY_MS.first;
let retryTimer: ReturnType<typeof setTimeout> | null = null;
// Counts stops, so a look still running when the hub stopped does not start the retries again.
let stops = 0;

async function lookAndRetry(): Promise<void> {
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
  const stopsAtStart = stops;
  let failed = true;
  try {
    failed = await billHubNotices();
  } finally {
    if (failed && stops === stopsAtStart) {
      retryTimer = setTimeout(() => {
        retryTimer = null;
        billHubUnbilledLines().catch((error: unknown) => console.error('[Billing] Billing the dishes the hub noted failed again:', error));
      }, retryDelay);
      retryDelay = Math.min(retryDelay * 2, HUB_BILLING_RETRY_MS.longest);
    } else {
      retryDelay = HUB_BILLING_RETRY_MS.first;
    }
  }
}

/**
 * Bills the hub's own lines that a settle from another terminal took off the paid bill, as the
 * hub noted them for the signed-in restaurant. Runs one look at a time; a look that cannot bill
 * them all (the notes stay) is followed by another a little later, so they never wait for the
 * next event.
 */
export function billHubUnbilledLines(): Promise<void> {
  const look = hubBilling.then(lookAndRetry);
  hubBilling = look.catch(() => undefined);
  return look;
}

/**
 * Stops looking again on its own, when the hub stops or the user signs out: the notes stay in the
 * database, and the next sign-in or hub start looks at them.
 */
export function stopHubBillingRetries(): void {
  stops += 1;
  if (retryTimer !== null) clearTimeout(retryTimer);
  retryTimer = null;
  retryDelay = HUB_BILLING_RETRY_MS.first;
}

registerSignOutReset('hub billing', stopHubBillingRetries);
