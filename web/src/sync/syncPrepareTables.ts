/*
 * The pull's preparation of dining tables. A table is the same table when its name key and room
 * key match (T-5 in Terrace is Table 5 in terrace), so cloud duplicates are dropped and local
 * rows are matched by that key when the ids differ. Occupancy (`status`, `current_order_id`)
 * belongs to this terminal and is never taken from the cloud. Reads and re-owns `tables`.
 */
import { normalizeRoomKey, normalizeRoomName, normalizeTableName } from '../model/tableNames';
import type { PreparedOperation, WriteScope } from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { getTimestamp, shouldOverwrite } from './syncConflict';
import {
  cloudUpdatedAt,
  createStep,
  deleteStep,
  EMPTY_PENDING,
  ensureIdsHaveRestaurantId,
  idsOf,
  isBlank,
  LocalIndex,
  pullContext,
  readLocalRows,
  updateStep,
  type CloudRow,
  type PendingSet,
} from './syncPrepareCommon';

const TEST_TABLE_PREFIXES = ['table_test_', 'test_'];

function roomOf(row: CloudRow): unknown {
  return row.section_name ?? row.sectionName;
}

/** Name key "::" room key; the name key alone tells whether the row can be matched by it. */
function tableKey(name: unknown, room: unknown): { nameKey: string; key: string } {
  const nameKey = normalizeTableName(String(name ?? ''));
  return { nameKey, key: `${nameKey}::${normalizeRoomKey(String(room ?? ''))}` };
}

/** One cloud row per name and room (the newer wins, in the older one's place); deletions last. */
function dropCloudDuplicates(rows: readonly CloudRow[]): CloudRow[] {
  const kept: CloudRow[] = [];
  const slotOfKey = new Map<string, number>();
  for (const row of rows) {
    if (!isBlank(row.deleted_at)) continue;
    const { nameKey, key } = tableKey(row.name, roomOf(row));
    const slot = nameKey === '' ? undefined : slotOfKey.get(key);
    if (slot === undefined) {
      if (nameKey !== '') slotOfKey.set(key, kept.length);
      kept.push(row);
      continue;
    }
    const earlier = kept[slot];
    const newer = getTimestamp(row.updated_at, 0) > getTimestamp(earlier.updated_at, 0);
    const dropped = newer ? earlier : row;
    if (newer) kept[slot] = row;
    console.log(`[SyncService] _prepareTables: dropped duplicate cloud table row "${String(dropped.name ?? '')}" (same name+section as a newer row).`);
  }
  return [...kept, ...rows.filter((row) => !isBlank(row.deleted_at))];
}

function sectionNameFor(cloud: CloudRow, local: Row | undefined): string | null {
  let source: unknown;
  if (Object.hasOwn(cloud, 'section_name')) source = cloud.section_name;
  else if (Object.hasOwn(cloud, 'sectionName')) source = cloud.sectionName;
  else source = local?.section_name ?? null;
  if (source === null || source === undefined) return null;
  const name = normalizeRoomName(String(source));
  return name === '' ? null : name;
}

export async function prepareTables(rows: readonly CloudRow[], pending: PendingSet = EMPTY_PENDING, tx?: WriteScope): Promise<PreparedOperation[]> {
  if (!rows || rows.length === 0) return [];
  const context = pullContext();
  const cloudRows = dropCloudDuplicates(rows);
  await ensureIdsHaveRestaurantId('tables', idsOf(cloudRows), context.restaurantId, tx);

  const local = await readLocalRows('tables', { includeDeleted: true });
  const index = new LocalIndex(local);
  const byKey = new Map<string, Row>();
  // Live tables first, so a deleted twin is matched only when no live one has the key.
  const live = local.filter((row) => isBlank(row.deleted_at));
  for (const row of [...live, ...local.filter((row) => !isBlank(row.deleted_at))]) {
    const { nameKey, key } = tableKey(row.name, row.section_name);
    if (nameKey !== '' && !byKey.has(key)) byKey.set(key, row);
  }

  const steps: PreparedOperation[] = [];
  for (const row of live) {
    if (TEST_TABLE_PREFIXES.some((prefix) => String(row.id).startsWith(prefix))) steps.push(deleteStep('tables', String(row.id)));
  }

  for (const cloud of cloudRows) {
    if (isBlank(cloud.id)) continue;
    const cloudId = String(cloud.id);
    const { nameKey, key } = tableKey(cloud.name, roomOf(cloud));
    const match = index.findById(cloudId) ?? index.findByServerId(cloudId) ?? (nameKey === '' ? undefined : byKey.get(key));

    if (!isBlank(cloud.deleted_at)) {
      if (match) steps.push(deleteStep('tables', String(match.id)));
      continue;
    }
    const sectionName = sectionNameFor(cloud, match);
    const fields: Row = {
      name: cloud.name,
      capacity: cloud.capacity,
      section_name: sectionName,
      section_id: sectionName === null ? null : sectionName.toLowerCase().replace(/\s+/g, '_'),
      ...(context.restaurantId ? { restaurant_id: context.restaurantId } : {}),
      deleted_at: null,
      server_id: cloudId,
      updated_at: cloudUpdatedAt(cloud),
    };
    if (match) {
      const isPending = pending.has(cloudId) || pending.has(String(match.id));
      if (shouldOverwrite(match, cloud, 'tables', isPending)) steps.push(updateStep('tables', String(match.id), fields));
    } else {
      steps.push(createStep('tables', cloudId, { ...fields, status: 'EMPTY', current_order_id: null }));
    }
  }
  return steps;
}
