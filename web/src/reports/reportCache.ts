// The reports' short-lived memory: results by key, served while younger than five minutes and
// emptied one second after the last database write (a burst of writes empties it once).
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

/** Empties the cached figures, so the next report reads the database. */
export function clearReportCache(): void {
  entries.clear();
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
  }, WRITE_SETTLE_MS);
});
