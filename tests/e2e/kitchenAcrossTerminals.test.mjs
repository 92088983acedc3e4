// The kitchen's state is the shop's, on two real programs: counter B sends Paneer Tikka and two
// Butter Naan to the kitchen with F3; counter A opens the same table once the dishes reach it, shows
// them as sent (not NEW), adds one Masala Chai and presses F3: the kitchen printer's ticket holds
// only the Chai. Once with the cloud up (both counters against the cloud stand-in, B's push and A's
// pull), once through the LAN hub (A's owner offline runs it, B paired and exchanging with it),
// where B then takes A's Chai back with the hub's copy and sends only the Sweet Lassi it adds. One
// pair of programs serves both; A holds the hub's port lock throughout. Screenshot:
// tests/e2e/artifacts/kitchen-across-terminals.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { isDeepStrictEqual } from 'node:util';

import { startCloudFake } from '../fakes/cloud/server.mjs';
import { bootedPage, go, hubPing, insert, pairWithHub, rows, runExchange, setNetwork, stopHub, watchHubCalls, withExport } from './lanPair.mjs';
import { artifactsDir, ipc, signInStaff, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'r-kitchen';
const OWNER_TOKEN = 'e2e-kitchen-owner-token';
const DISHES = [
  ['paneer', 'Paneer Tikka', 240],
  ['naan', 'Butter Naan', 60],
  ['chai', 'Masala Chai', 30],
  ['lassi', 'Sweet Lassi', 90],
];

async function controlCloud(cloud, path, body) {
  const response = await fetch(`${cloud.url}/__control/${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  assert.equal(response.status, 200, await response.text());
}

/** Runs one action of the page's sync status store. */
const syncAction = (page, action) => withExport(page, 'pushLocalToCloud', (store, action) => store.getState()[action](), action);

/** Each line of the order on a program, by name: [quantity, printed quantity, flag]. */
async function kitchenMarks(program, orderId) {
  const lines = await rows(program, 'SELECT name, quantity, printed_quantity, kot_printed FROM order_items WHERE order_id = ? AND deleted_at IS NULL ORDER BY name', [orderId]);
  return Object.fromEntries(lines.map((line) => [line.name, [line.quantity, line.printed_quantity, line.kot_printed]]));
}

const SENT_BY_B = { 'Butter Naan': [2, 2, 1], 'Paneer Tikka': [1, 1, 1] };
const SENT_BY_A = { ...SENT_BY_B, 'Masala Chai': [1, 1, 1] };
const same = isDeepStrictEqual;

test('a dish one counter sent to the kitchen is never sent again from the other', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const cloud = await startCloudFake();
  t.after(() => cloud.close());
  await controlCloud(cloud, 'sync', { tokens: { [OWNER_TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'Spice Route' }] });
  const env = { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url };
  const { program: programA, browser, printer } = await startStack(t, { hubPort: true, printers: 1, env });
  const { program: programB } = await startStack(t, { browser: false, env });
  for (const program of [programA, programB]) {
    const stamp = { restaurant_id: RESTAURANT, created_at: 1, updated_at: 1 };
    await insert(program, 'categories', { id: 'cat-menu', name: 'Menu', sort_order: 0, ...stamp });
    for (const [id, name, price] of DISHES) await insert(program, 'menu_items', { id, category_id: 'cat-menu', name, price, is_veg: 1, is_available: 1, ...stamp });
    for (const id of ['t2', 't3']) await insert(program, 'tables', { id, name: id.toUpperCase(), capacity: 4, status: 'EMPTY', ...stamp });
  }

  const pageA = await bootedPage(browser, programA);
  const pageB = await bootedPage(browser, programB);
  for (const [page, name] of [[pageA, 'Meera Owner'], [pageB, 'Ravi Owner']]) {
    await signInStaff(page, { restaurant: RESTAURANT, token: OWNER_TOKEN, role: 'OWNER', name });
    await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
    assert.equal(await withExport(page, 'printKOT', (store, port) => store.getState().connectToNetDevice('127.0.0.1', port), printer.port), true);
  }
  const card = (page, id) => page.locator(`[data-item-id="${id}"]`);
  const line = (page, name) => page.locator('.pos-line', { hasText: name });
  /** A new order on the table from B's billing screen, its dishes sent to the kitchen with F3; answers its id. */
  const sendFromB = async (table) => {
    await go(pageB, '/billing');
    await pageB.getByRole('button', { name: '🍽️ Dine-In' }).click();
    const chooser = pageB.locator('.pos-cart__table select');
    await chooser.locator(`option[value="${table}"]`).waitFor({ state: 'attached' });
    await chooser.selectOption(table);
    for (const id of ['paneer', 'naan', 'naan']) await card(pageB, id).click();
    await card(pageB, 'naan').locator('.pos-card__count', { hasText: '2' }).waitFor();
    printer.clear();
    await pageB.keyboard.press('F3');
    await waitFor(() => printer.jobs().length === 1, { what: "B's KOT at the printer" });
    const [{ id }] = await rows(programB, 'SELECT id FROM orders WHERE table_id = ? AND status = ?', [table, 'ACTIVE']);
    await waitFor(async () => same(await kitchenMarks(programB, id), SENT_BY_B), { what: "B's lines marked sent" });
    return id;
  };
  /**
   * A counter opens the table from its floor: every dish the other sent shows sent, none NEW; the
   * dish it adds is all its F3 sends. Answers the order's marks there afterwards.
   */
  const addAndSend = async (page, program, table, orderId, [dish, name]) => {
    const sent = Object.keys(await kitchenMarks(program, orderId));
    await go(page, '/tables');
    await page.getByRole('button', { name: `Table ${table.toUpperCase()}` }).click();
    for (const shown of sent) await line(page, shown).waitFor();
    assert.equal(await page.locator('.pos-line__new').count(), 0, `${sent.join(', ')} are not NEW`);
    await card(page, dish).click();
    await line(page, name).locator('.pos-line__new').waitFor();
    printer.clear();
    await page.keyboard.press('F3');
    await waitFor(() => printer.jobs().length === 1, { what: `the KOT of ${name} at the printer` });
    const ticket = printer.texts()[0];
    assert.match(ticket, /KOT - NEW ITEMS/);
    assert.match(ticket, new RegExp(name));
    for (const other of sent) assert.doesNotMatch(ticket, new RegExp(other));
    await waitFor(async () => (await page.locator('.pos-line__new').count()) === 0, { what: `${name} marked sent` });
    return kitchenMarks(program, orderId);
  };

  await t.test('with the cloud up: B pushes, A pulls', async () => {
    const orderId = await sendFromB('t2');
    await syncAction(pageB, 'pushLocalToCloud');
    const atCloud = async () => {
      const state = await (await fetch(`${cloud.url}/__control/state`)).json();
      return (state.sync.rows.order_items ?? []).filter((row) => row.order_id === orderId && row.kot_printed === 1).length === 2;
    };
    await waitFor(atCloud, { timeout: 20000, what: "B's sent lines at the cloud" });
    await syncAction(pageA, 'pullCloudToLocal');
    await waitFor(async () => same(await kitchenMarks(programA, orderId), SENT_BY_B), { timeout: 20000, what: "B's lines on A, sent" });
    assert.deepEqual(await addAndSend(pageA, programA, 't2', orderId, DISHES[2]), SENT_BY_A);
    await pageA.screenshot({ path: join(artifactsDir, 'kitchen-across-terminals.png') });
  });

  await t.test("through the hub: A's owner offline runs it, B exchanges with it", async () => {
    // B's manager takes the counter (an owner's would run a hub of its own); the cloud goes away;
    // A's owner goes offline and runs the hub, and B is paired with it.
    await signInStaff(pageB, { restaurant: RESTAURANT, token: OWNER_TOKEN, role: 'MANAGER', name: 'Ravi Cashier' });
    await pageB.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
    await controlCloud(cloud, 'fault', { path: '/*', status: 503 });
    await setNetwork(pageA, false);
    await waitFor(() => hubPing(), { timeout: 20000, what: 'the hub to answer' });
    const { body: pairing } = await ipc(programA, 'mesh_get_pairing_token');
    await pairWithHub(pageB, pairing.token);
    await watchHubCalls(pageB);

    const orderId = await sendFromB('t3');
    await runExchange(pageB, async () => same(await kitchenMarks(programA, orderId), SENT_BY_B), { what: "B's lines on the hub, sent" });
    assert.deepEqual(await addAndSend(pageA, programA, 't3', orderId, DISHES[2]), SENT_BY_A);

    // B takes the hub's copy back: A's Chai arrives as sent, and B's Sweet Lassi is all B sends.
    await runExchange(pageB, async () => same(await kitchenMarks(programB, orderId), SENT_BY_A), { what: "A's Chai on B, sent" });
    assert.deepEqual(await addAndSend(pageB, programB, 't3', orderId, DISHES[3]), { ...SENT_BY_A, 'Sweet Lassi': [1, 1, 1] });
    await stopHub(pageA);
  });
});
