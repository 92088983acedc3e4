// The pull's cost on the real program against the cloud stand-in: 20,000 changed rows over five
// tables, served in pages of 1,000, gathered, prepared and applied in one write with one batch per
// table. The page's own modules run in Node through Vite, over the core's /ipc commands. Prints
// the pull's time, the peak growth of the script heap while it ran, the pages asked for, and the
// write's savepoints and batches.
// Usage: node bench/sync_pull.mjs   (BUILD_DIR or TAMRIX_BIN picks the program)
import { startCloudFake } from '../tests/fakes/cloud/server.mjs';
import { startPageModuleServer } from './pageModules.mjs';

const TOKEN = 'bench-owner-token';
const RESTAURANT = 'bench-restaurant';
const PAGE_SIZE = 1000;
// Rows per table: 20,000 in all.
const SHAPE = { categories: 500, menu_items: 4500, tables: 200, customers: 4800, orders: 10000 };

// The page's globals, stood in for Node: the window is the global object, web storage a map.
const stored = new Map();
globalThis.window = globalThis;
globalThis.localStorage = {
  getItem: (key) => (stored.has(key) ? stored.get(key) : null),
  setItem: (key, value) => void stored.set(key, String(value)),
  removeItem: (key) => void stored.delete(key),
  clear: () => stored.clear(),
};
const events = new EventTarget();
globalThis.addEventListener ??= events.addEventListener.bind(events);
globalThis.removeEventListener ??= events.removeEventListener.bind(events);
globalThis.dispatchEvent ??= events.dispatchEvent.bind(events);

function cloudRows(now) {
  const at = (n) => now - 3_600_000 + n;
  const rows = {};
  rows.categories = Array.from({ length: SHAPE.categories }, (_, n) => ({ id: `cat_${n}`, restaurant_id: RESTAURANT, name: `Category ${n}`, sort_order: n, updated_at: at(n) }));
  rows.menu_items = Array.from({ length: SHAPE.menu_items }, (_, n) => ({
    id: `dish_${n}`,
    restaurant_id: RESTAURANT,
    category_id: `cat_${n % SHAPE.categories}`,
    name: `Dish ${n}`,
    price: 100 + (n % 300),
    is_veg: n % 2,
    is_available: 1,
    updated_at: at(n),
  }));
  rows.tables = Array.from({ length: SHAPE.tables }, (_, n) => ({ id: `tbl_${n}`, restaurant_id: RESTAURANT, name: `T${n + 1}`, capacity: 4, updated_at: at(n) }));
  rows.customers = Array.from({ length: SHAPE.customers }, (_, n) => ({
    id: `cust_${n}`,
    restaurant_id: RESTAURANT,
    name: `Guest ${n}`,
    phone: String(9_000_000_000 + n),
    total_visits: n % 20,
    updated_at: at(n),
  }));
  rows.orders = Array.from({ length: SHAPE.orders }, (_, n) => ({
    id: `ord_${n}`,
    restaurant_id: RESTAURANT,
    order_number: 100_000 + n,
    status: 'PAID',
    total_amount: 250 + (n % 900),
    payment_mode: 'CASH',
    created_at: at(n),
    updated_at: at(n),
  }));
  return rows;
}

const cloud = await startCloudFake({ port: 0 });
const vite = await startPageModuleServer();
let core;
try {
  const seed = { tokens: { [TOKEN]: RESTAURANT }, pageSize: PAGE_SIZE, rows: cloudRows(Date.now()) };
  await fetch(`${cloud.url}/__control/sync`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(seed) });
  const { startRealCore } = await vite.ssrLoadModule('/src/test/realCore.ts');
  core = await startRealCore({
    config: { syncUrl: cloud.url, apiUrl: cloud.url },
    env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url },
  });
  const { syncService } = await vite.ssrLoadModule('/src/sync/syncService.ts');
  for (const [key, value] of [
    ['auth.token', TOKEN],
    ['auth.restaurant_id', RESTAURANT],
    ['restaurant.id', RESTAURANT],
    ['sync.reconciled_v1', 'true'],
    ['sync.imageFixApplied', 'true'],
    ['sync.historyPullReset.v2', 'true'],
  ]) {
    localStorage.setItem(key, value);
  }
  const quiet = console.log;
  console.log = () => undefined;

  core.clearCalls();
  global.gc?.();
  const baseline = process.memoryUsage().heapUsed;
  let peak = baseline;
  const sampler = setInterval(() => {
    peak = Math.max(peak, process.memoryUsage().heapUsed);
  }, 5);
  const start = performance.now();
  const result = await syncService.incrementalSync();
  const elapsed = performance.now() - start;
  clearInterval(sampler);
  peak = Math.max(peak, process.memoryUsage().heapUsed);
  console.log = quiet;

  if (!result.success) throw new Error(`the pull failed: ${result.error}`);
  const counts = {};
  for (const table of Object.keys(SHAPE)) {
    counts[table] = Number((await core.query(`SELECT COUNT(*) AS n FROM ${table}`))[0].n);
    if (counts[table] !== SHAPE[table]) throw new Error(`${table}: ${counts[table]} of ${SHAPE[table]} rows applied`);
  }
  const pages = cloud.requests('/sync/pull').filter((entry) => entry.query.tables?.startsWith('categories'));
  const savepoints = core.argsOf('db_execute_raw').filter((args) => String(args.sql).startsWith('SAVEPOINT'));
  const pullBatches = core.argsOf('db_batch').filter((args) => args.operations.length > 0 && args.operations.every((op) => op.table in SHAPE));

  console.log(`incrementalSync of ${Object.values(SHAPE).reduce((a, b) => a + b, 0)} cloud rows (${Object.entries(SHAPE).map(([t, n]) => `${t} ${n}`).join(', ')}), real core -> relay -> stand-in`);
  console.log(`  pull time             ${elapsed.toFixed(1)} ms`);
  console.log(`  peak script heap      +${((peak - baseline) / 1024 / 1024).toFixed(1)} MiB over ${(baseline / 1024 / 1024).toFixed(1)} MiB`);
  console.log(`  pages requested       ${pages.length} (${PAGE_SIZE} rows a page)`);
  console.log(`  write savepoints      ${savepoints.length}`);
  console.log(`  table batches         ${pullBatches.length} (${pullBatches.map((args) => `${args.operations[0].table} ${args.operations.length}`).join(', ')})`);
} finally {
  await core?.stop();
  await vite.close();
  await cloud.close();
}
