// What every data-bridge command stands on: access to the native database namespace, the
// retry around each command, and the active restaurant that scopes reads and writes.
import type { ElectronAPI } from './nativeTypes';

export const DB_UNAVAILABLE_MESSAGE = 'Database is not available. Please run this app inside the Tamrix Desktop Shell.';

const MAX_ATTEMPTS = 4;
const RETRY_STEP_MS = 100;

/** Tables shared by every restaurant on the terminal: never scoped, never filled with a restaurant id. */
const SCOPE_EXEMPT_TABLES = new Set(['user', 'session', 'restaurants', 'sync_queue']);

export function isScopeExempt(table: string): boolean {
  return SCOPE_EXEMPT_TABLES.has(table);
}

/** The native database namespace; throws the availability message outside the desktop shell. */
export function getNativeDb(): ElectronAPI['db'] {
  const db = typeof window === 'undefined' ? undefined : window.electronAPI?.db;
  if (!db) throw new Error(DB_UNAVAILABLE_MESSAGE);
  return db;
}

function describeError(error: unknown): unknown {
  if (error !== null && typeof error === 'object' && 'message' in error) {
    const message = (error as { message?: unknown }).message;
    if (message) return message;
  }
  return error;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

let inFlight = 0;
let idleWaiters: Array<() => void> = [];

/** Data-bridge commands sent and not yet answered (retries and their pauses included). */
export function commandsInFlight(): number {
  return inFlight;
}

/** Resolves once no data-bridge command is out. */
export function noCommandInFlight(): Promise<void> {
  if (inFlight === 0) return Promise.resolve();
  return new Promise((resolve) => idleWaiters.push(resolve));
}

function commandEnded(): void {
  inFlight -= 1;
  if (inFlight > 0) return;
  const waiters = idleWaiters;
  idleWaiters = [];
  for (const resolve of waiters) resolve();
}

/**
 * Runs one database command, trying it again after 100, 200 and 300 ms: the core's one
 * connection can be briefly busy (a backup or restore holds it), and such failures pass.
 * The last attempt's error is passed on unchanged. `mayRetry`, asked after each failure, keeps
 * a statement of an open write from being tried again: its failure may have ended the write's
 * transaction (SQLite rolls it all back on a stopped write, a full disk or an I/O error), and a
 * second attempt would then run, and commit, outside it.
 */
export async function withDbRetry<T>(operation: () => Promise<T>, mayRetry: () => boolean = () => true): Promise<T> {
  inFlight += 1;
  try {
    for (let attempt = 1; ; attempt += 1) {
      try {
        return await operation();
      } catch (error) {
        if (attempt >= MAX_ATTEMPTS || !mayRetry()) throw error;
        console.warn(
          `[dbBridge] DB operation failed (attempt ${attempt}/${MAX_ATTEMPTS}), retrying:`,
          describeError(error),
        );
        await wait(RETRY_STEP_MS * attempt);
      }
    }
  } finally {
    commandEnded();
  }
}

/** "restaurant.id", else "auth.restaurant_id", else "" - read afresh so a sign-in switch applies at once. */
export function getActiveRestaurantId(): string {
  try {
    return localStorage.getItem('restaurant.id') || localStorage.getItem('auth.restaurant_id') || '';
  } catch {
    return '';
  }
}
