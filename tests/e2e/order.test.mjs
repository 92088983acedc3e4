// The host runs a page's calls in the order of their numbers, whatever order they arrive in.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { ipc, readLog, startProgram, waitFor } from './support.mjs';

const log = (program, seq, message, channel = 'orderchannel') =>
  ipc(program, 'app_log', { level: 'INFO', message }, { 'X-Tamrix-Seq': String(seq), 'X-Tamrix-Channel': channel });

test('seq 2 arriving before seq 1 still runs after it', async (t) => {
  const program = await startProgram();
  t.after(() => program.cleanup());

  let secondDone = false;
  const second = log(program, 2, 'order-probe second').then((answer) => {
    secondDone = true;
    return answer;
  });
  // Long enough for the second call to have arrived and be held.
  await new Promise((resolve) => setTimeout(resolve, 400));
  assert.equal(secondDone, false, 'seq 2 waits for seq 1');
  assert.ok(!readLog(program.appData).includes('order-probe second'));

  const first = await log(program, 1, 'order-probe first');
  assert.deepEqual([first, await second], [
    { status: 200, body: true },
    { status: 200, body: true },
  ]);
  const text = readLog(program.appData);
  assert.ok(text.indexOf('order-probe first') < text.indexOf('order-probe second'), text);

  // Another page's numbering is its own: its seq 1 runs at once.
  assert.deepEqual(await log(program, 1, 'order-probe other page', 'otherchannel'), { status: 200, body: true });
});

test('a number that never arrives holds the later calls only for a short while', async (t) => {
  const program = await startProgram();
  t.after(() => program.cleanup());

  const started = Date.now();
  const answer = await log(program, 2, 'order-probe after a lost call', 'lossychannel');
  assert.deepEqual(answer, { status: 200, body: true });
  assert.ok(Date.now() - started >= 1500, 'it waited for the missing call first');
  await waitFor(() => readLog(program.appData).includes('order-probe after a lost call'));
});
