// The bodies a LAN push sends, on the real core with the relay scripted as the hub: each order and
// line carries the column starts of its unsent changes (the first change of a column wins; none for
// a row made or removed here or changed by a row that kept none, kitchen marks alone aside), and a
// hub that has not said it takes them is sent no starting members at all. Which exchange the hub
// takes is learnt from its ping, pull and push answers, and a hub not heard from is asked first.
//
// The cases' bodies are kept in tests/fixtures/lan-push-bodies.json (queue rows, stored rows, body),
// which the shop's simulator checks its own bodies against. TAMRIX_WRITE_FIXTURES=1 writes it afresh.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NetRequestParams, NetResponse } from '../shell/bridge/nativeTypes';
import { startRealCore, type RealCore } from '../test/realCore';
import { repoRoot } from '../../../tests/e2e/support.mjs';

const R = 'rest_lan_bodies';
const FIXTURE = join(repoRoot, 'tests/fixtures/lan-push-bodies.json');

type Row = Record<string, unknown>;
interface Body {
  orders: Row[];
  orderItems: Row[];
}
interface QueuedChange {
  entity_type: 'orders' | 'order_items';
  entity_id: string;
  operation: 'CREATE' | 'UPDATE' | 'DELETE';
  payload: Row;
}
interface PushCase {
  name: string;
  /** What the hub's answers say of the exchange it takes; null: nothing (a hub of the previous release). */
  exchange: number | null;
  orders: Row[];
  lines: Row[];
  queue: QueuedChange[];
  /** Of each pushed order and line by id, the `base_columns` it carries (undefined: none). */
  starts: Record<string, Row | undefined>;
}

let core: RealCore;
let local: typeof import('./localSyncService');
let requests: NetRequestParams[];
let hubs: Record<string, number | null>;
let pushed: Body[];
let pullExchange: number | null;

const reply = (data: Row): NetResponse => ({ ok: true, status: 200, statusText: '', headers: {}, data });
const said = (exchange: number | null) => (exchange === null ? {} : { exchange });
const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });

const ORDER = {
  id: 'o1', order_number: 7, daily_seq: 7, status: 'ACTIVE', table_id: 't1', table_name: 'T-1', subtotal: 500, gst_rate: 5, gst_mode: 'POST_DISCOUNT',
  discount_amount: 50, gst_amount: 22.5, total_amount: 472.5, created_at: 1000, updated_at: 4000,
};
const PANEER = { id: 'l1', order_id: 'o1', menu_item_id: 'm-paneer', name: 'Paneer Tikka', price: 250, quantity: 2, notes: 'less oil', kot_printed: 1, printed_quantity: 1, created_at: 1000, updated_at: 4000 };
const line = (id: string, operation: QueuedChange['operation'], payload: Row): QueuedChange => ({ entity_type: 'order_items', entity_id: id, operation, payload });
const order = (id: string, operation: QueuedChange['operation'], payload: Row): QueuedChange => ({ entity_type: 'orders', entity_id: id, operation, payload });
// A bill's figures at 5% on what is left after a ₹50 discount.
const figures = (subtotal: number) => ({ subtotal, gst_amount: (subtotal - 50) * 0.05, discount_amount: 50, total_amount: (subtotal - 50) * 1.05 });
// The totals row a dish added or raised queues: the discount it started from is the one it sends.
const totals = (from: number, to: number) => order('o1', 'UPDATE', { ...figures(to), base_discount: 50, base_columns: figures(from) });

const CASES: PushCase[] = [
  {
    // From one paneer at no discount: a discount, the dish raised, then raised again with a note.
    name: 'the first change of each column wins',
    exchange: 2,
    orders: [ORDER],
    lines: [PANEER],
    queue: [
      order('o1', 'UPDATE', { discount_amount: 50, gst_amount: 10, total_amount: 210, base_discount: 0, base_columns: { discount_amount: 0, gst_amount: 12.5, total_amount: 262.5 } }),
      line('l1', 'UPDATE', { quantity: 3, notes: null, base_quantity: 1, base_notes: null, base_columns: { quantity: 1, notes: null } }),
      line('l1', 'UPDATE', { quantity: 2, notes: 'less oil', base_quantity: 3, base_notes: null, base_columns: { quantity: 3, notes: null } }),
      totals(250, 500),
    ],
    starts: { o1: { discount_amount: 0, gst_amount: 12.5, total_amount: 262.5, subtotal: 250 }, l1: { quantity: 1, notes: null } },
  },
  {
    // The discount it sends is the one it started from: the hub keeps another terminal's.
    name: 'a dish added here goes without, the bill it was added to with its starts',
    exchange: 2,
    orders: [{ ...ORDER, ...figures(350) }],
    lines: [{ ...PANEER, id: 'l2', menu_item_id: 'm-naan', name: 'Butter Naan', price: 50, notes: null }],
    queue: [
      line('l2', 'CREATE', { order_id: 'o1', menu_item_id: 'm-naan', name: 'Butter Naan', price: 50, quantity: 1, notes: null, kot_printed: 0, printed_quantity: 0, created_at: 5000 }),
      totals(250, 300),
      line('l2', 'UPDATE', { quantity: 2, base_quantity: 1, base_columns: { quantity: 1 } }),
      totals(300, 350),
    ],
    starts: { o1: figures(250), l2: undefined },
  },
  {
    name: 'a change that kept no starts has its bill judged by time',
    exchange: 2,
    orders: [ORDER],
    lines: [PANEER],
    queue: [totals(250, 500), order('o1', 'UPDATE', { consumption_applied: 1 }), line('l1', 'UPDATE', { quantity: 2, base_quantity: 1, base_columns: { quantity: 1 } })],
    starts: { o1: undefined, l1: { quantity: 1 } },
  },
  {
    name: 'kitchen marks alone keep the starts',
    exchange: 2,
    orders: [],
    lines: [PANEER, { ...PANEER, id: 'l3', name: 'Lassi' }],
    queue: [
      line('l1', 'UPDATE', { quantity: 2, base_quantity: 1, base_columns: { quantity: 1 } }),
      line('l1', 'UPDATE', { kot_printed: 1, printed_quantity: 2, updated_at: 4000 }),
      line('l3', 'UPDATE', { kot_printed: 1, printed_quantity: 2, updated_at: 4000 }),
    ],
    starts: { l1: { quantity: 1 }, l3: {} },
  },
  {
    name: 'a dish removed here goes as removed, without column starts',
    exchange: 2,
    orders: [],
    lines: [],
    queue: [line('l-gone', 'DELETE', { id: 'l-gone', order_id: 'o1', base_quantity: 2, removed_menu_item_id: 'm-paneer' })],
    starts: { 'l-gone': undefined },
  },
  {
    name: 'a hub of the previous exchange is sent no starting members and not who closed the bill',
    exchange: null,
    orders: [{ ...ORDER, status: 'CANCELLED', closed_by: 'Asha on Till 2' }],
    lines: [PANEER],
    queue: [
      line('l1', 'UPDATE', { quantity: 2, base_quantity: 1, base_columns: { quantity: 1 } }),
      order('o1', 'UPDATE', { status: 'CANCELLED', closed_by: 'Asha on Till 2', base_columns: { status: 'ACTIVE', closed_by: null } }),
    ],
    starts: { o1: undefined, l1: undefined },
  },
];

function scriptRelay() {
  vi.spyOn(window.electronAPI!.net, 'request').mockImplementation(async (params) => {
    requests.push(params);
    const url = new URL(params.url);
    if (url.pathname === '/api/mesh/ping') {
      if (!(url.hostname in hubs)) return { ok: false, status: 500, statusText: '', headers: {}, data: { error: 'Connection refused' } };
      // The ping's body is fixed: the hub says its exchange in a header there.
      const exchange = hubs[url.hostname];
      return { ...reply({ success: true, node: 'Tamrix-Cashier-Hub', timestamp: 1 }), headers: exchange === null ? {} : { 'X-Mesh-Exchange': String(exchange) } };
    }
    if (url.pathname === '/api/mesh/pull') return reply({ success: true, ...said(pullExchange), orders: [], orderItems: [], timestamp: 5000 });
    pushed.push(JSON.parse(String(params.body)) as Body);
    return reply({ success: true, ...said(hubs[url.hostname]) });
  });
}

async function store(table: string, rows: Row[]) {
  for (const data of rows) await core.invoke('db_insert', { table, data: { restaurant_id: R, ...data } });
}

async function queue(changes: QueuedChange[]) {
  await store('sync_queue', changes.map((change, at) => ({ id: `q${at + 1}`, ...change, payload: JSON.stringify(change.payload), synced: 0, created_at: 5000 + at })));
}

/** Runs one case's exchange; answers its queue rows and stored rows as read, and the body pushed. */
async function pushBodyOf(pushCase: PushCase) {
  for (const table of ['sync_queue', 'orders', 'order_items']) await raw(`DELETE FROM ${table} WHERE rowid >= 0`);
  await store('orders', pushCase.orders);
  await store('order_items', pushCase.lines);
  await queue(pushCase.queue);
  const read = (sql: string) => core.query<Row>(sql);
  const entry = {
    name: pushCase.name,
    exchange: pushCase.exchange,
    queue: await read('SELECT id, entity_type, entity_id, operation, payload, created_at FROM sync_queue ORDER BY rowid'),
    stored: { orders: await read('SELECT * FROM orders ORDER BY id'), orderItems: await read('SELECT * FROM order_items ORDER BY id') },
  };
  hubs = { '127.0.0.9': pushCase.exchange };
  pullExchange = pushCase.exchange;
  pushed = [];
  local.resetLocalSyncState();
  expect(await local.syncWithLocalHub()).toBe(true);
  expect(pushed).toHaveLength(1);
  return { ...entry, body: pushed[0] };
}

const STARTING_MEMBERS = ['base_columns', 'base_quantity', 'base_discount', 'base_table_id', 'base_order_id', 'base_notes', 'base_total', 'closed_by'];

beforeAll(async () => {
  core = await startRealCore();
  local = await import('./localSyncService');
}, 30000);

afterAll(async () => {
  await core?.stop();
});

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  localStorage.setItem('tamrix.terminal_name', 'Till 2');
  localStorage.setItem('tamrix.mesh_auth_token', 'pair-bodies');
  localStorage.setItem('tamrix.cached_hub_ip', '127.0.0.9');
  requests = [];
  scriptRelay();
  for (const level of ['log', 'warn', 'error', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});

afterEach(() => {
  local.resetLocalSyncState();
  vi.restoreAllMocks();
});

describe('the LAN push body', () => {
  it.each(CASES)('$name', async (pushCase) => {
    const { body, stored } = await pushBodyOf(pushCase);
    const sent = [...body.orders, ...body.orderItems];
    expect(Object.fromEntries(sent.map((row) => [row.id, row.base_columns]))).toEqual(pushCase.starts);
    // The row stays whole: every stored column goes, whatever its changes started from (its origin
    // is this terminal's, a second payment's mark is the hub's own, who closed it goes as the hub takes it).
    for (const row of [...stored.orders, ...stored.orderItems]) {
      const { closed_by: _closedBy, duplicate_of: _duplicateOf, origin_terminal: _origin, ...columns } = row;
      expect(sent.find((candidate) => candidate.id === row.id)).toMatchObject(columns);
    }
    if (pushCase.exchange === null) expect(sent.flatMap((row) => STARTING_MEMBERS.filter((member) => member in row))).toEqual([]);
  });

  it('the bodies are those kept for the simulator', async () => {
    const entries = [];
    for (const pushCase of CASES) entries.push(await pushBodyOf(pushCase));
    if (process.env.TAMRIX_WRITE_FIXTURES === '1') {
      mkdirSync(dirname(FIXTURE), { recursive: true });
      writeFileSync(FIXTURE, `${JSON.stringify(entries, null, 2)}\n`);
    }
    expect(existsSync(FIXTURE), `${FIXTURE} is missing: run with TAMRIX_WRITE_FIXTURES=1 to write it`).toBe(true);
    expect(JSON.parse(readFileSync(FIXTURE, 'utf8')), 'the bodies changed: run with TAMRIX_WRITE_FIXTURES=1 to write them afresh').toEqual(entries);
  });
});

describe('which exchange the hub takes', () => {
  const firstCase = CASES[0];

  it('is learnt from every answer: an older hub’s push goes without, and one whose pull says 2 is sent them next', async () => {
    const stored = await pushBodyOf({ ...firstCase, exchange: null });
    expect(stored.body.orderItems[0]).not.toHaveProperty('base_columns');
    // The hub is taken over by one of this release: its pull says so before the next push.
    pullExchange = 2;
    expect(await local.syncWithLocalHub()).toBe(true);
    await raw('UPDATE sync_queue SET synced = 0 WHERE rowid >= 0');
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(pushed.at(-1)?.orderItems[0]).toMatchObject({ base_columns: { quantity: 1, notes: null }, base_quantity: 1 });
    // Its push answer says 2 no longer: the next push goes without again.
    hubs['127.0.0.9'] = null;
    await raw('UPDATE sync_queue SET synced = 0 WHERE rowid >= 0');
    pullExchange = null;
    expect(await local.syncWithLocalHub()).toBe(true);
    await raw('UPDATE sync_queue SET synced = 0 WHERE rowid >= 0');
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(pushed.at(-1)?.orderItems[0]).not.toHaveProperty('base_columns');
  });

  it('a hub not heard from is pinged once before the push', async () => {
    // The scan hears two hubs; the last to answer is not the one it chose.
    localStorage.removeItem('tamrix.cached_hub_ip');
    await pushBodyOf(firstCase);
    local.resetLocalSyncState();
    hubs = { '127.0.0.5': 2, '127.0.0.17': null };
    await raw('UPDATE sync_queue SET synced = 0 WHERE rowid >= 0');
    requests = [];
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(local.getLocalHubIP()).toBe('127.0.0.5');
    const toChosen = requests.filter((request) => request.url.startsWith('http://127.0.0.5:'));
    expect(toChosen.map((request) => [new URL(request.url).pathname, request.timeout])).toEqual([
      ['/api/mesh/ping', 120],
      ['/api/mesh/ping', 1000],
      ['/api/mesh/push', undefined],
      ['/api/mesh/pull', undefined],
    ]);
    expect(pushed.at(-1)?.orderItems[0]).toHaveProperty('base_columns');
  });
});
