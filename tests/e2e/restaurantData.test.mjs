// What a restaurant entered stays in view across the ways a page learns who it serves: expenses read
// for the restaurant whose session the native store kept (and after an owner signs out and in on
// the same page), and a backup restored on a terminal activated offline, which then shows the
// restored restaurant's staff and orders.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { browserForFile } from './browserForFile.mjs';
import { freshDir, ipc, signInStaff, startStack, waitFor } from './support.mjs';

const OWNER_PIN = '2468';
const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
const { openPage } = browserForFile();

async function insert(program, table, data) {
  const { status, body } = await ipc(program, 'db_insert', { table, data });
  assert.equal(status, 200, JSON.stringify(body));
}

function expense(label, amount) {
  const now = Date.now();
  const date = new Date(now - new Date().getTimezoneOffset() * 60_000).toISOString().slice(0, 10);
  return { id: `exp-${label}`, label, amount, date, createdAt: now };
}

const storedExpenses = (page, key) => page.evaluate((name) => JSON.parse(localStorage.getItem(name) ?? '[]').map((entry) => entry.label), key);

async function openProfitAndLoss(page) {
  await go(page, '/reports');
  await page.getByText('Reports & Analytics Locked').waitFor();
  await page.keyboard.type(OWNER_PIN);
  await page.getByRole('link', { name: 'Profit & Loss', exact: true }).click();
  await page.waitForFunction(() => location.hash === '#/reports/pl');
}

async function logExpense(page, label, amount) {
  await page.getByRole('button', { name: 'Log Expense' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByPlaceholder('e.g. Electricity bill, Rent, Staff salary').fill(label);
  await dialog.getByPlaceholder('0.00').fill(String(amount));
  await dialog.getByPlaceholder('0.00').press('Enter');
  await dialog.waitFor({ state: 'detached' });
}

const ledgerShows = (page, label) => page.locator('.tx-report-list li', { hasText: label }).first().waitFor({ timeout: 15000 });

test('expenses are those of the restaurant signed in, however the page learnt it', async (t) => {
  const { program } = await startStack(t, { browser: false });
  const page = await openPage(t, program);
  for (const restaurant of ['r1', 'r2']) {
    await insert(program, 'staff', { id: `owner-${restaurant}`, restaurant_id: restaurant, name: 'Asha Kumar', role: 'OWNER', pin_hash: OWNER_PIN, is_active: 1, updated_at: 1 });
  }

  await t.test('a session kept in the native store: the P&L counts the stored expenses and a new one joins them', async () => {
    // The page's web storage has lost the session (a reinstalled page); the native store kept it.
    for (const [key, value] of [['auth.token', 'e2e-owner-token'], ['auth.restaurant_id', 'r1'], ['restaurant.id', 'r1']]) {
      assert.equal((await ipc(program, 'store_set', { key, value })).status, 200);
    }
    await page.evaluate((stored) => {
      localStorage.clear();
      localStorage.setItem('expenses.r1', JSON.stringify([stored]));
    }, expense('Rent', 1500));
    await page.reload({ waitUntil: 'load' });
    await signInStaff(page, { role: 'OWNER', staffId: 'owner-r1' });
    assert.equal(await page.evaluate(() => localStorage.getItem('auth.restaurant_id')), 'r1');

    await openProfitAndLoss(page);
    await ledgerShows(page, 'Rent');
    await logExpense(page, 'Electricity', 200);
    await ledgerShows(page, 'Electricity');
    await ledgerShows(page, 'Rent');
    assert.deepEqual((await storedExpenses(page, 'expenses.r1')).sort(), ['Electricity', 'Rent']);
  });

  await t.test('an owner signing out and another restaurant signing in on the same page sees its own list', async () => {
    await page.evaluate((stored) => localStorage.setItem('expenses.r2', JSON.stringify([stored])), expense('Gas', 900));
    await signInStaff(page, { restaurant: 'r2', role: 'OWNER', staffId: 'owner-r2' });
    await openProfitAndLoss(page);
    await ledgerShows(page, 'Gas');
    assert.equal(await page.locator('.tx-report-list li', { hasText: 'Rent' }).count(), 0, 'r1\'s expenses are not r2\'s');
    await logExpense(page, 'Water', 50);
    await ledgerShows(page, 'Water');
    assert.deepEqual((await storedExpenses(page, 'expenses.r2')).sort(), ['Gas', 'Water']);
    assert.deepEqual((await storedExpenses(page, 'expenses.r1')).sort(), ['Electricity', 'Rent']);
  });
});

test('a backup restored on a terminal activated offline shows the restored restaurant', async (t) => {
  const backupDir = freshDir('restored-restaurant');
  const backupPath = join(backupDir, 'other-terminal.sqlite');
  t.after(() => rmSync(backupDir, { recursive: true, force: true }));
  const env = { TAMRIX_TEST_DIALOG_ANSWER: backupPath };

  // The other terminal: its restaurant, owner and an open order, exported to the backup file.
  const { program: other } = await startStack(t, { browser: false, env });
  const otherPage = await openPage(t, other);
  const now = Date.now();
  await insert(other, 'restaurants', { id: 'rest_spice', name: 'Spice Route' });
  await insert(other, 'staff', { id: 'owner-spice', restaurant_id: 'rest_spice', name: 'Meera Iyer', role: 'OWNER', pin_hash: OWNER_PIN, is_active: 1, updated_at: 1 });
  await insert(other, 'orders', { id: 'ord-spice', restaurant_id: 'rest_spice', order_number: 731, order_type: 'DINE_IN', status: 'ACTIVE', table_name: 'T-4', subtotal: 240, total_amount: 240, created_at: now, updated_at: now });
  const exported = await otherPage.evaluate(() => window.electronAPI.db.exportBackup());
  assert.equal(exported.success, true, JSON.stringify(exported));

  // This terminal was activated offline: its own restaurant id, no staff yet.
  const { program } = await startStack(t, { browser: false, env });
  const page = await openPage(t, program);
  const offline = { token: 'offline_owner_1', restaurant: 'rest_offline_1' };
  await page.evaluate(({ token, restaurant }) => {
    localStorage.setItem('auth.token', token);
    localStorage.setItem('auth.restaurant_id', restaurant);
    localStorage.setItem('restaurant.id', restaurant);
    location.hash = '#/auth';
  }, offline);
  await page.reload({ waitUntil: 'load' });
  await page.getByText('Set up First Staff Profile').waitFor();

  await signInStaff(page, { ...offline, role: 'OWNER' });
  await go(page, '/settings/general');
  await page.getByRole('button', { name: /Database & Local Storage/ }).click();
  page.once('dialog', (question) => void question.accept());
  await page.evaluate(() => (window.__beforeRestore = true));
  await page.getByRole('button', { name: 'Restore Database from File...' }).click();
  await page.waitForFunction(() => window.__beforeRestore === undefined, null, { timeout: 20000 });
  await page.waitForFunction(() => location.hash === '#/auth');

  // The restored owner is offered, not a first profile; the session serves the restored restaurant.
  await page.getByText('Meera Iyer').first().waitFor({ timeout: 15000 });
  assert.equal(await page.getByText('Set up First Staff Profile').count(), 0);
  assert.deepEqual(
    await page.evaluate(() => [localStorage.getItem('auth.restaurant_id'), localStorage.getItem('restaurant.id'), localStorage.getItem('restaurant.name')]),
    ['rest_spice', 'rest_spice', 'Spice Route'],
  );
  await waitFor(async () => (await ipc(program, 'store_get', { key: 'auth.restaurant_id' })).body === 'rest_spice', { what: 'the native store follows' });

  await signInStaff(page, { token: offline.token, role: 'OWNER', name: 'Meera Iyer', staffId: 'owner-spice' });
  await go(page, '/orders');
  await page.getByTestId('manager-entry').filter({ hasText: 'T-4' }).waitFor({ timeout: 15000 });
  // Nothing restored was rewritten.
  const { body: rows } = await ipc(program, 'db_execute_raw', { sql: 'SELECT restaurant_id FROM orders WHERE id = ?', params: ['ord-spice'] });
  assert.deepEqual(rows, [{ restaurant_id: 'rest_spice' }]);
});
