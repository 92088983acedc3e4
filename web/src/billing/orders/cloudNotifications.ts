/*
 * What this terminal tells the cloud about its tables and orders, so that other terminals and the
 * order tracker learn of a change at once: the three notifications posted to the sync node's
 * "/notify", and the status push of online orders to the account API.
 *
 * Reads the restaurant id (auth store, else "auth.restaurant_id"), the owner token ("auth.token"),
 * the sync node base (`getWorkerBaseUrl`) and the configured API key. The notifications go out
 * through the web view's own fetch, never awaited by the caller: a 503 or a failed request is
 * tried again 600 ms later, three attempts in all, and a failure is only logged. The status push
 * goes through `apiClient.put`.
 */
import { useAuthStore } from '../../session/authStore';
import { getApiKeySetting } from '../../shell/bridge/runtimeConfig';
import { apiClient } from '../../sync/apiClient';
import { authStorage } from '../../session/authStorage';
import { getWorkerBaseUrl } from '../../shell/net/config';
import { newUuid } from '../../shell/bridge/dbBridge';
import { kitchenQuantity } from '../../model/kitchenMarks';

export const NOTIFY_RETRY_DELAY_MS = 600;
export const NOTIFY_MAX_ATTEMPTS = 3;

export interface TableNotice {
  tableId: string;
  tableName?: string | null;
  sectionName?: string | null;
  status: string;
  orderId?: string | null;
}

export interface OrderStatusNotice {
  orderId: string;
  status: string;
  tableId?: string | null;
  tableName?: string | null;
  sectionName?: string | null;
}

export interface OrderSyncLine {
  id?: string | null;
  menuItemId: string;
  name: string;
  price: number;
  quantity: number;
  notes?: string | null;
  kotPrinted?: boolean | number | null;
  printedQuantity?: number | null;
}

export interface OrderSyncNotice {
  orderId: string;
  orderNumber?: number | null;
  tableId?: string | null;
  tableName?: string | null;
  sectionName?: string | null;
  totalAmount?: number | null;
  items: OrderSyncLine[];
}

/**
 * Stamped on every notification this page sends: the cloud hands each notice back to the sender's
 * own event stream too, and a terminal must not announce its own changes to itself ("new items
 * added" after its own −, ✕ or Hold). One per page load, so a reload is a new sender.
 */
export const NOTICE_SENDER_ID = newUuid();

/** Whether a stream message is one of this page's own notifications coming back. */
export function isOwnNotice(...parts: ReadonlyArray<Record<string, unknown>>): boolean {
  return parts.some((part) => part.senderId === NOTICE_SENDER_ID);
}

const orNull = <T>(value: T | null | undefined): T | null => (value === undefined || value === '' ? null : value);

function notifyRestaurantId(): string {
  const { restaurantId } = useAuthStore.getState();
  if (restaurantId) return restaurantId;
  return authStorage.getString('auth.restaurant_id') ?? '';
}

export function tableStatusBody(restaurantId: string, notice: TableNotice) {
  return {
    senderId: NOTICE_SENDER_ID,
    event: 'table_status_update',
    type: 'TABLE_STATUS_UPDATE',
    restaurantId,
    tableId: notice.tableId,
    tableName: orNull(notice.tableName),
    sectionName: orNull(notice.sectionName),
    status: notice.status,
    orderId: orNull(notice.orderId),
    timestamp: Date.now(),
  };
}

function orderStatusBody(restaurantId: string, notice: OrderStatusNotice) {
  return {
    senderId: NOTICE_SENDER_ID,
    event: 'ORDER_STATUS_UPDATE',
    type: 'ORDER_STATUS_UPDATE',
    restaurantId,
    orderId: notice.orderId,
    id: notice.orderId,
    status: notice.status,
    tableId: orNull(notice.tableId),
    tableName: orNull(notice.tableName),
    sectionName: orNull(notice.sectionName),
    timestamp: Date.now(),
  };
}

function orderSyncBody(restaurantId: string, notice: OrderSyncNotice) {
  return {
    senderId: NOTICE_SENDER_ID,
    event: 'SYNC_UPDATE',
    type: 'SYNC_UPDATE',
    restaurantId,
    orderId: notice.orderId,
    orderNumber: orNull(notice.orderNumber),
    tableId: orNull(notice.tableId),
    tableName: orNull(notice.tableName),
    sectionName: orNull(notice.sectionName),
    status: 'OCCUPIED',
    tableStatus: 'OCCUPIED',
    orderStatus: 'ACTIVE',
    totalAmount: notice.totalAmount ?? 0,
    items: notice.items.map((line) => ({
      id: line.id || `${notice.orderId}_${line.menuItemId}`,
      order_id: notice.orderId,
      menu_item_id: line.menuItemId,
      name: line.name,
      price: line.price,
      quantity: line.quantity,
      notes: orNull(line.notes),
      kot_printed: line.kotPrinted ? 1 : 0,
      // How much the kitchen has, so another terminal never sends a part of it again.
      printed_quantity: kitchenQuantity(line),
    })),
    timestamp: Date.now(),
  };
}

interface Delivery {
  url: string;
  init: RequestInit;
}

/** The request of one notification, or null when no restaurant or no sync node is known. */
function prepareNotification(build: (restaurantId: string) => unknown, withApiKey: boolean): Delivery | null {
  const restaurantId = notifyRestaurantId();
  if (restaurantId === '') return null;
  const base = getWorkerBaseUrl();
  if (!base) return null;
  const headers: Record<string, string> = { 'Content-Type': 'application/json', 'X-Restaurant-ID': restaurantId };
  if (withApiKey) headers['X-API-Key'] = getApiKeySetting();
  const token = authStorage.getString('auth.token');
  if (token) headers.Authorization = `Bearer ${token}`;
  return { url: `${base}/notify`, init: { method: 'POST', headers, body: JSON.stringify(build(restaurantId)) } };
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Posts until an answer other than 503 comes, at most `attempts` times; rejects with the last failure. */
async function deliver({ url, init }: Delivery, attempts: number): Promise<void> {
  for (let attempt = 1; ; attempt += 1) {
    let failure: Error;
    let retryable: boolean;
    try {
      const response = await fetch(url, init);
      if (response.ok) return;
      failure = new Error(`Notify failed: ${response.status} ${response.statusText}`.trim());
      retryable = response.status === 503;
    } catch (error) {
      failure = error instanceof Error ? error : new Error(String(error));
      retryable = true;
    }
    if (!retryable || attempt >= attempts) throw failure;
    await wait(NOTIFY_RETRY_DELAY_MS);
  }
}

function broadcast(build: (restaurantId: string) => unknown, logPrefix: string): void {
  let delivery: Delivery | null;
  try {
    delivery = prepareNotification(build, true);
  } catch (error) {
    console.error(logPrefix, error);
    return;
  }
  if (!delivery) return;
  deliver(delivery, NOTIFY_MAX_ATTEMPTS).catch((error: unknown) => console.error(logPrefix, error));
}

/** Tells the other terminals a table's new status; never awaited, never fails. */
export function broadcastTableStatus(notice: TableNotice): void {
  broadcast((restaurantId) => tableStatusBody(restaurantId, notice), '[OrderService] Table status broadcast error:');
}

/** Tells the other terminals and the tracker an order's new status; never awaited, never fails. */
export function broadcastOrderStatus(notice: OrderStatusNotice): void {
  broadcast((restaurantId) => orderStatusBody(restaurantId, notice), '[OrderService] Order status broadcast error:');
}

/** Hands the other terminals an order with its lines; never awaited, never fails. */
export function broadcastOrderSync(notice: OrderSyncNotice): void {
  broadcast((restaurantId) => orderSyncBody(restaurantId, notice), '[OrderService] broadcastOrderSync error:');
}

/**
 * The table notification the table service posts after its own changes: one attempt, with or
 * without the API key. Resolves when it is sent or refused; a failure is only logged.
 */
export async function postTableNotification(notice: TableNotice, { withApiKey }: { withApiKey: boolean }): Promise<void> {
  try {
    const delivery = prepareNotification((restaurantId) => tableStatusBody(restaurantId, notice), withApiKey);
    if (delivery) await deliver(delivery, 1);
  } catch (error) {
    console.error('[TableService] Table status broadcast error:', error);
  }
}

/** Reports an online order's status change to the cloud ("/api/billing/orders"); rejects on failure. */
export function pushOnlineOrderStatus(body: { orderId: string; status: string; [field: string]: unknown }): Promise<unknown> {
  return apiClient.put('/api/billing/orders', body);
}
