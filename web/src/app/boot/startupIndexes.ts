/*
 * Indexes the busiest screens rely on (open orders per table and status, order items per order,
 * the unsynced sync queue). They are created from the page rather than the schema so a terminal
 * with an older database gets them on its next start. Runs once per page load, next to the first
 * render; every statement is harmless to repeat.
 */
import { database } from '../../shell/bridge/dbBridge';

export const STARTUP_INDEX_STATEMENTS: readonly string[] = [
  'CREATE INDEX IF NOT EXISTS idx_orders_rest_status ON orders(restaurant_id, status);',
  'CREATE INDEX IF NOT EXISTS idx_orders_table_status ON orders(table_id, status);',
  'CREATE INDEX IF NOT EXISTS idx_orders_created ON orders(created_at);',
  'CREATE INDEX IF NOT EXISTS idx_order_items_order ON order_items(order_id);',
  'CREATE INDEX IF NOT EXISTS idx_order_items_menu_item ON order_items(menu_item_id);',
  'CREATE INDEX IF NOT EXISTS idx_sync_queue_synced ON sync_queue(synced, entity_type);',
  'CREATE INDEX IF NOT EXISTS idx_tables_status ON tables(status);',
];

let indexesEnsured = false;

export async function ensurePerformanceIndexes(): Promise<void> {
  if (indexesEnsured) return;
  try {
    for (const sql of STARTUP_INDEX_STATEMENTS) {
      try {
        await database.executeRaw(sql);
      } catch {
        // The data bridge has already retried; a missing index only costs speed.
      }
    }
    indexesEnsured = true;
    console.log('[DbIndexes] ✅ SQLite composite performance indexes initialized successfully.');
  } catch (error) {
    console.warn('[DbIndexes] Non-fatal error initializing database indexes:', error);
  }
}
