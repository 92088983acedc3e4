// Process start: one copy per data folder, and a start that cannot set up its data folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { freshDir, ipc, programPath, readLog, startProgram, waitFor } from './support.mjs';

function runToEnd(env, args = ['--headless']) {
  return new Promise((resolve) => {
    const child = spawn(programPath(), args, {
      env: { ...process.env, TAMRIX_UI_PORT: '0', ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

test('a second start on the same data folder asks the first to raise its window and ends with 0', async (t) => {
  const first = await startProgram();
  t.after(() => first.cleanup());

  const second = await runToEnd({ APPDATA: first.appData });
  assert.deepEqual([second.code, second.signal, second.stdout, second.stderr], [0, null, '', '']);

  await waitFor(() => readLog(first.appData).includes('[Shell] Another start asked to bring the window to the front'), {
    what: 'the raise request in the first copy',
  });
  assert.deepEqual(await ipc(first, 'app_get_version'), { status: 200, body: '2.0.2' });
  assert.equal(first.child.exitCode, null);

  // Another data folder is another terminal: it runs side by side.
  const neighbour = await startProgram();
  t.after(() => neighbour.cleanup());
  assert.notEqual(neighbour.origin, first.origin);
  assert.deepEqual(await ipc(neighbour, 'app_get_version'), { status: 200, body: '2.0.2' });
});

test('an unusable data folder ends the start with the logger failure and a non-zero status', async (t) => {
  const parent = freshDir('blocked');
  t.after(() => rmSync(parent, { recursive: true, force: true }));
  // A file where the data folder's parent should be: not even root can make folders inside it.
  const blocked = join(parent, 'not-a-folder');
  writeFileSync(blocked, '');

  const result = await runToEnd({ APPDATA: blocked });
  assert.notEqual(result.code, 0);
  assert.equal(result.signal, null);
  assert.match(result.stderr, /^Failed to setup app: Failed to initialize FileLogger: .+/);
  assert.equal(result.stdout, '', 'no launch line');
});

test('an unusable port setting ends the start with a message naming it', async (t) => {
  const appData = freshDir('port');
  t.after(() => rmSync(appData, { recursive: true, force: true }));
  const result = await runToEnd({ APPDATA: appData, TAMRIX_UI_PORT: 'eighty' });
  assert.notEqual(result.code, 0);
  assert.match(result.stderr, /TAMRIX_UI_PORT/);
});
