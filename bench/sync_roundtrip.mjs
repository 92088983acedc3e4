// The sync worker client's cost: signing one request alone (the page's own signing module, run
// in Node's Web Crypto through Vite), and one signed pull round trip in Chromium against the real
// program, through the core's `net_request` relay to the cloud stand-in, which checks the
// signature. Prints p50 and p95 of each.
// Usage: node bench/sync_roundtrip.mjs   (BUILD_DIR picks the build, default "build")
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { startCloudFake } from '../tests/fakes/cloud/server.mjs';
import { launchBrowser, openInterface, repoRoot, startProgram } from '../tests/e2e/support.mjs';

const SIGNINGS = 5000;
const PULLS = 300;
const TOKEN = 'bench-owner-token';
const RESTAURANT = 'bench-restaurant';
const PULL = `/sync/pull?since=0&tables=orders,tables&restaurant_id=${RESTAURANT}`;

function summarise(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { p50: at(0.5), p95: at(0.95) };
}

/** Signing alone: the page's module loaded through Vite, with web storage stood in by a map. */
async function measureSigning() {
  const stored = new Map([['auth.token', TOKEN]]);
  globalThis.localStorage = {
    getItem: (key) => stored.get(key) ?? null,
    setItem: (key, value) => stored.set(key, String(value)),
    removeItem: (key) => stored.delete(key),
  };
  const { createServer } = createRequire(join(repoRoot, 'web/package.json'))('vite');
  const vite = await createServer({
    root: join(repoRoot, 'web'),
    configFile: false,
    logLevel: 'silent',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false },
  });
  try {
    const { signSyncRequest } = await vite.ssrLoadModule('/src/sync/syncSignature.ts');
    const body = JSON.stringify({ changes: { orders: Array.from({ length: 20 }, (_, i) => ({ id: `o${i}`, total_amount: i })) } });
    for (let i = 0; i < 200; i += 1) await signSyncRequest('/sync/push', body); // warm-up
    const times = [];
    for (let i = 0; i < SIGNINGS; i += 1) {
      const start = performance.now();
      const headers = await signSyncRequest('/sync/push', body);
      times.push(performance.now() - start);
      if (!headers['X-Sync-Signature']) throw new Error('signing failed');
    }
    return summarise(times);
  } finally {
    await vite.close();
  }
}

async function measurePulls() {
  const cloud = await startCloudFake({ port: 0 });
  const program = await startProgram({ env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url } });
  const browser = await launchBrowser({ motion: 'full' });
  try {
    await fetch(`${cloud.url}/__control/sync`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({
        tokens: { [TOKEN]: RESTAURANT },
        rows: {
          orders: Array.from({ length: 50 }, (_, i) => ({ id: `o${i}`, restaurant_id: RESTAURANT, order_number: 1000 + i, total_amount: 100 + i })),
          tables: Array.from({ length: 12 }, (_, i) => ({ id: `t${i}`, restaurant_id: RESTAURANT, name: `T${i + 1}` })),
        },
      }),
    });
    const page = await openInterface(browser.context, program);
    const times = await page.evaluate(
      async ({ pulls, path, token, restaurant }) => {
        localStorage.setItem('auth.token', token);
        localStorage.setItem('restaurant.id', restaurant);
        const link = document.querySelector('link[rel="modulepreload"][href*="assets/api-"]');
        const module = await import(link.href);
        const client = Object.values(module).find(
          (value) => typeof value?.get === 'function' && typeof value?.patch === 'function' && value.put === undefined,
        );
        for (let i = 0; i < 30; i += 1) await client.get(path); // warm-up
        const measured = [];
        for (let i = 0; i < pulls; i += 1) {
          const start = performance.now();
          const answer = await client.get(path);
          measured.push(performance.now() - start);
          if (answer.orders.length !== 50) throw new Error('short pull');
        }
        return measured;
      },
      { pulls: PULLS, path: PULL, token: TOKEN, restaurant: RESTAURANT },
    );
    const refused = cloud.requests('/sync/pull').filter((entry) => entry.status !== 200).length;
    if (refused > 0) throw new Error(`${refused} pulls were refused`);
    return summarise(times);
  } finally {
    await browser.close();
    await program.stop();
    program.cleanup();
    await cloud.close();
  }
}

const ms = (value) => `${value.toFixed(3)} ms`;
const signing = await measureSigning();
console.log('signSyncRequest of a 20-row push body (SHA-256 key, HMAC-SHA-256), Node Web Crypto');
console.log(`  signing p50           ${ms(signing.p50)}`);
console.log(`  signing p95           ${ms(signing.p95)}`);
const pulls = await measurePulls();
console.log('d1Client.get of a signed pull (50 orders, 12 tables), page -> core relay -> stand-in -> page');
console.log(`  round trip p50        ${ms(pulls.p50)}`);
console.log(`  round trip p95        ${ms(pulls.p95)}`);
