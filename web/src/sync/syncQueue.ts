/*
 * The local side of the outbox `sync_queue`: reading unsynced rows, marking pushed ones,
 * compacting an entity's rows into one, the one-time reconciliation of rows that never reached
 * the queue, and the clean-up of old rows. Reads and writes `sync_queue` (and, for the
 * reconciliation and clean-up, `tables`, `orders`, `order_items`, `categories`, `menu_items` and
 * `staff`) through the data bridge; keeps "sync.reconciled_v1" and "sync.lastCleanup" in web
 * storage.
 */
import {
  categoriesCollection,
  database,
  getActiveRestaurantId,
  menuItemCollection,
  ModelRecord,
  orderCollection,
  orderItemCollection,
  Q,
  staffCollection,
  tableCollection,
  type Collection,
  type PreparedOperation,
} from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { mergePayloadsWithDeltaSum, safeParseSyncPayload, type Payload } from './syncPayload';
import { rowEntityId, rowEntityType, type SyncQueueRow } from './syncTypes';

export const RECONCILED_KEY = 'sync.reconciled_v1';
export const LAST_CLEANUP_KEY = 'sync.lastCleanup';

const DAY_MS = 86_400_000;
const WEEK_MS = 604_800_000;

/** SQLite allows a limited number of "?" per statement; id lists are sent in slices of this size. */
export const ID_CHUNK_SIZE = 500;

export function chunked<T>(items: readonly T[], size = ID_CHUNK_SIZE): T[][] {
  const chunks: T[][] = [];
  for (let start = 0; start < items.length; start += size) chunks.push(items.slice(start, start + size));
  return chunks;
}

export const placeholders = (count: number) => Array.from({ length: count }, () => '?').join(', ');

/** "auth.restaurant_id", else "restaurant.id", else the empty text. */
export function currentSyncRestaurantId(): string {
  try {
    return localStorage.getItem('auth.restaurant_id') || localStorage.getItem('restaurant.id') || '';
  } catch {
    return '';
  }
}

function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage refused: the step runs again next time, which is harmless
  }
}

const asRows = (answer: unknown): Row[] => (Array.isArray(answer) ? (answer as Row[]) : []);

// Only these two fixed type lists ever reach the statement text.
const ORDER_TYPES_FILTER = " AND entity_type IN ('orders', 'order_items')";

/**
 * The unsynced rows in the order they were written, of one restaurant when `restaurantId` is
 * given (all restaurants otherwise); `ordersOnly` keeps the order and order-item rows.
 */
export async function readUnsyncedRows(restaurantId = '', ordersOnly = false, order: 'written' | 'created' = 'written'): Promise<SyncQueueRow[]> {
  const params: unknown[] = [];
  let sql = 'SELECT * FROM sync_queue WHERE synced = 0';
  if (restaurantId) {
    sql += ' AND restaurant_id = ?';
    params.push(restaurantId);
  }
  if (ordersOnly) sql += ORDER_TYPES_FILTER;
  sql += order === 'written' ? ' ORDER BY rowid ASC' : ' ORDER BY created_at ASC, rowid ASC';
  return asRows(await database.executeRaw(sql, params)) as unknown as SyncQueueRow[];
}

/** An update step that touches only the given columns of one row. */
export function updateStep(table: string, id: string, fields: Row): PreparedOperation {
  return { action: 'update', table, id, record: new ModelRecord(table, { ...fields, id }) };
}

/** Marks the rows pushed, all in one write and one batch. */
export async function markRowsSynced(ids: readonly string[]): Promise<void> {
  if (ids.length === 0) return;
  // One statement per few hundred rows, not one per row: a drain marks hundreds at a time, and a
  // cashier's write waits for the whole mark.
  await database.write(async (tx) => {
    for (const part of chunked([...ids])) {
      await tx.executeRaw(`UPDATE sync_queue SET synced = 1 WHERE id IN (${placeholders(part.length)})`, part);
    }
  });
}

/** The entity types that have unsynced rows, of every restaurant. */
export async function readUnsyncedEntityTypes(): Promise<Set<string>> {
  const rows = asRows(await database.executeRaw('SELECT DISTINCT entity_type FROM sync_queue WHERE synced = 0'));
  return new Set(rows.map((row) => String(row.entity_type ?? '')));
}

/** Unsynced rows of every restaurant. */
export async function getPendingCount(): Promise<number> {
  const [row] = asRows(await database.executeRaw('SELECT COUNT(*) AS pending FROM sync_queue WHERE synced = 0'));
  return Number(row?.pending ?? 0) || 0;
}

/** How many entities with more than one unsynced row one compaction read takes; tests make it small. */
export const compactionBounds = { entitiesPerRead: 200 };

/** The next entities, after `after` in (type, id) order, that have more than one unsynced row. */
async function readFoldableEntities(restaurantId: string, after: [string, string]): Promise<Array<[string, string]>> {
  const params: unknown[] = [];
  let sql = 'SELECT entity_type, entity_id FROM sync_queue WHERE synced = 0';
  if (restaurantId) {
    sql += ' AND restaurant_id = ?';
    params.push(restaurantId);
  }
  sql += ' AND (entity_type, entity_id) > (?, ?) GROUP BY entity_type, entity_id HAVING COUNT(*) > 1 ORDER BY entity_type, entity_id LIMIT ?';
  params.push(...after, compactionBounds.entitiesPerRead);
  return asRows(await database.executeRaw(sql, params)).map((row) => [String(row.entity_type ?? ''), String(row.entity_id ?? '')]);
}

/** Every unsynced row of the given entities, oldest first. */
async function readEntityRows(restaurantId: string, entities: ReadonlyArray<[string, string]>): Promise<SyncQueueRow[]> {
  const idsByType = new Map<string, string[]>();
  for (const [type, id] of entities) idsByType.set(type, [...(idsByType.get(type) ?? []), id]);
  const params: unknown[] = [];
  const branches: string[] = [];
  for (const [type, ids] of idsByType) {
    branches.push(`(entity_type = ? AND entity_id IN (${placeholders(ids.length)}))`);
    params.push(type, ...ids);
  }
  let sql = `SELECT * FROM sync_queue WHERE synced = 0 AND (${branches.join(' OR ')})`;
  if (restaurantId) {
    sql += ' AND restaurant_id = ?';
    params.push(restaurantId);
  }
  sql += ' ORDER BY created_at ASC, rowid ASC';
  return asRows(await database.executeRaw(sql, params)) as unknown as SyncQueueRow[];
}

/** Folds one read's entities: the ids of the rows folded away and the rewrites of the rows kept. */
function foldEntityRows(rows: readonly SyncQueueRow[]): { doomed: string[]; rewrites: PreparedOperation[] } {
  const groups = new Map<string, SyncQueueRow[]>();
  for (const row of rows) {
    const key = `${rowEntityType(row)}\u0000${rowEntityId(row)}`;
    const group = groups.get(key);
    if (group) group.push(row);
    else groups.set(key, [row]);
  }

  const doomed: string[] = [];
  const rewrites: PreparedOperation[] = [];
  for (const group of groups.values()) {
    if (group.length < 2) continue;
    let payload: Payload = {};
    let operation = '';
    group.forEach((row, index) => {
      payload = mergePayloadsWithDeltaSum(payload, safeParseSyncPayload(row.payload, rowEntityId(row)));
      const next = String(row.operation ?? '').toUpperCase();
      if (index === 0) operation = next;
      else if (next === 'DELETE') operation = 'DELETE';
      else if (operation !== 'CREATE') operation = next;
    });
    const newest = group[group.length - 1];
    doomed.push(...group.slice(0, -1).map((row) => String(row.id)));
    rewrites.push(updateStep('sync_queue', String(newest.id), { payload: JSON.stringify(payload), operation }));
  }
  return { doomed, rewrites };
}

/**
 * Folds every entity's unsynced rows into its newest one: the payloads merged oldest to newest,
 * the operation DELETE once any row deletes, else the latest non-CREATE over a CREATE kept.
 * Only entities with more than one row are read, a bounded number at a time, so a long offline
 * backlog is compacted without holding it in memory. Answers the number of rows removed; a
 * failure is logged and answers what was removed before it.
 */
export async function compactSyncQueue(): Promise<number> {
  const restaurantId = currentSyncRestaurantId();
  let removed = 0;
  try {
    let after: [string, string] = ['', ''];
    for (;;) {
      const entities = await readFoldableEntities(restaurantId, after);
      if (entities.length === 0) break;
      const { doomed, rewrites } = foldEntityRows(await readEntityRows(restaurantId, entities));
      if (doomed.length > 0) {
        await database.write(async (tx) => {
          for (const ids of chunked(doomed)) {
            await tx.executeRaw(`DELETE FROM sync_queue WHERE id IN (${placeholders(ids.length)})`, ids);
          }
          await tx.batch(rewrites);
        });
        removed += doomed.length;
      }
      if (entities.length < compactionBounds.entitiesPerRead) break;
      after = entities[entities.length - 1];
    }
    return removed;
  } catch (error) {
    console.error('[SyncService] compactSyncQueue error:', error);
    return removed;
  }
}

// ---- Reconciliation -----------------------------------------------------------------------

type Defaults = Record<string, unknown>;

const flag = (value: unknown) => (value === undefined || value === null ? 1 : value === true || Number(value) === 1 ? 1 : 0);

/** Payload members per table; `undefined` means "the row's value as it is". */
const RECONCILE_PAYLOADS: Array<[string, Collection, Defaults, Record<string, (row: Row) => unknown>?]> = [
  ['tables', tableCollection, { name: undefined, capacity: undefined, status: undefined, section_id: null, section_name: null }],
  [
    'orders',
    orderCollection,
    {
      table_id: null,
      table_name: null,
      section_name: null,
      order_number: undefined,
      source: 'DIRECT',
      order_type: 'DINE_IN',
      token_number: null,
      status: 'ACTIVE',
      subtotal: 0,
      gst_rate: 0,
      gst_amount: 0,
      discount_amount: 0,
      discount_type: null,
      discount_reason: null,
      total_amount: 0,
      payment_mode: null,
      staff_id: null,
      staff_name: null,
      customer_id: null,
      customer_phone: null,
      covers: 1,
      kot_printed_at: null,
      bill_printed_at: null,
      parent_order_id: null,
    },
  ],
  [
    'order_items',
    orderItemCollection,
    { order_id: undefined, menu_item_id: undefined, name: undefined, price: undefined, quantity: undefined, notes: null, kot_printed: 0 },
  ],
  ['categories', categoriesCollection, { name: undefined, sort_order: 0 }],
  [
    'menu_items',
    menuItemCollection,
    {
      category_id: undefined,
      category_server_id: null,
      name: undefined,
      price: undefined,
      is_veg: undefined,
      is_available: undefined,
      image_url: null,
      description: null,
      price_variants: null,
    },
    { is_veg: (row) => flag(row.is_veg), is_available: (row) => flag(row.is_available) },
  ],
  [
    'staff',
    staffCollection,
    { name: undefined, role: undefined, pin_hash: null, is_active: undefined, permissions: null },
    { is_active: (row) => flag(row.is_active) },
  ],
];

function reconcilePayload(row: Row, defaults: Defaults, computed: Record<string, (row: Row) => unknown> = {}): Payload {
  const payload: Payload = {};
  for (const [key, fallback] of Object.entries(defaults)) {
    if (computed[key]) payload[key] = computed[key](row);
    else if (fallback === undefined) payload[key] = row[key] ?? null;
    else payload[key] = row[key] === undefined || row[key] === null ? fallback : row[key];
  }
  return payload;
}

/**
 * Queues a CREATE for each of the current restaurant's undeleted rows that never reached the
 * cloud (no `server_id`), once per terminal. A failure leaves the flag unset, so it runs again.
 */
export async function reconcileLocalDataToSyncQueue(): Promise<void> {
  if (readKey(RECONCILED_KEY) === 'true') return;
  try {
    const now = Date.now();
    const steps: PreparedOperation[] = [];
    for (const [table, collection, defaults, computed] of RECONCILE_PAYLOADS) {
      const rows = await collection.query(Q.or(Q.where('server_id', null), Q.where('server_id', ''))).fetch();
      for (const record of rows) {
        const row = { ...record } as Row;
        const id = crypto.randomUUID();
        steps.push({
          action: 'create',
          table: 'sync_queue',
          id,
          record: {
            id,
            restaurant_id: getActiveRestaurantId(),
            entity_type: table,
            entity_id: String(record.id),
            operation: 'CREATE',
            payload: JSON.stringify(reconcilePayload(row, defaults, computed)),
            created_at: now,
            synced: 0,
          },
        });
      }
    }
    if (steps.length > 0) {
      await database.write((tx) => tx.batch(steps));
      console.log(`[SyncService] Reconciled ${steps.length} records into sync queue successfully.`);
    }
    writeKey(RECONCILED_KEY, 'true');
  } catch (error) {
    console.error('[SyncService] Failed to reconcile local data to sync queue:', error);
  }
}

// ---- Clean-up -----------------------------------------------------------------------------

/**
 * Compacts the queue and drops pushed rows; once a day also removes pushed rows older than a
 * week, cancelled orders older than a week and lines whose order is gone, on every restaurant.
 */
export async function cleanup(): Promise<void> {
  await compactSyncQueue().catch(() => 0);
  try {
    await database.executeRaw('DELETE FROM sync_queue WHERE synced = 1');
  } catch (error) {
    console.error('[SyncService] Failed to clean synced queue items:', error);
  }

  const now = Date.now();
  const last = Number(readKey(LAST_CLEANUP_KEY));
  if (readKey(LAST_CLEANUP_KEY) !== null && Number.isFinite(last) && now - last < DAY_MS) return;
  try {
    const cut = now - WEEK_MS;
    await database.executeRaw('DELETE FROM sync_queue WHERE created_at < ? AND synced = 1', [cut]);
    await database.executeRaw("DELETE FROM orders WHERE status = 'CANCELLED' AND created_at < ?", [cut]);
    await database.executeRaw('DELETE FROM order_items WHERE order_id NOT IN (SELECT id FROM orders)');
    writeKey(LAST_CLEANUP_KEY, String(now));
  } catch (error) {
    console.error('[SyncService] Failed to clean old queue items and stale orders:', error);
  }
}
