/*
 * The editor's bulk changes of many dishes: each writes the rows and one sync row per dish in a
 * single batch through the data bridge. Nothing goes to the cloud here; the queue carries it.
 */
import { database, menuItemCollection, syncQueueCollection, Q, type PreparedOperation } from '../shell/bridge/dbBridge';

function queueRow(entityId: string, operation: 'UPDATE' | 'DELETE', payload: string): PreparedOperation {
  return syncQueueCollection.prepareCreate((row) => {
    Object.assign(row, { entity_type: 'menu_items', entity_id: entityId, operation, payload, synced: false });
  });
}

export function setItemsAvailability(ids: string[], available: boolean): Promise<void> {
  return database.write(async (tx) => {
    const now = Date.now();
    const rows = await Promise.all(ids.map((id) => menuItemCollection.find(id)));
    const updates = rows.map((row) => row.prepareUpdate((record) => Object.assign(record, { is_available: available ? 1 : 0, updated_at: now })));
    const queued = ids.map((id) => queueRow(id, 'UPDATE', JSON.stringify({ is_available: available ? 1 : 0 })));
    await tx.batch(...updates, ...queued);
  });
}

export function deleteItems(ids: string[]): Promise<void> {
  return database.write(async (tx) => {
    const rows = await Promise.all(ids.map((id) => menuItemCollection.find(id)));
    await tx.batch(...rows.map((row) => row.prepareMarkAsDeleted()), ...ids.map((id) => queueRow(id, 'DELETE', '{}')));
  });
}

/** Unsynced menu rows of the queue, of every restaurant (the queue carries no restaurant condition). */
export function countPendingMenuChanges(): Promise<number> {
  return syncQueueCollection
    .query(Q.where('synced', false), Q.where('entity_type', Q.oneOf(['categories', 'menu_items'])))
    .fetchCount();
}
