// The cloud comes back after two terminals raced on the same orders through the LAN hub: every
// order reaches the cloud with the dishes and payment its terminals hold. Both programs aim at the
// cloud stand-in, which answers every request with 503 while it is away; terminal A's owner is
// offline, so A runs the hub, and terminal B (paired with it) stays online between exchanges, its
// client loop running one only when the test has it go offline for a moment. Between exchanges the
// two cashiers settle one order twice, lower a dish on a bill the other settled (either way round)
// and settle an order the other cancels (either way round). Then the cloud answers again: each
// terminal pushes its queue (A's with the rows its hub queued for B's pushes) and pulls, until
// both queues are empty, and every order at the cloud is compared with both terminals. A second
// case has a push of B's still on its way to the cloud while B exchanges with the hub, arriving
// once the cloud is back. A third has the hub's cashier keep an order open on the billing screen:
// she is told once of the dish the other terminal added, never of her own lines coming back from
// the cloud, and her sidebar counts the rows her queue holds throughout. Each case holds the
// machine-wide port-8090 lock.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startCloudFake } from '../fakes/cloud/server.mjs';
import {
  addTo,
  changeLine,
  createOn,
  go,
  hubPing,
  insert,
  pairWithHub,
  round2,
  rows,
  runExchange,
  setNetwork,
  settleOrder,
  stopHub,
  withExport,
} from './lanPair.mjs';
import { ipc, openInterface, recordToasts, signInStaff, startStack, toastShown, waitFor } from './support.mjs';

const RESTAURANT = 'r-cloud-races';
const OWNER_TOKEN = 'e2e-cloud-races-owner-token';

const KEBAB = { id: 'kebab', name: 'Seekh Kebab', price: 200 };
const PANEER = { id: 'paneer', name: 'Paneer Tikka', price: 250 };
const DAL = { id: 'dal', name: 'Dal Makhani', price: 220 };

/** Columns kept for the shop's LAN exchange, in either spelling: none may reach the cloud. */
const LAN_ONLY_COLUMNS = ['settle_id', 'settled_by', 'duplicate_of', 'billed_lines', 'origin_terminal'];
const LAN_ONLY_SPELLINGS = new Set(LAN_ONLY_COLUMNS.flatMap((name) => [name, name.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase())]));

/** A terminal's page, signed in for the restaurant; it reconciled its data with the cloud long ago. */
async function signedInPage(browser, program, role, name) {
  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
  await page.evaluate(() => localStorage.setItem('sync.reconciled_v1', 'true'));
  await signInStaff(page, { restaurant: RESTAURANT, token: OWNER_TOKEN, role, name });
  await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
  return page;
}

/**
 * B's requests through its relay: those to the hub are noted as they are answered, so an exchange
 * can be seen to end; a push to the cloud that carries `gate.dish` while the gate is shut waits in
 * the relay until the test opens it, as a request still on its way over a slow link.
 */
function watchPeerRelay(page) {
  return page.evaluate(() => {
    const net = window.electronAPI.net;
    const request = net.request.bind(net);
    window.__hubCalls = [];
    const waiting = [];
    window.__cloudGate = {
      dish: null,
      held: [],
      open() {
        this.dish = null;
        for (const resolve of waiting.splice(0)) resolve();
      },
    };
    net.request = async (params) => {
      const url = new URL(params.url);
      const gate = window.__cloudGate;
      if (url.pathname === '/sync/push' && gate.dish && String(params.body ?? '').includes(gate.dish)) {
        const held = { done: false };
        gate.held.push(held);
        await new Promise((resolve) => waiting.push(resolve));
        try {
          return await request(params);
        } finally {
          held.done = true;
        }
      }
      if (url.port !== '8090') return request(params);
      const call = { path: url.pathname, done: false };
      window.__hubCalls.push(call);
      try {
        return await request(params);
      } finally {
        call.done = true;
      }
    };
  });
}

const unsynced = async (program) => (await rows(program, 'SELECT COUNT(*) AS n FROM sync_queue WHERE synced = 0'))[0].n;

/** An order as a cashier sees it: status, amount, payment and its live dishes. */
function summary(order, lines) {
  return {
    status: order.status,
    total_amount: round2(Number(order.total_amount)),
    payment_mode: order.payment_mode ?? null,
    lines: lines
      .filter((line) => line.order_id === order.id && (line.deleted_at === null || line.deleted_at === undefined))
      .map((line) => [line.name, Number(line.quantity)])
      .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] - b[1])),
  };
}

const byId = (entries) => Object.fromEntries(entries.sort(([a], [b]) => (a < b ? -1 : 1)));

/** Every order a terminal holds, by id. */
async function ordersOn(program) {
  const orders = await rows(program, 'SELECT id, status, total_amount, payment_mode FROM orders WHERE deleted_at IS NULL AND restaurant_id = ?', [RESTAURANT]);
  const lines = await rows(program, 'SELECT order_id, name, quantity, deleted_at FROM order_items WHERE restaurant_id = ?', [RESTAURANT]);
  return byId(orders.map((order) => [order.id, summary(order, lines)]));
}

/** Every order the cloud stand-in stored, by id. */
async function ordersAtCloud(cloud) {
  const state = await (await fetch(`${cloud.url}/__control/state`)).json();
  const ofRestaurant = (table) => (state.sync.rows[table] ?? []).filter((row) => row.restaurant_id === RESTAURANT);
  const lines = ofRestaurant('order_items');
  const orders = ofRestaurant('orders').filter((order) => order.deleted_at === null || order.deleted_at === undefined);
  return byId(orders.map((order) => [order.id, summary(order, lines)]));
}

/**
 * Two terminals on one cloud stand-in that is away (503 to everything): A runs the hub, B is paired
 * with it. Gives the pages and programs, B's exchange, the cashiers' actions through the pages'
 * own stores and services, and the cloud's return.
 */
async function twoTerminals(t) {
  const cloud = await startCloudFake({ port: 0 });
  t.after(() => cloud.close());
  const control = (method, path, body) =>
    fetch(`${cloud.url}/__control/${path}`, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) });
  await control('POST', 'sync', { tokens: { [OWNER_TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'Race Kitchen' }] });
  await control('POST', 'fault', { path: '/*', status: 503, body: { success: false, message: 'The cloud is away' } });

  const env = { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url };
  const { program: hubProgram, browser } = await startStack(t, { hubPort: true, env });
  const { program: peerProgram } = await startStack(t, { browser: false, env });
  const programs = [hubProgram, peerProgram];
  for (const program of programs) {
    for (const name of ['T1', 'T2', 'T3', 'T4', 'T5']) {
      await insert(program, 'tables', { id: name.toLowerCase(), restaurant_id: RESTAURANT, name, capacity: 4, status: 'EMPTY', created_at: 1, updated_at: 1 });
    }
  }

  const hubPage = await signedInPage(browser, hubProgram, 'OWNER', 'Meera Owner');
  await setNetwork(hubPage, false);
  await waitFor(hubPing, { timeout: 20000, what: 'the hub to answer' });
  const { body: pairing } = await ipc(hubProgram, 'mesh_get_pairing_token');
  const peerPage = await signedInPage(browser, peerProgram, 'MANAGER', 'Ravi Cashier');
  await pairWithHub(peerPage, pairing.token);
  await watchPeerRelay(peerPage);

  const unsyncedOrderRows = async () =>
    (await rows(peerProgram, "SELECT COUNT(*) AS n FROM sync_queue WHERE synced = 0 AND entity_type IN ('orders', 'order_items')"))[0].n;
  /**
   * One exchange of B's: its client loop exchanges at once when it starts (B goes offline) and
   * stops when B is back online, the exchange under way running to its end. It has ended once its
   * push and pull were answered and what they bring is stored (`landed`; by default B's queued
   * orders and lines are all sent).
   */
  const exchange = (landed = async () => (await unsyncedOrderRows()) === 0) => runExchange(peerPage, landed);

  const pageOf = { A: hubPage, B: peerPage };
  const programOf = { A: hubProgram, B: peerProgram };
  /** Every payment a cashier collected, on either terminal. */
  const collected = [];
  const statusOn = async (program, orderId) => (await rows(program, 'SELECT status FROM orders WHERE id = ?', [orderId]))[0]?.status;
  const dishesOn = async (program, orderId) =>
    (await rows(program, 'SELECT name, quantity FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY name', [orderId])).map((line) => [
      line.name,
      line.quantity,
    ]);

  const terminals = {
    cloud,
    control,
    hubPage,
    peerPage,
    hubProgram,
    peerProgram,
    programs,
    programOf,
    collected,
    exchange,
    unsyncedOrderRows,
    statusOn,
    dishesOn,
    /** The cashier's work on a terminal ('A' or 'B') through its page. */
    createOn: (terminal, table, dishes) => createOn(pageOf[terminal], table, dishes),
    addTo: (terminal, orderId, dishes) => addTo(pageOf[terminal], orderId, dishes),
    changeLine: (terminal, orderId, name, quantity) => changeLine(pageOf[terminal], orderId, name, quantity),
    settleOn: async (terminal, orderId, mode = 'CASH') => {
      const settled = await settleOrder(pageOf[terminal], orderId, mode);
      collected.push({ orderId, total: settled.totalAmount, mode });
      return settled;
    },
    cancelOn: (terminal, orderId) => withExport(pageOf[terminal], 'releaseClosedOrderTables', (service, orderId) => service.updateOrderStatus(orderId, 'CANCELLED'), orderId),
    /** An order taken on one terminal, on a table of its own, that both terminals hold. */
    sharedOrder: async (taker, table, dishes) => {
      const orderId = await terminals.createOn(taker, table, dishes);
      await exchange(async () => (await unsyncedOrderRows()) === 0 && (await statusOn(hubProgram, orderId)) === 'ACTIVE' && (await statusOn(peerProgram, orderId)) === 'ACTIVE');
      return orderId;
    },
    /** Both terminals hold the order with this status and these dishes. */
    bothHold: async (orderId, status, dishes) => {
      for (const program of programs) {
        if ((await statusOn(program, orderId)) !== status) return false;
        if (JSON.stringify(await dishesOn(program, orderId)) !== JSON.stringify(dishes)) return false;
      }
      return true;
    },
    /** The cloud answers again; A's owner is online, so its hub stops. */
    cloudReturns: async () => {
      await control('DELETE', 'faults');
      await stopHub(hubPage);
    },
    /**
     * Each terminal runs the status store's own sync (push, then pull) as its background tick does,
     * until its queue is empty; then each pulls once more, for what the other pushed meanwhile.
     */
    syncUntilEmpty: async () => {
      const sync = (page) =>
        withExport(page, 'processQueue', async (store) => {
          await store.getState().processQueue(true);
          const { isOnline, error } = store.getState();
          return { isOnline, error };
        });
      for (const [page, program, name] of [[hubPage, hubProgram, 'A'], [peerPage, peerProgram, 'B']]) {
        let last = null;
        await waitFor(
          async () => {
            last = await sync(page);
            return (await unsynced(program)) === 0;
          },
          { timeout: 60000, interval: 200, what: `${name}'s queue to empty` },
        ).catch(async (error) => {
          const left = await rows(program, 'SELECT id, entity_type, entity_id, operation FROM sync_queue WHERE synced = 0 ORDER BY rowid');
          throw new Error(`${error.message}; the last sync: ${JSON.stringify(last)}; left: ${JSON.stringify(left)}`);
        });
      }
      for (const page of [hubPage, peerPage]) assert.deepEqual(await sync(page), { isOnline: true, error: null });
      for (const program of programs) assert.equal(await unsynced(program), 0, 'a pull queues nothing');
    },
  };
  return terminals;
}

/** Waits for the push the page has under way, if any (a push's callers share the one running). */
const pushesEnded = (page) => withExport(page, 'pushPendingChanges', (service) => service.pushPendingChanges().then(() => 'ended', () => 'ended'));

/** What became of the cashiers' work: every order at the cloud and on each terminal. */
async function outcome(terminals) {
  return {
    atCloud: await ordersAtCloud(terminals.cloud),
    onA: await ordersOn(terminals.hubProgram),
    onB: await ordersOn(terminals.peerProgram),
  };
}

test('orders two terminals raced on through the LAN hub reach the returning cloud as both terminals hold them', async (t) => {
  const terminals = await twoTerminals(t);
  const { cloud, programs, programOf, hubPage, peerPage, hubProgram, peerProgram, collected, exchange, unsyncedOrderRows, dishesOn, bothHold } = terminals;
  const { sharedOrder, addTo, changeLine, settleOn, cancelOn } = terminals;
  let paidTwice;

  await t.test('an order settled on both terminals between exchanges keeps both payments', async () => {
    const orderId = await sharedOrder('B', 'T1', [KEBAB]);
    await addTo('A', orderId, [PANEER]);
    await addTo('B', orderId, [DAL]);
    const first = await settleOn('A', orderId);
    const second = await settleOn('B', orderId, 'UPI');
    const recordOn = (program) => rows(program, 'SELECT id, status, total_amount, payment_mode FROM orders WHERE duplicate_of = ?', [orderId]);
    await exchange(async () => (await unsyncedOrderRows()) === 0 && (await recordOn(peerProgram)).length === 1);
    await exchange();
    for (const program of programs) {
      assert.deepEqual((await rows(program, 'SELECT status, total_amount, payment_mode FROM orders WHERE id = ?', [orderId]))[0], {
        status: 'PAID',
        total_amount: first.totalAmount,
        payment_mode: 'CASH',
      });
      const [{ status, total_amount, payment_mode }] = await recordOn(program);
      assert.deepEqual({ status, total_amount, payment_mode }, { status: 'PAID', total_amount: second.totalAmount, payment_mode: 'UPI' });
    }
    paidTwice = { recordId: (await recordOn(hubProgram))[0].id, second };
  });

  // Each row: who takes the order, then one cashier's settle and the other's change between two
  // exchanges; the hub keeps the paid bill as its cashier collected it.
  const RACES = [
    {
      name: 'a bill A settled while B, not yet told, lowered a dish on it: B takes the paid bill back',
      table: 'T2',
      taker: 'B',
      act: async (orderId) => {
        await settleOn('A', orderId);
        await changeLine('B', orderId, 'Dal Makhani', 1);
      },
    },
    {
      name: 'a bill B settled while A lowered a dish on it: the hub sets it back to what B collected',
      table: 'T3',
      taker: 'A',
      act: async (orderId) => {
        await changeLine('A', orderId, 'Dal Makhani', 1);
        await settleOn('B', orderId);
      },
    },
    {
      name: 'an order A settled and B cancelled stays paid',
      table: 'T4',
      taker: 'B',
      act: async (orderId) => {
        await settleOn('A', orderId);
        await cancelOn('B', orderId);
      },
    },
    {
      name: 'an order B settled and A cancelled stays paid',
      table: 'T5',
      taker: 'A',
      act: async (orderId) => {
        await cancelOn('A', orderId);
        await settleOn('B', orderId);
      },
    },
  ];
  const BILLED = [['Dal Makhani', 2], ['Seekh Kebab', 1]];
  for (const race of RACES) {
    await t.test(race.name, async () => {
      const orderId = await sharedOrder(race.taker, race.table, [KEBAB, DAL, DAL]);
      assert.deepEqual(await dishesOn(programOf[race.taker], orderId), BILLED);
      await race.act(orderId);
      await exchange(async () => (await unsyncedOrderRows()) === 0 && (await bothHold(orderId, 'PAID', BILLED)));
      await exchange();
      assert.ok(await bothHold(orderId, 'PAID', BILLED));
    });
  }

  // The cloud comes back once no push of either terminal is still under way: a push still on its
  // way then is the next case's.
  await Promise.all([hubPage, peerPage].map(pushesEnded));
  assert.equal(cloud.requests('/sync/push').filter((entry) => !entry.fault).length, 0, 'nothing reached the cloud while it was away');
  await terminals.cloudReturns();
  await terminals.syncUntilEmpty();
  const { atCloud, onA, onB } = await outcome(terminals);

  await t.test('both terminals hold the same orders', () => assert.deepEqual(onA, onB));
  await t.test('the cloud holds every order with the status, amount, payment and dishes both terminals hold', () => {
    assert.deepEqual(atCloud, onA, 'as A holds them');
    assert.deepEqual(atCloud, onB, 'as B holds them');
  });
  await t.test('the second payment is at the cloud as a paid order of its own, with its own payment and dishes', () => {
    const { recordId, second } = paidTwice;
    assert.deepEqual(atCloud[recordId], { ...onA[recordId], status: 'PAID', total_amount: round2(second.totalAmount), payment_mode: 'UPI' });
  });
  await t.test('every payment a cashier collected is at the cloud once', () => {
    const paid = Object.values(atCloud).filter((order) => order.status === 'PAID');
    assert.equal(paid.length, collected.length);
    assert.equal(round2(paid.reduce((sum, order) => sum + order.total_amount, 0)), round2(collected.reduce((sum, payment) => sum + payment.total, 0)));
  });
  await t.test('no column of the LAN exchange reaches the cloud', () => {
    const leaked = [];
    for (const push of cloud.requests('/sync/push')) {
      for (const [table, list] of Object.entries(push.body?.changes ?? {})) {
        for (const change of list) for (const column of Object.keys(change)) if (LAN_ONLY_SPELLINGS.has(column)) leaked.push(`${table}.${column} of ${change.id}`);
      }
    }
    assert.deepEqual(leaked, []);
  });
});

test("a push of B's still on its way to the cloud while B exchanges with the hub leaves the cloud as the hub judged", async (t) => {
  const terminals = await twoTerminals(t);
  const { peerPage, peerProgram, hubProgram, programs, exchange, unsyncedOrderRows, sharedOrder, addTo, settleOn } = terminals;

  // A's order, which B holds too; from now on a push of B's that carries the dal is held on its way.
  const orderId = await sharedOrder('A', 'T1', [KEBAB]);
  await peerPage.evaluate((dish) => (window.__cloudGate.dish = dish), DAL.name);
  await pushesEnded(peerPage);
  await addTo('A', orderId, [PANEER]);
  await addTo('B', orderId, [DAL]);
  // Each write of B's starts a push unless one is under way; the next one out carries the dal.
  await waitFor(
    () =>
      withExport(peerPage, 'pushPendingChanges', (service) => {
        if (window.__cloudGate.held.length > 0) return true;
        service.pushPendingChanges().catch(() => undefined);
        return false;
      }),
    { what: "B's push with the dal on its way" },
  );
  const first = await settleOn('A', orderId);
  const second = await settleOn('B', orderId, 'UPI');
  const recordOn = (program) => rows(program, 'SELECT id FROM orders WHERE duplicate_of = ?', [orderId]);
  // B exchanges while the push is on its way, which the cloud, still away, then refuses: each queued
  // row goes to the hub or to the cloud, never both, whichever of the two ends first.
  const exchanged = exchange(async () => (await unsyncedOrderRows()) === 0 && (await recordOn(peerProgram)).length === 1);
  await peerPage.evaluate(() => window.__cloudGate.open());
  await waitFor(() => peerPage.evaluate(() => window.__cloudGate.held.every((held) => held.done)), { what: 'the held push answered' });
  await exchanged;
  await exchange();
  for (const program of programs) {
    assert.deepEqual(await terminals.dishesOn(program, orderId), [['Paneer Tikka', 1], ['Seekh Kebab', 1]], 'the first settle keeps its bill');
  }

  // The cloud is back.
  await terminals.cloudReturns();
  await terminals.syncUntilEmpty();
  const { atCloud, onA, onB } = await outcome(terminals);
  const [{ id: recordId }] = await recordOn(hubProgram);

  assert.deepEqual(onA, onB);
  assert.deepEqual(atCloud[orderId], { status: 'PAID', total_amount: first.totalAmount, payment_mode: 'CASH', lines: [['Paneer Tikka', 1], ['Seekh Kebab', 1]] });
  assert.deepEqual(atCloud[recordId], { status: 'PAID', total_amount: second.totalAmount, payment_mode: 'UPI', lines: [['Dal Makhani', 1], ['Seekh Kebab', 1]] });
  assert.deepEqual(atCloud, onA);
});

test("the hub's cashier is told once of the other terminal's dish on her open order, and her sidebar counts her queue, through the exchange and the cloud's return", async (t) => {
  const terminals = await twoTerminals(t);
  const { hubPage, hubProgram, exchange, unsyncedOrderRows, sharedOrder, addTo, dishesOn } = terminals;
  const NOTICE = 'New items added to table in real-time!';
  const notices = () => hubPage.evaluate((text) => (window.__toastsShown ?? []).filter((shown) => shown.includes(text)).length, NOTICE);
  const queued = async () => (await rows(hubProgram, 'SELECT COUNT(*) AS n FROM sync_queue WHERE synced = 0 AND restaurant_id = ?', [RESTAURANT]))[0].n;
  const counted = () => withExport(hubPage, 'refreshQueueCount', (store) => store.getState().queueLength);
  const label = () => hubPage.locator('.tx-sync__label').textContent();
  /** A's count is the rows its queue holds (its hub queues rows of B's pushes in the core itself). */
  const countIsQueue = (what) => waitFor(async () => (await counted()) === (await queued()), { what });

  const cartLine = (dish) => hubPage.locator('.pos-line__name', { hasText: dish.name });

  const orderId = await sharedOrder('B', 'T1', [KEBAB]);
  await countIsQueue("A's count after B's order reached its hub");
  // A's cashier has the order open on the billing screen, whose cart shows once the menu is in.
  await insert(hubProgram, 'categories', { id: 'grill', restaurant_id: RESTAURANT, name: 'Grill', sort_order: 1, created_at: 1, updated_at: 1 });
  for (const dish of [KEBAB, PANEER]) {
    await insert(hubProgram, 'menu_items', { ...dish, restaurant_id: RESTAURANT, category_id: 'grill', is_available: 1, created_at: 1, updated_at: 1 });
  }
  await go(hubPage, '/billing');
  await withExport(hubPage, 'loadOrder', (store, orderId) => store.getState().loadOrder(orderId), orderId);
  await cartLine(KEBAB).waitFor();
  await recordToasts(hubPage);

  await addTo('B', orderId, [PANEER]);
  await exchange(async () => (await unsyncedOrderRows()) === 0 && (await dishesOn(hubProgram, orderId)).length === 2);
  await toastShown(hubPage, NOTICE);
  await cartLine(PANEER).waitFor();
  await countIsQueue("A's count after B's dish reached its hub");

  await terminals.cloudReturns();
  await waitFor(async () => {
    const [shown, rowsLeft] = [await label(), await queued()];
    return shown === (rowsLeft > 0 ? `${rowsLeft} Unsaved Local` : 'Cloud Synced');
  }, { what: "A's sidebar to count its queue once the cloud is back" });
  await terminals.syncUntilEmpty();
  await waitFor(async () => (await label()) === 'Cloud Synced', { what: "A's sidebar once its queue is empty" });
  // A merge after the pulls' own finds nothing new: the pulls brought back only lines A showed.
  assert.equal(await withExport(hubPage, 'mergeIncomingItems', (store, orderId) => store.getState().mergeIncomingItems(orderId), orderId), 0);
  assert.equal(await notices(), 1, 'told once, of the dish B added');
});
