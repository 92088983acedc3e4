// The `sync_queue` rows inventory writes add beside their changes, in the same batch, so a change
// and its outbox row are stored together or not at all.
import { syncQueueCollection, type ModelRecord, type PreparedOperation, type WriteScope } from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import type { SyncOperation, SyncQueueRow } from '../sync/syncTypes';

export type QueuePayload = Record<string, unknown>;

/**
 * Sets a new row's creation and change times, in both the column and the camelCase form the data
 * bridge pre-fills: the core keeps the first of two keys naming one column on insert, so both must agree.
 */
export function stampNewRow(row: Row, now: number): void {
  row.created_at = now;
  row.createdAt = now;
  row.updated_at = now;
  row.updatedAt = now;
}

/** Sets a changed row's `updated_at` (both forms, as above). */
export function stampChange(row: Row, now: number): void {
  row.updated_at = now;
  row.updatedAt = now;
}

function fillQueueRow(entityType: string, entityId: string, operation: SyncOperation, payload: QueuePayload, now: number) {
  return (row: Row) => {
    const fields: Omit<SyncQueueRow, 'id' | 'restaurant_id'> = {
      entity_type: entityType,
      entity_id: entityId,
      operation,
      payload: JSON.stringify(payload),
      created_at: now,
      synced: 0,
    };
    Object.assign(row, fields);
    row.createdAt = now;
  };
}

/** A queue row as a batch step; the data bridge gives it the restaurant id. */
export function prepareQueueRow(
  entityType: string,
  entityId: string,
  operation: SyncOperation,
  payload: QueuePayload,
  now: number,
): PreparedOperation {
  return syncQueueCollection.prepareCreate(fillQueueRow(entityType, entityId, operation, payload, now));
}

/**
 * A queue row written at once, for changes that cannot travel in a batch (deletion for good);
 * `tx` writes it inside the caller's write.
 */
export function createQueueRow(
  entityType: string,
  entityId: string,
  operation: SyncOperation,
  payload: QueuePayload,
  now: number,
  tx?: WriteScope,
): Promise<ModelRecord> {
  return syncQueueCollection.create(fillQueueRow(entityType, entityId, operation, payload, now), tx);
}
