/*
 * The push of the local outbox to the cloud: `pushPendingChanges` (everything unsynced of the
 * current restaurant), `pushOrdersOnly` (orders and their lines, for the fast order pull) and
 * `saveAndSyncEntities`. Reads "auth.token", "auth.restaurant_id" / "restaurant.id" and the
 * session store's `sessionExpired`; reads and marks `sync_queue` rows through the data bridge;
 * sends one signed POST "/sync/push" {changes} through `d1Client` and counts it in the budget.
 */
import { hasCloudToken, isSessionExpired } from './cloudSession';
import { d1Client } from './d1Client';
import { requestBudget } from './requestBudget';
import {
  buildChangeRow,
  coalesceQueueRows,
  finalPayload,
  orderChangesByPriority,
  type CoalescedEntry,
  type Payload,
} from './syncPayload';
import {
  currentSyncRestaurantId,
  markRowsSynced,
  readUnsyncedEntityTypes,
  readUnsyncedRows,
  reconcileLocalDataToSyncQueue,
} from './syncQueue';
import { isSyncedTable, rowEntityType, type SyncQueueRow } from './syncTypes';

export const PUSH_PATH = '/sync/push';

interface PreparedChanges {
  changes: Record<string, Payload[]>;
  /** Queue rows whose entity made it into the request. */
  sentRowIds: string[];
  /** Entities left out because their payload does not parse. */
  corrupt: CoalescedEntry[];
}

function prepareChanges(rows: SyncQueueRow[], currentRestaurantId: string, withEntryRestaurant: boolean): PreparedChanges {
  const byType = new Map<string, Payload[]>();
  const sentRowIds: string[] = [];
  const corrupt: CoalescedEntry[] = [];
  for (const entry of coalesceQueueRows(rows)) {
    const payload = finalPayload(entry);
    if (payload === null) {
      corrupt.push(entry);
      continue;
    }
    const change = buildChangeRow(withEntryRestaurant ? entry : { ...entry, restaurantId: '' }, payload, currentRestaurantId);
    const list = byType.get(entry.entityType);
    if (list) list.push(change);
    else byType.set(entry.entityType, [change]);
    sentRowIds.push(...entry.rowIds);
  }
  return { changes: orderChangesByPriority(byType), sentRowIds, corrupt };
}

/**
 * The worker answers 200 with {"success": false, ...} when it could not store the changes; that
 * answer fails the push like an error status, so the rows stay pending for the next one.
 */
export function refusedPushMessage(answer: unknown): string | null {
  if (answer === null || typeof answer !== 'object') return null;
  const body = answer as { success?: unknown; error?: unknown; message?: unknown };
  if (body.success !== false) return null;
  const detail = body.error || body.message;
  return `Sync push was not stored${detail ? `: ${String(detail)}` : ''}`;
}

async function sendPush(changes: Record<string, Payload[]>): Promise<void> {
  const answer = await d1Client.post(PUSH_PATH, { changes });
  requestBudget.recordPush();
  const refused = refusedPushMessage(answer);
  if (refused) throw new Error(refused);
}

async function runPush(): Promise<void> {
  if (isSessionExpired()) return;
  await reconcileLocalDataToSyncQueue();
  if (!hasCloudToken() || isSessionExpired()) return;

  const restaurantId = currentSyncRestaurantId();
  const rows = await readUnsyncedRows(restaurantId);
  if (rows.length === 0) return;

  // Rows of tables the cloud does not keep are done with at once, without a request.
  const unsynchronised = rows.filter((row) => !isSyncedTable(rowEntityType(row)));
  if (unsynchronised.length > 0) await markRowsSynced(unsynchronised.map((row) => String(row.id)));
  const pushable = rows.filter((row) => isSyncedTable(rowEntityType(row)));
  if (pushable.length === 0) return;

  const { changes, sentRowIds, corrupt } = prepareChanges(pushable, restaurantId, true);
  if (sentRowIds.length > 0) {
    await sendPush(changes);
    // Only the rows read above: anything queued while the request was out waits for the next push.
    await markRowsSynced(sentRowIds);
  }
  if (corrupt.length > 0) {
    const left = corrupt.reduce((count, entry) => count + entry.rowIds.length, 0);
    console.warn(`[SyncService] ${left} queue entries have corrupt payloads and were NOT marked synced; they will be retried.`);
  }
}

let pushInFlight: Promise<void> | null = null;

/** Pushes every unsynced change of the current restaurant; callers during a push share it. */
export function pushPendingChanges(): Promise<void> {
  if (pushInFlight) return pushInFlight;
  const started = runPush().finally(() => {
    pushInFlight = null;
  });
  pushInFlight = started;
  return started;
}

/**
 * Pushes only the queued orders and order lines (all restaurants), then marks every row read,
 * those whose payload does not parse included.
 */
export async function pushOrdersOnly(): Promise<void> {
  if (!hasCloudToken()) return;
  const rows = await readUnsyncedRows('', true);
  if (rows.length === 0) return;
  const { changes, sentRowIds } = prepareChanges(rows, currentSyncRestaurantId(), false);
  if (sentRowIds.length > 0) await sendPush(changes);
  await markRowsSynced(rows.map((row) => String(row.id)));
}

export interface SyncResult {
  success: boolean;
  error?: string;
}

/** Pushes everything unsynced when rows of these types wait. */
export async function saveAndSyncEntities(entityTypes: string[] = []): Promise<SyncResult> {
  if (!hasCloudToken() || entityTypes.length === 0) return { success: true };
  try {
    const waiting = await readUnsyncedEntityTypes();
    if (!entityTypes.some((type) => waiting.has(type))) return { success: true };
    await pushPendingChanges();
    return { success: true };
  } catch (error) {
    console.error('[SyncService] saveAndSyncEntities failed:', error);
    return { success: false, error: error instanceof Error ? error.message : String(error) };
  }
}
