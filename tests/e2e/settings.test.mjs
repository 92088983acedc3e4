// The settings area in Chromium against the real program and the cloud stand-in: the business save
// and the free-table switch as PATCH "/restaurant" bodies, the general sections and the integrity
// check's toast, the client view of the LAN section, the dining floor (empty, rooms with their first
// tables, add, edit, rename, delete, by keyboard) and the floor after a reload, then a database
// export to the scripted dialog path and the restore from it. Screenshots at 1366 x 768 go to
// tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { browserForFile } from './browserForFile.mjs';
import { artifactsDir, freshDir, ipc, signInStaff, startStack, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest_settings_e2e';
const OWNER_TOKEN = 'e2e-owner-token';

// One browser serves both programs (see `browserForFile`).
const { openPage } = browserForFile();

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
async function shot(page, name) {
  await page.mouse.move(0, 0);
  // Toasts stay out of the pictures: each is dismissed by its click (the record of seen toasts
  // keeps them for the checks) rather than waited out for its seconds on screen.
  await waitFor(
    () =>
      page.evaluate(() => {
        const shown = [...document.querySelectorAll('.tx-toast')];
        for (const toast of shown) toast.click();
        return shown.length === 0;
      }),
    { timeout: 10000, what: 'the toasts gone' },
  );
  await page.screenshot({ path: join(artifactsDir, `settings-${name}.png`) });
}
const sectionButton = (page, title) => page.getByRole('button', { name: new RegExp(title.replace(/[()&]/g, '.')) });
/** The accessible text of the focused element. */
const focusedText = (page) => page.evaluate(() => (document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent || '').trim());

/**
 * Records every toast the page shows. Toasts are kept three at a time, so a burst of the page's own
 * (sync, session) can push one out between two looks; waits on a toast read this record instead.
 */
function recordToasts() {
  // Kept across reloads too: a restore reloads the page soon after its toast.
  window.__toastsSeen = JSON.parse(sessionStorage.getItem('e2e.toastsSeen') ?? '[]');
  const record = () => {
    const shown = [...document.querySelectorAll('.tx-toast')].map((toast) => toast.textContent);
    if (shown.length === 0) return;
    window.__toastsSeen.push(...shown);
    sessionStorage.setItem('e2e.toastsSeen', JSON.stringify([...new Set(window.__toastsSeen)]));
  };
  const start = () => new MutationObserver(record).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  if (document.documentElement) start();
  else document.addEventListener('DOMContentLoaded', start);
}
async function toastSeen(page, text) {
  try {
    await page.waitForFunction((wanted) => (window.__toastsSeen ?? []).some((seen) => seen.includes(wanted)), text, { timeout: 30000 });
  } catch (error) {
    const seen = await page.evaluate(() => [...new Set(window.__toastsSeen ?? [])]).catch(() => []);
    throw new Error(`no toast "${text}"; the page showed: ${JSON.stringify(seen)}`, { cause: error });
  }
}

test('settings area through the real program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const exportDir = freshDir('settings-export');
  const exportPath = join(exportDir, 'floor-backup.sqlite');
  t.after(() => rmSync(exportDir, { recursive: true, force: true }));
  const { cloud, program } = await startStack(t, {
    cloud: true,
    browser: false,
    env: { TAMRIX_TEST_DIALOG_ANSWER: exportPath },
    beforeProgram: async ({ cloud }) => {
      const control = await fetch(`${cloud.url}/__control/sync`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ tokens: { [OWNER_TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'Spice Route' }] }),
      });
      assert.equal(control.status, 200);
    },
  });

  const page = await openPage(t, program);
  await page.addInitScript(recordToasts);
  await page.setViewportSize(VIEWPORT);
  await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER' });
  const dialog = page.getByRole('dialog');
  const patches = () => cloud.requests('/restaurant').filter((entry) => entry.method === 'PATCH');

  await t.test('the business save and the free-table switch send their PATCH "/restaurant" bodies', async () => {
    await go(page, '/settings');
    await page.getByText('POS Configuration').waitFor();
    await page.waitForFunction(() => location.hash === '#/settings/general');
    await page.getByText('Business Configuration & System Info').waitFor();

    const field = (label) => page.getByLabel(label, { exact: true });
    await field('GST Rate (%)').fill('');
    await page.getByRole('button', { name: 'Save Business Configuration' }).click();
    await toastSeen(page, 'GST Rate must be a valid percentage between 0 and 100.');

    await field('Restaurant Name').fill('  Spice Route Central ');
    await field('Restaurant Address').fill('12 MG Road, Bengaluru');
    await field('GST IN / GST Number').fill('29ABCDE1234F1Z5');
    await field('GST Rate (%)').fill('12');
    await field('Table Count').fill('14');
    await page.getByRole('switch', { name: 'Consumption Log: Auto-deduct raw materials' }).uncheck();
    await field('Table Count').press('Enter');
    await toastSeen(page, 'Business configuration saved successfully.');
    const business = await waitFor(() => patches().find((entry) => entry.body?.name === 'Spice Route Central'), { what: 'the business PATCH' });
    const { name, address, gstNumber, gstRate, tableCount, isTableSystemEnabled, isConsumptionMappingEnabled } = business.body;
    assert.deepEqual(
      { name, address, gstNumber, gstRate, tableCount, isTableSystemEnabled, isConsumptionMappingEnabled },
      { name: 'Spice Route Central', address: '12 MG Road, Bengaluru', gstNumber: '29ABCDE1234F1Z5', gstRate: 12, tableCount: 14, isTableSystemEnabled: true, isConsumptionMappingEnabled: false },
    );
    assert.equal(business.status, 200);
    await page.getByText('GST Setup: 12%').waitFor();

    await page.getByRole('switch', { name: 'Settle Bill to Free Table' }).check();
    const freeTable = await waitFor(() => patches().find((entry) => 'isFreeTableOnPaymentOnly' in (entry.body ?? {})), { what: 'the switch PATCH' });
    assert.deepEqual(freeTable.body, { isFreeTableOnPaymentOnly: true });
    assert.equal(await page.evaluate(() => localStorage.getItem('settings.freeTableOnPaymentOnly')), 'true');
  });

  await t.test('general settings: the sections open and the integrity check answers', async () => {
    await go(page, '/settings/tables');
    await go(page, '/settings/general');
    await page.getByText('Business Configuration & System Info').waitFor();
    await shot(page, 'general-business');
    for (const [title, name] of [
      ['Loyalty & Rewards Program', 'loyalty'],
      ['Cloud & AI Engine', 'cloud'],
      ['Database & Local Storage', 'database'],
      ['LAN Offline Sync (Mesh)', 'mesh-hub'],
    ]) {
      await sectionButton(page, title).click();
      await sectionButton(page, title).scrollIntoViewIfNeeded();
      await shot(page, `general-${name}`);
    }
    await page.getByRole('button', { name: 'Verify DB Integrity' }).click();
    await toastSeen(page, 'Database integrity verified! Zero errors found.');
  });

  await t.test('dining floor: rooms with their first tables, add, edit, rename and delete, and it survives a reload', async () => {
    await go(page, '/settings/tables');
    await page.getByText('No Dining Tables Found').waitFor();
    await shot(page, 'floor-empty');

    // By keyboard: the dialog opens on its first field, Escape closes it and the focus comes back.
    const createRoom = page.getByRole('button', { name: 'Create New Room' });
    await createRoom.focus();
    await page.keyboard.press('Enter');
    const focused = (label) => dialog.getByLabel(label).evaluate((field) => field === document.activeElement);
    await waitFor(() => focused('Room / Section Name'), { what: 'focus on the room name' });
    await page.keyboard.press('Tab');
    assert.equal(await focused('First Table Name'), true, 'Tab goes on to the first table');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await waitFor(async () => (await focusedText(page)) === 'Create New Room', { what: 'the focus back on "Create New Room"' });

    await createRoom.click();
    await dialog.getByLabel('Room / Section Name').fill('AC Hall');
    await shot(page, 'dialog-create-room');
    await dialog.getByRole('button', { name: 'Create Room & Table' }).click();
    await toastSeen(page, 'Room "AC Hall" created successfully with first table "T-1".');

    await page.getByRole('button', { name: 'Add Table here' }).click();
    assert.equal(await dialog.getByLabel('Table Name').inputValue(), 'T-2');
    await shot(page, 'dialog-add-table');
    await dialog.getByLabel('Table Name').press('Enter');
    await toastSeen(page, 'Table "T-2" added to "AC Hall".');

    await page.getByRole('button', { name: 'Edit Table' }).nth(1).click();
    await dialog.getByText('Edit Table Settings').waitFor();
    // The dialog puts the focus on its first field once drawn; typing before that could land there.
    await waitFor(() => dialog.getByLabel('Table Name').evaluate((field) => field === document.activeElement), { what: 'the focus on the table name' });
    await dialog.getByLabel('Capacity').fill('6');
    await shot(page, 'dialog-edit-table');
    await dialog.getByLabel('Capacity').press('Enter');
    await toastSeen(page, 'Table "T-2" updated successfully.');
    await page.getByText('Capacity: 6 covers').waitFor();

    await createRoom.click();
    await dialog.getByLabel('Room / Section Name').fill('Patio');
    await dialog.getByLabel('First Table Name').press('Enter');
    await toastSeen(page, 'Room "Patio" created successfully with first table "T-1".');
    await page.getByRole('tab', { name: 'AC Hall' }).click();
    await page.getByText('2 Active Tables').waitFor();
    await shot(page, 'floor-rooms');

    await page.getByTitle('Rename Room').click();
    await dialog.getByLabel('New Room / Section Name').fill('Main Hall');
    await shot(page, 'dialog-rename-room');
    await dialog.getByRole('button', { name: 'Save New Room Name' }).click();
    await toastSeen(page, 'Room renamed to "Main Hall".');

    await page.getByRole('button', { name: 'Delete Table' }).first().click();
    await shot(page, 'dialog-delete-table');
    await dialog.getByRole('button', { name: 'Permanently Delete' }).click();
    await toastSeen(page, 'Table deleted successfully.');
    await page.getByText('1 Active Tables').waitFor();
    await shot(page, 'floor-room');

    await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER' });
    await go(page, '/settings/tables');
    await page.getByRole('tab', { name: 'Patio' }).waitFor();
    await page.getByRole('tab', { name: 'Main Hall' }).click();
    await page.getByText('1 Active Tables').waitFor();

    await page.getByTitle('Delete Room "Main Hall"').click();
    await shot(page, 'dialog-delete-room');
    await dialog.getByRole('button', { name: 'Yes, Delete Room & Tables' }).click();
    await toastSeen(page, 'Room "Main Hall" deleted successfully.');
    await page.getByRole('tab', { name: 'Main Hall' }).waitFor({ state: 'detached' });
  });

  await t.test('export to the scripted path, then restore from it: the page reloads on the exported data', async () => {
    const expense = (id) => ({ table: 'expenses', data: { id, restaurant_id: RESTAURANT, label: id, amount: 100, date: '2026-01-01', created_at: 1, updated_at: 1 } });
    const expenseIds = async () => {
      const { status, body } = await ipc(program, 'db_query', { table: 'expenses' });
      assert.equal(status, 200, JSON.stringify(body));
      return body.map((row) => row.id).filter((id) => id.startsWith('exp-e2e-'));
    };
    assert.equal((await ipc(program, 'db_insert', expense('exp-e2e-before'))).status, 200);

    await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER' });
    await go(page, '/settings/general');
    await sectionButton(page, 'Database & Local Storage').click();
    // Pressed while the page's own writes may be open: the export waits for them to end and
    // succeeds on the first press.
    const exported = `Database backup saved successfully to: ${exportPath}`;
    await page.evaluate(() => (window.__toastsSeen = []));
    await page.getByRole('button', { name: 'Export Database Backup (.sqlite)' }).click();
    await toastSeen(page, exported);
    assert.ok(existsSync(exportPath));

    // Written after the export: the restore takes it away again (expenses never go to the cloud).
    assert.equal((await ipc(program, 'db_insert', expense('exp-e2e-after'))).status, 200);
    assert.deepEqual((await expenseIds()).sort(), ['exp-e2e-after', 'exp-e2e-before']);

    let confirmation = '';
    page.once('dialog', (question) => {
      confirmation = question.message();
      void question.accept();
    });
    await page.evaluate(() => (window.__beforeRestore = true));
    await page.getByRole('button', { name: 'Restore Database from File...' }).click();
    await toastSeen(page, 'Database restored successfully! Reloading...');
    assert.match(confirmation, /^Are you sure you want to restore database from a backup file\?\n\nCAUTION: /);
    await page.waitForFunction(() => window.__beforeRestore === undefined, null, { timeout: 20000 });
    await page.waitForFunction(() => typeof window.__TAMRIX_INTERNALS__?.invoke === 'function');
    assert.deepEqual(await expenseIds(), ['exp-e2e-before']);

    await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER' });
    await go(page, '/settings/tables');
    await page.getByRole('tab', { name: 'Patio' }).waitFor();
  });
  await t.test('a MANAGER sees the client view of the LAN section', async () => {
    await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER' });
    await go(page, '/settings/general');
    await sectionButton(page, 'LAN Offline Sync (Mesh)').click();
    await page.getByText('Waiter Tablet / Client Node').waitFor();
    await page.getByText('Pairing Status: No Token Set').waitFor();
    await page.getByLabel('Cashier Mesh Pairing Token').fill(' pair-e2e-token ');
    await page.getByRole('button', { name: 'Save Pairing Token' }).click();
    await toastSeen(page, 'Pairing token saved locally on this device.');
    assert.equal(await page.evaluate(() => localStorage.getItem('tamrix.mesh_auth_token')), 'pair-e2e-token');
    await page.getByText('Pairing Status: Token Configured').waitFor();
    await page.getByRole('button', { name: 'Test LAN Connection' }).click();
    // Whether a hub answers on this machine's loopback is not this spec's business: either line.
    await page.getByRole('status').filter({ hasText: /Connected to Cashier POS Hub at|No Cashier POS Hub responded on local subnet/ }).waitFor({ timeout: 20000 });
    await sectionButton(page, 'LAN Offline Sync (Mesh)').scrollIntoViewIfNeeded();
    await shot(page, 'general-mesh-client');
  });
});

test('after a crash-loop rollback the database section names the kept copy', async (t) => {
  const { program } = await startStack(t, {
    cloud: true,
    browser: false,
    beforeProgram: async ({ cloud }) => {
      await fetch(`${cloud.url}/__control/sync`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ tokens: { [OWNER_TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'Spice Route' }] }),
      });
    },
  });
  const kept = join(program.appData, 'tamrix-desktop-app', 'backups', 'replaced_by_rollback', 'tamrix_before_rollback_20261214-140210.sqlite');
  // What setup records after a rollback (the watchdog's own tests cover the recording).
  assert.equal((await ipc(program, 'store_set', { key: 'watchdog.rollbackKeptCopy', value: kept })).status, 200);

  const page = await openPage(t, program);
  await page.setViewportSize(VIEWPORT);
  await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER' });
  await go(page, '/settings/general');
  const notice = page.getByTestId('rollback-notice');
  await notice.waitFor();
  assert.match(await notice.textContent(), /kept at .*tamrix_before_rollback_20261214-140210\.sqlite\. It can be restored: choose that file with "Restore Database from File\.\.\." below\./);
  await notice.scrollIntoViewIfNeeded();
  await shot(page, 'general-rollback-notice');
});
