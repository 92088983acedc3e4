/*
 * Error telemetry: every captured error becomes a redacted event in an outbox kept in web
 * storage, so a terminal that is offline for hours still reports later. Events leave in batches
 * of 50 and only the ids the cloud acknowledges are removed; failures back off exponentially,
 * and an event that keeps failing is set aside in a quarantine so it cannot block the rest.
 */
import { redactDeep, redactSensitive } from './redact';
import { sendTelemetryBatch, type TelemetryBatchBody, type TelemetryEvent } from './telemetryTransport';

export const OUTBOX_KEY = 'tamrix.telemetry.outbox';
export const QUARANTINE_KEY = 'tamrix.telemetry.quarantine';
export const MAX_OUTBOX = 500;
export const MAX_QUARANTINE = 100;
export const BATCH_SIZE = 50;
export const MAX_ATTEMPTS = 5;
export const PERIODIC_FLUSH_MS = 60000;
const MAX_BACKOFF_MS = 60000;

export type { TelemetryEvent };

/** An event as a caller may describe it; everything but the message is optional. */
export interface TelemetryEventInput {
  id?: string;
  type?: string;
  message?: unknown;
  stack?: unknown;
  source?: unknown;
  lineno?: number;
  colno?: number;
  timestamp?: number;
  metadata?: Record<string, unknown>;
}

export interface TelemetryService {
  enqueue(error: unknown, metadata?: Record<string, unknown>): string;
  flush(): Promise<void>;
  getOutbox(): TelemetryEvent[];
  getQuarantine(): TelemetryEvent[];
  /** Ends hooks and timers; the page's own service lives as long as the page and never calls it. */
  dispose(): void;
}

export interface TelemetryOptions {
  storage?: Storage;
  sendBatch?: (body: TelemetryBatchBody) => Promise<unknown>;
  random?: () => number;
  attachWindowHooks?: boolean;
  periodicFlush?: boolean;
}

function isOnline(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

function nativeLog(level: string, message: string): void {
  const log = typeof window === 'undefined' ? undefined : window.electronAPI?.app?.log;
  if (typeof log !== 'function') return;
  try {
    Promise.resolve(log(level, message)).catch(() => undefined);
  } catch {
    // the native log is a courtesy; telemetry goes on without it
  }
}

function loadList(storage: Storage, key: string, cap: number, warn: boolean): TelemetryEvent[] {
  try {
    const raw = storage.getItem(key);
    if (raw === null) return [];
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    // Entries that are not objects cannot be sent or counted; leaving them would break flushes.
    return parsed.filter((item): item is TelemetryEvent => item !== null && typeof item === 'object').slice(-cap);
  } catch (error) {
    if (warn) console.warn('[Telemetry] Could not load outbox from localStorage:', error);
    return [];
  }
}

/** The acknowledged ids in an answer: the first of the four known places that holds a list. */
export function readAcknowledgedIds(answer: unknown): unknown[] {
  const candidates: unknown[] = [];
  if (answer !== null && typeof answer === 'object') {
    const top = answer as Record<string, unknown>;
    candidates.push(top.acknowledged_ids, top.acknowledgedIds);
    const data = top.data;
    if (data !== null && typeof data === 'object') {
      const inner = data as Record<string, unknown>;
      candidates.push(inner.acknowledged_ids, inner.acknowledgedIds);
    }
  }
  const found = candidates.find(Array.isArray);
  return (found as unknown[] | undefined) ?? [];
}

function makeId(random: () => number): string {
  return `err_${Date.now()}_${random().toString(36).substring(2, 9)}`;
}

function optionalText(value: unknown): string | undefined {
  if (value === undefined || value === null) return undefined;
  return redactSensitive(String(value));
}

function buildEvent(input: unknown, metadata: Record<string, unknown> | undefined, random: () => number): TelemetryEvent {
  const now = Date.now();
  const own = input !== null && typeof input === 'object' ? (input as TelemetryEventInput) : undefined;
  const extra = own?.metadata ?? metadata;
  let event: TelemetryEvent;

  if (input instanceof Error) {
    event = {
      id: makeId(random),
      type: input.name || 'Error',
      message: redactSensitive(input.message || String(input)),
      stack: optionalText(input.stack),
      timestamp: now,
      attempts: 0,
    };
  } else if (own) {
    event = {
      id: typeof own.id === 'string' && own.id !== '' ? own.id : makeId(random),
      type: typeof own.type === 'string' && own.type !== '' ? own.type : 'Error',
      message: redactSensitive(own.message === undefined || own.message === null || own.message === '' ? 'Unknown error' : String(own.message)),
      timestamp: typeof own.timestamp === 'number' ? own.timestamp : now,
      attempts: 0,
    };
    if (own.stack !== undefined && own.stack !== null) event.stack = optionalText(own.stack);
    if (own.source !== undefined && own.source !== null) event.source = optionalText(own.source);
    if (typeof own.lineno === 'number') event.lineno = own.lineno;
    if (typeof own.colno === 'number') event.colno = own.colno;
  } else {
    event = { id: makeId(random), type: 'CustomError', message: redactSensitive(String(input)), timestamp: now, attempts: 0 };
  }
  if (event.stack === undefined) delete event.stack;
  if (extra !== undefined && extra !== null) event.metadata = redactDeep(extra);
  return event;
}

export function createTelemetryService(options: TelemetryOptions = {}): TelemetryService {
  const storage = options.storage ?? localStorage;
  const sendBatch = options.sendBatch ?? sendTelemetryBatch;
  const random = options.random ?? Math.random;

  let outbox = loadList(storage, OUTBOX_KEY, MAX_OUTBOX, true);
  let quarantine = loadList(storage, QUARANTINE_KEY, MAX_QUARANTINE, false);
  let isFlushing = false;
  let failureCount = 0;
  let pendingFlush: ReturnType<typeof setTimeout> | undefined;
  let periodic: ReturnType<typeof setInterval> | undefined;
  const cleanups: Array<() => void> = [];

  const saveOutbox = () => {
    try {
      storage.setItem(OUTBOX_KEY, JSON.stringify(outbox));
    } catch (error) {
      // The events stay in memory and are saved with the next change that fits.
      console.warn('[Telemetry] Failed to persist outbox to localStorage:', error);
    }
  };
  const saveQuarantine = () => {
    try {
      storage.setItem(QUARANTINE_KEY, JSON.stringify(quarantine));
    } catch {
      // quarantined events are kept for diagnostics only
    }
  };

  const scheduleFlush = (delayMs: number) => {
    if (pendingFlush !== undefined) clearTimeout(pendingFlush);
    pendingFlush = setTimeout(() => {
      pendingFlush = undefined;
      void flush();
    }, delayMs);
  };

  function enqueue(error: unknown, metadata?: Record<string, unknown>): string {
    const event = buildEvent(error, metadata, random);
    nativeLog('error', redactSensitive(`[Telemetry] ${event.type}: ${event.message}`));
    outbox.push(event);
    if (outbox.length > MAX_OUTBOX) outbox = outbox.slice(-MAX_OUTBOX);
    saveOutbox();
    if (isOnline()) scheduleFlush(200);
    return event.id;
  }

  function quarantinePoisonPills(): void {
    const poison = outbox.filter((event) => (event.attempts ?? 0) >= MAX_ATTEMPTS);
    if (poison.length === 0) return;
    for (const event of poison) {
      nativeLog('warn', `[Telemetry] Quarantined poison-pill event ${event.id} after ${MAX_ATTEMPTS} failed attempts`);
    }
    outbox = outbox.filter((event) => (event.attempts ?? 0) < MAX_ATTEMPTS);
    quarantine = [...quarantine, ...poison].slice(-MAX_QUARANTINE);
    saveOutbox();
    saveQuarantine();
  }

  async function flush(): Promise<void> {
    if (isFlushing || !isOnline()) return;
    isFlushing = true;
    try {
      quarantinePoisonPills();
      if (outbox.length === 0) return;

      const now = Date.now();
      const batch = outbox.slice(0, BATCH_SIZE);
      for (const event of batch) {
        event.attempts = (event.attempts ?? 0) + 1;
        event.lastAttempt = now;
      }
      saveOutbox();

      try {
        const answer = await sendBatch({ errors: batch, events: batch });
        const acknowledged = new Set(readAcknowledgedIds(answer));
        const before = outbox.length;
        outbox = outbox.filter((event) => !acknowledged.has(event.id));
        const removed = before - outbox.length;
        // Ids this terminal does not hold acknowledge nothing of ours.
        if (removed === 0) throw new Error('Server responded without acknowledged_ids');

        saveOutbox();
        console.log(`[Telemetry] Flushed ${removed} acknowledged events.`);
        failureCount = 0;
        if (outbox.length > 0) scheduleFlush(500);
      } catch {
        failureCount += 1;
        const backoff = Math.min(MAX_BACKOFF_MS, 1000 * 2 ** Math.min(failureCount, 6));
        const delay = backoff + Math.floor(random() * 1000);
        console.warn(`[Telemetry] Flush failed (attempt ${failureCount}). Retrying in ${delay}ms.`);
        scheduleFlush(delay);
      }
    } finally {
      isFlushing = false;
    }
  }

  function attachWindowHooks(): void {
    const previousError = window.onerror;
    window.onerror = function onTelemetryError(message, source, lineno, colno, error) {
      try {
        const text =
          (typeof message === 'string' && message !== '' ? message : undefined) ??
          (error instanceof Error && error.message ? error.message : undefined) ??
          'Uncaught window error';
        enqueue({
          type: 'WindowOnError',
          message: text,
          source: typeof source === 'string' ? source : undefined,
          lineno,
          colno,
          stack: error instanceof Error ? error.stack : undefined,
        });
      } catch {
        // a hook must never throw
      }
      // Returning false lets the platform report the error as well.
      return previousError ? previousError.call(window, message, source, lineno, colno, error) : false;
    };

    const previousRejection = window.onunhandledrejection;
    window.onunhandledrejection = function onTelemetryRejection(event: PromiseRejectionEvent) {
      try {
        const reason: unknown = event?.reason;
        enqueue({
          type: 'UnhandledRejection',
          message: reason instanceof Error ? reason.message : String(reason),
          stack: reason instanceof Error ? reason.stack : undefined,
        });
      } catch {
        // a hook must never throw
      }
      if (previousRejection) return previousRejection.call(window, event);
    };

    const onOnline = () => {
      failureCount = 0;
      scheduleFlush(1000);
    };
    window.addEventListener('online', onOnline);

    cleanups.push(() => {
      window.onerror = previousError;
      window.onunhandledrejection = previousRejection;
      window.removeEventListener('online', onOnline);
    });
  }

  if ((options.attachWindowHooks ?? true) && typeof window !== 'undefined') attachWindowHooks();
  if (options.periodicFlush ?? true) periodic = setInterval(() => void flush(), PERIODIC_FLUSH_MS);

  return {
    enqueue,
    flush,
    getOutbox: () => outbox.map((event) => ({ ...event })),
    getQuarantine: () => quarantine.map((event) => ({ ...event })),
    dispose() {
      if (pendingFlush !== undefined) clearTimeout(pendingFlush);
      if (periodic !== undefined) clearInterval(periodic);
      pendingFlush = undefined;
      periodic = undefined;
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}

// The page's one service, created when the script loads; its hooks go on the window once.
const PAGE_SERVICE = Symbol.for('tamrix.telemetry.service');
type ServiceHolder = typeof globalThis & { [PAGE_SERVICE]?: TelemetryService };

function pageService(): TelemetryService {
  const holder = globalThis as ServiceHolder;
  holder[PAGE_SERVICE] ??= createTelemetryService();
  return holder[PAGE_SERVICE];
}

export const telemetry: TelemetryService = pageService();
