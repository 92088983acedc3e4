// The page's bridges in Chromium against the real program: `window.electronAPI` and its
// ready line in the log, its absence on a page the shell did not equip, and the data bridge's
// restaurant-scoped records, batches and serial savepoint writes on `orders`.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { freshDir, ipc, launchBrowser, openInterface, readLog, startProgram, startStack, waitFor } from './support.mjs';

const BRIDGE_LINE = /\] \[INFO\] \[Renderer\] \[Bridge\] .+/g;

function todaysLog(appData) {
  const file = join(appData, 'tamrix-desktop-app', 'logs', `log-${new Date().toISOString().slice(0, 10)}.log`);
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
}

const bridgeLines = (appData) => readLog(appData).match(BRIDGE_LINE) ?? [];

/**
 * Puts the data bridge's database object on `window.__db`. The page preloads the module; its
 * bundled exports are renamed, so the object is picked out by what it can do.
 */
async function exposeDataBridge(page) {
  await page.evaluate(async () => {
    const link = document.querySelector('link[rel="modulepreload"][href*="dbBridge"]');
    if (!link) throw new Error('the page does not preload the data bridge');
    const module = await import(link.href);
    const database = Object.values(module).find(
      (value) => typeof value?.getCollection === 'function' && typeof value?.write === 'function',
    );
    if (!database) throw new Error('the data bridge module exports no database object');
    window.__db = database;
  });
}

/**
 * Waits for the page's own start-up writes through the data bridge, which notify its write
 * listeners too: the indexes it creates and the sync queue's clean-up (its deletes; it records
 * "sync.lastCleanup" when done). A case that counts notifications then counts only its own.
 */
async function startUpWritesDone(page, program) {
  await waitFor(
    async () => {
      const { body } = await ipc(program, 'db_execute_raw', { sql: "SELECT count(*) AS n FROM sqlite_master WHERE type = 'index' AND name = 'idx_tables_status'", params: [] });
      return body?.[0]?.n === 1;
    },
    { what: 'the start-up indexes' },
  );
  await page.waitForFunction(() => localStorage.getItem('sync.lastCleanup') !== null);
}

/** Every order row the core holds, read by a script so no page-side scope applies. */
async function storedOrders(program) {
  const { status, body } = await ipc(program, 'db_query', { table: 'orders', options: { orderBy: { field: 'order_number', direction: 'ASC' } } });
  assert.equal(status, 200, JSON.stringify(body));
  return body;
}

test('the shell-equipped page gets window.electronAPI and logs that its bridge is ready', async (t) => {
  const { program, browser } = await startStack(t);

  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  const shape = await page.evaluate(() =>
    Object.fromEntries(Object.entries(window.electronAPI).map(([name, space]) => [name, Object.keys(space).length])),
  );
  // Run headless the program has no file dialog, so the two file-picking database calls (export and
  // restore) are left out and their screens say they need the desktop window.
  assert.deepEqual(shape, { db: 14, store: 3, printer: 6, net: 2, app: 6, bot: 1, mesh: 4, updater: 7, watchdog: 3 });
  assert.equal(await page.evaluate(() => 'exportBackup' in window.electronAPI.db || 'restoreBackup' in window.electronAPI.db), false);
  assert.equal(await page.evaluate(() => window.electronAPI.app.getVersion()), '2.0.2');

  // The line lands in the day's file named by the UTC date.
  const line = await waitFor(() => todaysLog(program.appData).match(BRIDGE_LINE)?.[0], { what: 'the bridge-ready line' });
  assert.match(line, /\[Renderer\] \[Bridge\] \S/);
  assert.equal(bridgeLines(program.appData).length, 1, 'one page load, one ready line');

  await t.test('a page without the shell internals has no bridge and logs nothing', async () => {
    const bare = await browser.context.newPage();
    // Stands in for a page the shell did not equip: the internals script cannot set its global.
    await bare.addInitScript(() => {
      Object.defineProperty(window, '__TAMRIX_INTERNALS__', { get: () => undefined, set: () => undefined, configurable: false });
    });
    await bare.goto(program.launchUrl, { waitUntil: 'load' });
    await exposeDataBridge(bare);
    assert.equal(await bare.evaluate(() => 'electronAPI' in window), false);
    const refused = await bare.evaluate(() =>
      window.__db.getCollection('orders').query().fetch().then(
        () => 'resolved',
        (error) => error.message,
      ),
    );
    assert.equal(refused, 'Database is not available. Please run this app inside the Tamrix Desktop Shell.');
    // Give a stray log call time to land before concluding there is none.
    await bare.waitForTimeout(500);
    assert.equal(bridgeLines(program.appData).length, 1);
    await bare.close();
  });
});

test('the data bridge round-trips orders scoped to the active restaurant', async (t) => {
  const { program, browser } = await startStack(t);
  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  await exposeDataBridge(page);
  await startUpWritesDone(page, program);

  const ours = await page.evaluate(async () => {
    localStorage.setItem('restaurant.id', 'rest-a');
    const orders = window.__db.getCollection('orders');
    const first = await orders.create((r) => Object.assign(r, { order_number: 1, status: 'ACTIVE', total_amount: 120.5 }));
    const second = await orders.create((r) => Object.assign(r, { id: 'ord-a-2', order_number: 2, status: 'ON_HOLD' }));
    // Another restaurant's row, written on purpose by overriding the defaults.
    await orders.create((r) => Object.assign(r, { id: 'ord-b-1', restaurant_id: 'rest-b', restaurantId: 'rest-b', order_number: 3 }));
    return { first: JSON.parse(JSON.stringify(first)), secondId: second.id };
  });
  assert.match(ours.first.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(ours.first.tableName, 'orders');
  assert.equal(ours.first.restaurant_id, 'rest-a');
  assert.equal(typeof ours.first.created_at, 'number');
  assert.equal(ours.secondId, 'ord-a-2');

  const stored = await storedOrders(program);
  assert.deepEqual(
    stored.map((row) => [row.order_number, row.restaurant_id, row.status]),
    [
      [1, 'rest-a', 'ACTIVE'],
      [2, 'rest-a', 'ON_HOLD'],
      [3, 'rest-b', 'ACTIVE'],
    ],
  );
  assert.equal(stored[0].total_amount, 120.5);

  const reads = await page.evaluate(async (firstId) => {
    const orders = window.__db.getCollection('orders');
    const numbers = (rows) => rows.map((row) => row.order_number);
    const sortDesc = { type: 'sortBy', field: 'order_number', direction: 'DESC' };
    return {
      scoped: numbers(await orders.query(sortDesc).fetch()),
      statusIn: numbers(await orders.query({ type: 'where', field: 'status', operator: 'in', value: ['ON_HOLD'] }).fetch()),
      limited: numbers(await orders.query(sortDesc, { type: 'limit', value: 1 }).fetch()),
      // Naming the restaurant reads another restaurant's rows on purpose.
      other: numbers(await orders.query({ type: 'where', field: 'restaurant_id', operator: 'eq', value: 'rest-b' }).fetch()),
      // A restaurant condition inside a group does not lift the scope.
      grouped: numbers(
        await orders
          .query({ type: 'or', conditions: [{ type: 'where', field: 'restaurant_id', operator: 'eq', value: 'rest-b' }, { type: 'where', field: 'order_number', operator: 'eq', value: 1 }] })
          .fetch(),
      ),
      count: await orders.query().fetchCount(),
      foundFirst: (await orders.find(firstId)).total_amount,
      // A lookup by id is not scoped.
      foundOther: (await orders.find('ord-b-1')).restaurant_id,
      missing: await orders.find('ord-none').then(() => 'found', (error) => error.message),
    };
  }, ours.first.id);
  assert.deepEqual(reads, {
    scoped: [2, 1],
    statusIn: [2],
    limited: [2],
    other: [3],
    grouped: [1],
    count: 2,
    foundFirst: 120.5,
    foundOther: 'rest-b',
    missing: 'Record not found in orders for id ord-none',
  });

  await t.test('records update and delete themselves', async () => {
    const outcome = await page.evaluate(async (firstId) => {
      const orders = window.__db.getCollection('orders');
      const first = await orders.find(firstId);
      const before = first.updated_at;
      await new Promise((resolve) => setTimeout(resolve, 5));
      await first.update((r) => {
        r.status = 'BILLED';
      });
      const reread = await orders.find(firstId);
      const second = await orders.find('ord-a-2');
      const softly = await second.markAsDeleted();
      const afterSoft = await orders.find('ord-a-2').then(() => 'found', (error) => error.message);
      const other = await orders.find('ord-b-1');
      const hard = await other.destroyPermanently();
      return {
        status: reread.status,
        touched: reread.updated_at > before,
        softly,
        afterSoft,
        hard,
        count: await orders.query().fetchCount(),
      };
    }, ours.first.id);
    assert.deepEqual(outcome, {
      status: 'BILLED',
      touched: true,
      softly: true,
      afterSoft: 'Record not found in orders for id ord-a-2',
      hard: true,
      count: 1,
    });
    const rows = await ipc(program, 'db_execute_raw', { sql: 'SELECT id, deleted_at FROM orders ORDER BY order_number', params: [] });
    assert.deepEqual(
      rows.body.map((row) => [row.id, typeof row.deleted_at]),
      [
        [ours.first.id, 'object'],
        ['ord-a-2', 'number'],
      ],
      'the soft delete keeps the row with its deletion time; the hard one removes it',
    );
  });

  await t.test('a batch sends prepared creates, an update and a bare record as one command', async () => {
    const outcome = await page.evaluate(async (firstId) => {
      const database = window.__db;
      const orders = database.getCollection('orders');
      let notified = 0;
      const stop = database.onWrite(() => (notified += 1));
      const first = await orders.find(firstId);
      const doomed = await orders.create((r) => Object.assign(r, { id: 'ord-doomed', order_number: 12 }));
      const answer = await database.batch(
        orders.prepareCreate((r) => Object.assign(r, { id: 'ord-batch-1', order_number: 10 })),
        // A record with no restaurant gets the active one.
        [orders.prepareCreate((r) => Object.assign(r, { id: 'ord-batch-2', order_number: 11, restaurant_id: '', restaurantId: '' }))],
        [[first.prepareUpdate((r) => (r.status = 'COMPLETED'))]],
        doomed,
      );
      stop();
      return {
        answer,
        notified,
        untouchedOriginal: first.status,
        numbers: (await orders.query({ type: 'sortBy', field: 'order_number', direction: 'ASC' }).fetch()).map((r) => [r.order_number, r.status]),
      };
    }, ours.first.id);
    assert.deepEqual(outcome, {
      answer: true,
      notified: 1,
      untouchedOriginal: 'BILLED',
      numbers: [
        [1, 'COMPLETED'],
        [10, 'ACTIVE'],
        [11, 'ACTIVE'],
      ],
    });
    const filled = (await storedOrders(program)).find((row) => row.id === 'ord-batch-2');
    assert.equal(filled.restaurant_id, 'rest-a');
  });

  await t.test('a batch with a failing operation changes nothing', async () => {
    const before = await storedOrders(program);
    const outcome = await page.evaluate(async () => {
      const database = window.__db;
      const orders = database.getCollection('orders');
      return database
        .batch(
          orders.prepareCreate((r) => Object.assign(r, { id: 'ord-half', order_number: 20 })),
          database.getCollection('no_such_table').prepareCreate((r) => (r.name = 'x')),
        )
        .then(() => 'resolved', (error) => String(error?.message ?? error));
    });
    assert.notEqual(outcome, 'resolved');
    assert.deepEqual(await storedOrders(program), before);
  });
});

test('page writes run one after another, and a failing write leaves no rows', async (t) => {
  const appData = freshDir('appdata');
  let program = await startProgram({ appData });
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    program.cleanup();
    rmSync(appData, { recursive: true, force: true });
  });
  const page = await openInterface(browser.context, program);
  await page.waitForFunction(() => window.electronAPI != null);
  await exposeDataBridge(page);
  await startUpWritesDone(page, program);
  await page.waitForTimeout(200);

  const outcome = await page.evaluate(async () => {
    localStorage.setItem('restaurant.id', 'rest-a');
    const database = window.__db;
    const orders = database.getCollection('orders');
    const steps = [];
    // The page's own background writes (start-up reconciling, the sync store) finish first.
    await database.write(async () => undefined);
    database.onWrite(() => steps.push('notified'));

    // Writes 0..5, all started at once; each makes two rows with a wait for the core between.
    // Write 1 throws after its first row, write 3 is refused by the core after its first row,
    // write 4 holds a nested write that runs inline.
    const writeOf = (n) =>
      database.write(async () => {
        steps.push(`start ${n}`);
        await orders.create((r) => Object.assign(r, { id: `w${n}-a`, order_number: n * 10 + 1 }));
        if (n === 1) throw new Error('write 1 gave up');
        if (n === 3) await database.getCollection('no_such_table').create((r) => (r.name = 'x'));
        if (n === 4) await database.write(() => orders.create((r) => Object.assign(r, { id: 'w4-nested', order_number: 45 })));
        await orders.create((r) => Object.assign(r, { id: `w${n}-b`, order_number: n * 10 + 2 }));
        steps.push(`end ${n}`);
        return n;
      });
    const settled = await Promise.allSettled([0, 1, 2, 3, 4, 5].map(writeOf));
    return {
      steps: [...steps],
      results: settled.map((s) => (s.status === 'fulfilled' ? s.value : `failed: ${s.reason?.message ?? s.reason}`)),
      // The queue keeps working after the failures.
      after: await database.write(() => orders.query().fetchCount()),
    };
  });

  // In call order, never overlapping; only a successful outermost write tells the listeners.
  assert.deepEqual(outcome.steps, [
    ...['start 0', 'end 0', 'notified'],
    'start 1',
    ...['start 2', 'end 2', 'notified'],
    'start 3',
    ...['start 4', 'end 4', 'notified'],
    ...['start 5', 'end 5', 'notified'],
  ]);
  assert.equal(outcome.results[1], 'failed: write 1 gave up');
  assert.match(String(outcome.results[3]), /^failed: /);
  assert.deepEqual([outcome.results[0], outcome.results[2], outcome.results[4], outcome.results[5]], [0, 2, 4, 5]);
  const expectedIds = ['w0-a', 'w0-b', 'w2-a', 'w2-b', 'w4-a', 'w4-b', 'w4-nested', 'w5-a', 'w5-b'];
  assert.equal(outcome.after, expectedIds.length);
  assert.deepEqual((await storedOrders(program)).map((row) => row.id).sort(), expectedIds);

  // Every savepoint was released: what the page wrote survives the program's end.
  await page.close();
  const ended = await program.stop();
  assert.equal(ended.code, 0);
  program = await startProgram({ appData });
  assert.deepEqual((await storedOrders(program)).map((row) => row.id).sort(), expectedIds);
});
