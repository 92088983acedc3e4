// The kitchen display and the lobby token board in the real program: the empty kitchen, three
// seeded orders (fresh, late and urgent), "Ready" then "Serve" on one of them writing the lines'
// kitchen status with their queued sync rows, and the token board with a billed and a running
// order, the running one moving to the ready column once billed. Screenshots of each state.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { artifactsDir, ipc, openInterface, signInStaff, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'r-e2e-kitchen';
const MIN = 60_000;
// The page's clock starts at noon today: the token board shows orders since 06:00 and the
// kitchen grades cards by age, so orders seeded minutes before "now" must not fall before the
// board's day start whenever the suite happens to run (between 06:00 and 06:16 they did).
const NOON = new Date(new Date().setHours(12, 0, 0, 0)).getTime();
/** The page's time now: noon plus the real time since the page's clock started there. */
let clockStartedAt = Date.now();
const pageNow = () => NOON + (Date.now() - clockStartedAt);

let stack;
let program;
let browser;
let page;

async function sql(statement, params = []) {
  const { status, body } = await ipc(program, 'db_execute_raw', { sql: statement, params });
  assert.equal(status, 200, JSON.stringify(body));
  return body;
}

let seq = 0;
/** One order with its lines ([id, name, quantity, notes]), created `minutesAgo` minutes ago. */
async function seedOrder(id, minutesAgo, fields, lines) {
  seq += 1;
  const at = pageNow() - minutesAgo * MIN;
  const operations = [
    {
      type: 'insert',
      table: 'orders',
      id,
      data: { id, restaurant_id: RESTAURANT, status: 'ACTIVE', order_number: 26121400000 + seq, daily_seq: seq, order_type: 'DINE_IN', table_name: 'T-1', subtotal: 200, total_amount: 210, created_at: at, updated_at: at, ...fields },
    },
    ...lines.map(([lineId, name, quantity, notes]) => ({
      type: 'insert',
      table: 'order_items',
      id: lineId,
      data: { id: lineId, restaurant_id: RESTAURANT, order_id: id, menu_item_id: `m-${lineId}`, name, price: 100, quantity, notes: notes ?? null, kot_printed: 0, created_at: at, updated_at: at },
    })),
  ];
  const { status, body } = await ipc(program, 'db_batch', { operations });
  assert.equal(status, 200, JSON.stringify(body));
  return seq;
}

const lineStates = (orderId) => sql('SELECT id, kot_status, kot_printed FROM order_items WHERE order_id = ? ORDER BY id', [orderId]);
/** The newest queued UPDATE payload of each line (the queue may compact several into one). */
async function latestQueued(lineIds) {
  const rows = await sql(
    `SELECT entity_id, payload FROM sync_queue WHERE entity_type = 'order_items' AND operation = 'UPDATE' AND entity_id IN (${lineIds.map(() => '?').join(',')}) ORDER BY rowid`,
    lineIds,
  );
  const latest = {};
  for (const row of rows) latest[row.entity_id] = JSON.parse(row.payload);
  return latest;
}

const shot = (name) => page.screenshot({ path: join(artifactsDir, `${name}.png`) });
const open = async (path) => {
  await page.evaluate((hash) => (location.hash = hash), `#${path}`);
};
const card = (number) => page.getByRole('article', { name: `Order #${number}` });

before(async () => {
  stack = await startStack(null);
  ({ program, browser } = stack);
  page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  // Installed before the sign-in's reload, so the page starts on it; it then runs as real time does.
  await page.clock.install({ time: NOON });
  clockStartedAt = Date.now();
  await signInStaff(page, { restaurant: RESTAURANT });
});

after(() => stack?.stop());

test('kitchen display: empty, three ages of card, then "Ready" and "Serve" with their sync rows', async () => {
  await open('/kds');
  await page.getByText('Kitchen is Clear!').waitFor();
  await shot('kds-empty');

  const fresh = await seedOrder('kds-fresh', 2, {}, [
    ['kds-fresh-a', 'Paneer Butter Masala', 2, 'less spicy'],
    ['kds-fresh-b', 'Butter Naan', 4],
  ]);
  const late = await seedOrder('kds-late', 9, { order_type: 'TAKEAWAY', token_number: '12' }, [['kds-late-a', 'Chicken Biryani', 1]]);
  const urgent = await seedOrder('kds-urgent', 16, { source: 'APP', table_name: 'T-4' }, [
    ['kds-urgent-a', 'Veg Hakka Noodles', 1],
    ['kds-urgent-b', 'Masala Chai', 2, 'no sugar'],
  ]);
  await page.getByRole('button', { name: 'Refresh KDS grid' }).click();
  await card(urgent).waitFor();
  await waitFor(async () => (await page.getByTestId('kds-card').count()) === 3, { what: 'three cards' });
  assert.deepEqual(
    await page.getByTestId('kds-card').evaluateAll((cards) => cards.map((c) => [c.getAttribute('aria-label'), c.dataset.urgency])),
    [
      [`Order #${urgent}`, 'urgent'],
      [`Order #${late}`, 'late'],
      [`Order #${fresh}`, 'normal'],
    ],
  );
  await page.getByRole('button', { name: 'All (3)' }).waitFor();
  await shot('kds-cards');

  // "Ready" from the keyboard: every line ready and marked sent, one queued row each
  await card(fresh).getByRole('button', { name: 'Ready' }).focus();
  await page.keyboard.press('Enter');
  await waitFor(async () => (await lineStates('kds-fresh')).every((line) => line.kot_status === 'READY'), { what: 'the lines READY' });
  assert.deepEqual(
    (await lineStates('kds-fresh')).map((line) => line.kot_printed),
    [1, 1],
  );
  assert.deepEqual(await latestQueued(['kds-fresh-a', 'kds-fresh-b']), {
    'kds-fresh-a': { kot_status: 'READY', kot_printed: 1 },
    'kds-fresh-b': { kot_status: 'READY', kot_printed: 1 },
  });
  await waitFor(async () => (await card(fresh).locator('.kds-item--ready').count()) === 2, { what: 'the lines struck through' });
  await shot('kds-ready');

  // "Serve" clears the card and queues the served state
  await card(fresh).getByRole('button', { name: 'Serve' }).click();
  await waitFor(async () => (await lineStates('kds-fresh')).every((line) => line.kot_status === 'SERVED'), { what: 'the lines SERVED' });
  await waitFor(async () => (await card(fresh).count()) === 0, { what: 'the served card gone' });
  const served = await latestQueued(['kds-fresh-a', 'kds-fresh-b']);
  assert.deepEqual(
    Object.values(served).map((payload) => payload.kot_status),
    ['SERVED', 'SERVED'],
  );
  await page.getByRole('button', { name: 'All (2)' }).waitFor();
});

test('token board: a billed order is ready to collect, a running one moves there once billed', async () => {
  await seedOrder('tok-billed', 6, { status: 'BILLED', order_type: 'TAKEAWAY', token_number: '42' }, [['tok-billed-a', 'Masala Dosa', 1]]);
  await seedOrder('tok-running', 3, { order_type: 'TAKEAWAY', token_number: '43' }, [['tok-running-a', 'Idli Vada', 2]]);
  await open('/tokens');
  const ready = page.getByRole('region', { name: 'READY TO COLLECT' });
  const preparing = page.getByRole('region', { name: 'PREPARING' });
  await ready.getByText('42', { exact: true }).waitFor();
  await preparing.getByText('43', { exact: true }).waitFor();
  await page.getByText('COLLECT NOW').first().waitFor();
  await shot('tokens-board');

  await sql("UPDATE orders SET status = 'BILLED', updated_at = ? WHERE id = 'tok-running'", [pageNow()]);
  await ready.getByText('43', { exact: true }).waitFor({ timeout: 15000 });
  assert.equal(await preparing.getByText('43', { exact: true }).count(), 0);
});
