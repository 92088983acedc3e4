// Every write lands or fails on its own, in the real program: a transaction belongs to the page
// that opened it. A page that reloads mid-write leaves nothing open behind it (the next
// acknowledged insert is committed and survives SIGKILL); a hub push that lands during a page
// write that then fails keeps its rows; a write whose socket drops midway fails whole; a
// background pull overlapping a cashier's write that fails keeps its rows and its cursor; the
// export pressed during a page write succeeds once the write ends. The hub listens on port 8090:
// its case holds the machine-wide lock for that port.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import { evaluateWithExports, ipc, openBarePage, openInterface, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'r-own';
const HUB_PORT = 8090;

/** What another process reading tamrix.db sees: committed rows only. */
function outsideCount(program, sql) {
  const file = join(program.appData, 'tamrix-desktop-app', 'tamrix.db');
  return Number(execFileSync('sqlite3', [file, sql], { encoding: 'utf8' }).trim());
}

const expense = (id) => ({ id, restaurant_id: RESTAURANT, label: 'Milk', amount: 40, date: '2026-12-14', created_at: Date.now() });

/** A raw statement through the page's own bridge (its socket, or POST /ipc on its channel). */
const pageRaw = (page, sql) => page.evaluate((sql) => window.electronAPI.db.executeRaw(sql, []), sql);

test('a transaction belongs to the page that opened it', async (t) => {
  const exportPath = join(tmpdir(), `tamrix-own-export-${process.pid}.sqlite`);
  t.after(() => rmSync(exportPath, { force: true }));
  const { program, browser } = await startStack(t, { env: { TAMRIX_TEST_DIALOG_ANSWER: exportPath }, hubPort: true });
  let page = await openInterface(browser.context, program);
  await page.evaluate((restaurant) => localStorage.setItem('restaurant.id', restaurant), RESTAURANT);

  await t.test('a page that reloads mid-write leaves nothing open: the next insert is committed at once', async () => {
    // A write of the page's own, through its data bridge: it opens only once the page's start-up
    // writes have ended, so it is the outermost (a savepoint sent past the bridge could open inside
    // one of them and be committed with it). It inserts, then never ends.
    await evaluateWithExports(
      page,
      (exports, row) => {
        const database = exports.find((value) => typeof value?.getCollection === 'function' && typeof value?.writeAlone === 'function');
        if (!database) throw new Error('the page does not load the data bridge');
        return new Promise((inserted, failed) => {
          database
            .write(async (tx) => {
              await tx.executeRaw('INSERT INTO expenses (id, restaurant_id, label, amount, date, created_at) VALUES (?, ?, ?, ?, ?, ?)', [
                row.id, row.restaurant_id, row.label, row.amount, row.date, row.created_at,
              ]);
              inserted();
              await new Promise(() => undefined);
            })
            .catch(failed);
        });
      },
      expense('exp-abandoned'),
    );
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.electronAPI != null);

    // Written as the page writes (its data bridge queues it behind the write the new load may have
    // open for itself); acknowledged means committed: an outside reader sees it at once.
    await evaluateWithExports(
      page,
      (exports, row) => {
        const database = exports.find((value) => typeof value?.getCollection === 'function' && typeof value?.writeAlone === 'function');
        if (!database) throw new Error('the page does not load the data bridge');
        return database.getCollection('expenses').create((record) => Object.assign(record, row)).then(() => undefined);
      },
      expense('exp-after-reload'),
    );
    assert.equal(outsideCount(program, "SELECT COUNT(*) FROM expenses WHERE id = 'exp-after-reload'"), 1);
    assert.equal(outsideCount(program, "SELECT COUNT(*) FROM expenses WHERE id = 'exp-abandoned'"), 0);
    assert.match(program.output().stdout + readLogSafe(program), /Rolled back a transaction left open by a page/);
  });

  await t.test('a hub push that lands during a page write that then fails keeps its rows', async () => {
    const started = await ipc(program, 'mesh_start_server', { port: HUB_PORT });
    assert.equal(started.status, 200, JSON.stringify(started.body));
    assert.equal(started.body.success, true, JSON.stringify(started.body));

    const pairing = await ipc(program, 'mesh_get_pairing_token');
    assert.equal(pairing.status, 200, JSON.stringify(pairing.body));
    const token = typeof pairing.body === 'string' ? pairing.body : pairing.body.token;

    await pageRaw(page, 'SAVEPOINT sp_page');
    await page.evaluate((row) => window.electronAPI.db.insert('expenses', row), expense('exp-page-failed'));
    const now = Date.now();
    const pushed = fetch(`http://127.0.0.1:${HUB_PORT}/api/mesh/push`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'x-mesh-auth-token': token },
      body: JSON.stringify({
        orders: [{ id: 'o-hub', restaurant_id: RESTAURANT, order_number: 77, status: 'ACTIVE', total_amount: 90, created_at: now, updated_at: now }],
        orderItems: [],
      }),
    });
    // The page's write fails and rolls back while the push waits for it.
    await pageRaw(page, 'ROLLBACK TO sp_page');
    await pageRaw(page, 'RELEASE sp_page');
    const answer = await pushed;
    assert.equal(answer.status, 200, await answer.text());
    assert.equal(outsideCount(program, "SELECT COUNT(*) FROM orders WHERE id = 'o-hub'"), 1);
    assert.equal(outsideCount(program, "SELECT COUNT(*) FROM expenses WHERE id = 'exp-page-failed'"), 0);
    assert.equal((await ipc(program, 'mesh_stop_server')).status, 200);
  });

  await t.test('a script call made during a page write waits for it instead of joining it', async () => {
    await pageRaw(page, 'SAVEPOINT sp_script');
    const scripted = ipc(program, 'db_insert', { table: 'expenses', data: expense('exp-script') });
    await pageRaw(page, 'ROLLBACK TO sp_script');
    await pageRaw(page, 'RELEASE sp_script');
    assert.equal((await scripted).status, 200);
    assert.equal(outsideCount(program, "SELECT COUNT(*) FROM expenses WHERE id = 'exp-script'"), 1);
  });

  await t.test('the export pressed during a page write succeeds once the write ends, on the first press', async () => {
    await pageRaw(page, 'SAVEPOINT sp_export');
    await page.evaluate((row) => window.electronAPI.db.insert('expenses', row), expense('exp-in-export'));
    const exported = page.evaluate(() => window.electronAPI.db.exportBackup());
    await pageRaw(page, 'RELEASE sp_export');
    const result = await exported;
    assert.equal(result.success, true, JSON.stringify(result));
    const copied = Number(execFileSync('sqlite3', [exportPath, "SELECT COUNT(*) FROM expenses WHERE id = 'exp-in-export'"], { encoding: 'utf8' }).trim());
    assert.equal(copied, 1);
  });

  await t.test('a write whose socket drops midway fails whole: its later steps are refused, not committed', async () => {
    // A page with no interface beside it, whose socket the test can close.
    await browser.context.addInitScript(() => {
      const Native = window.WebSocket;
      window.__sockets = [];
      window.WebSocket = class extends Native {
        constructor(...args) {
          super(...args);
          window.__sockets.push(this);
        }
      };
    });
    const bare = await openBarePage(browser.context, program);
    const call = (cmd, args) =>
      bare.evaluate(({ cmd, args }) => window.__TAMRIX_INTERNALS__.invoke(cmd, args).then(() => 'done', (error) => String(error)), { cmd, args });
    assert.equal(await call('db_execute_raw', { sql: 'SAVEPOINT sp_cut', params: [] }), 'done');
    assert.equal(await call('db_insert', { table: 'expenses', data: expense('exp-cut-first') }), 'done');
    const rollbacks = () => ((program.output().stdout + readLogSafe(program)).match(/Rolled back a transaction left open by a page whose connection closed/g) ?? []).length;
    const before = rollbacks();
    await bare.evaluate(() => window.__sockets.forEach((socket) => socket.close()));
    await waitFor(() => rollbacks() > before, { what: 'the core rolling back the write of the page whose socket closed' });

    // The rest of the write goes over POST: refused, where it used to be committed on its own.
    assert.match(await call('db_insert', { table: 'expenses', data: expense('exp-cut-second') }), /rolled back by the core/);
    assert.match(await call('db_execute_raw', { sql: 'RELEASE sp_cut', params: [] }), /rolled back by the core/);
    await call('db_execute_raw', { sql: 'ROLLBACK TO sp_cut', params: [] });
    assert.equal(await call('db_insert', { table: 'expenses', data: expense('exp-after-cut') }), 'done');
    assert.equal(outsideCount(program, "SELECT COUNT(*) FROM expenses WHERE id IN ('exp-cut-first', 'exp-cut-second')"), 0);
    assert.equal(outsideCount(program, "SELECT COUNT(*) FROM expenses WHERE id = 'exp-after-cut'"), 1);
    await bare.close();
  });

  await t.test('an acknowledged insert survives SIGKILL', async () => {
    // Also after the export and the outside reads above: a copy that cost the program its lock on the
    // file let an outside reader fold and delete the log the program then went on writing into.
    await page.evaluate((row) => window.electronAPI.db.insert('expenses', row), expense('exp-before-kill'));
    program.child.kill('SIGKILL');
    await program.exited;
    assert.equal(outsideCount(program, "SELECT COUNT(*) FROM expenses WHERE id IN ('exp-after-reload', 'exp-before-kill')"), 2);
    page = null;
  });
});

/** The cloud holds one category and one dish for the owner's restaurant. */
async function seedPulledMenu(cloud, token) {
  const answer = await fetch(`${cloud.url}/__control/sync`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      tokens: { [token]: RESTAURANT },
      restaurants: [{ id: RESTAURANT, name: 'Spice Route' }],
      rows: {
        categories: [{ id: 'cat-pulled', restaurant_id: RESTAURANT, name: 'Starters', sort_order: 1 }],
        menu_items: [{ id: 'dish-pulled', restaurant_id: RESTAURANT, category_id: 'cat-pulled', name: 'Paneer Tikka', price: 240, is_veg: 1, is_available: 1 }],
      },
    }),
  });
  assert.equal(answer.status, 200, await answer.text());
}

test('a background pull overlapping a cashier write that fails keeps its rows and its cursor', async (t) => {
  const token = 'e2e-own-owner-token';
  const { program, browser } = await startStack(t, { cloud: true, beforeProgram: (stack) => seedPulledMenu(stack.cloud, token) });
  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
  await page.evaluate(
    ({ token, restaurant }) => {
      localStorage.setItem('auth.token', token);
      localStorage.setItem('auth.restaurant_id', restaurant);
      localStorage.setItem('restaurant.id', restaurant);
      localStorage.setItem('sync.reconciled_v1', 'true');
    },
    { token, restaurant: RESTAURANT },
  );

  // The cashier's write opens and holds; the pull starts and reaches its write while it is open.
  await evaluateWithExports(page, (exports) => {
    const database = exports.find((value) => typeof value?.getCollection === 'function' && typeof value?.writeAlone === 'function');
    const sync = exports.find((value) => typeof value?.fullSync === 'function' && typeof value?.fastSyncOrders === 'function');
    if (!database || !sync) throw new Error('the page does not load the data bridge and the sync service');
    const writeAlone = database.writeAlone;
    database.writeAlone = function (...args) {
      window.__pullAtItsWrite = true;
      return writeAlone.apply(this, args);
    };
    const held = new Promise((resolve) => (window.__failCashierWrite = resolve));
    window.__cashier = database
      .write(async () => {
        await database.getCollection('expenses').create((row) => Object.assign(row, { id: 'exp-cashier', label: 'Milk', amount: 40, date: '2026-12-14' }));
        await held;
        throw new Error('Cannot edit a paid order');
      })
      .then(
        () => 'saved',
        (error) => error.message,
      );
    window.__pull = sync.forceFullSync();
  });
  await page.waitForFunction(() => window.__pullAtItsWrite === true);
  await page.evaluate(() => window.__failCashierWrite());

  assert.equal(await page.evaluate(() => window.__cashier), 'Cannot edit a paid order');
  assert.deepEqual(await page.evaluate(() => window.__pull), { success: true });
  assert.equal(outsideCount(program, "SELECT COUNT(*) FROM expenses WHERE id = 'exp-cashier'"), 0);
  assert.equal(outsideCount(program, "SELECT COUNT(*) FROM categories WHERE id = 'cat-pulled'"), 1);
  assert.equal(outsideCount(program, "SELECT COUNT(*) FROM menu_items WHERE id = 'dish-pulled'"), 1);
  // The cursor moved past rows that are really stored: the next pull asks from it, and nothing is missing.
  const cursor = Number(await page.evaluate(() => localStorage.getItem('d1.lastPullAt')));
  assert.ok(cursor > 0, 'the cursor is stored');
});

function readLogSafe(program) {
  try {
    const day = new Date().toISOString().slice(0, 10);
    return execFileSync('cat', [join(program.appData, 'tamrix-desktop-app', 'logs', `log-${day}.log`)], { encoding: 'utf8' });
  } catch {
    return '';
  }
}
