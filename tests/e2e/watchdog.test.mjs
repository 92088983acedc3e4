// The boot watchdog across real restarts: two forced ends (SIGKILL, as a power cut ends the
// program) within a minute of a start make a crash loop. Every order the core acknowledged before
// them must stay somewhere the owner can restore it from: in the live database when nothing
// speaks for a rollback, and in the kept copy of the replaced database when a rollback happens.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { freshDir, ipc, readLog, startProgram, waitFor } from './support.mjs';

const dataFolder = (appData) => join(appData, 'tamrix-desktop-app');
const recordFile = (appData) => join(dataFolder(appData), 'hardened_boot_watchdog.json');

// Acknowledged orders: each insert answered 200 before the next one is sent.
async function addOrders(program, from, to) {
  for (let n = from; n <= to; n += 1) {
    const answer = await ipc(program, 'db_insert', {
      table: 'orders',
      data: { id: `o${n}`, restaurantId: 'r1', orderNumber: n, totalAmount: 100 + n, status: 'ACTIVE', createdAt: n },
    });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
  }
}

async function orderCount(program) {
  const answer = await ipc(program, 'db_count', { table: 'orders' });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

async function forcedEnd(program) {
  program.child.kill('SIGKILL');
  const { signal } = await program.exited;
  assert.equal(signal, 'SIGKILL');
}

// The end of a program whose data folder goes next: nothing is left to close cleanly, and without
// a page to answer it a SIGTERM would wait out the close's 3 s for the page's flush.
async function discard(program) {
  if (program.child.exitCode === null && program.child.signalCode === null) program.child.kill('SIGKILL');
  await program.exited;
}

// The orders of a database file, read by a program started on a copy of it.
async function ordersIn(file) {
  const appData = freshDir('watchdog-kept');
  try {
    mkdirSync(dataFolder(appData), { recursive: true });
    copyFileSync(file, join(dataFolder(appData), 'tamrix.db'));
    const program = await startProgram({ appData });
    try {
      return await orderCount(program);
    } finally {
      await discard(program);
    }
  } finally {
    rmSync(appData, { recursive: true, force: true });
  }
}

test('two power cuts after a start with a backup present roll nothing back and lose no order', async () => {
  const appData = freshDir('watchdog-cuts');
  try {
    const first = await startProgram({ appData });
    await addOrders(first, 1, 40);
    const backup = await ipc(first, 'db_create_backup'); // as the day close makes one
    assert.equal(backup.body.success, true);
    await addOrders(first, 41, 80);
    await forcedEnd(first);

    const second = await startProgram({ appData });
    await addOrders(second, 81, 110);
    await forcedEnd(second);

    const third = await startProgram({ appData });
    try {
      assert.equal((await ipc(third, 'watchdog_get_state')).body, 'CRASH_LOOP_DETECTED');
      assert.equal(await orderCount(third), 110);
      const log = await waitFor(() => (readLog(appData).includes('[Watchdog] No rollback') ? readLog(appData) : ''), {
        what: 'the no-rollback log line',
      });
      assert.match(log, /Crash loop detected at startup/);
    } finally {
      await discard(third);
    }
  } finally {
    rmSync(appData, { recursive: true, force: true });
  }
});

test('a crash loop while an update is on probation rolls back and keeps the replaced database', async () => {
  const appData = freshDir('watchdog-update');
  try {
    const first = await startProgram({ appData });
    await addOrders(first, 1, 40);
    assert.equal((await ipc(first, 'db_create_backup')).body.success, true);
    await addOrders(first, 41, 80);
    await forcedEnd(first);
    // As the first start of a new version leaves the record: the update has not yet run stable.
    const record = JSON.parse(readFileSync(recordFile(appData), 'utf8'));
    writeFileSync(recordFile(appData), JSON.stringify({ ...record, updateOnProbation: true }, null, 2));

    const second = await startProgram({ appData });
    await addOrders(second, 81, 110);
    await forcedEnd(second);

    const third = await startProgram({ appData });
    let kept;
    try {
      assert.equal(await orderCount(third), 40, 'the database went back to the backup');
      assert.equal((await ipc(third, 'watchdog_get_state')).body, 'STABLE');
      const line = await waitFor(() => /Rolled back the database.*kept at (\S+\.sqlite)/.exec(readLog(appData)), {
        what: 'the rollback log line',
      });
      kept = line[1];
      assert.equal((await ipc(third, 'store_get', { key: 'watchdog.rollbackKeptCopy' })).body, kept, 'the page can name the kept copy');
      assert.match(readLog(appData), /kept at \S+ and can be put back with "Restore Database from File\.\.\." in Settings > Database & Local Storage/);
    } finally {
      await discard(third);
    }
    assert.equal(await ordersIn(kept), 110, 'every acknowledged order is in the kept copy');
  } finally {
    rmSync(appData, { recursive: true, force: true });
  }
});
