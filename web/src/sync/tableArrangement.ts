/*
 * Makes the local dining tables match the cloud's table plan while keeping the occupancy only
 * this terminal knows. Reads the cloud's tables through the sync worker's signed GET
 * "/sync/pull?since=0&tables=tables" (outside the request budget), and locally the tables, the
 * live orders of the last 24 hours and the unsynced `sync_queue` rows of tables; writes the
 * tables in one write with one batch (names, rooms and capacity from the cloud, status and
 * current order from the terminal; stale local tables soft-deleted). Gives {success, error}.
 * Runs at most once per 10 seconds; a call while one runs shares it.
 */
import { normalizeRoomKey, normalizeRoomName, normalizeTableName } from '../model/tableNames';
import { database, type PreparedOperation } from '../shell/bridge/dbBridge';
import { canSyncWithCloud, errorMessage, isSessionExpired } from './cloudSession';
import { d1Client } from './d1Client';
import { refreshTableState } from './pullAftermath';
import { ensureLocalDataRestaurantId } from './restaurantInfo';
import { getTimestamp } from './syncConflict';
import { pullPath } from './pullPath';
import { createStep, deleteStep, isBlank, readLocalRows, updateStep, type CloudRow } from './syncPrepareCommon';
import { currentSyncRestaurantId } from './syncQueue';

export interface ArrangementResult {
  success: boolean;
  error?: string;
}

type Row = Record<string, unknown>;

const COOLDOWN_MS = 10_000;
const LIVE_ORDER_WINDOW_MS = 86_400_000;
const RECENT_TABLE_MS = 120_000;
const LIVE_ORDER_STATUSES = ['ACTIVE', 'BILLED', 'ON_HOLD'];
const TEST_TABLE_PREFIXES = ['table_test_', 'test_'];

interface Occupancy {
  status: string;
  orderId: string | null;
}

const text = (value: unknown) => (isBlank(value) ? '' : String(value));
const lowerName = (name: unknown) => text(name).trim().toLowerCase();
const isOccupiedStatus = (status: unknown) => status === 'OCCUPIED' || status === 'BILL_REQUESTED';

/** The lower-cased trimmed name and the normalised name, each with "::" and the room key when there is a room. */
function nameKeys(name: unknown, room: unknown): string[] {
  const roomKey = normalizeRoomKey(text(room));
  const suffix = roomKey ? `::${roomKey}` : '';
  return [`${lowerName(name)}${suffix}`, `${normalizeTableName(text(name))}${suffix}`];
}

/** The keys a local table enters the occupancy map under. */
function tableKeys(row: Row): string[] {
  return [text(row.server_id) || text(row.id), text(row.id), ...nameKeys(row.name, row.section_name)].filter((key) => key !== '');
}

/** One cloud row per name and room, a later `updated_at` replacing an earlier one; no deleted or nameless rows. */
function cloudTablePlan(rows: readonly CloudRow[]): CloudRow[] {
  const byKey = new Map<string, CloudRow>();
  for (const row of rows) {
    if (isBlank(row.name) || !isBlank(row.deleted_at)) continue;
    const room = normalizeRoomName(text(row.section_name ?? row.sectionName));
    const normalised: CloudRow = { ...row, section_name: room === '' ? null : room };
    const key = `${normalizeTableName(text(row.name))}::${normalizeRoomKey(room)}`;
    const earlier = byKey.get(key);
    if (!earlier || getTimestamp(row.updated_at, 0) >= getTimestamp(earlier.updated_at, 0)) byKey.set(key, normalised);
  }
  return [...byKey.values()];
}

/** This restaurant's live orders (another restaurant's order on a table of the same name never counts). */
async function readLiveOrders(now: number, restaurantId: string): Promise<Row[]> {
  const ofRestaurant = restaurantId ? ' AND restaurant_id = ?' : '';
  const answer = await database.executeRaw(
    `SELECT id, table_id, table_name, section_name, status, created_at FROM orders WHERE deleted_at IS NULL AND status IN (${LIVE_ORDER_STATUSES.map(() => '?').join(', ')})${ofRestaurant}`,
    restaurantId ? [...LIVE_ORDER_STATUSES, restaurantId] : LIVE_ORDER_STATUSES,
  );
  return (Array.isArray(answer) ? answer : []).filter((order) => isBlank(order.created_at) || now - getTimestamp(order.created_at, now) < LIVE_ORDER_WINDOW_MS);
}

async function readPendingTableRows(): Promise<Row[]> {
  const answer = await database.executeRaw("SELECT entity_id, payload FROM sync_queue WHERE synced = 0 AND entity_type = 'tables'");
  return Array.isArray(answer) ? answer : [];
}

async function arrange(): Promise<ArrangementResult> {
  if (!canSyncWithCloud()) return { success: false, error: 'Not authenticated or session expired' };
  try {
    const restaurantId = currentSyncRestaurantId();
    if (restaurantId) await ensureLocalDataRestaurantId(restaurantId);

    const answer: unknown = await d1Client.get(pullPath(0, ['tables'], 0, restaurantId));
    const cloudRows = answer !== null && typeof answer === 'object' ? (answer as Row).tables : undefined;
    if (!Array.isArray(cloudRows)) return { success: false, error: 'No table data returned from Cloudflare.' };
    const plan = cloudTablePlan(cloudRows as CloudRow[]);

    const now = Date.now();
    const stored = await readLocalRows('tables', { includeDeleted: true });
    const alive = stored.filter((row) => isBlank(row.deleted_at));
    // Live tables first, so a deleted twin is matched by name only when no live one fits.
    const local = [...alive, ...stored.filter((row) => !isBlank(row.deleted_at))];

    // What the terminal knows of each table's occupancy, under every key it may be found by.
    const occupancy = new Map<string, Occupancy>();
    for (const row of alive) {
      const entry = { status: text(row.status) || 'EMPTY', orderId: text(row.current_order_id) || null };
      for (const key of tableKeys(row)) occupancy.set(key, entry);
    }
    const liveOrderIds = new Set<string>();
    try {
      for (const order of await readLiveOrders(now, restaurantId)) {
        const entry = { status: order.status === 'BILLED' ? 'BILL_REQUESTED' : 'OCCUPIED', orderId: text(order.id) };
        liveOrderIds.add(text(order.id));
        for (const key of [text(order.table_id), ...(isBlank(order.table_name) ? [] : nameKeys(order.table_name, order.section_name))]) {
          if (key !== '') occupancy.set(key, entry);
        }
      }
    } catch (error) {
      console.warn('[SyncService] Could not pre-fetch active orders during table arrangement:', error);
    }

    const pendingIds = new Set<string>();
    const locallyOccupied = new Set<string>();
    for (const row of await readPendingTableRows()) {
      const entityId = text(row.entity_id);
      pendingIds.add(entityId);
      let payload: Row;
      try {
        const parsed: unknown = JSON.parse(text(row.payload));
        if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) continue;
        payload = parsed as Row;
      } catch {
        continue;
      }
      if (isOccupiedStatus(payload.status)) {
        locallyOccupied.add(entityId);
        if (!isBlank(payload.local_id)) locallyOccupied.add(text(payload.local_id));
      } else if (payload.status === 'EMPTY') {
        const keys = [entityId, text(payload.id), text(payload.local_id)];
        if (!isBlank(payload.name)) keys.push(...nameKeys(payload.name, payload.section_name));
        for (const key of keys) if (key !== '') occupancy.set(key, { status: 'EMPTY', orderId: null });
      }
    }

    // A busy table whose order is gone, untouched for two minutes and not busy in the queue is not busy.
    for (const row of alive) {
      const status = text(row.status) || 'EMPTY';
      if (status === 'EMPTY' || liveOrderIds.has(text(row.current_order_id))) continue;
      if (now - getTimestamp(row.updated_at, 0) < RECENT_TABLE_MS) continue;
      if (locallyOccupied.has(text(row.id)) || locallyOccupied.has(text(row.server_id))) continue;
      for (const key of tableKeys(row)) {
        const entry = occupancy.get(key);
        if (entry && entry.status !== 'EMPTY' && !(entry.orderId && liveOrderIds.has(entry.orderId))) occupancy.delete(key);
      }
    }

    const steps: PreparedOperation[] = [];
    const matched = new Set<string>();
    const owner = restaurantId || text(localStorage.getItem('restaurant.id'));
    for (const cloud of plan) {
      if (isBlank(cloud.id)) continue;
      const cloudId = text(cloud.id);
      const room = text(cloud.section_name);
      const roomKey = normalizeRoomKey(room);
      const [lowerKey, normalKey] = nameKeys(cloud.name, room);
      const entry = occupancy.get(cloudId) ?? occupancy.get(lowerKey) ?? occupancy.get(normalKey);

      const byId = local.find((row) => text(row.id) === cloudId || text(row.server_id) === cloudId);
      const target =
        byId ??
        local.find(
          (row) =>
            !matched.has(text(row.id)) &&
            normalizeRoomKey(text(row.section_name)) === roomKey &&
            (normalizeTableName(text(row.name)) === normalizeTableName(text(cloud.name)) || lowerName(row.name) === lowerName(cloud.name)),
        );
      const fields: Row = {
        server_id: cloudId,
        name: cloud.name,
        capacity: cloud.capacity,
        section_id: room ? room.toLowerCase().replace(/\s+/g, '_') : null,
        section_name: room || null,
        restaurant_id: owner,
        updated_at: getTimestamp(cloud.updated_at),
        deleted_at: null,
      };
      if (target) {
        matched.add(text(target.id));
        const occupancyFields = entry ? { status: entry.status, current_order_id: entry.orderId } : {};
        steps.push(updateStep('tables', text(target.id), { ...fields, ...occupancyFields }));
      } else {
        steps.push(createStep('tables', cloudId, { ...fields, status: entry?.status ?? 'EMPTY', current_order_id: entry?.orderId ?? null }));
      }
    }

    for (const row of alive) {
      const id = text(row.id);
      if (matched.has(id)) continue;
      if (pendingIds.has(id) || pendingIds.has(text(row.server_id))) continue;
      if (!isBlank(row.created_at) && now - getTimestamp(row.created_at, 0) < RECENT_TABLE_MS) continue;
      const isTest = TEST_TABLE_PREFIXES.some((prefix) => id.startsWith(prefix));
      const busy = isOccupiedStatus(row.status) || !isBlank(row.current_order_id);
      if (busy && !isTest) continue;
      console.log(`[SyncService] Cloud Priority: Purging stale local table "${text(row.name)}" (${text(row.section_name) || 'no room'})`);
      steps.push(deleteStep('tables', id));
    }

    if (steps.length > 0) await database.write((tx) => tx.batch(steps));
    console.log(`[SyncService] forceFetchTableArrangement: synced ${plan.length} tables non-destructively.`);
    // The refresh below may ask for an arrangement again (an empty table list does): it must
    // meet the cooldown, not this run, or it would wait on itself.
    lastCompletedAt = Date.now();
    await refreshTableState({ reconcile: true, warning: '[SyncService] Post-table-fetch cache update warning:' });
    return { success: true };
  } catch (error) {
    console.error('[SyncService] forceFetchTableArrangement failed:', error);
    return { success: false, error: errorMessage(error) };
  }
}

let lastCompletedAt = 0;
let inFlight: Promise<ArrangementResult> | null = null;

/** The cloud's table plan, at most once per 10 seconds; callers during a run share it. */
export function forceFetchTableArrangement(): Promise<ArrangementResult> {
  if (isSessionExpired()) return Promise.resolve({ success: false, error: 'Session expired' });
  const sinceLast = Date.now() - lastCompletedAt;
  if (lastCompletedAt > 0 && sinceLast < COOLDOWN_MS) {
    console.log(`[SyncService] forceFetchTableArrangement SKIPPED — cooldown (${Math.ceil((COOLDOWN_MS - sinceLast) / 1000)}s remaining).`);
    return Promise.resolve({ success: true });
  }
  if (inFlight) {
    console.log('[SyncService] forceFetchTableArrangement COALESCED — reusing in-flight request.');
    return inFlight;
  }
  const started = arrange().finally(() => {
    lastCompletedAt = Date.now();
    inFlight = null;
  });
  inFlight = started;
  return started;
}

