// A KOT while another page session runs a 10 s statement, against the real program and a
// network printer stand-in: each KOT is `printer_print` from the kitchen's session, timed until
// the last byte of the ticket is at the printer. The statement is a counting query sized to run
// about 10 s (measured first on this machine), sent from the reports' session. Prints the median
// and the slowest KOT with no statement running and during the statement, and the same for
// `app_get_version`, in milliseconds.
// Usage: node bench/kot_under_load.mjs   (BUILD_DIR picks the build, default "build")
import { startPrinterFake } from '../tests/fakes/printer/server.mjs';
import { ipc, startProgram, waitFor } from '../tests/e2e/support.mjs';

const STATEMENT_SECONDS = 10;
const IDLE_ROUNDS = 30;
const KITCHEN = { 'X-Tamrix-Channel': 'kitchen-1' };
const REPORTS = { 'X-Tamrix-Channel': 'reports-1' };
const CONTENT = '[C]<b>KOT</b>\n[L]Table T4\n[L]2 x Paneer Tikka\n[L]1 x Butter Naan\n[L]3 x Masala Chai\n';

const now = () => performance.now();
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
};
const counting = (rows) =>
  `WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ${rows}) SELECT count(*) AS n FROM c`;

const printer = await startPrinterFake();
const program = await startProgram();
try {
  const config = { type: 'network', address: printer.address, paperWidth: 80 };
  const kot = async () => {
    const before = printer.jobs().length;
    const started = now();
    const answer = await ipc(program, 'printer_print', { config, content: CONTENT, logoBase64: null, options: null }, KITCHEN);
    if (answer.status !== 200 || answer.body?.success !== true) throw new Error(`KOT failed: ${JSON.stringify(answer.body)}`);
    await waitFor(() => printer.jobs().length > before, { timeout: 60000, interval: 1, what: 'the KOT at the printer' });
    return now() - started;
  };
  const version = async () => {
    const started = now();
    const answer = await ipc(program, 'app_get_version', {}, KITCHEN);
    if (answer.status !== 200) throw new Error(`app_get_version failed: ${JSON.stringify(answer.body)}`);
    return now() - started;
  };

  // How many rows this machine counts in 10 s, from a 1 s sample.
  const sampleRows = 2_000_000;
  const sampleStart = now();
  const sample = await ipc(program, 'db_execute_raw', { sql: counting(sampleRows) }, REPORTS);
  if (sample.status !== 200) throw new Error(`the counting statement failed: ${JSON.stringify(sample.body)}`);
  const rows = Math.round((sampleRows * STATEMENT_SECONDS * 1000) / (now() - sampleStart));

  const idleKots = [];
  const idleVersions = [];
  for (let i = 0; i < IDLE_ROUNDS; i += 1) {
    idleKots.push(await kot());
    idleVersions.push(await version());
  }

  const loadedKots = [];
  const loadedVersions = [];
  let statementDone = false;
  const statementStart = now();
  const statement = ipc(program, 'db_execute_raw', { sql: counting(rows) }, REPORTS).then((answer) => {
    statementDone = true;
    return answer;
  });
  while (!statementDone) {
    loadedKots.push(await kot());
    loadedVersions.push(await version());
  }
  const answered = await statement;
  const statementMs = now() - statementStart;
  // On a busy machine the statement may reach the page's 15 s limit and be stopped: it ran all the same.
  const stopped = answered.status !== 200 && /ran longer than/.test(String(answered.body));
  if (answered.status !== 200 && !stopped) throw new Error(`the long statement failed: ${JSON.stringify(answered.body)}`);

  const line = (label, values) =>
    console.log(`${label.padEnd(44)} p50 ${percentile(values, 50).toFixed(1).padStart(8)} ms   max ${Math.max(...values).toFixed(1).padStart(8)} ms   (n=${values.length})`);
  console.log(`statement of ${rows} rows ran ${(statementMs / 1000).toFixed(1)} s in another session${stopped ? ' (stopped at the limit)' : ''}`);
  line('KOT, no statement running', idleKots);
  line('KOT, while the statement runs', loadedKots);
  line('app_get_version, no statement running', idleVersions);
  line('app_get_version, while the statement runs', loadedVersions);
} finally {
  await program.stop();
  program.cleanup?.();
  await printer.close();
}
