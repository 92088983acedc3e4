// Texts of the health monitor's probes, each from the raw figure it reads.

export const DB_SIZE_SQL = 'SELECT page_count * page_size as bytes FROM pragma_page_count(), pragma_page_size();';
const MB = 1024 * 1024;

/** The database size from the page-count query's rows: "16.00 MB", or "Unknown" without a row. */
export function databaseSizeText(rows: unknown): string {
  const first = Array.isArray(rows) ? (rows[0] as Record<string, unknown> | undefined) : undefined;
  if (!first) return 'Unknown';
  return `${(Number(first.bytes) / MB).toFixed(2)} MB`;
}

/** The stored moment of the last successful sync, in local en-IN form; "Never" for anything else. */
export function lastSyncText(stored: string | null): string {
  const text = stored?.trim() ?? '';
  if (!/^\d+$/.test(text)) return 'Never';
  return new Date(Number(text)).toLocaleString('en-IN');
}

export interface HeapFigures {
  usedJSHeapSize: number;
  jsHeapSizeLimit: number;
}

/** The page's heap use, where the browser gives it (Chromium's `performance.memory`). */
export function heapText(memory: HeapFigures | undefined | null): string {
  if (!memory || !Number.isFinite(memory.usedJSHeapSize) || !Number.isFinite(memory.jsHeapSizeLimit)) {
    return 'N/A (Browser restricted)';
  }
  return `${(memory.usedJSHeapSize / MB).toFixed(1)} MB / ${(memory.jsHeapSizeLimit / MB).toFixed(0)} MB`;
}

export interface RuntimeErrorEntry {
  type?: unknown;
  message?: unknown;
  stack?: unknown;
  source?: unknown;
  line?: unknown;
  col?: unknown;
  timestamp?: unknown;
}

/** The stored runtime-error list, newest first; unreadable text gives an empty list. */
export function runtimeErrorsNewestFirst(stored: string | null): RuntimeErrorEntry[] {
  try {
    const parsed: unknown = JSON.parse(stored ?? '[]');
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((entry): entry is RuntimeErrorEntry => entry !== null && typeof entry === 'object').reverse();
  } catch {
    return [];
  }
}

/** "Source: app.js :10:4"; line and column appear only when recorded (0 means unknown). */
export function sourceLineText(entry: RuntimeErrorEntry): string | null {
  if (!entry.source) return null;
  const line = entry.line ? `:${String(entry.line)}` : '';
  const col = entry.col ? `:${String(entry.col)}` : '';
  return `Source: ${String(entry.source)} ${line}${col}`;
}
