/*
 * What the LAN push tells the hub of where this terminal's changes started, column by column. Each
 * queued change of an order or a line keeps, in its payload's `base_columns`, the value each column
 * it wrote held here before it; the push hands the hub, for each order and line, the start of each
 * column from its first unsent change of that column, and the hub keeps its own value of a column
 * whose sent value equals that start. An order or line with a change that kept no starts (a row made
 * here, a removal, a writer that sends a copy) goes without them and is judged by time, as a copy.
 *
 * A hub of the previous exchange would keep these members as columns and hand them to the cloud, so
 * it is sent none of them; the hub says which exchange it takes in its answers ("exchange").
 */
import {
  BASE_COLUMNS_KEY,
  BASE_DISCOUNT_KEY,
  BASE_NOTES_KEY,
  BASE_ORDER_KEY,
  BASE_QUANTITY_KEY,
  BASE_TABLE_KEY,
  BASE_TOTAL_KEY,
  rowEntityId,
  rowEntityType,
  type SyncQueueRow,
} from './syncTypes';

type Row = Record<string, unknown>;

/** The first exchange whose hub takes starting points and who closed an order. */
export const EXCHANGE_WITH_STARTS = 2;

/** What a hub of an earlier exchange is never sent: it would store them and forward them to the cloud. */
const STARTING_POINT_MEMBERS = [
  BASE_COLUMNS_KEY,
  BASE_QUANTITY_KEY,
  BASE_DISCOUNT_KEY,
  BASE_TABLE_KEY,
  BASE_ORDER_KEY,
  BASE_NOTES_KEY,
  BASE_TOTAL_KEY,
  'closed_by',
] as const;

/** A change of only these needs no start: the hub merges kitchen marks by the most sent. */
const KITCHEN_MARK_KEYS: ReadonlySet<string> = new Set(['kot_printed', 'printed_quantity', 'kotPrinted', 'printedQuantity', 'updated_at', 'updatedAt']);

const isObject = (value: unknown): value is Row => value !== null && typeof value === 'object' && !Array.isArray(value);

function payloadOf(row: SyncQueueRow): Row | null {
  try {
    const payload: unknown = JSON.parse(String(row.payload));
    return isObject(payload) ? payload : null;
  } catch {
    return null;
  }
}

/** The starts a queued row keeps; "marks" for a row of kitchen marks alone; null when it kept none. */
function startsKeptBy(row: SyncQueueRow): Row | 'marks' | null {
  if (String(row.operation).toUpperCase() !== 'UPDATE') return null;
  const payload = payloadOf(row);
  if (payload === null) return null;
  const kept = payload[BASE_COLUMNS_KEY];
  if (isObject(kept)) return kept;
  const keys = Object.keys(payload);
  return keys.length > 0 && keys.every((key) => KITCHEN_MARK_KEYS.has(key)) ? 'marks' : null;
}

/**
 * Of each order and line with unsent queue rows (by entity type, then id), the start of each column
 * its rows changed, from its first row that changed the column. An entity with a CREATE, a DELETE,
 * or an UPDATE that kept no starts (other than one of kitchen marks alone) has no entry.
 */
export function pushedColumnStarts(queued: readonly SyncQueueRow[]): Map<string, Map<string, Row>> {
  const starts = new Map<string, Map<string, Row>>();
  const without = new Set<string>();
  for (const row of queued) {
    const type = rowEntityType(row);
    if (type !== 'orders' && type !== 'order_items') continue;
    const id = rowEntityId(row);
    if (without.has(`${type}\u0000${id}`)) continue;
    const kept = startsKeptBy(row);
    if (!starts.has(type)) starts.set(type, new Map());
    const ofType = starts.get(type)!;
    if (kept === null) {
      without.add(`${type}\u0000${id}`);
      ofType.delete(id);
      continue;
    }
    const entity = ofType.get(id) ?? {};
    if (kept !== 'marks') {
      for (const [column, start] of Object.entries(kept)) if (!Object.hasOwn(entity, column)) entity[column] = start;
    }
    ofType.set(id, entity);
  }
  return starts;
}

/** The row as it goes to the hub, with the column starts of its unsent changes when it has them. */
export function withColumnStarts(type: 'orders' | 'order_items', row: Row, starts: Map<string, Map<string, Row>>): Row {
  const kept = starts.get(type)?.get(String(row.id));
  return kept === undefined ? row : { ...row, [BASE_COLUMNS_KEY]: { ...kept } };
}

/** The row as a hub of the given exchange takes it. */
export function forHubOfExchange(row: Row, exchange: number): Row {
  if (exchange >= EXCHANGE_WITH_STARTS) return row;
  const sent = { ...row };
  for (const member of STARTING_POINT_MEMBERS) delete sent[member];
  return sent;
}
