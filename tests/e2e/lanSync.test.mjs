// Offline sync in the real program: as OWNER going offline starts the real LAN hub on port 8090
// and going online stops it; as WAITER the LAN client finds the hub stand-in on its loopback
// address, pulls its order and pushes a queued one; Save and Refresh against the cloud stand-in;
// the incoming-order alert; and the close-time flush, which reaches the cloud before the program
// ends and never holds the exit when the cloud is slow. Offline is simulated by overriding
// `navigator.onLine` and dispatching "offline". Two programs through the real hub agree on an
// order that one of them settles, and an older copy never reopens it. A case that uses port 8090
// holds the machine-wide lock for it from before its program starts until after it has stopped.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { startCloudFake } from '../fakes/cloud/server.mjs';
import { startHubFakeInWorker } from '../fakes/hub/inWorker.mjs';
import {
  LIVE,
  addTo,
  bootedPage,
  changeLine,
  createOn,
  go,
  hubOwnerPage,
  hubPing,
  insert,
  insertRows,
  ordersNotAddingUp,
  pairedPeerPage,
  round2,
  rows,
  runExchange,
  setNetwork,
  settleOrder,
  stopHub,
  watchHubCalls,
  withExport,
} from './lanPair.mjs';
import {
  UNANSWERED_FLUSH_LOG,
  animationsSettled,
  evaluateWithExports,
  eventsReachPage,
  freshDir,
  ipc,
  readLog,
  recordToasts,
  repoRoot,
  signInStaff,
  startProgram,
  startStack,
  toastShown,
  waitFor,
} from './support.mjs';

const RESTAURANT = 'r-lan';
const OWNER_TOKEN = 'e2e-lan-owner-token';
const HUB_TOKEN = 'e2e-hub-pairing';
/** The client scans the subnet at most once a minute. */
const SCAN_INTERVAL_MS = 60_000;
const artifacts = join(repoRoot, 'tests/e2e/artifacts');

async function queueOrder(program, id, extra = {}) {
  const now = Date.now();
  await insert(program, 'orders', {
    id, restaurant_id: RESTAURANT, order_number: 501, status: 'ACTIVE', total_amount: 180, created_at: now, updated_at: now, ...extra,
  });
  await insert(program, 'sync_queue', {
    id: `q-${id}`, restaurant_id: RESTAURANT, entity_type: 'orders', entity_id: id, operation: 'CREATE',
    payload: JSON.stringify({ status: extra.status ?? 'ACTIVE', total_amount: 180 }), synced: 0, created_at: now,
  });
}

/** Runs one action of the sync status store, found among the page's modules by its shape. */
function storeAction(page, action) {
  return evaluateWithExports(
    page,
    async (exports, action) => {
      const store = exports.find((value) => typeof value?.getState?.()?.pushLocalToCloud === 'function');
      if (!store) throw new Error('the page does not load the sync status store');
      await store.getState()[action]();
      const { isOnline, queueLength, error, consecutiveFailures } = store.getState();
      return { isOnline, queueLength, error, consecutiveFailures };
    },
    action,
  );
}

test('LAN hub and client in the real program', async (t) => {
  mkdirSync(artifacts, { recursive: true });
  const { program, browser } = await startStack(t, { hubPort: true });
  const page = await bootedPage(browser, program);

  await t.test('as OWNER, going offline starts the hub on 8090 and going online stops it', async () => {
    await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER', name: 'Meera Owner' });
    await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
    await setNetwork(page, false);
    const ping = await waitFor(() => hubPing('127.0.0.1'), { timeout: 20000, what: 'the hub to answer' });
    assert.equal(ping.success, true);
    assert.equal(ping.node, 'Tamrix-Cashier-Hub');
    await stopHub(page);
  });

  await t.test('as WAITER, the client finds the hub stand-in, pulls its order and pushes a queued one', async () => {
    // On its own thread: the scan gives each ping 120 ms, whatever this test's thread is doing.
    const hub = await startHubFakeInWorker({ host: '127.0.0.7', token: HUB_TOKEN });
    t.after(() => hub.close());
    await hub.seed({
      orders: [{ id: 'hub-o1', restaurant_id: RESTAURANT, order_number: 77, status: 'ACTIVE', table_name: 'T7', total_amount: 150 }],
      orderItems: [{ id: 'hub-i1', restaurant_id: RESTAURANT, order_id: 'hub-o1', menu_item_id: 'dish-1', name: 'Veg Biryani', price: 150, quantity: 1 }],
    });
    // The page's timers run on a clock the test can move (at the natural pace until then), so
    // the client loop's 15 s interval can be passed without waiting it out.
    await page.clock.install();
    await signInStaff(page, { restaurant: RESTAURANT, role: 'WAITER', name: 'Ravi Waiter' });
    await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
    await page.evaluate((token) => localStorage.setItem('tamrix.mesh_auth_token', token), HUB_TOKEN);
    await queueOrder(program, 'waiter-o1');

    await setNetwork(page, false);
    // The scan gives each ping 120 ms of real time. On a loaded machine the stand-in's answer can
    // come later, and the client then scans again only a minute on, as a terminal does: once the
    // stand-in has been pinged and a few seconds have passed with no hub chosen, the page's clock
    // moves on to that next scan.
    let pingsSeen = 0;
    let pingSeenAt = 0;
    const pulled = async () => {
      if ((await rows(program, "SELECT id FROM orders WHERE id = 'hub-o1'")).length === 1) return true;
      const pings = (await hub.requests('/api/mesh/ping')).length;
      if (pings !== pingsSeen) [pingsSeen, pingSeenAt] = [pings, Date.now()];
      else if (pings > 0 && Date.now() - pingSeenAt > 3000 && !(await page.evaluate(() => localStorage.getItem('tamrix.cached_hub_ip')))) {
        await page.clock.fastForward(SCAN_INTERVAL_MS);
        pingSeenAt = Date.now();
      }
      return false;
    };
    await waitFor(pulled, { timeout: 45000, interval: 200, what: 'the pulled order' }).catch(
      async (error) => {
        // Which hub the client settled on, and who else answers on 8090: another program on
        // this machine that went offline as the owner runs a hub the scan can find first.
        const chosen = await page.evaluate(() => localStorage.getItem('tamrix.cached_hub_ip'));
        const other = await hubPing('127.0.0.1');
        throw new Error(`${error.message}; the client's hub: ${chosen}; 127.0.0.1:8090 answers ${JSON.stringify(other)}; the stand-in's requests: ${(await hub.requests()).map((r) => r.path).join(', ')}`);
      },
    );
    await waitFor(async () => (await hub.held()).orders.some((order) => order.id === 'waiter-o1'), { timeout: 45000, what: 'the pushed order' });
    await waitFor(async () => (await rows(program, "SELECT synced FROM sync_queue WHERE id = 'q-waiter-o1'"))[0]?.synced === 1, { timeout: 20000, what: 'the queue row marked' });

    assert.deepEqual(await rows(program, "SELECT id, status, table_name, total_amount, restaurant_id FROM orders WHERE id = 'hub-o1'"), [
      { id: 'hub-o1', status: 'ACTIVE', table_name: 'T7', total_amount: 150, restaurant_id: RESTAURANT },
    ]);
    assert.deepEqual(await rows(program, "SELECT id, name FROM order_items WHERE id = 'hub-i1'"), [{ id: 'hub-i1', name: 'Veg Biryani' }]);
    assert.equal(await page.evaluate(() => localStorage.getItem('tamrix.cached_hub_ip')), '127.0.0.7');
    const [pull] = await hub.requests('/api/mesh/pull');
    assert.equal(pull.headers['x-mesh-auth-token'], HUB_TOKEN);
    assert.equal(pull.headers.authorization, `Bearer ${HUB_TOKEN}`);
    await animationsSettled(page);
    await page.screenshot({ path: join(artifacts, 'lan-sync-toasts.png') });

    await setNetwork(page, true);
    const pulls = (await hub.requests('/api/mesh/pull')).length;
    // Past the loop's 15 s interval: a loop still running pulls at once. What the page sent
    // before the marker (over the same bridge as its exchanges) has reached the stand-in once
    // the marker's answer is back.
    await page.clock.runFor(16000);
    await page.evaluate(() => window.electronAPI.net.request({ url: 'http://127.0.0.7:8090/api/mesh/ping?marker=after-the-interval', method: 'GET' }));
    assert.equal((await hub.requests('/api/mesh/ping')).filter((entry) => entry.query.marker).length, 1);
    assert.equal((await hub.requests('/api/mesh/pull')).length, pulls, 'the loop stopped when the network returned');
  });
});

test('two programs through the real hub agree on an order settled on one of them', async (t) => {
  mkdirSync(artifacts, { recursive: true });
  const { program: hubProgram, browser } = await startStack(t, { hubPort: true });
  const { program: peerProgram } = await startStack(t, { browser: false });
  for (const program of [hubProgram, peerProgram]) await insert(program, 'tables', { id: 't2', restaurant_id: RESTAURANT, name: 'T2', capacity: 4, status: 'EMPTY', created_at: 1, updated_at: 1 });

  // Terminal A runs the hub: its owner went offline.
  const hubPage = await hubOwnerPage(browser, hubProgram, RESTAURANT);
  const { body: pairing } = await ipc(hubProgram, 'mesh_get_pairing_token');

  // Terminal B is paired with it and takes an order on T2.
  const peerPage = await pairedPeerPage(browser, peerProgram, pairing.token, RESTAURANT);
  await go(peerPage, '/billing');
  const orderId = await withExport(
    peerPage,
    'createOrder',
    async (store) => {
      const cart = store.getState();
      cart.clearCart();
      cart.addItem({ id: 'paneer', name: 'Paneer Tikka', price: 240 });
      cart.addItem({ id: 'naan', name: 'Butter Naan', price: 60 });
      const order = await store.getState().createOrder('staff-e2e', 'Ravi Cashier', 't2', 'T2', '');
      await store.getState().flushPendingSync();
      return order.id;
    },
  );
  // The client loop exchanges at once whenever it starts: back online and offline again.
  const exchange = async () => {
    await setNetwork(peerPage, true);
    await setNetwork(peerPage, false);
  };
  const onHub = async () => (await rows(hubProgram, 'SELECT status, total_amount, origin_terminal FROM orders WHERE id = ?', [orderId]))[0];

  await t.test("the hub's terminal holds B's order, marked with B's name", async () => {
    // Offline, B's client loop starts and exchanges at once; later exchanges are run here directly.
    await setNetwork(peerPage, false);
    const copy = await waitFor(onHub, { timeout: 20000, what: "B's order on the hub" });
    assert.equal(copy.status, 'ACTIVE');
    assert.match(copy.origin_terminal, /^Terminal [0-9A-F]{4}$/);
    await waitFor(async () => (await rows(peerProgram, "SELECT id FROM sync_queue WHERE synced = 0 AND entity_type IN ('orders', 'order_items')")).length === 0, {
      timeout: 20000,
      what: "B's queue rows marked",
    });
    // Both terminals numbered their first order #1: A's list says whose this one is.
    await go(hubPage, '/orders');
    await hubPage.getByText(`from ${copy.origin_terminal}`, { exact: true }).first().waitFor();
    await hubPage.screenshot({ path: join(artifacts, 'lan-order-origin.png') });
  });

  await t.test('B settles; A sees it PAID with the same amount and lines, and T2 free', async () => {
    await go(peerPage, `/billing/settle/${orderId}`);
    await peerPage.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
    await peerPage.getByRole('button', { name: 'Settle Only' }).click();
    await waitFor(async () => (await rows(peerProgram, 'SELECT status FROM orders WHERE id = ?', [orderId]))[0].status === 'PAID', { what: 'B settled' });
    await exchange();
    await waitFor(async () => (await onHub()).status === 'PAID', { timeout: 20000, what: 'the settled order on the hub' });

    const [settled] = await rows(peerProgram, 'SELECT status, total_amount, payment_mode FROM orders WHERE id = ?', [orderId]);
    const copy = (await rows(hubProgram, 'SELECT status, total_amount, payment_mode FROM orders WHERE id = ?', [orderId]))[0];
    assert.deepEqual(copy, settled);
    const lines = (program) => rows(program, 'SELECT id, name, quantity, price FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY id', [orderId]);
    assert.deepEqual(await lines(hubProgram), await lines(peerProgram));
    assert.deepEqual(await rows(hubProgram, "SELECT id FROM orders WHERE table_id = 't2' AND status IN ('ACTIVE', 'BILLED')"), []);
    // The hub queued the update for the cloud; B is done with its order's queue rows once its
    // next exchange has sent the writes that followed the settle.
    assert.ok((await rows(hubProgram, "SELECT id FROM sync_queue WHERE entity_id = ? AND operation = 'UPDATE'", [orderId])).length > 0);
    await exchange();
    await waitFor(async () => (await rows(peerProgram, "SELECT id FROM sync_queue WHERE synced = 0 AND entity_type IN ('orders', 'order_items')")).length === 0, {
      timeout: 20000,
      what: "B's queue rows marked",
    });

  });

  await t.test('an older copy pushed later never reopens the PAID order', async () => {
    const [paid] = await rows(hubProgram, 'SELECT * FROM orders WHERE id = ?', [orderId]);
    const stale = { ...paid, status: 'ACTIVE', total_amount: 262.5, payment_mode: null, updated_at: paid.updated_at - 60_000 };
    const fresher = { ...stale, updated_at: paid.updated_at + 60_000 };
    for (const copy of [stale, fresher]) {
      const response = await fetch('http://127.0.0.1:8090/api/mesh/push', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Mesh-Auth-Token': pairing.token },
        body: JSON.stringify({ orders: [copy], orderItems: [] }),
      });
      assert.equal(response.status, 200);
    }
    assert.deepEqual(await onHub(), { status: 'PAID', total_amount: paid.total_amount, origin_terminal: paid.origin_terminal });
  });

  await setNetwork(peerPage, true);
  await stopHub(hubPage);
});

/** What the terminal's paid bills add up to: its day's takings. */
async function paidTakings(program) {
  const [row] = await rows(program, "SELECT COALESCE(SUM(total_amount), 0) AS taken FROM orders WHERE status = 'PAID' AND deleted_at IS NULL");
  return round2(row.taken);
}

test('two terminals changing one order or table between exchanges end alike', async (t) => {
  mkdirSync(artifacts, { recursive: true });
  const { program: hubProgram, browser } = await startStack(t, { hubPort: true });
  const { program: peerProgram } = await startStack(t, { browser: false });
  const programs = [hubProgram, peerProgram];
  for (const program of programs) {
    for (const name of ['T2', 'T3', 'T4', 'T5', 'T6', 'T7', 'T8', 'T9', 'T10']) {
      await insert(program, 'tables', { id: name.toLowerCase(), restaurant_id: RESTAURANT, name, capacity: 4, status: 'EMPTY', created_at: 1, updated_at: 1 });
    }
  }

  // Terminal A runs the hub: its owner went offline.
  let hubPage = await hubOwnerPage(browser, hubProgram, RESTAURANT);
  const { body: pairing } = await ipc(hubProgram, 'mesh_get_pairing_token');
  await go(hubPage, '/billing');

  // Terminal B is paired with it. Its requests to the hub are noted as the relay answers them, so
  // a case can tell when an exchange has run to its end.
  const peerPage = await pairedPeerPage(browser, peerProgram, pairing.token, RESTAURANT);
  await watchHubCalls(peerPage);
  await go(peerPage, '/billing');
  const unsyncedOrderRows = async () =>
    (await rows(peerProgram, "SELECT id FROM sync_queue WHERE synced = 0 AND entity_type IN ('orders', 'order_items')")).length;
  /**
   * One exchange of B's: its client loop exchanges at once when it starts (B goes offline) and
   * stops when B is back online, the exchange under way running to its end. It has ended once its
   * pull and push were answered and what they bring is stored (`landed`; by default B's queued
   * orders and lines are all sent). Then every live order on both terminals adds up to its lines.
   */
  const exchange = async (landed = async () => (await unsyncedOrderRows()) === 0) => {
    await runExchange(peerPage, landed);
    for (const program of programs) {
      assert.deepEqual(await ordersNotAddingUp(program), [], 'every live order adds up to its lines');
      assert.equal(await paidTakings(program), round2(collected.reduce((sum, taken) => sum + taken, 0)), 'the paid bills add up to what the cashiers collected');
    }
  };

  /** Every payment a cashier collected, on either terminal. */
  const collected = [];
  const settleOn = async (page, orderId) => {
    const settled = await settleOrder(page, orderId);
    collected.push(settled.totalAmount);
    return settled;
  };
  const liveOn = (program, table) => rows(program, `SELECT id FROM orders WHERE table_id = ? AND status IN ${LIVE}`, [table]);
  /** The live orders of a table other than `orderId`. */
  const othersOn = async (program, table, orderId) => (await liveOn(program, table)).filter((order) => order.id !== orderId);
  const lines = (program, orderId) =>
    rows(program, 'SELECT name, quantity, printed_quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY name', [orderId]);
  const lineNames = async (program, orderId) =>
    (await rows(program, 'SELECT name FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY name', [orderId])).map((line) => line.name);
  const figures = (program, orderId) => rows(program, 'SELECT status, subtotal, gst_amount, discount_amount, total_amount FROM orders WHERE id = ?', [orderId]);

  const KEBAB = { id: 'kebab', name: 'Seekh Kebab', price: 200 };
  const PANEER = { id: 'paneer', name: 'Paneer Tikka', price: 250 };
  const DAL = { id: 'dal', name: 'Dal Makhani', price: 220 };

  await t.test('dishes added to one order on both terminals are all billed on both', async () => {
    const orderId = await createOn(peerPage, 'T2', [KEBAB]);
    await exchange();
    assert.deepEqual(await lineNames(hubProgram, orderId), ['Seekh Kebab']);

    await addTo(hubPage, orderId, [PANEER]);
    await addTo(peerPage, orderId, [DAL]);
    const holdsAll = async (program) => (await lineNames(program, orderId)).length === 3;
    await exchange(async () => (await unsyncedOrderRows()) === 0 && (await holdsAll(peerProgram)) && (await holdsAll(hubProgram)));
    await exchange();
    for (const program of programs) {
      assert.deepEqual(await lineNames(program, orderId), ['Dal Makhani', 'Paneer Tikka', 'Seekh Kebab']);
      assert.equal((await figures(program, orderId))[0].subtotal, 670);
    }
    assert.deepEqual(await figures(hubProgram, orderId), await figures(peerProgram, orderId));

    // The settle screen bills what it lists.
    await go(hubPage, `/billing/settle/${orderId}`);
    await hubPage.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
    await waitFor(async () => /Sub Total\s+670\.00/.test(await hubPage.getByTestId('bill-preview').textContent()), { what: 'the bill preview' });
    await hubPage.screenshot({ path: join(artifacts, 'lan-merged-lines-settle.png') });
    await go(hubPage, '/billing');
  });

  await t.test('a table opened on both terminals shows both orders, and they merge into one bill', async () => {
    const hubOrder = await createOn(hubPage, 'T3', [PANEER]);
    const peerOrder = await createOn(peerPage, 'T3', [DAL]);
    const liveOnT3 = async (program) => (await rows(program, `SELECT id FROM orders WHERE table_id = 't3' AND status IN ${LIVE} ORDER BY id`)).length;
    await exchange(async () => (await unsyncedOrderRows()) === 0 && (await liveOnT3(peerProgram)) === 2 && (await liveOnT3(hubProgram)) === 2);
    for (const program of programs) {
      const live = await rows(program, `SELECT id FROM orders WHERE table_id = 't3' AND status IN ${LIVE} ORDER BY id`);
      assert.deepEqual(live.map((order) => order.id), [hubOrder, peerOrder].sort(), 'nothing is dropped');
    }

    // A's floor says the table holds two; opening it names the other order, which merges in.
    await go(hubPage, '/tables');
    const card = hubPage.locator('[data-table-id="t3"]');
    await card.getByText('2 live orders').waitFor();
    await hubPage.screenshot({ path: join(artifacts, 'lan-table-two-orders.png') });
    await card.getByRole('button', { name: 'Table T3' }).click();
    await hubPage.waitForFunction(() => location.hash === '#/billing');
    const notice = hubPage.locator('.pos-table-orders');
    await notice.getByText('Table T3 holds 2 live orders').waitFor();
    await hubPage.screenshot({ path: join(artifacts, 'lan-table-two-orders-billing.png') });
    const opened = await withExport(hubPage, 'loadOrder', (store) => store.getState().activeOrder.id);
    const other = opened === hubOrder ? peerOrder : hubOrder;
    await notice.getByRole('button', { name: 'Merge into this bill' }).click();
    await waitFor(async () => (await rows(hubProgram, 'SELECT status FROM orders WHERE id = ?', [other]))[0].status === 'MERGED', { what: 'the other order merged' });
    await notice.waitFor({ state: 'detached' });
    await exchange(async () => (await rows(peerProgram, 'SELECT status FROM orders WHERE id = ?', [other]))[0].status === 'MERGED' && (await lineNames(peerProgram, opened)).length === 2);
    for (const program of programs) {
      assert.deepEqual(await lineNames(program, opened), ['Dal Makhani', 'Paneer Tikka']);
      assert.deepEqual(await rows(program, `SELECT id FROM orders WHERE table_id = 't3' AND status IN ${LIVE}`), [{ id: opened }]);
    }
    await go(hubPage, '/billing');
  });

  await t.test('a dish added to an order the other terminal settled is billed on a new order of its table', async () => {
    const orderId = await createOn(peerPage, 'T4', [KEBAB]);
    await exchange();
    await settleOn(hubPage, orderId);
    const [paid] = await figures(hubProgram, orderId);
    await addTo(peerPage, orderId, [DAL]);
    const rebilledOnT4 = async () => (await rows(peerProgram, `SELECT id FROM orders WHERE table_id = 't4' AND status IN ${LIVE}`)).length === 1;
    await exchange(async () => (await figures(peerProgram, orderId))[0].status === 'PAID' && (await rebilledOnT4()));

    // The paid bill keeps its lines and figures, on both terminals.
    for (const program of programs) {
      assert.deepEqual(await lineNames(program, orderId), ['Seekh Kebab']);
      assert.deepEqual(await figures(program, orderId), [paid]);
    }
    // B was told, and the dish waits on a new order of T4.
    await peerPage.getByRole('alertdialog').getByText(/was already settled on another terminal, so Dal Makhani x1 did not go on its bill/).waitFor();
    await peerPage.screenshot({ path: join(artifacts, 'lan-unbilled-dish.png') });
    const [rebilled] = await rows(peerProgram, `SELECT id FROM orders WHERE table_id = 't4' AND status IN ${LIVE}`);
    assert.ok(rebilled, 'a live order on T4 holds the dish');
    assert.deepEqual(await lineNames(peerProgram, rebilled.id), ['Dal Makhani']);
    await peerPage.getByRole('alertdialog').getByRole('button').first().click();
    await exchange();
    assert.deepEqual(await lineNames(hubProgram, rebilled.id), ['Dal Makhani']);
    assert.deepEqual(await lineNames(peerProgram, orderId), ['Seekh Kebab']);
    assert.deepEqual(await figures(hubProgram, orderId), [paid]);
  });

  await t.test("dishes the hub's terminal added to an order the other terminal settles are billed on a new order of its table", async () => {
    const orderId = await createOn(peerPage, 'T5', [KEBAB]);
    await exchange();
    // Between exchanges: A raises the kebab and adds paneer, B settles the kebab it shows.
    await changeLine(hubPage, orderId, 'Seekh Kebab', 2);
    await addTo(hubPage, orderId, [PANEER]);
    await settleOn(peerPage, orderId);
    const [paid] = await figures(peerProgram, orderId);
    assert.equal(paid.subtotal, 200);
    await exchange(async () => (await unsyncedOrderRows()) === 0 && (await othersOn(hubProgram, 't5', orderId)).length === 1);
    await exchange(async () => (await unsyncedOrderRows()) === 0 && (await othersOn(peerProgram, 't5', orderId)).length === 1);

    // The paid bill keeps what was paid, on both terminals.
    for (const program of programs) {
      assert.deepEqual((await lines(program, orderId)).map((line) => [line.name, line.quantity]), [['Seekh Kebab', 1]]);
      assert.deepEqual(await figures(program, orderId), [paid]);
    }
    // A was told, and the dishes wait on a new order of T5 on both terminals.
    await hubPage.getByRole('alertdialog').getByText(/was already settled on another terminal, so Seekh Kebab x1, Paneer Tikka x1 did not go on its bill/).waitFor();
    await hubPage.screenshot({ path: join(artifacts, 'lan-hub-unbilled-dishes.png') });
    await hubPage.getByRole('alertdialog').getByRole('button').first().click();
    const [rebilled] = await liveOn(hubProgram, 't5');
    for (const program of programs) {
      assert.deepEqual((await lines(program, rebilled.id)).map((line) => [line.name, line.quantity]), [['Paneer Tikka', 1], ['Seekh Kebab', 1]]);
      assert.equal((await figures(program, rebilled.id))[0].subtotal, 450);
    }
  });

  await t.test('a quantity raised on a bill the other terminal settled is billed on a new order of its table', async () => {
    const orderId = await createOn(peerPage, 'T6', [DAL]);
    await exchange();
    await settleOn(hubPage, orderId);
    const [paid] = await figures(hubProgram, orderId);
    await changeLine(peerPage, orderId, 'Dal Makhani', 3);
    await exchange(async () => (await figures(peerProgram, orderId))[0].status === 'PAID' && (await othersOn(peerProgram, 't6', orderId)).length === 1);
    await exchange();

    for (const program of programs) {
      assert.deepEqual((await lines(program, orderId)).map((line) => [line.name, line.quantity]), [['Dal Makhani', 1]]);
      assert.deepEqual(await figures(program, orderId), [paid]);
    }
    await peerPage.getByRole('alertdialog').getByText(/was already settled on another terminal, so Dal Makhani x2 did not go on its bill/).waitFor();
    await peerPage.getByRole('alertdialog').getByRole('button').first().click();
    const [rebilled] = await liveOn(peerProgram, 't6');
    for (const program of programs) {
      assert.deepEqual((await lines(program, rebilled.id)).map((line) => [line.name, line.quantity]), [['Dal Makhani', 2]]);
    }
  });

  await t.test('a dish removed on one terminal leaves the order on both', async () => {
    const orderId = await createOn(peerPage, 'T7', [KEBAB, DAL]);
    await exchange();
    await changeLine(peerPage, orderId, 'Dal Makhani', 0);
    await exchange(async () => (await unsyncedOrderRows()) === 0 && (await lineNames(hubProgram, orderId)).length === 1);
    await exchange();
    for (const program of programs) {
      assert.deepEqual(await lineNames(program, orderId), ['Seekh Kebab']);
      assert.equal((await figures(program, orderId))[0].subtotal, 200);
    }
  });

  await t.test('an order settled on both terminals between exchanges keeps both payments, frees its table, and both cashiers are told', async () => {
    const orderId = await createOn(peerPage, 'T9', [KEBAB]);
    await exchange();
    await addTo(hubPage, orderId, [PANEER]);
    await addTo(peerPage, orderId, [DAL]);
    const first = await settleOn(hubPage, orderId);
    const second = await settleOn(peerPage, orderId);
    const recordOn = async (program) => rows(program, 'SELECT id, total_amount FROM orders WHERE duplicate_of = ?', [orderId]);
    await exchange(async () => (await unsyncedOrderRows()) === 0 && (await recordOn(peerProgram)).length === 1);
    await exchange();

    for (const program of programs) {
      // The first settle stays on the order, the second is recorded beside it: no dish either
      // collected is on a live order again.
      assert.equal((await figures(program, orderId))[0].total_amount, first.totalAmount);
      assert.deepEqual(await lineNames(program, orderId), ['Paneer Tikka', 'Seekh Kebab']);
      const [record] = await recordOn(program);
      assert.equal(record.total_amount, second.totalAmount);
      assert.deepEqual(await lineNames(program, record.id), ['Dal Makhani', 'Seekh Kebab']);
      assert.deepEqual(await liveOn(program, 't9'), []);
      assert.deepEqual(await rows(program, "SELECT status, current_order_id FROM tables WHERE id = 't9'"), [{ status: 'EMPTY', current_order_id: null }]);
    }
    for (const page of [hubPage, peerPage]) {
      const dialog = page.getByRole('alertdialog').filter({ hasText: 'was paid twice' });
      await dialog.getByText(/Both payments are kept on record/).waitFor();
      await page.screenshot({ path: join(artifacts, `lan-paid-twice-${page === hubPage ? 'hub' : 'peer'}.png`) });
      await dialog.getByRole('button').first().click();
    }
  });

  await t.test('a table settled on the other terminal is free here, even with a change of it not yet sent', async () => {
    const tableOn = async (program) => (await rows(program, "SELECT status, current_order_id FROM tables WHERE id = 't10'"))[0];
    // Each terminal holds a change of T10 that could not reach the cloud while it was away.
    for (const program of programs) {
      await insert(program, 'sync_queue', {
        id: `q-t10-${program === hubProgram ? 'a' : 'b'}`, restaurant_id: RESTAURANT, entity_type: 'tables', entity_id: 't10', operation: 'UPDATE',
        payload: JSON.stringify({ status: 'EMPTY' }), synced: 0, created_at: Date.now(),
      });
    }
    // B takes and settles an order on T10, then A does: the other terminal's table is freed each time.
    for (const { taker, other, otherProgram } of [
      { taker: peerPage, other: hubPage, otherProgram: hubProgram },
      { taker: hubPage, other: peerPage, otherProgram: peerProgram },
    ]) {
      const orderId = await createOn(taker, 'T10', [KEBAB]);
      await exchange();
      // The other terminal's floor shows the table taken by the order.
      await go(other, '/tables');
      await waitFor(async () => (await tableOn(otherProgram)).current_order_id === orderId, { what: 'T10 taken on the other terminal' });
      await go(other, '/billing');
      await settleOn(taker, orderId);
      await exchange();
      await go(other, '/tables');
      await waitFor(async () => (await tableOn(otherProgram)).status === 'EMPTY', { what: 'T10 free on the other terminal' });
      for (const program of programs) assert.deepEqual(await tableOn(program), { status: 'EMPTY', current_order_id: null });
      await go(other, '/billing');
    }
  });

  await t.test("dishes the hub's terminal added are billed once its page is back, when it was away as the other terminal's settle arrived", async () => {
    const orderId = await createOn(peerPage, 'T8', [KEBAB]);
    await exchange();
    await addTo(hubPage, orderId, [PANEER]);
    await settleOn(peerPage, orderId);
    // A's page goes away (closed, reloading); its hub runs on and takes the settle.
    await hubPage.close();
    await exchange();
    assert.deepEqual((await lines(hubProgram, orderId)).map((line) => line.name), ['Seekh Kebab']);
    assert.deepEqual(await othersOn(hubProgram, 't8', orderId), [], 'nothing billed the paneer while the page was away');

    // Its page back and signed in: the paneer is billed on a new order of T8 and A is told.
    hubPage = await bootedPage(browser, hubProgram);
    await signInStaff(hubPage, { restaurant: RESTAURANT, role: 'OWNER', name: 'Meera Owner' });
    await go(hubPage, '/billing');
    await hubPage.getByRole('alertdialog').getByText(/was already settled on another terminal, so Paneer Tikka x1 did not go on its bill/).waitFor();
    await hubPage.getByRole('alertdialog').getByRole('button').first().click();
    const [rebilled] = await liveOn(hubProgram, 't8');
    assert.deepEqual((await lines(hubProgram, rebilled.id)).map((line) => [line.name, line.quantity]), [['Paneer Tikka', 1]]);
    assert.deepEqual(await rows(hubProgram, 'SELECT id FROM unbilled_line_notices WHERE billed_at IS NULL'), []);
  });

  await stopHub(hubPage);
});

test('a push the hub lost to a power cut lands, sent again, as one uninterrupted push: every paid bill keeps its dishes and none is billed again', async (t) => {
  const hubData = freshDir('hub-appdata');
  t.after(() => rmSync(hubData, { recursive: true, force: true }));
  const { program: firstHub, browser } = await startStack(t, { hubPort: true, appData: hubData });
  const { program: peerProgram } = await startStack(t, { browser: false });

  /** Starts the hub on a program: its owner signs in and the cloud is gone. */
  const startHub = (program) => hubOwnerPage(browser, program, RESTAURANT);
  await startHub(firstHub);
  const { body: pairing } = await ipc(firstHub, 'mesh_get_pairing_token');

  // Between two exchanges B took and settled 60 takeaway orders of 30 dishes each, and has one
  // open order of 4 dishes: one push of 61 orders and 1,804 lines, written by the hub in chunks.
  const now = Date.now();
  const orders = [];
  const lines = [];
  const queued = [];
  for (let n = 1; n <= 61; n++) {
    const id = `cut-${String(n).padStart(2, '0')}`;
    const open = n === 61;
    const dishes = Array.from({ length: open ? 4 : 30 }, (_, d) => ({
      id: `${id}-l${String(d).padStart(2, '0')}`, restaurant_id: RESTAURANT, order_id: id, menu_item_id: `m${d}`, name: `Dish ${d}`,
      price: 10 + d, quantity: 1, created_at: now, updated_at: now,
    }));
    const subtotal = dishes.reduce((sum, dish) => sum + dish.price, 0);
    orders.push({
      id, restaurant_id: RESTAURANT, order_number: 900 + n, order_type: 'TAKEAWAY', status: open ? 'ACTIVE' : 'PAID', subtotal, total_amount: subtotal,
      payment_mode: open ? null : 'CASH', settle_id: open ? null : `settle-${id}`, settled_by: open ? null : 'Ravi Cashier on Terminal B', created_at: now, updated_at: now,
    });
    lines.push(...dishes);
    queued.push({
      id: `q-${id}`, restaurant_id: RESTAURANT, entity_type: 'orders', entity_id: id, operation: 'CREATE', synced: 0, created_at: now,
      payload: JSON.stringify(open ? { status: 'ACTIVE' } : { status: 'PAID', billed_lines: dishes.map((dish) => ({ id: dish.id, quantity: 1 })) }),
    });
    for (const dish of dishes) {
      queued.push({ id: `q-${dish.id}`, restaurant_id: RESTAURANT, entity_type: 'order_items', entity_id: dish.id, operation: 'CREATE', synced: 0, created_at: now, payload: '{}' });
    }
  }
  await insertRows(peerProgram, 'orders', orders);
  await insertRows(peerProgram, 'order_items', lines);
  await insertRows(peerProgram, 'sync_queue', queued);
  const taken = round2(orders.filter((order) => order.status === 'PAID').reduce((sum, order) => sum + order.total_amount, 0));

  const peerPage = await pairedPeerPage(browser, peerProgram, pairing.token, RESTAURANT);
  const unsynced = async () => (await rows(peerProgram, 'SELECT COUNT(*) AS n FROM sync_queue WHERE synced = 0'))[0].n;

  await t.test('the hub is cut off once the first chunk of the push has committed', async () => {
    await setNetwork(peerPage, false);
    await waitFor(async () => (await rows(firstHub, "SELECT COUNT(*) AS n FROM orders WHERE status = 'PAID'"))[0].n > 0, { timeout: 20000, interval: 5, what: 'the first chunk' });
    firstHub.child.kill('SIGKILL');
    await firstHub.exited;
    await setNetwork(peerPage, true);
    assert.ok((await unsynced()) > 0, 'B had no answer, so its rows wait to go again');
  });

  const hubProgram = await startProgram({ appData: hubData });
  t.after(async () => {
    await hubProgram.stop();
    hubProgram.cleanup();
  });

  await t.test('what the hub kept adds up, and the push sent again lands as one uninterrupted push', async () => {
    const [kept] = await rows(hubProgram, "SELECT (SELECT COUNT(*) FROM orders WHERE status = 'PAID') AS paid, (SELECT COUNT(*) FROM order_items) AS dishes");
    t.diagnostic(`the cut left ${kept.paid} paid orders and ${kept.dishes} of 1804 dishes on the hub`);
    assert.deepEqual(await ordersNotAddingUp(hubProgram), [], 'every committed chunk left its live orders adding up to their lines');
    const hubPage = await startHub(hubProgram);
    await setNetwork(peerPage, false);
    await waitFor(async () => (await unsynced()) === 0, { timeout: 30000, what: "B's rows sent again" });
    await setNetwork(peerPage, true);

    for (const program of [hubProgram, peerProgram]) {
      const perOrder = await rows(
        program,
        "SELECT o.id, o.status, COUNT(i.id) AS dishes FROM orders o LEFT JOIN order_items i ON i.order_id = o.id AND i.deleted_at IS NULL WHERE o.id LIKE 'cut-%' GROUP BY o.id ORDER BY o.id",
      );
      assert.deepEqual(perOrder, orders.map((order) => ({ id: order.id, status: order.status, dishes: order.status === 'PAID' ? 30 : 4 })));
      assert.deepEqual(await rows(program, `SELECT id FROM orders WHERE id NOT LIKE 'cut-%' AND status IN ${LIVE}`), [], 'no dish is billed again');
      assert.equal(await paidTakings(program), taken);
      assert.deepEqual(await ordersNotAddingUp(program), []);
    }
    assert.deepEqual(await rows(hubProgram, 'SELECT id FROM unbilled_line_notices WHERE billed_at IS NULL'), []);

    // The open order is billed at what its dishes add up to.
    await go(hubPage, '/billing/settle/cut-61');
    await hubPage.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
    await waitFor(async () => /Sub Total\s+46\.00/.test(await hubPage.getByTestId('bill-preview').textContent()), { what: 'the bill preview' });
    await stopHub(hubPage);
  });
});

async function cloudProgram(t, cloud) {
  const { program, browser } = await startStack(t, { env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url } });
  const page = await bootedPage(browser, program);
  await page.evaluate(
    ({ token, restaurant }) => {
      localStorage.setItem('auth.token', token);
      localStorage.setItem('auth.restaurant_id', restaurant);
      localStorage.setItem('restaurant.id', restaurant);
      localStorage.setItem('sync.reconciled_v1', 'true');
    },
    { token: OWNER_TOKEN, restaurant: RESTAURANT },
  );
  return { program, page };
}

async function seedCloud(cloud) {
  const post = (path, body) =>
    fetch(`${cloud.url}/__control/${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  await post('sync', { tokens: { [OWNER_TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'LAN Kitchen' }] });
  return post;
}

test('Save, Refresh and the close-time flush reach the cloud stand-in', async (t) => {
  const cloud = await startCloudFake({ port: 0 });
  t.after(() => cloud.close());
  await seedCloud(cloud);
  const { program, page } = await cloudProgram(t, cloud);
  await recordToasts(page);

  await queueOrder(program, 'save-o1');
  await evaluateWithExports(page, async (exports) => {
    const store = exports.find((value) => typeof value?.getState?.()?.refreshQueueCount === 'function' && typeof value?.getState?.()?.addToQueue === 'function');
    await store.getState().refreshQueueCount();
  });
  const saved = await storeAction(page, 'pushLocalToCloud');
  assert.deepEqual(saved, { isOnline: true, queueLength: 0, error: null, consecutiveFailures: 0 });
  assert.equal(cloud.requests('/sync/push').length, 1);
  await toastShown(page, 'All local changes saved to Cloud successfully!');
  await page.screenshot({ path: join(artifacts, 'cloud-save-toasts.png') });

  await storeAction(page, 'pullCloudToLocal');
  await toastShown(page, 'Account data refreshed from Cloud successfully!');
  await page.screenshot({ path: join(artifacts, 'cloud-refresh-toasts.png') });
  assert.ok(Number(await page.evaluate(() => localStorage.getItem('tamrix.last_successful_sync'))) > 0);

  // The incoming-order alert, for an order waiting for acceptance.
  await insert(program, 'orders', {
    id: 'qr-9', restaurant_id: RESTAURANT, order_number: 9001, status: 'PENDING_ACCEPTANCE', order_type: 'DELIVERY', total_amount: 320,
    created_at: Date.now(), updated_at: Date.now(),
  });
  await evaluateWithExports(page, async (exports) => {
    const scheduler = exports.find((value) => typeof value?.checkNewOrders === 'function' && typeof value?.markOrderAsSeen === 'function');
    if (!scheduler) throw new Error('the page does not load the sync scheduler');
    await scheduler.checkNewOrders();
  });
  // The alert stays until answered: the check is the alert the page raised, then its drawing
  // (which a busy machine can delay by seconds).
  const alert = await evaluateWithExports(page, (exports) => {
    const store = exports.find((value) => typeof value?.getState?.()?.showAlert === 'function');
    const { visible, title, message } = store.getState();
    return { visible, title, message };
  });
  assert.deepEqual(alert, { visible: true, title: '🔔 New Incoming Order', message: 'Order #9001 is pending acceptance.' });
  await page.getByRole('alertdialog').getByText('Order #9001 is pending acceptance.').waitFor();
  await page.getByText('🔔 New Incoming Order').waitFor();
  await page.screenshot({ path: join(artifacts, 'incoming-order-alert.png') });
  const seen = await page.evaluate(() => localStorage.getItem('seen_pending_order_ids'));
  assert.deepEqual(JSON.parse(seen), ['qr-9']);
  await page.getByRole('button', { name: 'Decline' }).click();

  await queueOrder(program, 'close-o1');
  const before = cloud.requests('/sync/push').length;
  const { code } = await program.stop();
  assert.equal(code, 0);
  const pushes = cloud.requests('/sync/push');
  assert.equal(pushes.length, before + 1, 'the queued order was pushed before the program ended');
  assert.ok(pushes.at(-1).body.changes.orders.some((order) => order.id === 'close-o1'));
});

// After the 3 s wait the window goes, and the relay's push still in flight is cancelled rather than
// waited for (its queue row stays for the next start).
test('a cloud slower than 3 s does not hold the exit', async (t) => {
  const cloud = await startCloudFake({ port: 0 });
  t.after(() => cloud.close());
  const post = await seedCloud(cloud);
  // The stand-in answers no push until it closes, after the program has ended.
  await post('fault', { path: '/sync/push', hold: true });
  const { program, page } = await cloudProgram(t, cloud);
  await queueOrder(program, 'slow-o1');
  await eventsReachPage(page);

  const { code } = await program.stop();
  assert.equal(code, 0);
  const pushed = cloud.requests('/sync/push').filter((entry) => entry.body?.changes?.orders?.some((order) => order.id === 'slow-o1'));
  assert.ok(pushed.length > 0, 'the close asked for the queued order to be pushed');
  assert.ok(pushed.every((entry) => entry.status === 0), 'no push was answered before the program ended');
  assert.match(readLog(program.appData), UNANSWERED_FLUSH_LOG);
});
