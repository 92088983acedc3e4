#!/usr/bin/env node
// Runs end-to-end spec files, each in its own `node --test` process, up to --jobs at once, and
// writes one JSON line per spec run (time, counts, each failure with its reason) to --results.
//
//   node scripts/lib/e2e-run.mjs --jobs 8 --results /tmp/results.jsonl \
//     --pass "page's WebSocket" socket tests/e2e/a.test.mjs tests/e2e/b.test.mjs \
//     --pass "POST /ipc" post tests/e2e/a.test.mjs
//
// Every pass shares one queue, so the machine stays busy to the end: the longest spec runs go
// first (their times from the last run on this machine, kept in the build folder; else each spec
// file's size stands in). A single pass can also be given as --label L --transport T SPEC...
// Each spec's own output is printed in one piece when it ends, so specs running side by side do
// not interleave. Port 8090 (the LAN hub) is machine-wide: a test file that serves the hub (or
// looks for one) runs in a network namespace of its own, with a loopback and a port 8090 of its
// own, so it needs no lock and runs side by side with every other. Where no namespace can be
// made, its cases hold a machine-wide lock for the port themselves (tests/e2e/support.mjs,
// `lockHubPort`) and so run one at a time. The run's first line says which.
import { spawn, spawnSync } from 'node:child_process';
import { appendFileSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { basename, dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '../..');

function parseArgs(argv) {
  const options = { jobs: availableParallelism(), results: null, passes: [] };
  // --label and --transport, given before the specs, name the single pass of the older form.
  let label = 'end-to-end specs';
  let transport = 'socket';
  let pass = null;
  const current = () => {
    if (!pass) {
      pass = { label, transport, specs: [] };
      options.passes.push(pass);
    }
    return pass;
  };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--label') label = argv[++i];
    else if (arg === '--transport') transport = argv[++i];
    else if (arg === '--jobs') options.jobs = Math.max(1, Number(argv[++i]) || 1);
    else if (arg === '--results') options.results = argv[++i];
    else if (arg === '--pass') {
      pass = { label: argv[++i], transport: argv[++i], specs: [] };
      options.passes.push(pass);
    } else current().specs.push(arg);
  }
  return options;
}

// Where the last run's time of each spec is kept: the build folder, so a fresh clone starts from
// file sizes and every later run from what it measured.
const timesFile = resolve(repoRoot, process.env.BUILD_DIR ?? 'build', 'e2e-spec-times.json');

function readTimes() {
  try {
    return JSON.parse(readFileSync(timesFile, 'utf8'));
  } catch {
    return {};
  }
}

function writeTimes(times) {
  try {
    if (existsSync(dirname(timesFile))) writeFileSync(timesFile, `${JSON.stringify(times, null, 1)}\n`);
  } catch {
    // only the order of the next run depends on it
  }
}

const timeKey = (spec, transport) => `${transport} ${relative(repoRoot, spec)}`;

// A test file serves the LAN hub (or looks for one on port 8090) when it asks for the port's lock.
const servesHub = (spec) => /\bhubPort\b|\blockHubPort\b/.test(readFileSync(spec, 'utf8'));

// Inside a new network namespace: loopback up, and a pair of linked virtual interfaces, one with a
// link-local address that nothing is ever sent to. Without an up link that has an address beside
// loopback, Chromium takes the machine to be offline (navigator.onLine is false), so every page
// starts as if the cloud were gone: the owner's terminal starts the hub at sign-in and a cashier's
// starts its exchange loop before it is paired. The address is the pair's only one (no IPv6
// link-local ones, whose duplicate check ends a second or two later) and is in place before the
// link comes up, and the setup waits for the carrier: Chromium must never see the network change
// after it has started.
const NAMESPACE_SETUP = [
  'ip link set lo up',
  'ip link add tamrix0 type veth peer name tamrix1',
  'ip link set tamrix0 addrgenmode none',
  'ip link set tamrix1 addrgenmode none',
  'ip address add 169.254.80.90/32 dev tamrix0',
  'ip link set tamrix0 up',
  'ip link set tamrix1 up',
  'for _ in $(seq 200); do ip -o link show tamrix0 | grep -q "state UP" && break; sleep 0.05; done',
  'ip -o link show tamrix0 | grep -q "state UP"',
].join(' && ');
const UNSHARE = ['unshare', '--user', '--map-root-user', '--net'];

/** Null when network namespaces can be made here, else why not. */
function namespaceRefusal() {
  const probe = spawnSync(UNSHARE[0], [...UNSHARE.slice(1), 'sh', '-c', NAMESPACE_SETUP], { encoding: 'utf8' });
  if (probe.error) return probe.error.message;
  if (probe.status !== 0) return (probe.stderr.trim().split('\n').pop() || `unshare ended with ${probe.status}`).trim();
  return null;
}

function runSpec(spec, transport, ownNetwork) {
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
  return new Promise((resolveRun) => {
    // In a network namespace of its own, the test file takes no port-8090 lock (TAMRIX_E2E_OWN_NETWORK).
    const [command, args] = ownNetwork
      ? [UNSHARE[0], [...UNSHARE.slice(1), 'sh', '-c', `${NAMESPACE_SETUP} && exec "$0" "$@"`, process.execPath, ...nodeArgs]]
      : [process.execPath, nodeArgs];
    const child = spawn(command, args, {
      cwd: repoRoot,
      env: { ...process.env, TAMRIX_E2E_TRANSPORT: transport, TAMRIX_E2E_OWN_NETWORK: ownNetwork ? '1' : '0' },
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
  const known = readTimes();
  // A spec not timed yet: its size in bytes over 150 is roughly its seconds on one busy core.
  const expected = (spec, transport) => known[timeKey(spec, transport)] ?? statSync(spec).size / 150;
  const queue = options.passes
    .flatMap(({ label, transport, specs }) => specs.map((spec) => ({ spec: resolve(spec), label, transport })))
    .sort((a, b) => expected(b.spec, b.transport) - expected(a.spec, a.transport));
  let failed = 0;

  const hubSpecs = new Set(queue.map((run) => run.spec).filter(servesHub));
  let ownNetwork = false;
  if (hubSpecs.size > 0) {
    const refusal = namespaceRefusal();
    ownNetwork = refusal === null;
    console.log(
      ownNetwork
        ? `== ${hubSpecs.size} test files that serve the LAN hub run each in a network namespace of its own (no port-8090 lock)`
        : `== ${hubSpecs.size} test files that serve the LAN hub take turns under the machine-wide port-8090 lock (no network namespace: ${refusal})`,
    );
  }

  const report = (run, result) => {
    const head = `== ${basename(result.spec)} over the ${run.label}: ${result.passed} passed, ${result.failed} failed in ${result.seconds} s`;
    process.stdout.write(`${head}\n${result.output}${result.output.endsWith('\n') ? '' : '\n'}`);
    failed += result.failed;
    known[timeKey(run.spec, run.transport)] = result.seconds;
    if (options.results) {
      const { output: _output, ...kept } = result;
      appendFileSync(options.results, `${JSON.stringify({ label: run.label, ...kept })}\n`);
    }
  };

  const worker = async () => {
    for (let run = queue.shift(); run; run = queue.shift()) report(run, await runSpec(run.spec, run.transport, ownNetwork && hubSpecs.has(run.spec)));
  };
  await Promise.all(Array.from({ length: Math.min(options.jobs, queue.length) }, worker));
  writeTimes(known);
  process.exitCode = failed === 0 ? 0 : 1;
}

await main();
