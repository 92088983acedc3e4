// The internet goes, the local network stays: two real programs share the cloud stand-in, which
// is then stopped. Nobody tells the pages they are offline (the browser's own flag stays true):
// the owner's terminal notices that the cloud no longer answers, starts the LAN hub on port 8090
// by itself, and the waiter's terminal sends its new order there. When the stand-in is back on
// the same address, the hub stops by itself. Hub or client follows whoever signs in while the cloud
// is away. The cases hold the machine-wide port-8090 lock.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startCloudFake } from '../fakes/cloud/server.mjs';
import { hubPing, pairWithHub, rows } from './lanPair.mjs';
import { evaluateWithExports, ipc, openInterface, signInStaff, startStack, waitFor, withStore } from './support.mjs';

const RESTAURANT = 'r-cloud-loss';
const OWNER_TOKEN = 'e2e-cloud-loss-owner-token';

async function startCloud(port = 0) {
  const cloud = await startCloudFake({ port });
  await fetch(`${cloud.url}/__control/sync`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ tokens: { [OWNER_TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'Cloud Loss Kitchen' }] }),
  });
  return cloud;
}

/** What the sync status store of the page says. */
function syncState(page) {
  return evaluateWithExports(page, (exports) => {
    const store = exports.find((value) => typeof value?.getState?.()?.pushLocalToCloud === 'function');
    if (!store) throw new Error('the page does not load the sync status store');
    const { isOnline } = store.getState();
    return { isOnline };
  });
}

async function signedIn(browser, program, role, name) {
  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT, token: OWNER_TOKEN, role, name });
  // The order stream is up: the cloud answered this terminal.
  await page.waitForFunction(() => window.__desktop_socketService__?.isConnected?.() === true, null, { timeout: 20000 });
  return page;
}

test('the cloud gone, the owner runs the LAN hub by itself and takes the waiter\'s order; the cloud back, the hub stops', async (t) => {
  let cloud = await startCloud();
  t.after(() => cloud.close());
  const env = { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url };
  const { program: ownerProgram, browser } = await startStack(t, { hubPort: true, env });
  const { program: waiterProgram } = await startStack(t, { browser: false, env });
  await ipc(waiterProgram, 'db_insert', {
    table: 'tables',
    data: { id: 't4', restaurant_id: RESTAURANT, name: 'T4', capacity: 4, status: 'EMPTY', created_at: 1, updated_at: 1 },
  });

  const ownerPage = await signedIn(browser, ownerProgram, 'OWNER', 'Meera Owner');
  const waiterPage = await signedIn(browser, waiterProgram, 'WAITER', 'Ravi Waiter');
  const { body: pairing } = await ipc(ownerProgram, 'mesh_get_pairing_token');
  await pairWithHub(waiterPage, pairing.token);
  assert.deepEqual(await syncState(ownerPage), { isOnline: true });
  assert.equal(await hubPing(), null, 'no hub while the cloud answers');

  await cloud.close();
  const ping = await waitFor(hubPing, { timeout: 45000, interval: 250, what: "the owner's hub" });
  assert.equal(ping.node, 'Tamrix-Cashier-Hub');
  assert.deepEqual(await syncState(ownerPage), { isOnline: false });
  assert.equal(await ownerPage.evaluate(() => navigator.onLine), true, 'the browser itself never went offline');
  await waitFor(async () => !(await syncState(waiterPage)).isOnline, { timeout: 45000, what: 'the waiter offline' });

  // The waiter takes an order on T4; the client loop carries it to the owner's hub.
  const orderId = await evaluateWithExports(waiterPage, async (exports) => {
    const store = exports.find((value) => typeof value?.getState?.()?.createOrder === 'function' && typeof value?.getState?.()?.clearCart === 'function');
    const cart = store.getState();
    cart.clearCart();
    cart.addItem({ id: 'dosa', name: 'Masala Dosa', price: 120 });
    const order = await store.getState().createOrder('waiter-e2e', 'Ravi Waiter', 't4', 'T4', '');
    await store.getState().flushPendingSync();
    return order.id;
  });
  await waitFor(async () => (await rows(ownerProgram, 'SELECT id FROM orders WHERE id = ?', [orderId])).length === 1, {
    timeout: 45000,
    what: "the waiter's order on the hub",
  });
  assert.deepEqual(await rows(ownerProgram, 'SELECT name, quantity FROM order_items WHERE order_id = ?', [orderId]), [{ name: 'Masala Dosa', quantity: 1 }]);

  // The cloud comes back on the same address: its first answer ends the hub.
  cloud = await startCloud(cloud.port);
  await waitFor(async () => (await hubPing()) === null, { timeout: 45000, interval: 250, what: 'the hub to stop' });
  assert.deepEqual(await syncState(ownerPage), { isOnline: true });
  await waitFor(async () => (await syncState(waiterPage)).isOnline, { timeout: 45000, what: 'the waiter online' });
});

test('with the cloud gone, an owner signing in on a client terminal starts the hub, and signing out stops it', async (t) => {
  const cloud = await startCloud();
  t.after(() => cloud.close());
  const env = { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url };
  const { program, browser } = await startStack(t, { hubPort: true, env });
  const page = await signedIn(browser, program, 'WAITER', 'Ravi Waiter');

  await cloud.close();
  await waitFor(async () => !(await syncState(page)).isOnline, { timeout: 45000, what: 'the terminal offline' });
  assert.equal(await hubPing(), null, "a waiter's terminal is a client");

  await withStore(page, 'setCurrentStaff', (store) => store.getState().setCurrentStaff('OWNER', 'Meera Owner', 'owner-e2e'));
  const ping = await waitFor(hubPing, { timeout: 20000, interval: 250, what: "the owner's hub" });
  assert.equal(ping.node, 'Tamrix-Cashier-Hub');

  await withStore(page, 'logoutStaff', (store) => store.getState().logoutStaff());
  await waitFor(async () => (await hubPing()) === null, { timeout: 20000, interval: 250, what: 'the hub to stop at sign-out' });
});
