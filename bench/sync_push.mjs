// The push's cost on the real program against the cloud stand-in: 5,000 queued rows over 1,000
// entities (five edits each, several tables) coalesced into one signed request and marked in one
// batch. The page's own modules run in Node through Vite, over the core's /ipc commands. Prints
// the time of one push, the request's body size, and the number of requests and marking batches.
// Usage: node bench/sync_push.mjs   (BUILD_DIR or TAMRIX_BIN picks the program)
import { startCloudFake } from '../tests/fakes/cloud/server.mjs';
import { startPageModuleServer } from './pageModules.mjs';

const ENTITIES = 1000;
const EDITS = 5;
const TOKEN = 'bench-owner-token';
const RESTAURANT = 'bench-restaurant';
const TABLES = ['orders', 'order_items', 'customers', 'menu_items', 'tables'];

// The page's globals, stood in for Node: the window is the global object, web storage a map.
const stored = new Map();
globalThis.window = globalThis;
globalThis.localStorage = {
  getItem: (key) => (stored.has(key) ? stored.get(key) : null),
  setItem: (key, value) => void stored.set(key, String(value)),
  removeItem: (key) => void stored.delete(key),
  clear: () => stored.clear(),
};

const cloud = await startCloudFake({ port: 0 });
const vite = await startPageModuleServer();
let core;
try {
  await fetch(`${cloud.url}/__control/sync`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ tokens: { [TOKEN]: RESTAURANT } }),
  });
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
  ]) {
    localStorage.setItem(key, value);
  }

  // Five edits per entity, written edit by edit as a terminal would: a CREATE, then UPDATEs.
  const now = Date.now();
  const operations = [];
  for (let edit = 0; edit < EDITS; edit += 1) {
    for (let n = 0; n < ENTITIES; n += 1) {
      const id = `q_${String(edit * ENTITIES + n).padStart(6, '0')}`;
      const payload = edit === 0 ? { name: `Entity ${n}`, status: 'ACTIVE', total_amount: n } : { total_amount: n + edit, note: `edit ${edit}` };
      const data = {
        id,
        restaurant_id: RESTAURANT,
        entity_type: TABLES[n % TABLES.length],
        entity_id: `e_${n}`,
        operation: edit === 0 ? 'CREATE' : 'UPDATE',
        payload: JSON.stringify(payload),
        created_at: now + edit,
        synced: 0,
      };
      operations.push({ type: 'insert', table: 'sync_queue', id, data });
    }
  }
  await core.invoke('db_batch', { operations });

  core.clearCalls();
  const start = performance.now();
  await syncService.pushPendingChanges();
  const elapsed = performance.now() - start;

  const pushes = cloud.requests('/sync/push');
  const marking = core.argsOf('db_batch');
  const left = await core.query('SELECT COUNT(*) AS n FROM sync_queue WHERE synced = 0');
  if (pushes.length !== 1 || pushes[0].status !== 200) throw new Error(`expected one accepted push, got ${pushes.map((p) => p.status)}`);
  if (Number(left[0].n) !== 0) throw new Error(`${left[0].n} rows left unsynced`);
  const sent = Object.values(pushes[0].body.changes).reduce((count, list) => count + list.length, 0);

  console.log(`pushPendingChanges of ${ENTITIES * EDITS} queued rows over ${ENTITIES} entities, real core -> relay -> stand-in`);
  console.log(`  push time             ${elapsed.toFixed(1)} ms`);
  console.log(`  request body          ${(Buffer.byteLength(pushes[0].rawBody) / 1024).toFixed(1)} KiB`);
  console.log(`  change rows sent      ${sent}`);
  console.log(`  push requests         ${pushes.length}`);
  console.log(`  marking batches       ${marking.length} (${marking.map((args) => args.operations.length).join(', ')} rows)`);
} finally {
  await core?.stop();
  await vite.close();
  await cloud.close();
}
