/*
 * The page's background timer for cloud sync: pushes the queue on a tick whose length follows
 * the order event stream, the hour, the window's visibility, recent failures and the request
 * budget; pushes five minutes after a local write; catches up when the network returns; and,
 * while the event stream is down, fetches pending online orders itself and announces new ones.
 * The page counts as online while the platform says so and the cloud answers (`cloudReachability`):
 * the status store hears of both, so the LAN hub or client takes over when only the cloud is gone.
 *
 * Reads "auth.token", "tamrix.peak_hours" (optional JSON [{start, end}] hour ranges),
 * "seen_pending_order_ids" (also written here), "auth.restaurant_id" / "restaurant.id", the local
 * PENDING_ACCEPTANCE orders with their lines and customers through the data bridge, the session
 * store's `sessionExpired`, the status store's failures and `requestBudget.shouldThrottle`.
 * Gives no value; its pushes and pulls run through the status store and the sync service, and
 * while it runs the status store's queue count follows the queue (`watchQueueCount`).
 */
import { useAuthStore } from '../session/authStore';
import { newOrderRestaurantId, stripQuotes } from '../session/orderRestaurant';
import { showCustomAlert } from '../shell/kit/alertStore';
import { database } from '../shell/bridge/dbBridge';
import { requestBudget } from './requestBudget';
import { syncService } from './syncService';
import { useSyncStore, watchQueueCount } from './syncStore';
import { SEEN_PENDING_ORDERS_KEY } from './pullAftermath';
import { connectCloudSession } from '../session/sessionLinks';
import { syncParticipant } from './syncLinks';
import { isCloudReachable, startCloudWatch, stopCloudWatch } from './cloudReachability';

export const SYNC_INTERVALS = {
  PUSH_DEBOUNCE: 300_000,
  BACKGROUND: 1_800_000,
} as const;

export const PEAK_HOURS_KEY = 'tamrix.peak_hours';
const STREAM_UP_BASE_MS = 1_800_000;
const STREAM_DOWN_BASE_MS = 900_000;
const MAX_INTERVAL_MS = 1_800_000;
const CATCH_UP_AFTER_MS = 60_000;
const VISIBLE_TICK_AFTER_MS = 600_000;
const DEFAULT_PEAK_HOURS: ReadonlyArray<{ start: number; end: number }> = [
  { start: 12, end: 15 },
  { start: 19, end: 22 },
];
/** Back-off caps after one, two, three and four or more failures in a row. */
const BACKOFF_CAPS_MS = [30_000, 60_000, 120_000, 300_000] as const;

type Row = Record<string, unknown>;

let timer: ReturnType<typeof setTimeout> | null = null;
let pushTimer: ReturnType<typeof setTimeout> | null = null;
let lastSyncAt = 0;
let isBillingActive = false;
let unsubscribeWrites: (() => void) | null = null;
/** Ends the queue count's following of writes and hub exchanges. */
let stopQueueCount: (() => void) | null = null;
let listening = false;
/** Set by the first start (start-up): a sign-in after a sign-out resumes only what start-up began. */
let startedOnce = false;

function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

const isOffline = () => typeof navigator !== 'undefined' && navigator.onLine === false;
const isHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';
const isSessionExpired = () => useAuthStore.getState().sessionExpired === true;

function peakHours(): ReadonlyArray<{ start: number; end: number }> {
  try {
    const stored = JSON.parse(readKey(PEAK_HOURS_KEY) ?? 'null');
    if (Array.isArray(stored) && stored.length > 0) return stored as Array<{ start: number; end: number }>;
  } catch {
    // an unreadable setting keeps the default hours
  }
  return DEFAULT_PEAK_HOURS;
}

function isPeakHour(now = new Date()): boolean {
  const hour = now.getHours();
  return peakHours().some((range) => hour >= Number(range.start) && hour < Number(range.end));
}

function isStreamConnected(): boolean | null {
  try {
    return syncParticipant('isStreamConnected')();
  } catch (error) {
    console.error('[SyncScheduler] Failed to resolve socket active state:', error);
    return null;
  }
}

/** The next tick's delay for the given stream state (null: could not be read). */
export function computeInterval(streamConnected: boolean | null): number {
  const base = streamConnected === false ? STREAM_DOWN_BASE_MS : STREAM_UP_BASE_MS;
  const peak = isPeakHour();
  const billingInterval = peak ? Math.max(10_000, Math.round(base / 2)) : base;
  const otherInterval = peak ? Math.max(15_000, Math.round(base / 2)) : base;
  let interval = isHidden() ? SYNC_INTERVALS.BACKGROUND : isBillingActive ? billingInterval : otherInterval;

  const failures = useSyncStore.getState().consecutiveFailures;
  if (failures > 0) {
    const cap = BACKOFF_CAPS_MS[Math.min(failures, BACKOFF_CAPS_MS.length) - 1];
    interval = Math.floor(Math.random() * cap) + 2_000;
  }
  if (requestBudget.shouldThrottle()) {
    interval = Math.min(interval * 2, MAX_INTERVAL_MS);
    console.log('[Scheduler] Budget throttling active. Interval doubled.');
  }
  return interval;
}

async function tick(): Promise<void> {
  try {
    if (isOffline() || !readKey('auth.token') || isSessionExpired()) return;
    lastSyncAt = Date.now();
    await useSyncStore.getState().processQueue(false);
    if (isStreamConnected() === false) {
      try {
        await syncScheduler.checkNewOrders();
      } catch (error) {
        console.error('[SyncScheduler] Incoming-order fallback check failed:', error);
      }
    }
  } catch (error) {
    console.error('[SyncScheduler] Unexpected error in background sync schedule:', error);
  }
}

function cancelTick(): void {
  if (timer) clearTimeout(timer);
  timer = null;
}

function reschedule(): void {
  cancelTick();
  if (!listening) return;
  const interval = computeInterval(isStreamConnected());
  timer = setTimeout(() => {
    timer = null;
    void tick().finally(() => {
      reschedule();
    });
  }, interval);
}

async function catchUp(): Promise<void> {
  if (isOffline() || isSessionExpired()) return;
  try {
    lastSyncAt = Date.now();
    await useSyncStore.getState().processQueue(false);
    await syncService.incrementalSync();
    console.log('[SyncScheduler] Catch-up sync complete after reconnect.');
  } catch (error) {
    console.warn('[SyncScheduler] Catch-up sync failed (will retry on the next tick):', error);
  }
}

/** Online again as far as this side knows: tells the store, and catches up when it is. */
function reconnected(): void {
  const online = !isOffline() && isCloudReachable();
  useSyncStore.getState().setOnline(online);
  if (online && Date.now() - lastSyncAt > CATCH_UP_AFTER_MS) void catchUp();
}

function onOnline(): void {
  reconnected();
}

/** Without any network the platform's word stands; otherwise the cloud's verdict decides. */
function onCloudReachability(reachable: boolean): void {
  if (isOffline()) return;
  if (reachable) reconnected();
  else useSyncStore.getState().setOnline(false);
}

function onOffline(): void {
  useSyncStore.getState().setOnline(false);
}

function onVisibilityChange(): void {
  if (!isHidden() && Date.now() - lastSyncAt > VISIBLE_TICK_AFTER_MS) void tick();
  reschedule();
}

async function debouncedPush(): Promise<void> {
  try {
    if (isOffline()) return;
    const pending = await syncService.getPendingCount();
    if (pending > 0) {
      console.log(`[SyncScheduler] Debounced queue push (${pending} pending change(s))...`);
      await syncScheduler.triggerManualSync();
    }
  } catch (error) {
    console.error('[SyncScheduler] Debounced queue push failed:', error);
  }
}

function storedSeenIds(): string[] {
  try {
    const list = JSON.parse(readKey(SEEN_PENDING_ORDERS_KEY) ?? '[]');
    return Array.isArray(list) ? list.map(String) : [];
  } catch {
    return [];
  }
}

function writeSeenIds(ids: string[]): void {
  try {
    localStorage.setItem(SEEN_PENDING_ORDERS_KEY, JSON.stringify(ids));
  } catch {
    // storage refused: the orders are announced once more
  }
}

const pendingRestaurantId = () => stripQuotes(newOrderRestaurantId());

async function itemCountOf(orderId: string): Promise<number> {
  try {
    const [row] = (await database.executeRaw('SELECT COUNT(*) AS n FROM order_items WHERE order_id = ?', [orderId])) as Row[];
    const count = Number(row?.n);
    return Number.isFinite(count) && count > 0 ? count : 1;
  } catch {
    return 1;
  }
}

async function customerOf(order: Row): Promise<{ name: string | null; phone: string | null }> {
  const customerId = order.customer_id;
  if (customerId === undefined || customerId === null || customerId === '') return { name: null, phone: null };
  try {
    const [customer] = (await database.executeRaw('SELECT name, phone FROM customers WHERE id = ?', [customerId])) as Row[];
    if (!customer) return { name: null, phone: null };
    return { name: (customer.name as string) ?? null, phone: (customer.phone as string) ?? null };
  } catch {
    return { name: null, phone: null };
  }
}

export const syncScheduler = {
  start(): void {
    if (timer || listening) syncScheduler.stop();
    listening = true;
    startedOnce = true;
    document.addEventListener('visibilitychange', onVisibilityChange);
    startCloudWatch(onCloudReachability);
    useSyncStore.getState().setOnline(!isOffline() && isCloudReachable());
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    try {
      unsubscribeWrites = database.onWrite(() => syncScheduler.notifyQueueDirty());
    } catch (error) {
      console.error('[SyncScheduler] Failed to subscribe to db writes:', error);
    }
    stopQueueCount = watchQueueCount();
    Promise.resolve()
      .then(() => syncService.cleanup())
      .catch((error: unknown) => console.warn('[SyncScheduler] Queue clean-up failed:', error));
    reschedule();
  },

  stop(): void {
    listening = false;
    cancelTick();
    if (pushTimer) clearTimeout(pushTimer);
    pushTimer = null;
    unsubscribeWrites?.();
    unsubscribeWrites = null;
    stopQueueCount?.();
    stopQueueCount = null;
    document.removeEventListener('visibilitychange', onVisibilityChange);
    window.removeEventListener('online', onOnline);
    window.removeEventListener('offline', onOffline);
    stopCloudWatch();
  },

  isRunning(): boolean {
    return listening;
  },

  /** Told whether the billing screen is open; it ticks more often while it is. */
  setBillingActive(active: boolean): void {
    isBillingActive = active;
    reschedule();
  },

  /** A local write happened: one push follows five minutes after the first write of a stretch. */
  notifyQueueDirty(): void {
    if (pushTimer) return;
    pushTimer = setTimeout(() => {
      pushTimer = null;
      void debouncedPush();
    }, SYNC_INTERVALS.PUSH_DEBOUNCE);
  },

  async triggerManualSync(): Promise<boolean> {
    console.log('[SyncScheduler] Manual On-Demand sync triggered by user.');
    await tick();
    return true;
  },

  /** While the event stream is down: fetch pending online orders and announce the new ones. */
  async checkNewOrders(): Promise<void> {
    if (isHidden()) return;
    try {
      try {
        await syncParticipant('fetchPendingOnlineOrders')();
      } catch {
        // the cloud may be unreachable: the local orders are still checked
      }
      const restaurantId = pendingRestaurantId();
      const params: unknown[] = ['PENDING_ACCEPTANCE'];
      let sql = 'SELECT * FROM orders WHERE status = ? AND deleted_at IS NULL';
      if (restaurantId && !restaurantId.startsWith('restaurant_')) {
        sql += ' AND restaurant_id = ?';
        params.push(restaurantId);
      }
      const pending = (await database.executeRaw(sql, params)) as Row[];
      if (pending.length === 0) {
        writeSeenIds([]);
        return;
      }
      const seen = new Set(storedSeenIds());
      const fresh = pending.filter((order) => !seen.has(String(order.id)));
      if (fresh.length > 0) {
        const { notificationService } = await import('../shell/kit/notificationService');
        notificationService.playNotificationSound();
        for (const order of fresh) {
          const customer = await customerOf(order);
          notificationService.sendNewOrderAlert(
            (order.order_number as number | undefined) ?? 0,
            await itemCountOf(String(order.id)),
            (order.total_amount as number | undefined) ?? 0,
            customer.name,
            customer.phone,
          );
        }
        const one = fresh.length === 1;
        showCustomAlert(
          one ? '🔔 New Incoming Order' : `🔔 ${fresh.length} New Incoming Orders`,
          one ? `Order #${fresh[0].order_number ?? 0} is pending acceptance.` : `You have ${fresh.length} new orders waiting for acceptance.`,
          [
            { text: 'Decline', style: 'cancel' },
            {
              text: 'View Orders',
              onPress: () => {
                window.location.hash = '#/orders';
              },
            },
          ],
        );
      }
      writeSeenIds(pending.map((order) => String(order.id)));
    } catch (error) {
      console.error('[SyncScheduler] Error checking for new orders:', error);
    }
  },

  /** Records an order as announced. */
  markOrderAsSeen(orderId: string): void {
    const seen = storedSeenIds();
    if (seen.includes(orderId)) return;
    writeSeenIds([...seen, orderId]);
  },
};

export default syncScheduler;

// A sign-out stops the scheduler; the next owner sign-in on the same page starts it again, since
// start-up (which started it first) does not run a second time.
connectCloudSession({
  stopBackgroundSync: () => syncScheduler.stop(),
  resumeBackgroundSync: () => {
    if (startedOnce && !listening) syncScheduler.start();
  },
});
