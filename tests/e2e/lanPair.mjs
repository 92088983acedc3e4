// Two programs through the LAN hub: what the specs that pair terminals share. The data bridge
// (rows, single and bulk inserts, the live orders whose figures are not their lines), the page's
// network flag and the hub's ping on port 8090, booted and signed-in pages (the hub's owner, the
// terminal paired with it), the paired terminal's relay watcher and one exchange of its client
// loop run to its end, and a cashier's work through the page's own stores and services: a new
// order, dishes added, a line changed, a settle.
import assert from 'node:assert/strict';

import { evaluateWithExports, ipc, openInterface, signInStaff, sqlRows, waitFor } from './support.mjs';

/** One SQL statement through the data bridge; fails the test on a refusal. */
export const rows = sqlRows;

/** One row inserted through the data bridge as given; fails the test on a refusal. */
export async function insert(program, table, data) {
  const { status, body } = await ipc(program, 'db_insert', { table, data });
  assert.equal(status, 200, JSON.stringify(body));
}

/** Rows inserted through one raw statement per table, a bounded number at a time. */
export async function insertRows(program, table, list) {
  const columns = Object.keys(list[0]);
  for (let at = 0; at < list.length; at += 200) {
    const part = list.slice(at, at + 200);
    const values = part.map(() => `(${columns.map(() => '?').join(', ')})`).join(', ');
    await rows(program, `INSERT INTO ${table} (${columns.join(', ')}) VALUES ${values}`, part.flatMap((row) => columns.map((column) => row[column])));
  }
}

export const round2 = (value) => Math.round(value * 100) / 100;

/** The restaurant's live order statuses: an order in one of them is still being billed. */
export const LIVE = "('ACTIVE', 'BILLED', 'ON_HOLD', 'PENDING_ACCEPTANCE')";

/** Every live order whose subtotal is not the sum of its lines (each line's amount to paise). */
export async function ordersNotAddingUp(program) {
  const live = await rows(
    program,
    `SELECT o.id, o.subtotal, COUNT(i.id) AS lines, ROUND(COALESCE(SUM(ROUND(i.price * i.quantity, 2)), 0), 2) AS sum
       FROM orders o LEFT JOIN order_items i ON i.order_id = o.id AND i.deleted_at IS NULL
      WHERE o.status IN ${LIVE} AND o.deleted_at IS NULL GROUP BY o.id`,
  );
  return live.filter((order) => order.lines > 0 && Math.abs(order.subtotal - order.sum) >= 0.005);
}

/** Overrides the platform's online flag and tells the page, as the window would. */
export function setNetwork(page, online) {
  return page.evaluate((online) => {
    Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => online });
    window.dispatchEvent(new Event(online ? 'online' : 'offline'));
  }, online);
}

/** The answer of the hub on `host`, or null when none answers within a second. */
export async function hubPing(host = '127.0.0.1') {
  try {
    const response = await fetch(`http://${host}:8090/api/mesh/ping`, { signal: AbortSignal.timeout(1000) });
    return await response.json();
  } catch {
    return null;
  }
}

/** The hub's owner back online: the hub on this machine stops. */
export async function stopHub(page) {
  await setNetwork(page, true);
  await waitFor(async () => (await hubPing()) === null, { timeout: 20000, what: 'the hub to stop' });
}

export const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);

/** Runs `body(found, arg)` in the page with the first loaded store or service that has `method`. */
export function withExport(page, method, body, arg) {
  const find = (exports, { method, body, arg }) => {
    const found =
      exports.find((value) => typeof value?.getState?.()?.[method] === 'function') ??
      exports.find((value) => value && typeof value === 'object' && typeof value[method] === 'function');
    if (!found) throw new Error(`the page has loaded nothing with ${method}`);
    return new Function('found', 'arg', `return (${body})(found, arg);`)(found, arg);
  };
  return evaluateWithExports(page, find, { method, body: body.toString(), arg });
}

/** The program's interface in a new page of `browser`, its socket service up. */
export async function bootedPage(browser, program) {
  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
  return page;
}

/** Terminal A's page: its owner signed in and gone offline, so the program runs the hub. */
export async function hubOwnerPage(browser, program, restaurant) {
  const page = await bootedPage(browser, program);
  await signInStaff(page, { restaurant, role: 'OWNER', name: 'Meera Owner' });
  await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
  await setNetwork(page, false);
  await waitFor(() => hubPing(), { timeout: 20000, what: 'the hub to answer' });
  return page;
}

/** Pairs the page's terminal with the hub on this machine, by the hub's pairing token. */
export function pairWithHub(page, token) {
  return page.evaluate((token) => {
    localStorage.setItem('tamrix.mesh_auth_token', token);
    localStorage.setItem('tamrix.cached_hub_ip', '127.0.0.1');
  }, token);
}

/** Terminal B's page: its cashier (a manager) signed in, paired with the hub on this machine. */
export async function pairedPeerPage(browser, program, token, restaurant, name = 'Ravi Cashier') {
  const page = await bootedPage(browser, program);
  await signInStaff(page, { restaurant, role: 'MANAGER', name });
  await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
  await pairWithHub(page, token);
  return page;
}

/** Notes each request of the page's relay in `window.__hubCalls` as it is answered, so an exchange can be seen to end. */
export function watchHubCalls(page) {
  return page.evaluate(() => {
    const net = window.electronAPI.net;
    const request = net.request.bind(net);
    window.__hubCalls = [];
    net.request = async (params) => {
      const call = { path: new URL(params.url).pathname, done: false };
      window.__hubCalls.push(call);
      try {
        return await request(params);
      } finally {
        call.done = true;
      }
    };
  });
}

/**
 * Keeps in `window.__clientLoopStopped` the sync store's answer as the page goes online: it comes
 * once the client loop's exchange under way has ended, everything it pulled stored.
 */
function noteClientLoopStops(page) {
  return withExport(page, 'setOnline', (store) => {
    if (window.__clientLoopStopped) return;
    window.__clientLoopStopped = Promise.resolve();
    const setOnline = store.getState().setOnline;
    store.setState({ setOnline: (online) => (window.__clientLoopStopped = setOnline(online)) });
  });
}

/**
 * Starts one exchange of the paired terminal (its relay watched): its client loop exchanges at
 * once when it starts (the page goes offline) and stops when the page is back online, the exchange
 * under way running to its end. Answers the page's requests to the hub made since.
 */
export async function startExchange(page) {
  await noteClientLoopStops(page);
  const before = await page.evaluate(() => window.__hubCalls.length);
  await setNetwork(page, false);
  await setNetwork(page, true);
  return () => page.evaluate((from) => window.__hubCalls.slice(from), before);
}

/**
 * One exchange of the paired terminal, to its end: its push and the pull after it answered, what
 * the pull brought stored (the client loop says when its exchange has ended), and `landed`, the
 * state the exchange leaves when it does what it must.
 */
export async function runExchange(page, landed, { timeout = 20000, what = 'the exchange to end' } = {}) {
  const callsSince = await startExchange(page);
  // Bounded, so an exchange that never ends fails below with what it waited for.
  await page.evaluate((timeout) => Promise.race([window.__clientLoopStopped, new Promise((resolve) => setTimeout(resolve, timeout))]), timeout);
  await waitFor(
    async () => {
      const calls = await callsSince();
      return calls.some((call) => call.path === '/api/mesh/pull' && call.done) && calls.every((call) => call.done) && (await landed());
    },
    { timeout, what },
  );
}

/** A new order from the page's cart (on a table, or a takeaway without one), written at once. */
export const createOn = (page, table, dishes) =>
  withExport(
    page,
    'createOrder',
    async (store, { table, dishes }) => {
      const cart = store.getState();
      cart.clearCart();
      for (const dish of dishes) cart.addItem(dish);
      const order = await store.getState().createOrder('staff-e2e', 'Cashier', table ? table.toLowerCase() : 'TAKEAWAY', table ?? 'TAKEAWAY', '');
      await store.getState().flushPendingSync();
      return order.id;
    },
    { table, dishes },
  );

/** Dishes added to a stored order through the page's cart, written at once. */
export const addTo = (page, orderId, dishes) =>
  withExport(
    page,
    'loadOrder',
    async (store, { orderId, dishes }) => {
      await store.getState().loadOrder(orderId);
      for (const dish of dishes) store.getState().addItem(dish);
      await store.getState().flushPendingSync();
    },
    { orderId, dishes },
  );

/** A line of a stored order set to a quantity (0 removes it) through the page's cart, written at once. */
export const changeLine = (page, orderId, name, quantity) =>
  withExport(
    page,
    'loadOrder',
    async (store, { orderId, name, quantity }) => {
      await store.getState().loadOrder(orderId);
      const line = store.getState().cart.find((entry) => entry.name === name);
      if (!line) throw new Error(`no ${name} on the order`);
      if (quantity === 0) store.getState().removeItem(line.id);
      else store.getState().updateQuantity(line.id, quantity);
      await store.getState().flushPendingSync();
    },
    { orderId, name, quantity },
  );

/** The order settled once through the page's order service, paid by `mode`; answers the settled order. */
export const settleOrder = (page, orderId, mode = 'CASH') =>
  withExport(
    page,
    'releaseClosedOrderTables',
    (service, { orderId, mode }) => service.updateOrderStatus(orderId, 'PAID', { settleOnce: true, payment: { mode } }),
    { orderId, mode },
  );

/** Records, from now on, every alert the page's alert store shows (title and message). */
export function recordAlerts(page) {
  return evaluateWithExports(page, (exports) => {
    const store = exports.find((value) => typeof value?.getState?.()?.showAlert === 'function' && 'alertSeq' in value.getState());
    if (!store) throw new Error('the page does not load the alert store');
    window.__alertsShown = [];
    store.subscribe((state, previous) => {
      if (state.alertSeq !== previous.alertSeq) window.__alertsShown.push({ title: state.title, message: state.message });
    });
  });
}

export const alertsShownOn = (page) => page.evaluate(() => window.__alertsShown ?? []);

export function hideAlert(page) {
  return evaluateWithExports(page, (exports) => {
    exports.find((value) => typeof value?.getState?.()?.showAlert === 'function' && 'alertSeq' in value.getState())?.getState().hideAlert();
  });
}
