// The inventory records as the interface reads and writes them: the rows of the six inventory
// tables, the stock-item shape every service read returns, the restaurant rules of inventory
// reads and writes, and the prefixed ids of transfers and stock takes.
import { inventoryCollection } from '../shell/bridge/dbBridge';
import { Q } from '../shell/bridge/dbClauses';
import type { Row, WhereCondition } from '../shell/bridge/nativeTypes';
import { numberOr } from './numbers';

// ---- Rows --------------------------------------------------------------------------------

/** Columns every synchronised inventory row carries. */
interface SyncedRow {
  id: string;
  restaurant_id: string;
  server_id?: string | null;
  updated_at: number;
  deleted_at?: number | null;
}

export interface InventoryItemRow extends SyncedRow {
  name: string;
  unit: string;
  current_stock: number | null;
  min_stock_level: number | null;
  cost_per_unit: number | null;
  category: string | null;
  is_active: number | boolean | null;
  supplier_name?: string | null;
  supplier_phone?: string | null;
  max_stock_level?: number | null;
  expiry_date?: number | null;
  barcode?: string | null;
  reorder_quantity?: number | null;
  supplier_id?: string | null;
}

export interface StockTransactionRow extends SyncedRow {
  inventory_item_id: string;
  transaction_type: string;
  /** Signed change of the item's stock, in the item's unit. */
  quantity_delta: number;
  note: string | null;
  staff_id: string | null;
  order_id: string | null;
  unit_cost: number | null;
  supplier_invoice_no?: string | null;
  adjusted_by?: string | null;
  adjustment_reason?: string | null;
  created_at: number;
}

/** One recipe line: a dish consumes an ingredient. */
export interface ConsumptionMappingRow extends SyncedRow {
  menu_item_id: string;
  /** Empty for a custom ingredient that is not kept in stock. */
  inventory_item_id: string | null;
  quantity_consumed: number;
  is_active: number | boolean | null;
  custom_name: string | null;
  custom_unit: string | null;
  /** Rupees a custom ingredient costs per serving of the dish. */
  custom_cost: number | null;
  input_mode: string | null;
  recipe_unit: string | null;
  conversion_factor: number | null;
  last_modified_by: string | null;
}

export type StockTakeScope = 'FULL' | 'CATEGORY' | 'CUSTOM';
export type StockTakeStatus = 'IN_PROGRESS' | 'COMPLETED' | 'CANCELLED';

export interface StockTakeRow extends SyncedRow {
  reference_no: string;
  scope: StockTakeScope;
  /** JSON text of the list of categories or item ids, or null. */
  scope_filter: string | null;
  status: StockTakeStatus;
  total_items: number;
  matched_count: number;
  short_count: number;
  excess_count: number;
  total_variance_value: number;
  started_by: string | null;
  approved_by: string | null;
  started_at: number | null;
  completed_at: number | null;
  notes: string | null;
}

export interface StockTakeItemRow extends SyncedRow {
  stock_take_id: string;
  inventory_item_id: string;
  system_quantity: number;
  physical_quantity: number | null;
  variance: number | null;
  variance_value: number | null;
  status: 'PENDING' | 'COUNTED';
  photo_uri: string | null;
  note: string | null;
  counted_at: number | null;
}

export interface StockBatchRow extends SyncedRow {
  inventory_item_id: string;
  batch_number: string;
  quantity: number;
  unit_cost: number;
  manufacturing_date: number | null;
  expiry_date: number;
  supplier_id: string | null;
  purchase_order_id: string | null;
  status: string;
  created_at: number;
}

// ---- Stock items -------------------------------------------------------------------------

/** A stock item as every service read returns it. */
export interface StockItem {
  id: string;
  name: string;
  unit: string;
  currentStock: number;
  minStockLevel: number;
  costPerUnit: number;
  category: string;
  outletId?: string;
  isActive: boolean;
  /** At or below the minimum level. */
  isLowStock: boolean;
  updatedAt: number;
  barcode?: string;
  expiryDate?: number;
  maxStockLevel?: number;
  reorderQuantity?: number;
  supplierId?: string;
  supplierName?: string;
  supplierPhone?: string;
}

export interface LowStockEntry {
  inventoryItemId: string;
  name: string;
  currentStock: number;
  minStockLevel: number;
  unit: string;
}

const DEFAULT_CATEGORY = 'general';


/** The optional fields of the item shape, left out when empty or zero. */
const OPTIONAL_ITEM_FIELDS = [
  ['barcode', 'barcode'],
  ['expiry_date', 'expiryDate'],
  ['max_stock_level', 'maxStockLevel'],
  ['reorder_quantity', 'reorderQuantity'],
  ['supplier_id', 'supplierId'],
  ['supplier_name', 'supplierName'],
  ['supplier_phone', 'supplierPhone'],
] as const;

/** The columns `toStockItem` reads: lists of many items ask for these alone. */
export const STOCK_ITEM_COLUMNS = [
  'id',
  'name',
  'unit',
  'current_stock',
  'min_stock_level',
  'cost_per_unit',
  'category',
  'is_active',
  'updated_at',
  ...OPTIONAL_ITEM_FIELDS.map(([column]) => column),
];

export function isActiveFlag(value: unknown): boolean {
  return value === 1 || value === true;
}

export function toStockItem(row: Row): StockItem {
  const currentStock = numberOr(row.current_stock, 0);
  const minStockLevel = numberOr(row.min_stock_level, 0);
  const item: StockItem = {
    id: String(row.id),
    name: String(row.name ?? ''),
    unit: String(row.unit ?? ''),
    currentStock,
    minStockLevel,
    costPerUnit: numberOr(row.cost_per_unit, 0),
    category: typeof row.category === 'string' && row.category !== '' ? row.category : DEFAULT_CATEGORY,
    isActive: isActiveFlag(row.is_active),
    isLowStock: currentStock <= minStockLevel,
    updatedAt: numberOr(row.updated_at, Date.now()),
  };
  if (row.outlet_id !== undefined && row.outlet_id !== null) item.outletId = String(row.outlet_id);
  for (const [column, field] of OPTIONAL_ITEM_FIELDS) {
    const value = row[column];
    if (value === undefined || value === null || value === '' || value === 0) continue;
    (item as unknown as Record<string, unknown>)[field] = value;
  }
  return item;
}

export function toLowStockEntry(item: StockItem): LowStockEntry {
  return {
    inventoryItemId: item.id,
    name: item.name,
    currentStock: item.currentStock,
    minStockLevel: item.minStockLevel,
    unit: item.unit,
  };
}

// ---- Restaurant rules --------------------------------------------------------------------

// Both keys hold the same id once signed in; inventory asks the sign-in key first.
const readKey = (key: string): string => {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
};

/** The restaurant every inventory row is written for: "auth.restaurant_id", else "restaurant.id", else "". */
export function getInventoryWriteRestaurantId(): string {
  return readKey('auth.restaurant_id') || readKey('restaurant.id');
}

/** Stamps a new inventory row with the write restaurant, in both key forms the data bridge knows. */
export function stampInventoryRestaurant(row: Row): void {
  const restaurantId = getInventoryWriteRestaurantId();
  row.restaurant_id = restaurantId;
  row.restaurantId = restaurantId;
}

/**
 * The restaurant inventory reads filter on: the same keys, trimmed; a local placeholder id
 * ("restaurant_…", not yet known to the cloud) counts as none, and the read then relies on the
 * data bridge's own restaurant condition.
 */
export function getInventoryReadRestaurantId(): string | null {
  const id = readKey('auth.restaurant_id').trim() || readKey('restaurant.id').trim();
  if (id === '' || id.startsWith('restaurant_')) return null;
  return id;
}

// ---- Prefixed ids ------------------------------------------------------------------------

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';
const SUFFIX_LENGTH = 9;

function randomBase36(length: number): string {
  let out = '';
  while (out.length < length) {
    for (const byte of crypto.getRandomValues(new Uint8Array(length))) {
      // 252 is the largest multiple of 36 below 256: skipping the rest keeps every digit equally likely.
      if (byte < 252 && out.length < length) out += BASE36[byte % 36];
    }
  }
  return out;
}

/** "<prefix>" and 9 random base-36 characters. */
function prefixedId(prefix: string): string {
  return prefix + randomBase36(SUFFIX_LENGTH);
}

/** Transfers and stock-take adjustments. */
export const newTransactionId = () => prefixedId('txn_');
export const newStockTakeId = () => prefixedId('st_');
export const newStockTakeItemId = () => prefixedId('sti_');

/** The restaurant condition of an inventory read; none leaves the data bridge's own in force. */
export function inventoryRestaurantClause(): WhereCondition | null {
  const id = getInventoryReadRestaurantId();
  return id === null ? null : Q.where('restaurant_id', id);
}

/** The restaurant's active stock items, with any further clauses. */
export function activeItemsQuery(...extra: Parameters<typeof inventoryCollection.query>) {
  return inventoryCollection.query(inventoryRestaurantClause(), Q.where('is_active', true), ...extra);
}

/** The active stock items at or under their minimum level. */
export async function getLowStockItems(): Promise<LowStockEntry[]> {
  // Only what the check and its entries read: thousands of whole rows cost a noticeable wait.
  const rows = await activeItemsQuery(Q.columns('id', 'name', 'unit', 'current_stock', 'min_stock_level')).fetchRows();
  return rows.map((row) => toStockItem(row)).filter((item) => item.isLowStock).map(toLowStockEntry);
}
