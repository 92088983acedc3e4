/*
 * Sync status for the header bar, the tables screen, the dashboard and the health monitor: online
 * state, a sync in progress, the number of changes still waiting for the cloud, the pull cursor,
 * the last error and the failures in a row (the scheduler's back-off).
 *
 * Reads the unsynced `sync_queue` rows of the current restaurant (session store, else
 * "auth.restaurant_id", else "restaurant.id") through the data bridge and the signed-in staff
 * role. Its actions run the sync service's push (`pushPendingChanges`) and pulls (`fullSync`,
 * `incrementalSync`), start or stop the LAN hub (`mesh_start_server` / `mesh_stop_server` on port
 * 8090) or the LAN client loop when the network goes down or returns (and again at each sign-in
 * or sign-out while it is down, as the role decides), and write
 * "tamrix.last_successful_sync" (epoch ms) after each successful sync. While the hub runs, its
 * events are watched: lines a settle left off, orders paid twice, and exchanges the other
 * terminals' pushes applied (which bring the floor in line).
 *
 * `queueLength` is the number of rows waiting to be sent, as the queue holds them (an order and
 * each of its lines are rows of their own), so the header never tells a different number from the
 * queue; `watchQueueCount` keeps it there after each write, push, pull and exchange.
 */
import { create } from 'zustand';
import { useAuthStore } from '../session/authStore';
import { signedInRestaurantId } from '../session/orderRestaurant';
import { database, syncQueueCollection } from '../shell/bridge/dbBridge';
import { toast } from '../shell/kit/toastStore';
import { startSyncLoop, stopSyncLoop, HUB_PORT } from './localSyncService';
import { watchHubUnbilledLines } from './unbilledNotices';
import { HUB_EXCHANGE_APPLIED_EVENT, watchHubExchanges } from './hubExchangeWatch';
import { listenNativeEvent } from '../shell/bridge/nativeBridge';
import { connectCloudSession, registerSignOutReset } from '../session/sessionLinks';
import { connectedSyncParticipant } from './syncLinks';

export const LAST_SUCCESSFUL_SYNC_KEY = 'tamrix.last_successful_sync';
export const QUEUE_COUNT_DEBOUNCE_MS = 20;
const QUEUE_COUNT_REFRESH_DELAY_MS = 50;

export interface QueueEntry {
  entityType: string;
  entityId: string;
  operation: string;
  payload: unknown;
}

export interface SyncState {
  isOnline: boolean;
  isSyncing: boolean;
  queueLength: number;
  /** ISO text of the pull cursor, or null before the first pull. */
  lastSyncedAt: string | null;
  error: string | null;
  consecutiveFailures: number;
  /** Answers once the LAN client's exchange under way, if any, has ended (it runs on after its loop stops). */
  setOnline: (online: boolean) => Promise<void>;
  /** The Save button. */
  pushLocalToCloud: () => Promise<void>;
  /** The Refresh button. */
  pullCloudToLocal: () => Promise<void>;
  /** Push, and pull incrementally when asked; failures count towards the back-off. */
  processQueue: (pull?: boolean) => Promise<void>;
  /** Never rejects; calls within 20 ms of each other share one count. */
  refreshQueueCount: () => Promise<void>;
  addToQueue: (entry: QueueEntry) => Promise<void>;
  clearError: () => void;
  /** Back to the initial state (the owner's sign-out). */
  reset: () => void;
}

const INITIAL = {
  isOnline: true,
  isSyncing: false,
  queueLength: 0,
  lastSyncedAt: null as string | null,
  error: null as string | null,
  consecutiveFailures: 0,
};

const message = (error: unknown, fallback: string) =>
  (error instanceof Error ? error.message : typeof error === 'string' ? error : '') || fallback;

const currentRestaurantId = signedInRestaurantId;

function noteSuccessfulSync(): void {
  try {
    localStorage.setItem(LAST_SUCCESSFUL_SYNC_KEY, String(Date.now()));
  } catch {
    // storage refused: the health monitor shows an older moment
  }
}

type Row = Record<string, unknown>;

const UNSYNCED = 'FROM sync_queue WHERE synced = 0';
const unsyncedWhere = (restaurantId: string | null) => (restaurantId === null ? UNSYNCED : `${UNSYNCED} AND restaurant_id = ?`);
const unsyncedParams = (restaurantId: string | null) => (restaurantId === null ? [] : [restaurantId]);

/**
 * The rows waiting to be sent, as the queue holds them. One indexed count, read between the
 * cashier's commands: it runs after every write, so it must never hold up the next one.
 */
async function countOf(restaurantId: string | null): Promise<number> {
  const rows = await database.readInBackground(() =>
    database.executeRaw(`SELECT COUNT(*) AS pending ${unsyncedWhere(restaurantId)}`, unsyncedParams(restaurantId)),
  );
  return Array.isArray(rows) ? Number((rows[0] as Row | undefined)?.pending) || 0 : 0;
}

let counting = false;
let countAgain: Array<() => void> | null = null;

/**
 * One count at a time: calls while one runs are answered by one more count after it, so a busy
 * till never has several counts queued on the core ahead of the cashier's next write. That next
 * count starts after a pause as long as the one before took, so a drain that marks rows a request
 * at a time is followed, never chased.
 */
function runCount(waiters: Array<() => void>, store: (queueLength: number) => void): void {
  if (counting) {
    (countAgain ??= []).push(...waiters);
    return;
  }
  counting = true;
  const started = Date.now();
  countOf(currentRestaurantId())
    .then(store)
    .catch((error: unknown) => console.error('[SyncStore] Failed to count the sync queue:', error))
    .finally(() => {
      waiters.forEach((answer) => answer());
      if (!countAgain) {
        counting = false;
        return;
      }
      setTimeout(() => {
        const next = countAgain ?? [];
        countAgain = null;
        counting = false;
        runCount(next, store);
      }, Date.now() - started);
    });
}

const loadSyncService = async () => (await import('./syncService')).syncService;

let stopWatchingHubLines: (() => void) | null = null;
let stopWatchingHubExchanges: (() => void) | null = null;

function startHub(): void {
  const mesh = window.electronAPI?.mesh;
  if (typeof mesh?.startServer !== 'function') return;
  stopWatchingHubLines ??= watchHubUnbilledLines();
  stopWatchingHubExchanges ??= watchHubExchanges();
  mesh.startServer(HUB_PORT).catch((error: unknown) => console.error('[SyncStore] Failed to start the LAN hub:', error));
}

function stopHub(): void {
  stopWatchingHubLines?.();
  stopWatchingHubLines = null;
  stopWatchingHubExchanges?.();
  stopWatchingHubExchanges = null;
  const mesh = window.electronAPI?.mesh;
  if (typeof mesh?.stopServer !== 'function') return;
  mesh.stopServer().catch((error: unknown) => console.error('[SyncStore] Failed to stop the LAN hub:', error));
}

/** An owner's or admin's terminal serves the others while the cloud is away; any other is a client. */
const runsHub = (role: unknown) => role === 'OWNER' || role === 'ADMIN';

/** Takes the offline side the role calls for, leaving the other one. */
function takeOfflineSide(role: unknown): void {
  if (runsHub(role)) {
    stopSyncLoop();
    startHub();
  } else {
    stopHub();
    startSyncLoop();
  }
}

// One count for every caller of a burst of refreshes.
let countTimer: ReturnType<typeof setTimeout> | null = null;
let countWaiters: Array<() => void> = [];

export const useSyncStore = create<SyncState>((set, get) => ({
  ...INITIAL,

  setOnline: (online) => {
    set({ isOnline: online });
    if (online) {
      set({ consecutiveFailures: 0 });
      const clientStopped = stopSyncLoop();
      stopHub();
      return clientStopped;
    }
    const role = useAuthStore.getState().currentStaffRole;
    if (runsHub(role)) startHub();
    else startSyncLoop();
    return Promise.resolve();
  },

  pushLocalToCloud: async () => {
    const { isOnline, isSyncing, queueLength } = get();
    if (!isOnline) {
      toast.error('Cannot save: Device is currently offline', 'Cloud Save');
      return;
    }
    if (isSyncing) return;
    if (queueLength === 0) {
      toast.info('All changes are already saved in Cloud!', 'Cloud Save');
      return;
    }
    toast.info(`Saving ${queueLength} local change(s) to Cloud...`, 'Cloud Save');
    set({ isSyncing: true, error: null });
    try {
      const syncService = await loadSyncService();
      await syncService.pushPendingChanges();
      const left = await countOf(currentRestaurantId());
      set({ isSyncing: false, queueLength: left, lastSyncedAt: syncService.getLastSyncTime(), consecutiveFailures: 0, error: null });
      noteSuccessfulSync();
      if (left === 0) toast.success('All local changes saved to Cloud successfully!', 'Cloud Save Success');
      else toast.warning(`${left} change(s) remaining unsaved.`, 'Cloud Save Warning');
    } catch (error) {
      const text = message(error, 'Failed to save to cloud');
      set({ isSyncing: false, error: text });
      toast.error(`Cloud Save Failed: ${text}`, 'Cloud Save Error');
    }
  },

  pullCloudToLocal: async () => {
    const { isOnline, isSyncing } = get();
    if (!isOnline) {
      toast.error('Cannot pull data: Device is currently offline', 'Cloud Refresh');
      return;
    }
    if (isSyncing) return;
    toast.info('Refreshing account data from Cloud...', 'Cloud Refresh');
    set({ isSyncing: true, error: null });
    try {
      const syncService = await loadSyncService();
      const result = await syncService.fullSync();
      const left = await countOf(currentRestaurantId());
      set({ isSyncing: false, queueLength: left, lastSyncedAt: syncService.getLastSyncTime(), consecutiveFailures: 0, error: null });
      if (result.success) {
        noteSuccessfulSync();
        toast.success('Account data refreshed from Cloud successfully!', 'Cloud Refresh Success');
        try {
          await connectedSyncParticipant('reloadTables')?.();
        } catch {
          // the table screen reloads on its own next time
        }
        window.dispatchEvent(new Event('cloud-data-refreshed'));
      } else {
        toast.error(`Cloud Refresh failed: ${result.error}`, 'Cloud Refresh Error');
      }
    } catch (error) {
      const text = message(error, 'Failed to pull cloud data');
      set({ isSyncing: false, error: text });
      toast.error(`Cloud Refresh Failed: ${text}`, 'Cloud Refresh Error');
    }
  },

  processQueue: async (pull = false) => {
    const { isOnline, isSyncing } = get();
    if (isSyncing || !isOnline) return;
    const restaurantId = currentRestaurantId();
    try {
      const pending = await countOf(restaurantId);
      set({ isSyncing: true, error: null });
      const syncService = await loadSyncService();
      if (pending > 0) await syncService.pushPendingChanges();
      if (pull) {
        const result = await syncService.incrementalSync();
        if (!result.success) throw new Error(result.error || 'Sync pull failed');
      }
      const left = await countOf(restaurantId);
      set({ isSyncing: false, queueLength: left, lastSyncedAt: syncService.getLastSyncTime(), consecutiveFailures: 0, error: null });
      noteSuccessfulSync();
    } catch (error) {
      console.error('[SyncStore] Sync failed:', error);
      const text = message(error, 'Unknown error');
      set((state) => ({ isSyncing: false, error: text, consecutiveFailures: state.consecutiveFailures + 1 }));
      toast.error(`Cloud Sync Failed: ${text}`);
    }
  },

  refreshQueueCount: () =>
    new Promise<void>((resolve) => {
      countWaiters.push(resolve);
      if (countTimer) clearTimeout(countTimer);
      countTimer = setTimeout(() => {
        countTimer = null;
        const waiters = countWaiters;
        countWaiters = [];
        runCount(waiters, (queueLength) => set({ queueLength }));
      }, QUEUE_COUNT_DEBOUNCE_MS);
    }),

  addToQueue: async ({ entityType, entityId, operation, payload }) => {
    try {
      const restaurantId = currentRestaurantId();
      await database.write((tx) =>
        tx.batch(
          syncQueueCollection.prepareCreate((record) => {
            record.entity_type = entityType;
            record.entity_id = entityId;
            record.operation = operation;
            record.payload = typeof payload === 'string' ? payload : JSON.stringify(payload ?? {});
            record.synced = 0;
            if (restaurantId) {
              record.restaurant_id = restaurantId;
              record.restaurantId = restaurantId;
            }
          }),
        ),
      );
      await get().refreshQueueCount();
    } catch (error) {
      toast.error(`Local sync queue write failed: ${message(error, 'Unknown error')}`);
    }
  },

  clearError: () => set({ error: null }),

  reset: () => set({ ...INITIAL }),
}));

/**
 * Keeps `queueLength` on the queue while it runs: a count follows every write the page commits
 * (rows queued, rows a push or an exchange marked sent, a pull) and every exchange another
 * terminal's push applied on this terminal's hub, which queues rows in the core itself. Bursts
 * share one count (see `refreshQueueCount`). Answers the function that stops following.
 */
export function watchQueueCount(): () => void {
  const recount = () => void useSyncStore.getState().refreshQueueCount();
  const stopWrites = database.onWrite(recount);
  const stopExchanges = listenNativeEvent<unknown>(HUB_EXCHANGE_APPLIED_EVENT, recount);
  return () => {
    stopWrites();
    stopExchanges();
  };
}

/** Recounts the unsynced rows 50 ms after a queued write; a failure is only logged. */
export function scheduleQueueCountRefresh(): void {
  setTimeout(() => {
    useSyncStore
      .getState()
      .refreshQueueCount()
      .catch((error: unknown) => console.error('[SyncStore] Queue count refresh failed:', error));
  }, QUEUE_COUNT_REFRESH_DELAY_MS);
}

connectCloudSession({ refreshPendingCount: scheduleQueueCountRefresh });
registerSignOutReset('sync status', () => useSyncStore.getState().reset());

// Hub or client is decided again whenever someone signs in or out while the cloud is away: a
// terminal that went offline with a waiter (or nobody) signed in starts the hub once the owner signs
// in, and stops it for the client loop when the owner signs out.
useAuthStore.subscribe((state, previous) => {
  if (runsHub(state.currentStaffRole) === runsHub(previous.currentStaffRole)) return;
  if (useSyncStore.getState().isOnline) return;
  takeOfflineSide(state.currentStaffRole);
});
