/*
 * The pull's preparation of orders and their lines. Orders obey the conflict rule (a finished
 * local order never steps back), old cancelled orders are dropped rather than stored, and every
 * order keeps a number no other live order of the restaurant holds. Lines with unpushed local
 * changes are left alone; a line's kitchen status (`kot_status`) stays local, while what the kitchen
 * has of it (`printed_quantity`, `kot_printed`) is the shop's: a pulled copy brings the sender's marks
 * and never lowers what this terminal knows was sent. Reads and re-owns `orders` and `order_items`.
 */
import { djb2Hash } from '../model/djb2Hash';
import { kitchenMarksOfCopy, type KitchenMarks } from '../model/kitchenMarks';
import { database, getActiveRestaurantId, type PreparedOperation, type WriteScope } from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { getTimestamp, shouldOverwrite } from './syncConflict';
import {
  cloudUpdatedAt,
  createStep,
  deleteStep,
  EMPTY_PENDING,
  ensureIdsHaveRestaurantId,
  firstOf,
  idsOf,
  isBlank,
  LocalIndex,
  nullIfEmpty,
  pullContext,
  readLocalRows,
  toNumber,
  updateStep,
  type CloudRow,
  type PendingSet,
} from './syncPrepareCommon';

const WEEK_MS = 604_800_000;
const DERIVED_NUMBER_BASE = 98_000_000_000;
const DERIVED_NUMBER_SPAN = 1_000_000_000;
const DAILY_SEQ_SPAN = 100_000;

/** Where a derived number starts: 98,000,000,000 plus the id's djb2 hash modulo 10^9. */
export function derivedOrderNumberStart(id: string): number {
  return DERIVED_NUMBER_BASE + (djb2Hash(id) % DERIVED_NUMBER_SPAN);
}

/** Order number -> local order id, for the restaurant's live orders; updated as numbers are handed out. */
class NumberTable {
  private readonly owners = new Map<number, string>();

  constructor(rows: readonly Row[]) {
    for (const row of rows) {
      const number = Number(row.order_number);
      if (Number.isFinite(number)) this.owners.set(number, String(row.id));
    }
  }

  private usable(number: number, orderId: string): boolean {
    if (!(number > 0)) return false;
    const owner = this.owners.get(number);
    return owner === undefined || owner === orderId;
  }

  /** The cloud number, else the current one, else one derived from the id; entered at once. */
  allocate(orderId: string, cloudNumber: unknown, currentNumber: unknown): number {
    let chosen: number | undefined;
    for (const candidate of [toNumber(cloudNumber, 0), toNumber(currentNumber, 0)]) {
      if (Number.isSafeInteger(candidate) && this.usable(candidate, orderId)) {
        chosen = candidate;
        break;
      }
    }
    if (chosen === undefined) {
      chosen = derivedOrderNumberStart(orderId || `ord_${Date.now()}`);
      while (!this.usable(chosen, orderId)) chosen += 1;
    }
    for (const [number, owner] of this.owners) if (owner === orderId && number !== chosen) this.owners.delete(number);
    this.owners.set(chosen, orderId);
    return chosen;
  }
}

function dailySeqOf(cloud: CloudRow, orderNumber: number): number | null {
  const given = firstOf(cloud, 'daily_seq', 'dailySeq');
  if (given !== undefined) return toNumber(given, null);
  if (orderNumber > DAILY_SEQ_SPAN) return orderNumber % DAILY_SEQ_SPAN;
  return orderNumber > 0 ? orderNumber : null;
}

const hasValue = (cloud: CloudRow, name: string) => cloud[name] !== undefined && cloud[name] !== null;

const OPTIONAL_ORDER_COLUMNS = [
  'payment_mode',
  'customer_id',
  'parent_order_id',
  'gst_mode',
  'source',
  'customer_phone',
  'table_id',
  'table_name',
  'order_type',
  'staff_id',
  'staff_name',
  'covers',
];

/** The columns the cloud row has values for; split amounts as numbers, print times as epoch ms. */
function optionalOrderFields(cloud: CloudRow): Row {
  const fields: Row = {};
  for (const column of OPTIONAL_ORDER_COLUMNS) if (hasValue(cloud, column)) fields[column] = cloud[column];
  for (const column of ['split_cash_amount', 'split_upi_amount']) {
    if (hasValue(cloud, column)) fields[column] = toNumber(cloud[column], 0);
  }
  for (const column of ['kot_printed_at', 'bill_printed_at']) {
    if (hasValue(cloud, column)) fields[column] = getTimestamp(cloud[column]);
  }
  return fields;
}

/** The snake_case value when not null, else the camelCase one, else 0. */
const amount = (cloud: CloudRow, snake: string, camel: string) => toNumber(firstOf(cloud, snake, camel), 0);

function totalsOf(cloud: CloudRow): Row {
  const total = firstOf(cloud, 'total_amount', 'totalAmount');
  return {
    total_amount: total ?? 0,
    subtotal: firstOf(cloud, 'subtotal') ?? total ?? 0,
    gst_rate: amount(cloud, 'gst_rate', 'gstRate'),
    gst_amount: amount(cloud, 'gst_amount', 'gstAmount'),
    discount_amount: amount(cloud, 'discount_amount', 'discountAmount'),
  };
}

function isStaleCancellation(cloud: CloudRow, now: number): boolean {
  if (String(cloud.status ?? '').toUpperCase() !== 'CANCELLED') return false;
  return now - getTimestamp(cloud.created_at ?? cloud.createdAt, now) > WEEK_MS;
}

async function readOrderNumbers(): Promise<Row[]> {
  const restaurantId = getActiveRestaurantId();
  const sql = `SELECT id, order_number FROM orders WHERE deleted_at IS NULL${restaurantId ? ' AND restaurant_id = ?' : ''}`;
  const answer = await database.executeRaw(sql, restaurantId ? [restaurantId] : []);
  return Array.isArray(answer) ? (answer as Row[]) : [];
}

export async function prepareOrders(rows: readonly CloudRow[], pending: PendingSet = EMPTY_PENDING, tx?: WriteScope): Promise<PreparedOperation[]> {
  if (!rows || rows.length === 0) return [];
  const context = pullContext();
  const ids = idsOf(rows);
  await ensureIdsHaveRestaurantId('orders', ids, context.restaurantId, tx);
  const index = new LocalIndex(await readLocalRows('orders', { ids }));
  const numbers = new NumberTable(await readOrderNumbers());

  const steps: PreparedOperation[] = [];
  const seen = new Set<string>();
  for (const cloud of rows) {
    if (isBlank(cloud.id) || seen.has(String(cloud.id))) continue;
    const cloudId = String(cloud.id);
    seen.add(cloudId);
    const local = index.find(cloudId);

    if (!isBlank(cloud.deleted_at) || isStaleCancellation(cloud, context.now)) {
      if (local) steps.push(deleteStep('orders', String(local.id)));
      continue;
    }

    if (local) {
      if (!shouldOverwrite(local, cloud, 'orders', pending.has(cloudId))) continue;
      const localId = String(local.id);
      const orderNumber = numbers.allocate(localId, cloud.order_number, local.order_number);
      steps.push(
        updateStep('orders', localId, {
          ...(context.restaurantId ? { restaurant_id: context.restaurantId } : {}),
          status: cloud.status,
          ...totalsOf(cloud),
          section_name: cloud.section_name ?? null,
          ...optionalOrderFields(cloud),
          order_number: orderNumber,
          daily_seq: dailySeqOf(cloud, orderNumber),
          server_id: cloudId,
          updated_at: cloudUpdatedAt(cloud),
        }),
      );
      continue;
    }

    const orderNumber = numbers.allocate(cloudId, cloud.order_number, undefined);
    steps.push(
      createStep('orders', cloudId, {
        server_id: cloudId,
        restaurant_id: context.restaurantId || cloud.restaurant_id,
        table_id: cloud.table_id,
        table_name: cloud.table_name,
        section_name: cloud.section_name ?? null,
        order_number: orderNumber,
        daily_seq: dailySeqOf(cloud, orderNumber),
        source: cloud.source,
        order_type: cloud.order_type ?? 'DINE_IN',
        status: cloud.status,
        ...totalsOf(cloud),
        payment_mode: cloud.payment_mode,
        ...optionalOrderFields(cloud),
        staff_id: cloud.staff_id,
        staff_name: cloud.staff_name,
        customer_phone: cloud.customer_phone,
        customer_id: cloud.customer_id,
        parent_order_id: cloud.parent_order_id,
        created_at: getTimestamp(cloud.created_at ?? cloud.createdAt, context.now),
        updated_at: cloudUpdatedAt(cloud),
      }),
    );
  }
  return steps;
}

// ---- Order lines --------------------------------------------------------------------------

const lineKey = (orderId: unknown, menuItemId: unknown, name: unknown) => `${orderId}_${menuItemId}_${name}`;

function lineDiffers(local: Row, cloud: CloudRow, marks: KitchenMarks): boolean {
  return (
    Number(local.quantity) !== Number(cloud.quantity) ||
    Number(local.price) !== Number(cloud.price) ||
    (local.notes ?? null) !== (cloud.notes ?? null) ||
    local.name !== cloud.name ||
    Number(local.printed_quantity) !== marks.printed_quantity ||
    Number(local.kot_printed) !== marks.kot_printed
  );
}

export async function prepareOrderItems(rows: readonly CloudRow[], pending: PendingSet = EMPTY_PENDING, tx?: WriteScope): Promise<PreparedOperation[]> {
  if (!rows || rows.length === 0) return [];
  const context = pullContext();
  const ids = idsOf(rows);
  await ensureIdsHaveRestaurantId('order_items', ids, context.restaurantId, tx);
  const orderIds = [...new Set(rows.map((row) => row.order_id).filter((id) => !isBlank(id)).map(String))];
  const local = await readLocalRows('order_items', { ids, alsoByColumn: { column: 'order_id', values: orderIds } });
  const index = new LocalIndex(local);
  const byKey = new Map<string, Row>();
  for (const row of local) byKey.set(lineKey(row.order_id, row.menu_item_id, row.name), row);
  const byCloudId = new Map<string, Row>();

  const steps: PreparedOperation[] = [];
  for (const cloud of rows) {
    if (isBlank(cloud.id)) continue;
    const cloudId = String(cloud.id);
    let match = byCloudId.get(cloudId) ?? index.find(cloudId);
    if (!match && !isBlank(cloud.order_id) && !isBlank(cloud.menu_item_id)) {
      match = byKey.get(lineKey(cloud.order_id, cloud.menu_item_id, cloud.name));
      if (match) byCloudId.set(cloudId, match);
    }
    const deleted = !isBlank(cloud.deleted_at);

    // A line edited here and not yet pushed wins until the push.
    if (match && !deleted && pending.has(cloudId)) continue;
    if (deleted) {
      if (match) steps.push(deleteStep('order_items', String(match.id)));
      continue;
    }
    if (match) {
      const marks = kitchenMarksOfCopy(match, cloud);
      if (!lineDiffers(match, cloud, marks)) continue;
      steps.push(
        updateStep('order_items', String(match.id), {
          ...(context.restaurantId ? { restaurant_id: context.restaurantId } : {}),
          quantity: cloud.quantity,
          price: cloud.price,
          notes: nullIfEmpty(cloud.notes),
          name: cloud.name,
          ...marks,
          updated_at: cloudUpdatedAt(cloud),
        }),
      );
      continue;
    }
    steps.push(
      createStep('order_items', cloudId, {
        server_id: cloudId,
        restaurant_id: context.restaurantId || cloud.restaurant_id,
        order_id: cloud.order_id,
        menu_item_id: cloud.menu_item_id,
        name: cloud.name,
        price: cloud.price,
        quantity: cloud.quantity,
        notes: cloud.notes ?? null,
        ...kitchenMarksOfCopy(null, cloud),
        kot_status: cloud.kot_status ?? null,
        created_at: getTimestamp(cloud.created_at, context.now),
      }),
    );
  }
  return steps;
}
