/*
 * The push of the local outbox to the cloud: `pushPendingChanges` (everything unsynced of the
 * current restaurant), `pushOrdersOnly` (orders and their lines, for the fast order pull) and
 * `saveAndSyncEntities`. Reads "auth.token", "auth.restaurant_id" / "restaurant.id" and the
 * session store's `sessionExpired`; reads and marks `sync_queue` rows through the data bridge, a
 * bounded piece at a time (syncPushPages.ts); sends each piece as one signed POST "/sync/push"
 * {changes} through `d1Client`, counts it in the budget and marks its rows once it is answered.
 */
import { hasCloudToken, isSessionExpired } from './cloudSession';
import { d1Client } from './d1Client';
import { requestBudget } from './requestBudget';
import { buildChangeRow, finalPayload, orderChangesByPriority, type CoalescedEntry, type Payload } from './syncPayload';
import { lastQueuePosition, pushBounds, readTypeRowIds, unsyncedEntityTypes, walkQueueInRequests, type QueueWalk } from './syncPushPages';
import { chunked, currentSyncRestaurantId, markRowsSynced, placeholders, readUnsyncedEntityTypes, reconcileLocalDataToSyncQueue } from './syncQueue';
import { ORDERS_PULLED_AT_KEY, forwardedAt, isSyncedTable } from './syncTypes';
import { getTimestamp } from './syncConflict';
import { database } from '../shell/bridge/dbBridge';
import { CLOSED_ORDER_STATUSES, OPEN_ORDER_STATUSES } from '../model/orderTypes';

export const PUSH_PATH = '/sync/push';
/** The fast order path pushes these, orders before their lines. */
const ORDER_TYPES = ['orders', 'order_items'] as const;

interface PreparedChanges {
  changes: Record<string, Payload[]>;
  /** Queue rows whose entity made it into the request. */
  sentRowIds: string[];
  /** Entities left out because their payload does not parse. */
  corrupt: CoalescedEntry[];
}

const FINISHED_ORDER_STATUSES: ReadonlySet<string> = new Set(CLOSED_ORDER_STATUSES);
const LIVE_ORDER_STATUSES: ReadonlySet<string> = new Set(OPEN_ORDER_STATUSES);
/** Columns that say when or where a copy was written, not what it holds. */
const BOOKKEEPING_COLUMNS = new Set(['id', 'operation', 'updated_at', 'updatedAt', 'created_at', 'createdAt', 'restaurant_id', 'restaurantId', 'server_id', 'serverId']);
/**
 * The kitchen marks a settle stamps on its lines here without queuing them: a forwarded line that
 * differs only in them is the same dish, still to be sent.
 */
const KITCHEN_MARKS = new Set(['kot_printed', 'kotPrinted', 'printed_quantity', 'printedQuantity', 'kot_status', 'kotStatus']);

const upper = (value: unknown) => (value === null || value === undefined ? '' : String(value).toUpperCase());
const sameValue = (a: unknown, b: unknown) =>
  (a ?? null) === (b ?? null) || (typeof a === 'number' || typeof b === 'number' ? Number(a) === Number(b) : String(a ?? '') === String(b ?? ''));

/** When the hub forwarded every queue row of the entry, the newest of those times; else null. */
function forwardedEntryAt(entry: CoalescedEntry): number | null {
  let newest = 0;
  for (const id of entry.rowIds) {
    const at = forwardedAt(id);
    if (at === null) return null;
    newest = Math.max(newest, at);
  }
  return entry.rowIds.length > 0 ? newest : null;
}

async function storedRows(entityType: string, ids: string[]): Promise<Map<string, Payload>> {
  const found = new Map<string, Payload>();
  for (const part of chunked(ids)) {
    const rows = await database.readInBackground(() => database.executeRaw(`SELECT * FROM ${entityType} WHERE id IN (${placeholders(part.length)})`, part));
    for (const row of Array.isArray(rows) ? (rows as Payload[]) : []) found.set(String(row.id), row);
  }
  return found;
}

interface ForwardedVerdicts {
  /** Not sent yet: queued since the last pull of orders, which may bring the cloud's newer copy. */
  wait: Set<CoalescedEntry>;
  /** Never sent: the copy here is newer, or the order finished here while the copy is still open. */
  superseded: Set<CoalescedEntry>;
}

/**
 * Judges the orders and lines this terminal's LAN hub forwards for another terminal, which may
 * have reached the cloud itself since: a forwarded copy never replaces a newer one (the cloud
 * keeps what arrives last) nor reopens a finished order. It waits for a pull that started after
 * it was queued; then it is sent only when the row here, which that pull brought up to date, still
 * holds what it says.
 */
async function judgeForwardedCopies(entries: CoalescedEntry[]): Promise<ForwardedVerdicts> {
  const verdicts: ForwardedVerdicts = { wait: new Set(), superseded: new Set() };
  const pulledAt = Number(localStorage.getItem(ORDERS_PULLED_AT_KEY)) || 0;
  const forwarded = new Map<string, CoalescedEntry[]>();
  for (const entry of entries) {
    if (entry.entityType !== 'orders' && entry.entityType !== 'order_items') continue;
    const at = forwardedEntryAt(entry);
    if (at === null) continue;
    if (at >= pulledAt) verdicts.wait.add(entry);
    else forwarded.set(entry.entityType, [...(forwarded.get(entry.entityType) ?? []), entry]);
  }
  for (const [entityType, list] of forwarded) {
    const stored = await storedRows(entityType, list.map((entry) => entry.entityId));
    for (const entry of list) {
      const payload = finalPayload(entry);
      const row = stored.get(entry.entityId);
      if (payload === null || row === undefined) continue;
      const reopens = entityType === 'orders' && FINISHED_ORDER_STATUSES.has(upper(row.status)) && LIVE_ORDER_STATUSES.has(upper(payload.status));
      const changedSince =
        getTimestamp(row.updated_at, 0) > getTimestamp(payload.updated_at ?? payload.updatedAt, 0) &&
        Object.entries(payload).some(
          ([name, value]) => !BOOKKEEPING_COLUMNS.has(name) && !(entityType === 'order_items' && KITCHEN_MARKS.has(name)) && name in row && !sameValue(row[name], value),
        );
      if (reopens || changedSince) verdicts.superseded.add(entry);
    }
  }
  return verdicts;
}

interface PreparedForPush extends PreparedChanges {
  /** Rows done with without being sent. */
  supersededRowIds: string[];
  /** Entries left for a later push. */
  waiting: CoalescedEntry[];
}

async function prepareChanges(entries: CoalescedEntry[], currentRestaurantId: string, withEntryRestaurant: boolean): Promise<PreparedForPush> {
  const verdicts = await judgeForwardedCopies(entries);
  const byType = new Map<string, Payload[]>();
  const sentRowIds: string[] = [];
  const corrupt: CoalescedEntry[] = [];
  const supersededRowIds: string[] = [];
  const waiting: CoalescedEntry[] = [];
  for (const entry of entries) {
    if (verdicts.wait.has(entry)) {
      waiting.push(entry);
      continue;
    }
    if (verdicts.superseded.has(entry)) {
      supersededRowIds.push(...entry.rowIds);
      continue;
    }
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
  return { changes: orderChangesByPriority(byType), sentRowIds, corrupt, supersededRowIds, waiting };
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

/** Marks the walk's rows of tables the cloud does not keep, a read at a time, without a request. */
async function markUnsynchronisedRows(walk: QueueWalk, entityTypes: readonly string[]): Promise<void> {
  for (const entityType of entityTypes) {
    for (let after = 0; ; ) {
      const { ids, last } = await readTypeRowIds(walk, entityType, after);
      await markRowsSynced(ids);
      if (ids.length < pushBounds.rowsPerRead) break;
      after = last;
    }
  }
}

async function runPush(): Promise<void> {
  if (isSessionExpired()) return;
  await reconcileLocalDataToSyncQueue();
  if (!hasCloudToken() || isSessionExpired()) return;

  const restaurantId = currentSyncRestaurantId();
  // Only what is queued now: anything queued while the requests are out waits for the next push.
  const walk = { restaurantId, through: await lastQueuePosition() };
  if (walk.through === 0) return;
  const types = await unsyncedEntityTypes(walk);
  // Rows of tables the cloud does not keep are done with at once, without a request.
  await markUnsynchronisedRows(walk, types.filter((type) => !isSyncedTable(type)));

  let corruptRows = 0;
  await walkQueueInRequests(walk, types.filter(isSyncedTable), async (entries) => {
    const { changes, sentRowIds, corrupt, supersededRowIds, waiting } = await prepareChanges(entries, restaurantId, true);
    if (sentRowIds.length > 0) await sendPush(changes);
    await markRowsSynced([...sentRowIds, ...supersededRowIds]);
    corruptRows += corrupt.reduce((count, entry) => count + entry.rowIds.length, 0);
    return [...corrupt, ...waiting];
  });
  if (corruptRows > 0) {
    console.warn(`[SyncService] ${corruptRows} queue entries have corrupt payloads and were NOT marked synced; they will be retried.`);
  }
}

let pushInFlight: Promise<void> | null = null;
let ordersPushInFlight: Promise<void> | null = null;
/** A LAN exchange under way, which hands queued rows to the hub (localSyncService). */
let lanExchangeInFlight: Promise<void> | null = null;

/** Waits for a walk of the queue in flight, whether it ended well or not. */
const after = (walk: Promise<void> | null): Promise<void> => (walk ?? Promise.resolve()).catch(() => undefined);

/**
 * Runs a LAN exchange apart from the cloud walks: it starts once those in flight have ended, and a
 * walk asked for meanwhile starts after it. A queued row then goes to the cloud or to the hub,
 * never both: a cloud request built before an exchange would otherwise land after the hub judged
 * the same rows, with the copy the hub did not keep.
 */
export function runApartFromCloudPushes<T>(exchange: () => Promise<T>): Promise<T> {
  const running = Promise.all([after(pushInFlight), after(ordersPushInFlight), after(lanExchangeInFlight)]).then(exchange);
  const lane = running.then(
    () => undefined,
    () => undefined,
  );
  lanExchangeInFlight = lane;
  void lane.then(() => {
    if (lanExchangeInFlight === lane) lanExchangeInFlight = null;
  });
  return running;
}

/**
 * Pushes every unsynced change of the current restaurant in requests of bounded size; callers
 * during a push share it. A failed request rejects the push; the requests answered before it
 * stay marked. One walk of the queue at a time: an order push in flight is let finish first, so
 * no row is read and sent by both.
 */
export function pushPendingChanges(): Promise<void> {
  if (pushInFlight) return pushInFlight;
  const started = Promise.all([after(ordersPushInFlight), after(lanExchangeInFlight)])
    .then(runPush)
    .finally(() => {
      pushInFlight = null;
    });
  pushInFlight = started;
  return started;
}

/**
 * Pushes only the queued orders and order lines (all restaurants), in requests of bounded size,
 * marking after each request every row it read, those whose payload does not parse included.
 * Callers during an order push share it, and a full push in flight is let finish first: it sends
 * the current restaurant's orders itself, and the order walk then finds only what is left.
 */
export function pushOrdersOnly(): Promise<void> {
  if (ordersPushInFlight) return ordersPushInFlight;
  const started = Promise.all([after(pushInFlight), after(lanExchangeInFlight)])
    .then(runOrdersPush)
    .finally(() => {
      ordersPushInFlight = null;
    });
  ordersPushInFlight = started;
  return started;
}

async function runOrdersPush(): Promise<void> {
  if (!hasCloudToken()) return;
  const walk = { restaurantId: '', through: await lastQueuePosition() };
  if (walk.through === 0) return;
  const currentRestaurantId = currentSyncRestaurantId();
  await walkQueueInRequests(walk, ORDER_TYPES, async (entries) => {
    const { changes, sentRowIds, waiting } = await prepareChanges(entries, currentRestaurantId, false);
    if (sentRowIds.length > 0) await sendPush(changes);
    const left = new Set(waiting);
    await markRowsSynced(entries.filter((entry) => !left.has(entry)).flatMap((entry) => entry.rowIds));
    return waiting;
  });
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
