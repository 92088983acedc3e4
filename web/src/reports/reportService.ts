/*
 * Business figures for the dashboard and the reports, read from the local database.
 *
 * Stand-in until the report service arrives: it keeps no figures yet, so clearing the cache
 * has nothing to empty; it only counts the clears (`reportCacheClearCount`), which is how the
 * order operations' tests see that a write cleared it. The order service calls
 * `clearReportCache` after its writes.
 */

const reportCache = new Map<string, unknown>();
let clears = 0;

/** Empties the cached figures, so the next report reads the database. */
export function clearReportCache(): void {
  reportCache.clear();
  clears += 1;
}

/** How many times the cache has been cleared in this page load. */
export function reportCacheClearCount(): number {
  return clears;
}

export const reportService = {
  clearCache: clearReportCache,
};

export default reportService;
