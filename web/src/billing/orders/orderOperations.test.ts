// Every order operation on the real core, in two tables: the exact sync_queue rows each one
// stores (entity, entity id, operation, payload keys) with what follows its write (report cache,
// queue count, push, cloud notifications and status pushes, table store), and a failure at the
// last step of each write, which must leave the order tables as they were.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { type OrderModules, useOrderHarness } from '../../test/orderFixtures';
import { SYNC_PAYLOAD_KEYS } from './orderWrites';

vi.mock('../../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const keys = (list: readonly string[]) => [...list].sort();
const AUDIT_ROW_KEYS = keys(['id', 'restaurant_id', 'action', 'entity_type', 'entity_id', 'payload', 'user_id', 'user_name', 'created_at', 'updated_at']);
const NEW = expect.any(String);

type RowShape = [string, unknown, string, string[]];

interface EffectShape {
  reportCache: number;
  queueCount: number;
  push: number;
  tableStore: number;
  /** "<event> <status>" of each notification, in order. */
  notify: string[];
  statusPushes: string[];
}

interface OperationCase {
  name: string;
  run: (orders: OrderModules['orderService']) => Promise<unknown>;
  rows: RowShape[];
  effects: EffectShape;
}

const none: EffectShape = { reportCache: 0, queueCount: 0, push: 0, tableStore: 0, notify: [], statusPushes: [] };

const line = (id: string, quantity: number) => ({ id, menuItemId: `m_${id}`, name: `Dish ${id}`, price: 100, quantity, kotPrinted: false });

const CASES: OperationCase[] = [
  {
    name: 'createOrder',
    run: (orderService) =>
      orderService.createOrder({
        items: [line('a', 1), line('b', 2)].map(({ id: _id, ...rest }) => rest),
        subtotal: 300, gstRate: 5, gstAmount: 15, discountAmount: 0, totalAmount: 315, staffId: 's1', staffName: 'Asha', tableId: 't2', tableName: 'T-2',
      }),
    rows: [
      ['orders', NEW, 'CREATE', keys(SYNC_PAYLOAD_KEYS.orderCreate)],
      ['order_items', NEW, 'CREATE', keys(SYNC_PAYLOAD_KEYS.lineCreate)],
      ['order_items', NEW, 'CREATE', keys(SYNC_PAYLOAD_KEYS.lineCreate)],
    ],
    effects: { ...none, reportCache: 1, queueCount: 1, tableStore: 1, notify: ['table_status_update OCCUPIED'] },
  },
  {
    name: 'addItems',
    run: (orderService) => orderService.addItems('o1', [{ menuItemId: 'm_c', name: 'Chai', price: 20, quantity: 1 }]),
    rows: [
      ['order_items', NEW, 'CREATE', keys(SYNC_PAYLOAD_KEYS.lineCreate)],
      ['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.orderTotals, 'base_discount', 'base_columns'])],
    ],
    effects: { ...none, reportCache: 1, push: 1, notify: ['SYNC_UPDATE OCCUPIED'] },
  },
  {
    name: 'syncItems',
    run: (orderService) => orderService.syncItems('o1', [line('l1', 3)]),
    rows: [
      ['audit_logs', NEW, 'CREATE', AUDIT_ROW_KEYS],
      ['order_items', 'l2', 'DELETE', keys([...SYNC_PAYLOAD_KEYS.lineDelete, 'base_quantity', 'removed_menu_item_id'])],
      ['order_items', 'l1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.lineUpdate, 'base_quantity', 'base_order_id', 'base_notes', 'base_columns'])],
      ['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.orderTotals, 'base_discount', 'base_columns'])],
    ],
    effects: { ...none, queueCount: 1, push: 1, notify: ['SYNC_UPDATE OCCUPIED'] },
  },
  {
    name: 'mergeIncomingOrderIntoActiveTab',
    run: (orderService) => orderService.mergeIncomingOrderIntoActiveTab('o_in', 'o1'),
    rows: [
      ['order_items', 'o1_m_li1', 'CREATE', keys(SYNC_PAYLOAD_KEYS.lineCreate)],
      ['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.orderTotals, 'base_discount', 'base_columns'])],
      ['orders', 'o_in', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.mergedOrder, 'base_columns'])],
    ],
    effects: { ...none, reportCache: 1, push: 1, notify: ['SYNC_UPDATE OCCUPIED'], statusPushes: ['o_in MERGED'] },
  },
  {
    name: 'updateStatus to PAID',
    run: (orderService) => orderService.updateStatus('o1', 'PAID'),
    rows: [
      ['tables', 'srv_t1', 'UPDATE', keys(SYNC_PAYLOAD_KEYS.tableRelease)],
      ['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.statusChange, 'settle_id', 'settled_by', 'billed_lines', 'base_columns'])],
      // Its dishes have no recipe: consumption only marks the order.
      ['orders', 'o1', 'UPDATE', ['consumption_applied']],
    ],
    effects: { ...none, reportCache: 1, queueCount: 2, push: 1, tableStore: 1, notify: ['table_status_update EMPTY', 'ORDER_STATUS_UPDATE PAID'] },
  },
  {
    name: 'updateStatus of an online order to BILLED',
    run: (orderService) => orderService.updateOrderStatus('o_web', 'BILLED'),
    rows: [
      ['tables', 't3', 'UPDATE', keys(SYNC_PAYLOAD_KEYS.tableStatus)],
      ['orders', 'o_web', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.statusChange, 'bill_printed_at', 'base_columns'])],
      ['orders', 'o_web', 'UPDATE', ['consumption_applied']],
    ],
    effects: {
      ...none, reportCache: 1, queueCount: 2, push: 1, tableStore: 1,
      notify: ['table_status_update BILL_REQUESTED', 'ORDER_STATUS_UPDATE BILLED'], statusPushes: ['o_web BILLED'],
    },
  },
  {
    name: 'updateSettledOrder',
    run: (orderService) => orderService.updateSettledOrder('o1', { items: [line('l1', 2), line('l2', 1)], paymentMode: 'UPI' }),
    rows: [
      ['order_items', 'l1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.lineUpdate, 'base_quantity', 'base_order_id', 'base_notes', 'base_columns'])],
      ['order_items', 'l2', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.lineUpdate, 'base_quantity', 'base_order_id', 'base_notes', 'base_columns'])],
      ['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.settledOrder, 'base_total', 'base_columns'])],
      ['audit_logs', NEW, 'CREATE', AUDIT_ROW_KEYS],
    ],
    effects: { ...none, reportCache: 1, queueCount: 1 },
  },
  {
    name: 'applyDiscount',
    run: (orderService) => orderService.applyDiscount('o1', 50),
    rows: [['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.discount, 'base_discount', 'base_columns'])]],
    effects: { ...none, reportCache: 1 },
  },
  {
    name: 'applyCustomDiscount',
    run: (orderService) => orderService.applyCustomDiscount('o1', 10, 'PERCENT', 'Regular guest'),
    rows: [
      ['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.customDiscount, 'base_discount', 'base_columns'])],
      ['audit_logs', NEW, 'CREATE', AUDIT_ROW_KEYS],
    ],
    effects: { ...none, reportCache: 1 },
  },
  {
    name: 'setPaymentMode',
    run: (orderService) => orderService.setPaymentMode('o1', 'SPLIT', { cashAmount: 100, upiAmount: 215 }),
    rows: [['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.splitPaymentMode, 'base_columns'])]],
    effects: none,
  },
  {
    name: 'attachCustomer',
    run: (orderService) => orderService.attachCustomer('o1', 'c1', '9876500000'),
    rows: [['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.customer, 'base_columns'])]],
    effects: none,
  },
  {
    name: 'updateOrderType',
    run: (orderService) => orderService.updateOrderType('o1', 'DELIVERY'),
    rows: [['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.orderType, 'base_columns'])]],
    effects: none,
  },
  {
    name: 'markCrmSettled',
    run: (orderService) => orderService.markCrmSettled('o1'),
    rows: [['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.crmSettled, 'base_columns'])]],
    effects: none,
  },
  {
    name: 'holdOrder',
    run: (orderService) => orderService.holdOrder('o1'),
    rows: [
      ['tables', 't1', 'UPDATE', keys(SYNC_PAYLOAD_KEYS.tableStatus)],
      ['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.hold, 'base_columns'])],
    ],
    effects: none,
  },
  {
    name: 'recallOrder',
    run: (orderService) => orderService.recallOrder('o1', 't2'),
    rows: [
      ['tables', 't2', 'UPDATE', keys(SYNC_PAYLOAD_KEYS.tableStatus)],
      ['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.recall, 'base_columns'])],
    ],
    effects: none,
  },
  {
    name: 'changeTable',
    run: (orderService) => orderService.changeTable('o1', 't2', 'T-2'),
    rows: [
      ['tables', 't1', 'UPDATE', keys(SYNC_PAYLOAD_KEYS.tableStatus)],
      ['tables', 't2', 'UPDATE', keys(SYNC_PAYLOAD_KEYS.tableStatus)],
      ['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.tableChange, 'base_table_id', 'base_columns'])],
    ],
    effects: { ...none, queueCount: 1, tableStore: 1, notify: ['table_status_update EMPTY', 'table_status_update OCCUPIED'] },
  },
  {
    name: 'splitBill',
    run: (orderService) => orderService.splitBill('o1', [{ id: 'l1', quantity: 1 }, { id: 'l2', quantity: 1 }]),
    rows: [
      ['orders', NEW, 'CREATE', keys(SYNC_PAYLOAD_KEYS.splitChild)],
      ['order_items', 'l1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.dividedLine, 'base_columns'])],
      ['order_items', NEW, 'CREATE', keys(SYNC_PAYLOAD_KEYS.lineCreate)],
      ['order_items', 'l2', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.movedLine, 'base_order_id', 'base_quantity', 'base_columns'])],
      ['orders', 'o1', 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.orderTotals, 'base_columns'])],
      ['orders', NEW, 'UPDATE', keys([...SYNC_PAYLOAD_KEYS.splitChildTotals, 'base_columns'])],
    ],
    effects: { ...none, reportCache: 1 },
  },
  {
    name: 'deleteOrder',
    run: (orderService) => orderService.deleteOrder('o1'),
    rows: [
      ['order_items', 'l1', 'DELETE', keys(SYNC_PAYLOAD_KEYS.lineDelete)],
      ['order_items', 'l2', 'DELETE', keys(SYNC_PAYLOAD_KEYS.lineDelete)],
      ['tables', 't1', 'UPDATE', keys(SYNC_PAYLOAD_KEYS.tableStatus)],
      ['orders', 'o1', 'DELETE', keys([...SYNC_PAYLOAD_KEYS.orderDelete, 'base_total'])],
      ['audit_logs', NEW, 'CREATE', AUDIT_ROW_KEYS],
    ],
    effects: { ...none, reportCache: 1, queueCount: 1, tableStore: 1, notify: ['table_status_update EMPTY'] },
  },
  {
    name: 'deleteOrders',
    run: (orderService) => orderService.deleteOrders(['o1']),
    rows: [
      ['order_items', 'l1', 'DELETE', keys(SYNC_PAYLOAD_KEYS.lineDelete)],
      ['order_items', 'l2', 'DELETE', keys(SYNC_PAYLOAD_KEYS.lineDelete)],
      ['tables', 't1', 'UPDATE', keys(SYNC_PAYLOAD_KEYS.tableStatus)],
      ['orders', 'o1', 'DELETE', keys([...SYNC_PAYLOAD_KEYS.orderDelete, 'base_total'])],
      ['audit_logs', NEW, 'CREATE', AUDIT_ROW_KEYS],
    ],
    effects: { ...none, reportCache: 1, queueCount: 1, tableStore: 1, notify: ['table_status_update EMPTY'] },
  },
  {
    name: 'resetTodayOrders',
    run: (orderService) => orderService.resetTodayOrders(),
    rows: [],
    effects: none,
  },
];

/** Which batch is the last step of each write: the one that queues this orders row. */
const LAST_BATCH: Record<string, string> = {
  createOrder: 'CREATE',
  deleteOrder: 'DELETE',
  deleteOrders: 'DELETE',
};

describe('order operations on the real core', { timeout: 60000 }, () => {
  const h = useOrderHarness();

  beforeEach(async () => {
    h.modules.useAuthStore.setState({ currentStaffRole: 'OWNER', currentStaffId: 's1', currentStaffName: 'Asha', featureFlags: { billDelete: true } } as never);
    await h.tables([
      { id: 't1', name: 'T-1', status: 'OCCUPIED', current_order_id: 'o1', server_id: 'srv_t1' },
      { id: 't2', name: 'T-2' },
      { id: 't3', name: 'T-3', status: 'OCCUPIED', current_order_id: 'o_web' },
    ]);
    await h.orders([
      { id: 'o1', order_number: 2705100001, table_id: 't1', table_name: 'T-1', subtotal: 300, gst_amount: 15, total_amount: 315, payment_mode: 'CASH' },
      { id: 'o_web', order_number: 2705100002, table_id: 't3', table_name: 'T-3', source: 'WEB', subtotal: 100 },
      { id: 'o_in', order_number: 2705100003, table_id: 't1', table_name: 'T-1', source: 'QR', status: 'PENDING_ACCEPTANCE' },
    ]);
    await h.lines([
      { id: 'l1', order_id: 'o1', menu_item_id: 'm_l1', name: 'Dish l1', quantity: 2 },
      { id: 'l2', order_id: 'o1', menu_item_id: 'm_l2', name: 'Dish l2', quantity: 1 },
      { id: 'lw', order_id: 'o_web', menu_item_id: 'm_w', name: 'Web dish', quantity: 1 },
      { id: 'li1', order_id: 'o_in', menu_item_id: 'm_i', name: 'QR dish', quantity: 1 },
    ]);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  it.each(CASES)('$name queues exactly its rows and runs its after-write steps', async ({ run, rows, effects }) => {
    await run(h.modules.orderService);
    expect((await h.queued()).map((row) => [row.entity_type, row.entity_id, row.operation, Object.keys(row.payload).sort()])).toEqual(rows);

    const seen = await h.effects({ notify: effects.notify.length, statusPushes: effects.statusPushes.length });
    expect({
      reportCache: seen.reportCache,
      queueCount: seen.queueCount,
      push: seen.push,
      tableStore: seen.tableStore,
      notify: seen.notify.map((body) => `${body.event} ${body.status}`),
      statusPushes: seen.statusPushes.map((body) => `${body.orderId} ${body.status}`),
    }).toEqual(effects);
  });

  it.each(CASES.filter((c) => c.rows.some((row) => row[0] === 'orders') && c.name !== 'mergeIncomingOrderIntoActiveTab'))(
    '$name leaves the order tables as they were when its last step fails',
    async ({ name, run }) => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      // A split takes its number before anything else, on purpose: its sequence moves on.
      const tables = ['orders', 'order_items', 'tables', 'sync_queue', 'audit_logs', ...(name === 'splitBill' ? [] : ['order_sequences'])];
      const before = await h.snapshot(...tables);
      const operation = LAST_BATCH[name] ?? 'UPDATE';
      const stop = h.core.failWhere('db_batch', (args) =>
        (args.operations as Array<{ table: string; data?: Record<string, unknown> }>).some(
          (step) => step.table === 'sync_queue' && step.data?.entity_type === 'orders' && step.data?.operation === operation,
        ),
      );
      try {
        const outcome = await run(h.modules.orderService).then(
          (value) => ({ value }),
          (error: unknown) => ({ error }),
        );
        // Deletions answer their failure; markCrmSettled swallows it; the rest reject.
        if (name === 'deleteOrder') expect(outcome).toEqual({ value: false });
        else if (name === 'deleteOrders') expect(outcome).toEqual({ value: { successCount: 0, failCount: 1 } });
        else if (name === 'markCrmSettled') expect(outcome).toEqual({ value: undefined });
        else expect(outcome).toEqual({ error: expect.anything() });
      } finally {
        stop();
      }
      expect(await h.snapshot(...tables)).toBe(before);
    },
  );
});
