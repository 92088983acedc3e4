// The dashboard and the AI advisor in Chromium against the real program and the cloud stand-in:
// the dashboard past its PIN shows the seeded day and, after an order is written and the page's
// clock moves past the report cache, the new total; the advisor's first question reaches the stand-in with the
// system message first and the chat options, the reply renders, and a refused chat is an alert.
// Screenshots at 1366 x 768 go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { artifactsDir, ipc, lockHubPort, openInterface, signInStaff, startStack, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest-e2e-dashboard';
// The dashboard reloads its figures every minute; the reports keep a result for five minutes.
const RELOAD_MS = 60_000;
const REPORT_CACHE_TTL_MS = 300_000;
// The page's clock and the seeded orders are set around noon today: the business day turns at 06:00
// local time, and orders written a minute before a run that meets that hour fell into the day before.
const MIDDAY = new Date().setHours(12, 0, 0, 0);
let cloud;
let stack;
let program;
let browser;
let page;

async function insert(table, data) {
  const { status, body } = await ipc(program, 'db_insert', { table, data: { restaurant_id: RESTAURANT, ...data } });
  assert.equal(status, 200, JSON.stringify(body));
}

async function control(path, body) {
  const response = await fetch(`${cloud.url}/__control/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200, await response.text());
}

async function hubAnswers() {
  try {
    return (await fetch('http://127.0.0.1:8090/api/mesh/ping', { signal: AbortSignal.timeout(1000) })).ok;
  } catch {
    return false;
  }
}

/** Presses "Refresh Dashboard" and waits until the load it started has ended. */
async function refreshDashboard() {
  const button = page.getByRole('button', { name: 'Refresh Dashboard' });
  await button.click();
  await waitFor(() => button.isEnabled(), { what: 'the dashboard loaded' });
}

const go = (target) => page.evaluate((path) => (location.hash = `#${path}`), target);
const shot = (name) => page.screenshot({ path: join(artifactsDir, `${name}.png`) });

async function order(id, total, createdAt) {
  await insert('orders', { id, order_number: Number(id.slice(4)), daily_seq: Number(id.slice(4)), table_name: 'T1', status: 'PAID', payment_mode: 'CASH', order_type: 'DINE_IN', subtotal: total, gst_amount: 0, total_amount: total, staff_name: 'Asha', created_at: createdAt, updated_at: createdAt });
  await insert('order_items', { id: `${id}-1`, order_id: id, menu_item_id: 'dish-dosa', name: 'Masala Dosa', price: total, quantity: 1, created_at: createdAt, updated_at: createdAt });
}

before(async () => {
  stack = await startStack(null, { cloud: true });
  ({ cloud, program, browser } = stack);
  page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  mkdirSync(artifactsDir, { recursive: true });
  const now = Date.now();
  await insert('staff', { id: 'owner-1', name: 'Asha Kumar', role: 'OWNER', pin_hash: '2468', is_active: 1, updated_at: 1 });
  await insert('menu_items', { id: 'dish-dosa', name: 'Masala Dosa', price: 120, category_id: 'cat-main', created_at: now, updated_at: now });
  await order('ord-1', 240, MIDDAY - 60_000);
  await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER', name: 'Asha Kumar', staffId: 'owner-1' });
});

after(() => stack?.stop());

test('the dashboard past its PIN shows the day and picks up a new order a minute later', async () => {
  await page.clock.install({ time: MIDDAY });
  await go('/dashboard');
  await page.getByText('Dashboard Locked').waitFor();
  await page.keyboard.type('2468');
  await page.getByText('Hourly Sales Trend').waitFor({ timeout: 15000 });
  await page.getByText('Masala Dosa').first().waitFor();
  // A page write empties the report cache a second after it: the layout's stock pass over the paid
  // order and the unlock's new PIN hash both write. Once both are stored and the clock has moved
  // past that second, a refresh reads the day into the cache afresh.
  await waitFor(async () => {
    const { body } = await ipc(program, 'db_execute_raw', { sql: "SELECT consumption_applied FROM orders WHERE id = 'ord-1'", params: [] });
    return body?.[0]?.consumption_applied === 1;
  }, { what: 'the paid order\'s stock pass stored' });
  await page.clock.runFor(2000);
  await shot('dashboard-loaded');
  await refreshDashboard();

  // Written from outside the page, so the page's report cache only lets it through once its five
  // minutes are up: a minute reload after that shows the new total. The clock jumps a minute at a
  // time, so the minute timer fires at each step as it would in real time, while the screen's
  // faster timers fire once a step instead of thousands of times over six minutes.
  await order('ord-2', 360, await page.evaluate(() => Date.now()));
  for (let waited = 0; waited <= REPORT_CACHE_TTL_MS; waited += RELOAD_MS) await page.clock.fastForward(RELOAD_MS);
  await page.getByText(/600/).first().waitFor({ timeout: 15000 });

  // Going offline as the owner starts the LAN hub on port 8090, which is machine-wide: the step
  // holds its lock, and stops the hub once it has answered, before letting go.
  const releaseHubPort = await lockHubPort();
  try {
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await page.getByText('POS is running offline. Changes are saved locally.').waitFor({ timeout: 5000 });
    await shot('dashboard-offline');
    await waitFor(() => hubAnswers(), { what: 'the hub the offline owner started to answer' });
  } finally {
    await ipc(program, 'mesh_stop_server');
    await releaseHubPort();
  }
});

test('the advisor sends the context first and renders the reply; a refused chat is an alert', async () => {
  await control('ai', { chat: { success: true, reply: '**Sales** are healthy\n- Keep Masala Dosa on top' } });
  await go('/ai-advisor');
  await page.getByTestId('advisor-welcome').waitFor({ timeout: 15000 });
  await shot('advisor-welcome');

  const box = page.getByPlaceholder('Ask about sales, low-stock, or customer growth...');
  await box.fill('How are today sales?');
  await box.press('Enter');
  await page.getByText('Keep Masala Dosa on top').waitFor({ timeout: 15000 });
  const [request] = cloud.requests('/api/ai/chat');
  assert.equal(request.body.messages[0].role, 'system');
  assert.match(request.body.messages[0].content, /^You are a strict, professional AI Chartered Accountant/);
  assert.equal(request.body.messages.at(-1).content, 'How are today sales?');
  assert.equal(request.body.temperature, 0.35);
  assert.equal(request.body.max_tokens, 1024);
  await shot('advisor-conversation');

  await page.getByTitle('AI Engine Info').click();
  await page.getByText('Restaurant Financial CA').waitFor();
  await shot('advisor-panel');
  await page.getByRole('button', { name: 'Close' }).click();

  await control('fault', { path: '/api/ai/chat', status: 502, body: { error: 'upstream down' }, times: 1 });
  await box.fill('Profit?');
  await box.press('Enter');
  const dialog = page.getByRole('alertdialog');
  await dialog.getByText('AI Error', { exact: true }).waitFor({ timeout: 15000 });
  await dialog.getByText(/AI Chat Request Failed \(502\)/).waitFor();
  await shot('advisor-error');
  await page.keyboard.press('Escape');

  await box.fill('x'.repeat(2001));
  await box.press('Enter');
  await dialog.getByText('Input Too Long', { exact: true }).waitFor();
  await shot('advisor-input-too-long');
  await page.keyboard.press('Escape');
});
