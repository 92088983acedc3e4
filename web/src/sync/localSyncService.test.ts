// The LAN client on the real core, with the relay's `net_request` scripted per address: finding
// the hub (cache first, lowest host of a batch, the node name, one scan a minute), pairing, the
// pull's inserts, newer-copy updates and cursor, and the push that marks every pushed row's queue rows.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NetRequestParams, NetResponse } from '../shell/bridge/nativeTypes';
import { startRealCore, type RealCore } from '../test/realCore';

const R = 'rest_lan';
const HUB_TOKEN = 'pair-lan-1';

type LocalModule = typeof import('./localSyncService');
type ToastModule = typeof import('../shell/kit/toastStore');

let core: RealCore;
let local: LocalModule;
let toasts: ToastModule['useToastStore'];
let logged: string[];
let requests: NetRequestParams[];
let hubs: Record<string, string>; // address -> node name answered by its ping
let answerPull: () => NetResponse;
let answerPush: (body: { orders: Array<Record<string, unknown>>; orderItems: Array<Record<string, unknown>> }) => NetResponse;

const reply = (status: number, data: unknown): NetResponse => ({ ok: status >= 200 && status < 300, status, statusText: '', headers: {}, data });
const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });
const shown = () => toasts.getState().toasts.map((t) => [t.type, t.message, t.title ?? null]);
const pings = () => requests.filter((r) => r.url.endsWith('/api/mesh/ping'));

function scriptRelay() {
  vi.spyOn(window.electronAPI!.net, 'request').mockImplementation(async (params) => {
    requests.push(params);
    const url = new URL(params.url);
    if (url.pathname === '/api/mesh/ping') {
      const node = hubs[url.hostname];
      return node ? reply(200, { success: true, node, timestamp: 1 }) : reply(500, { error: 'Connection refused' });
    }
    if (url.pathname === '/api/mesh/pull') return answerPull();
    if (url.pathname === '/api/mesh/push') return answerPush(JSON.parse(String(params.body)));
    return reply(404, {});
  });
}

async function insert(table: string, data: Record<string, unknown>) {
  const required = table === 'orders' ? { order_number: 1 } : table === 'order_items' ? { menu_item_id: 'm1' } : {};
  await core.invoke('db_insert', { table, data: { restaurant_id: R, created_at: 1, updated_at: 1, ...required, ...data } });
}

beforeAll(async () => {
  core = await startRealCore();
  local = await import('./localSyncService');
  toasts = (await import('../shell/kit/toastStore')).useToastStore;
}, 30000);

afterAll(async () => {
  await core?.stop();
});

beforeEach(async () => {
  for (const table of ['sync_queue', 'orders', 'order_items']) await raw(`DELETE FROM ${table} WHERE rowid >= 0`);
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  localStorage.setItem('tamrix.mesh_auth_token', `  ${HUB_TOKEN} `);
  local.resetLocalSyncState();
  toasts.setState({ toasts: [] });
  requests = [];
  hubs = {};
  answerPull = () => reply(200, { success: true, orders: [], orderItems: [], timestamp: 5000 });
  answerPush = () => reply(200, { success: true });
  scriptRelay();
  core.clearCalls();
  logged = [];
  for (const level of ['log', 'warn', 'error', 'info'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
});

afterEach(() => {
  local.resetLocalSyncState();
  vi.restoreAllMocks();
});

describe('findLocalHub', () => {
  it('uses the cached hub without a scan', async () => {
    localStorage.setItem('tamrix.cached_hub_ip', '127.0.0.9');
    hubs['127.0.0.9'] = 'Tamrix-Cashier-Hub';
    expect(await local.findLocalHub()).toBe('127.0.0.9');
    expect(local.getLocalHubIP()).toBe('127.0.0.9');
    expect(pings()).toEqual([{ url: 'http://127.0.0.9:8090/api/mesh/ping', method: 'GET', timeout: 150 }]);
    expect(core.argsOf('net_get_local_subnet')).toHaveLength(0);
    expect(logged).toContain('[LocalSync] Fast-connected to cached Cashier Hub at: 127.0.0.9');
  });

  it('scans the subnet in batches: the lowest host of the first winning batch, never another node', async () => {
    localStorage.setItem('tamrix.cached_hub_ip', '127.0.0.200'); // no longer answers
    hubs['127.0.0.2'] = 'Some-Printer-Bridge';
    hubs['127.0.0.17'] = 'Tamrix-Cashier-Hub';
    hubs['127.0.0.5'] = 'Tamrix-Cashier-Hub';
    hubs['127.0.0.30'] = 'Tamrix-Cashier-Hub';
    expect(await local.findLocalHub()).toBe('127.0.0.5');
    const scanned = pings().slice(1);
    expect(scanned).toHaveLength(20); // the first batch had a winner
    expect(scanned.every((p) => p.timeout === 120)).toBe(true);
    expect(localStorage.getItem('tamrix.cached_hub_ip')).toBe('127.0.0.5');
    expect(shown()).toEqual([['success', 'Local Network POS Hub found at: 127.0.0.5', 'Local Offline Sync']]);
    expect(logged).toContain('[LocalSync] Scanning local LAN subnet: 127.0.0.X...');
  });

  it('a scan without a hub probes 254 hosts and the next one waits a minute', async () => {
    hubs['127.0.0.40'] = 'Not-A-Hub';
    expect(await local.findLocalHub()).toBeNull();
    expect(pings()).toHaveLength(254);
    expect(pings().at(-1)?.url).toBe('http://127.0.0.254:8090/api/mesh/ping');
    requests = [];
    hubs['127.0.0.40'] = 'Tamrix-Cashier-Hub';
    expect(await local.findLocalHub()).toBeNull();
    expect(pings()).toHaveLength(0);
    expect(core.argsOf('net_get_local_subnet')).toHaveLength(1);
  });

  it('a failing subnet lookup is logged and answers null', async () => {
    core.failOnce('net_get_local_subnet', 'no interface');
    expect(await local.findLocalHub()).toBeNull();
    expect(logged.some((line) => line.startsWith('[LocalSync] Subnet scanning failed:'))).toBe(true);
  });
});

describe('syncWithLocalHub', () => {
  beforeEach(() => {
    localStorage.setItem('tamrix.cached_hub_ip', '127.0.0.9');
    hubs['127.0.0.9'] = 'Tamrix-Cashier-Hub';
  });

  it('without a pairing token it is skipped with its log and no toast', async () => {
    localStorage.setItem('tamrix.mesh_auth_token', '   ');
    expect(await local.syncWithLocalHub()).toBe(false);
    expect(logged).toContain('[LocalSync] Device is not paired with a Cashier Hub — skipping LAN sync. Pair it from Settings.');
    expect(shown()).toEqual([]);
    expect(requests.filter((r) => !r.url.endsWith('/ping'))).toEqual([]);
  });

  it('a refused token shows "Pairing Required", marks nothing and pulls nothing', async () => {
    await insert('orders', { id: 'o1', status: 'ACTIVE' });
    await insert('sync_queue', { id: 'q1', entity_type: 'orders', entity_id: 'o1', operation: 'CREATE', payload: '{}', synced: 0 });
    answerPush = () => reply(401, { success: false, error: 'Unauthorized' });
    answerPull = () => reply(401, { success: false, error: 'Unauthorized' });
    expect(await local.syncWithLocalHub()).toBe(false);
    expect(shown()).toEqual([['error', 'LAN sync rejected: this device is not paired with the Cashier Hub.', 'Pairing Required']]);
    expect(requests.some((r) => r.url.includes('/pull'))).toBe(false);
    expect(await core.query('SELECT synced FROM sync_queue')).toEqual([{ synced: 0 }]);
    const push = requests.find((r) => r.url.endsWith('/push'));
    expect(push?.headers).toEqual({
      'Content-Type': 'application/json', Authorization: `Bearer ${HUB_TOKEN}`, 'X-Mesh-Auth-Token': HUB_TOKEN, 'X-Mesh-Bills-Unbilled': '1',
    });
    expect(logged.join('\n')).not.toContain(HUB_TOKEN);

    // With nothing to push, the pull meets the same refusal.
    await raw('DELETE FROM sync_queue WHERE rowid >= 0');
    toasts.setState({ toasts: [] });
    expect(await local.syncWithLocalHub()).toBe(false);
    expect(requests.find((r) => r.url.includes('/pull'))?.url).toBe('http://127.0.0.9:8090/api/mesh/pull?since=0');
    expect(shown()).toEqual([['error', 'LAN sync rejected: this device is not paired with the Cashier Hub.', 'Pairing Required']]);
  });

  it('an empty pull keeps the cursor', async () => {
    localStorage.setItem('tamrix.last_mesh_sync', '1234');
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(requests.find((r) => r.url.includes('/pull'))?.url).toContain('since=1234');
    expect(localStorage.getItem('tamrix.last_mesh_sync')).toBe('1234');
    expect(shown()).toEqual([]);
  });

  it('a line removed on the hub arrives with its ids only: a held one is removed, an unknown one is not made', async () => {
    await insert('orders', { id: 'o1', status: 'ACTIVE', total_amount: 60 });
    await insert('order_items', { id: 'l1', order_id: 'o1', name: 'Tea', price: 20, quantity: 1, updated_at: 100 });
    await insert('order_items', { id: 'l2', order_id: 'o1', name: 'Vada', price: 40, quantity: 1, updated_at: 100 });
    answerPull = () =>
      reply(200, {
        success: true,
        orders: [],
        orderItems: [
          { id: 'l2', restaurant_id: R, order_id: 'o1', deleted_at: 900, updated_at: 900 },
          { id: 'never-here', restaurant_id: R, order_id: 'o1', deleted_at: 900, updated_at: 900 },
        ],
        timestamp: 5000,
      });
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(await core.query('SELECT id FROM order_items WHERE deleted_at IS NULL')).toEqual([{ id: 'l1' }]);
    expect(await core.query("SELECT id FROM order_items WHERE id = 'never-here'")).toEqual([]);
    expect(await core.query("SELECT total_amount FROM orders WHERE id = 'o1'")).toEqual([{ total_amount: 20 }]);
  });

  it('pulled rows are created with defaults; local orders and other restaurants are left alone', async () => {
    await insert('orders', { id: 'o-local', status: 'PAID', total_amount: 99 });
    answerPull = () =>
      reply(200, {
        success: true,
        timestamp: 777,
        orders: [
          { id: 'o-local', status: 'ACTIVE', total_amount: 1 },
          { id: 'o-new', orderNumber: 12, tableName: 'T4', total_amount: '250.5', restaurant_id: R, updated_at: 42 },
          { id: 'o-foreign', restaurant_id: 'rest_other', status: 'ACTIVE' },
        ],
        orderItems: [
          { id: 'i-new', order_id: 'o-new', menuItemId: 'm-dosa', name: 'Masala Dosa', price: 80, qty: 2, note: 'no onion' },
          { id: 'i-foreign', order_id: 'o-foreign', restaurant_id: 'rest_other' },
        ],
      });
    expect(await local.syncWithLocalHub()).toBe(true);

    const orders = await core.query('SELECT id, restaurant_id, status, order_number, table_name, total_amount, source, order_type, covers, server_id, updated_at FROM orders ORDER BY id');
    expect(await core.query("SELECT origin_terminal FROM orders WHERE id = 'o-new'")).toEqual([{ origin_terminal: 'Cashier Hub' }]);
    expect(orders).toEqual([
      { id: 'o-local', restaurant_id: R, status: 'PAID', order_number: 1, table_name: null, total_amount: 99, source: expect.anything(), order_type: expect.anything(), covers: expect.anything(), server_id: null, updated_at: 1 },
      // Then totalled from its line: 2 × 80, at no rate.
      { id: 'o-new', restaurant_id: R, status: 'ACTIVE', order_number: 12, table_name: 'T4', total_amount: 160, source: 'DIRECT', order_type: 'DINE_IN', covers: 1, server_id: 'o-new', updated_at: 42 },
    ]);
    const items = await core.query('SELECT id, restaurant_id, order_id, menu_item_id, name, price, quantity, notes, kot_printed FROM order_items');
    expect(items).toEqual([{ id: 'i-new', restaurant_id: R, order_id: 'o-new', menu_item_id: 'm-dosa', name: 'Masala Dosa', price: 80, quantity: 2, notes: 'no onion', kot_printed: 0 }]);
    expect(await core.query('SELECT id FROM sync_queue')).toEqual([]);
    expect(localStorage.getItem('tamrix.last_mesh_sync')).toBe('777');
    expect(shown()).toEqual([['info', 'Pulled 3 order(s) from local POS hub.', 'LAN Mesh Sync']]);
  });

  it('a newer pulled copy is written over the held row; older ones and reopenings are not', async () => {
    await insert('orders', { id: 'o-open', status: 'ACTIVE', total_amount: 262.5, order_number: 1, updated_at: 100 });
    await insert('orders', { id: 'o-paid', status: 'PAID', total_amount: 300, order_number: 2, updated_at: 100 });
    await insert('orders', { id: 'o-billed', status: 'BILLED', total_amount: 80, order_number: 3, updated_at: 100 });
    await insert('order_items', { id: 'l-open', order_id: 'o-open', name: 'Tea', price: 20, quantity: 1, updated_at: 100 });
    await insert('order_items', { id: 'l-kept', order_id: 'o-open', name: 'Coffee', price: 30, quantity: 1, updated_at: 100 });
    answerPull = () =>
      reply(200, {
        success: true,
        timestamp: 900,
        orders: [
          // settled on another terminal: older than the local edit, but a settled copy always lands
          { id: 'o-open', restaurant_id: R, status: 'PAID', total_amount: 724.5, order_number: 7, updated_at: 90, origin_terminal: 'Terminal X' },
          { id: 'o-paid', restaurant_id: R, status: 'ACTIVE', total_amount: 1, updated_at: 500 },
          { id: 'o-billed', restaurant_id: R, status: 'ACTIVE', total_amount: 1, updated_at: 50 },
        ],
        orderItems: [
          { id: 'l-open', restaurant_id: R, order_id: 'o-open', name: 'Tea', price: 20, quantity: 3, kot_printed: 1, printed_quantity: 3, updated_at: 200 },
          { id: 'l-kept', restaurant_id: R, order_id: 'o-open', name: 'Coffee', price: 30, quantity: 9, updated_at: 100 },
        ],
      });
    const exchanged = await local.syncWithLocalHub();
    expect(logged.filter((line) => line.includes('failed'))).toEqual([]);
    expect(exchanged).toBe(true);
    expect(await core.query('SELECT id, status, total_amount, order_number, origin_terminal, updated_at FROM orders ORDER BY id')).toEqual([
      { id: 'o-billed', status: 'BILLED', total_amount: 80, order_number: 3, origin_terminal: null, updated_at: 100 },
      { id: 'o-open', status: 'PAID', total_amount: 724.5, order_number: 1, origin_terminal: null, updated_at: 90 },
      { id: 'o-paid', status: 'PAID', total_amount: 300, order_number: 2, origin_terminal: null, updated_at: 100 },
    ]);
    expect(await core.query('SELECT id, quantity, kot_printed, printed_quantity, updated_at FROM order_items ORDER BY id')).toEqual([
      { id: 'l-kept', quantity: 1, kot_printed: 0, printed_quantity: 0, updated_at: 100 },
      { id: 'l-open', quantity: 3, kot_printed: 1, printed_quantity: 3, updated_at: 200 },
    ]);
    expect(await core.query('SELECT id FROM sync_queue')).toEqual([]);
  });

  it('a live order the pull wrote to is totalled again from its stored lines, queueing nothing', async () => {
    // This terminal added Paneer Tikka; the hub's copy of the order counts the other terminal's dish.
    const totals = { gst_rate: 5, gst_mode: 'POST_DISCOUNT', discount_amount: 0 };
    await insert('orders', { id: 'o-tab', status: 'ACTIVE', subtotal: 450, gst_amount: 22.5, total_amount: 472.5, updated_at: 300, ...totals });
    await insert('orders', { id: 'o-paid', status: 'PAID', subtotal: 200, gst_amount: 10, total_amount: 210, updated_at: 300, ...totals });
    await insert('orders', { id: 'o-from', status: 'ACTIVE', subtotal: 300, gst_amount: 15, total_amount: 315, updated_at: 300, ...totals });
    await insert('orders', { id: 'o-to', status: 'ACTIVE', subtotal: 0, gst_amount: 0, total_amount: 0, updated_at: 300, ...totals });
    await insert('order_items', { id: 'kebab', order_id: 'o-tab', name: 'Seekh Kebab', price: 200, quantity: 1 });
    await insert('order_items', { id: 'paneer', order_id: 'o-tab', name: 'Paneer Tikka', price: 250, quantity: 1 });
    await insert('order_items', { id: 'tea', order_id: 'o-paid', name: 'Tea', price: 200, quantity: 1 });
    await insert('order_items', { id: 'naan', order_id: 'o-from', name: 'Naan', price: 100, quantity: 1 });
    await insert('order_items', { id: 'moved', order_id: 'o-from', name: 'Kulfi', price: 200, quantity: 1, updated_at: 100 });
    answerPull = () =>
      reply(200, {
        success: true,
        timestamp: 900,
        orders: [{ id: 'o-tab', restaurant_id: R, status: 'ACTIVE', subtotal: 420, gst_amount: 21, total_amount: 441, updated_at: 350, ...totals }],
        orderItems: [
          { id: 'dal', restaurant_id: R, order_id: 'o-tab', menu_item_id: 'm1', name: 'Dal Makhani', price: 220, quantity: 1, updated_at: 350 },
          { id: 'late', restaurant_id: R, order_id: 'o-paid', menu_item_id: 'm1', name: 'Lassi', price: 80, quantity: 1, updated_at: 350 },
          { id: 'moved', restaurant_id: R, order_id: 'o-to', menu_item_id: 'm1', name: 'Kulfi', price: 200, quantity: 1, updated_at: 350 },
        ],
      });
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(await core.query('SELECT id, subtotal, gst_amount, total_amount, updated_at FROM orders ORDER BY id')).toEqual([
      { id: 'o-from', subtotal: 100, gst_amount: 5, total_amount: 105, updated_at: 300 },
      { id: 'o-paid', subtotal: 200, gst_amount: 10, total_amount: 210, updated_at: 300 },
      { id: 'o-tab', subtotal: 670, gst_amount: 33.5, total_amount: 703.5, updated_at: 350 },
      { id: 'o-to', subtotal: 200, gst_amount: 10, total_amount: 210, updated_at: 300 },
    ]);
    expect(await core.query('SELECT id FROM sync_queue')).toEqual([]);
  });

  it('a line the hub left off a settled bill is handed to billing with its queue rows, which billing marks as it bills', async () => {
    const { connectSyncParticipant } = await import('./syncLinks');
    await insert('orders', { id: 'o1', status: 'PAID', total_amount: 210 });
    await insert('order_items', { id: 'l-late', order_id: 'o1', name: 'Dal Makhani', price: 220, quantity: 1 });
    await insert('sync_queue', { id: 'q1', entity_type: 'order_items', entity_id: 'l-late', operation: 'CREATE', payload: '{}', synced: 0 });
    answerPush = () => reply(200, { success: true, unbilledLines: [{ id: 'l-late', order_id: 'o1' }, { id: '' }, 'x'] });
    const bill = vi.fn().mockRejectedValueOnce(new Error('no table')).mockResolvedValue(undefined);
    connectSyncParticipant({ billUnbilledLines: bill });

    expect(await local.syncWithLocalHub()).toBe(true);
    expect(bill).toHaveBeenCalledWith([{ id: 'l-late', orderId: 'o1', queueRowIds: ['q1'] }]);
    expect(await core.query('SELECT synced FROM sync_queue')).toEqual([{ synced: 0 }]);
    expect(logged).toContain('[LocalSync] Could not bill the lines left off a settled bill: Error: no table');

    // The exchange itself marks nothing: a line leaves the queue only in the write that bills it.
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(bill).toHaveBeenCalledTimes(2);
    expect(await core.query('SELECT synced FROM sync_queue')).toEqual([{ synced: 0 }]);
    expect(shown()).toEqual([]);
  });

  it('pushes queued orders and lines with this terminal\'s name, then marks all their queue rows synced', async () => {
    await insert('orders', { id: 'o1', status: 'ACTIVE', total_amount: 40 });
    await insert('orders', { id: 'o2', status: 'PAID', total_amount: 70 });
    await insert('order_items', { id: 'l1', order_id: 'o1', name: 'Tea', price: 20, quantity: 2 });
    await insert('sync_queue', { id: 'q1', entity_type: 'orders', entity_id: 'o1', operation: 'CREATE', payload: '{}', synced: 0 });
    await insert('sync_queue', { id: 'q2', entity_type: 'order_items', entity_id: 'l1', operation: 'CREATE', payload: '{}', synced: 0 });
    await insert('sync_queue', { id: 'q3', entity_type: 'orders', entity_id: 'o2', operation: 'UPDATE', payload: '{"status":"PAID"}', synced: 0 });
    await insert('sync_queue', { id: 'q4', entity_type: 'customers', entity_id: 'c1', operation: 'CREATE', payload: '{}', synced: 0 });
    let sent: { orders: Array<Record<string, unknown>>; orderItems: Array<Record<string, unknown>> } | undefined;
    answerPush = (body) => {
      sent = body;
      return reply(200, { success: true });
    };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(sent?.orders.map((o) => o.id).sort()).toEqual(['o1', 'o2']);
    expect(sent?.orders.find((o) => o.id === 'o2')).toMatchObject({ status: 'PAID', total_amount: 70, restaurant_id: R });
    const name = localStorage.getItem('tamrix.terminal_name');
    expect(name).toMatch(/^Terminal [0-9A-F]{4}$/);
    expect(sent?.orders.map((o) => o.origin_terminal)).toEqual([name, name]);
    expect(await core.query('SELECT origin_terminal FROM orders WHERE origin_terminal IS NOT NULL')).toEqual([]);
    expect(sent?.orderItems).toEqual([expect.objectContaining({ id: 'l1', order_id: 'o1', name: 'Tea', quantity: 2 })]);
    const state = await core.query<{ id: string; synced: number }>('SELECT id, synced FROM sync_queue ORDER BY id');
    expect(state).toEqual([
      { id: 'q1', synced: 1 },
      { id: 'q2', synced: 1 },
      { id: 'q3', synced: 1 },
      { id: 'q4', synced: 0 },
    ]);
    expect(shown()).toEqual([['success', 'Pushed 3 changes to local POS hub.', 'LAN Mesh Sync']]);
  });

  it('a settle goes with the lines it billed, a removed line goes as removed, and the push goes before the pull', async () => {
    await insert('orders', { id: 'o1', status: 'PAID', total_amount: 210 });
    await insert('order_items', { id: 'l1', order_id: 'o1', name: 'Tea', price: 20, quantity: 2 });
    // l-hub came from the hub after the settle: the settle's own row names what it billed.
    await insert('order_items', { id: 'l-hub', order_id: 'o1', name: 'Vada', price: 40, quantity: 1 });
    const billed = [{ id: 'l1', quantity: 2 }];
    await insert('sync_queue', { id: 'q1', entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: JSON.stringify({ status: 'PAID', billed_lines: billed }), synced: 0 });
    await insert('sync_queue', { id: 'q2', entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: '{"crm_settled":1}', synced: 0 });
    await insert('sync_queue', { id: 'q3', entity_type: 'order_items', entity_id: 'l-gone', operation: 'DELETE', payload: '{"id":"l-gone","order_id":"o1"}', synced: 0, created_at: 4000 });
    // The hub's copy after it took the removal.
    answerPull = () =>
      reply(200, {
        success: true,
        orders: [],
        orderItems: [{ id: 'l-gone', order_id: 'o1', menu_item_id: 'm1', name: 'Idli', price: 30, quantity: 1, updated_at: 4000, deleted_at: 4000 }],
        timestamp: 5000,
      });
    let sent: { orders: Array<Record<string, unknown>>; orderItems: Array<Record<string, unknown>> } | undefined;
    answerPush = (body) => {
      sent = body;
      return reply(200, { success: true });
    };

    expect(await local.syncWithLocalHub()).toBe(true);
    expect(requests.filter((r) => !r.url.endsWith('/ping')).map((r) => new URL(r.url).pathname)).toEqual(['/api/mesh/push', '/api/mesh/pull']);
    expect(await core.query("SELECT id FROM order_items WHERE id = 'l-gone' AND deleted_at IS NULL")).toEqual([]);
    expect(sent?.orders).toEqual([expect.objectContaining({ id: 'o1', billed_lines: billed })]);
    expect(sent?.orderItems).toEqual([{ id: 'l-gone', order_id: 'o1', deleted_at: 4000, updated_at: 4000, restaurant_id: R }]);
    expect(await core.query('SELECT synced FROM sync_queue')).toEqual([{ synced: 1 }, { synced: 1 }, { synced: 1 }]);
  });

  it("a refused push marks nothing and shows the hub's reason once", async () => {
    await insert('orders', { id: 'o1', status: 'ACTIVE' });
    await insert('sync_queue', { id: 'q1', entity_type: 'orders', entity_id: 'o1', operation: 'CREATE', payload: '{}', synced: 0 });
    answerPush = () => reply(503, 'A transaction is open');
    for (let exchange = 0; exchange < 2; exchange++) expect(await local.syncWithLocalHub()).toBe(true);
    expect(await core.query('SELECT synced FROM sync_queue')).toEqual([{ synced: 0 }]);
    expect(shown()).toEqual([['error', 'The Cashier Hub did not take 1 change(s); they wait here and go again: A transaction is open', 'LAN Mesh Sync']]);
    expect(logged.filter((line) => line.includes('refused 1 change(s)'))).toHaveLength(2);
  });

  it('one order the hub refuses never holds back the rest: the push is halved until it is found', async () => {
    for (const id of ['o1', 'o2', 'bad', 'o3']) {
      await insert('orders', { id, status: 'ACTIVE' });
      await insert('sync_queue', { id: `q-${id}`, entity_type: 'orders', entity_id: id, operation: 'CREATE', payload: '{}', synced: 0 });
    }
    await insert('order_items', { id: 'l-bad', order_id: 'bad', name: 'Tea', price: 20, quantity: 1 });
    await insert('sync_queue', { id: 'q-l-bad', entity_type: 'order_items', entity_id: 'l-bad', operation: 'CREATE', payload: '{}', synced: 0 });
    const landed: string[] = [];
    answerPush = (body) => {
      if (body.orders.some((order) => order.id === 'bad')) return reply(400, 'Pushed order bad has no created_at');
      landed.push(...body.orders.map((order) => String(order.id)));
      return reply(200, { success: true });
    };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(landed.sort()).toEqual(['o1', 'o2', 'o3']);
    expect(await core.query('SELECT id FROM sync_queue WHERE synced = 0 ORDER BY id')).toEqual([{ id: 'q-bad' }, { id: 'q-l-bad' }]);
    expect(shown().filter(([type]) => type === 'error')).toEqual([
      ['error', 'The Cashier Hub did not take 2 change(s); they wait here and go again: Pushed order bad has no created_at', 'LAN Mesh Sync'],
    ]);
  });

  it('a backlog over the hub\'s size limit is halved until it lands; an order too large alone waits, told', async () => {
    for (const id of ['o1', 'o2', 'big', 'o3', 'o4']) {
      await insert('orders', { id, status: 'ACTIVE' });
      await insert('sync_queue', { id: `q-${id}`, entity_type: 'orders', entity_id: id, operation: 'CREATE', payload: '{}', synced: 0 });
    }
    await insert('order_items', { id: 'l-big', order_id: 'big', name: 'Thali', price: 200, quantity: 1, notes: 'x'.repeat(5000) });
    await insert('sync_queue', { id: 'q-l-big', entity_type: 'order_items', entity_id: 'l-big', operation: 'CREATE', payload: '{}', synced: 0 });
    // The hub's body limit, scaled down: any body over it is answered 413 before it is read.
    const limit = 4000;
    const landed: string[] = [];
    let refused = 0;
    answerPush = (body) => {
      if (JSON.stringify(body).length > limit) {
        refused += 1;
        return reply(413, { success: false, error: 'Payload too large' });
      }
      landed.push(...body.orders.map((order) => String(order.id)));
      return reply(200, { success: true });
    };
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(refused).toBeGreaterThan(1);
    expect(landed.sort()).toEqual(['o1', 'o2', 'o3', 'o4']);
    expect(await core.query('SELECT id FROM sync_queue WHERE synced = 0 ORDER BY id')).toEqual([{ id: 'q-big' }, { id: 'q-l-big' }]);
    expect(shown().filter(([type]) => type === 'error')).toEqual([
      ['error', 'The Cashier Hub did not take 2 change(s); they wait here and go again: Payload too large', 'LAN Mesh Sync'],
    ]);
  });

  it('the pull leaves alone a row whose change waits to be sent, and its cursor waits too', async () => {
    await insert('orders', { id: 'o1', status: 'PAID', total_amount: 336, updated_at: 100 });
    answerPush = () => reply(503, 'busy');
    await insert('sync_queue', { id: 'q1', entity_type: 'orders', entity_id: 'o1', operation: 'UPDATE', payload: '{}', synced: 0 });
    answerPull = () => reply(200, { success: true, orders: [{ id: 'o1', status: 'PAID', total_amount: 493.5, updated_at: 200 }], orderItems: [], timestamp: 5000 });
    expect(await local.syncWithLocalHub()).toBe(true);
    expect(await core.query("SELECT total_amount FROM orders WHERE id = 'o1'")).toEqual([{ total_amount: 336 }]);
    expect(localStorage.getItem('tamrix.last_mesh_sync')).not.toBe('5000');
  });

  it('an unreachable hub fails the exchange and the address stays in use', async () => {
    await local.findLocalHub();
    vi.mocked(window.electronAPI!.net.request).mockRejectedValueOnce('connection reset');
    expect(await local.syncWithLocalHub()).toBe(false);
    expect(logged.some((line) => line.startsWith('[LocalSync] LAN offline sync failed:'))).toBe(true);
    expect(local.getLocalHubIP()).toBe('127.0.0.9');
  });
});

describe('sync loop', () => {
  it('runs an exchange at once and every interval until stopped', async () => {
    localStorage.setItem('tamrix.cached_hub_ip', '127.0.0.9');
    hubs['127.0.0.9'] = 'Tamrix-Cashier-Hub';
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    try {
      local.startSyncLoop(15_000);
      local.startSyncLoop(15_000); // a second start changes nothing
      await vi.waitFor(() => expect(requests.filter((r) => r.url.includes('/pull'))).toHaveLength(1));
      await vi.advanceTimersByTimeAsync(15_000);
      await vi.waitFor(() => expect(requests.filter((r) => r.url.includes('/pull'))).toHaveLength(2));
      local.stopSyncLoop();
      await vi.advanceTimersByTimeAsync(45_000);
      expect(requests.filter((r) => r.url.includes('/pull'))).toHaveLength(2);
      expect(local.getLocalHubIP()).toBe('127.0.0.9');
    } finally {
      vi.useRealTimers();
    }
  });

  it('stopped while its exchange stores a pull, it answers once the pulled order is held', async () => {
    localStorage.setItem('tamrix.cached_hub_ip', '127.0.0.9');
    hubs['127.0.0.9'] = 'Tamrix-Cashier-Hub';
    answerPull = () =>
      reply(200, { success: true, orders: [{ id: 'paid-there', restaurant_id: R, order_number: 4, status: 'PAID', total_amount: 210, updated_at: 900 }], orderItems: [], timestamp: 5000 });
    local.startSyncLoop(15_000);
    await vi.waitFor(() => expect(requests.filter((r) => r.url.includes('/pull'))).toHaveLength(1));
    await local.stopSyncLoop();
    expect(await core.query("SELECT status, total_amount FROM orders WHERE id = 'paid-there'")).toEqual([{ status: 'PAID', total_amount: 210 }]);
    // Stopped again with no exchange under way, it answers at once.
    await local.stopSyncLoop();
  });
});
