// The settings area in Chromium against the real program: the general sections and the integrity
// check's toast, then the dining floor (empty, a room with its first table, add, rename, delete) and
// the floor after a reload. Screenshots at 1366 x 768 go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { startCloudFake } from '../fakes/cloud/server.mjs';
import { artifactsDir, launchBrowser, openInterface, signInStaff, startProgram, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest_settings_e2e';

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
async function shot(page, name) {
  await page.mouse.move(0, 0);
  await waitFor(async () => (await page.locator('.tx-toast').count()) === 0, { timeout: 8000, what: 'the toasts gone' });
  await page.screenshot({ path: join(artifactsDir, `settings-${name}.png`) });
}

test('settings area through the real program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const cloud = await startCloudFake({ port: 0 });
  const program = await startProgram({ env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url } });
  const browser = await launchBrowser();
  t.after(async () => {
    await browser.close();
    await program.stop();
    program.cleanup();
    await cloud.close();
  });

  const page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER' });
  const dialog = page.getByRole('dialog');

  await t.test('general settings: the sections open and the integrity check answers', async () => {
    await go(page, '/settings');
    await page.getByText('POS Configuration').waitFor();
    await page.waitForFunction(() => location.hash === '#/settings/general');
    await page.getByText('Business Configuration & System Info').waitFor();
    await shot(page, 'general-business');
    for (const [title, name] of [
      ['Loyalty & Rewards Program', 'loyalty'],
      ['Cloud & AI Engine', 'cloud'],
      ['Database & Local Storage', 'database'],
      ['LAN Offline Sync (Mesh)', 'mesh-hub'],
    ]) {
      await page.getByRole('button', { name: new RegExp(title.replace(/[()&]/g, '.')) }).click();
      await page.getByRole('button', { name: new RegExp(title.replace(/[()&]/g, '.')) }).scrollIntoViewIfNeeded();
      await shot(page, `general-${name}`);
    }
    await page.getByRole('button', { name: 'Verify DB Integrity' }).click();
    await page.getByText('Database integrity verified! Zero errors found.').waitFor();
  });

  await t.test('dining floor: create a room, add, rename and delete, and it survives a reload', async () => {
    await go(page, '/settings/tables');
    await page.getByText('No Dining Tables Found').waitFor();
    await shot(page, 'floor-empty');

    await page.getByRole('button', { name: 'Create New Room' }).click();
    await dialog.getByLabel('Room / Section Name').fill('AC Hall');
    await shot(page, 'dialog-create-room');
    await dialog.getByRole('button', { name: 'Create Room & Table' }).click();
    await page.getByText('Room "AC Hall" created successfully with first table "T-1".').waitFor();

    await page.getByRole('button', { name: 'Add Table here' }).click();
    assert.equal(await dialog.getByLabel('Table Name').inputValue(), 'T-2');
    await shot(page, 'dialog-add-table');
    await dialog.getByLabel('Table Name').press('Enter');
    await page.getByText('Table "T-2" added to "AC Hall".').waitFor();

    await page.getByTitle('Rename Room').click();
    await dialog.getByLabel('New Room / Section Name').fill('Main Hall');
    await shot(page, 'dialog-rename-room');
    await dialog.getByRole('button', { name: 'Save New Room Name' }).click();
    await page.getByText('Room renamed to "Main Hall".').waitFor();

    await page.getByRole('button', { name: 'Delete Table' }).first().click();
    await shot(page, 'dialog-delete-table');
    await dialog.getByRole('button', { name: 'Permanently Delete' }).click();
    await page.getByText('Table deleted successfully.').waitFor();
    await page.getByText('1 Active Tables').waitFor();
    await shot(page, 'floor-room');

    await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER' });
    await go(page, '/settings/tables');
    await page.getByRole('tab', { name: 'Main Hall' }).waitFor();
    await page.getByText('1 Active Tables').waitFor();

    await page.getByTitle('Delete Room "Main Hall"').click();
    await shot(page, 'dialog-delete-room');
    await dialog.getByRole('button', { name: 'Yes, Delete Room & Tables' }).click();
    await page.getByText('Room "Main Hall" deleted successfully.').waitFor();
  });
});
