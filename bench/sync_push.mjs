// The push's cost on the real program against the cloud stand-in. First 5,000 queued rows over
// 1,000 entities (five edits each, several tables) coalesced into signed requests of whole
// entities; then a long offline backlog of 10,000 and of 50,000 queued orders, drained in
// requests of bounded size. The page's own modules run in Node through Vite, over the core's /ipc
// commands; the stand-in runs in a process of its own, so what this process holds is the page's.
// Prints the time of each push (and how much of it the requests were out), the requests' body
// sizes, the number of requests and marking batches, the largest read, and the page's peak heap
// and resident memory during the push.
// Usage: node bench/sync_push.mjs   (BUILD_DIR or TAMRIX_BIN picks the program)
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { join } from 'node:path';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { repoRoot } from '../tests/e2e/support.mjs';
import { startPageModuleServer } from './pageModules.mjs';

const ENTITIES = 1000;
const EDITS = 5;
const TOKEN = 'bench-owner-token';
const RESTAURANT = 'bench-restaurant';
const TABLES = ['orders', 'order_items', 'customers', 'menu_items', 'tables'];
const BACKLOGS = [10_000, 50_000];
const WRITE_SLICE = 5000;
const MiB = 1024 * 1024;

// The page's globals, stood in for Node: the window is the global object, web storage a map.
const stored = new Map();
globalThis.window = globalThis;
globalThis.localStorage = {
  getItem: (key) => (stored.has(key) ? stored.get(key) : null),
  setItem: (key, value) => void stored.set(key, String(value)),
  removeItem: (key) => void stored.delete(key),
  clear: () => stored.clear(),
};

// A full collection before each measured push, so the peak is the push's own.
setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc');

/** The cloud stand-in in a child process; answers its address and a way to stop it. */
async function startCloudProcess() {
  const child = spawn(process.execPath, [join(repoRoot, 'tests/fakes/cloud/server.mjs'), '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  child.stdout.setEncoding('utf8');
  let seen = '';
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const found = /Cloud fake at (\S+)/.exec(seen);
      if (found) resolve(found[1]);
    });
    child.on('exit', (code) => reject(new Error(`the cloud stand-in exited (${code}) before it listened`)));
  });
  const control = async (path, body) => {
    const response = await fetch(`${url}/__control/${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return response.json();
  };
  return {
    url,
    control,
    requests: async (path) => (await control(`log?path=${encodeURIComponent(path)}`)).requests,
    close: async () => {
      if (child.exitCode !== null) return;
      child.kill('SIGTERM');
      await once(child, 'exit');
    },
  };
}

/** Samples the process's heap and resident size while `work` runs; answers the peaks over the start. */
async function measurePeakMemory(work) {
  collectGarbage();
  const start = process.memoryUsage();
  let heap = start.heapUsed;
  let rss = start.rss;
  const sample = () => {
    const now = process.memoryUsage();
    heap = Math.max(heap, now.heapUsed);
    rss = Math.max(rss, now.rss);
  };
  const timer = setInterval(sample, 2);
  try {
    const began = performance.now();
    await work();
    const elapsed = performance.now() - began;
    sample();
    return { elapsed, heap: heap - start.heapUsed, rss: rss - start.rss, heapAtStart: start.heapUsed };
  } finally {
    clearInterval(timer);
  }
}

/** A queued settled order as the billing screen writes it: the whole new row. */
function orderPayload(n, now) {
  return {
    table_id: `table_${n % 40}`,
    table_name: `T${n % 40}`,
    section_name: 'Main Hall',
    order_number: n + 1,
    source: 'DIRECT',
    order_type: 'DINE_IN',
    token_number: null,
    status: 'PAID',
    subtotal: 420 + (n % 50),
    gst_rate: 5,
    gst_amount: 21,
    discount_amount: 0,
    discount_type: null,
    discount_reason: null,
    total_amount: 441 + (n % 50),
    payment_mode: 'UPI',
    staff_id: 'staff_1',
    staff_name: 'Ravi Kumar',
    customer_id: null,
    customer_phone: null,
    covers: 2,
    notes: 'Less spicy, no onion in the dal',
    kot_printed_at: now,
    bill_printed_at: now,
    parent_order_id: null,
    created_at: now,
    updated_at: now,
  };
}

const queueRow = (id, entityType, entityId, operation, payload, createdAt) => ({
  type: 'insert',
  table: 'sync_queue',
  id,
  data: { id, restaurant_id: RESTAURANT, entity_type: entityType, entity_id: entityId, operation, payload: JSON.stringify(payload), created_at: createdAt, synced: 0 },
});

const cloud = await startCloudProcess();
const vite = await startPageModuleServer();
let core;
try {
  const { startRealCore } = await vite.ssrLoadModule('/src/test/realCore.ts');
  core = await startRealCore({
    config: { syncUrl: cloud.url, apiUrl: cloud.url },
    env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url },
  });
  const { syncService } = await vite.ssrLoadModule('/src/sync/syncService.ts');
  // The time the requests are out (the core's relay and the stand-in, whose in-memory model looks
  // rows up one by one and so slows as it fills), told apart from the page's and the queue's work.
  const { d1Client } = await vite.ssrLoadModule('/src/sync/d1Client.ts');
  const post = d1Client.post;
  let requestTime = 0;
  // After each answer a full collection shows what the page still holds at that point (its time
  // is left out of the figures).
  const live = { start: 0, most: 0, collecting: 0 };
  d1Client.post = async (path, body) => {
    const began = performance.now();
    try {
      return await post(path, body);
    } finally {
      const answered = performance.now();
      requestTime += answered - began;
      collectGarbage();
      live.most = Math.max(live.most, process.memoryUsage().heapUsed - live.start);
      live.collecting += performance.now() - answered;
    }
  };
  for (const [key, value] of [
    ['auth.token', TOKEN],
    ['auth.restaurant_id', RESTAURANT],
    ['restaurant.id', RESTAURANT],
    ['sync.reconciled_v1', 'true'],
  ]) {
    localStorage.setItem(key, value);
  }

  // What the page's calls were, counted as they go: the test harness's own record of every call is
  // emptied each time, so it holds nothing that the page would not.
  const seen = { largestRead: 0, markingRows: [] };
  const invoke = core.internals.invoke;
  core.internals.invoke = (cmd, args) => {
    const answer = invoke(cmd, args);
    core.clearCalls();
    if (cmd === 'db_batch') seen.markingRows.push(args.operations.length);
    if (cmd === 'db_execute_raw') {
      Promise.resolve(answer).then((rows) => {
        if (Array.isArray(rows)) seen.largestRead = Math.max(seen.largestRead, rows.length);
      }, () => undefined);
    }
    return answer;
  };

  const pushAndReport = async (label, queued) => {
    await cloud.control('reset', {});
    await cloud.control('sync', { tokens: { [TOKEN]: RESTAURANT } });
    seen.largestRead = 0;
    seen.markingRows = [];
    requestTime = 0;
    collectGarbage();
    Object.assign(live, { start: process.memoryUsage().heapUsed, most: 0, collecting: 0 });
    const measured = await measurePeakMemory(() => syncService.pushPendingChanges());
    const elapsed = measured.elapsed - live.collecting;

    const pushes = await cloud.requests('/sync/push');
    const [left] = await core.query('SELECT COUNT(*) AS n FROM sync_queue WHERE synced = 0');
    if (pushes.length === 0 || pushes.some((push) => push.status !== 200)) throw new Error(`expected accepted pushes, got ${pushes.map((p) => p.status)}`);
    if (Number(left.n) !== 0) throw new Error(`${left.n} rows left unsynced`);
    const sent = pushes.reduce((count, push) => count + Object.values(push.body.changes).reduce((n, list) => n + list.length, 0), 0);
    const bodies = pushes.map((push) => Buffer.byteLength(push.rawBody));
    console.log(`pushPendingChanges of ${label}, real core -> relay -> stand-in`);
    console.log(`  push time             ${elapsed.toFixed(1)} ms (${((elapsed / queued) * 1000).toFixed(1)} µs a queued row)`);
    console.log(`    requests out        ${requestTime.toFixed(1)} ms (relay and stand-in)`);
    console.log(`    page and queue      ${(elapsed - requestTime).toFixed(1)} ms (${(((elapsed - requestTime) / queued) * 1000).toFixed(1)} µs a queued row)`);
    console.log(`  change rows sent      ${sent}`);
    console.log(`  push requests         ${pushes.length} (largest body ${(Math.max(...bodies) / 1024).toFixed(1)} KiB, all ${(bodies.reduce((a, b) => a + b, 0) / MiB).toFixed(1)} MiB)`);
    console.log(`  marking batches       ${seen.markingRows.length} (largest ${Math.max(...seen.markingRows)} rows)`);
    console.log(`  largest queue read    ${seen.largestRead} rows`);
    console.log(`  page peak memory      heap +${(measured.heap / MiB).toFixed(1)} MiB over ${(measured.heapAtStart / MiB).toFixed(1)} MiB at start, resident +${(measured.rss / MiB).toFixed(1)} MiB`);
    console.log(`  page live heap        +${(live.most / MiB).toFixed(1)} MiB at most after a request's answer`);
  };

  // Five edits per entity, written edit by edit as a terminal would: a CREATE, then UPDATEs.
  const now = Date.now();
  const operations = [];
  for (let edit = 0; edit < EDITS; edit += 1) {
    for (let n = 0; n < ENTITIES; n += 1) {
      const payload = edit === 0 ? { name: `Entity ${n}`, status: 'ACTIVE', total_amount: n } : { total_amount: n + edit, note: `edit ${edit}` };
      operations.push(queueRow(`q_${String(edit * ENTITIES + n).padStart(6, '0')}`, TABLES[n % TABLES.length], `e_${n}`, edit === 0 ? 'CREATE' : 'UPDATE', payload, now + edit));
    }
  }
  await core.invoke('db_batch', { operations });
  await pushAndReport(`${ENTITIES * EDITS} queued rows over ${ENTITIES} entities`, ENTITIES * EDITS);

  // A long offline backlog: one CREATE a settled order, each its own entity.
  for (const backlog of BACKLOGS) {
    await core.invoke('db_execute_raw', { sql: 'DELETE FROM sync_queue WHERE rowid >= 0', params: [] });
    const at = Date.now();
    for (let from = 0; from < backlog; from += WRITE_SLICE) {
      const slice = [];
      for (let n = from; n < Math.min(backlog, from + WRITE_SLICE); n += 1) {
        slice.push(queueRow(`qo_${String(n).padStart(6, '0')}`, 'orders', `order_${n}`, 'CREATE', orderPayload(n, at), at + n));
      }
      await core.invoke('db_batch', { operations: slice });
    }
    await pushAndReport(`a backlog of ${backlog.toLocaleString('en-US')} queued orders`, backlog);
  }
} finally {
  await core?.stop();
  await vite.close();
  await cloud.close();
}
