/*
 * The local trail of session events (sign-ins, sign-outs, settings and key changes, lock-outs):
 * a short list in web storage under the current restaurant, oldest first. It never leaves the
 * terminal and is not mirrored to the native store; writing it never fails for the caller.
 */
import { scopedStorageKey } from './scopedStorage';

export const LOCAL_AUDIT_KEY = 'tamrix.audit_logs';
export const LOCAL_AUDIT_MAX_ENTRIES = 500;
export const LOCAL_AUDIT_MAX_DETAILS = 500;

export interface LocalAuditEntry {
  timestamp: number;
  action: string;
  actor: string;
  details?: string;
}

export function logAudit(action: string, actor: string, details?: string): void {
  try {
    const key = scopedStorageKey(LOCAL_AUDIT_KEY);
    const stored = localStorage.getItem(key);
    const parsed: unknown = stored === null ? [] : JSON.parse(stored);
    const entries: LocalAuditEntry[] = Array.isArray(parsed) ? parsed : [];
    const entry: LocalAuditEntry = { timestamp: Date.now(), action, actor };
    if (details !== undefined) entry.details = details.slice(0, LOCAL_AUDIT_MAX_DETAILS);
    entries.push(entry);
    localStorage.setItem(key, JSON.stringify(entries.slice(-LOCAL_AUDIT_MAX_ENTRIES)));
  } catch (error) {
    console.warn('[Audit] Failed to write audit log (localStorage may be full):', error);
  }
}

