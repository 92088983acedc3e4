/*
 * The restaurant's tables and rooms: listing them without the duplicates that sync or typing
 * created, creating, renaming, resizing and deleting them, and setting their status, each change
 * with the `sync_queue` rows the cloud needs.
 *
 * Reads and writes `tables` and `sync_queue` through the data bridge; reads the restaurant id
 * ("auth.restaurant_id", "restaurant.id", the auth store), the online state and the session's
 * expiry. After its writes it schedules the queue count refresh, starts the push, posts the table
 * notification to the sync node (one attempt) and refreshes the table store; it mirrors the
 * number of tables into the auth store's `tableCount` and "restaurant.tableCount". A listing
 * also keeps a copy under "cached_tables_data_<restaurant id>" for the floor map's next start.
 */
import { useAuthStore } from '../../session/authStore';
import { database, Q, tableCollection, type ModelRecord, type PreparedOperation, type WriteScope } from '../../shell/bridge/dbBridge';
import { authStorage } from '../../session/authStorage';
import { syncService } from '../../sync/syncService';
import { scheduleQueueCountRefresh } from '../../sync/syncStore';
import { postTableNotification } from '../orders/cloudNotifications';
import { prepareSyncRow, refreshTableStore } from '../orders/orderWrites';
import { normalizeRoomKey, normalizeRoomName, normalizeTableName, sectionIdOf, tableKey } from '../../model/tableNames';
import { cancelStaleOrders, cleanupStuckTables, forceClearAllTables, freeTable } from './tableReconciliation';
import { connectSyncParticipant } from '../../sync/syncLinks';

export { normalizeRoomKey, normalizeRoomName, normalizeTableName } from '../../model/tableNames';
export type { FreeTableOptions, FreeTableOutcome } from './tableReconciliation';

export type TableStatus = 'EMPTY' | 'OCCUPIED' | 'BILL_REQUESTED';

export interface Table {
  id: string;
  name: string;
  capacity: number;
  status: string;
  currentOrderId?: string;
  sectionId?: string;
  /** The room's display name. */
  sectionName?: string;
  /** When the row last changed (ms); the table store's cache prefers the newer copy by it. */
  updatedAt?: number;
}

export interface CreatedTable {
  id: string;
  name: string;
  capacity: number;
  status: string;
}

export const TABLE_CACHE_PREFIX = 'cached_tables_data_';
export const SHARED_TABLE_CACHE_KEY = 'cached_tables_data';

/** Ids bound per statement when purging, well below SQLite's limit on variables. */
export const PURGE_CHUNK_SIZE = 500;

const BULK_CAPACITY = 4;

const nameOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function stored(key: string): string {
  try {
    return localStorage.getItem(key) || '';
  } catch {
    return '';
  }
}

/** "auth.restaurant_id", else "restaurant.id"; "" when neither is stored. */
export function storedRestaurantId(): string {
  return stored('auth.restaurant_id') || stored('restaurant.id');
}

function authRestaurantId(): string {
  return useAuthStore.getState().restaurantId;
}

/** The web-storage key of the restaurant's last table list. */
export function tableCacheKey(restaurantId: string = storedRestaurantId()): string {
  return `${TABLE_CACHE_PREFIX}${restaurantId || 'default'}`;
}

export function isBusyTable(row: Record<string, unknown>): boolean {
  return row.status === 'OCCUPIED' || row.status === 'BILL_REQUESTED' || Boolean(row.current_order_id);
}

const text = (value: unknown) => (typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value));

export function toTable(row: ModelRecord | Record<string, unknown>): Table {
  const table: Table = {
    id: text(row.id),
    name: text(row.name),
    capacity: Number(row.capacity ?? BULK_CAPACITY) || 0,
    status: text(row.status) || 'EMPTY',
  };
  if (row.current_order_id) table.currentOrderId = text(row.current_order_id);
  if (row.section_id) table.sectionId = text(row.section_id);
  const sectionName = normalizeRoomName(row.section_name);
  if (sectionName) table.sectionName = sectionName;
  if (typeof row.updated_at === 'number') table.updatedAt = row.updated_at;
  return table;
}

function byName(a: Table, b: Table): number {
  return nameOrder.compare(a.name, b.name);
}

function syncEntity(row: ModelRecord): string {
  return text(row.server_id) || row.id;
}

/** The rooms columns of a display room: nulls for a table without room. */
function roomColumns(displayRoom: string): { section_id: string | null; section_name: string | null } {
  return displayRoom ? { section_id: sectionIdOf(displayRoom), section_name: displayRoom } : { section_id: null, section_name: null };
}

function aliveTables(...clauses: Parameters<typeof tableCollection.query>): Promise<ModelRecord[]> {
  return tableCollection.query(...clauses).fetch();
}

function startPush(): void {
  try {
    syncService.pushPendingChanges().catch(() => undefined);
  } catch {
    // a push that throws at once is ignored like one that rejects
  }
}

function startPushLogged(message: string): void {
  try {
    syncService.pushPendingChanges().catch((error: unknown) => console.warn(message, error));
  } catch (error) {
    console.warn(message, error);
  }
}

/** Mirrors the number of tables into the auth store and "restaurant.tableCount"; a failure is logged. */
async function mirrorTableCount(): Promise<void> {
  try {
    const count = await tableCollection.query().fetchCount();
    useAuthStore.setState({ tableCount: count });
    authStorage.set('restaurant.tableCount', String(count));
  } catch (error) {
    console.warn('[TableService] Could not update the table count:', error);
  }
}

// ---- Duplicates -------------------------------------------------------------------------

interface Deduplicated {
  kept: ModelRecord[];
  purged: ModelRecord[];
}

/**
 * Tables that are the same table (name key and room key) are listed once: two busy ones both
 * stay, a busy one replaces a free one seen before, and otherwise the first one seen stays.
 */
function removeDuplicates(rows: ModelRecord[]): Deduplicated {
  const kept: ModelRecord[] = [];
  const purged: ModelRecord[] = [];
  const seen = new Map<string, ModelRecord>();
  for (const row of rows) {
    const key = tableKey(row.name, row.section_name);
    const earlier = seen.get(key);
    if (!earlier) {
      seen.set(key, row);
      kept.push(row);
    } else if (isBusyTable(earlier) && isBusyTable(row)) {
      kept.push(row);
    } else if (isBusyTable(row)) {
      kept[kept.indexOf(earlier)] = row;
      seen.set(key, row);
      purged.push(earlier);
    } else {
      purged.push(row);
    }
  }
  return { kept, purged };
}

/** Soft-deletes the duplicates, one bound "?" per id, in chunks. */
async function softDeleteTables(tx: WriteScope, ids: string[], now: number): Promise<void> {
  for (let start = 0; start < ids.length; start += PURGE_CHUNK_SIZE) {
    const chunk = ids.slice(start, start + PURGE_CHUNK_SIZE);
    const marks = chunk.map(() => '?').join(', ');
    await tx.executeRaw(`UPDATE tables SET deleted_at = ?, updated_at = ? WHERE id IN (${marks})`, [now, now, ...chunk]);
  }
}

function queueTableDeletes(rows: ModelRecord[], now: number): PreparedOperation[] {
  return rows.map((row) => {
    const entity = syncEntity(row);
    return prepareSyncRow({
      entityType: 'tables',
      operation: 'DELETE',
      record: row,
      keys: ['id', 'deleted_at', 'updated_at', 'restaurant_id'],
      values: { id: entity, deleted_at: now, updated_at: now },
      entityId: 'server',
      at: now,
      restaurantId: text(row.restaurant_id) || undefined,
    });
  });
}

/**
 * Removes the duplicates in the background, in a write of its own: it never joins (nor is undone
 * by) a cashier's write. Nothing here fails the listing.
 */
function purgeDuplicates(rows: ModelRecord[]): void {
  console.log(`[TableService] Auto-purging ${rows.length} duplicate tables in background...`);
  const now = Date.now();
  database
    .writeAlone(async (tx) => {
      try {
        await softDeleteTables(
          tx,
          rows.map((row) => row.id),
          now,
        );
      } catch (error) {
        console.error('[TableService] Duplicate purge failed:', error);
      }
      await tx.batch(queueTableDeletes(rows, now));
    }, 'The duplicate table clean-up')
    .then(() => {
      scheduleQueueCountRefresh();
      startPush();
    })
    .catch((error: unknown) => console.error('[TableService] Queueing duplicate deletions failed:', error));
}

// ---- Lookups ----------------------------------------------------------------------------

/** By local id, else the first alive row with that server id, else the first deleted one. */
async function findByIdOrServerId(tableIdOrServerId: string): Promise<ModelRecord | null> {
  try {
    return await tableCollection.find(tableIdOrServerId);
  } catch {
    // not a local id
  }
  const rows = await tableCollection
    .query(Q.where('server_id', tableIdOrServerId), Q.or(Q.where('deleted_at', null), Q.where('deleted_at', Q.notEq(null))))
    .fetch();
  return rows.find((row) => !row.deleted_at) ?? rows[0] ?? null;
}

/** By local id, else the alive row whose id or server id it is. */
async function findForEdit(id: string): Promise<ModelRecord> {
  try {
    return await tableCollection.find(id);
  } catch {
    // not a local id
  }
  const [row] = await aliveTables(Q.or(Q.where('id', id), Q.where('server_id', id)));
  if (!row) throw new Error(`Table with ID "${id}" not found`);
  return row;
}

/** Refuses a name already used in the room; the table being edited does not count. */
async function assertNameFree(name: string, displayRoom: string, ignoreId?: string): Promise<void> {
  let clash: ModelRecord | undefined;
  try {
    const key = tableKey(name, displayRoom);
    const rows = await aliveTables();
    clash = rows.find(
      (row) =>
        tableKey(row.name, row.section_name) === key &&
        (ignoreId === undefined || (row.id !== ignoreId && text(row.server_id) !== ignoreId)),
    );
  } catch (error) {
    console.warn('[TableService] Duplicate table check failed:', error);
    return;
  }
  if (clash) {
    const where = displayRoom ? `"${displayRoom}"` : 'this room';
    throw new Error(`Table "${name}" already exists in ${where}. Please choose a different name.`);
  }
}

function tableRowsOfRoom(rows: ModelRecord[], roomName: string): ModelRecord[] {
  const key = normalizeRoomKey(roomName);
  const plain = roomName.trim().toLowerCase();
  return rows.filter(
    (row) => normalizeRoomKey(row.section_name) === key || text(row.section_name).trim().toLowerCase() === plain,
  );
}

function destroyWithDeleteRow(tx: WriteScope, row: ModelRecord, now: number): Promise<unknown> {
  return tx.batch(queueTableDeletes([row], now)).then(() => row.destroyPermanently(tx));
}

// ---- Renumbering ------------------------------------------------------------------------

const T_NUMBER = /^(?:table|t)-(\d+)/i;

function tNumber(name: unknown): number | null {
  const match = T_NUMBER.exec(text(name));
  return match ? Number(match[1]) : null;
}

function byTNumberThenName(a: ModelRecord, b: ModelRecord): number {
  const [na, nb] = [tNumber(a.name), tNumber(b.name)];
  if (na !== null && nb !== null && na !== nb) return na - nb;
  return nameOrder.compare(text(a.name), text(b.name));
}

const TABLE_SHAPE_KEYS = ['name', 'capacity', 'section_id', 'section_name'];

/** A tables row of the queue keyed by the local id (the bulk operations' rows). */
function queueTableRow(operation: 'CREATE' | 'UPDATE' | 'DELETE', record: unknown, keys: string[], values?: Record<string, unknown>) {
  return prepareSyncRow({ entityType: 'tables', operation, record: record as Record<string, unknown>, keys, values });
}

/** A new EMPTY table without order, as a batch step. */
function prepareNewTable(columns: Record<string, unknown>): PreparedOperation {
  return tableCollection.prepareCreate((row) => {
    Object.assign(row, { capacity: BULK_CAPACITY, status: 'EMPTY', current_order_id: null, ...columns });
  });
}

// ---- The service ------------------------------------------------------------------------

export const tableService = {
  /** The restaurant's tables, duplicates removed, in numeric name order (T-2 before T-10). */
  async getTables(): Promise<Table[]> {
    try {
      const restaurantId = storedRestaurantId() || authRestaurantId();
      const restaurantClause = restaurantId ? Q.where('restaurant_id', restaurantId) : null;
      let rows = await aliveTables(restaurantClause);

      const stored = storedRestaurantId();
      const online = typeof navigator === 'undefined' || navigator.onLine !== false;
      if (rows.length === 0 && stored !== '' && stored !== 'default' && online && !useAuthStore.getState().sessionExpired) {
        try {
          await syncService.forceFetchTableArrangement();
          rows = await aliveTables(restaurantClause);
        } catch (error) {
          console.warn('[TableService] Cloud table pull failed on empty DB:', error);
        }
      }

      const { kept, purged } = removeDuplicates(rows);
      if (purged.length > 0) purgeDuplicates(purged);

      const tables = kept.map(toTable).sort(byName);
      if (tables.length > 0) {
        try {
          localStorage.setItem(tableCacheKey(restaurantId), JSON.stringify(tables));
        } catch {
          // a full web storage only costs the quick start
        }
      }
      return tables;
    } catch (error) {
      console.error('Failed to fetch tables:', error);
      return [];
    }
  },

  /** Sets a table's status (found by local or cloud id) with its queued row, then tells the cloud once. */
  async updateTableStatus(tableIdOrServerId: string, status: string, currentOrderId?: string | null): Promise<Table> {
    const written = await database.write(async (tx) => {
      const row = await findByIdOrServerId(tableIdOrServerId);
      if (!row) throw new Error(`Table ${tableIdOrServerId} not found`);
      const orderId = status === 'EMPTY' ? null : (currentOrderId ?? null);
      const update = row.prepareUpdate((table) => {
        table.status = status;
        if (status === 'EMPTY') table.current_order_id = null;
        else if (currentOrderId) table.current_order_id = currentOrderId;
      });
      await tx.batch(update);
      const record = update.record as ModelRecord;
      const entity = syncEntity(row);
      try {
        await tx.batch(
          prepareSyncRow({
            entityType: 'tables',
            operation: 'UPDATE',
            record,
            keys: ['id', 'local_id', 'name', 'section_name', 'status', 'current_order_id', 'updated_at'],
            values: { id: entity, local_id: row.id, current_order_id: orderId },
            entityId: 'server',
          }),
        );
      } catch (error) {
        console.warn('[TableService] Could not queue the table status change:', error);
      }
      return record;
    });
    scheduleQueueCountRefresh();
    const table = toTable(written);
    void postTableNotification(
      {
        tableId: table.id,
        tableName: table.name,
        sectionName: table.sectionName ?? null,
        status,
        orderId: status === 'EMPTY' ? null : (currentOrderId ?? null),
      },
      { withApiKey: true },
    );
    await refreshTableStore();
    return table;
  },

  /** A status from the event stream: no queued row, no notification. Answers whether a row changed. */
  async updateTableStatusLocally(
    tableIdOrServerId: string,
    status: string,
    orderId?: string | null,
    sectionName?: string | null,
  ): Promise<boolean> {
    try {
      const roomKey = normalizeRoomKey(sectionName);
      const displayRoom = normalizeRoomName(sectionName);
      const changed = await database.write(async (tx) => {
        let row: ModelRecord | null = null;
        try {
          row = await tableCollection.find(tableIdOrServerId);
        } catch {
          const matches = await aliveTables(Q.where('server_id', tableIdOrServerId));
          row = matches.find((match) => normalizeRoomKey(match.section_name) === roomKey) ?? matches[0] ?? null;
        }
        if (!row) return false;
        await tx.batch(
          row.prepareUpdate((table) => {
            table.status = status;
            if (displayRoom) Object.assign(table, roomColumns(displayRoom));
            table.current_order_id = status === 'EMPTY' ? null : (orderId ?? null);
          }),
        );
        return true;
      });
      if (changed) await refreshTableStore();
      return changed;
    } catch (error) {
      console.error('[TableService] updateTableStatusLocally failed:', error);
      return false;
    }
  },

  /** A status for the table of that name (in any of its spellings); no queued row. */
  async updateTableStatusByName(
    tableName: string,
    status: string,
    orderId?: string | null,
    sectionName?: string | null,
  ): Promise<boolean> {
    const plain = text(tableName).trim().toLowerCase();
    const key = normalizeTableName(tableName);
    const rows = await aliveTables();
    const candidates = rows.filter((row) => {
      const name = text(row.name).trim().toLowerCase();
      const rowName = text(row.name).toLowerCase();
      return (
        name === plain ||
        (key !== '' && (normalizeTableName(row.name) === key || [`t-${key}`, `table ${key}`, `t${key}`].includes(rowName)))
      );
    });
    if (candidates.length === 0) {
      console.warn('[TableService] updateTableStatusByName: no table found matching ', tableName);
      return false;
    }

    const roomKey = normalizeRoomKey(sectionName);
    const roomless = candidates.filter((row) => normalizeRoomKey(row.section_name) === '');
    let target: ModelRecord | undefined;
    if (roomKey) {
      target = candidates.find((row) => normalizeRoomKey(row.section_name) === roomKey);
    } else if (candidates.length === 1) {
      target = candidates[0];
    } else if (orderId) {
      target =
        roomless.find((row) => row.current_order_id === orderId) ??
        candidates.find((row) => row.current_order_id === orderId) ??
        roomless[0];
    } else {
      target = (status === 'EMPTY' ? roomless.find(isBusyTable) : undefined) ?? roomless[0];
    }
    if (!target) {
      console.warn(`[TableService] updateTableStatusByName: no table "${tableName}" in room "${sectionName ?? ''}"`);
      return false;
    }

    const row = target;
    await database.write((tx) =>
      tx.batch(
        row.prepareUpdate((table) => {
          table.status = status;
          table.current_order_id = status === 'EMPTY' ? null : (orderId ?? null);
        }),
      ),
    );
    await refreshTableStore();
    console.log(`[TableService] Table ${text(row.name)} set to ${status} by name`);
    return true;
  },

  /** Creates `count` EMPTY tables named from `names`, else "T-<n>". */
  async createTables(count: number, names?: string[]): Promise<CreatedTable[]> {
    return database.write(async (tx) => {
      const operations: PreparedOperation[] = [];
      const created: CreatedTable[] = [];
      for (let position = 1; position <= count; position += 1) {
        const name = names?.[position - 1] ?? `T-${position}`;
        const step = prepareNewTable({ name });
        operations.push(step, queueTableRow('CREATE', step.record, ['name', 'capacity']));
        created.push({ id: step.id, name, capacity: BULK_CAPACITY, status: 'EMPTY' });
      }
      if (operations.length > 0) await tx.batch(operations);
      return created;
    });
  },

  async hasTables(): Promise<boolean> {
    return (await tableCollection.query().fetchCount()) > 0;
  },

  /** Grows or shrinks the floor to `count` tables (busy tables always stay) and renumbers each room. */
  async updateTableCount(count: number): Promise<void> {
    if (typeof count !== 'number' || !Number.isFinite(count) || count <= 0) return;
    const wanted = Math.floor(count);
    await database.write(async (tx) => {
      const current = await aliveTables();
      if (wanted > current.length) {
        const operations: PreparedOperation[] = [];
        for (let position = current.length + 1; position <= wanted; position += 1) {
          const step = prepareNewTable({ name: `T-${position}`, section_id: null, section_name: null });
          operations.push(step, queueTableRow('CREATE', step.record, TABLE_SHAPE_KEYS));
        }
        await tx.batch(operations);
      } else if (wanted < current.length) {
        const surplus = current
          .filter((row) => row.status === 'EMPTY' && !row.current_order_id)
          .sort((a, b) => (tNumber(b.name) ?? -1) - (tNumber(a.name) ?? -1))
          .slice(0, current.length - wanted);
        const deletedAt = new Date().toISOString();
        const operations = surplus.flatMap((row) => [
          row.prepareMarkAsDeleted(),
          queueTableRow('DELETE', row, ['deleted_at'], { deleted_at: deletedAt }),
        ]);
        if (operations.length > 0) await tx.batch(operations);
      }

      const groups = new Map<string, ModelRecord[]>();
      for (const row of await aliveTables()) {
        const room = text(row.section_name) || 'Unassigned';
        groups.set(room, [...(groups.get(room) ?? []), row]);
      }
      const renames: PreparedOperation[] = [];
      for (const rows of groups.values()) {
        rows.sort(byTNumberThenName).forEach((row, index) => {
          const name = `T-${index + 1}`;
          if (row.name === name) return;
          console.log(`[TableService] Renumbering table ${text(row.name)} -> ${name}`);
          const update = row.prepareUpdate((table) => {
            table.name = name;
          });
          renames.push(update, queueTableRow('UPDATE', update.record, TABLE_SHAPE_KEYS));
        });
      }
      if (renames.length > 0) await tx.batch(renames);
    });
    scheduleQueueCountRefresh();
    syncService.saveAndSyncEntities(['tables']).catch(() => undefined);
  },

  /** Adds a table to a room; a name already used in that room (in any spelling) is refused. */
  async addTable(name: string, capacity: number, roomName?: string | null): Promise<Table> {
    const displayRoom = normalizeRoomName(roomName);
    await assertNameFree(name, displayRoom);
    const record = await database.write(async (tx) => {
      const now = Date.now();
      const step = prepareNewTable({ name, capacity, ...roomColumns(displayRoom), created_at: now, updated_at: now });
      const row = step.record as Record<string, unknown>;
      await tx.batch(
        step,
        prepareSyncRow({
          entityType: 'tables',
          operation: 'CREATE',
          record: row,
          keys: ['id', 'name', 'capacity', 'section_id', 'section_name', 'restaurant_id', 'status', 'created_at', 'updated_at'],
          restaurantId: text(row.restaurant_id) || undefined,
          at: now,
        }),
      );
      return row;
    });
    scheduleQueueCountRefresh();
    try {
      await syncService.pushPendingChanges();
    } catch (error) {
      console.warn('[TableService] Push after addTable warning:', error);
    }
    await mirrorTableCount();
    return toTable(record);
  },

  /** Renames, resizes or moves a table; a name already used in the target room is refused. */
  async updateTable(id: string, name: string, capacity: number, roomName?: string | null): Promise<Table> {
    const displayRoom = normalizeRoomName(roomName);
    await assertNameFree(name, displayRoom, id);
    const record = await database.write(async (tx) => {
      const row = await findForEdit(id);
      const update = row.prepareUpdate((table) => {
        Object.assign(table, { name, capacity, ...roomColumns(displayRoom) });
      });
      const updated = update.record as ModelRecord;
      await tx.batch(
        update,
        prepareSyncRow({
          entityType: 'tables',
          operation: 'UPDATE',
          record: updated,
          keys: ['id', 'name', 'capacity', 'section_id', 'section_name', 'restaurant_id', 'updated_at'],
          values: { id: syncEntity(row) },
          entityId: 'server',
        }),
      );
      return updated;
    });
    scheduleQueueCountRefresh();
    startPush();
    const table = toTable(record);
    void postTableNotification(
      {
        tableId: table.id,
        tableName: table.name,
        sectionName: table.sectionName ?? null,
        status: table.status,
        orderId: table.currentOrderId ?? null,
      },
      { withApiKey: false },
    );
    return table;
  },

  /** Destroys a table (even one holding an order) and queues its deletion for the cloud. */
  async deleteTable(id: string): Promise<void> {
    await database.write(async (tx) => {
      const row = await findForEdit(id);
      await destroyWithDeleteRow(tx, row, Date.now());
    });
    scheduleQueueCountRefresh();
    startPush();
    await mirrorTableCount();
  },

  /** Moves every table of a room to the new room name. */
  async renameRoom(oldName: string, newName: string): Promise<void> {
    const from = text(oldName).trim();
    const to = text(newName).trim();
    if (from === '' || to === '') throw new Error('Both old and new room names are required');
    const rows = tableRowsOfRoom(await aliveTables(), from);
    if (rows.length === 0) throw new Error(`No tables found for room "${oldName}"`);
    const displayRoom = normalizeRoomName(to) || to;
    await database.write(async (tx) => {
      const operations = rows.flatMap((row) => {
        const update = row.prepareUpdate((table) => {
          Object.assign(table, roomColumns(displayRoom));
        });
        return [
          update,
          prepareSyncRow({
            entityType: 'tables',
            operation: 'UPDATE',
            record: update.record as ModelRecord,
            keys: ['id', 'name', 'capacity', 'section_id', 'section_name', 'restaurant_id', 'updated_at'],
            values: { id: syncEntity(row) },
            entityId: 'server',
          }),
        ];
      });
      await tx.batch(operations);
    });
    scheduleQueueCountRefresh();
    startPushLogged('[TableService] Push after renameRoom warning:');
    console.log(`[TableService] Renamed room "${from}" to "${displayRoom}" (${rows.length} tables)`);
  },

  /** Destroys every table of a room and queues their deletions. */
  async deleteRoom(roomName: string): Promise<void> {
    const room = text(roomName).trim();
    if (room === '') return;
    const rows = tableRowsOfRoom(await aliveTables(), room);
    if (rows.length === 0) return;
    await database.write(async (tx) => {
      const now = Date.now();
      for (const row of rows) await destroyWithDeleteRow(tx, row, now);
    });
    scheduleQueueCountRefresh();
    startPushLogged('[TableService] Push after deleteRoom warning:');
    await mirrorTableCount();
  },

  // Reconciliation with the live orders and freeing (see tableReconciliation).
  cleanupStuckTables,
  cancelStaleOrders,
  freeTable,
  forceClearAllTables,
};

export default tableService;

// After a pull, sync brings the tables in line through this.
connectSyncParticipant({
  reconcileTables: async () => {
    await tableService.cleanupStuckTables();
    const tables = await tableService.getTables();
    if (tables.length > 0) localStorage.setItem(SHARED_TABLE_CACHE_KEY, JSON.stringify(tables));
  },
});
