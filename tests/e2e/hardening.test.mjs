// The real program against hostile calls: a page statement that never ends, a hub start with
// a body that is not an object, and log lines written from the page.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { TOKEN, ipc, readLog, startProgram, waitFor } from './support.mjs';

const ENDLESS = 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c';

test('an endless page statement stops at the 15 s limit and the next command answers', async (t) => {
  const program = await startProgram();
  t.after(() => program.cleanup());

  const started = Date.now();
  const endless = ipc(program, 'db_execute_raw', { sql: ENDLESS });
  const version = ipc(program, 'app_get_version');
  const stopped = await endless;
  const took = Date.now() - started;
  assert.equal(stopped.status, 500);
  assert.equal(stopped.body, 'Database error: the statement ran longer than 15 s and was stopped');
  assert.ok(took >= 14000 && took < 25000, `stopped after ${took} ms`);
  assert.equal((await version).status, 200);

  // The connection is usable afterwards, and so are the other commands.
  const rows = await ipc(program, 'db_execute_raw', { sql: 'SELECT 1 AS one' });
  assert.deepEqual(rows, { status: 200, body: [{ one: 1 }] });

  // The hub is not started by a body that is not an object.
  const refused = await fetch(`${program.origin}/ipc/mesh_start_server`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tamrix-Token': TOKEN },
    body: '[1,2,3]',
  });
  assert.equal(refused.status, 400);
  assert.match(await refused.json(), /invalid args `port` for command `mesh_start_server`: invalid type: sequence/);

  // A page message cannot start a log line of its own.
  const forged = 'ok\n[2026-03-05T14:07:09+00:00] [ERROR] [Updater] forged';
  assert.deepEqual(await ipc(program, 'app_log', { level: 'INFO\r\n', message: forged }), { status: 200, body: true });
  const log = await waitFor(() => (readLog(program.appData).includes('forged') ? readLog(program.appData) : ''), {
    what: 'the page line',
  });
  assert.ok(log.includes('[INFO\\r\\n] [Renderer] ok\\n[2026-03-05T14:07:09+00:00] [ERROR] [Updater] forged\n'), log);
  assert.ok(!log.split('\n').some((line) => line.startsWith('[2026-03-05T14:07:09+00:00] [ERROR]')));
});

test('SIGTERM during an endless page statement ends the program with 0', async (t) => {
  const program = await startProgram();
  t.after(() => program.cleanup());

  const endless = ipc(program, 'db_execute_raw', { sql: ENDLESS }).catch((error) => ({ error }));
  await new Promise((resolve) => setTimeout(resolve, 500));
  const sent = Date.now();
  const { code, signal } = await program.stop();
  const took = Date.now() - sent;
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.ok(took < 10000, `ended ${took} ms after SIGTERM`);
  const answer = await endless;
  if (!answer.error) assert.equal(answer.body, 'Database error: the statement was stopped because the program is closing');
});
