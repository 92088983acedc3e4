/*
 * A `sync_queue` row prepared as a batch step, so an area's write stores the change and the row that
 * will carry it to the cloud in one savepoint. A change of an order or a line prepared from a read
 * row (`prepareUpdate`, `prepareColumnChange`) also keeps what each of its columns started from, for
 * the LAN hub.
 */
import { rowBeforeOf, syncQueueCollection, type PreparedOperation } from '../shell/bridge/dbBridge';
import { BASE_COLUMNS_KEY, BILLED_LINES_KEY, REMOVED_DISH_KEY } from './syncTypes';

export type SyncEntityType = 'orders' | 'order_items' | 'tables';
export type SyncOperation = 'CREATE' | 'UPDATE' | 'DELETE';

export interface SyncRowSpec {
  entityType: SyncEntityType;
  operation: SyncOperation;
  /** The record the row is about; payload values are read from its columns. */
  record: Record<string, unknown>;
  keys: readonly string[];
  /** Values that differ from the record's (a status being set, a given phone); they win. */
  values?: Record<string, unknown>;
  /** "server": the entity is the record's `server_id` when it has one, else its id. */
  entityId?: 'local' | 'server';
  /** The time of the write; now when not given. */
  at?: number;
  /** The restaurant the row belongs to when it is not the active one (the record's own). */
  restaurantId?: string;
}

/** Payload members that are no column of the row, or that the hub stamps itself. */
const NOT_STARTED_COLUMNS: ReadonlySet<string> = new Set([BILLED_LINES_KEY, REMOVED_DISH_KEY, 'id', 'updated_at', 'updatedAt', 'created_at', 'createdAt']);

/** Of each column in the payload, the value the row held before the change. */
function columnStarts(payload: Record<string, unknown>, before: Readonly<Record<string, unknown>>): Record<string, unknown> {
  const starts: Record<string, unknown> = {};
  for (const key of Object.keys(payload)) {
    if (key.startsWith('base_') || NOT_STARTED_COLUMNS.has(key)) continue;
    starts[key] = before[key] ?? null;
  }
  return starts;
}

/** One unsynced `sync_queue` row as a batch step, for the same write as the change it records. */
export function prepareSyncRow(spec: SyncRowSpec): PreparedOperation {
  const { record, values = {} } = spec;
  const payload: Record<string, unknown> = {};
  for (const key of spec.keys) {
    const value = key in values ? values[key] : record[key];
    payload[key] = value === undefined ? null : value;
  }
  const before = rowBeforeOf(record);
  if (before !== undefined && spec.operation === 'UPDATE' && (spec.entityType === 'orders' || spec.entityType === 'order_items')) {
    payload[BASE_COLUMNS_KEY] = columnStarts(payload, before);
  }
  const serverId = record.server_id;
  const entityId =
    spec.entityId === 'server' && typeof serverId === 'string' && serverId !== '' ? serverId : String(record.id);
  const at = spec.at ?? Date.now();

  return syncQueueCollection.prepareCreate((row) => {
    row.entityType = spec.entityType;
    row.entityId = entityId;
    row.operation = spec.operation;
    row.payload = JSON.stringify(payload);
    row.synced = false;
    row.created_at = at;
    row.createdAt = at;
    if (spec.restaurantId) {
      row.restaurant_id = spec.restaurantId;
      row.restaurantId = spec.restaurantId;
    }
  });
}
