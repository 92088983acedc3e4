/*
 * The outbox row every writer of a synchronised table adds in the same write as its change, and
 * the fixed lists that say which tables travel to the cloud and in which order.
 */

export type SyncOperation = 'CREATE' | 'UPDATE' | 'DELETE';

/** One row of `sync_queue`. Writers may set the camelCase twins; readers accept either form. */
export interface SyncQueueRow {
  id: string;
  restaurant_id: string;
  entity_type: string;
  entity_id: string;
  operation: SyncOperation | string;
  /** JSON text of the changed columns under their snake_case names. */
  payload: string;
  created_at: number;
  /** 0 or false until pushed; 1 or true once pushed, handed to the hub or dropped. */
  synced: number | boolean;
  entityType?: string;
  entityId?: string;
}

/** The 22 entity types that are pushed and pulled, in the order the pull asks for them. */
export const SYNCED_TABLES = [
  'categories',
  'menu_items',
  'staff',
  'tables',
  'orders',
  'order_items',
  'customers',
  'loyalty_transactions',
  'inventory_items',
  'stock_transactions',
  'consumption_mappings',
  'feedback',
  'suppliers',
  'purchase_orders',
  'purchase_order_items',
  'campaigns',
  'stock_takes',
  'stock_take_items',
  'stock_batches',
  'goods_received_notes',
  'supplier_item_prices',
  'audit_logs',
] as const;

export type SyncedTable = (typeof SYNCED_TABLES)[number];

const SYNCED_TABLE_SET: ReadonlySet<string> = new Set(SYNCED_TABLES);

export function isSyncedTable(name: unknown): name is SyncedTable {
  return typeof name === 'string' && SYNCED_TABLE_SET.has(name);
}

/** The order of entity types inside one push (ascending); a type not listed counts 99. */
export const SYNC_ENTITY_PRIORITY: Readonly<Record<string, number>> = Object.freeze({
  staff: 1,
  categories: 2,
  menu_items: 3,
  tables: 4,
  orders: 5,
  order_items: 6,
  customers: 7,
  suppliers: 8,
  inventory_items: 9,
  purchase_orders: 10,
  purchase_order_items: 11,
  stock_transactions: 12,
  consumption_mappings: 13,
  loyalty_transactions: 14,
  feedback: 15,
  campaigns: 16,
  stock_takes: 17,
  stock_take_items: 18,
  stock_batches: 19,
  goods_received_notes: 20,
  supplier_item_prices: 21,
  audit_logs: 22,
});

export const UNLISTED_ENTITY_PRIORITY = 99;

/**
 * The member of a settle's queued orders row that lists the lines it billed ([{id, quantity}]),
 * which the LAN push hands the hub with the settled order.
 */
export const BILLED_LINES_KEY = 'billed_lines';

/**
 * What a change to a live bill started from (the line's quantity or bill, the bill's discount or table, as
 * this terminal held them before the change), kept in its queued row: the LAN push hands the hub the
 * starting point of each entity's first change not yet sent, so the hub can tell a change made
 * over another terminal's it had not seen.
 */
export const BASE_QUANTITY_KEY = 'base_quantity';
export const BASE_DISCOUNT_KEY = 'base_discount';
export const BASE_TABLE_KEY = 'base_table_id';
export const BASE_ORDER_KEY = 'base_order_id';
export const BASE_NOTES_KEY = 'base_notes';
/** The total of a paid bill before an Edit Bill of it. */
export const BASE_TOTAL_KEY = 'base_total';
/**
 * Of a queued change of an order or a line, each column it wrote with the value this terminal held
 * before the change ({column: start}): the hub writes a column whose start it still holds and keeps
 * its own where the sent value equals the start.
 */
export const BASE_COLUMNS_KEY = 'base_columns';
/** The dish of a removed line, kept with its removal on this terminal (the line itself is gone). */
export const REMOVED_DISH_KEY = 'removed_menu_item_id';

/**
 * Columns of synchronised tables that stay on this terminal and never reach the cloud: which
 * terminal of the shop an order was taken on means nothing to the cloud's copy, and the lines a
 * settle billed, the settle's id and cashier, who closed an order, and the mark of the hub's record of a second payment
 * are for the shop's LAN exchange only, as are the starting points of changes. A second payment still reaches the cloud, as an ordinary
 * paid order: the money was collected.
 */
export const LOCAL_ONLY_COLUMNS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  orders: ['origin_terminal', BILLED_LINES_KEY, 'settle_id', 'settled_by', 'duplicate_of', 'closed_by', BASE_DISCOUNT_KEY, BASE_TABLE_KEY, BASE_TOTAL_KEY, BASE_COLUMNS_KEY],
  order_items: [BASE_QUANTITY_KEY, BASE_ORDER_KEY, BASE_NOTES_KEY, REMOVED_DISH_KEY, BASE_COLUMNS_KEY],
});

export function localOnlyColumns(entityType: string): readonly string[] {
  return Object.hasOwn(LOCAL_ONLY_COLUMNS, entityType) ? LOCAL_ONLY_COLUMNS[entityType] : [];
}

export function syncPriority(entityType: string): number {
  return Object.hasOwn(SYNC_ENTITY_PRIORITY, entityType) ? SYNC_ENTITY_PRIORITY[entityType] : UNLISTED_ENTITY_PRIORITY;
}

/** The entity type of a queue row, from either spelling. */
export function rowEntityType(row: Partial<SyncQueueRow>): string {
  return String(row.entity_type || row.entityType || '');
}

/** The entity id of a queue row, from either spelling. */
export function rowEntityId(row: Partial<SyncQueueRow>): string {
  return String(row.entity_id || row.entityId || '');
}

/**
 * When the last cloud pull that brings orders started, on this terminal's clock: a copy this
 * terminal's LAN hub forwards for another terminal waits for a pull that started after the hub
 * queued it, so the cloud's newer copy (that terminal may have reached the cloud itself) is known
 * here before the forwarded one could replace it.
 */
export const ORDERS_PULLED_AT_KEY = 'sync.orders_pulled_at';

/**
 * When the LAN hub queued a row another terminal pushed to it, or null for a queue row of this
 * terminal's own: the hub names its queue rows "sq_" + the row's id + "_" + its time in ms.
 */
export function forwardedAt(queueRowId: string): number | null {
  const match = /^sq_.*_(\d{10,})$/.exec(queueRowId);
  return match ? Number(match[1]) : null;
}
