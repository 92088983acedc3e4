/*
 * Reading a cloud event stream message: which part is the payload, what type it is, and the values
 * it carries under their several spellings. Pure: nothing here touches the database or the page.
 *
 * Senders differ in how they wrap and spell things, so every value is looked up under a list of
 * names. Most lists take the first value that is present and not empty (nor zero, for numbers);
 * the order number, total and declared item count of a new order take the first one present.
 */

export type StreamObject = Record<string, unknown>;

export const ORDER_STATUS_TYPES = ['ORDER_STATUS_UPDATE', 'ORDER_STATUS_CHANGED', 'ORDER_CANCELLED', 'BILL_SETTLED'] as const;
export const NEW_ORDER_TYPES = ['NEW_QR_ORDER', 'NEW_ORDER', 'ORDER_CREATED', 'ORDER_PLACED', 'QR_ORDER', 'ORDER'] as const;
export const TABLE_STATUS_TYPES = ['TABLE_STATUS_UPDATE', 'TABLE_STATUS_CHANGED', 'TABLE_STATUS'] as const;
export const ORDER_SYNC_TYPES = ['SYNC_UPDATE', 'ORDER_SYNC', 'ORDER_UPDATE'] as const;

export type StreamBranch = 'status' | 'newOrder' | 'table' | 'sync' | null;

const BRANCHES: ReadonlyArray<[readonly string[], Exclude<StreamBranch, null>]> = [
  [ORDER_STATUS_TYPES, 'status'],
  [NEW_ORDER_TYPES, 'newOrder'],
  [TABLE_STATUS_TYPES, 'table'],
  [ORDER_SYNC_TYPES, 'sync'],
];

export const CLOSED_STATUSES: readonly string[] = ['PAID', 'CANCELLED', 'VOIDED', 'MERGED', 'CLOSED'];
export const LIVE_STATUSES: readonly string[] = ['ACTIVE', 'BILLED', 'ON_HOLD', 'PENDING_ACCEPTANCE'];
/** Statuses a new-order message leaves as they are (the order was taken up locally). */
export const KEPT_STATUSES: readonly string[] = ['ACTIVE', 'BILLED', 'ON_HOLD', 'PAID', 'CANCELLED', 'MERGED'];
/** Statuses of a running bill, to which a new-order message adds items. */
export const RUNNING_STATUSES: readonly string[] = ['ACTIVE', 'BILLED', 'ON_HOLD'];
/** Order types a flat message's `type` may name (otherwise `type` is the message type). */
const ORDER_TYPE_VALUES: readonly string[] = ['DINE_IN', 'TAKEAWAY', 'DELIVERY'];

export const isObject = (value: unknown): value is StreamObject =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isPresent = (value: unknown) => value !== undefined && value !== null;
const isFilled = (value: unknown) => isPresent(value) && value !== '' && value !== 0;

/** The first value present and not empty (nor zero). */
export function firstFilled(source: StreamObject, names: readonly string[]): unknown {
  for (const name of names) if (isFilled(source[name])) return source[name];
  return undefined;
}

/** The first value present, even when empty or zero. */
export function firstPresent(source: StreamObject, names: readonly string[]): unknown {
  for (const name of names) if (isPresent(source[name])) return source[name];
  return undefined;
}

export const text = (value: unknown): string => (isPresent(value) ? String(value) : '');

/** A decimal, 0 when unreadable. */
export function amount(value: unknown): number {
  const parsed = typeof value === 'number' ? value : Number.parseFloat(text(value));
  return Number.isFinite(parsed) ? parsed : 0;
}

export function payloadOf(message: StreamObject): StreamObject {
  if (isObject(message.data)) return message.data;
  if (isObject(message.order)) return message.order;
  return message;
}

/** Trimmed, upper-cased, with dashes read as underscores ("order-status-changed" → ORDER_STATUS_CHANGED). */
export function normalizeType(value: unknown): string {
  return text(value).trim().toUpperCase().replace(/[-_]/g, '_');
}

/**
 * The first filled of payload `event`, payload `type`, envelope `event`, envelope `type`. A `type`
 * that names an order type (DINE_IN, TAKEAWAY, DELIVERY) is the order's, not the message's.
 */
export function messageType(message: StreamObject, payload: StreamObject = payloadOf(message)): string {
  for (const value of [payload.event, payload.type, message.event, message.type]) {
    const type = normalizeType(value);
    if (type && !ORDER_TYPE_VALUES.includes(type)) return type;
  }
  return '';
}

export function branchOf(type: string): StreamBranch {
  for (const [types, branch] of BRANCHES) if (types.includes(type)) return branch;
  return null;
}

/** A restaurant id as senders write it: surrounding quotes removed, trimmed. */
export function cleanRestaurantId(value: unknown): string {
  return text(value).trim().replace(/^["']+|["']+$/g, '').trim();
}

export function incomingRestaurantId(message: StreamObject, payload: StreamObject): string {
  const names = ['restaurantId', 'restaurant_id'];
  return cleanRestaurantId(firstFilled(payload, names) ?? firstFilled(message, names));
}

// ---- Fields -----------------------------------------------------------------------------

export const orderIdOf = (payload: StreamObject) => text(firstFilled(payload, ['orderId', 'id', 'order_id']));
export const tableIdOf = (payload: StreamObject) => text(firstFilled(payload, ['tableId', 'table_id']));
export const customerNameOf = (payload: StreamObject) => text(firstFilled(payload, ['customerName', 'customer_name']));
export const customerPhoneOf = (payload: StreamObject) => text(firstFilled(payload, ['customerPhone', 'customer_phone']));
export const sourceOf = (payload: StreamObject) => text(firstFilled(payload, ['source', 'order_source']));

/** The total: for the duplicate key and other messages the first filled, for a new order the first present. */
export function totalOf(payload: StreamObject, firstPresentWins = false): number {
  const names = ['totalAmount', 'total_amount'];
  return amount(firstPresentWins ? firstPresent(payload, names) : firstFilled(payload, names));
}

/** The order number as given (digits only), '' when none. */
export function orderNumberOf(payload: StreamObject, newOrder: boolean): string {
  const raw = newOrder
    ? firstPresent(payload, ['orderNumber', 'order_number', 'orderNumberNum'])
    : firstFilled(payload, ['orderNumber', 'order_number']);
  return text(raw).replace(/\D/g, '');
}

const BLANK_WORDS = ['N/A', 'NULL', 'UNDEFINED'];
/** A table name or room that reads "N/A", "null" or "undefined" counts as none. */
export function meaningful(value: unknown): string {
  const value_ = text(value).trim();
  return BLANK_WORDS.includes(value_.toUpperCase()) ? '' : value_;
}

export const tableNameOf = (payload: StreamObject, newOrder: boolean) =>
  meaningful(firstFilled(payload, newOrder ? ['tableName', 'table_name', 'table'] : ['tableName', 'table_name']));

export const sectionOf = (payload: StreamObject, newOrder: boolean) =>
  meaningful(firstFilled(payload, newOrder ? ['sectionName', 'section_name', 'room'] : ['sectionName', 'section_name']));

/** The items, when the message gives any. */
export function itemsOf(payload: StreamObject): StreamObject[] | null {
  for (const name of ['items', 'cart', 'orderItems', 'order_items']) {
    const value = payload[name];
    if (Array.isArray(value) && value.length > 0) return value.filter(isObject);
  }
  return null;
}

/** The order type; a flat message's `type` counts only when it names an order type. */
export function orderTypeOf(payload: StreamObject, tableName: string): string {
  const given = text(firstFilled(payload, ['order_type', 'orderType'])).trim();
  if (given) return given;
  const type = normalizeType(payload.type);
  if (ORDER_TYPE_VALUES.includes(type)) return type;
  return tableName ? 'DINE_IN' : 'TAKEAWAY';
}

/** Items ordered: the item quantities when given, else the declared count, else 1. */
export function itemCountOf(payload: StreamObject, items: StreamObject[] | null): number {
  if (items) return items.reduce((sum, item) => sum + amount(firstFilled(item, ['quantity', 'qty']) ?? 1), 0);
  const declared = amount(firstPresent(payload, ['itemCount', 'item_count', 'itemCountNum']));
  return declared > 0 ? declared : 1;
}

// ---- Items ------------------------------------------------------------------------------

export interface StreamItem {
  /** The item's own id, '' when none. */
  id: string;
  menuItemId: string;
  name: string;
  price: number;
  quantity: number;
  notes: string;
  /** The menu item id, else the name lower-cased with white space as "_". */
  key: string;
}

/** One item; a table message reads a few more spellings and counts a zero price. */
export function readItem(raw: StreamObject, tableMessage = false): StreamItem {
  const menuItemId = text(
    firstFilled(raw, tableMessage ? ['menu_item_id', 'menuItemId', 'itemId', 'item_id', 'id'] : ['menu_item_id', 'menuItemId', 'itemId', 'id']),
  );
  const name = text(firstFilled(raw, tableMessage ? ['name', 'itemName', 'item_name', 'title'] : ['name', 'title', 'itemName']));
  const price = amount(
    tableMessage ? firstPresent(raw, ['price', 'unitPrice', 'unit_price', 'rate', 'amount']) : firstFilled(raw, ['price', 'unitPrice']),
  );
  const quantityValue = tableMessage ? firstPresent(raw, ['quantity', 'qty', 'count']) : firstFilled(raw, ['quantity', 'qty']);
  const quantity = isPresent(quantityValue) && quantityValue !== '' ? amount(quantityValue) : 1;
  return {
    id: text(firstFilled(raw, ['id', 'order_item_id', 'orderItemId'])),
    menuItemId,
    name,
    price,
    quantity,
    notes: text(firstFilled(raw, ['notes', 'note'])),
    key: menuItemId || (name || 'item').toLowerCase().replace(/\s+/g, '_'),
  };
}

// ---- Duplicates and numbers -------------------------------------------------------------

/** "ord_" and the order (else table) id, or the type without one, then "_" and the total. */
export function duplicateKey(payload: StreamObject, type: string): string {
  const id = orderIdOf(payload) || tableIdOf(payload);
  const total = totalOf(payload);
  return `${id ? `ord_${id}` : type}_${total || ''}`;
}
