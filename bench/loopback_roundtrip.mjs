// The command bridge end to end: a one-row db_query sent from the page in Chromium through the
// loopback host to the core and back. Prints the round trip (p50, p95) and commands per second,
// next to the in-process figure of the router alone (bench_router_invoke, when built).
// The same call from a script (node, one kept-alive connection) shows the host's own share; the
// rest of the page's figure is the browser's fetch machinery.
// Usage: node bench/loopback_roundtrip.mjs   (BUILD_DIR picks the build, default "build")
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import http from 'node:http';
import { resolve } from 'node:path';

import { TOKEN, ipc, launchBrowser, openInterface, repoRoot, startProgram } from '../tests/e2e/support.mjs';

const SEQUENTIAL_CALLS = 2000;
const CONCURRENT_CALLS = 5000;
const IN_FLIGHT = 32;
const QUERY = { table: 'categories', options: { where: { id: 'c1' }, limit: 1 } };

function routerFigure() {
  const binary = resolve(repoRoot, process.env.BUILD_DIR ?? 'build', 'bench/bench_router_invoke');
  if (!existsSync(binary)) return null;
  const run = spawnSync(binary, ['--benchmark_format=json', '--benchmark_min_time=0.5'], { encoding: 'utf8' });
  if (run.status !== 0) return null;
  const [result] = JSON.parse(run.stdout).benchmarks;
  return { microseconds: result.real_time, perSecond: result.items_per_second };
}

function percentile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

// A script's calls: the token in a header, one connection kept alive.
async function scriptFigures(program) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const { hostname, port } = new URL(program.origin);
  const body = JSON.stringify(QUERY);
  const call = () =>
    new Promise((resolveCall, reject) => {
      const request = http.request(
        {
          agent,
          host: hostname,
          port,
          method: 'POST',
          path: '/ipc/db_query',
          headers: { 'X-Tamrix-Token': TOKEN, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
        },
        (response) => {
          response.resume();
          response.on('end', resolveCall);
        },
      );
      request.on('error', reject);
      request.end(body);
    });
  for (let i = 0; i < 200; i += 1) await call();
  const times = [];
  for (let i = 0; i < SEQUENTIAL_CALLS; i += 1) {
    const start = performance.now();
    await call();
    times.push(performance.now() - start);
  }
  agent.destroy();
  times.sort((a, b) => a - b);
  return { p50: percentile(times, 0.5), p95: percentile(times, 0.95) };
}

const program = await startProgram();
const browser = await launchBrowser();
try {
  const inserted = await ipc(program, 'db_insert', {
    table: 'categories',
    data: { id: 'c1', name: 'Starters', sort_order: 1 },
  });
  if (inserted.status !== 200) throw new Error(`cannot insert the row: ${JSON.stringify(inserted.body)}`);

  const page = await openInterface(browser.context, program);
  const figures = await page.evaluate(
    async ({ query, sequential, concurrent, inFlight }) => {
      const invoke = (args) => window.__TAMRIX_INTERNALS__.invoke('db_query', args);
      for (let i = 0; i < 200; i += 1) await invoke(query); // warm-up

      const times = [];
      for (let i = 0; i < sequential; i += 1) {
        const start = performance.now();
        const rows = await invoke(query);
        times.push(performance.now() - start);
        if (rows.length !== 1) throw new Error('expected one row');
      }
      times.sort((a, b) => a - b);
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];

      let next = 0;
      const started = performance.now();
      const worker = async () => {
        while (next < concurrent) {
          next += 1;
          await invoke(query);
        }
      };
      await Promise.all(Array.from({ length: inFlight }, worker));
      const seconds = (performance.now() - started) / 1000;
      return { p50: at(0.5), p95: at(0.95), sequentialPerSecond: 1000 / (times.reduce((a, b) => a + b, 0) / times.length), concurrentPerSecond: concurrent / seconds };
    },
    { query: QUERY, sequential: SEQUENTIAL_CALLS, concurrent: CONCURRENT_CALLS, inFlight: IN_FLIGHT },
  );

  const script = await scriptFigures(program);
  const router = routerFigure();
  const ms = (value) => `${value.toFixed(3)} ms`;
  console.log('one-row db_query, page -> loopback host -> core -> page');
  console.log(`  round trip p50        ${ms(figures.p50)}`);
  console.log(`  round trip p95        ${ms(figures.p95)}`);
  console.log(`  calls/s, one at a time  ${figures.sequentialPerSecond.toFixed(0)}`);
  console.log(`  calls/s, ${IN_FLIGHT} in flight   ${figures.concurrentPerSecond.toFixed(0)}`);
  console.log('the same call from a script (no browser)');
  console.log(`  round trip p50        ${ms(script.p50)}`);
  console.log(`  round trip p95        ${ms(script.p95)}`);
  if (router) {
    console.log('the router alone, in process (bench_router_invoke)');
    console.log(`  per call              ${(router.microseconds / 1000).toFixed(4)} ms`);
    console.log(`  calls/s               ${router.perSecond.toFixed(0)}`);
  } else {
    console.log('(bench_router_invoke is not built; no in-process figure)');
  }
} finally {
  await browser.close();
  await program.stop();
  program.cleanup();
}
