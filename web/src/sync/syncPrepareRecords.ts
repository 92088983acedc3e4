/*
 * The pull's field table for the tables that follow the common procedure: which local rows are
 * read, how a cloud row finds its local twin, and which columns it writes. Staff rows also carry
 * the member's permissions into web storage ("staff_perms.<id>") and, for the member signed in
 * here, into the session store.
 */
import { useAuthStore } from '../session/authStore';
import { staffPermissionsKey } from '../session/permissions';
import type { Row } from '../shell/bridge/nativeTypes';
import {
  copyColumns,
  firstOf,
  isBlank,
  nullIfEmpty,
  toBool,
  toNumber,
  type CloudRow,
  type CommonTable,
  type PrepareContext,
} from './syncPrepareCommon';
import { getTimestamp } from './syncConflict';

const withPullRestaurant = (context: PrepareContext): Row => (context.restaurantId ? { restaurant_id: context.restaurantId } : {});

const nameKey = (value: unknown) => String(value ?? '').trim().toLowerCase();

const undeleted = (rows: readonly Row[]) => rows.filter((row) => isBlank(row.deleted_at));

export const CATEGORIES: CommonTable = {
  table: 'categories',
  reown: true,
  read: 'all',
  pendingByLocalId: true,
  map: (cloud, _local, context) => ({ ...withPullRestaurant(context), name: cloud.name, sort_order: cloud.sort_order, deleted_at: null }),
  fallback: (rows) => {
    const byName = new Map<string, Row>();
    for (const row of undeleted(rows)) if (!byName.has(nameKey(row.name))) byName.set(nameKey(row.name), row);
    return (cloud) => (nameKey(cloud.name) === '' ? undefined : byName.get(nameKey(cloud.name)));
  },
};

function imageUrlOf(cloud: CloudRow): unknown {
  for (const name of ['media_url', 'image_url', 'imageUrl', 'image']) if (!isBlank(cloud[name])) return cloud[name];
  return null;
}

/** Menu items need the local categories to translate the cloud's category id. */
export function menuItemsTable(localCategories: readonly Row[]): CommonTable {
  const categoryIdOf = (cloudCategoryId: unknown): unknown => {
    if (isBlank(cloudCategoryId)) return '';
    const wanted = String(cloudCategoryId);
    const match = localCategories.find((row) => String(row.server_id ?? '') === wanted || String(row.id) === wanted);
    return match ? match.id : cloudCategoryId;
  };
  return {
    table: 'menu_items',
    reown: true,
    read: 'all',
    pendingByLocalId: true,
    map: (cloud, _local, context) => ({
      ...withPullRestaurant(context),
      category_id: categoryIdOf(cloud.category_id),
      category_server_id: cloud.category_id ?? null,
      name: cloud.name,
      price: cloud.price,
      is_veg: toBool(cloud.is_veg),
      is_available: toBool(cloud.is_available),
      description: nullIfEmpty(cloud.description),
      price_variants: cloud.price_variants ?? [],
      image_url: imageUrlOf(cloud),
      deleted_at: null,
    }),
    fallback: (rows) => {
      const byKey = new Map<string, Row>();
      for (const row of undeleted(rows)) {
        if (isBlank(row.category_id)) continue;
        const key = `${row.category_id}:${nameKey(row.name)}`;
        if (!byKey.has(key)) byKey.set(key, row);
      }
      return (cloud, mapped) => {
        const name = nameKey(cloud.name);
        for (const category of [mapped.category_id, cloud.category_id]) {
          if (isBlank(category)) continue;
          const match = byKey.get(`${category}:${name}`);
          if (match) return match;
        }
        return undefined;
      };
    },
  };
}

/** Keeps the member's permissions where sign-in reads them; never fails the pull. */
function storeStaffPermissions(cloud: CloudRow, local: Row | undefined): void {
  if (cloud.permissions === undefined || cloud.permissions === null) return;
  try {
    const text = typeof cloud.permissions === 'string' ? cloud.permissions : JSON.stringify(cloud.permissions);
    const cloudId = String(cloud.id);
    localStorage.setItem(staffPermissionsKey(cloudId), text);
    const signedIn = useAuthStore.getState().currentStaffId;
    if (signedIn && (signedIn === cloudId || (local && signedIn === String(local.id)))) {
      const parsed: unknown = JSON.parse(text);
      if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
        useAuthStore.setState({ currentStaffPermissions: parsed as Record<string, boolean> });
      }
    }
  } catch {
    // permissions that cannot be stored or read leave the signed-in ones as they are
  }
}

export const STAFF: CommonTable = {
  table: 'staff',
  reown: true,
  read: 'byIdsWithDeleted',
  map: (cloud) => ({
    name: cloud.name,
    role: cloud.role,
    ...(isBlank(cloud.pin_hash) ? {} : { pin_hash: cloud.pin_hash }),
    is_active: toBool(cloud.is_active),
    permissions: cloud.permissions ?? null,
  }),
  // The column may not be empty; a member pulled without a PIN hash cannot sign in until one arrives.
  createDefaults: (cloud) => (isBlank(cloud.pin_hash) ? { pin_hash: '' } : {}),
  onWrite: storeStaffPermissions,
};

export const CUSTOMERS: CommonTable = {
  table: 'customers',
  reown: true,
  read: 'byIds',
  map: (cloud, _local, context) => ({
    ...(isBlank(cloud.restaurant_id) ? withPullRestaurant(context) : { restaurant_id: cloud.restaurant_id }),
    ...copyColumns(cloud, [
      'name',
      'phone',
      'email',
      'total_visits',
      'total_spent',
      'loyalty_points',
      'birthday',
      'anniversary',
      'notes',
      'last_visit_at',
      'created_at',
    ]),
    due_amount: cloud.due_amount ?? 0,
  }),
};

/** A table whose cloud columns are copied as they come, with the named flags read as booleans. */
function plainTable(table: CommonTable['table'], columns: string[], flags: string[] = [], extra?: (cloud: CloudRow) => Row): CommonTable {
  return {
    table,
    reown: false,
    read: 'byIds',
    map: (cloud) => {
      const fields = copyColumns(cloud, columns);
      for (const flag of flags) fields[flag] = toBool(cloud[flag]);
      return { ...fields, ...extra?.(cloud) };
    },
  };
}

export const INVENTORY_ITEMS = plainTable(
  'inventory_items',
  [
    'name',
    'unit',
    'current_stock',
    'min_stock_level',
    'cost_per_unit',
    'category',
    'supplier_name',
    'supplier_phone',
    'max_stock_level',
    'expiry_date',
    'barcode',
    'reorder_quantity',
    'supplier_id',
  ],
  ['is_active'],
);

// The conversion columns travel too: without them a pulled yield or conversion line consumes as factor 1.
export const CONSUMPTION_MAPPINGS = plainTable(
  'consumption_mappings',
  [
    'menu_item_id',
    'inventory_item_id',
    'quantity_consumed',
    'custom_name',
    'custom_unit',
    'custom_cost',
    'input_mode',
    'conversion_factor',
    'recipe_unit',
    'last_modified_by',
  ],
  ['is_active'],
);

export const SUPPLIERS = plainTable('suppliers', ['name', 'contact_person', 'phone', 'email', 'address', 'gst_number', 'created_at'], ['is_active']);

export const PURCHASE_ORDERS = plainTable('purchase_orders', ['status'], [], (cloud) => ({
  supplier_id: firstOf(cloud, 'supplier_id', 'supplierId'),
  order_date: firstOf(cloud, 'order_date', 'orderDate'),
  total_amount: toNumber(cloud.total_amount, 0),
  invoice_no: nullIfEmpty(cloud.invoice_no),
  received_at: toNumber(cloud.received_at, null),
  notes: nullIfEmpty(cloud.notes),
  created_at: toNumber(cloud.created_at, Date.now()),
}));

export const PURCHASE_ORDER_ITEMS = plainTable('purchase_order_items', [], [], (cloud) => ({
  purchase_order_id: firstOf(cloud, 'purchase_order_id', 'purchaseOrderId'),
  inventory_item_id: firstOf(cloud, 'inventory_item_id', 'inventoryItemId'),
  quantity: toNumber(cloud.quantity, 1),
  unit_cost: toNumber(cloud.unit_cost, 0),
}));

export const CAMPAIGNS = plainTable('campaigns', ['name', 'message', 'target_segment', 'status', 'sent_count'], [], (cloud) => ({
  scheduled_at: isBlank(cloud.scheduled_at) ? null : getTimestamp(cloud.scheduled_at, Number.NaN) || null, // unreadable: null
  created_at: getTimestamp(cloud.created_at),
}));

export const STOCK_TAKES = plainTable('stock_takes', [
  'reference_no',
  'scope',
  'scope_filter',
  'status',
  'total_items',
  'matched_count',
  'short_count',
  'excess_count',
  'total_variance_value',
  'started_by',
  'approved_by',
  'started_at',
  'completed_at',
  'notes',
]);

export const STOCK_TAKE_ITEMS = plainTable('stock_take_items', [
  'stock_take_id',
  'inventory_item_id',
  'system_quantity',
  'physical_quantity',
  'variance',
  'variance_value',
  'status',
  'photo_uri',
  'note',
  'counted_at',
]);

export const STOCK_BATCHES = plainTable('stock_batches', [
  'inventory_item_id',
  'batch_number',
  'quantity',
  'unit_cost',
  'manufacturing_date',
  'expiry_date',
  'supplier_id',
  'purchase_order_id',
  'status',
  'created_at',
]);

export const GOODS_RECEIVED_NOTES = plainTable('goods_received_notes', [
  'grn_number',
  'purchase_order_id',
  'received_by',
  'total_received_value',
  'notes',
  'created_at',
]);

export const SUPPLIER_ITEM_PRICES = plainTable('supplier_item_prices', ['supplier_id', 'inventory_item_id', 'unit_price', 'last_purchase_date'], [], (cloud) => ({
  is_preferred: cloud.is_preferred === 1 || cloud.is_preferred === true ? 1 : 0,
}));
