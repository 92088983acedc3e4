// What the kitchen has of a line, whichever way a copy of it arrives, on the real core: the cloud
// pull, the LAN hub's pull and the cloud's order stream (a whole-order sync, a table message, a new
// order's items) each store a new line with its sender's marks and never lower what this terminal
// knew of a held one. The order then reads, and its KOT prints, only what no terminal has sent.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NetResponse } from '../shell/bridge/nativeTypes';
import { database } from '../shell/bridge/dbBridge';
import { startRealCore, type RealCore } from '../test/realCore';
import { formatKOT } from '../print/kotFormatter';

vi.mock('../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));
// The cart's writes stay on this terminal: no notices to the others.
vi.mock('../billing/orders/cloudNotifications', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../billing/orders/cloudNotifications')>()),
  broadcastOrderSync: vi.fn(),
  broadcastTableStatus: vi.fn(),
}));

const R = 'rest_kitchen';
const HUB = '127.0.0.9';

type Row = Record<string, unknown>;

let core: RealCore;
let pulled: Row[] = [];

const reply = (data: unknown): NetResponse => ({ ok: true, status: 200, statusText: '', headers: {}, data });
/** Rows held here were last changed a minute ago. */
const insert = (table: string, data: Row) =>
  core.invoke('db_insert', { table, data: { restaurant_id: R, created_at: 1, updated_at: Date.now() - 60_000, ...data } });

/** The hub answers its ping, takes any push and answers the pull with `pulled`. */
function scriptHub() {
  vi.spyOn(window.electronAPI!.net, 'request').mockImplementation(async (params) => {
    const path = new URL(params.url).pathname;
    if (path === '/api/mesh/ping') return reply({ success: true, node: 'Tamrix-Cashier-Hub', timestamp: 1 });
    if (path === '/api/mesh/pull') return reply({ success: true, orders: [], orderItems: pulled, timestamp: 5000 });
    return reply({ success: true });
  });
}

/** The copy of line "l" of order "o" another terminal holds, made just now. */
const copyOf = (marks: Row): Row => ({
  id: 'l', restaurant_id: R, order_id: 'o', menu_item_id: 'm-naan', name: 'Butter Naan', price: 60, updated_at: Date.now(), ...marks,
});

/** Each way a copy of a line reaches this terminal. */
const ARRIVALS: Array<[string, (copy: Row) => Promise<unknown>]> = [
  [
    'the cloud pull',
    async (copy) => {
      const { syncService } = await import('../sync/syncService');
      const steps = await syncService._prepareOrderItems([copy]);
      if (steps.length > 0) await database.write(() => database.batch(steps));
    },
  ],
  [
    "the hub's pull",
    async (copy) => {
      pulled = [copy];
      const { syncWithLocalHub } = await import('../sync/localSyncService');
      expect(await syncWithLocalHub()).toBe(true);
    },
  ],
  ['a whole-order sync message', async (copy) => (await import('./streamOrderWrites')).reconcileSyncedItems('o', R, [copy], 0, 'ACTIVE')],
  ['a table message', async (copy) => (await import('./streamOrderWrites')).upsertTableItems('o', R, [copy])],
  ["a new order message's items", async (copy) => (await import('./streamOrderWrites')).mergeStubItems('o', R, [copy], 0, 'ACTIVE')],
];

/** A line [quantity, printed_quantity, kot_printed]. */
const marks = ([quantity, printed_quantity, kot_printed]: number[]): Row => ({ quantity, printed_quantity, kot_printed });

/** name, the line held here (none: a new line), the copy, what is stored [printed, flag], how many a KOT sends. */
const CASES: Array<[string, Row | null, Row, [number, number], number]> = [
  ['a copy saying less was sent than held here', marks([2, 2, 1]), marks([2, 0, 0]), [2, 1], 0],
  ['a held line flagged without a printed quantity', { quantity: 2, kot_printed: 1 }, marks([2, 0, 0]), [2, 1], 0],
  ['a new line flagged without a printed quantity', null, { quantity: 2, kot_printed: 1 }, [2, 1], 0],
  ['a new line with its marks', null, marks([3, 2, 0]), [2, 0], 1],
  ['the quantity raised after the print', marks([2, 2, 1]), marks([3, 2, 0]), [2, 0], 1],
];

beforeAll(async () => {
  // No cloud answers here: anything that still tries one meets a closed loopback port.
  const closed = 'http://127.0.0.1:9';
  core = await startRealCore({ config: { syncUrl: closed, apiUrl: closed } });
}, 30000);

afterAll(async () => {
  await core?.stop();
});

beforeEach(async () => {
  for (const table of ['sync_queue', 'orders', 'order_items']) await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE rowid >= 0`, params: [] });
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  localStorage.setItem('tamrix.mesh_auth_token', 'pair-kitchen');
  localStorage.setItem('tamrix.cached_hub_ip', HUB);
  (await import('../sync/localSyncService')).resetLocalSyncState();
  scriptHub();
  for (const level of ['log', 'warn', 'info'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
  await insert('orders', { id: 'o', order_number: 7, status: 'ACTIVE', order_type: 'DINE_IN', table_name: 'T2', subtotal: 120, total_amount: 120 });
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe.each(ARRIVALS)('a line arriving by %s', (_way, arrive) => {
  it.each(CASES)('%s', async (_case, held, copy, stored, unsent) => {
    if (held) await insert('order_items', { id: 'l', order_id: 'o', menu_item_id: 'm-naan', name: 'Butter Naan', price: 60, ...held });
    await arrive(copyOf(copy));

    const [printed_quantity, kot_printed] = stored;
    expect(await core.query("SELECT quantity, printed_quantity, kot_printed FROM order_items WHERE id = 'l'")).toEqual([
      { quantity: copy.quantity, printed_quantity, kot_printed },
    ]);
    const { orderService } = await import('../billing/orders/orderService');
    const order = await orderService.getOrder('o');
    expect(order.items.map((item) => [item.name, item.kotPrinted])).toEqual([['Butter Naan', unsent === 0]]);
    const ticket = formatKOT({ ...order, createdAt: new Date(order.createdAt ?? 0) }, 'Spice Route', true);
    expect(ticket.includes('Butter Naan')).toBe(unsent > 0);
    if (unsent > 0) expect(ticket).toContain(`  ${unsent}   Butter Naan`);
  });
});

it("a cart opened before another terminal's ticket came in never takes back what the kitchen has", async () => {
  await insert('order_items', { id: 'l', order_id: 'o', menu_item_id: 'm-naan', name: 'Butter Naan', price: 60, quantity: 2 });
  const { useOrderStore } = await import('../billing/cart/cartStore');
  const { syncService } = await import('../sync/syncService');
  vi.spyOn(syncService, 'pushPendingChanges').mockResolvedValue(undefined as never);
  await useOrderStore.getState().loadOrder('o');
  // Both naans went out from the other terminal; this cart still shows them new and adds one.
  await ARRIVALS[0][1](copyOf(marks([2, 2, 1])));
  const [line] = useOrderStore.getState().cart;
  useOrderStore.getState().updateQuantity(line.id, 3);
  await useOrderStore.getState().flushPendingSync();

  expect(await core.query('SELECT quantity, printed_quantity, kot_printed FROM order_items')).toEqual([{ quantity: 3, printed_quantity: 2, kot_printed: 0 }]);
  expect(useOrderStore.getState().cart.map((item) => [item.quantity, item.printedQuantity, item.kotPrinted])).toEqual([[3, 2, false]]);
  useOrderStore.getState().reset();
});
