/*
 * The conflict rule of the pull: whether a cloud row may overwrite its local twin, and the
 * reading of the many time formats the cloud and older terminals send.
 */

const SECONDS_FROM = 1_000_000_000;
const SECONDS_BELOW = 10_000_000_000;
/** A pending local edit loses only to a cloud version more than this much newer. */
export const OVERWRITE_WINDOW_MS = 10_000;

const TERMINAL_ORDER_STATUSES = new Set(['PAID', 'CANCELLED', 'VOIDED', 'MERGED', 'CLOSED']);
const LIVE_ORDER_STATUSES = new Set(['ACTIVE', 'BILLED', 'ON_HOLD', 'PENDING_ACCEPTANCE']);

type Row = Record<string, unknown>;

function fromSeconds(value: number): number {
  return value >= SECONDS_FROM && value < SECONDS_BELOW ? value * 1000 : value;
}

/** Epoch ms of a number (seconds are recognised), a date text, or `fallback` (now) when blank or unreadable. */
export function getTimestamp(value: unknown, fallback: number = Date.now()): number {
  if (value === undefined || value === null || value === '') return fallback;
  if (typeof value === 'number') return Number.isFinite(value) ? fromSeconds(value) : fallback;
  if (typeof value === 'string') {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? fallback : fromSeconds(parsed);
  }
  return fallback;
}

const upper = (value: unknown) => String(value ?? '').toUpperCase();
const updatedAtOf = (row: Row) => row.updated_at ?? row.updatedAt;

/**
 * Whether another copy, made at `copyTime`, may replace a row edited here at `localTime` (both
 * epoch ms): the same version, or one more than the skew window newer. Two terminals' clocks may
 * differ by a few seconds, so a copy only a little newer than the local edit is not taken as later.
 */
export function copyOutdatesEdit(copyTime: number, localTime: number): boolean {
  return copyTime === localTime || copyTime - localTime > OVERWRITE_WINDOW_MS;
}

/**
 * True when the cloud row may be written over the local one. Finished local orders never go back
 * to a live status; a pending local edit keeps a billed or accepted order from stepping back and
 * otherwise wins unless the cloud's version is the same or more than 10 s newer.
 */
export function shouldOverwrite(local: Row | null | undefined, cloud: Row, tableName: string, hasPendingChange: boolean): boolean {
  if (!local) return true;
  const id = String(cloud.id ?? local.id ?? '');
  const localStatus = upper(local.status);
  const cloudStatus = upper(cloud.status);

  if (tableName === 'orders' && TERMINAL_ORDER_STATUSES.has(localStatus) && LIVE_ORDER_STATUSES.has(cloudStatus)) {
    console.log(
      `[Sync Conflict Resolved] Table: orders, ID: ${id}. Terminal local status ${localStatus} protected from stale server status ${cloudStatus} (hasPending=${hasPendingChange}).`,
    );
    return false;
  }
  if (!hasPendingChange) return true;

  if (tableName === 'orders') {
    const stepsBack =
      (localStatus === 'ACTIVE' && cloudStatus === 'PENDING_ACCEPTANCE') ||
      (localStatus === 'BILLED' && (cloudStatus === 'ACTIVE' || cloudStatus === 'ON_HOLD' || cloudStatus === 'PENDING_ACCEPTANCE'));
    if (stepsBack) {
      console.log(
        `[Sync Conflict Resolved] Table: orders, ID: ${id}. Pending local status ${localStatus} kept over server status ${cloudStatus}.`,
      );
      return false;
    }
  }

  const now = Date.now();
  const cloudTime = getTimestamp(updatedAtOf(cloud), now);
  const localTime = getTimestamp(updatedAtOf(local), now);
  if (copyOutdatesEdit(cloudTime, localTime)) return true;
  console.log(
    `[Sync Conflict Resolved] Table: ${tableName}, ID: ${id}. Pending local edit (${localTime}) kept over server version (${cloudTime}).`,
  );
  return false;
}

const CANCEL_STATUSES = new Set(['CANCELLED', 'VOIDED']);
const settleIdOf = (row: Row) => String(row.settle_id ?? row.settleId ?? '');

/**
 * True when a copy that came through the LAN hub may be written over the local row: a newer copy,
 * except one that would put a finished order back into a live state; and a finished copy of an
 * order still live here, whatever its time, so every terminal ends with the order settled. The
 * hub's rule for payments holds here too: a paid copy replaces a cancelled or voided one, and a
 * cancel or void never replaces a paid order unless it undoes that very settle.
 */
export function isNewerCopy(local: Row, incoming: Row, tableName: string): boolean {
  if (tableName === 'orders') {
    const localStatus = upper(local.status);
    const incomingStatus = upper(incoming.status);
    if (TERMINAL_ORDER_STATUSES.has(localStatus) && LIVE_ORDER_STATUSES.has(incomingStatus)) return false;
    if (LIVE_ORDER_STATUSES.has(localStatus) && TERMINAL_ORDER_STATUSES.has(incomingStatus)) return true;
    if (CANCEL_STATUSES.has(localStatus) && incomingStatus === 'PAID') return true;
    if (localStatus === 'PAID' && TERMINAL_ORDER_STATUSES.has(incomingStatus) && incomingStatus !== 'PAID') {
      const settle = settleIdOf(local);
      if (settle === '' || settle !== settleIdOf(incoming)) return false;
    }
  }
  const incomingTime = getTimestamp(updatedAtOf(incoming), Number.NaN);
  const localTime = getTimestamp(updatedAtOf(local), 0);
  return incomingTime > localTime;
}

/** The first row of each id; rows without an id all stay. */
export function deduplicateRows<T extends Row>(rows: readonly T[]): T[] {
  const seen = new Set<unknown>();
  return rows.filter((row) => {
    const id = row?.id;
    if (id === undefined || id === null || id === '') return true;
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });
}
