/*
 * Business figures for the dashboard and the reports, read from the local database.
 *
 * Stand-in until the report service arrives: it keeps no figures yet, so clearing the cache
 * has nothing to empty. The order service already calls `clearReportCache` after its writes.
 */

const reportCache = new Map<string, unknown>();

/** Empties the cached figures, so the next report reads the database. */
export function clearReportCache(): void {
  reportCache.clear();
}

export const reportService = {
  clearCache: clearReportCache,
};

export default reportService;
