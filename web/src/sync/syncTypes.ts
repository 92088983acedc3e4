// The outbox row every writer of a synchronised table adds in the same database write as its
// change; the push drains these rows to the cloud.

export type SyncOperation = 'CREATE' | 'UPDATE' | 'DELETE';

/** One row of `sync_queue`, columns in table order. */
export interface SyncQueueRow {
  id: string;
  restaurant_id: string;
  /** The changed table's name (or a stream-only type such as an audit record). */
  entity_type: string;
  /** The changed row's id (the cloud's id for rows that came from the cloud). */
  entity_id: string;
  operation: SyncOperation;
  /** JSON text of the changed columns under their snake_case names. */
  payload: string;
  /** Epoch milliseconds of the change. */
  created_at: number;
  /** 0 (or false) until pushed, handed to the LAN hub or dropped; 1 (or true) after. */
  synced: number | boolean;
}
