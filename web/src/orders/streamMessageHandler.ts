/*
 * What the terminal does with each message of the cloud event stream: drops its own notices coming
 * back and repeats, then writes new orders, order status changes, table status changes and
 * whole-order syncs into the local database, tells the screens through window events and announces
 * new orders.
 *
 * Reads the message and the terminal's restaurant (web storage, else the auth store); gives the
 * writes of streamOrderWrites, the window events "new-qr-order", "table-status-changed",
 * "table_status_update" and "cloud-data-refreshed", a fast order pull where a message lacks what
 * it needs, and the new-order announcement.
 */
import { isOwnNotice } from '../billing/orders/cloudNotifications';
import { announceNewOrder, claimAlert } from './streamAlerts';
import {
  branchOf,
  customerNameOf,
  customerPhoneOf,
  duplicateKey,
  firstFilled,
  incomingRestaurantId,
  isObject,
  itemCountOf,
  itemsOf,
  messageType,
  orderIdOf,
  orderNumberOf,
  orderTypeOf,
  payloadOf,
  sectionOf,
  sourceOf,
  tableIdOf,
  tableNameOf,
  text,
  totalOf,
  RUNNING_STATUSES,
  type StreamObject,
} from './streamMessage';
import {
  activeRestaurantId,
  applyOrderStatus,
  fetchOrderLines,
  keptStatusOf,
  localTableOf,
  mergeIntoRunningTab,
  mergeStubItems,
  changedAtOf,
  mergeTargetOf,
  reconcileSyncedItems,
  reloadTables,
  rememberSeenPendingOrder,
  rowRestaurantId,
  storedOrder,
  updateTableLocally,
  upsertOrderStub,
  upsertSyncedOrder,
  upsertTableItems,
  upsertTableOrder,
} from './streamOrderWrites';

const TAG = '[SocketService]';
export const DUPLICATE_WINDOW_MS = 5_000;
const DUPLICATE_MEMORY_LIMIT = 200;
const DUPLICATE_PRUNE_AGE_MS = 10_000;

/** What the handling keeps on the service instance, and the pull it may ask for. */
export interface StreamHandlingState {
  processedMessageKeys: Map<string, number>;
  alertedOrderTimes: Map<string, number>;
  requestFastSync(): void;
}

function dispatch(name: string, detail?: unknown): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(detail === undefined ? new CustomEvent(name) : new CustomEvent(name, { detail }));
}

/** The events after a new-order, table or sync message. */
function tellScreens(payload: StreamObject, orderId: string | null): void {
  dispatch('new-qr-order', orderId);
  dispatch('table-status-changed', payload);
  dispatch('table_status_update', payload);
  dispatch('cloud-data-refreshed');
}

/** Whether the message repeats one handled less than 5 s ago; remembers it when not. */
export function isDuplicate(keys: Map<string, number>, key: string, now = Date.now()): boolean {
  if (key.length <= 5) return false;
  const last = keys.get(key);
  if (last !== undefined && now - last < DUPLICATE_WINDOW_MS) return true;
  keys.set(key, now);
  if (keys.size > DUPLICATE_MEMORY_LIMIT) {
    for (const [stored, at] of keys) if (now - at > DUPLICATE_PRUNE_AGE_MS) keys.delete(stored);
  }
  return false;
}

export async function handleStreamMessage(state: StreamHandlingState, message: unknown): Promise<void> {
  if (!isObject(message)) {
    console.warn(`${TAG} Ignored a stream message that is not an object`);
    return;
  }
  const payload = payloadOf(message);
  const type = messageType(message, payload);
  console.log(`${TAG} Stream message: ${type || 'without a type'}`);
  if (isOwnNotice(message, payload)) {
    // What this terminal told the others: its database and screens already hold it.
    console.log(`${TAG} Skipped this terminal's own ${type || 'untyped'} notice`);
    return;
  }
  if (isDuplicate(state.processedMessageKeys, duplicateKey(payload, type))) {
    console.log(`${TAG} Dropped a repeated ${type || 'untyped'} message`);
    return;
  }
  try {
    switch (branchOf(type)) {
      case 'status':
        await handleOrderStatus(payload, type);
        break;
      case 'newOrder':
        await handleNewOrder(state, message, payload, type);
        break;
      case 'table':
        await handleTableStatus(message, payload);
        break;
      case 'sync':
        await handleOrderSync(state, message, payload);
        break;
      default:
        break;
    }
  } catch (error) {
    console.warn(`${TAG} Failed to handle a ${type} message:`, error);
  }
}

// ---- Order status -----------------------------------------------------------------------

const DEFAULT_STATUS: Record<string, string> = { ORDER_CANCELLED: 'CANCELLED', BILL_SETTLED: 'PAID' };

async function handleOrderStatus(payload: StreamObject, type: string): Promise<void> {
  const orderId = orderIdOf(payload);
  const status = text(firstFilled(payload, ['status', 'orderStatus'])).trim().toUpperCase() || DEFAULT_STATUS[type] || '';
  if (!orderId || !status) return;
  try {
    await applyOrderStatus({
      orderId,
      status,
      tableId: tableIdOf(payload),
      tableName: tableNameOf(payload, false),
      sectionName: sectionOf(payload, false),
    });
  } catch (error) {
    console.warn(`${TAG} Order status ${status} for ${orderId} not written:`, error);
  }
  await reloadTables();
  dispatch('cloud-data-refreshed', { source: 'socket-order-status', orderId, status });
}

// ---- New orders -------------------------------------------------------------------------

async function handleNewOrder(state: StreamHandlingState, message: StreamObject, payload: StreamObject, type: string): Promise<void> {
  const active = activeRestaurantId();
  const incoming = incomingRestaurantId(message, payload);
  if (!active || active.startsWith('restaurant_') || (incoming && incoming !== active)) {
    console.warn(`${TAG} Ignored a new order for restaurant "${incoming}" (this terminal: "${active}")`);
    return;
  }
  const orderId = orderIdOf(payload);
  if (!orderId) {
    console.warn(`${TAG} Ignored a new order without an id`);
    return;
  }

  const total = totalOf(payload, true);
  const items = itemsOf(payload);
  const itemCount = itemCountOf(payload, items);
  const customerName = customerNameOf(payload);
  const customerPhone = customerPhoneOf(payload);
  const tableId = tableIdOf(payload);
  let sectionName = sectionOf(payload, true);
  let tableName = tableNameOf(payload, true);
  if (!tableName && tableId) {
    const local = await localTableOf(tableId);
    tableName = local?.name || tableId;
    if (!sectionName) sectionName = local?.section ?? '';
  }
  const source = sourceOf(payload) || (type === 'NEW_QR_ORDER' || type === 'QR_ORDER' ? 'QR' : 'ONLINE');
  const orderType = orderTypeOf(payload, tableName);
  const status = await keptStatusOf(orderId);
  const target = tableName && status === 'PENDING_ACCEPTANCE' ? await mergeTargetOf(orderId, tableId, tableName, sectionName) : null;
  const restaurantId = rowRestaurantId(incoming);

  let number: number | string = orderNumberOf(payload, true);
  let written = false;
  let merged: Awaited<ReturnType<typeof mergeIntoRunningTab>> | null = null;
  try {
    number = await upsertOrderStub({
      id: orderId, restaurantId, tableName, sectionName, orderNumber: String(number), source, orderType, status, total, customerPhone,
    });
    rememberSeenPendingOrder(orderId);
    if (items) {
      await mergeStubItems(orderId, restaurantId, items, total, status, changedAtOf(payload));
      if (target) {
        try {
          merged = await mergeIntoRunningTab(orderId, target.id, items);
        } catch (error) {
          console.warn(`${TAG} Could not merge order ${orderId} into the running tab ${target.id}:`, error);
        }
      }
    } else {
      state.requestFastSync();
    }
    written = true;
  } catch (error) {
    console.warn(`${TAG} New order ${orderId} not written:`, error);
  }
  if (written) tellScreens(payload, orderId);

  if (!claimAlert(state.alertedOrderTimes, orderId)) return;
  const addition = target !== null || RUNNING_STATUSES.includes(status);
  const alertOrderId = merged?.id ?? target?.id ?? orderId;
  let alertTotal = merged ? Number(merged.totalAmount) || 0 : total;
  if (addition && !merged) {
    const stored = Number((await storedOrder(alertOrderId).catch(() => null))?.total_amount);
    if (Number.isFinite(stored) && stored !== 0) alertTotal = stored;
  }
  announceNewOrder({
    orderId,
    alertOrderId,
    number: target ? text(target.order_number) || number : number,
    itemCount,
    total: alertTotal,
    tableName,
    customerName,
    customerPhone,
    addition,
    merged: target !== null,
  });
}

// ---- Table status -----------------------------------------------------------------------

async function handleTableStatus(message: StreamObject, payload: StreamObject): Promise<void> {
  const tableId = tableIdOf(payload);
  const tableName = tableNameOf(payload, false);
  const sectionName = sectionOf(payload, false);
  const status = text(payload.status).trim().toUpperCase() || (text(payload.tableStatus).trim().toUpperCase() === 'EMPTY' ? 'EMPTY' : 'OCCUPIED');
  const orderId = orderIdOf(payload);
  const items = itemsOf(payload);
  const restaurantId = rowRestaurantId(incomingRestaurantId(message, payload));

  await updateTableLocally(tableId, tableName, status, orderId || null, sectionName);

  if (orderId && status === 'OCCUPIED') {
    try {
      await upsertTableOrder({
        id: orderId, restaurantId, tableId, tableName, sectionName, orderNumber: orderNumberOf(payload, false), status: 'ACTIVE', total: totalOf(payload),
      });
      if (items) {
        await upsertTableItems(orderId, restaurantId, items);
      } else {
        void fetchOrderLines(orderId)
          .then(() => {
            dispatch('table_status_update', orderId);
            dispatch('new-qr-order', orderId);
          })
          .catch(() => undefined);
      }
    } catch (error) {
      console.warn(`${TAG} Order ${orderId} of a table message not written:`, error);
    }
  }
  tellScreens(payload, orderId || null);
}

// ---- Whole-order syncs ------------------------------------------------------------------

async function handleOrderSync(state: StreamHandlingState, message: StreamObject, payload: StreamObject): Promise<void> {
  const orderId = orderIdOf(payload);
  const tableId = tableIdOf(payload);
  const tableName = tableNameOf(payload, false);
  const sectionName = sectionOf(payload, false);
  const empty = [payload.status, payload.tableStatus].some((value) => text(value).trim().toUpperCase() === 'EMPTY');
  const tableStatus = empty ? 'EMPTY' : 'OCCUPIED';
  const orderStatus = text(firstFilled(payload, ['orderStatus', 'order_status'])).trim().toUpperCase() || (empty ? 'PAID' : 'ACTIVE');
  const items = itemsOf(payload);
  const total = totalOf(payload);
  const restaurantId = rowRestaurantId(incomingRestaurantId(message, payload));

  if (tableId || tableName) await updateTableLocally(tableId, tableName, tableStatus, empty ? null : orderId || null, sectionName);

  if (orderId && items) {
    try {
      await upsertSyncedOrder({
        id: orderId, restaurantId, tableName, sectionName, orderNumber: orderNumberOf(payload, false), status: orderStatus, total,
      });
      await reconcileSyncedItems(orderId, restaurantId, items, total, orderStatus);
    } catch (error) {
      console.warn(`${TAG} Order sync of ${orderId} not written:`, error);
    }
  }
  tellScreens(payload, orderId || null);
  state.requestFastSync();
}
