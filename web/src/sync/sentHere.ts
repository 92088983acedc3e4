/*
 * Which order and line changes this terminal's cashiers made and the LAN hub took, and when: when a
 * later pull brings a copy that undoes one (a payment taken elsewhere that never saw it), this
 * terminal knows the change for its own and tells its cashier. The queue rows themselves are no
 * record of it: pushed rows are dropped at the queue's clean-up.
 *
 * Reads and writes web storage "tamrix.lan_sent_changes": {"<table>:<id>": {at, table?}}, kept for
 * two days and at most a few thousand entries, newest kept.
 */
import type { SyncQueueRow } from './syncTypes';

export const SENT_HERE_KEY = 'tamrix.lan_sent_changes';

const KEEP_MS = 2 * 24 * 60 * 60 * 1000;
const KEEP_MOST = 3000;

interface SentChange {
  /** When the newest change of the row made here was made (its queue row's time). */
  at: number;
  /** For an order: the table its newest move made here put it at (id, else name). */
  table?: string;
}

type Ledger = Record<string, SentChange>;

function read(): Ledger {
  try {
    const kept = JSON.parse(localStorage.getItem(SENT_HERE_KEY) ?? '{}') as unknown;
    return kept !== null && typeof kept === 'object' && !Array.isArray(kept) ? (kept as Ledger) : {};
  } catch {
    return {};
  }
}

function write(ledger: Ledger): void {
  const since = Date.now() - KEEP_MS;
  const kept = Object.entries(ledger)
    .filter(([, change]) => Number(change?.at) >= since)
    .sort(([, a], [, b]) => b.at - a.at)
    .slice(0, KEEP_MOST);
  try {
    localStorage.setItem(SENT_HERE_KEY, JSON.stringify(Object.fromEntries(kept)));
  } catch {
    // storage refused: a change undone later goes untold, which loses no data
  }
}

function tableOfPayload(payload: string): string | undefined {
  try {
    const parsed = JSON.parse(payload) as Record<string, unknown> | null;
    if (parsed === null || typeof parsed !== 'object') return undefined;
    if (!('table_id' in parsed) && !('table_name' in parsed)) return undefined;
    return String(parsed.table_id ?? '') || String(parsed.table_name ?? '');
  } catch {
    return undefined;
  }
}

/** Notes the order and line queue rows the hub took. */
export function noteSentHere(rows: readonly SyncQueueRow[]): void {
  const relevant = rows.filter((row) => row.entity_type === 'orders' || row.entity_type === 'order_items');
  if (relevant.length === 0) return;
  const ledger = read();
  for (const row of [...relevant].sort((a, b) => Number(a.created_at) - Number(b.created_at))) {
    const key = `${row.entity_type}:${row.entity_id}`;
    const held = ledger[key];
    const at = Math.max(Number(row.created_at) || 0, Number(held?.at) || 0);
    const table = row.entity_type === 'orders' ? (tableOfPayload(row.payload) ?? held?.table) : undefined;
    ledger[key] = table === undefined ? { at } : { at, table };
  }
  write(ledger);
}

/**
 * The change of a row this terminal made and sent that is at least as new as `heldAt` (the copy
 * held here is its own), else null.
 */
export function sentHereSince(table: 'orders' | 'order_items', id: string, heldAt: number): SentChange | null {
  const change = read()[`${table}:${id}`];
  return change && Number(change.at) >= heldAt ? change : null;
}
