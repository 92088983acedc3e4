/*
 * Pure helpers of the push: reading a queued payload, merging payloads with counter deltas,
 * folding one entity's queued rows into a single change, and shaping the request body.
 */
import { localOnlyColumns, rowEntityId, rowEntityType, syncPriority, type SyncQueueRow } from './syncTypes';

export type Payload = Record<string, unknown>;

/** Counters that customer updates send as increments; merged rows add them up. */
const DELTA_FIELDS = ['loyalty_points_delta', 'total_visits_delta', 'total_spent_delta'] as const;

function isPlainObject(value: unknown): value is Payload {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The payload as an object, or null (logged) when it is not a JSON object. */
export function safeParseSyncPayload(text: unknown, entityId: string): Payload | null {
  if (isPlainObject(text)) return text;
  try {
    const parsed: unknown = JSON.parse(String(text));
    if (isPlainObject(parsed)) return parsed;
    throw new Error('payload is not a JSON object');
  } catch (error) {
    console.error(`[SyncService] Corrupt sync payload for entity ID ${entityId}:`, error);
    return null;
  }
}

const numericOrZero = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** Every member of both, the later winning; the delta counters are summed instead. */
export function mergePayloadsWithDeltaSum(earlier: Payload | null, later: Payload | null): Payload {
  const first = earlier ?? {};
  const second = later ?? {};
  const merged: Payload = { ...first, ...second };
  for (const field of DELTA_FIELDS) {
    const has = (side: Payload) => side[field] !== undefined && side[field] !== null;
    if (has(first) || has(second)) merged[field] = numericOrZero(first[field]) + numericOrZero(second[field]);
  }
  return merged;
}

/** One entity's queued rows folded into the change that is sent. */
export interface CoalescedEntry {
  entityType: string;
  entityId: string;
  operation: string;
  /** Raw text until a merge happened, then the merged object. */
  payload: unknown;
  /** The restaurant of the entity's first queued row. */
  restaurantId: string;
  /** The ids of every queue row folded in. */
  rowIds: string[];
}

const asObject = (payload: unknown, entityId: string) =>
  typeof payload === 'string' || !isPlainObject(payload) ? safeParseSyncPayload(payload, entityId) : payload;

/**
 * Folds the rows (in the order they were written) per entity type and id. CREATE or UPDATE
 * followed by UPDATE merges; DELETE replaces; any other pair takes the later row as it is.
 * Entries keep the order in which their entities were first met.
 */
export function coalesceQueueRows(rows: Array<Partial<SyncQueueRow>>): CoalescedEntry[] {
  return [...foldQueueRows(new Map(), rows).values()];
}

/** The key of an entity in the queue: its type and id together. */
export const entityKey = (entityType: string, entityId: string) => `${entityType}\u0000${entityId}`;

/**
 * Folds further rows into entries already opened (keyed by `entityKey`), as `coalesceQueueRows`
 * does, so an entity's rows may arrive over several reads; answers the same map.
 */
export function foldQueueRows(entries: Map<string, CoalescedEntry>, rows: Array<Partial<SyncQueueRow>>): Map<string, CoalescedEntry> {
  for (const row of rows) {
    const entityType = rowEntityType(row);
    const entityId = rowEntityId(row);
    const operation = String(row.operation ?? '').toUpperCase();
    const key = entityKey(entityType, entityId);
    const entry = entries.get(key);
    if (!entry) {
      entries.set(key, {
        entityType,
        entityId,
        operation,
        payload: row.payload,
        restaurantId: String(row.restaurant_id ?? ''),
        rowIds: [String(row.id)],
      });
      continue;
    }
    entry.rowIds.push(String(row.id));
    if (operation === 'UPDATE' && (entry.operation === 'CREATE' || entry.operation === 'UPDATE')) {
      entry.payload = mergePayloadsWithDeltaSum(asObject(entry.payload, entityId), asObject(row.payload, entityId));
    } else {
      entry.operation = operation;
      entry.payload = row.payload;
    }
  }
  return entries;
}

/** Keys turned to snake_case at every depth; of two twins the one later in the object wins. */
export function deepConvertKeysToSnakeCase(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(deepConvertKeysToSnakeCase);
  if (!isPlainObject(value)) return value;
  const converted: Payload = {};
  for (const [key, member] of Object.entries(value)) {
    converted[key.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`)] = deepConvertKeysToSnakeCase(member);
  }
  return converted;
}

const present = (value: unknown) => value !== undefined && value !== null && value !== '';

/**
 * The change row of one entry: id, operation and restaurant in front of the payload, whose own
 * members win; the restaurant is the payload's, else the entry's, else the current one. Columns
 * that only this terminal keeps are left out, whichever spelling the payload used.
 */
export function buildChangeRow(entry: CoalescedEntry, payload: Payload, currentRestaurantId: string): Payload {
  const candidates = [payload.restaurant_id, payload.restaurantId, entry.restaurantId, currentRestaurantId];
  const restaurantId = candidates.find(present) ?? '';
  const row = deepConvertKeysToSnakeCase({ id: entry.entityId, operation: entry.operation, restaurant_id: restaurantId, ...payload }) as Payload;
  row.restaurant_id = restaurantId;
  for (const column of localOnlyColumns(entry.entityType)) delete row[column];
  return row;
}

/** The request's `changes`: entity types in push priority, unlisted types last. */
export function orderChangesByPriority(changes: Map<string, Payload[]>): Record<string, Payload[]> {
  const types = [...changes.keys()].sort((a, b) => syncPriority(a) - syncPriority(b));
  return Object.fromEntries(types.map((type) => [type, changes.get(type) ?? []]));
}

/** The final payload of an entry as an object, or null when it does not parse. */
export function finalPayload(entry: CoalescedEntry): Payload | null {
  return asObject(entry.payload, entry.entityId);
}
