/*
 * Orders placed by guests online or through a table's QR code: the pending-order fetch
 * (`fetchAndSyncPendingOnlineOrders`, run by the sync scheduler and the incoming-orders screen),
 * and accepting or rejecting a pending order.
 *
 * Reads the account API ("/api/billing/orders", with the owner's token: never with an offline
 * one) and stores what it answers with raw upserts of `orders` and `order_items` through
 * `database.executeRaw`, outside any write and without sync rows (these records belong to the
 * cloud). A repeat QR order for a table with a running order is folded into it. Accepting goes
 * through `updateStatus` or the merge; rejecting writes `orders`, `tables` and their
 * `sync_queue` rows in one write, then tells the cloud (awaited), gives the stock back and
 * records the audit entry. Gives `Order` records (the pending list for the fetch).
 */
import { recordAuditLog } from '../../session/auditLog';
import { clearReportCache } from '../../reports/reportService';
import { database, orderCollection } from '../../shell/bridge/dbBridge';
import { inventoryService } from '../../inventory/inventoryService';
import { apiClient } from '../../sync/apiClient';
import { authStorage } from '../../session/authStorage';
import { broadcastTableStatus, pushOnlineOrderStatus } from './cloudNotifications';
import { mergeIncomingOrderIntoActiveTab, type IncomingLine } from './orderCreation';
import { getOrder } from './orderLookup';
import { updateStatus } from './orderSettlement';
import { fallbackOrderNumber, generateOrderNumber } from './orderNumbering';
import { newOrderRestaurantId, stripQuotes } from '../../session/orderRestaurant';
import { LOCALLY_SETTLED_STATUSES, ORDER_STATUS, type Order } from '../../model/orderTypes';
import { prepareSyncRow, runAfterWrite, SYNC_PAYLOAD_KEYS } from './orderWrites';
import { readCloudLine, upsertOrderLine } from './onlineOrderLines';
import { releaseClosingOrderTables, TableChanges } from '../tables/tableRelease';
import { findActiveOrderForTable, findTableFlexible } from '../tables/tableResolution';
import { listPendingOrders } from './orderLists';

export const PENDING_FETCH_INTERVAL_MS = 4000;
export const DEFAULT_REJECTION_REASON = 'Declined by restaurant';

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));
const firstOf = (...values: unknown[]) => values.find((value) => value !== null && value !== undefined && value !== '');
const isSettledLocally = (status: unknown) => (LOCALLY_SETTLED_STATUSES as readonly unknown[]).includes(status);

const SETTLED_LIST = LOCALLY_SETTLED_STATUSES.map((status) => `'${status}'`).join(', ');

const UPSERT_ORDER_SQL =
  'INSERT INTO orders (id, restaurant_id, table_name, section_name, order_number, source, order_type, status, ' +
  'total_amount, subtotal, customer_phone, parent_order_id, created_at, updated_at, server_id) ' +
  'VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ' +
  'ON CONFLICT(id) DO UPDATE SET ' +
  `status = CASE WHEN orders.status IN (${SETTLED_LIST}) THEN orders.status ELSE excluded.status END, ` +
  'total_amount = excluded.total_amount, subtotal = excluded.subtotal, updated_at = excluded.updated_at, ' +
  'table_name = COALESCE(excluded.table_name, orders.table_name), ' +
  'section_name = COALESCE(excluded.section_name, orders.section_name), ' +
  'customer_phone = COALESCE(excluded.customer_phone, orders.customer_phone), ' +
  'parent_order_id = COALESCE(excluded.parent_order_id, orders.parent_order_id)';

// ---- Pending-order fetch ----------------------------------------------------------------

let fetchRunning = false;
let lastFetchStartedAt = 0;

function pendingOrders(): Promise<Order[]> {
  return listPendingOrders();
}

function cloudOrderList(answer: unknown): unknown[] {
  if (Array.isArray(answer)) return answer;
  if (!isObject(answer)) return [];
  if (Array.isArray(answer.data)) return answer.data;
  if (Array.isArray(answer.orders)) return answer.orders;
  return [];
}

function createdAtOf(value: unknown, now: number): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = /^\d+$/.test(value.trim()) ? Number(value) : Date.parse(value);
    if (Number.isFinite(parsed)) return parsed;
  }
  return now;
}

async function numberOf(cloud: Json, id: string): Promise<number> {
  const given = Number(firstOf(cloud.orderNumber, cloud.order_number));
  if (Number.isFinite(given) && given !== 0) return given;
  try {
    return (await generateOrderNumber()).orderNumber;
  } catch (error) {
    console.warn('[orderService] Could not allocate a number for an online order, using its fallback:', error);
    return fallbackOrderNumber(id);
  }
}

async function localStatusOf(id: string): Promise<string | null> {
  try {
    const answer = await database.executeRaw('SELECT status FROM orders WHERE id = ? LIMIT 1', [id]);
    const [row] = Array.isArray(answer) ? answer : [];
    return row ? text(row.status) : null;
  } catch (error) {
    console.warn('[orderService] Could not read the local status of an online order:', error);
    return null;
  }
}

const isNumberCollision = (error: unknown) => /UNIQUE|order_number/i.test(error instanceof Error ? error.message : String(error));

/** Stores one cloud order and its lines; a repeat QR order for a busy table is folded into its running order. */
async function ingestCloudOrder(cloud: Json, localRestaurant: string): Promise<void> {
  const id = text(cloud.id);
  const cloudRestaurant = text(firstOf(cloud.restaurantId, cloud.restaurant_id));
  if (localRestaurant && cloudRestaurant && localRestaurant !== cloudRestaurant) {
    console.warn('[orderService] Ignoring cross-restaurant online order ', id, cloudRestaurant, localRestaurant);
    return;
  }

  const now = Date.now();
  let orderNumber = await numberOf(cloud, id);
  const totalNumber = parseFloat(text(firstOf(cloud.totalAmount, cloud.total_amount)));
  const total = Number.isFinite(totalNumber) ? totalNumber : 0;
  const tableName = text(firstOf(cloud.tableName, cloud.table_name, cloud.table)) || null;
  const tableId = text(firstOf(cloud.tableId, cloud.table_id)) || null;
  const sectionName = text(firstOf(cloud.sectionName, cloud.section_name)) || null;
  const phone = text(firstOf(cloud.customerPhone, cloud.customer_phone)) || null;
  const source = text(firstOf(cloud.source, cloud.order_source)) || (tableName ? 'QR' : 'ONLINE');
  const orderType = text(firstOf(cloud.orderType, cloud.order_type, cloud.type)) || (tableName ? 'DINE_IN' : 'TAKEAWAY');
  let status = text(cloud.status) || ORDER_STATUS.PENDING_ACCEPTANCE;

  const localStatus = await localStatusOf(id);
  if (isSettledLocally(localStatus)) status = localStatus as string;

  const rawLines = [cloud.items, cloud.orderItems, cloud.order_items].find(Array.isArray) as unknown[] | undefined;
  const lines = rawLines ?? [];

  let receiving: { id: string; orderNumber: string } | null = null;
  if (tableName && status === ORDER_STATUS.PENDING_ACCEPTANCE) {
    const table = await findTableFlexible(tableId, tableName, sectionName);
    const live = await findActiveOrderForTable(table);
    if (live && live.id !== id) receiving = { id: live.id, orderNumber: text(live.order_number) };
  }
  // A repeat order with lines stays pending until the merge has added them: the merge itself
  // marks it MERGED, and it skips an order already marked so.
  const mergeLater = receiving !== null && lines.length > 0;
  if (receiving && !mergeLater) status = ORDER_STATUS.MERGED;

  const values = (number: number) => [
    id,
    cloudRestaurant || localRestaurant,
    tableName,
    sectionName,
    number,
    source,
    orderType,
    status,
    total,
    total,
    phone,
    receiving && !mergeLater ? receiving.id : null,
    createdAtOf(cloud.createdAt, now),
    now,
    id,
  ];
  try {
    await database.executeRaw(UPSERT_ORDER_SQL, values(orderNumber));
  } catch (error) {
    if (!isNumberCollision(error)) {
      console.error(`[orderService] Failed to store online order ${id}:`, error);
      return;
    }
    try {
      orderNumber = (await generateOrderNumber()).orderNumber;
      await database.executeRaw(UPSERT_ORDER_SQL, values(orderNumber));
      console.log(`[orderService] Pending-order number collision resolved: → #${orderNumber}`);
    } catch (retryError) {
      console.error(`[orderService] Failed to store online order ${id} after renumbering:`, retryError);
      return;
    }
  }

  for (const raw of lines) {
    try {
      await upsertOrderLine(id, readCloudLine(raw, id));
    } catch (error) {
      console.error(`[orderService] Failed to store a line of online order ${id}:`, error);
    }
  }

  if (receiving && lines.length > 0) {
    console.log(
      `[orderService] Auto-accumulating repeat online QR order #${orderNumber} into #${receiving.orderNumber} at table ${tableName ?? ''}`,
    );
    try {
      await mergeIncomingOrderIntoActiveTab(id, receiving.id, lines as IncomingLine[]);
    } catch (error) {
      console.error('[orderService] Auto-accumulation of a repeat QR order failed:', error);
    }
  }
}

/**
 * Fetches the cloud's pending orders and stores them; answers the local pending list. Unless
 * forced, a call while a fetch runs or within 4 s of the last one answers the local list at once.
 */
export async function fetchAndSyncPendingOnlineOrders(force = false): Promise<Order[]> {
  const now = Date.now();
  if (!force && (fetchRunning || now - lastFetchStartedAt < PENDING_FETCH_INTERVAL_MS)) return pendingOrders();
  fetchRunning = true;
  lastFetchStartedAt = now;
  try {
    const token = authStorage.getString('auth.token') ?? '';
    // Any offline token ("offline_session_…", "offline_owner_…") is refused by the cloud: send nothing.
    if (!token || token.startsWith('offline_')) return await pendingOrders();

    const localRestaurant = stripQuotes(newOrderRestaurantId());
    const path =
      localRestaurant === '' || localRestaurant.startsWith('restaurant_')
        ? '/api/billing/orders'
        : `/api/billing/orders?restaurantId=${encodeURIComponent(localRestaurant)}`;
    const list = cloudOrderList(await apiClient.get(path));
    for (const cloud of list) {
      if (isObject(cloud) && text(cloud.id) !== '') await ingestCloudOrder(cloud, localRestaurant);
    }
  } catch (error) {
    console.error('[orderService] Failed to sync pending orders from SaaS:', error);
  } finally {
    fetchRunning = false;
  }
  return pendingOrders();
}

// ---- Accept and reject ------------------------------------------------------------------

/** Accepts a pending order: folded into its table's running order when there is one, else made ACTIVE. */
export async function acceptOrder(orderId: string): Promise<Order> {
  try {
    const order = await getOrder(orderId);
    if (order.status !== ORDER_STATUS.PENDING_ACCEPTANCE) {
      console.log(`[OrderService] acceptOrder: order #${order.orderNumber} already in status ${order.status}; skipping duplicate accept.`);
      return order;
    }
    if (order.tableId || order.tableName) {
      const table = await findTableFlexible(order.tableId, order.tableName, order.sectionName);
      const live = await findActiveOrderForTable(table);
      if (live && live.id !== orderId) {
        console.log(`[OrderService] acceptOrder: merging order #${order.orderNumber} into running order ${live.id} of its table.`);
        const merged = await mergeIncomingOrderIntoActiveTab(orderId, live.id, order.items as unknown as IncomingLine[]);
        clearReportCache();
        return merged;
      }
    }
  } catch (error) {
    console.error('[OrderService] acceptOrder failed before activation:', error);
  }
  return updateStatus(orderId, ORDER_STATUS.ACTIVE);
}

/** Rejects a pending order: cancelled with its reason, its tables released, the cloud told and the stock given back. */
export async function rejectOrder(orderId: string, reason?: string | null): Promise<Order> {
  const why = text(reason).trim() || DEFAULT_REJECTION_REASON;
  const changes = new TableChanges();
  await database.write(async (tx) => {
    const order = await orderCollection.find(orderId);
    const now = Date.now();
    const update = order.prepareUpdate((row) => {
      row.status = ORDER_STATUS.CANCELLED;
      row.discount_reason = why;
      row.updated_at = now;
      row.updatedAt = now;
    });
    await tx.batch(update);
    await releaseClosingOrderTables({ ...order, status: ORDER_STATUS.CANCELLED }, 'reject', changes, tx);
    await tx.batch(
      prepareSyncRow({
        entityType: 'orders',
        operation: 'UPDATE',
        record: update.record as Json,
        keys: SYNC_PAYLOAD_KEYS.rejection,
        values: { status: ORDER_STATUS.CANCELLED, rejection_reason: why, discount_reason: why },
        at: now,
      }),
    );
  });

  for (const notice of changes.list()) broadcastTableStatus(notice);
  try {
    await inventoryService.reverseConsumptionForOrder(orderId);
  } catch (error) {
    console.error('[OrderService] Non-blocking inventory reversal error:', error);
  }
  try {
    await pushOnlineOrderStatus({ orderId, status: ORDER_STATUS.CANCELLED, reason: why, rejectionReason: why });
  } catch (error) {
    console.error('[OrderService] Cloud rejection update failed:', error);
  }
  try {
    await recordAuditLog({ action: 'VOID_ORDER', entityType: 'orders', entityId: orderId, reason: why, payload: { orderId, reason: why } });
  } catch (error) {
    console.error('[orderService] Failed to record VOID_ORDER audit log:', error);
  }
  await runAfterWrite('rejectOrder', { tableChanged: changes.size > 0 });
  return getOrder(orderId);
}
