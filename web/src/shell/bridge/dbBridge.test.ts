import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell, type FakeShell } from '../../test/fakeShell';
import * as bridge from './dbBridge';
import dbBridgeDefault, { Collection, ModelRecord, Q, database, dbBridge, orderCollection, tableCollection, withDbRetry } from './dbBridge';

const UNAVAILABLE = 'Database is not available. Please run this app inside the Tamrix Desktop Shell.';
const SAVEPOINT_NAME = /^sp_dbbridge_\d+_\d{1,4}$/;

let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
  shell.on('db_query', () => []);
  shell.on('db_count', () => 0);
  shell.on('db_batch', () => true);
  shell.on('db_execute_raw', () => ({ changes: 0, lastInsertRowid: 0 }));
  shell.on('db_insert', (args) => args.data);
  shell.on('db_update', (args) => args.data);
  shell.on('db_delete', () => true);
});

afterEach(() => {
  removeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.DEBUG_DB_BRIDGE;
});

const scope = (value: string) => ({ type: 'where', field: 'restaurant_id', operator: 'eq', value });

describe('Q', () => {
  it.each([
    ['eq', Q.eq(5), { operator: 'eq', value: 5 }],
    ['eq null', Q.eq(null), { operator: 'isNull', value: null }],
    ['notEq', Q.notEq('x'), { operator: 'neq', value: 'x' }],
    ['notEq null', Q.notEq(null), { operator: 'isNotNull', value: null }],
    ['gt', Q.gt(1), { operator: 'gt', value: 1 }],
    ['gte', Q.gte(1), { operator: 'gte', value: 1 }],
    ['lt', Q.lt(1), { operator: 'lt', value: 1 }],
    ['lte', Q.lte(1), { operator: 'lte', value: 1 }],
    ['like', Q.like('%a%'), { operator: 'like', value: '%a%' }],
    ['oneOf', Q.oneOf(['A', 'B']), { operator: 'in', value: ['A', 'B'] }],
    ['notIn', Q.notIn([1]), { operator: 'notIn', value: [1] }],
    ['between', Q.between(1, 9), { operator: 'between', value: [1, 9] }],
    ['where value', Q.where('status', 'OPEN'), { type: 'where', field: 'status', operator: 'eq', value: 'OPEN' }],
    ['where null', Q.where('deleted_at', null), { type: 'where', field: 'deleted_at', operator: 'isNull', value: null }],
    ['where comparison', Q.where('total', Q.gte(100)), { type: 'where', field: 'total', operator: 'gte', value: 100 }],
    ['where eq null', Q.where('x', Q.eq(null)), { type: 'where', field: 'x', operator: 'isNull', value: null }],
    ['sortBy default', Q.sortBy('name'), { type: 'sortBy', field: 'name', direction: 'ASC' }],
    ['sortBy desc', Q.sortBy('name', 'desc'), { type: 'sortBy', field: 'name', direction: 'DESC' }],
    ['sortBy non-string', Q.sortBy('name', 1), { type: 'sortBy', field: 'name', direction: 'ASC' }],
    ['take', Q.take(0), { type: 'limit', value: 0 }],
    ['sanitizeLikeString', Q.sanitizeLikeString('50%_off'), '50\\%\\_off'],
    ['asc/desc', [Q.asc, Q.desc], ['ASC', 'DESC']],
  ])('%s', (_name, built, expected) => {
    expect(built).toStrictEqual(expected);
  });

  it('groups flatten one level and promote bare comparisons', () => {
    const a = Q.where('a', 1);
    const b = Q.where('b', 2);
    expect(Q.or([a, b], { field: 'c', operator: 'gt', value: 3 }, Q.and(a))).toStrictEqual({
      type: 'or',
      conditions: [a, b, { type: 'where', field: 'c', operator: 'gt', value: 3 }, { type: 'and', conditions: [a] }],
    });
  });
});

describe('query options', () => {
  async function sentOptions(table: string, ...clauses: bridge.QueryClause[]) {
    await database.getCollection(table).query(...clauses).fetch();
    return shell.argsOf('db_query').at(-1);
  }

  it('scopes to "restaurant.id" with the example clauses', async () => {
    localStorage.setItem('restaurant.id', 'R');
    const args = await sentOptions(
      'orders',
      Q.where('status', Q.oneOf(['ACTIVE', 'ON_HOLD'])),
      Q.sortBy('created_at', 'desc'),
      Q.take(50),
    );
    expect(args).toStrictEqual({
      table: 'orders',
      options: {
        where: [{ type: 'where', field: 'status', operator: 'in', value: ['ACTIVE', 'ON_HOLD'] }, scope('R')],
        orderBy: { field: 'created_at', direction: 'DESC' },
        limit: 50,
      },
    });
  });

  it.each([
    ['no restaurant keys', {}, 'orders', [], { where: [] }],
    ['"restaurant.id" wins', { 'restaurant.id': 'R', 'auth.restaurant_id': 'A' }, 'orders', [], { where: [scope('R')] }],
    ['falls back to "auth.restaurant_id"', { 'auth.restaurant_id': 'A' }, 'orders', [], { where: [scope('A')] }],
    ['sync_queue is exempt', { 'restaurant.id': 'R' }, 'sync_queue', [], { where: [] }],
    ['user is exempt', { 'restaurant.id': 'R' }, 'user', [], { where: [] }],
    ['session is exempt', { 'restaurant.id': 'R' }, 'session', [], { where: [] }],
    ['restaurants is exempt', { 'restaurant.id': 'R' }, 'restaurants', [], { where: [] }],
    [
      'a top-level restaurant condition turns scoping off',
      { 'restaurant.id': 'R' },
      'orders',
      [Q.where('restaurant_id', 'OTHER')],
      { where: [{ type: 'where', field: 'restaurant_id', operator: 'eq', value: 'OTHER' }] },
    ],
    [
      'so does its camelCase name',
      { 'restaurant.id': 'R' },
      'orders',
      [Q.where('restaurantId', null)],
      { where: [{ type: 'where', field: 'restaurantId', operator: 'isNull', value: null }] },
    ],
    [
      'a restaurant condition inside a group does not count',
      { 'restaurant.id': 'R' },
      'orders',
      [Q.or(Q.where('restaurant_id', 'X'), Q.where('status', 'OPEN'))],
      {
        where: [
          {
            type: 'or',
            conditions: [
              { type: 'where', field: 'restaurant_id', operator: 'eq', value: 'X' },
              { type: 'where', field: 'status', operator: 'eq', value: 'OPEN' },
            ],
          },
          scope('R'),
        ],
      },
    ],
    [
      'the last sort wins, limit 0 is kept, empty clauses are skipped, lists go in as they are',
      {},
      'orders',
      [Q.sortBy('a'), null, false, undefined, [Q.where('x', 1), Q.where('y', 2)], Q.sortBy('b', 'desc'), Q.take(0)],
      {
        where: [
          { type: 'where', field: 'x', operator: 'eq', value: 1 },
          { type: 'where', field: 'y', operator: 'eq', value: 2 },
        ],
        orderBy: { field: 'b', direction: 'DESC' },
        limit: 0,
      },
    ],
  ] as Array<[string, Record<string, string>, string, bridge.QueryClause[], unknown]>)(
    '%s',
    async (_name, storage, table, clauses, options) => {
      for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
      expect(await sentOptions(table, ...clauses)).toStrictEqual({ table, options });
    },
  );

  it('fetchCount sends db_count with the same options and answers the number', async () => {
    localStorage.setItem('restaurant.id', 'R');
    shell.on('db_count', () => 7);
    const query = orderCollection.query(Q.where('status', 'OPEN')).addClauses([Q.take(3)]);
    expect(await query.fetchCount()).toBe(7);
    expect(shell.argsOf('db_count')).toStrictEqual([
      {
        table: 'orders',
        options: { where: [{ type: 'where', field: 'status', operator: 'eq', value: 'OPEN' }, scope('R')], limit: 3 },
      },
    ]);
  });

  it('Q.columns asks db_query for those columns alone; a count leaves them out', async () => {
    localStorage.setItem('restaurant.id', 'R');
    shell.on('db_query', () => []);
    shell.on('db_count', () => 0);
    const query = orderCollection.query(Q.columns('id', 'status'), Q.sortBy('id'));
    await query.fetch();
    await query.fetchCount();
    expect(shell.argsOf('db_query')).toStrictEqual([
      { table: 'orders', options: { where: [scope('R')], orderBy: { field: 'id', direction: 'ASC' }, columns: ['id', 'status'] } },
    ]);
    expect(shell.argsOf('db_count')).toStrictEqual([{ table: 'orders', options: { where: [scope('R')], orderBy: { field: 'id', direction: 'ASC' } } }]);
  });

  it('fetchRows asks for the named columns as one table and rebuilds the rows; unnamed, it takes the row objects', async () => {
    localStorage.setItem('restaurant.id', 'R');
    shell.on('db_query', (args) =>
      (args as { options: { compact?: boolean } }).options.compact
        ? { columns: ['status', 'id'], rows: [['OPEN', 'b'], [null, 'a']] }
        : [{ id: 'c', status: 'PAID' }],
    );
    expect(await orderCollection.query(Q.columns('status', 'id')).fetchRows()).toStrictEqual([
      { status: 'OPEN', id: 'b' },
      { status: null, id: 'a' },
    ]);
    expect(await orderCollection.query().fetchRows()).toStrictEqual([{ id: 'c', status: 'PAID' }]);
    expect(shell.argsOf('db_query')).toStrictEqual([
      { table: 'orders', options: { where: [scope('R')], columns: ['status', 'id'], compact: true } },
      { table: 'orders', options: { where: [scope('R')] } },
    ]);
  });

  it('fetchTable asks for the named columns as one table and answers it; row objects become the table', async () => {
    localStorage.setItem('restaurant.id', 'R');
    const table = { columns: ['status', 'id'], rows: [['OPEN', 'b'], [null, 'a']] };
    shell.on('db_query', () => table);
    expect(await orderCollection.query(Q.columns('status', 'id')).fetchTable()).toStrictEqual(table);
    expect(shell.argsOf('db_query')).toStrictEqual([{ table: 'orders', options: { where: [scope('R')], columns: ['status', 'id'], compact: true } }]);
    shell.on('db_query', () => [{ id: 'b', status: 'OPEN', extra: 1 }, { id: 'a', status: null }]);
    expect(await orderCollection.query(Q.columns('status', 'id')).fetchTable()).toStrictEqual(table);
    await expect(orderCollection.query().fetchTable()).rejects.toThrow('A table read names its columns');
  });

  it('fetch wraps rows as records in the core order', async () => {
    shell.on('db_query', () => [{ id: 'b', total: 2 }, { id: 'a', total: 1 }]);
    const rows = await orderCollection.query().fetch();
    expect(rows.map((r) => r.id)).toEqual(['b', 'a']);
    expect(rows[0]).toBeInstanceOf(ModelRecord);
    expect(JSON.parse(JSON.stringify(rows[0]))).toStrictEqual({ tableName: 'orders', id: 'b', total: 2 });
  });

  it('logs queries and counts when DEBUG_DB_BRIDGE is set', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    await orderCollection.query().fetch();
    expect(log).not.toHaveBeenCalled();

    window.DEBUG_DB_BRIDGE = true;
    await orderCollection.query().fetch();
    await orderCollection.query().fetchCount();
    expect(log.mock.calls).toEqual([
      ['[dbBridge] Querying orders with options:', '{"where":[]}'],
      ['[dbBridge] Counting orders with options:', '{"where":[]}'],
    ]);
  });
});

describe('collections and records', () => {
  it('exports the 24 collections on their tables, cached by database.getCollection', () => {
    const expected: Record<string, string> = {
      staffCollection: 'staff',
      categoriesCollection: 'categories',
      tableCollection: 'tables',
      orderCollection: 'orders',
      orderItemCollection: 'order_items',
      menuItemCollection: 'menu_items',
      inventoryCollection: 'inventory_items',
      stockTransactionCollection: 'stock_transactions',
      consumptionMappingCollection: 'consumption_mappings',
      syncQueueCollection: 'sync_queue',
      auditLogCollection: 'audit_logs',
      expenseCollection: 'expenses',
      customerCollection: 'customers',
      loyaltyTransactionCollection: 'loyalty_transactions',
      feedbackCollection: 'feedback',
      supplierCollection: 'suppliers',
      purchaseOrderCollection: 'purchase_orders',
      purchaseOrderItemCollection: 'purchase_order_items',
      campaignCollection: 'campaigns',
      stockTakeCollection: 'stock_takes',
      stockTakeItemCollection: 'stock_take_items',
      stockBatchCollection: 'stock_batches',
      goodsReceivedNoteCollection: 'goods_received_notes',
      supplierItemPriceCollection: 'supplier_item_prices',
    };
    const exported = Object.entries(bridge).filter(([, value]) => value instanceof Collection);
    expect(exported).toHaveLength(24);
    for (const [name, table] of Object.entries(expected)) {
      const collection = (bridge as unknown as Record<string, Collection>)[name];
      expect(collection.tableName).toBe(table);
      expect(database.getCollection(table)).toBe(collection);
    }
    expect(database.getCollection('order_sequences')).toBe(database.getCollection('order_sequences'));
    expect(dbBridge).toBe(database);
    expect(dbBridgeDefault).toBe(database);
  });

  it('find looks up by id without scope and fails for a missing row', async () => {
    localStorage.setItem('restaurant.id', 'R');
    shell.once('db_query', () => [{ id: 'o1', restaurant_id: 'OTHER' }]);
    const found = await orderCollection.find('o1');
    expect(found.restaurant_id).toBe('OTHER');
    expect(found.tableName).toBe('orders');
    expect(shell.argsOf('db_query')).toStrictEqual([{ table: 'orders', options: { where: { id: 'o1' } } }]);

    await expect(orderCollection.find('gone')).rejects.toThrow('Record not found in orders for id gone');
  });

  it('create fills the defaults, lets the builder override them, and wraps the answer', async () => {
    localStorage.setItem('auth.restaurant_id', 'R');
    shell.once('db_insert', (args) => ({ ...(args.data as object), order_number: 12 }));
    const record = await orderCollection.create((o) => {
      o.status = 'OPEN';
    });

    const [{ table, data }] = shell.argsOf('db_insert') as Array<{ table: string; data: Record<string, unknown> }>;
    expect(table).toBe('orders');
    expect(data.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(data).toMatchObject({ restaurant_id: 'R', restaurantId: 'R', status: 'OPEN' });
    const stamps = [data.created_at, data.createdAt, data.updated_at, data.updatedAt];
    expect(new Set(stamps).size).toBe(1);
    expect(typeof stamps[0]).toBe('number');
    expect(record).toBeInstanceOf(ModelRecord);
    expect(record.order_number).toBe(12);

    const prepared = orderCollection.prepareCreate((o) => {
      o.id = 'ORD-1';
    });
    expect(prepared).toMatchObject({ action: 'create', table: 'orders', id: 'ORD-1', record: { id: 'ORD-1' } });
  });

  it('a sync_queue record gets entity_type and entity_id from their camelCase twins', () => {
    const op = bridge.syncQueueCollection.prepareCreate((q) => {
      q.entityType = 'order';
      q.entityId = 'o1';
    });
    expect(op.record).toMatchObject({ entity_type: 'order', entity_id: 'o1', entityType: 'order', entityId: 'o1' });
  });

  it('update sends every column but tableName and id; prepareUpdate leaves the record as it was', async () => {
    const record = new ModelRecord('orders', { id: 'o1', status: 'OPEN', updated_at: 1, updatedAt: 1 });
    const returned = await record.update((r) => {
      r.status = 'PAID';
    });
    expect(returned).toBe(record);
    const [args] = shell.argsOf('db_update') as Array<{ table: string; id: string; data: Record<string, unknown> }>;
    expect(Object.keys(args.data).sort()).toEqual(['status', 'updatedAt', 'updated_at']);
    expect(args).toMatchObject({ table: 'orders', id: 'o1', data: { status: 'PAID' } });
    expect(args.data.updated_at).toBeGreaterThan(1);

    const before = { ...record };
    const op = record.prepareUpdate((r) => {
      r.status = 'VOID';
    });
    expect({ ...record }).toStrictEqual(before);
    expect(op).toMatchObject({ action: 'update', table: 'orders', id: 'o1', record: { status: 'VOID' } });
  });

  it('deletes send the soft-delete flag; prepared deletes are one operation', async () => {
    const record = new ModelRecord('orders', { id: 'o1' });
    await record.markAsDeleted();
    await record.destroyPermanently();
    expect(shell.argsOf('db_delete')).toStrictEqual([
      { table: 'orders', id: 'o1', softDelete: true },
      { table: 'orders', id: 'o1', softDelete: false },
    ]);
    expect(record.prepareMarkAsDeleted()).toStrictEqual({ action: 'delete', table: 'orders', id: 'o1' });
    expect(record.prepareDestroyPermanently()).toStrictEqual(record.prepareMarkAsDeleted());
  });
});

describe('database.write', () => {
  it('nested writes share one SAVEPOINT/RELEASE pair and notify once', async () => {
    const listener = vi.fn();
    const stop = database.onWrite(listener);
    const result = await database.write(async () => {
      await orderCollection.create();
      const inner = await database.write(async () => {
        await database.executeRaw('UPDATE orders SET status = ?', ['PAID']);
        return 'inner';
      });
      return `outer+${inner}`;
    });
    stop();

    expect(result).toBe('outer+inner');
    const sql = shell.rawSql();
    expect(sql).toHaveLength(3);
    const name = sql[0].replace('SAVEPOINT ', '');
    expect(name).toMatch(SAVEPOINT_NAME);
    expect(sql).toEqual([`SAVEPOINT ${name}`, 'UPDATE orders SET status = ?', `RELEASE ${name}`]);
    expect(shell.calls.map((c) => c.cmd)).toEqual(['db_execute_raw', 'db_insert', 'db_execute_raw', 'db_execute_raw']);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('a throwing write rolls back and the next write still runs', async () => {
    const listener = vi.fn();
    const stop = database.onWrite(listener);
    const failing = database.write(async () => {
      await orderCollection.create();
      throw new Error('out of stock');
    });
    const next = database.write(() => 'second');

    await expect(failing).rejects.toThrow('out of stock');
    await expect(next).resolves.toBe('second');
    stop();

    const sql = shell.rawSql();
    const first = sql[0].replace('SAVEPOINT ', '');
    const second = sql[3].replace('SAVEPOINT ', '');
    expect(sql).toEqual([
      `SAVEPOINT ${first}`,
      `ROLLBACK TO ${first}`,
      `RELEASE ${first}`,
      `SAVEPOINT ${second}`,
      `RELEASE ${second}`,
    ]);
    expect(listener).toHaveBeenCalledTimes(1); // only the successful write
  });

  it('outermost writes run one after another in call order', async () => {
    const order: string[] = [];
    let finishFirst = () => undefined as void;
    const first = database.write(async () => {
      order.push('first start');
      await new Promise<void>((resolve) => {
        finishFirst = resolve;
      });
      order.push('first end');
    });
    const second = database.write(() => {
      order.push('second');
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(order).toEqual(['first start']);

    finishFirst();
    await Promise.all([first, second]);
    expect(order).toEqual(['first start', 'first end', 'second']);
  });

  it('a failed savepoint fails the write without running it', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    for (let i = 0; i < 4; i += 1) shell.failOnce('db_execute_raw', 'Database error: disk I/O error');
    const work = vi.fn();

    const outcome = database.write(work);
    const settled = expect(outcome).rejects.toBe('Database error: disk I/O error');
    await vi.advanceTimersByTimeAsync(600);
    await settled;

    expect(work).not.toHaveBeenCalled();
    expect(shell.rawSql()).toHaveLength(4);
    // The depth is back to 0: the next write opens a savepoint of its own.
    await database.write(() => undefined);
    expect(shell.rawSql().slice(4).map((s) => s.split(' ')[0])).toEqual(['SAVEPOINT', 'RELEASE']);
  });

  it('a failed rollback is logged and no release follows it', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    shell.on('db_execute_raw', (args) => {
      if (String(args.sql).startsWith('ROLLBACK TO')) throw 'no such savepoint';
      return { changes: 0, lastInsertRowid: 0 };
    });

    const outcome = database.write(() => {
      throw new Error('work failed');
    });
    const settled = expect(outcome).rejects.toThrow('work failed');
    await vi.advanceTimersByTimeAsync(600);
    await settled;

    expect(shell.rawSql().map((s) => s.split(' ')[0])).toEqual(['SAVEPOINT', 'ROLLBACK', 'ROLLBACK', 'ROLLBACK', 'ROLLBACK']);
    expect(logged).toHaveBeenCalledWith('[dbBridge] Failed to rollback savepoint:', 'no such savepoint');
  });

  it('noWriteWaiting answers once every queued and open write has ended, failed ones too', async () => {
    await expect(database.noWriteWaiting()).resolves.toBeUndefined();
    const events: string[] = [];
    let finishFirst = () => undefined as void;
    const first = database.write(async (tx) => {
      await new Promise<void>((resolve) => (finishFirst = resolve));
      await tx.executeRaw('UPDATE orders SET status = ?', ['PAID']);
      events.push('first');
    });
    const second = database.writeAlone(async () => {
      events.push('second');
      throw new Error('refused');
    });
    const clear = database.noWriteWaiting().then(() => events.push('clear'));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(events).toEqual([]);

    finishFirst();
    await first;
    await expect(second).rejects.toThrow('refused');
    await clear;
    expect(events).toEqual(['first', 'second', 'clear']);
  });

  it("background reads go one at a time, never while a write waits, and after the command a finished write's caller sends next", async () => {
    let answerRead: () => void = () => undefined;
    shell.on('db_execute_raw', (args) =>
      String(args.sql).startsWith('SELECT') ? new Promise((resolve) => (answerRead = () => resolve([{ sql: args.sql }]))) : { changes: 0, lastInsertRowid: 0 },
    );
    const sent = () => shell.calls.map((call) => (call.cmd === 'db_execute_raw' ? String(call.args.sql).replace(/ sp_dbbridge_\S+/, '').split(' ').slice(0, 2).join(' ') : call.cmd));
    let finishKot = () => undefined as void;
    // A KOT: its order's write, then the ticket the moment the write is committed.
    const kot = database
      .write(async (tx) => {
        await new Promise<void>((resolve) => (finishKot = resolve));
        await tx.executeRaw('INSERT INTO orders (id) VALUES (?)', ['o1']);
      })
      .then(() => window.__TAMRIX_INTERNALS__!.invoke('printer_print', {}));
    const first = database.readInBackground(() => database.executeRaw('SELECT first'));
    const second = database.readInBackground(() => database.executeRaw('SELECT second'));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(sent().filter((what) => what.startsWith('SELECT'))).toEqual([]);

    finishKot();
    await kot;
    await vi.waitFor(() => expect(sent()).toContain('SELECT first'));
    expect(sent().slice(sent().indexOf('INSERT INTO'))).toEqual(['INSERT INTO', 'RELEASE', 'printer_print', 'SELECT first']);
    // The second waits for the first's answer, however long it takes.
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(sent()).not.toContain('SELECT second');
    answerRead();
    await expect(first).resolves.toEqual([{ sql: 'SELECT first' }]);
    await vi.waitFor(() => expect(sent()).toContain('SELECT second'));
    answerRead();
    await expect(second).resolves.toEqual([{ sql: 'SELECT second' }]);
  });

  it("a background read waits for a read that is out, and for the command that read's caller sends next", async () => {
    shell.hold('db_query');
    const lookup = orderCollection
      .query()
      .fetchRows()
      .then(() => tableCollection.query().fetchRows());
    const background = database.readInBackground(() => database.executeRaw('SELECT queued'));
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(shell.rawSql()).toEqual([]);

    shell.release('db_query');
    await Promise.all([lookup, background]);
    expect(shell.calls.map((call) => (call.cmd === 'db_query' ? String(call.args.table) : String(call.args.sql)))).toEqual(['orders', 'tables', 'SELECT queued']);
  });

  it('a failed release rolls the write back and fails it', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    shell.on('db_execute_raw', (args) => {
      if (String(args.sql).startsWith('RELEASE') && !shell.rawSql().some((s) => s.startsWith('ROLLBACK'))) {
        throw 'cannot release';
      }
      return { changes: 0, lastInsertRowid: 0 };
    });

    const outcome = database.write(() => 'done');
    const settled = expect(outcome).rejects.toBe('cannot release');
    await vi.advanceTimersByTimeAsync(600);
    await settled;
    expect(shell.rawSql().map((s) => s.split(' ')[0])).toEqual([
      'SAVEPOINT', 'RELEASE', 'RELEASE', 'RELEASE', 'RELEASE', 'ROLLBACK', 'RELEASE',
    ]);
  });
});

describe('database.batch, executeRaw and onWrite', () => {
  it('sends prepared creates and a bare record as one db_batch, filling the restaurant', async () => {
    localStorage.setItem('restaurant.id', 'R');
    const listener = vi.fn();
    const stop = database.onWrite(listener);
    const creates = [1, 2, 3].map((n) =>
      orderCollection.prepareCreate((o) => {
        o.id = `o${n}`;
        o.restaurant_id = n === 1 ? '' : 'KEEP';
        o.restaurantId = n === 1 ? null : 'KEEP';
      }),
    );
    const bare = new ModelRecord('orders', { id: 'old' });
    const queueRow = bridge.syncQueueCollection.prepareCreate((q) => {
      q.restaurant_id = '';
      q.restaurantId = '';
    });

    expect(await database.batch(creates[0], [creates[1], [creates[2]]], bare, queueRow)).toBe(true);
    stop();

    const [{ operations }] = shell.argsOf('db_batch') as Array<{ operations: Array<Record<string, unknown>> }>;
    expect(operations.map((o) => [o.type, o.table, o.id])).toEqual([
      ['insert', 'orders', 'o1'],
      ['insert', 'orders', 'o2'],
      ['insert', 'orders', 'o3'],
      ['delete', 'orders', 'old'],
      ['insert', 'sync_queue', queueRow.id],
    ]);
    expect(operations[0].data).toMatchObject({ restaurant_id: 'R', restaurantId: 'R' });
    expect(operations[1].data).toMatchObject({ restaurant_id: 'KEEP', restaurantId: 'KEEP' });
    expect(operations[3].data).toMatchObject({ tableName: 'orders', id: 'old', restaurant_id: 'R' });
    expect(operations[4].data).toMatchObject({ restaurant_id: '', restaurantId: '' });
    expect(shell.calls).toHaveLength(1);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('a batch answered false, or sent inside a write, notifies nobody of its own', async () => {
    const listener = vi.fn();
    const stop = database.onWrite(listener);
    shell.once('db_batch', () => false);
    await database.batch(orderCollection.prepareCreate());
    expect(listener).not.toHaveBeenCalled();

    await database.write(() => database.batch(orderCollection.prepareCreate()));
    expect(listener).toHaveBeenCalledTimes(1); // the write's own notification
    stop();
  });

  it.each([
    ['  update orders SET x = 1', true],
    ['INSERT INTO t VALUES (1)', true],
    ['\n\tDelete FROM t', true],
    ['REPLACE INTO t VALUES (1)', true],
    ['CREATE INDEX IF NOT EXISTS i ON t(a)', true],
    ['drop index i', true],
    ['ALTER TABLE t ADD COLUMN c', true],
    ['SELECT * FROM orders', false],
    ['WITH x AS (SELECT 1) SELECT * FROM x', false],
    ['updates_view', false],
  ])('executeRaw(%j) notifies listeners: %s', async (sql, notifies) => {
    const listener = vi.fn();
    const stop = database.onWrite(listener);
    await database.executeRaw(sql);
    stop();
    expect(shell.argsOf('db_execute_raw')).toStrictEqual([{ sql, params: [] }]);
    expect(listener).toHaveBeenCalledTimes(notifies ? 1 : 0);
  });

  it('executeRaw inside a write does not notify on its own and answers the core', async () => {
    const listener = vi.fn();
    const stop = database.onWrite(listener);
    shell.on('db_execute_raw', (args) => (String(args.sql).startsWith('SELECT') ? [{ n: 1 }] : { changes: 1, lastInsertRowid: 9 }));
    const answers = await database.write(async () => [
      await database.executeRaw('DELETE FROM t WHERE id = ?', ['a']),
      await database.executeRaw('SELECT 1 AS n'),
    ]);
    stop();
    expect(answers).toEqual([{ changes: 1, lastInsertRowid: 9 }, [{ n: 1 }]]);
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('a throwing listener is logged and the others still run', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const calls: string[] = [];
    const stops = [
      database.onWrite(() => calls.push('first')),
      database.onWrite(() => {
        throw new Error('listener broke');
      }),
      database.onWrite(() => calls.push('third')),
    ];
    await expect(database.write(() => 'ok')).resolves.toBe('ok');
    stops[0]();
    await database.executeRaw('DELETE FROM t');
    stops.forEach((stop) => stop());

    expect(calls).toEqual(['first', 'third', 'third']);
    expect(logged).toHaveBeenCalledWith('[dbBridge] Error in write listener:', expect.any(Error));
  });

  it('create, update and deletes outside a write notify nobody', async () => {
    const listener = vi.fn();
    const stop = database.onWrite(listener);
    const record = await orderCollection.create();
    await record.update(() => undefined);
    await record.markAsDeleted();
    stop();
    expect(listener).not.toHaveBeenCalled();
  });
});

describe('withDbRetry', () => {
  it('waits 100 then 200 ms after two failures, with two warnings', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    shell.failOnce('db_query', 'Database error: database is locked');
    shell.failOnce('db_query', new Error('Database error: still locked'));
    shell.once('db_query', () => [{ id: 'o1' }]);

    const rows = orderCollection.query().fetch();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(99);
    expect(shell.calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(199);
    expect(shell.calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.calls).toHaveLength(3);

    expect((await rows).map((r) => r.id)).toEqual(['o1']);
    expect(warn.mock.calls).toEqual([
      ['[dbBridge] DB operation failed (attempt 1/4), retrying:', 'Database error: database is locked'],
      ['[dbBridge] DB operation failed (attempt 2/4), retrying:', 'Database error: still locked'],
    ]);
  });

  it('fails with the fourth error, unchanged, after 600 ms', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const operation = vi
      .fn<() => Promise<string>>()
      .mockRejectedValueOnce('e1')
      .mockRejectedValueOnce('e2')
      .mockRejectedValueOnce('e3')
      .mockRejectedValueOnce('e4');
    const outcome = withDbRetry(operation);
    const settled = expect(outcome).rejects.toBe('e4');
    await vi.advanceTimersByTimeAsync(599);
    expect(operation).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    await settled;
    expect(operation).toHaveBeenCalledTimes(4);
    expect(warn).toHaveBeenCalledTimes(3);
  });
});

describe('outside the desktop shell', () => {
  const operations: Array<[string, () => Promise<unknown>]> = [
    ['fetch', () => orderCollection.query().fetch()],
    ['fetchCount', () => orderCollection.query().fetchCount()],
    ['find', () => orderCollection.find('o1')],
    ['create', () => orderCollection.create()],
    ['update', () => new ModelRecord('orders', { id: 'o1' }).update(() => undefined)],
    ['markAsDeleted', () => new ModelRecord('orders', { id: 'o1' }).markAsDeleted()],
    ['destroyPermanently', () => new ModelRecord('orders', { id: 'o1' }).destroyPermanently()],
    ['write', () => database.write(() => 'never')],
    ['batch', () => database.batch(orderCollection.prepareCreate())],
    ['executeRaw', () => database.executeRaw('SELECT 1')],
  ];

  it.each(operations)('%s fails at once with the availability message and sends nothing', async (_name, run) => {
    const warn = vi.spyOn(console, 'warn');
    delete window.electronAPI;
    await expect(run()).rejects.toThrow(UNAVAILABLE);
    expect(shell.calls).toHaveLength(0);
    expect(warn).not.toHaveBeenCalled(); // no retries
  });

  it('a bridge object without its db namespace counts as no bridge', async () => {
    window.electronAPI = { app: {} } as never;
    await expect(orderCollection.query().fetch()).rejects.toThrow(UNAVAILABLE);
    expect(shell.calls).toHaveLength(0);
  });
});
