// The first start after a long offline spell: 50,000 entities with two pending sync rows each
// (a CREATE and an UPDATE), which the start collapses into one row per entity before the launch
// line. Prints the time from spawn to the launch line for that start and for the next one (with
// nothing left to collapse), and the pending rows left.
// Usage: node bench/pending_sync_start.mjs   (BUILD_DIR picks the build, default "build")
import { rmSync } from 'node:fs';
import { freshDir, sqlRows, startProgram } from '../tests/e2e/support.mjs';

const ENTITIES = 50_000;

const appData = freshDir('bench-pending-sync');
try {
  const seeding = await startProgram({ appData });
  try {
    await sqlRows(
      seeding,
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ENTITIES})
       INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced)
       SELECT 'c' || i, 'orders', 'o' || i, 'CREATE', json_object('id', 'o' || i, 'total_amount', 1), i, 0 FROM n
       UNION ALL
       SELECT 'u' || i, 'orders', 'o' || i, 'UPDATE', json_object('total_amount', i, 'status', 'BILLED'), i, 0 FROM n`,
    );
  } finally {
    await seeding.stop();
  }

  const timedStart = async () => {
    const started = performance.now();
    const program = await startProgram({ appData });
    const ms = performance.now() - started;
    const [{ n }] = await sqlRows(program, 'SELECT count(*) AS n FROM sync_queue WHERE synced = 0');
    await program.stop();
    return { ms, pending: n };
  };
  const first = await timedStart();
  const next = await timedStart();
  console.log(`entities with two pending rows: ${ENTITIES}`);
  console.log(`first start to the launch line: ${first.ms.toFixed(0)} ms (pending rows after it: ${first.pending})`);
  console.log(`next start to the launch line:  ${next.ms.toFixed(0)} ms`);
} finally {
  rmSync(appData, { recursive: true, force: true });
}
