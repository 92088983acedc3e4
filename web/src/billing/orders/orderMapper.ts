/*
 * Turns `orders` and `order_items` rows into the `Order` records screens read. Rows written by the
 * cloud or another terminal may carry camelCase twins of the columns; a twin is read only when its
 * column is missing. One order costs one `order_items` query, and so does a whole list.
 *
 * Reads `order_items` through the data bridge (scoped to the active restaurant, deleted lines left
 * out); gives `Order` and `OrderItem` records.
 */
import { ModelRecord, orderItemCollection, Q } from '../../shell/bridge/dbBridge';
import { round2 } from '../../model/gstCalculator';
import { kitchenQuantity } from '../../model/kitchenMarks';
import type { HeldOrder, Order, OrderItem } from '../../model/orderTypes';

type Row = Record<string, unknown>;

const DAY_FACTOR = 100000;

const isMissing = (value: unknown) => value === undefined || value === null;

function camelTwin(column: string): string {
  return column.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
}

/**
 * A database record's own keys, without the collection name a `ModelRecord` keeps as `tableName`
 * (which would otherwise read as the twin of `table_name`).
 */
function columnsOf(row: Row): Row {
  if (!(row instanceof ModelRecord)) return row;
  const { tableName: _collection, ...columns } = row as Row;
  return columns;
}

/** The column, else its camelCase twin. */
function read(row: Row, column: string): unknown {
  const value = row[column];
  return isMissing(value) ? row[camelTwin(column)] : value;
}

/** A number, or a numeric text; anything else counts as missing. */
export function toNumber(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : undefined;
  }
  return undefined;
}

export function toText(value: unknown): string | undefined {
  if (isMissing(value)) return undefined;
  return typeof value === 'string' ? value : String(value);
}

/** Milliseconds (number or numeric text) or a date text; undefined when missing or unreadable. */
export function toMillis(value: unknown): number | undefined {
  const number = toNumber(value);
  if (number !== undefined) return number;
  if (typeof value === 'string') {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? undefined : parsed;
  }
  return undefined;
}

function toIso(value: unknown): string | undefined {
  const ms = toMillis(value);
  return ms === undefined ? undefined : new Date(ms).toISOString();
}

/** Stored tokens are text, but a cloud number 12 may come back as "12.0". */
export function toToken(value: unknown): string | undefined {
  const text = toText(value);
  return text === undefined ? undefined : text.replace(/\.0+$/, '');
}

const isTrue = (value: unknown) => value === true || value === 1 || value === '1' || value === 'true';

/** The sequence when the row has none: the number's last five digits, or a bare small number. */
function dailySeqOf(row: Row, orderNumber: number): number | undefined {
  const stored = toNumber(read(row, 'daily_seq'));
  if (stored !== undefined) return stored;
  if (orderNumber > DAY_FACTOR) return orderNumber % DAY_FACTOR;
  return orderNumber > 0 ? orderNumber : undefined;
}

/** Sets `key` only when there is a value, so absent fields stay absent. */
function assignPresent<T extends object>(target: T, key: keyof T, value: unknown): void {
  if (!isMissing(value)) (target as Row)[key as string] = value;
}

const OPTIONAL_TEXT_FIELDS = [
  ['discount_type', 'discountType'],
  ['discount_reason', 'discountReason'],
  ['payment_mode', 'paymentMode'],
  ['staff_id', 'staffId'],
  ['staff_name', 'staffName'],
  ['customer_phone', 'customerPhone'],
  ['customer_id', 'customerId'],
  ['parent_order_id', 'parentOrderId'],
  ['table_id', 'tableId'],
  ['table_name', 'tableName'],
  ['section_name', 'sectionName'],
  ['origin_terminal', 'originTerminal'],
  ['duplicate_of', 'duplicateOf'],
  ['settled_by', 'settledBy'],
  ['closed_by', 'closedBy'],
  ['source', 'source'],
] as const;

type MapperKind = 'single' | 'list';

function mapItem(row: Row, kind: MapperKind): OrderItem {
  const quantity = toNumber(read(row, 'quantity')) ?? 0;
  const printedQuantity = kitchenQuantity({ quantity, printed_quantity: read(row, 'printed_quantity'), kot_printed: read(row, 'kot_printed') });
  const item: OrderItem = {
    id: toText(row.id) ?? '',
    menuItemId: toText(read(row, 'menu_item_id')) ?? '',
    name: toText(read(row, 'name')) ?? '',
    price: toNumber(read(row, 'price')) ?? 0,
    quantity,
    printedQuantity,
    kotPrinted: printedQuantity >= quantity,
  };
  const notes = toText(read(row, 'notes'));
  if (notes !== undefined && !(kind === 'list' && notes === '')) item.notes = notes;
  if (kind === 'list') item.kotStatus = toText(read(row, 'kot_status')) ?? null;
  return item;
}

/** One stored `order_items` row as `getOrder` gives it (the printed quantity by the stored-line rule). */
export function mapOrderItemRow(row: Row): OrderItem {
  return mapItem(columnsOf(row), 'single');
}

function validId(row: unknown): string {
  if (isMissing(row)) throw new Error('[orderService] Cannot parse null or undefined order record');
  const id = (row as Row).id;
  if (typeof id !== 'string' || id.trim() === '') throw new Error('[orderService] Order record has missing or invalid id');
  return id;
}

function mapOrder(row: Row, items: OrderItem[], kind: MapperKind): Order {
  const id = validId(row);
  const orderNumber = toNumber(read(row, 'order_number')) ?? 0;
  const money = (column: string) => {
    const value = toNumber(read(row, column)) ?? 0;
    return kind === 'single' ? round2(value) : value;
  };
  const orderType = kind === 'list' ? (row.order_type ?? row.orderType) : row.order_type;
  const createdAt = toIso(row.created_at) ?? new Date().toISOString();

  const order: Order = {
    id,
    orderNumber,
    orderType: toText(orderType) ?? 'DINE_IN',
    status: (toText(row.status) ?? (kind === 'list' ? 'ACTIVE' : undefined)) as string,
    items,
    subtotal: money('subtotal'),
    gstRate: money('gst_rate'),
    gstAmount: money('gst_amount'),
    discountAmount: money('discount_amount'),
    totalAmount: money('total_amount'),
    createdAt,
  };
  assignPresent(order, 'dailySeq', dailySeqOf(row, orderNumber));
  assignPresent(order, 'tokenNumber', toToken(read(row, 'token_number')));
  for (const [column, field] of OPTIONAL_TEXT_FIELDS) assignPresent(order, field, toText(read(row, column)));

  const covers = toNumber(row.covers);
  if (covers !== undefined && !(kind === 'list' && covers === 0)) order.covers = covers;

  if (kind === 'single') {
    order.splitCashAmount = money('split_cash_amount');
    order.splitUpiAmount = money('split_upi_amount');
    assignPresent(order, 'kotPrintedAt', toIso(row.kot_printed_at));
    assignPresent(order, 'billPrintedAt', toIso(row.bill_printed_at));
    assignPresent(order, 'gstMode', read(row, 'gst_mode'));
    order.crmSettled = isTrue(read(row, 'crm_settled'));
  } else {
    assignPresent(order, 'kotPrintedAt', toMillis(row.kot_printed_at));
    assignPresent(order, 'billPrintedAt', toMillis(row.bill_printed_at));
  }
  return order;
}

/** A held order from a row of the columns the recall list draws, with its number of lines. */
export function mapHeldOrder(row: Row, lineCount: number): HeldOrder {
  const { id, orderNumber, dailySeq, status, tableName, totalAmount, createdAt } = mapOrder(row, [], 'list');
  return { id, orderNumber, dailySeq, status, tableName, totalAmount, createdAt, lineCount };
}

/** An order without its lines, from a row of the columns a list draws. */
export function mapOrderSummary(row: Row): Order {
  return mapOrder(columnsOf(row), [], 'list');
}

/** One order with lines the caller holds already (rows it has just written), without a read. */
export function mapOrderWithLines(row: Row, lines: ReadonlyArray<Row>): Order {
  validId(row);
  return mapOrder(columnsOf(row), lines.map((line) => mapItem(columnsOf(line), 'single')), 'single');
}

/** One order with its lines; rejects a missing row or one without an id. */
export async function mapOrderRecord(row: Row | null | undefined): Promise<Order> {
  const id = validId(row);
  const lines = await orderItemCollection.query(Q.where('order_id', id)).fetch();
  return mapOrder(columnsOf(row as Row), lines.map((line) => mapItem(columnsOf(line), 'single')), 'single');
}

/**
 * Many orders with their lines from one query. A row that cannot be mapped is left out and
 * logged; the list form keeps money as stored and printed times as milliseconds.
 */
export async function mapOrderRecords(rows: ReadonlyArray<Row | null | undefined>): Promise<Order[]> {
  const ids = rows.flatMap((row) => {
    const id = isMissing(row) ? undefined : (row as Row).id;
    return typeof id === 'string' && id.trim() !== '' ? [id] : [];
  });
  const linesByOrder = new Map<string, OrderItem[]>();
  if (ids.length > 0) {
    const lines = await orderItemCollection.query(Q.where('order_id', Q.oneOf([...new Set(ids)]))).fetch();
    for (const line of lines) {
      const orderId = toText(read(line, 'order_id')) ?? '';
      const list = linesByOrder.get(orderId) ?? [];
      list.push(mapItem(columnsOf(line), 'list'));
      linesByOrder.set(orderId, list);
    }
  }

  const orders: Order[] = [];
  for (const row of rows) {
    try {
      const id = validId(row);
      orders.push(mapOrder(columnsOf(row as Row), linesByOrder.get(id) ?? [], 'list'));
    } catch (error) {
      console.error('[orderService] Failed to parse order in batch mapping:', error);
    }
  }
  return orders;
}
