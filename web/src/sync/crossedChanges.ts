/*
 * Two terminals that change one value of a live bill between exchanges (a dish's quantity, the
 * bill's discount or its table), each from what it had seen: the change that reaches the hub first stands. For
 * the hub to tell, each change keeps in its queued row what it started from, and the push hands the
 * hub the starting point of each line's and order's first change not yet sent. The hub answers the
 * changes that did not stand ("lineChangesOverruled", with "moved_to" for a dish another terminal
 * had moved to another bill first, "notes" for a note another terminal had written on it first; "discountsOverruled", "movesOverruled"), and
 * merges of a bill the hub holds merged into another one ("mergesRefused"), and moves of a dish to
 * another bill that another terminal had moved first ("lineMovesRefused"), and edits of a paid bill
 * another terminal had edited first ("billEditsRefused"); the pull brings back
 * what stands, and the cashier who made the change is told, on this terminal.
 *
 * Reads `orders` and `order_items` through the data bridge; shows `showCustomAlert`.
 */
import { database } from '../shell/bridge/dbBridge';
import { numberOf, showNotice } from './lanSettleNotices';
import { placeholders } from './syncQueue';
import { BASE_DISCOUNT_KEY, BASE_NOTES_KEY, BASE_ORDER_KEY, BASE_QUANTITY_KEY, BASE_TABLE_KEY, BASE_TOTAL_KEY, type SyncQueueRow } from './syncTypes';

type Row = Record<string, unknown>;

export const CHANGED_ELSEWHERE_TITLE = 'Changed on Another Terminal';

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));
const rupees = (value: unknown) => `₹${(Number(value) || 0).toFixed(2)}`;
const quantity = (value: unknown) => String(Number(value) || 0);

/** Of each entity type, the starting points a queued change keeps, each with the column it is of. */
const BASE_KEYS: Readonly<Record<string, ReadonlyArray<readonly [key: string, column: string]>>> = {
  order_items: [
    [BASE_QUANTITY_KEY, 'quantity'],
    [BASE_ORDER_KEY, 'order_id'],
    [BASE_NOTES_KEY, 'notes'],
  ],
  orders: [
    [BASE_DISCOUNT_KEY, 'discount_amount'],
    [BASE_TABLE_KEY, 'table_id'],
    [BASE_TOTAL_KEY, 'total_amount'],
  ],
};

type Points = Map<string, Row>;

/**
 * Of each line and order with queued rows, what its queued changes started from, by entity type and
 * id: of each column, the starting point its first queued change of that column kept. A column an
 * earlier queued row changed without keeping one (a split, a settle, a row of an earlier release)
 * has none: the hub then takes that copy by time.
 */
export function startingPoints(queued: readonly SyncQueueRow[]): Map<string, Points> {
  const points = new Map<string, Points>();
  const decided = new Set<string>();
  for (const row of queued) {
    const type = String(row.entity_type);
    const keys = BASE_KEYS[type];
    if (keys === undefined) continue;
    const id = String(row.entity_id);
    let payload: Row | null = null;
    try {
      payload = JSON.parse(String(row.payload)) as Row | null;
    } catch {
      payload = null;
    }
    for (const [key, column] of keys) {
      const slot = `${type}\u0000${id}\u0000${column}`;
      if (decided.has(slot)) continue;
      const operation = String(row.operation).toUpperCase();
      // A row that cannot be read, or a removal that kept no starting point, may have changed anything.
      if (payload === null || typeof payload !== 'object' || (operation === 'DELETE' && !Object.hasOwn(payload, key))) {
        decided.add(slot);
        continue;
      }
      if (Object.hasOwn(payload, key) && (operation === 'UPDATE' || operation === 'DELETE')) {
        if (!points.has(type)) points.set(type, new Map());
        const entity = points.get(type)!;
        entity.set(id, { ...(entity.get(id) ?? {}), [key]: payload[key] });
        decided.add(slot);
      } else if (Object.hasOwn(payload, column) || operation !== 'UPDATE') {
        decided.add(slot);
      }
    }
  }
  return points;
}

/** The row as it goes to the hub, with the starting points of its queued changes. */
export function withStartingPoint(type: 'orders' | 'order_items', row: Row, points: Map<string, Points>): Row {
  const base = points.get(type)?.get(String(row.id));
  return base === undefined ? row : { ...row, ...base };
}

export interface OverruledChange {
  orderId: string;
  /** The line whose quantity was changed; empty for the bill's discount or table. */
  lineId: string;
  /** What this terminal's change had set: a quantity, a discount, or (for a move) the table's name. */
  sent: number | string;
  /** A move of the bill to another table, rather than a discount. */
  move?: boolean;
  /** A merge of the bill into `sent` that did not stand: the bill it is merged into instead. */
  mergedInto?: string;
  /** A move of the line from bill `movedFrom` to bill `sent` that did not stand: the bill it is on instead. */
  movedFrom?: string;
  movedOnto?: string;
  /** A quantity change of a line that another terminal had moved to this bill first. */
  movedTo?: string;
  /** An Edit Bill of a paid bill that did not stand; `sent` is the total it had set. */
  billEdit?: boolean;
  /** A change of a dish another terminal had removed from the bill first. */
  removed?: boolean;
  /** The refused edit of a paid bill was its deletion. */
  deleting?: boolean;
  /** An Edit Bill of a paid bill another terminal had voided or deleted first: which it did. */
  undone?: 'voided' | 'deleted';
  /** A note on the dish another terminal had written first: the note this terminal's change wrote. */
  note?: string;
}

/** The well-formed entries of an answer's "lineChangesOverruled", "discountsOverruled", "movesOverruled", "mergesRefused", "lineMovesRefused" and "billEditsRefused". */
export function overruledChangesOf(lines: unknown, discounts: unknown, moves: unknown, merges?: unknown, lineMoves?: unknown, billEdits?: unknown): OverruledChange[] {
  const entries = (listed: unknown) => (Array.isArray(listed) ? listed.filter((entry): entry is Row => entry !== null && typeof entry === 'object') : []);
  const numbered = [
    ...entries(lines).map((entry) => ({
      orderId: text(entry.order_id),
      lineId: text(entry.id),
      sent: Number(entry.quantity),
      ...(text(entry.moved_to) === '' ? {} : { movedTo: text(entry.moved_to) }),
      ...(entry.removed === true ? { removed: true } : {}),
      ...(typeof entry.notes === 'string' ? { note: entry.notes } : {}),
    })),
    ...entries(discounts).map((entry) => ({ orderId: text(entry.order_id), lineId: '', sent: Number(entry.discount_amount) })),
    ...entries(billEdits).map((entry) => ({
      orderId: text(entry.order_id),
      lineId: '',
      sent: Number(entry.total_amount),
      billEdit: true,
      ...(entry.undone === 'voided' || entry.undone === 'deleted' ? { undone: entry.undone } : {}),
      ...(entry.deleting === true ? { deleting: true } : {}),
    })),
  ].filter((change) => Number.isFinite(change.sent));
  const moved = entries(moves).map((entry) => ({ orderId: text(entry.order_id), lineId: '', sent: text(entry.table_name), move: true }));
  const merged = entries(merges).map((entry) => ({ orderId: text(entry.order_id), lineId: '', sent: text(entry.sent_into), mergedInto: text(entry.into) }));
  const linesMoved = entries(lineMoves).map((entry) => ({
    orderId: text(entry.from),
    lineId: text(entry.id),
    sent: text(entry.sent_to),
    movedFrom: text(entry.from),
    movedOnto: text(entry.order_id),
  }));
  return [...numbered, ...moved, ...merged, ...linesMoved].filter((change) => change.orderId !== '');
}

/** Tells the cashier which of her changes did not stand and what the bill holds instead (read after the pull). */
export async function tellOverruledChanges(changes: readonly OverruledChange[]): Promise<void> {
  if (changes.length === 0) return;
  const lineIds = changes.map((change) => change.lineId).filter((id) => id !== '');
  const lines = new Map(
    lineIds.length === 0
      ? []
      : ((await database.executeRaw(`SELECT id, order_id, name, quantity, notes FROM order_items WHERE id IN (${placeholders(lineIds.length)})`, lineIds)) as Row[]).map(
          (row) => [text(row.id), row],
        ),
  );
  const orderIds = [
    ...new Set(
      changes.flatMap((change) =>
        change.mergedInto || change.movedOnto
          ? [change.orderId, change.mergedInto ?? change.movedOnto ?? '', text(change.sent)]
          : [change.orderId, ...(change.movedTo ? [change.movedTo] : []), ...(change.removed ? [text(lines.get(change.lineId)?.order_id)] : [])],
      ),
    ),
  ];
  const orders = new Map(
    ((await database.executeRaw(
      `SELECT id, order_number, daily_seq, discount_amount, total_amount, table_id, table_name FROM orders WHERE id IN (${placeholders(orderIds.length)})`,
      orderIds,
    )) as Row[]).map((row) => [text(row.id), row]),
  );
  const named = (orderId: string) => {
    const order = orders.get(orderId);
    return `Order ${order ? numberOf(order) : orderId}`;
  };
  const dishes = changes
    .filter((change) => change.lineId !== '' && !change.movedOnto)
    .map((change) => {
      const line = lines.get(change.lineId);
      const name = text(line?.name) || 'a dish';
      const kept = quantity(line?.quantity);
      // Named by the bill it was removed from (a move of it made a bill that is now cancelled).
      if (change.removed) {
        return `${named(text(line?.order_id) || change.orderId)}: another terminal removed ${name} before your change of it reached the hub, so it stays off the bill.`;
      }
      if (change.note !== undefined) {
        const note = text(line?.notes).trim();
        return note === ''
          ? `${named(change.orderId)}: another terminal took the note off ${name} before your note reached the hub, so it has none.`
          : `${named(change.orderId)}: another terminal wrote "${note}" on ${name} before your note reached the hub, so it stays.`;
      }
      const yours = Number(change.sent) === 0 ? 'your removal of it' : `your change to ${quantity(change.sent)}`;
      if (change.movedTo) {
        return (
          `${named(change.orderId)}: another terminal moved ${name} to ${named(change.movedTo)} before your change to ` +
          `${quantity(change.sent)} reached the hub, so it stays ${kept} on ${named(change.movedTo)}.`
        );
      }
      return (
        `${named(change.orderId)}: another terminal changed ${name} to ${kept} before ${yours} ` +
        `reached the hub, so it stays ${kept}.`
      );
    });
  const discounts = changes
    .filter((change) => change.lineId === '' && !change.move && !change.mergedInto && !change.billEdit)
    .map((change) => {
      const kept = Number(orders.get(change.orderId)?.discount_amount) || 0;
      const given = kept > 0 ? `gave a discount of ${rupees(kept)}` : 'took the discount off';
      const stays = kept > 0 ? `the bill keeps ${rupees(kept)}` : 'the bill has none';
      return `${named(change.orderId)}: another terminal ${given} before your discount of ${rupees(change.sent)} reached the hub, so ${stays}.`;
    });
  const moves = changes
    .filter((change) => change.move)
    .map((change) => {
      const order = orders.get(change.orderId);
      const kept = order?.table_id ? `to ${text(order.table_name) || 'another table'}` : 'to takeaway';
      const stays = order?.table_id ? `at ${text(order.table_name) || 'that table'}` : 'a takeaway';
      const yours = text(change.sent) === 'TAKEAWAY' || text(change.sent) === '' ? 'takeaway' : text(change.sent);
      return `${named(change.orderId)}: another terminal moved it ${kept} before your move to ${yours} reached the hub, so it stays ${stays}.`;
    });
  const merges = changes
    .filter((change) => change.mergedInto)
    .map(
      (change) =>
        `${named(change.orderId)} was already merged into ${named(change.mergedInto ?? '')} on another terminal, so your merge into ` +
        `${named(text(change.sent))} did not go through: its dishes are billed on ${named(change.mergedInto ?? '')}.`,
    );
  const linesMoved = changes
    .filter((change) => change.movedOnto)
    .map((change) => {
      const line = lines.get(change.lineId);
      const name = text(line?.name) || 'a dish';
      // Still on the bill it was on: the other terminal changed how many there are first.
      if (change.movedOnto === change.movedFrom) {
        return (
          `${named(change.orderId)}: another terminal changed ${name} to ${quantity(line?.quantity)} before your move to ` +
          `${named(text(change.sent))} reached the hub, so it stays on ${named(change.orderId)}.`
        );
      }
      return (
        `${named(change.orderId)}: another terminal moved ${name} to ${named(change.movedOnto ?? '')} before your move to ` +
        `${named(text(change.sent))} reached the hub, so it stays on ${named(change.movedOnto ?? '')}.`
      );
    });
  const billEdits = changes
    .filter((change) => change.billEdit)
    .map((change) => {
      if (change.undone) {
        return `${named(change.orderId)}: another terminal ${change.undone} the bill before your edit to ${rupees(change.sent)} reached the hub, so it stays ${change.undone}.`;
      }
      const kept = rupees(orders.get(change.orderId)?.total_amount);
      if (change.deleting) {
        return `${named(change.orderId)}: another terminal edited the bill to ${kept} before your deletion of it reached the hub, so it stays, at ${kept}.`;
      }
      return (
        `${named(change.orderId)}: another terminal edited the bill to ${kept} before your edit to ${rupees(change.sent)} ` +
        `reached the hub, so it stays ${kept}.`
      );
    });
  showNotice(CHANGED_ELSEWHERE_TITLE, [...dishes, ...discounts, ...moves, ...merges, ...linesMoved, ...billEdits]);
}
