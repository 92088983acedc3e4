// The page's own start-up in Chromium against the real program: the start-up indexes, the
// clearance token the page computes, the answer to the close-time flush request, and the heap
// the booted page needs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { UNANSWERED_FLUSH_LOG, eventsReachPage, ipc, openInterface, readLog, startStack, waitFor } from './support.mjs';

const STARTUP_INDEXES = [
  'idx_orders_rest_status',
  'idx_orders_table_status',
  'idx_orders_created',
  'idx_order_items_order',
  'idx_order_items_menu_item',
  'idx_sync_queue_synced',
  'idx_tables_status',
];

const HEAP_BUDGET_BYTES = 96 * 1024 * 1024;

/** Opens the interface and waits until the start-up component has rendered past its ring. */
async function openBootedPage(context, program) {
  const problems = [];
  const page = await openInterface(context, program);
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    const text = message.text();
    if (text.startsWith('Refused to') || text.startsWith('[Global Error]')) problems.push(text);
  });
  await page.waitForFunction(() => {
    const root = document.getElementById('root');
    return root !== null && root.childElementCount > 0 && root.querySelector('.tx-boot') === null;
  });
  return { page, problems };
}

async function indexNames(program) {
  const { status, body } = await ipc(program, 'db_execute_raw', {
    sql: "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'",
    params: [],
  });
  assert.equal(status, 200, JSON.stringify(body));
  return body.map((row) => row.name);
}

// The same steps as the page's security module, run in the page with its runtime settings.
function clearanceTokenInPage(page) {
  return page.evaluate(async () => {
    const nonce = await window.electronAPI.db.getClearanceNonce();
    const configured = window.__TAMRIX_INTERNALS__.config?.pinSalt;
    const salt = typeof configured === 'string' ? configured : 'TamrixClear@12';
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(nonce + salt));
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  });
}

function clearAllInPage(page, token) {
  return page.evaluate(
    (clientHash) => window.electronAPI.db.clearAll(clientHash).then((value) => ({ value }), (error) => ({ error: String(error) })),
    token,
  );
}

test('the booted page creates the seven start-up indexes and stays within its heap budget', async (t) => {
  const { program, browser } = await startStack(t);

  // Five of them come only from the page, so before it loads they are missing.
  assert.ok(!(await indexNames(program)).includes('idx_orders_rest_status'));

  const { page, problems } = await openBootedPage(browser.context, program);
  const names = await waitFor(
    async () => {
      const present = await indexNames(program);
      return STARTUP_INDEXES.every((name) => present.includes(name)) && present;
    },
    { what: 'the seven start-up indexes' },
  );
  for (const name of STARTUP_INDEXES) assert.ok(names.includes(name), `${name} exists`);

  // A reload runs them again; they exist, so nothing fails.
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.querySelector('#root .tx-boot') === null);
  assert.deepEqual(problems, []);

  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  t.diagnostic(`JS heap after boot: ${(usedSize / 1048576).toFixed(1)} MB`);
  assert.ok(usedSize < HEAP_BUDGET_BYTES, `JS heap ${(usedSize / 1048576).toFixed(1)} MB within 96 MB`);
});

for (const [label, env] of [
  ['the built-in salt', {}],
  ['a configured salt', { PIN_SALT: 'site-salt-for-e2e' }],
]) {
  test(`the page's clearance token is accepted once (${label})`, async (t) => {
    // Unset (undefined is left out of the child's environment): an empty PIN_SALT counts as set.
    const { program, browser } = await startStack(t, { env: { PIN_SALT: undefined, VITE_PIN_SALT: undefined, ...env } });
    const { page } = await openBootedPage(browser.context, program);

    const token = await clearanceTokenInPage(page);
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.deepEqual(await clearAllInPage(page, token), { value: true });
    // The nonce was replaced by the wipe: the same token is refused now.
    const again = await clearAllInPage(page, token);
    assert.ok(again.error?.includes('Unauthorized'), JSON.stringify(again));
  });
}

test('SIGTERM: the page itself answers the flush request, so the program ends without waiting out its 3 s', async (t) => {
  const { program, browser } = await startStack(t);

  const { page } = await openBootedPage(browser.context, program);
  const flushLog = [];
  page.on('console', (message) => {
    if (message.text().includes('flush-sync-queue')) flushLog.push(message.text());
  });
  // The page subscribed on its first mount, so it hears the close request once events reach it.
  await eventsReachPage(page);

  const { code, signal } = await program.stop();

  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.deepEqual(flushLog, ['[App] Received flush-sync-queue IPC signal. Flushing sync queue...']);
  // The close logs it when the wait ran out instead of ending at the page's answer.
  assert.doesNotMatch(readLog(program.appData), UNANSWERED_FLUSH_LOG);
});
