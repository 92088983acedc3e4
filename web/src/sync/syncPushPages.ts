/*
 * The push's walk over the outbox `sync_queue`, one bounded piece at a time, so a backlog of any
 * length drains with reads and requests of the same size. The unsynced rows of the entity types
 * asked for are taken type by type in the order given and cut into requests of whole entities
 * (every row of an entity folded into its one change, as a single read would), each request at
 * most `entitiesPerRequest` entities and about `bytesPerRequest` of payload text, never less than
 * one entity. Every read is one statement of at most `rowsPerRead` rows. The next request is read
 * only after the caller has sent and marked the one before; only rows queued before the walk
 * began are taken, so rows written meanwhile wait for the next push. Each read is a background
 * read of the data bridge, so a cashier's command never queues behind more than one of them.
 *
 * Reads `sync_queue` through the data bridge's raw passage (rowid order and ranges are beyond the
 * query language); writes nothing itself.
 */
import { database } from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { entityKey, foldQueueRows, type CoalescedEntry } from './syncPayload';
import { chunked, placeholders } from './syncQueue';
import { syncPriority, type SyncQueueRow } from './syncTypes';

/** The sizes of one read and one request; tests make them small. */
export const pushBounds = {
  rowsPerRead: 250,
  entitiesPerRequest: 250,
  bytesPerRequest: 1_048_576,
};

export interface QueueWalk {
  /** Only this restaurant's rows; every restaurant's when empty. */
  restaurantId: string;
  /** The last row (by rowid) the walk takes. */
  through: number;
}

/**
 * Hands over one request's entries and answers those it left unsynced (payloads that do not
 * parse); the walk passes over them from then on.
 */
export type SendEntries = (entries: CoalescedEntry[]) => Promise<CoalescedEntry[]>;

const asRows = (answer: unknown): Row[] => (Array.isArray(answer) ? (answer as Row[]) : []);

/**
 * One read of the walk, as a background read of the data bridge: the core runs one command at a
 * time, so a backlog read sent among a cashier's statements would hold the KOT for every read the
 * drain makes.
 */
async function readBetweenWrites(sql: string, params: unknown[] = []): Promise<Row[]> {
  return asRows(await database.readInBackground(() => database.executeRaw(sql, params)));
}

/** The position of the newest queued row, 0 for an empty queue. */
export async function lastQueuePosition(): Promise<number> {
  const [row] = await readBetweenWrites('SELECT coalesce(max(rowid), 0) AS last FROM sync_queue');
  return Number(row?.last ?? 0) || 0;
}

/** `plus` is "+" where the read must go through the queue's index on (entity_type, entity_id). */
function unsyncedFilter(walk: QueueWalk, plus = ''): { sql: string; params: unknown[] } {
  let sql = `${plus}synced = 0 AND ${plus}rowid <= ?`;
  const params: unknown[] = [walk.through];
  if (walk.restaurantId) {
    sql += ` AND ${plus}restaurant_id = ?`;
    params.push(walk.restaurantId);
  }
  return { sql, params };
}

/** The entity types that have unsynced rows in the walk, in push priority. */
export async function unsyncedEntityTypes(walk: QueueWalk): Promise<string[]> {
  const filter = unsyncedFilter(walk);
  const rows = await readBetweenWrites(`SELECT DISTINCT entity_type FROM sync_queue WHERE ${filter.sql}`, filter.params);
  return rows.map((row) => String(row.entity_type ?? '')).sort((a, b) => syncPriority(a) - syncPriority(b) || (a < b ? -1 : a > b ? 1 : 0));
}

/**
 * At most one read's worth of the unsynced rows of one type after `after`, in the order written;
 * of the given entities only, when ids are given.
 */
async function readTypePage(walk: QueueWalk, entityType: string, after: number, columns: string, ids: readonly string[] = []): Promise<Row[]> {
  // Rows of given entities are found through the queue's index on (entity_type, entity_id): the
  // "+" keeps SQLite from walking the rowid range instead, which would visit the rest of the queue
  // for every request and make a long backlog drain in quadratic time, or from taking the index on
  // (restaurant_id, synced), which visits every unsynced row of the restaurant for every read.
  const plus = ids.length > 0 ? '+' : '';
  const filter = unsyncedFilter(walk, plus);
  let sql = `SELECT rowid AS queue_position, ${columns} FROM sync_queue WHERE ${filter.sql} AND entity_type = ? AND ${plus}rowid > ?`;
  const params = [...filter.params, entityType, after];
  if (ids.length > 0) {
    sql += ` AND entity_id IN (${placeholders(ids.length)})`;
    params.push(...ids);
  }
  sql += ' ORDER BY rowid ASC LIMIT ?';
  params.push(pushBounds.rowsPerRead);
  return readBetweenWrites(sql, params);
}

/** The ids of the unsynced rows of one type, a read at a time, for marking without sending. */
export async function readTypeRowIds(walk: QueueWalk, entityType: string, after: number): Promise<{ ids: string[]; last: number }> {
  const rows = await readTypePage(walk, entityType, after, 'id');
  return { ids: rows.map((row) => String(row.id)), last: rows.length > 0 ? Number(rows[rows.length - 1].queue_position) : after };
}

interface Room {
  entities: number;
  bytes: number;
  /** Nothing in the request yet: the first entity goes in whatever its size. */
  empty: boolean;
}

interface Picked {
  ids: string[];
  /** Every unsynced row of this type up to here belongs to a picked or a passed-over entity. */
  end: number;
  bytes: number;
  /** No row of this type is left after `end`. */
  exhausted: boolean;
}

/** The next entities of one type in the order first written, as many as the room takes. */
async function pickEntities(walk: QueueWalk, entityType: string, after: number, room: Room, passed: ReadonlySet<string>): Promise<Picked> {
  const picked = new Set<string>();
  let end = after;
  let bytes = 0;
  for (;;) {
    const page = await readTypePage(walk, entityType, end, 'entity_id, length(payload) AS payload_size');
    for (const row of page) {
      const id = String(row.entity_id);
      const size = Number(row.payload_size) || 0;
      if (!picked.has(id) && !passed.has(entityKey(entityType, id))) {
        const first = room.empty && picked.size === 0;
        if (!first && (picked.size >= room.entities || bytes + size > room.bytes)) return { ids: [...picked], end, bytes, exhausted: false };
        picked.add(id);
      }
      if (picked.has(id)) bytes += size;
      end = Number(row.queue_position);
    }
    if (page.length < pushBounds.rowsPerRead) return { ids: [...picked], end, bytes, exhausted: true };
  }
}

/** Every unsynced row of the picked entities, folded into `entries` a read at a time. */
async function foldEntities(walk: QueueWalk, entityType: string, after: number, ids: string[], entries: Map<string, CoalescedEntry>): Promise<void> {
  // Opened in the order the entities were first written, whichever slice of ids their rows come in.
  const opened = new Map<string, CoalescedEntry>();
  for (const slice of chunked(ids)) {
    for (let position = after; ; ) {
      const page = await readTypePage(walk, entityType, position, '*', slice);
      foldQueueRows(opened, page as unknown as SyncQueueRow[]);
      if (page.length < pushBounds.rowsPerRead) break;
      position = Number(page[page.length - 1].queue_position);
    }
  }
  for (const id of ids) {
    const key = entityKey(entityType, id);
    const entry = opened.get(key);
    if (entry) entries.set(key, entry);
  }
}

/**
 * Walks the unsynced rows of `entityTypes` (in that order) and hands `send` one request's entries
 * at a time, types in the order given and entities of a type in the order first written.
 */
export async function walkQueueInRequests(walk: QueueWalk, entityTypes: readonly string[], send: SendEntries): Promise<void> {
  const passed = new Set<string>();
  let entries = new Map<string, CoalescedEntry>();
  let bytes = 0;
  const flush = async () => {
    if (entries.size === 0) return;
    const left = await send([...entries.values()]);
    for (const entry of left) passed.add(entityKey(entry.entityType, entry.entityId));
    entries = new Map();
    bytes = 0;
  };

  for (const entityType of entityTypes) {
    let after = 0;
    for (;;) {
      const room = { entities: pushBounds.entitiesPerRequest - entries.size, bytes: pushBounds.bytesPerRequest - bytes, empty: entries.size === 0 };
      const picked = room.entities > 0 || room.empty ? await pickEntities(walk, entityType, after, room, passed) : null;
      if (picked && picked.ids.length > 0) {
        await foldEntities(walk, entityType, after, picked.ids, entries);
        bytes += picked.bytes;
      }
      if (picked) after = picked.end;
      if (picked?.exhausted) break;
      // The request is full: it goes (and its rows are marked) before this type is read further.
      await flush();
    }
  }
  await flush();
}
