// The reports' short-lived memory: results by key, served while younger than five minutes and
// emptied one second after the last database write (a burst of writes empties it once). Reads
// still running are shared: reports asked together for one window read each piece once.
import { database, getActiveRestaurantId } from '../shell/bridge/dbBridge';

/** An entry aged exactly this much is computed afresh. */
export const REPORT_CACHE_TTL_MS = 300_000;
/** Quiet time after the last write before the cache is emptied. */
export const WRITE_SETTLE_MS = 1000;

interface CacheEntry {
  timestamp: number;
  data: unknown;
}

const entries = new Map<string, CacheEntry>();
const running = new Map<string, Promise<unknown>>();
let clears = 0;
let pendingClear: ReturnType<typeof setTimeout> | undefined;

/** "<restaurant>::<kind>_<from>_<to>", the restaurant being "default" when none is signed in. */
export function reportCacheKey(kind: string, from: number, to: number, suffix?: string): string {
  const restaurant = getActiveRestaurantId() || 'default';
  const tail = suffix === undefined ? '' : `_${suffix}`;
  return `${restaurant}::${kind}_${from}_${to}${tail}`;
}

export function readCached<T>(key: string): T | undefined {
  const entry = entries.get(key);
  if (entry && Date.now() - entry.timestamp < REPORT_CACHE_TTL_MS) return entry.data as T;
  return undefined;
}

export function storeCached<T>(key: string, data: T): T {
  entries.set(key, { timestamp: Date.now(), data });
  return data;
}

/**
 * The read already running for `key`, else a new one; with `keep`, a fresh cached answer first and
 * the new answer cached when it succeeds. A failure reaches every waiting caller and caches
 * nothing; a read that a clear overtook is not cached.
 */
export function sharedRead<T>(key: string, read: () => Promise<T>, keep = false): Promise<T> {
  if (keep) {
    const hit = readCached<T>(key);
    if (hit !== undefined) return Promise.resolve(hit);
  }
  const pending = running.get(key);
  if (pending) return pending as Promise<T>;
  const started = read().then(
    (data) => {
      if (running.get(key) === started) {
        running.delete(key);
        if (keep) storeCached(key, data);
      }
      return data;
    },
    (error: unknown) => {
      if (running.get(key) === started) running.delete(key);
      throw error;
    },
  );
  running.set(key, started);
  return started;
}

/** The read running for `key`, if any: a report asked with others may take its figures from it. */
export function runningRead<T>(key: string): Promise<T> | undefined {
  return running.get(key) as Promise<T> | undefined;
}

/** Empties the cached figures, so the next report reads the database. */
export function clearReportCache(): void {
  entries.clear();
  running.clear();
  clears += 1;
}

/** How many times `clearReportCache` ran in this page load (the order service's tests count them). */
export function reportCacheClearCount(): number {
  return clears;
}

// Subscribed once, when the module loads, for the life of the page.
database.onWrite(() => {
  if (pendingClear !== undefined) clearTimeout(pendingClear);
  pendingClear = setTimeout(() => {
    pendingClear = undefined;
    // Not counted: the count tells callers' tests about their own explicit clears.
    entries.clear();
    running.clear();
  }, WRITE_SETTLE_MS);
});
