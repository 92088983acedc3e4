// File dialogs of a run without a window: a prepared answer (TAMRIX_TEST_DIALOG_ANSWER) or, with
// none, a dialog the user closed.
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { freshDir, ipc, startProgram } from './support.mjs';

test('a headless export takes the prepared path, and without one counts as cancelled', async (t) => {
  const target = freshDir('export');
  const answered = await startProgram({ env: { TAMRIX_TEST_DIALOG_ANSWER: join(target, 'export.sqlite') } });
  const unanswered = await startProgram({ env: { TAMRIX_TEST_DIALOG_ANSWER: '' } });
  t.after(() => {
    answered.cleanup();
    unanswered.cleanup();
    rmSync(target, { recursive: true, force: true });
  });

  const exported = await ipc(answered, 'db_export_backup');
  assert.equal(exported.status, 200);
  assert.equal(exported.body.success, true, JSON.stringify(exported.body));
  assert.equal(exported.body.backupPath, join(target, 'export.sqlite'));
  assert.ok(existsSync(join(target, 'export.sqlite')));

  assert.deepEqual(await ipc(unanswered, 'db_export_backup'), { status: 200, body: { success: false, canceled: true } });
});
