/*
 * The runtime-error log: a short list of uncaught errors and unhandled rejections kept in web
 * storage (the health screen shows it), and the reporter that hands it to the cloud every few
 * minutes and clears what was delivered. Texts are redacted before they are stored or sent.
 */
import { apiClient } from '../sync/apiClient';
import { d1Client } from '../sync/d1Client';
import { redactSensitive } from './redact';
import { TELEMETRY_PATH } from './telemetryTransport';

export const RUNTIME_ERRORS_KEY = 'tamrix.runtime_errors';
export const MAX_RUNTIME_ERRORS = 50;
export const DEFAULT_REPORT_INTERVAL_MS = 300000;
export const SCRIPT_ERROR_MESSAGE = 'Script error (details hidden by the browser)';

export interface UncaughtErrorRecord {
  type: 'error';
  message: string;
  stack: string;
  source: string;
  line: number;
  col: number;
  timestamp: number;
}

export interface RejectionRecord {
  type: 'rejection';
  message: string;
  stack: string;
  timestamp: number;
}

export type RuntimeErrorRecord = UncaughtErrorRecord | RejectionRecord;

function redactRecord<T extends RuntimeErrorRecord>(record: T): T {
  const copy = { ...record };
  copy.message = redactSensitive(String(copy.message ?? ''));
  copy.stack = redactSensitive(String(copy.stack ?? ''));
  if (copy.type === 'error') copy.source = redactSensitive(String(copy.source ?? ''));
  return copy;
}

export function recordFromErrorEvent(event: ErrorEvent): UncaughtErrorRecord {
  const error: unknown = event.error;
  return {
    type: 'error',
    message: event.message || SCRIPT_ERROR_MESSAGE,
    stack: error instanceof Error && error.stack ? error.stack : '',
    source: event.filename || 'unknown',
    line: event.lineno ?? 0,
    col: event.colno ?? 0,
    timestamp: Date.now(),
  };
}

export function recordFromRejection(event: PromiseRejectionEvent): RejectionRecord {
  const reason: unknown = event.reason;
  let message = 'Unhandled Promise Rejection';
  if (reason instanceof Error && reason.message) message = reason.message;
  else if (reason !== undefined && reason !== null && String(reason) !== '') message = String(reason);
  return {
    type: 'rejection',
    message,
    stack: reason instanceof Error && reason.stack ? reason.stack : '',
    timestamp: Date.now(),
  };
}

/** The stored list, or null when it is absent, unreadable or not a list (such a list is left alone). */
function readList(): unknown[] | null {
  try {
    const raw = localStorage.getItem(RUNTIME_ERRORS_KEY);
    if (raw === null) return [];
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

/** Appends one record (redacted), keeping the newest 50. */
export function recordRuntimeError(record: RuntimeErrorRecord): void {
  const list = readList();
  if (list === null) return;
  list.push(redactRecord(record));
  try {
    localStorage.setItem(RUNTIME_ERRORS_KEY, JSON.stringify(list.slice(-MAX_RUNTIME_ERRORS)));
  } catch {
    // full storage: this record is lost, the page goes on
  }
}

/** Listens for uncaught errors and rejections on `target`; answers the function that stops. */
export function captureRuntimeErrors(target: Window = window): () => void {
  const onError = (event: ErrorEvent) => recordRuntimeError(recordFromErrorEvent(event));
  const onRejection = (event: PromiseRejectionEvent) => recordRuntimeError(recordFromRejection(event));
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}

function isDelivered(answer: unknown): boolean {
  if (answer === null || typeof answer !== 'object') return false;
  const reply = answer as { status?: unknown; success?: unknown };
  return reply.status === 200 || reply.success === true;
}

/** Drops the delivered records, keeping any that arrived while the report was on its way. */
function removeDelivered(delivered: unknown[]): void {
  const current = readList();
  if (current === null) return;
  const pending = new Map<string, number>();
  for (const record of delivered) {
    const key = JSON.stringify(record);
    pending.set(key, (pending.get(key) ?? 0) + 1);
  }
  const remaining = current.filter((record) => {
    const key = JSON.stringify(record);
    const count = pending.get(key) ?? 0;
    if (count === 0) return true;
    pending.set(key, count - 1);
    return false;
  });
  if (remaining.length === 0) localStorage.removeItem(RUNTIME_ERRORS_KEY);
  else localStorage.setItem(RUNTIME_ERRORS_KEY, JSON.stringify(remaining));
}

let isReporting = false;

async function reportErrors(): Promise<void> {
  if (isReporting) return;
  if (typeof navigator !== 'undefined' && navigator.onLine === false) return;
  isReporting = true;
  try {
    const list = readList();
    if (list === null || list.length === 0) return;
    // Records written before redaction existed are scrubbed on their way out.
    const body = {
      errors: list.map((record) =>
        record !== null && typeof record === 'object' ? redactRecord(record as RuntimeErrorRecord) : record,
      ),
    };

    let delivered = false;
    try {
      delivered = isDelivered(await apiClient.post(TELEMETRY_PATH, body));
    } catch {
      try {
        delivered = isDelivered(await d1Client.post(TELEMETRY_PATH, body));
      } catch {
        // kept for the next round
      }
    }
    if (!delivered) return;
    removeDelivered(list);
    console.log(`[Telemetry] Reported ${list.length} client runtime errors to server.`);
  } catch (error) {
    console.warn('[Telemetry] Runtime error report failed:', error);
  } finally {
    isReporting = false;
  }
}

export const runtimeErrorReporter = {
  reportErrors,
  /** Reports now and then every interval; answers the function that stops the interval. */
  startReporting(intervalMs: number = DEFAULT_REPORT_INTERVAL_MS): () => void {
    void runtimeErrorReporter.reportErrors();
    const timer = setInterval(() => void runtimeErrorReporter.reportErrors(), intervalMs);
    return () => clearInterval(timer);
  },
};
