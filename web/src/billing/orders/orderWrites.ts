/*
 * What every order write shares: the `sync_queue` rows it stores in its own savepoint, and what
 * runs once that savepoint is released (report cache, queue count, push, notifications, table
 * store). An operation declares its rows and names itself; the tables below hold the rest.
 *
 * Writes `sync_queue` rows through the data bridge (which adds `id` and `restaurant_id`); after a
 * write it calls `clearReportCache`, `scheduleQueueCountRefresh`, `syncService.pushPendingChanges`
 * and the table store's `fetchTables`.
 */
import { ModelRecord, rememberRowBefore, type PreparedOperation } from '../../shell/bridge/dbBridge';
import { clearReportCache } from '../../reports/reportService';
import { syncService } from '../../sync/syncService';
import { scheduleQueueCountRefresh } from '../../sync/syncStore';
import { prepareSyncRow, type SyncEntityType, type SyncOperation, type SyncRowSpec } from '../../sync/syncRows';
import { refreshTableStore } from '../tables/tableStoreReload';
export { prepareSyncRow, refreshTableStore, type SyncEntityType, type SyncOperation, type SyncRowSpec };


const LINE_KEYS = ['order_id', 'menu_item_id', 'name', 'price', 'quantity', 'notes', 'kot_printed', 'printed_quantity'];
const TOTALS_KEYS = ['subtotal', 'gst_amount', 'discount_amount', 'total_amount'];
const TABLE_KEYS = ['status', 'current_order_id', 'updated_at'];
// A created row carries its own time: a terminal that pulls it later would otherwise date it at
// its pull (an order "2m" old that began an hour ago, yesterday's bills in today's reports).
const CREATED = 'created_at';

/** The payload keys of each queued row the order operations write. */
export const SYNC_PAYLOAD_KEYS = {
  orderCreate: [
    'table_id',
    'table_name',
    'section_name',
    'order_number',
    'daily_seq',
    'token_number',
    'order_type',
    'source',
    'status',
    'subtotal',
    'gst_rate',
    'gst_amount',
    'gst_mode',
    'discount_amount',
    'total_amount',
    'payment_mode',
    'staff_id',
    'staff_name',
    'customer_id',
    'covers',
    CREATED,
  ],
  lineCreate: [...LINE_KEYS, CREATED],
  lineUpdate: [...LINE_KEYS, 'updated_at'],
  lineDelete: ['id', 'order_id'],
  orderTotals: TOTALS_KEYS,
  settledOrder: [...TOTALS_KEYS, 'payment_mode', 'order_type', 'table_name'],
  mergedOrder: ['status', 'parent_order_id', 'updated_at'],
  statusChange: [
    'status',
    'table_id',
    'table_name',
    'section_name',
    'subtotal',
    'gst_rate',
    'gst_amount',
    'discount_amount',
    'discount_type',
    'discount_reason',
    'total_amount',
    'payment_mode',
    'staff_id',
    'staff_name',
    'customer_id',
    'customer_phone',
    'covers',
    'parent_order_id',
    'updated_at',
  ],
  rejection: ['status', 'rejection_reason', 'discount_reason'],
  paymentMode: ['payment_mode'],
  splitPaymentMode: ['payment_mode', 'split_cash_amount', 'split_upi_amount'],
  discount: ['discount_amount', 'gst_amount', 'total_amount'],
  customDiscount: ['discount_type', 'discount_reason', 'discount_amount', 'gst_amount', 'total_amount'],
  customer: ['customer_id', 'customer_phone'],
  orderType: ['order_type'],
  crmSettled: ['crm_settled'],
  hold: ['status'],
  recall: ['status', 'table_id', 'table_name'],
  tableChange: ['table_id', 'table_name', 'section_name', 'order_type'],
  tableStatus: TABLE_KEYS,
  tableRelease: ['id', 'local_id', 'name', 'section_name', ...TABLE_KEYS],
  splitChild: [
    'order_number',
    'daily_seq',
    'order_type',
    'source',
    'table_id',
    'table_name',
    'staff_id',
    'staff_name',
    'status',
    'parent_order_id',
    'gst_rate',
    ...TOTALS_KEYS,
    CREATED,
  ],
  splitChildTotals: ['subtotal', 'discount_amount', 'discount_type', 'discount_reason', 'gst_amount', 'total_amount'],
  movedLine: ['order_id'],
  dividedLine: ['quantity'],
  orderDelete: ['id'],
  staleCancel: ['status', 'table_id', 'table_name', 'section_name', 'updated_at'],
} as const satisfies Record<string, readonly string[]>;


/**
 * An update of `row` that sends only `columns` (and the row's restaurant), with the row as it reads
 * afterwards for the queued payload, which remembers `row` as what the change started from. A whole
 * row read earlier is never written back: another write that changed a different column meanwhile
 * (the payment mode of a settle) keeps its value.
 */
export function prepareColumnChange(row: ModelRecord, columns: Record<string, unknown>): { update: PreparedOperation; record: ModelRecord } {
  const record = new ModelRecord(row.tableName, { ...row, ...columns });
  rememberRowBefore(record, row);
  const sent = new ModelRecord(row.tableName, { id: row.id, restaurant_id: row.restaurant_id, ...columns });
  return { update: { action: 'update', table: row.tableName, id: row.id, record: sent }, record };
}

/** When an operation refreshes the table store: never, always, or only when it changed a table. */
type TableStoreRefresh = 'never' | 'always' | 'whenTableChanged';

interface AfterWriteEffects {
  reportCache: boolean;
  queueCount: boolean;
  push: boolean;
  tableStore: TableStoreRefresh;
}

const effects = (
  reportCache: boolean,
  queueCount: boolean,
  push: boolean,
  tableStore: TableStoreRefresh = 'never',
): AfterWriteEffects => ({ reportCache, queueCount, push, tableStore });

const NOTHING_AFTER = effects(false, false, false);

/** What each order write does after its savepoint is released. A merge runs through `addItems`. */
export const AFTER_WRITE_EFFECTS = {
  createOrder: effects(true, true, false, 'whenTableChanged'),
  addItems: effects(true, false, true),
  syncItems: effects(false, true, true),
  mergeIncomingOrderIntoActiveTab: NOTHING_AFTER,
  updateSettledOrder: effects(true, true, false),
  updateStatus: effects(true, true, true, 'whenTableChanged'),
  rejectOrder: effects(true, true, false, 'whenTableChanged'),
  changeTable: effects(false, true, false, 'always'),
  splitBill: effects(true, false, false),
  deleteOrder: effects(true, true, false, 'whenTableChanged'),
  deleteOrders: effects(true, true, false, 'whenTableChanged'),
  setPaymentMode: NOTHING_AFTER,
  // A discount changes the day's figures, so the reports read them afresh.
  applyDiscount: effects(true, false, false),
  applyCustomDiscount: effects(true, false, false),
  attachCustomer: NOTHING_AFTER,
  updateOrderType: NOTHING_AFTER,
  markCrmSettled: NOTHING_AFTER,
  holdOrder: NOTHING_AFTER,
  recallOrder: NOTHING_AFTER,
} as const satisfies Record<string, AfterWriteEffects>;

export type OrderWriteOperation = keyof typeof AFTER_WRITE_EFFECTS;

export interface AfterWriteContext {
  /** The write created, occupied or freed a table. */
  tableChanged?: boolean;
  /** The operation's notifications and window events; a failure is logged and changes nothing. */
  notify?: () => unknown;
}

/** Starts the push of the queued rows without waiting; its failure is ignored. */
export function startPush(): void {
  try {
    syncService.pushPendingChanges().catch(() => undefined);
  } catch {
    // A push that throws at once is ignored like one that rejects.
  }
}

/**
 * Runs what follows a released write. The push is started and not awaited (its failure is
 * ignored); nothing here can undo or fail the write that came before.
 */
export async function runAfterWrite(operation: OrderWriteOperation, context: AfterWriteContext = {}): Promise<void> {
  const plan: AfterWriteEffects = AFTER_WRITE_EFFECTS[operation];
  if (plan.reportCache) clearReportCache();
  if (plan.queueCount) scheduleQueueCountRefresh();
  if (plan.push) startPush();
  if (context.notify) {
    try {
      await context.notify();
    } catch (error) {
      console.error(`[OrderService] Notifications after ${operation} failed:`, error);
    }
  }
  if (plan.tableStore === 'always' || (plan.tableStore === 'whenTableChanged' && context.tableChanged)) {
    await refreshTableStore();
  }
}
