/*
 * What every preparation step of the pull shares: the pull's restaurant, the reading and
 * re-owning of local rows by the pulled ids, the batch steps, value readers that turn odd cloud
 * values into defaults, and the common procedure (match by id, conflict rule, update or create,
 * soft delete) that most tables follow. Reads the local tables through `db_execute_raw` (table
 * names only from the fixed list of synchronised tables, ids always as parameters, in slices).
 */
import { database, getActiveRestaurantId, type PreparedOperation, type WriteScope } from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { getTimestamp, shouldOverwrite } from './syncConflict';
import { chunked, placeholders, updateStep } from './syncQueue';
import { isSyncedTable, type SyncedTable } from './syncTypes';

export type CloudRow = Record<string, unknown>;
export type PendingSet = ReadonlySet<string>;
export const EMPTY_PENDING: PendingSet = new Set<string>();

export interface PrepareContext {
  /** "auth.restaurant_id", else "restaurant.id"; empty when none is known. */
  restaurantId: string;
  now: number;
}

export function pullContext(): PrepareContext {
  let restaurantId = '';
  try {
    restaurantId = localStorage.getItem('auth.restaurant_id') || localStorage.getItem('restaurant.id') || '';
  } catch {
    // no storage: rows keep the restaurant the data bridge gives them
  }
  return { restaurantId, now: Date.now() };
}

// ---- Values ---------------------------------------------------------------------------------

export const isBlank = (value: unknown) => value === undefined || value === null || value === '';

/** 1/0-style flags: true, 1, "1" and "true" are on; a missing flag keeps the column's default (on). */
export function toBool(value: unknown): boolean {
  if (value === undefined || value === null) return true;
  return value === true || value === 1 || value === '1' || value === 'true';
}

/** A finite number, else `fallback`. */
export function toNumber<T>(value: unknown, fallback: T): number | T {
  if (isBlank(value) || typeof value === 'boolean') return fallback;
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

export const nullIfEmpty = (value: unknown) => (isBlank(value) ? null : value);

/** The first member of `row` among `names` that is present (not undefined or null). */
export function firstOf(row: CloudRow, ...names: string[]): unknown {
  for (const name of names) if (row[name] !== undefined && row[name] !== null) return row[name];
  return undefined;
}

export const cloudUpdatedAt = (cloud: CloudRow) => getTimestamp(cloud.updated_at ?? cloud.updatedAt);

/** The cloud row's members named in `columns`, as they came (absent ones left out). */
export function copyColumns(cloud: CloudRow, columns: readonly string[]): Row {
  const fields: Row = {};
  for (const column of columns) if (cloud[column] !== undefined) fields[column] = cloud[column];
  return fields;
}

// ---- Steps ----------------------------------------------------------------------------------

export function createStep(table: string, id: string, fields: Row): PreparedOperation {
  return { action: 'create', table, id, record: { ...fields, id } };
}

export function deleteStep(table: string, id: string): PreparedOperation {
  return { action: 'delete', table, id };
}

export { updateStep };

// ---- Local rows -----------------------------------------------------------------------------

function safeTable(table: string): SyncedTable {
  // Names reach the statement text, so only the fixed list passes.
  if (!isSyncedTable(table)) throw new Error(`Not a synchronised table: ${table}`);
  return table;
}

export const idsOf = (rows: readonly CloudRow[]) =>
  [...new Set(rows.map((row) => row.id).filter((id): id is string | number => !isBlank(id)).map(String))];

/**
 * Gives rows that carry the pulled ids (as id or server_id) the pull's restaurant before the local
 * rows are read, so rows kept under another or an empty restaurant are found. A failure is logged.
 */
export async function ensureIdsHaveRestaurantId(table: string, ids: readonly string[], restaurantId: string, tx?: WriteScope): Promise<void> {
  if (!restaurantId || ids.length === 0) return;
  try {
    const name = safeTable(table);
    for (const slice of chunked(ids)) {
      const list = placeholders(slice.length);
      await (tx ?? database).executeRaw(`UPDATE ${name} SET restaurant_id = ? WHERE id IN (${list}) OR server_id IN (${list})`, [
        restaurantId,
        ...slice,
        ...slice,
      ]);
    }
  } catch (error) {
    console.warn(`[SyncService] Failed to pre-update restaurantId on ${table}:`, error);
  }
}

export interface LocalReadOptions {
  /** Only rows whose id or server_id is one of these (all rows when absent). */
  ids?: readonly string[];
  /** Column whose value must be one of `ids` besides id and server_id (order lines by order). */
  alsoByColumn?: { column: 'order_id'; values: readonly string[] };
  includeDeleted?: boolean;
  /** False for tables without a server_id column: the ids match `id` only. */
  matchServerId?: boolean;
  /** Every restaurant's rows: an existence check for ids, which are unique across restaurants. */
  anyRestaurant?: boolean;
}

/** Local rows of the current restaurant (as the data bridge scopes its queries). */
export async function readLocalRows(table: string, options: LocalReadOptions = {}): Promise<Row[]> {
  const name = safeTable(table);
  const restaurantId = options.anyRestaurant ? '' : getActiveRestaurantId();
  const base: string[] = [];
  const baseParams: unknown[] = [];
  if (restaurantId) {
    base.push('restaurant_id = ?');
    baseParams.push(restaurantId);
  }
  if (!options.includeDeleted) base.push('deleted_at IS NULL');
  const where = (extra: string) => [...base, extra].filter(Boolean).join(' AND ');
  const run = async (extra: string, params: unknown[]) => {
    const clause = where(extra);
    const answer = await database.executeRaw(`SELECT * FROM ${name}${clause ? ` WHERE ${clause}` : ''}`, [...baseParams, ...params]);
    return Array.isArray(answer) ? (answer as Row[]) : [];
  };

  if (!options.ids) return run('', []);
  const found = new Map<string, Row>();
  const keep = (rows: Row[]) => rows.forEach((row) => found.set(String(row.id), row));
  for (const slice of chunked(options.ids)) {
    const list = placeholders(slice.length);
    if (options.matchServerId === false) keep(await run(`id IN (${list})`, slice));
    else keep(await run(`(id IN (${list}) OR server_id IN (${list}))`, [...slice, ...slice]));
  }
  if (options.alsoByColumn) {
    for (const slice of chunked(options.alsoByColumn.values)) {
      keep(await run(`${options.alsoByColumn.column} IN (${placeholders(slice.length)})`, slice));
    }
  }
  return [...found.values()];
}

/** Local rows by server_id and by id (server_id first: it is the cloud's id). */
export class LocalIndex {
  private readonly byServerId = new Map<string, Row>();
  private readonly byId = new Map<string, Row>();

  constructor(rows: readonly Row[]) {
    for (const row of rows) {
      if (!isBlank(row.server_id)) this.byServerId.set(String(row.server_id), row);
      if (!isBlank(row.id)) this.byId.set(String(row.id), row);
    }
  }

  find(cloudId: string): Row | undefined {
    return this.byServerId.get(cloudId) ?? this.byId.get(cloudId);
  }

  findById(id: string): Row | undefined {
    return this.byId.get(id);
  }

  findByServerId(id: string): Row | undefined {
    return this.byServerId.get(id);
  }
}

// ---- The common procedure -------------------------------------------------------------------

export interface CommonTable {
  table: SyncedTable;
  /** Rows carrying the pulled ids are given the pull's restaurant first. */
  reown: boolean;
  /** "all": every local row, deleted ones included; "byIds": undeleted rows of the pulled ids. */
  read: 'all' | 'byIds' | 'byIdsWithDeleted';
  /** The cloud row's columns written locally (server_id and updated_at are added). */
  map: (cloud: CloudRow, local: Row | undefined, context: PrepareContext) => Row;
  /** A second way to find the local row when the ids do not match. */
  fallback?: (rows: readonly Row[]) => (cloud: CloudRow, mapped: Row) => Row | undefined;
  /** Pending also when the matched local row's own id has unsynced changes. */
  pendingByLocalId?: boolean;
  /** Called for each update or create built, with the cloud row (staff permissions). */
  onWrite?: (cloud: CloudRow, local: Row | undefined) => void;
  /** Extra fields of a create only. */
  createDefaults?: (cloud: CloudRow) => Row;
}

export async function prepareCommon(spec: CommonTable, rows: readonly CloudRow[], pending: PendingSet = EMPTY_PENDING, tx?: WriteScope): Promise<PreparedOperation[]> {
  if (!rows || rows.length === 0) return [];
  const context = pullContext();
  const ids = idsOf(rows);
  if (spec.reown) await ensureIdsHaveRestaurantId(spec.table, ids, context.restaurantId, tx);

  const local =
    spec.read === 'all'
      ? await readLocalRows(spec.table, { includeDeleted: true })
      : await readLocalRows(spec.table, { ids, includeDeleted: spec.read === 'byIdsWithDeleted' });
  const index = new LocalIndex(local);
  const fallback = spec.fallback?.(local);

  const steps: PreparedOperation[] = [];
  for (const cloud of rows) {
    if (isBlank(cloud.id)) continue;
    const cloudId = String(cloud.id);
    const mapped = spec.map(cloud, undefined, context);
    const match = index.find(cloudId) ?? fallback?.(cloud, mapped);

    if (!isBlank(cloud.deleted_at)) {
      if (match) steps.push(deleteStep(spec.table, String(match.id)));
      continue;
    }
    const isPending = pending.has(cloudId) || (spec.pendingByLocalId === true && match !== undefined && pending.has(String(match.id)));
    const fields = { ...spec.map(cloud, match, context), server_id: cloudId, updated_at: cloudUpdatedAt(cloud) };
    if (match) {
      if (!shouldOverwrite(match, cloud, spec.table, isPending)) continue;
      spec.onWrite?.(cloud, match);
      steps.push(updateStep(spec.table, String(match.id), fields));
    } else {
      spec.onWrite?.(cloud, undefined);
      steps.push(createStep(spec.table, cloudId, { ...spec.createDefaults?.(cloud), ...fields }));
    }
  }
  return steps;
}
