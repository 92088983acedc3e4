#!/usr/bin/env node
// Runs end-to-end spec files, each in its own `node --test` process, up to --jobs at once, and
// writes one JSON line per spec (time, counts, each failure with its reason) to --results.
//
//   node scripts/lib/e2e-run.mjs --label "page's WebSocket" --transport socket --jobs 2 \
//     --results /tmp/results.jsonl tests/e2e/a.test.mjs tests/e2e/b.test.mjs
//
// Each spec's own output is printed in one piece when it ends, so specs running side by side do
// not interleave. Two kinds of spec share port 8090, which is machine-wide:
// - a spec that names port 8090 (the LAN spec) scans the loopback subnet for a hub there, so it
//   runs alone after the others, where no other spec's program can have started one;
// - a spec whose page goes offline as the owner starts the hub itself.
// Both hold /tmp/tamrix-8090.lock while they run (when flock is there), so side-by-side runs of
// the suite, and anyone else on the machine who takes the lock, keep off each other's hub.
import { spawn, spawnSync } from 'node:child_process';
import { appendFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { basename, dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '../..');
const HUB_LOCK = '/tmp/tamrix-8090.lock';

function parseArgs(argv) {
  const options = { label: 'end-to-end specs', transport: 'socket', jobs: availableParallelism(), results: null, specs: [] };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--label') options.label = argv[++i];
    else if (arg === '--transport') options.transport = argv[++i];
    else if (arg === '--jobs') options.jobs = Math.max(1, Number(argv[++i]) || 1);
    else if (arg === '--results') options.results = argv[++i];
    else options.specs.push(arg);
  }
  return options;
}

const hasFlock = spawnSync('sh', ['-c', 'command -v flock'], { stdio: 'ignore' }).status === 0;

/** How a spec touches port 8090: 'scan' (runs alone, locked), 'hub' (locked) or null. */
function hubUse(spec) {
  const source = readFileSync(spec, 'utf8');
  if (/\b8090\b/.test(source)) return 'scan';
  if (/new Event\(\s*['"]offline['"]\s*\)/.test(source)) return 'hub';
  return null;
}

function runSpec(spec, { transport }) {
  const started = Date.now();
  const work = mkdtempSync(join(tmpdir(), 'tamrix-e2e-run-'));
  const events = join(work, 'events.jsonl');
  const nodeArgs = [
    '--test',
    '--test-reporter=spec',
    '--test-reporter-destination=stdout',
    `--test-reporter=${join(here, 'e2e-events.mjs')}`,
    `--test-reporter-destination=${events}`,
    spec,
  ];
  const locked = hubUse(spec) !== null && hasFlock;
  const [command, args] = locked ? ['flock', [HUB_LOCK, process.execPath, ...nodeArgs]] : [process.execPath, nodeArgs];
  return new Promise((resolveRun) => {
    const child = spawn(command, args, {
      cwd: repoRoot,
      env: { ...process.env, TAMRIX_E2E_TRANSPORT: transport },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => (output += chunk));
    child.stderr.setEncoding('utf8').on('data', (chunk) => (output += chunk));
    child.on('close', (code, signal) => {
      let lines = [];
      try {
        lines = readFileSync(events, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
      } catch {
        // No events: the test file did not start (reported below by its exit code).
      }
      rmSync(work, { recursive: true, force: true });
      const count = (outcome) => lines.filter((line) => line.outcome === outcome).length;
      const failures = lines
        .filter((line) => line.outcome === 'fail')
        .map(({ name, nesting, reason, at, failureType }) => ({ name, nesting, reason, at, failureType }));
      if ((code !== 0 || signal) && failures.length === 0) {
        const tail = output.trim().split('\n').slice(-5).join(' | ');
        failures.push({ name: '(the test file)', nesting: 0, reason: `ended with ${signal ?? `code ${code}`} and no failing test: ${tail}` });
      }
      resolveRun({
        spec: relative(repoRoot, resolve(repoRoot, spec)),
        seconds: Math.round((Date.now() - started) / 100) / 10,
        passed: count('pass'),
        failed: failures.length,
        skipped: count('skip') + count('todo'),
        failures,
        output,
      });
    });
  });
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const specs = options.specs.map((spec) => resolve(spec));
  const alone = specs.filter((spec) => hubUse(spec) === 'scan');
  const shared = specs.filter((spec) => !alone.includes(spec));
  let failed = 0;

  const report = (result) => {
    const head = `== ${basename(result.spec)} over the ${options.label}: ${result.passed} passed, ${result.failed} failed in ${result.seconds} s`;
    process.stdout.write(`${head}\n${result.output}${result.output.endsWith('\n') ? '' : '\n'}`);
    failed += result.failed;
    if (options.results) {
      const { output: _output, ...kept } = result;
      appendFileSync(options.results, `${JSON.stringify({ label: options.label, ...kept })}\n`);
    }
  };

  // Longest-known specs first would be better still; the given order is sorted by name.
  const queue = [...shared];
  const worker = async () => {
    for (let spec = queue.shift(); spec; spec = queue.shift()) report(await runSpec(spec, options));
  };
  await Promise.all(Array.from({ length: Math.min(options.jobs, queue.length) }, worker));
  for (const spec of alone) report(await runSpec(spec, options));
  process.exitCode = failed === 0 ? 0 : 1;
}

await main();
