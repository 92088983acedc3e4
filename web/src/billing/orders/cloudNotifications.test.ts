// The notifications to the sync node and the status push, against the cloud stand-in: exact
// bodies and headers, the retry rule, and what is never sent.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, relayNetRequests, startCloudFake, type CloudFake } from '../../test/cloudFake';
import { installFakeShell, removeShell } from '../../test/fakeShell';

const API_KEY = 'configured-key-0123456789';

// The sync node base is read when the cloud clients load, so each test loads the module afresh.
async function loadNotifications() {
  vi.resetModules();
  return import('./cloudNotifications');
}

let cloud: CloudFake;

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
});

afterAll(async () => {
  await cloud.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  const shell = installFakeShell();
  shell.internals.config = { apiUrl: cloud.url, syncUrl: cloud.url, apiKey: API_KEY };
  relayNetRequests(shell);
  localStorage.setItem('auth.restaurant_id', 'rest_9');
  localStorage.setItem('auth.token', 'owner-token');
});

afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

const notifications = () => cloud.requests('/notify').filter((entry) => entry.method === 'POST');

async function settled(count: number) {
  await vi.waitFor(() => expect(notifications().length).toBe(count), { timeout: 10000 });
}

describe('notifications', { timeout: 30000 }, () => {
  it('post exactly the three bodies with the configured key and the bearer token', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_800_000_000_000);
    const { broadcastTableStatus, broadcastOrderStatus, broadcastOrderSync, NOTICE_SENDER_ID: senderId } = await loadNotifications();

    broadcastTableStatus({ tableId: 't1', tableName: 'T-1', sectionName: 'ROOM NO. 1', status: 'OCCUPIED', orderId: 'o1' });
    await settled(1);
    broadcastOrderStatus({ orderId: 'o1', status: 'BILLED' });
    await settled(2);
    broadcastOrderSync({
      orderId: 'o1',
      orderNumber: 42,
      tableId: 't1',
      tableName: 'T-1',
      totalAmount: 210,
      items: [
        { id: 'l1', menuItemId: 'm1', name: 'Tea', price: 20, quantity: 2, notes: 'hot', kotPrinted: true },
        { menuItemId: 'm2', name: 'Bun', price: 10, quantity: 1 },
        { id: 'l3', menuItemId: 'm3', name: 'Vada', price: 30, quantity: 3, kotPrinted: false, printedQuantity: 1 },
      ],
    });
    await settled(3);

    const [table, status, sync] = notifications();
    expect(table.body).toEqual({
      senderId,
      event: 'table_status_update',
      type: 'TABLE_STATUS_UPDATE',
      restaurantId: 'rest_9',
      tableId: 't1',
      tableName: 'T-1',
      sectionName: 'ROOM NO. 1',
      status: 'OCCUPIED',
      orderId: 'o1',
      timestamp: 1_800_000_000_000,
    });
    expect(status.body).toEqual({
      senderId,
      event: 'ORDER_STATUS_UPDATE',
      type: 'ORDER_STATUS_UPDATE',
      restaurantId: 'rest_9',
      orderId: 'o1',
      id: 'o1',
      status: 'BILLED',
      tableId: null,
      tableName: null,
      sectionName: null,
      timestamp: 1_800_000_000_000,
    });
    expect(sync.body).toEqual({
      senderId,
      event: 'SYNC_UPDATE',
      type: 'SYNC_UPDATE',
      restaurantId: 'rest_9',
      orderId: 'o1',
      orderNumber: 42,
      tableId: 't1',
      tableName: 'T-1',
      sectionName: null,
      status: 'OCCUPIED',
      tableStatus: 'OCCUPIED',
      orderStatus: 'ACTIVE',
      totalAmount: 210,
      items: [
        { id: 'l1', order_id: 'o1', menu_item_id: 'm1', name: 'Tea', price: 20, quantity: 2, notes: 'hot', kot_printed: 1, printed_quantity: 2 },
        { id: 'o1_m2', order_id: 'o1', menu_item_id: 'm2', name: 'Bun', price: 10, quantity: 1, notes: null, kot_printed: 0, printed_quantity: 0 },
        { id: 'l3', order_id: 'o1', menu_item_id: 'm3', name: 'Vada', price: 30, quantity: 3, notes: null, kot_printed: 0, printed_quantity: 1 },
      ],
      timestamp: 1_800_000_000_000,
    });
    for (const entry of [table, status, sync]) {
      expect(entry.headers).toMatchObject({
        'content-type': 'application/json',
        'x-restaurant-id': 'rest_9',
        'x-api-key': API_KEY,
        authorization: 'Bearer owner-token',
      });
    }
  });

  it('go without the bearer header when no token is stored, and the restaurant id may come from the auth store', async () => {
    localStorage.removeItem('auth.token');
    localStorage.removeItem('auth.restaurant_id');
    const { broadcastTableStatus } = await loadNotifications();
    const { useAuthStore } = await import('../../session/authStore');
    useAuthStore.setState({ restaurantId: 'rest_store' } as never);

    broadcastTableStatus({ tableId: 't1', status: 'EMPTY' });
    await settled(1);

    const [entry] = notifications();
    expect(entry.headers.authorization).toBeUndefined();
    expect(entry.headers['x-restaurant-id']).toBe('rest_store');
    expect(entry.body).toMatchObject({ tableName: null, sectionName: null, orderId: null });
  });

  it('send nothing without a restaurant id', async () => {
    localStorage.removeItem('auth.restaurant_id');
    const { broadcastTableStatus, broadcastOrderStatus, postTableNotification } = await loadNotifications();
    broadcastTableStatus({ tableId: 't1', status: 'EMPTY' });
    broadcastOrderStatus({ orderId: 'o1', status: 'PAID' });
    await postTableNotification({ tableId: 't1', status: 'EMPTY' }, { withApiKey: true });
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(cloud.requests()).toEqual([]);
  });

  it('try a 503 three times, 600 ms apart, then log without the key; other statuses once', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { broadcastOrderStatus, broadcastTableStatus } = await loadNotifications();
    await controlCloud(cloud, 'fault', { path: '/notify', status: 503, times: 5 });

    broadcastOrderStatus({ orderId: 'o1', status: 'PAID' });
    await settled(3);
    await vi.waitFor(() => expect(logged).toHaveBeenCalledTimes(1), { timeout: 10000 });
    const times = notifications().map((entry) => entry.time);
    expect(times[1] - times[0]).toBeGreaterThanOrEqual(590);
    expect(times[2] - times[1]).toBeGreaterThanOrEqual(590);
    expect(logged.mock.calls[0][0]).toBe('[OrderService] Order status broadcast error:');
    expect(JSON.stringify(logged.mock.calls)).not.toContain(API_KEY);

    await controlCloud(cloud, 'reset');
    await controlCloud(cloud, 'fault', { path: '/notify', status: 500, times: 5 });
    broadcastTableStatus({ tableId: 't1', status: 'EMPTY' });
    await vi.waitFor(() => expect(logged).toHaveBeenCalledTimes(2), { timeout: 10000 });
    await new Promise((resolve) => setTimeout(resolve, 700));
    expect(notifications()).toHaveLength(1);

    // A 503 that clears on the second attempt is delivered.
    await controlCloud(cloud, 'reset');
    await controlCloud(cloud, 'fault', { path: '/notify', status: 503, times: 1 });
    broadcastTableStatus({ tableId: 't1', status: 'EMPTY' });
    await settled(2);
    expect(notifications().map((entry) => entry.status)).toEqual([503, 200]);
    expect(logged).toHaveBeenCalledTimes(2);
  });

  it('try a refused connection three times', async () => {
    const closed = await startCloudFake({ port: 0 });
    await closed.close();
    const shell = installFakeShell();
    shell.internals.config = { syncUrl: closed.url, apiKey: API_KEY };
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const sent = vi.spyOn(globalThis, 'fetch');
    const { broadcastOrderSync } = await loadNotifications();

    broadcastOrderSync({ orderId: 'o1', items: [] });

    await vi.waitFor(() => expect(logged).toHaveBeenCalledTimes(1), { timeout: 10000 });
    expect(sent.mock.calls.map(([url]) => url)).toEqual([`${closed.url}/notify`, `${closed.url}/notify`, `${closed.url}/notify`]);
    expect(logged.mock.calls[0][0]).toBe('[OrderService] broadcastOrderSync error:');
  });

  it('the table service posts once, with or without the key', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { postTableNotification } = await loadNotifications();
    await controlCloud(cloud, 'fault', { path: '/notify', status: 503, times: 1 });
    await postTableNotification({ tableId: 't1', status: 'EMPTY' }, { withApiKey: true });
    await postTableNotification({ tableId: 't2', status: 'OCCUPIED', orderId: 'o2' }, { withApiKey: false });

    const [refused, plain] = notifications();
    expect(notifications()).toHaveLength(2);
    expect(refused).toMatchObject({ status: 503, headers: { 'x-api-key': API_KEY } });
    expect(plain.status).toBe(200);
    expect(plain.headers['x-api-key']).toBeUndefined();
    expect(plain.body).toMatchObject({ tableId: 't2', status: 'OCCUPIED', orderId: 'o2' });
  });
});

describe('status push of online orders', () => {
  it('puts the status to the account API', async () => {
    await controlCloud(cloud, 'orders', { orders: [{ id: 'web_1', status: 'PENDING_ACCEPTANCE', items: [] }] });
    const { pushOnlineOrderStatus } = await loadNotifications();

    await pushOnlineOrderStatus({ orderId: 'web_1', status: 'MERGED', parentOrderId: 'o7' });

    const [put] = cloud.requests('/api/billing/orders').filter((entry) => entry.method === 'PUT');
    expect(put.body).toEqual({ orderId: 'web_1', status: 'MERGED', parentOrderId: 'o7' });
    expect(put.headers.authorization).toBe('Bearer owner-token');
    const state = (await (await fetch(`${cloud.url}/__control/state`)).json()) as {
      cloudOrders: { orders: Array<{ status: string }> };
    };
    expect(state.cloudOrders.orders[0].status).toBe('MERGED');
  });
});
