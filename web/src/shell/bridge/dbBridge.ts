// The record layer every service uses to reach the database: collections per table, queries
// scoped to the active restaurant, self-saving records, batches, and serial write transactions
// built from savepoints. Every command goes to the core through `window.electronAPI.db`.
import { Q, type Clause } from './dbClauses';
import { commandsInFlight, getActiveRestaurantId, getNativeDb, isScopeExempt, noCommandInFlight, withDbRetry } from './dbAccess';
import type { BatchOperation, QueryCondition, QueryOptions, Row, WhereCondition, WriteResult } from './nativeTypes';

export { Q };
export type { Clause, ColumnsClause, Comparison, GroupMember, LimitClause, SortClause } from './dbClauses';
export { getActiveRestaurantId, getNativeDb, withDbRetry } from './dbAccess';

// ---- Records ----------------------------------------------------------------------------

export type PreparedOperation =
  | { action: 'create'; table: string; record: Row; id: string }
  | { action: 'update'; table: string; record: ModelRecord; id: string }
  | { action: 'delete'; table: string; id: string; record?: undefined };

/** Every own column of a record, as sent by `update`: the core ignores keys that are no column. */
function columnsOf(record: ModelRecord): Row {
  const data: Row = {};
  for (const [key, value] of Object.entries(record)) {
    if (key === 'tableName' || key === 'id' || typeof value === 'function') continue;
    data[key] = value;
  }
  return data;
}

function touch(record: Row): void {
  const now = Date.now();
  record.updated_at = now;
  record.updatedAt = now;
}

const ROW_BEFORE = Symbol('rowBefore');

/**
 * Keeps on a prepared record the row as it read before the change, for the queued row of the change
 * (what each changed column started from). Non-enumerable: never written, serialised or copied.
 */
export function rememberRowBefore(record: object, before: Row): void {
  const columns: Row = { ...before };
  delete columns.tableName;
  Object.defineProperty(record, ROW_BEFORE, { value: columns, enumerable: false, configurable: true });
}

/** The row a prepared record was changed from, when it was prepared as a change of a read row. */
export function rowBeforeOf(record: object): Readonly<Row> | undefined {
  return (record as { [ROW_BEFORE]?: Row })[ROW_BEFORE];
}

/** One row of a table; its columns are own properties, so serialising it gives the row. */
export class ModelRecord {
  declare tableName: string;
  declare id: string;
  [column: string]: unknown;

  constructor(tableName: string, row: Row = {}) {
    this.tableName = tableName;
    for (const [key, value] of Object.entries(row)) {
      if (key !== 'tableName') this[key] = value;
    }
  }

  /** Saves every column; `tx` puts the call inside that write (else it waits for an owned write to end). */
  async update(builder: (record: this) => void, tx?: WriteScope): Promise<this> {
    const db = getNativeDb();
    await dbBridge.turnFor(tx);
    touch(this);
    builder(this);
    const data = columnsOf(this);
    await dbBridge.sendInTurn(tx, () => db.update(this.tableName, this.id, data));
    return this;
  }

  prepareUpdate(builder: (record: ModelRecord) => void): PreparedOperation {
    const copy = new ModelRecord(this.tableName, { ...this });
    rememberRowBefore(copy, this);
    touch(copy);
    builder(copy);
    return { action: 'update', table: this.tableName, record: copy, id: this.id };
  }

  /**
   * An update that sends only `columns` (and the row's restaurant), leaving every other column as
   * stored: what background writers use, so a row read a moment ago never overwrites a newer edit.
   */
  prepareColumnsUpdate(columns: Row): PreparedOperation {
    const now = Date.now();
    const record = new ModelRecord(this.tableName, {
      id: this.id,
      restaurant_id: this.restaurant_id,
      updated_at: now,
      updatedAt: now,
      ...columns,
    });
    if (columns.updated_at !== undefined && columns.updatedAt === undefined) record.updatedAt = columns.updated_at;
    return { action: 'update', table: this.tableName, record, id: this.id };
  }

  async markAsDeleted(tx?: WriteScope): Promise<boolean> {
    const db = getNativeDb();
    return dbBridge.sendInTurn(tx, () => db.delete(this.tableName, this.id, true));
  }

  async destroyPermanently(tx?: WriteScope): Promise<boolean> {
    const db = getNativeDb();
    return dbBridge.sendInTurn(tx, () => db.delete(this.tableName, this.id, false));
  }

  // In a batch both are one delete; the core decides whether the table deletes softly.
  prepareMarkAsDeleted(): PreparedOperation {
    return { action: 'delete', table: this.tableName, id: this.id };
  }

  prepareDestroyPermanently(): PreparedOperation {
    return { action: 'delete', table: this.tableName, id: this.id };
  }
}

// ---- Queries ----------------------------------------------------------------------------

/** A clause, a list of conditions taken as they are, or nothing (so `cond && Q.where(...)` works). */
export type QueryClause = Clause | QueryCondition[] | null | undefined | false;

export type ScopedQueryOptions = QueryOptions & { where: QueryCondition[] };

function namesRestaurant(condition: unknown): boolean {
  if (condition === null || typeof condition !== 'object') return false;
  const field = (condition as { field?: unknown }).field;
  return field === 'restaurant_id' || field === 'restaurantId';
}

/**
 * The condition that limits a query to the active restaurant, or null when the table is shared,
 * no restaurant is active, or a top-level condition already names the restaurant (which lets a
 * service read another restaurant's rows on purpose). A restaurant condition inside a group does
 * not count: it may be one alternative of an OR.
 */
export function restaurantScopeClause(table: string, where: unknown[]): WhereCondition | null {
  if (isScopeExempt(table)) return null;
  const restaurantId = getActiveRestaurantId();
  if (!restaurantId || where.some(namesRestaurant)) return null;
  return { type: 'where', field: 'restaurant_id', operator: 'eq', value: restaurantId };
}

function debugLog(label: string, table: string, options: unknown): void {
  if (typeof window !== 'undefined' && window.DEBUG_DB_BRIDGE) {
    console.log(`[dbBridge] ${label} ${table} with options:`, JSON.stringify(options));
  }
}

/** A compact answer: the column names once, then each row's values in the columns' order. */
export interface RowTable {
  columns: string[];
  rows: unknown[][];
}

/** The rows of a compact answer ({columns, rows: [[values]]}); an answer of row objects is taken as it is. */
function rowsOfTable(answer: unknown): Row[] {
  if (Array.isArray(answer)) return answer as Row[];
  const { columns, rows } = answer as RowTable;
  return rows.map((values) => {
    const row: Row = {};
    for (let i = 0; i < columns.length; i += 1) row[columns[i]] = values[i];
    return row;
  });
}

export class Query {
  private readonly clauses: QueryClause[];

  constructor(
    readonly tableName: string,
    clauses: QueryClause[] = [],
  ) {
    this.clauses = [...clauses];
  }

  addClauses(list: QueryClause[]): this {
    this.clauses.push(...list);
    return this;
  }

  buildOptions(): ScopedQueryOptions {
    const where: QueryCondition[] = [];
    let orderBy: ScopedQueryOptions['orderBy'];
    let limit: number | undefined;
    let hasLimit = false;
    let columns: string[] | undefined;

    for (const clause of this.clauses) {
      if (!clause) continue;
      if (Array.isArray(clause)) {
        where.push(...clause);
      } else if (clause.type === 'where' || clause.type === 'and' || clause.type === 'or') {
        where.push(clause);
      } else if (clause.type === 'sortBy') {
        orderBy = { field: clause.field, direction: clause.direction };
      } else if (clause.type === 'limit') {
        limit = clause.value;
        hasLimit = true;
      } else if (clause.type === 'columns') {
        columns = clause.names;
      }
    }

    const scope = restaurantScopeClause(this.tableName, where);
    if (scope) where.push(scope);

    const options: ScopedQueryOptions = { where };
    if (orderBy) options.orderBy = orderBy;
    if (hasLimit) options.limit = limit;
    if (columns && columns.length > 0) options.columns = [...columns];
    return options;
  }

  async fetch(): Promise<ModelRecord[]> {
    const rows = await this.read(this.buildOptions());
    return rows.map((row) => new ModelRecord(this.tableName, row));
  }

  /**
   * The rows themselves, for reads that only look: building a record for each of thousands of
   * rows costs more than the read. A read that names its columns has them answered as one table,
   * each name sent once instead of in every row, and rebuilds the rows from it.
   */
  async fetchRows(): Promise<Row[]> {
    const options = this.buildOptions();
    if (!options.columns) return this.read(options);
    return rowsOfTable(await this.read({ ...options, compact: true }));
  }

  /**
   * The named columns as one table, for a read of tens of thousands of rows that builds its own
   * shape from each row's values: no row object is made in between. An answer of row objects is
   * turned into the table.
   */
  async fetchTable(): Promise<RowTable> {
    const options = this.buildOptions();
    const { columns } = options;
    if (!columns) throw new Error('A table read names its columns');
    const answer: unknown = await this.read({ ...options, compact: true });
    if (!Array.isArray(answer)) return answer as RowTable;
    return { columns, rows: (answer as Row[]).map((row) => columns.map((name) => row[name])) };
  }

  private read(options: ScopedQueryOptions): Promise<Row[]> {
    const db = getNativeDb();
    debugLog('Querying', this.tableName, options);
    return withDbRetry(() => db.query(this.tableName, options));
  }

  async fetchCount(): Promise<number> {
    const db = getNativeDb();
    const { columns: _columns, ...options } = this.buildOptions();
    debugLog('Counting', this.tableName, options);
    return withDbRetry(() => db.count(this.tableName, options));
  }
}

// ---- Collections ------------------------------------------------------------------------

export function newUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  // randomUUID needs a secure context; getRandomValues does not.
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

const isUnset = (value: unknown) => value === undefined || value === null;

export type RecordBuilder = (record: Row) => void;

export class Collection {
  constructor(readonly tableName: string) {}

  query(...clauses: QueryClause[]): Query {
    return new Query(this.tableName, clauses);
  }

  /** A lookup by id is deliberately unscoped: ids are unique across restaurants. */
  async find(id: string): Promise<ModelRecord> {
    const db = getNativeDb();
    const rows = await withDbRetry(() => db.query(this.tableName, { where: { id } }));
    if (!Array.isArray(rows) || rows.length === 0) {
      throw new Error(`Record not found in ${this.tableName} for id ${id}`);
    }
    return new ModelRecord(this.tableName, rows[0]);
  }

  async create(builder: RecordBuilder = () => undefined, tx?: WriteScope): Promise<ModelRecord> {
    const db = getNativeDb();
    await dbBridge.turnFor(tx);
    const record = this.buildNewRecord(builder);
    const saved = await dbBridge.sendInTurn(tx, () => db.insert(this.tableName, record));
    return new ModelRecord(this.tableName, saved);
  }

  prepareCreate(builder: RecordBuilder = () => undefined): PreparedOperation {
    const record = this.buildNewRecord(builder);
    return { action: 'create', table: this.tableName, record, id: record.id as string };
  }

  private buildNewRecord(builder: RecordBuilder): Row {
    const restaurantId = getActiveRestaurantId();
    const now = Date.now();
    const record: Row = {
      id: newUuid(),
      restaurant_id: restaurantId,
      restaurantId,
      created_at: now,
      createdAt: now,
      updated_at: now,
      updatedAt: now,
    };
    builder(record);
    if (this.tableName === 'sync_queue') {
      // Services write the camelCase names; the table's columns are the snake_case ones.
      if (!isUnset(record.entityType) && isUnset(record.entity_type)) record.entity_type = record.entityType;
      if (!isUnset(record.entityId) && isUnset(record.entity_id)) record.entity_id = record.entityId;
    }
    return record;
  }
}

// ---- The database object ----------------------------------------------------------------

type BatchItem = PreparedOperation | ModelRecord;

const isBlank = (value: unknown) => value === undefined || value === null || value === '';

const WRITING_STATEMENT = /^\s*(insert|update|delete|replace|create|drop|alter)\b/i;

function toBatchOperation(item: BatchItem, restaurantId: string): BatchOperation {
  let operation: BatchOperation;
  if (item instanceof ModelRecord) {
    operation = { type: 'delete', table: item.tableName, id: item.id, data: item };
  } else {
    const type = item.action === 'create' ? 'insert' : item.action === 'update' ? 'update' : 'delete';
    operation = { type, table: item.table, id: item.id };
    if (item.record !== undefined) operation.data = item.record;
  }

  // Every business row belongs to a restaurant: fill it where the record carries none.
  const record = operation.data as Row | undefined;
  const unscoped = record && isBlank(record.restaurant_id) && isBlank(record.restaurantId);
  if (record && unscoped && restaurantId && !isScopeExempt(operation.table)) {
    record.restaurant_id = restaurantId;
    record.restaurantId = restaurantId;
  }
  return operation;
}

/**
 * The handle of one open write, given to its function. Calls made with it run inside that write
 * and share its outcome; nothing else does.
 */
export interface WriteScope {
  /** A nested write: runs at once inside this one, with no savepoint of its own. */
  write<T>(work: (tx: WriteScope) => T | Promise<T>): Promise<T>;
  batch(...operations: Array<BatchItem | Array<BatchItem | BatchItem[]>>): Promise<boolean>;
  executeRaw(sql: string, params?: unknown[]): Promise<Row[] | WriteResult>;
}

type WriteWork<T> = (tx: WriteScope) => T | Promise<T>;

/** The write whose savepoint is open. */
interface OpenWrite {
  scope: WriteScope;
  /**
   * Owned: its function takes the handle, so only calls given it belong to the write, and
   * unrelated work waits for it to end. Shared: its function takes no handle (the older form),
   * so anything started while it is open runs inside it and shares its outcome. An owned write
   * found stuck becomes shared (see `waitForEnd`).
   */
  owned: boolean;
  ended: Promise<void>;
  /** When it last sent a statement: a write waited on that sends none is stuck, not busy. */
  lastActive: number;
}

/**
 * How long a call may wait on an owned write that sends nothing before the page logs it and lets
 * the call in: such a write is almost surely waiting on a call inside it that forgot its handle.
 */
export const STUCK_WRITE_MS = 10_000;

// The frames every write's function runs under. Their names are looked for in a waiting call's
// async stack: a call made inside a write that waits for that write would wait for ever. They are
// methods so that their names survive the build's minifier, where plain function names do not.
const writeBodies = {
  async tamrixOwnedWriteBody<T>(work: WriteWork<T>, scope: WriteScope): Promise<T> {
    return await work(scope);
  },
  async tamrixSharedWriteBody<T>(work: WriteWork<T>, scope: WriteScope): Promise<T> {
    return await work(scope);
  },
};
const OWNED_WRITE_FRAMES = ['tamrixOwnedWriteBody'];
const ANY_WRITE_FRAMES = ['tamrixOwnedWriteBody', 'tamrixSharedWriteBody'];

function stackHasFrame(frames: readonly string[]): boolean {
  const limit = Error.stackTraceLimit;
  Error.stackTraceLimit = Infinity;
  try {
    const stack = new Error().stack ?? '';
    return frames.some((frame) => stack.includes(frame));
  } finally {
    Error.stackTraceLimit = limit;
  }
}

/** Throws, in development and tests, when a call about to wait for the open write was made inside it. */
function refuseWaitOnOwnWrite(frames: readonly string[] = OWNED_WRITE_FRAMES): void {
  if (!import.meta.env.DEV || !stackHasFrame(frames)) return;
  throw new Error('[dbBridge] A call inside a write was not given its handle and would wait for that write for ever: pass the write\'s tx');
}

function writeAloneInsideWrite(caller: string): Error {
  return new Error(
    `[dbBridge] ${caller} asked for a write of its own from inside another write, which would wait for that write for ever: pass the write's tx instead`,
  );
}

/**
 * Resolves in a later task, after every promise continuation now pending. A message, not a timer:
 * a hidden window's timers are slowed to once a second, which would stall a background pass.
 */
function nextTask(): Promise<void> {
  if (typeof MessageChannel !== 'function') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

class DatabaseBridge {
  private readonly collections = new Map<string, Collection>();
  private readonly writeListeners = new Set<() => void>();
  private openWrite: OpenWrite | null = null;
  private writeQueue: Promise<void> = Promise.resolve();
  /** Outermost writes queued or open; background readers hold back their next read while any is. */
  private writesAhead = 0;
  private noWriteWaiters: Array<() => void> = [];
  /** The last background read handed out; the next waits for it. */
  private backgroundTurn: Promise<unknown> = Promise.resolve();

  getCollection(table: string): Collection {
    let collection = this.collections.get(table);
    if (!collection) {
      collection = new Collection(table);
      this.collections.set(table, collection);
    }
    return collection;
  }

  /**
   * Runs `work` as one transaction and answers its result. Outermost writes run one after
   * another in call order, each inside its own savepoint. A function that takes the handle
   * (`async (tx) => ...`) owns its write: its own calls pass `tx` along (`tx.batch`,
   * `record.update(b, tx)`, `collection.create(b, tx)`, `tx.write`), and every unrelated write
   * or record call waits for it to end instead of joining it, so a failure here never undoes
   * someone else's acknowledged work. A function that takes no handle shares its write with
   * anything started while it is open; background work therefore uses `writeAlone`.
   */
  write<T>(work: WriteWork<T>, within?: WriteScope): Promise<T> {
    const open = this.openWrite;
    if (open && (within === open.scope || (!within && !open.owned))) return runInline(work, open.scope);
    if (!open?.owned) return this.enqueue(work, work.length > 0);
    try {
      refuseWaitOnOwnWrite();
    } catch (error) {
      return Promise.reject(error);
    }
    return this.writeAfter(open, work);
  }

  /**
   * Queues `work` behind the owned write `open`; should that write get stuck meanwhile (and so
   * turn shared), runs `work` inside it instead, and its queued turn does nothing.
   */
  private async writeAfter<T>(open: OpenWrite, work: WriteWork<T>): Promise<T> {
    let joined = false;
    const turn = this.enqueue(work, work.length > 0, () => joined);
    // The caller gets this promise's outcome below; marked handled so an early failure is not reported twice.
    turn.catch(() => undefined);
    await this.waitForEnd(open);
    if (this.openWrite !== open || open.owned) return turn;
    joined = true;
    return runInline(work, open.scope);
  }

  /**
   * For background work (the pull, stream messages, print marks, table clean-up): waits for any
   * open write to end, then runs `work` in a write of its own, which it owns. It never joins a
   * write, so a cashier's failing write cannot undo it, nor it the cashier's. Called from inside a
   * write it could never start: it fails at once, naming `caller`, where the engine keeps async
   * stacks, and elsewhere as soon as the owned write it waits on has sent nothing for
   * STUCK_WRITE_MS.
   */
  writeAlone<T>(work: WriteWork<T>, caller = 'Background work'): Promise<T> {
    const open = this.openWrite;
    if (open && stackHasFrame(ANY_WRITE_FRAMES)) return Promise.reject(writeAloneInsideWrite(caller));
    if (!open?.owned) return this.enqueue(work, true);
    let gaveUp = false;
    const turn = this.enqueue(work, true, () => gaveUp);
    // The caller gets this promise's outcome below; marked handled so a failure is not reported twice.
    turn.catch(() => undefined);
    return this.foundStuck(open).then((stuck) => {
      if (!stuck) return turn;
      gaveUp = true;
      throw writeAloneInsideWrite(caller);
    });
  }

  /**
   * Runs `work` (a command that changes the database without a savepoint of ours, such as the
   * sign-out wipe) once every write queued before it has ended, and holds back later writes until it
   * is done: a wipe that ran inside an open write would be undone when that write rolls back.
   */
  betweenWrites<T>(work: () => Promise<T>): Promise<T> {
    return this.queueWrite(work);
  }

  /**
   * Resolves once no write is queued or open. A long background pass of reads (the suggestions'
   * training) awaits it before each read: the core runs one command at a time, so a read sent
   * while a cashier's write waits would hold that write's statements back for the whole read.
   */
  noWriteWaiting(): Promise<void> {
    if (this.writesAhead === 0) return Promise.resolve();
    return new Promise((resolve) => this.noWriteWaiters.push(resolve));
  }

  /**
   * Runs `read` (one bounded read of a background pass: the push's walk of the outbox, the queue
   * count, the suggestions' training) once the cashier's side is quiet, one such read at a time.
   * The core runs the page's commands one at a time in the order sent, so a background read sent
   * just before a cashier's command holds that command for its whole length: the reads never go
   * two at once, never while a write is queued or open or another command of the bridge is out,
   * and never in the same turn as the answer that ended those, whose caller (the KOT's print after
   * its order, the write after a read) sends its next command first.
   */
  readInBackground<T>(read: () => Promise<T>): Promise<T> {
    const turn = this.backgroundTurn.then(() => this.cashierQuiet()).then(read);
    this.backgroundTurn = turn.catch(() => undefined);
    return turn;
  }

  private async cashierQuiet(): Promise<void> {
    do {
      await this.noWriteWaiting();
      await noCommandInFlight();
      await nextTask();
    } while (this.writesAhead > 0 || commandsInFlight() > 0);
  }

  private enqueue<T>(work: WriteWork<T>, owned: boolean, skip: () => boolean = () => false): Promise<T> {
    return this.queueWrite(() => (skip() ? Promise.resolve(undefined as T) : this.runOutermostWrite(work, owned)));
  }

  private queueWrite<T>(work: () => Promise<T>): Promise<T> {
    this.writesAhead += 1;
    const outcome = this.writeQueue.then(work);
    this.writeQueue = outcome.then(
      () => this.writeLeft(),
      () => this.writeLeft(),
    );
    return outcome;
  }

  private writeLeft(): void {
    this.writesAhead -= 1;
    if (this.writesAhead > 0) return;
    const waiters = this.noWriteWaiters;
    this.noWriteWaiters = [];
    for (const resolve of waiters) resolve();
  }

  async batch(...operations: Array<BatchItem | Array<BatchItem | BatchItem[]>>): Promise<boolean> {
    return this.batchWithin(undefined, operations);
  }

  async executeRaw(sql: string, params: unknown[] = []): Promise<Row[] | WriteResult> {
    return this.executeRawWithin(undefined, sql, params);
  }

  onWrite(listener: () => void): () => void {
    this.writeListeners.add(listener);
    return () => {
      this.writeListeners.delete(listener);
    };
  }

  /**
   * Resolves when a call made with `tx` (or with none) may go to the core: at once inside its
   * own write or a shared one, else once the owned write that is open has ended (or is found
   * stuck, see `waitForEnd`). Reads never wait: they change nothing another write could undo.
   * A caller that works on after it (builds its row) sends through `inTurn`, which looks again.
   */
  turnFor(tx: WriteScope | undefined): Promise<void> {
    return this.inTurn(tx, () => Promise.resolve());
  }

  /**
   * Sends `call` in the turn of a call made with `tx` (see `turnFor`), looking for an open write in
   * the same step as it sends: a write whose turn came in between would otherwise take the call
   * into its savepoint, and undo it with itself should it fail, after the caller was told it saved.
   */
  async inTurn<T>(tx: WriteScope | undefined, call: () => Promise<T>): Promise<T> {
    for (;;) {
      const open = this.openWrite;
      if (!open || !open.owned) return call();
      if (open.scope === tx) {
        open.lastActive = Date.now();
        return call();
      }
      refuseWaitOnOwnWrite();
      await this.waitForEnd(open);
    }
  }

  /**
   * Sends `call` through `inTurn`, trying it again (see `withDbRetry`) only when it was sent
   * outside any write: a statement of a write is never tried again outside it.
   */
  sendInTurn<T>(tx: WriteScope | undefined, call: () => Promise<T>): Promise<T> {
    let partOfWrite = false;
    return withDbRetry(
      () =>
        this.inTurn(tx, () => {
          partOfWrite = this.sentWithinWrite(tx);
          return call();
        }),
      () => !partOfWrite,
    );
  }

  /** Whether a call made with `tx`, sent now, runs inside the open write (its own, or a shared one). */
  private sentWithinWrite(tx: WriteScope | undefined): boolean {
    const open = this.openWrite;
    return open !== null && (!open.owned || open.scope === tx);
  }

  /**
   * Waits for `open` to end, or to turn shared: an owned write that has sent nothing for
   * STUCK_WRITE_MS while a call waits is logged and turned shared, so the waiting calls run inside
   * it as they did before writes were owned. In production (where the development check is off) a
   * call inside a write that forgot its handle would otherwise wait for ever, and every later write
   * with it.
   */
  private async waitForEnd(open: OpenWrite): Promise<void> {
    if (!(await this.foundStuck(open))) return;
    console.error(`[dbBridge] A call has waited over ${STUCK_WRITE_MS} ms for a write that sends nothing: was a call inside it not given its handle?`, new Error().stack);
    open.owned = false;
  }

  /**
   * True once the owned write `open` has sent nothing for STUCK_WRITE_MS while a call waits on it;
   * false once it has ended or turned shared.
   */
  private async foundStuck(open: OpenWrite): Promise<boolean> {
    let ended = false;
    void open.ended.then(() => (ended = true));
    while (!ended && open.owned) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const tick = new Promise<void>((resolve) => (timer = setTimeout(resolve, STUCK_WRITE_MS)));
      await Promise.race([open.ended, tick]);
      clearTimeout(timer);
      if (!ended && open.owned && Date.now() - open.lastActive >= STUCK_WRITE_MS) return true;
    }
    return false;
  }

  private async batchWithin(tx: WriteScope | undefined, operations: Array<BatchItem | Array<BatchItem | BatchItem[]>>) {
    const db = getNativeDb();
    await this.turnFor(tx);
    const restaurantId = getActiveRestaurantId();
    const items = operations.flat(2) as BatchItem[];
    const batch = items.map((item) => toBatchOperation(item, restaurantId));
    let insideWrite = false;
    let partOfWrite = false;
    const answer = await withDbRetry(
      () =>
        this.inTurn(tx, () => {
          insideWrite = this.openWrite !== null;
          partOfWrite = this.sentWithinWrite(tx);
          return db.batch(batch);
        }),
      () => !partOfWrite,
    );
    if (!insideWrite && answer) this.notifyWriteListeners();
    return answer;
  }

  private async executeRawWithin(tx: WriteScope | undefined, sql: string, params: unknown[]) {
    const db = getNativeDb();
    const writing = WRITING_STATEMENT.test(sql);
    let insideWrite = false;
    let partOfWrite = false;
    const send = () => {
      insideWrite = this.openWrite !== null;
      partOfWrite = this.sentWithinWrite(tx);
      return db.executeRaw(sql, params);
    };
    const answer = await withDbRetry(() => (writing ? this.inTurn(tx, send) : send()), () => !partOfWrite);
    if (!insideWrite && writing) this.notifyWriteListeners();
    return answer;
  }

  private async runOutermostWrite<T>(work: WriteWork<T>, owned: boolean): Promise<T> {
    let end!: () => void;
    const ended = new Promise<void>((resolve) => (end = resolve));
    const scope: WriteScope = {
      write: (inner) => this.write(inner, scope),
      batch: (...operations) => this.batchWithin(scope, operations),
      executeRaw: (sql, params = []) => this.executeRawWithin(scope, sql, params),
    };
    this.openWrite = { scope, owned, ended, lastActive: Date.now() };
    let result: T;
    try {
      result = await this.runInSavepoint(() => (owned ? writeBodies.tamrixOwnedWriteBody(work, scope) : writeBodies.tamrixSharedWriteBody(work, scope)));
    } finally {
      this.openWrite = null;
      end();
    }
    // Told only once the write is closed, so a listener that writes gets a transaction of its own.
    this.notifyWriteListeners();
    return result;
  }

  private async runInSavepoint<T>(work: () => T | Promise<T>): Promise<T> {
    const name = this.nextSavepointName();
    await this.runStatement(`SAVEPOINT ${name}`);
    try {
      const result = await work();
      await this.runStatement(`RELEASE ${name}`);
      return result;
    } catch (error) {
      await this.rollBack(name);
      throw error;
    }
  }

  private async rollBack(name: string): Promise<void> {
    try {
      await this.runStatement(`ROLLBACK TO ${name}`);
      // ROLLBACK TO keeps the savepoint open; the release ends its transaction.
      await this.runStatement(`RELEASE ${name}`);
    } catch (error) {
      console.error('[dbBridge] Failed to rollback savepoint:', error);
    }
  }

  private runStatement(sql: string): Promise<unknown> {
    const db = getNativeDb();
    return withDbRetry(() => db.executeRaw(sql));
  }

  private nextSavepointName(): string {
    return `sp_dbbridge_${Date.now()}_${Math.floor(Math.random() * 10000)}`;
  }

  private notifyWriteListeners(): void {
    for (const listener of [...this.writeListeners]) {
      try {
        listener();
      } catch (error) {
        console.error('[dbBridge] Error in write listener:', error);
      }
    }
  }
}

function runInline<T>(work: WriteWork<T>, scope: WriteScope): Promise<T> {
  try {
    return Promise.resolve(work(scope));
  } catch (error) {
    return Promise.reject(error);
  }
}

export const dbBridge = new DatabaseBridge();
export const database = dbBridge;
export default dbBridge;

export const staffCollection = database.getCollection('staff');
export const categoriesCollection = database.getCollection('categories');
export const tableCollection = database.getCollection('tables');
export const orderCollection = database.getCollection('orders');
export const orderItemCollection = database.getCollection('order_items');
export const menuItemCollection = database.getCollection('menu_items');
export const inventoryCollection = database.getCollection('inventory_items');
export const stockTransactionCollection = database.getCollection('stock_transactions');
export const consumptionMappingCollection = database.getCollection('consumption_mappings');
export const syncQueueCollection = database.getCollection('sync_queue');
export const auditLogCollection = database.getCollection('audit_logs');
export const expenseCollection = database.getCollection('expenses');
export const customerCollection = database.getCollection('customers');
export const loyaltyTransactionCollection = database.getCollection('loyalty_transactions');
export const feedbackCollection = database.getCollection('feedback');
export const supplierCollection = database.getCollection('suppliers');
export const purchaseOrderCollection = database.getCollection('purchase_orders');
export const purchaseOrderItemCollection = database.getCollection('purchase_order_items');
export const campaignCollection = database.getCollection('campaigns');
export const stockTakeCollection = database.getCollection('stock_takes');
export const stockTakeItemCollection = database.getCollection('stock_take_items');
export const stockBatchCollection = database.getCollection('stock_batches');
export const goodsReceivedNoteCollection = database.getCollection('goods_received_notes');
export const supplierItemPriceCollection = database.getCollection('supplier_item_prices');
