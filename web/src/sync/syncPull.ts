/*
 * The pull: brings changes made elsewhere (cloud dashboard, online and QR orders, other
 * terminals) into the local database. Pages through the sync worker's signed GET "/sync/pull"
 * (`d1Client`), prepares each table's rows under the conflict rules, writes every table in one
 * data-bridge write with one batch per table, and moves the cursor only over fully applied pulls.
 *
 * Reads "auth.token", "auth.restaurant_id" / "restaurant.id", the session store's expiry, the
 * request budget and the unsynced `sync_queue` rows; keeps in web storage the cursors
 * "d1.lastPullAt" and "d1.fastPullAt", "d1.pullCursorHoldCount", the one-time flags
 * "sync.imageFixApplied" and "sync.historyPullReset.v2" and "sync.lastCleanupAt". Gives
 * {success, error}; a skipped run (no token, an offline token, an expired session, the budget
 * spent) is a success. Hands the first answer's `featureFlags` to the session store and
 * dispatches "cloud-data-refreshed", "table-status-changed", "table_status_update" and
 * "new-qr-order" on the window.
 */
import { useAuthStore } from '../session/authStore';
import { categoriesCollection, database, menuItemCollection, tableCollection, type WriteScope } from '../shell/bridge/dbBridge';
import { canSyncWithCloud, errorMessage, hasCloudToken, isPlaceholderRestaurantId } from './cloudSession';
import { d1Client } from './d1Client';
import { announceNewPendingOrders, dispatchWindowEvent, refreshTableState } from './pullAftermath';
import { pullPath } from './pullPath';
import { pullPreparer } from './pullPreparers';
import { requestBudget } from './requestBudget';
import { fetchAndStoreRestaurantInfo } from './restaurantInfo';
import { getSecureTimestamp } from './secureTimestamp';
import { deduplicateRows } from './syncConflict';
import type { CloudRow } from './syncPrepareCommon';
import { pushOrdersOnly, pushPendingChanges } from './syncPush';
import { cleanup, currentSyncRestaurantId } from './syncQueue';
import { ORDERS_PULLED_AT_KEY, SYNCED_TABLES, forwardedAt, type SyncedTable } from './syncTypes';
import { forceFetchTableArrangement } from './tableArrangement';

export interface PullResult {
  success: boolean;
  error?: string;
}

export const LAST_PULL_KEY = 'd1.lastPullAt';
export const FAST_PULL_KEY = 'd1.fastPullAt';
export const HOLD_COUNT_KEY = 'd1.pullCursorHoldCount';
export const IMAGE_FIX_FLAG = 'sync.imageFixApplied';
export const HISTORY_RESET_FLAG = 'sync.historyPullReset.v2';
export const LAST_CLEANUP_AT_KEY = 'sync.lastCleanupAt';

/** Further pages one pull may ask for after the first. */
export const MAX_EXTRA_PAGES = 200;
/** Pulls in a row whose failures may hold the cursor before it moves on regardless. */
export const MAX_CURSOR_HOLDS = 10;
const FULL_SYNC_OVERLAP_MS = 60_000;
const FAST_PULL_OVERLAP_MS = 7_200_000;
const FAST_PULL_THROTTLE_MS = 3_000;
const CLEANUP_INTERVAL_MS = 3_600_000;

/** The tables of a full or incremental pull, applied in this order inside its one write. */
export const APPLY_ORDER: readonly SyncedTable[] = [
  'categories',
  'menu_items',
  'staff',
  'tables',
  'customers',
  'loyalty_transactions',
  'orders',
  'order_items',
  'inventory_items',
  'stock_transactions',
  'consumption_mappings',
  'feedback',
  'suppliers',
  'purchase_orders',
  'purchase_order_items',
  'campaigns',
  'stock_takes',
  'stock_take_items',
  'stock_batches',
  'goods_received_notes',
  'supplier_item_prices',
  'audit_logs',
];
const FAST_TABLES: readonly SyncedTable[] = ['tables', 'orders', 'order_items'];
// The insert-only tables take no pending set.
const WITHOUT_PENDING: ReadonlySet<string> = new Set(['loyalty_transactions', 'stock_transactions', 'feedback', 'audit_logs']);

const SKIPPED: PullResult = { success: true };

// ---- Web storage --------------------------------------------------------------------------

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
    // storage refused: the cursor stays behind and the next pull repeats rows, which is safe
  }
}

function removeKey(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // nothing stored that could be removed
  }
}

/** A stored epoch-ms value, or 0 when absent or unreadable. */
function readMs(key: string): number {
  const value = Number(readKey(key));
  return Number.isFinite(value) && value > 0 ? value : 0;
}

// ---- Paging -------------------------------------------------------------------------------

type PullAnswer = Record<string, unknown>;

const isAnswer = (value: unknown): value is PullAnswer =>
  value !== null && typeof value === 'object' && !Array.isArray(value) && Object.keys(value).length > 0;

interface PagedRows {
  first: PullAnswer;
  rows: Map<string, CloudRow[]>;
  /** Tables that arrived as a list on some page. */
  present: Set<string>;
  /**
   * False when rows the cloud promised were not fetched (a later page failed or came back empty,
   * or the page cap stopped while more were announced): the cursor must not pass them.
   */
  complete: boolean;
}

async function fetchPages(since: number, tables: readonly string[], restaurantId: string, pageFailure: (page: number) => string): Promise<PagedRows> {
  const first: unknown = await d1Client.get(pullPath(since, tables, 0, restaurantId));
  if (!isAnswer(first)) throw new Error('Empty pull response');

  const rows = new Map<string, CloudRow[]>();
  const present = new Set<string>();
  const gather = (answer: PullAnswer) => {
    for (const table of tables) {
      const list = answer[table];
      if (!Array.isArray(list)) continue;
      present.add(table);
      if (list.length === 0) continue;
      const gathered = rows.get(table);
      if (gathered) gathered.push(...(list as CloudRow[]));
      else rows.set(table, [...(list as CloudRow[])]);
    }
  };
  gather(first);

  let last = first;
  let extra = 0;
  let complete = true;
  while (last.hasMore === true && extra < MAX_EXTRA_PAGES) {
    const page = extra + 1;
    let answer: unknown;
    try {
      answer = await d1Client.get(pullPath(since, tables, page, restaurantId));
    } catch (error) {
      console.warn(pageFailure(page), error);
      complete = false;
      break;
    }
    extra = page;
    if (!isAnswer(answer)) {
      complete = false;
      break;
    }
    gather(answer);
    last = answer;
  }
  if (complete && last.hasMore === true) complete = false;
  if (extra > 0) console.log(`[SyncService] Pull drained ${extra} extra page(s) to avoid dropping rows past the 1000-row page limit.`);

  for (const [table, list] of rows) rows.set(table, deduplicateRows(list));
  return { first, rows, present, complete };
}

/** serverTime when it is a number above 0. */
function serverTimeOf(answer: PullAnswer): number | null {
  const value = answer.serverTime;
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : null;
}

/**
 * Entity ids with local changes the fetched pages cannot hold, per entity type, of every restaurant:
 * the unsynced ones, and those queued since the fetch began (a change pushed while the pull was on its
 * way is no longer unsynced, yet the pages were read before the cloud had it).
 */
async function readPendingSets(fetchStartedAt: number, types?: readonly string[]): Promise<Map<string, Set<string>>> {
  const answer = await database.executeRaw('SELECT id, entity_type, entity_id FROM sync_queue WHERE synced = 0 OR created_at >= ?', [fetchStartedAt]);
  const sets = new Map<string, Set<string>>();
  for (const row of Array.isArray(answer) ? answer : []) {
    // A copy the LAN hub forwards for another terminal is no edit of this one's: the cloud's copy
    // is judged against it by the conflict rules, and may well be that terminal's newer one.
    if (forwardedAt(String(row.id ?? '')) !== null) continue;
    const type = String(row.entity_type ?? '');
    if (types && !types.includes(type)) continue;
    let set = sets.get(type);
    if (!set) sets.set(type, (set = new Set()));
    set.add(String(row.entity_id ?? ''));
  }
  return sets;
}

/** Prepares and batches one table; answers false (after logging) when it failed. */
async function applyTable(tx: WriteScope, table: SyncedTable, rows: CloudRow[], pending: Map<string, Set<string>>, failure: string): Promise<boolean> {
  try {
    const steps = await pullPreparer(table)(rows, WITHOUT_PENDING.has(table) ? undefined : (pending.get(table) ?? new Set()), tx);
    if (steps.length > 0) await tx.batch(steps);
    return true;
  } catch (error) {
    console.error(failure, error);
    return false;
  }
}

// ---- The shared pull ----------------------------------------------------------------------

async function countRows(collection: typeof categoriesCollection): Promise<number> {
  return collection.query().fetchCount();
}

/** A since of 0 when the local tables are plainly empty: the cursor then cannot be trusted. */
async function safeSince(since: number): Promise<number> {
  if (since <= 0) return since;
  let reset = false;
  const categories = await countRows(categoriesCollection);
  if (categories === 0) {
    console.warn('[Sync] SQLite database is empty but lastPullAt is set. Resetting pull timestamp to 0.');
    reset = true;
  } else if ((await countRows(menuItemCollection)) === 0) {
    console.warn('[Sync] Menu items are empty but categories exist. Resetting pull timestamp to 0.');
    reset = true;
  }
  if ((await countRows(tableCollection)) === 0) {
    console.warn('[Sync] Tables database is empty but lastPullAt is set. Resetting pull timestamp to 0.');
    reset = true;
  }
  return reset ? 0 : since;
}

async function resolveRestaurantId(): Promise<string> {
  const id = currentSyncRestaurantId();
  if (id && !isPlaceholderRestaurantId(id)) return id;
  console.warn('[Sync] Cannot pull: restaurant ID not resolved. Fetching restaurant info first...');
  await fetchAndStoreRestaurantInfo();
  return currentSyncRestaurantId();
}

/** Moves or holds "d1.lastPullAt" after the write; runs inside it. */
function moveCursor(serverTime: number | null, failed: boolean): void {
  if (serverTime === null) {
    if (!failed) console.warn('[SyncService] Pull response missing serverTime; keeping previous cursor.');
    return;
  }
  if (!failed) {
    writeKey(LAST_PULL_KEY, String(serverTime));
    writeKey(HOLD_COUNT_KEY, '0');
    return;
  }
  const holds = (Number.parseInt(readKey(HOLD_COUNT_KEY) ?? '0', 10) || 0) + 1;
  if (holds < MAX_CURSOR_HOLDS) {
    writeKey(HOLD_COUNT_KEY, String(holds));
    console.warn(`[SyncService] Pull apply had failures (attempt ${holds}/${MAX_CURSOR_HOLDS}); holding cursor so failed groups are retried next pull.`);
    return;
  }
  console.error(
    `[SyncService] Pull apply failed ${holds} consecutive attempts; advancing cursor past failed groups to unblock sync. Failed rows require manual investigation!`,
  );
  writeKey(LAST_PULL_KEY, String(serverTime));
  writeKey(HOLD_COUNT_KEY, '0');
}

async function runPull(requestedSince: number): Promise<PullResult> {
  try {
    if (!requestBudget.consumePull()) return SKIPPED;
    const restaurantId = await resolveRestaurantId();
    const since = await safeSince(requestedSince);

    const fetchStartedAt = Date.now();
    const paged = await fetchPages(since, SYNCED_TABLES, restaurantId, (page) => `[SyncService] Pull page ${page} failed; keeping rows from previous pages:`);
    const flags = paged.first.featureFlags;
    if (flags !== null && typeof flags === 'object' && !Array.isArray(flags)) {
      useAuthStore.getState().setFeatureFlags(flags as Record<string, unknown>);
    }

    // Its own write: a cashier's failing write can never take the pulled rows (and the moved
    // cursor's promise) with it.
    const failed = await database.writeAlone(async (tx) => {
      // Read inside the write: a local edit made while the pull waited for its turn is pending
      // by now, and must keep the cloud's older copy off it.
      const pending = await readPendingSets(fetchStartedAt);
      let anyFailed = !paged.complete;
      for (const table of APPLY_ORDER) {
        const rows = paged.rows.get(table);
        if (!rows || rows.length === 0) continue;
        if (!(await applyTable(tx, table, rows, pending, `[SyncService] Failed to batch apply ${table} during pull:`))) anyFailed = true;
      }
      return anyFailed;
    }, 'The full pull');
    // Moved only once the rows are committed.
    moveCursor(serverTimeOf(paged.first), failed);
    if (!failed) writeKey(ORDERS_PULLED_AT_KEY, String(fetchStartedAt));

    await refreshTableState({ reconcile: true, warning: '[SyncService] Table cache sync after fullSync warning:' });
    dispatchWindowEvent('cloud-data-refreshed');
    dispatchWindowEvent('table-status-changed');
    dispatchWindowEvent('table_status_update');
    announceNewPendingOrders(paged.rows.get('orders') ?? []);
    return { success: true };
  } catch (error) {
    console.error('[SyncService] Pull failed:', error);
    return { success: false, error: errorMessage(error) };
  }
}

let pullInFlight: Promise<PullResult> | null = null;

/** The full and incremental pulls share one run: a call while one runs gets its promise. */
function pull(since: number): Promise<PullResult> {
  if (!canSyncWithCloud()) return Promise.resolve(SKIPPED);
  if (pullInFlight) return pullInFlight;
  const started = runPull(since).finally(() => {
    pullInFlight = null;
  });
  pullInFlight = started;
  return started;
}

/** Pulls from "d1.lastPullAt"; the first run on a terminal resets both cursors once per flag. */
export async function incrementalSync(): Promise<PullResult> {
  if (!canSyncWithCloud()) return SKIPPED;
  if (readKey(IMAGE_FIX_FLAG) === null) {
    removeKey(LAST_PULL_KEY);
    removeKey(FAST_PULL_KEY);
    writeKey(IMAGE_FIX_FLAG, 'true');
  }
  if (readKey(HISTORY_RESET_FLAG) === null) {
    removeKey(LAST_PULL_KEY);
    removeKey(FAST_PULL_KEY);
    writeKey(HISTORY_RESET_FLAG, 'true');
  }
  return pull(readMs(LAST_PULL_KEY));
}

/** Pulls from a minute before the cursor (from 0 when forced or without one), then the table plan. */
export async function fullSync(force = false): Promise<PullResult> {
  if (!canSyncWithCloud()) return SKIPPED;
  writeKey(IMAGE_FIX_FLAG, 'true');
  const cursor = readMs(LAST_PULL_KEY);
  const since = force || cursor === 0 ? 0 : Math.max(0, cursor - FULL_SYNC_OVERLAP_MS);
  const result = await pull(since);
  try {
    await forceFetchTableArrangement();
  } catch {
    // the arrangement reports its own failures; the pull's result stands
  }
  return result;
}

export const forceFullSync = () => fullSync(true);

// ---- The fast order pull ------------------------------------------------------------------

let fastInFlight: Promise<PullResult> | null = null;
let lastFastStart = 0;

async function runFastPull(force: boolean): Promise<PullResult> {
  if (!canSyncWithCloud()) return SKIPPED;
  try {
    await pushOrdersOnly();
    const since = force ? 0 : Math.max(0, readMs(FAST_PULL_KEY) - FAST_PULL_OVERLAP_MS);
    const restaurantId = currentSyncRestaurantId();
    const fetchStartedAt = Date.now();
    const paged = await fetchPages(since, FAST_TABLES, restaurantId, (page) => `[SyncService] Fast sync page ${page} failed:`);
    const tablesArrived = paged.present.has('tables');

    await database.writeAlone(async (tx) => {
      // Read inside the write, as in the full pull.
      const pending = await readPendingSets(fetchStartedAt, FAST_TABLES);
      if (tablesArrived) await applyTable(tx, 'tables', paged.rows.get('tables') ?? [], pending, '[SyncService] Fast sync tables batch error:');
      await applyTable(tx, 'orders', paged.rows.get('orders') ?? [], pending, '[SyncService] Fast sync orders batch error:');
      await applyTable(tx, 'order_items', paged.rows.get('order_items') ?? [], pending, '[SyncService] Fast sync order_items batch error:');
    }, 'The fast pull');

    await refreshTableState({ reconcile: tablesArrived, warning: '[SyncService] Fast sync table cache update warning:' });
    dispatchWindowEvent('table-status-changed');
    announceNewPendingOrders(paged.rows.get('orders') ?? []);
    // Rows the cloud announced but we did not fetch are asked for again from the old cursor.
    if (paged.complete) {
      writeKey(FAST_PULL_KEY, String(serverTimeOf(paged.first) ?? getSecureTimestamp()));
      writeKey(ORDERS_PULLED_AT_KEY, String(fetchStartedAt));
    }
    return { success: true };
  } catch (error) {
    console.error('[SyncService] Fast order sync failed:', error);
    return { success: false, error: errorMessage(error) };
  }
}

/**
 * Tables, orders and order lines only, on their own cursor, for the order event stream: one run
 * at a time, at most one start per 3 seconds unless forced; never asks the request budget.
 */
export function fastSyncOrders(force = false): Promise<PullResult> {
  if (fastInFlight) return fastInFlight;
  const now = Date.now();
  if (!force && now - lastFastStart < FAST_PULL_THROTTLE_MS) return Promise.resolve(SKIPPED);
  lastFastStart = now;
  const started = runFastPull(force).finally(() => {
    fastInFlight = null;
  });
  fastInFlight = started;
  return started;
}

// ---- Push and pull together ---------------------------------------------------------------

/** Push, incremental pull, and the hourly queue clean-up. */
export async function bidirectionalSync(): Promise<PullResult> {
  if (!canSyncWithCloud()) return SKIPPED;
  try {
    await pushPendingChanges();
    const result = await incrementalSync();
    const lastCleanup = readMs(LAST_CLEANUP_AT_KEY);
    if (result.success && (lastCleanup === 0 || Date.now() - lastCleanup > CLEANUP_INTERVAL_MS)) {
      await cleanup();
      writeKey(LAST_CLEANUP_AT_KEY, String(Date.now()));
    }
    return result;
  } catch (error) {
    console.error('[SyncService] Bidirectional sync failed:', error);
    return { success: false, error: errorMessage(error) };
  }
}

/** The restaurant record again, both cursors dropped, then a full pull from zero. */
export async function forceRefreshMenu(): Promise<PullResult> {
  if (!hasCloudToken()) return { success: false, error: 'Not authenticated' };
  await fetchAndStoreRestaurantInfo();
  removeKey(LAST_PULL_KEY);
  removeKey(FAST_PULL_KEY);
  return fullSync();
}

/** "d1.lastPullAt" as an ISO 8601 text, or null. */
export function getLastSyncTime(): string | null {
  const cursor = readMs(LAST_PULL_KEY);
  return cursor > 0 ? new Date(cursor).toISOString() : null;
}

