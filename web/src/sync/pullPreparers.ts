/*
 * The preparation step of each synchronised table, by table name, as the pull runs them: each
 * turns pulled cloud rows into batch steps on the local table (see syncPrepare*.ts for the rules).
 * Reads the local tables through the data bridge; the one write of its own (giving pulled ids the
 * pull's restaurant) goes inside the pull's write, through the handle `tx`.
 */
import type { PreparedOperation, WriteScope } from '../shell/bridge/dbBridge';
import { EMPTY_PENDING, prepareCommon, readLocalRows, type CloudRow, type PendingSet } from './syncPrepareCommon';
import { prepareAuditLogs, prepareFeedback, prepareLoyaltyTransactions, prepareStockTransactions } from './syncPrepareInsertOnly';
import { prepareOrderItems, prepareOrders } from './syncPrepareOrders';
import * as records from './syncPrepareRecords';
import { prepareTables } from './syncPrepareTables';
import type { SyncedTable } from './syncTypes';

export type Prepare = (rows: CloudRow[], pending?: PendingSet, tx?: WriteScope) => Promise<PreparedOperation[]>;

// Function declarations, not constants: this module sits in an import cycle (tables -> table
// service -> sync service), and callers may reach it before it has finished loading.
export async function prepareMenuItems(rows: CloudRow[], pending: PendingSet = EMPTY_PENDING, tx?: WriteScope): Promise<PreparedOperation[]> {
  if (!rows || rows.length === 0) return [];
  const categories = await readLocalRows('categories', { includeDeleted: true });
  return prepareCommon(records.menuItemsTable(categories), rows, pending, tx);
}

export function prepareCategories(rows: CloudRow[], pending: PendingSet = EMPTY_PENDING, tx?: WriteScope): Promise<PreparedOperation[]> {
  return prepareCommon(records.CATEGORIES, rows, pending, tx);
}

export function prepareStaff(rows: CloudRow[], pending: PendingSet = EMPTY_PENDING, tx?: WriteScope): Promise<PreparedOperation[]> {
  return prepareCommon(records.STAFF, rows, pending, tx);
}

let table: Readonly<Record<SyncedTable, Prepare>> | undefined;

function preparers(): Readonly<Record<SyncedTable, Prepare>> {
  const common =
    (spec: Parameters<typeof prepareCommon>[0]): Prepare =>
    (rows, pending = EMPTY_PENDING, tx) =>
      prepareCommon(spec, rows, pending, tx);
  table ??= {
    categories: prepareCategories,
    menu_items: prepareMenuItems,
    staff: prepareStaff,
    tables: prepareTables,
    orders: prepareOrders,
    order_items: prepareOrderItems,
    customers: common(records.CUSTOMERS),
    loyalty_transactions: (rows, _pending, tx) => prepareLoyaltyTransactions(rows, tx),
    inventory_items: common(records.INVENTORY_ITEMS),
    stock_transactions: (rows) => prepareStockTransactions(rows),
    consumption_mappings: common(records.CONSUMPTION_MAPPINGS),
    feedback: (rows) => prepareFeedback(rows),
    suppliers: common(records.SUPPLIERS),
    purchase_orders: common(records.PURCHASE_ORDERS),
    purchase_order_items: common(records.PURCHASE_ORDER_ITEMS),
    campaigns: common(records.CAMPAIGNS),
    stock_takes: common(records.STOCK_TAKES),
    stock_take_items: common(records.STOCK_TAKE_ITEMS),
    stock_batches: common(records.STOCK_BATCHES),
    goods_received_notes: common(records.GOODS_RECEIVED_NOTES),
    supplier_item_prices: common(records.SUPPLIER_ITEM_PRICES),
    audit_logs: (rows) => prepareAuditLogs(rows),
  };
  return table;
}

/** The table's step; the insert-only tables ignore a pending set. */
export function pullPreparer(name: SyncedTable): Prepare {
  return preparers()[name];
}

/** A step that looks its table's preparer up when called (safe to build while modules load). */
export function lazyPreparer(name: SyncedTable): Prepare {
  return (rows, pending, tx) => pullPreparer(name)(rows, pending, tx);
}
