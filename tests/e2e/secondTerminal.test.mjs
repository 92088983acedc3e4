// Two real programs share the cloud stand-in. The first takes an order late in the previous business
// day and settles it; a second terminal signs in afterwards and pulls it. The copy keeps the times
// the first terminal gave the order and its lines, so its floor shows the same age and its reports
// count the bill in the day it was taken, not in the day of the pull.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startCloudFake } from '../fakes/cloud/server.mjs';
import { evaluateWithExports, ipc, openInterface, signInStaff, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'r-second-terminal';
const OWNER_TOKEN = 'e2e-second-terminal-owner-token';

async function rows(program, sql, params = []) {
  const { status, body } = await ipc(program, 'db_execute_raw', { sql, params });
  assert.equal(status, 200, JSON.stringify(body));
  return body;
}

async function signedIn(browser, program, name) {
  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT, token: OWNER_TOKEN, role: 'OWNER', name });
  return page;
}

test("a terminal signed in later keeps the first one's order times and counts the bill in its own day", async (t) => {
  const cloud = await startCloudFake();
  t.after(() => cloud.close());
  await fetch(`${cloud.url}/__control/sync`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ tokens: { [OWNER_TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'Two Counters' }] }),
  });
  const env = { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url };
  const { program: first, browser } = await startStack(t, { env });
  const firstPage = await signedIn(browser, first, 'Meera Owner');

  // The order is taken an hour before today's business day began (the page's clock is set back
  // while the cart writes it), then settled now.
  const orderId = await evaluateWithExports(firstPage, async (exports) => {
    const store = exports.find((value) => typeof value?.getState?.()?.createOrder === 'function' && typeof value?.getState?.()?.clearCart === 'function');
    const service = exports.find((value) => typeof value?.setPaymentMode === 'function' && typeof value?.updateStatus === 'function');
    const now = new Date();
    const dayStart = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 6);
    if (now < dayStart) dayStart.setDate(dayStart.getDate() - 1);
    const shift = now.getTime() - (dayStart.getTime() - 3_600_000);
    const realNow = Date.now;
    Date.now = () => realNow() - shift;
    let order;
    try {
      const cart = store.getState();
      cart.clearCart();
      cart.addItem({ id: 'dosa', name: 'Masala Dosa', price: 120 });
      order = await store.getState().createOrder('owner-e2e', 'Meera Owner', 'TAKEAWAY', 'Takeaway', '');
      await store.getState().flushPendingSync();
    } finally {
      Date.now = realNow;
    }
    await service.setPaymentMode(order.id, 'CASH');
    await service.updateStatus(order.id, 'PAID');
    return order.id;
  });
  const [taken] = await rows(first, 'SELECT created_at FROM orders WHERE id = ?', [orderId]);
  const takenLines = await rows(first, 'SELECT id, created_at FROM order_items WHERE order_id = ? ORDER BY id', [orderId]);
  assert.ok(Date.now() - taken.created_at > 3_600_000, 'the order was taken in the previous business day');
  await waitFor(
    async () => {
      const state = await (await fetch(`${cloud.url}/__control/state`)).json();
      return (state.sync.rows.orders ?? []).some((row) => row.id === orderId && row.status === 'PAID');
    },
    { timeout: 20000, what: 'the settled order in the cloud' },
  );

  // The second terminal signs in now and pulls the order.
  const { program: second } = await startStack(t, { browser: false, env });
  const secondPage = await signedIn(browser, second, 'Ravi Owner');
  await waitFor(async () => (await rows(second, "SELECT status FROM orders WHERE id = ? AND status = 'PAID'", [orderId])).length === 1, {
    timeout: 30000,
    what: 'the order pulled by the second terminal',
  });
  await waitFor(async () => (await rows(second, 'SELECT id FROM order_items WHERE order_id = ?', [orderId])).length === takenLines.length, {
    what: "the order's lines pulled",
  });
  assert.deepEqual(await rows(second, 'SELECT created_at FROM orders WHERE id = ?', [orderId]), [taken]);
  assert.deepEqual(await rows(second, 'SELECT id, created_at FROM order_items WHERE order_id = ? ORDER BY id', [orderId]), takenLines);

  // Its reports count the bill in the day it was taken.
  const counts = await evaluateWithExports(
    secondPage,
    async (exports, takenAt) => {
      const reports = exports.find((value) => typeof value?.getSalesReport === 'function' && typeof value?.getBusinessDayRange === 'function');
      reports.clearCache();
      const today = reports.getBusinessDayRange(Date.now());
      const dayTaken = reports.getBusinessDayRange(takenAt);
      return {
        today: (await reports.getSalesReport(today.from, today.to)).totalOrders,
        dayTaken: (await reports.getSalesReport(dayTaken.from, dayTaken.to)).totalOrders,
      };
    },
    taken.created_at,
  );
  assert.deepEqual(counts, { today: 0, dayTaken: 1 });
});
