// What the order operation tests share: the real core with the cloud stand-in behind it (sync node
// and account API), small row fixtures written straight into the core, reads of rows and queued
// sync rows, and a record of the after-write effects (report cache clears, queue count refreshes,
// pushes, cloud notifications and status pushes, table store refreshes, stock calls). Stock calls
// are recorded on their way to the real recipe consumption, which still runs.
//
// The cloud addresses are read when the sync modules load, so the harness loads the services
// afresh once the core (and its configuration) is in place: tests reach them through `modules`.
// A test file using it mocks the sync store's `scheduleQueueCountRefresh` (vi.mock is per file).
import { afterAll, beforeAll, beforeEach, vi } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from './cloudFake';
import { startRealCore, startedLater, type RealCore } from './realCore';

export const ORDER_RESTAURANT = 'rest_orders';

export type FixtureRow = { id: string } & Record<string, unknown>;

export interface QueuedRow {
  entity_type: string;
  entity_id: string;
  operation: string;
  payload: Record<string, unknown>;
}

export interface Effects {
  reportCache: number;
  queueCount: number;
  push: number;
  tableStore: number;
  /** Bodies posted to the sync node's "/notify", in order. */
  notify: Array<Record<string, unknown>>;
  /** Bodies of PUT "/api/billing/orders", in order. */
  statusPushes: Array<Record<string, unknown>>;
}

async function loadModules() {
  return {
    orderService: (await import('../billing/orders/orderService')).orderService,
    orderWrites: await import('../billing/orders/orderWrites'),
    useAuthStore: (await import('../session/authStore')).useAuthStore,
    useTableStore: (await import('../billing/tables/tableStore')).useTableStore,
    syncService: (await import('../sync/syncService')).syncService,
    scheduleQueueCountRefresh: (await import('../sync/syncStore')).scheduleQueueCountRefresh,
    inventoryService: (await import('../inventory/inventoryService')).inventoryService,
    reportService: await import('../reports/reportService'),
    overrideGrants: await import('../session/overrideGrants'),
    database: (await import('../shell/bridge/dbBridge')).database,
  };
}

export type OrderModules = Awaited<ReturnType<typeof loadModules>>;

type ConsumptionLine = { menuItemId: string; quantity: number; [field: string]: unknown };

/** One call of the order services into recipe consumption, with its arguments. */
export type ConsumptionCall =
  | { operation: 'consumeForOrder'; orderId: string; lines: ConsumptionLine[]; force: boolean }
  | { operation: 'reverseConsumptionForOrder'; orderId: string }
  | { operation: 'reverseConsumeForOrder'; orderId: string }
  | { operation: 'reverseItemConsumption'; orderId: string; menuItemId: string; quantity: number; mappings: unknown[] }
  | { operation: 'reconcilePendingStockConsumption' };

/**
 * Wraps the inventory service's consumption operations (plain wrappers, so a test's restored spies
 * leave them in place) to record each call before it runs for real, inside the caller's write
 * when it passes one.
 */
function recordConsumptionCalls(inventoryService: OrderModules['inventoryService'], calls: ConsumptionCall[]): void {
  const service = inventoryService;
  const { consumeForOrder, reverseConsumptionForOrder, reverseConsumeForOrder, reverseItemConsumption, reconcilePendingStockConsumption } = service;
  service.consumeForOrder = (orderId, lines, force = false, tx) => {
    calls.push({ operation: 'consumeForOrder', orderId, lines: lines.map((line) => ({ ...line })), force });
    return consumeForOrder(orderId, lines, force, tx);
  };
  service.reverseConsumptionForOrder = (orderId, tx) => {
    calls.push({ operation: 'reverseConsumptionForOrder', orderId });
    return reverseConsumptionForOrder(orderId, tx);
  };
  service.reverseConsumeForOrder = (orderId, tx) => {
    calls.push({ operation: 'reverseConsumeForOrder', orderId });
    return reverseConsumeForOrder(orderId, tx);
  };
  service.reverseItemConsumption = (orderId, menuItemId, quantity, mappings, tx) => {
    calls.push({ operation: 'reverseItemConsumption', orderId, menuItemId, quantity, mappings: [...mappings] });
    return reverseItemConsumption(orderId, menuItemId, quantity, mappings, tx);
  };
  service.reconcilePendingStockConsumption = () => {
    calls.push({ operation: 'reconcilePendingStockConsumption' });
    return reconcilePendingStockConsumption();
  };
}

export interface OrderHarness {
  modules: OrderModules;
  core: RealCore;
  cloud: CloudFake;
  /** The order services' calls into recipe consumption since the last reset, oldest first. */
  consumptionCalls: ConsumptionCall[];
  insert(table: string, rows: FixtureRow[], defaults?: Record<string, unknown>): Promise<void>;
  tables(rows: FixtureRow[]): Promise<void>;
  orders(rows: FixtureRow[]): Promise<void>;
  lines(rows: FixtureRow[]): Promise<void>;
  row(table: string, id: string): Promise<Record<string, unknown> | undefined>;
  rows(sql: string, params?: unknown[]): Promise<Record<string, unknown>[]>;
  queued(): Promise<QueuedRow[]>;
  /** The table's rows as JSON text, to compare a table before and after a failed write. */
  snapshot(...tables: string[]): Promise<string>;
  /** Empties the order tables and the stand-ins' records, and starts a fresh effects record. */
  reset(): Promise<void>;
  /** The effects since the last reset (waits for the cloud requests to arrive when asked to). */
  effects(expectRequests?: { notify?: number; statusPushes?: number }): Promise<Effects>;
  stop(): Promise<void>;
}

const CLEARED_TABLES = [
  'tables', 'orders', 'order_items', 'sync_queue', 'audit_logs', 'order_sequences', 'consumption_mappings', 'inventory_items', 'stock_transactions',
  'unbilled_line_notices',
];

/** Starts the core and the cloud stand-in, then loads the order services against them. */
export async function startOrderHarness(): Promise<OrderHarness> {
  const cloud = await startCloudFake({ port: 0 });
  const core = await startRealCore({
    config: { syncUrl: cloud.url, apiUrl: cloud.url },
    env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url },
  });
  vi.resetModules();
  const modules = await loadModules();
  const { reportService, syncService, useTableStore } = modules;
  const consumptionCalls: ConsumptionCall[] = [];
  recordConsumptionCalls(modules.inventoryService, consumptionCalls);
  const queueCountRefresh = vi.mocked(modules.scheduleQueueCountRefresh);
  const fetchTables = vi.fn(async () => undefined);
  const mockPush = () => vi.spyOn(syncService, 'pushPendingChanges').mockResolvedValue(undefined as never);
  let push = mockPush();
  let reportBase = 0;

  const insert = async (table: string, rows: FixtureRow[], defaults: Record<string, unknown> = {}) => {
    if (rows.length === 0) return;
    await core.invoke('db_batch', {
      operations: rows.map((row) => ({ type: 'insert', table, id: row.id, data: { restaurant_id: ORDER_RESTAURANT, ...defaults, ...row } })),
    });
  };
  const rows = (sql: string, params: unknown[] = []) => core.query<Record<string, unknown>>(sql, params);
  const now = () => Date.now();

  const harness: OrderHarness = {
    modules,
    core,
    cloud,
    consumptionCalls,
    insert,
    tables: (list) => insert('tables', list, { status: 'EMPTY', capacity: 4, updated_at: 1 }),
    orders: (list) =>
      insert('orders', list, { status: 'ACTIVE', order_number: 1, gst_rate: 5, gst_mode: 'POST_DISCOUNT', created_at: now() - 60_000, updated_at: now() - 60_000 }),
    lines: (list) => insert('order_items', list, { name: 'Dish', price: 100, quantity: 1, kot_printed: 0, created_at: now() - 60_000, updated_at: now() - 60_000 }),
    row: async (table, id) => (await rows(`SELECT * FROM ${table} WHERE id = ?`, [id]))[0],
    rows,
    queued: async () =>
      (await rows('SELECT entity_type, entity_id, operation, payload FROM sync_queue ORDER BY rowid')).map((row) => ({
        entity_type: String(row.entity_type),
        entity_id: String(row.entity_id),
        operation: String(row.operation),
        payload: JSON.parse(String(row.payload)) as Record<string, unknown>,
      })),
    snapshot: async (...tables) => {
      const parts: Record<string, unknown> = {};
      for (const table of tables) parts[table] = await rows(`SELECT * FROM ${table} ORDER BY 1, 2`);
      return JSON.stringify(parts);
    },
    async reset() {
      for (const table of CLEARED_TABLES) {
        await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE rowid >= 0`, params: [] });
      }
      await controlCloud(cloud, 'reset');
      localStorage.setItem('auth.restaurant_id', ORDER_RESTAURANT);
      localStorage.setItem('restaurant.id', ORDER_RESTAURANT);
      localStorage.setItem('auth.token', 'owner-token');
      useTableStore.setState({ fetchTables });
      consumptionCalls.length = 0;
      reportBase = reportService.reportCacheClearCount();
      queueCountRefresh.mockClear();
      // A test's restoreAllMocks puts the real push back; its queue reconciliation would add rows.
      if (!vi.isMockFunction(syncService.pushPendingChanges)) push = mockPush();
      push.mockClear();
      fetchTables.mockClear();
    },
    async effects(expectRequests = {}) {
      const log = async (path: string, method: string) =>
        cloud
          .requests(path)
          .filter((entry: { method: string }) => entry.method === method)
          .map((entry: { body: unknown }) => entry.body as Record<string, unknown>);
      for (const [path, method, count] of [
        ['/notify', 'POST', expectRequests.notify ?? 0],
        ['/api/billing/orders', 'PUT', expectRequests.statusPushes ?? 0],
      ] as const) {
        await vi.waitFor(async () => {
          if ((await log(path, method)).length < count) throw new Error(`waiting for ${count} ${method} ${path}`);
        }, { timeout: 10000 });
      }
      // Anything unexpected would have been sent by now as well.
      await new Promise((resolve) => setTimeout(resolve, 100));
      return {
        reportCache: reportService.reportCacheClearCount() - reportBase,
        queueCount: queueCountRefresh.mock.calls.length,
        push: push.mock.calls.length,
        tableStore: fetchTables.mock.calls.length,
        notify: await log('/notify', 'POST'),
        statusPushes: await log('/api/billing/orders', 'PUT'),
      };
    },
    async stop() {
      push.mockRestore();
      await core.stop();
      await cloud.close();
    },
  };
  return harness;
}

/**
 * Starts the order harness once for the calling test file (or describe block), resets it before
 * each test and stops it after; the object returned stands for the running harness.
 */
export function useOrderHarness(): OrderHarness {
  let started: OrderHarness | undefined;
  beforeAll(async () => {
    started = await startOrderHarness();
  }, 30000);
  afterAll(async () => {
    await started?.stop();
  });
  beforeEach(async () => {
    await started?.reset();
  });
  return startedLater('the order harness', () => started);
}
