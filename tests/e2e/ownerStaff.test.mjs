// Owner sign-in, the staff PIN screen, the staff switch, the PIN gates, re-authentication and the
// staff settings in the real program, aimed at the cloud stand-in. One program start serves every
// case, in the order a terminal lives through them: activated online, first profile, gates and
// staff changes, signed out of the store, then started offline on the demo data. Screenshots at
// 1366×768 go to tests/e2e/artifacts/auth-*.png.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { animationsSettled, artifactsDir, evaluateWithExports, ipc, openInterface, readLog, startStack } from './support.mjs';

const OWNER = { email: 'anita@spice.in', password: 'tandoor-42', name: 'Anita Rao', restaurantId: 'rest_spice', restaurantName: 'Spice Route' };
const OWNER_PIN = '2580';
const MANAGER_PIN = '9071';
const DEMO_PIN = '7085';

async function sql(program, statement) {
  const answer = await ipc(program, 'db_execute_raw', { sql: statement, params: [] });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

const count = async (program, table, where = '1 = 1') => Number((await sql(program, `SELECT COUNT(*) AS n FROM ${table} WHERE ${where}`))[0].n);

test('owner and staff sign-in through the real program', async (t) => {
  const { cloud, program, browser } = await startStack(t, {
    cloud: true,
    env: { TAMRIX_DEMO_PIN: DEMO_PIN },
    beforeProgram: ({ cloud }) =>
      fetch(`${cloud.url}/__control/account`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ users: [OWNER] }),
      }),
  });
  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });

  const shot = (name) => page.screenshot({ path: join(artifactsDir, `auth-${name}.png`) });
  const route = () => page.evaluate(() => location.hash.replace(/^#/, ''));
  const waitForRoute = (path) => page.waitForFunction((wanted) => location.hash === `#${wanted}`, path, { timeout: 20000 });
  const go = (path) => page.evaluate((target) => (location.hash = `#${target}`), path);
  const stored = (key) => page.evaluate((name) => localStorage.getItem(name), key);
  const authState = () =>
    evaluateWithExports(page, (exports) => {
      const store = exports.find((value) => typeof value?.getState === 'function' && 'ownerToken' in value.getState());
      const { ownerToken, sessionExpired, currentStaffName, currentStaffRole, currentStaffId } = store.getState();
      return { ownerToken, sessionExpired, currentStaffName, currentStaffRole, currentStaffId };
    });
  const toast = (text) => page.locator('.tx-toast', { hasText: text }).first().waitFor({ timeout: 15000 });
  // Lets a toast or dialog finish its entry animation before a screenshot.
  const settle = () => animationsSettled(page);
  const alert = (title) => page.getByRole('alertdialog').filter({ has: page.getByRole('heading', { name: title }) }).waitFor({ timeout: 15000 });
  const closeAlert = async () => {
    await page.getByRole('alertdialog').getByRole('button').last().click();
    await page.getByRole('alertdialog').waitFor({ state: 'detached' });
  };
  const clearToasts = () => page.evaluate(() => document.querySelectorAll('.tx-toast').forEach((element) => element.click()));

  await t.test('the sign-in form, and a sign-up mistake shown before anything is sent', async () => {
    await page.getByRole('heading', { name: 'Sign In to Tamrix' }).waitFor();
    assert.equal(await route(), '/auth/owner');
    await page.getByLabel('Owner Email').fill(OWNER.email);
    await shot('owner-sign-in');

    await page.getByRole('tab', { name: 'Create Account (Sign Up)' }).click();
    await page.getByRole('heading', { name: 'Create Restaurant Account' }).waitFor();
    await page.getByLabel('Owner / Manager Name *').fill('Ravi Kumar');
    await page.getByLabel('Restaurant / Cafe Name *').fill('Dosa Corner');
    await page.getByLabel('Email Address *').fill('ravi@dosa.in');
    await page.getByLabel('Password *', { exact: true }).fill('dosa-pass');
    await page.getByLabel('Confirm Password *').fill('dosa-pas');
    await page.getByRole('button', { name: 'Create Account & Activate' }).click();
    await page.getByRole('alert').filter({ hasText: 'Passwords do not match. Please re-enter your password.' }).waitFor();
    await shot('owner-sign-up-error');
    assert.equal(cloud.requests('/api/auth/sign-up/email').length, 0);

    await page.getByRole('tab', { name: 'Sign In (Login)' }).click();
    assert.equal(await page.getByRole('alert').count(), 0, 'switching tabs clears the error');
  });

  await t.test('online activation lands on /auth with both restaurant id keys and no password kept', async () => {
    await page.getByLabel('Password', { exact: true }).fill(OWNER.password);
    await page.getByRole('button', { name: 'Activate Terminal & Sync' }).click();
    await waitForRoute('/auth');
    assert.match(await stored('auth.token'), /^tok_/);
    assert.equal(await stored('restaurant.id'), OWNER.restaurantId);
    assert.equal(await stored('auth.restaurant_id'), OWNER.restaurantId);
    assert.equal(await stored('auth.saved_password'), null);
    assert.equal(await stored('auth.saved_email'), OWNER.email);
    const [signIn] = cloud.requests('/api/auth/sign-in/email');
    assert.deepEqual(signIn.body, { email: OWNER.email, password: OWNER.password });
    const logged = [program.output().stdout, program.output().stderr, readLog(program.appData)].join('\n');
    assert.ok(!logged.includes(OWNER.password), 'the password is never logged');
  });

  await t.test('the first-profile form creates an OWNER and opens /dashboard', async () => {
    await page.getByRole('heading', { name: 'Set up First Staff Profile' }).waitFor();
    assert.equal(await page.getByLabel('Staff Name').inputValue(), OWNER.name);
    await page.getByLabel('Security PIN').fill(OWNER_PIN);
    await settle();
    await shot('first-profile');
    await page.getByRole('button', { name: 'Create Profile & Start POS' }).click();
    await waitForRoute('/dashboard');
    await page.getByRole('heading', { name: 'Dashboard Locked' }).waitFor();
    const staff = await sql(program, 'SELECT name, role, pin_hash FROM staff');
    assert.deepEqual(staff.map((row) => [row.name, row.role]), [[OWNER.name, 'OWNER']]);
    assert.match(staff[0].pin_hash, /^\$pbkdf2\$/);
    assert.equal((await authState()).currentStaffRole, 'OWNER');
  });

  await t.test('gates ask on every mount, one lockout scope each', async () => {
    await page.keyboard.type('25');
    await settle();
    await shot('pin-gate');
    await page.keyboard.type('80');
    await page.getByRole('heading', { name: 'Dashboard Locked' }).waitFor({ state: 'detached' });

    await go('/tables');
    await waitForRoute('/tables');
    await go('/dashboard');
    await page.getByRole('heading', { name: 'Dashboard Locked' }).waitFor();

    await go('/reports/sales');
    await page.getByRole('heading', { name: 'Reports & Analytics Locked' }).waitFor();
    for (const wrong of ['1111', '2222', '3333', '4444']) {
      await page.keyboard.type(wrong);
      await page.getByRole('alert').filter({ hasText: 'Incorrect PIN. Access Denied.' }).waitFor();
    }
    await page.keyboard.type('5555');
    await page.getByRole('alert').filter({ hasText: /Too many failed attempts\. Try again in \d+s\./ }).waitFor();
    const lockout = JSON.parse((await stored('tamrix.pin_lockout')) ?? '{}');
    assert.ok(JSON.stringify(lockout).includes('__gate_reports__'), JSON.stringify(lockout));
    assert.ok(!JSON.stringify(lockout).includes('__gate_dashboard__'));

    await go('/dashboard');
    await page.getByRole('heading', { name: 'Dashboard Locked' }).waitFor();
    await page.keyboard.type(OWNER_PIN);
    await page.getByRole('heading', { name: 'Dashboard Locked' }).waitFor({ state: 'detached' });
  });

  await t.test('staff settings: table, weak PIN, add, PIN change, permissions and deactivation dialogs', async () => {
    await go('/settings/staff');
    await page.getByRole('heading', { name: 'Staff Profiles & Credentials' }).waitFor();
    await page.getByRole('cell', { name: OWNER.name }).waitFor();

    await page.getByRole('button', { name: 'Add Staff Member' }).click();
    const addDialog = page.getByRole('dialog', { name: 'Create Staff Profile' });
    await addDialog.waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('label')?.textContent?.startsWith('Staff Name'));
    await page.keyboard.type('Meera Iyer');
    await addDialog.getByLabel('Role Type').selectOption('MANAGER');
    await addDialog.getByLabel('Security PIN').fill('1234');
    await addDialog.getByRole('button', { name: 'Save Profile' }).click();
    await toast('Passcode is too weak.');
    await settle();
    await shot('staff-add-weak-pin');
    await addDialog.getByLabel('Security PIN').fill('1357');
    await addDialog.getByLabel('Security PIN').press('Enter');
    await toast('New staff profile created successfully.');
    await page.getByRole('cell', { name: 'Meera Iyer' }).waitFor();

    const meera = page.getByRole('row').filter({ hasText: 'Meera Iyer' });
    await meera.getByRole('button', { name: 'Change Security PIN' }).click();
    const pinDialog = page.getByRole('dialog', { name: 'Change Security PIN' });
    await pinDialog.getByText('Meera Iyer').waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('label')?.textContent?.startsWith('New 4-Digit Passcode'));
    await page.keyboard.type(MANAGER_PIN);
    await settle();
    await shot('staff-pin-dialog');
    await page.keyboard.press('Enter');
    await toast('Security PIN for Meera Iyer updated successfully.');

    await clearToasts();
    await page.getByRole('button', { name: 'Add Staff Member' }).click();
    await addDialog.getByLabel('Staff Name').fill('Ravi');
    await addDialog.getByLabel('Role Type').selectOption('WAITER');
    await addDialog.getByLabel('Security PIN').fill('4062');
    await addDialog.getByRole('button', { name: 'Save Profile' }).click();
    await page.getByRole('cell', { name: 'Ravi', exact: true }).waitFor();
    await clearToasts();
    await settle();
    await shot('staff-table');

    const ownerRow = page.getByRole('row').filter({ hasText: OWNER.name });
    assert.equal(await ownerRow.getByRole('button', { name: 'Manage Permissions' }).count(), 0, 'no permissions on OWNER rows');
    await meera.getByRole('button', { name: 'Manage Permissions' }).click();
    const permissions = page.getByRole('dialog', { name: 'Staff Permissions: Meera Iyer' });
    await permissions.getByText('Disabled by SaaS Admin').waitFor();
    await settle();
    await shot('staff-permissions');
    await permissions.getByRole('button', { name: 'Cancel' }).click();

    await page.getByRole('row').filter({ hasText: 'Ravi' }).getByRole('button', { name: 'Deactivate Profile' }).click();
    await alert('Deactivate Staff');
    await settle();
    await shot('staff-deactivate');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await count(program, 'staff', 'is_active = 1'), 3);
  });

  await t.test("a manager's PIN at the gate opens it and signs the manager in", async () => {
    await go('/dashboard');
    await page.getByRole('heading', { name: 'Dashboard Locked' }).waitFor();
    await page.keyboard.type(MANAGER_PIN);
    await page.getByRole('heading', { name: 'Dashboard Locked' }).waitFor({ state: 'detached' });
    const state = await authState();
    assert.deepEqual([state.currentStaffName, state.currentStaffRole], ['Meera Iyer', 'MANAGER']);
  });

  await t.test('a MANAGER is refused an OWNER change and nothing is written', async () => {
    await go('/settings/staff');
    await page.getByRole('cell', { name: OWNER.name }).waitFor();
    const queued = await count(program, 'sync_queue', "entity_type = 'staff'");
    await clearToasts();
    await page.getByRole('row').filter({ hasText: OWNER.name }).getByTitle('Click to toggle staff role').click();
    await toast('Only an Owner can change Owner profiles.');
    assert.equal(await page.locator('.tx-toast', { hasText: 'Only an Owner' }).locator('.tx-toast__title').textContent(), 'Access Denied');
    assert.equal(await page.getByRole('alertdialog').count(), 0, 'no confirmation is offered');
    await settle();
    await shot('staff-owner-refused');

    await page.getByRole('button', { name: 'Add Staff Member' }).click();
    const addDialog = page.getByRole('dialog', { name: 'Create Staff Profile' });
    await addDialog.getByLabel('Staff Name').fill(OWNER.name.toUpperCase());
    await addDialog.getByLabel('Role Type').selectOption('WAITER');
    await addDialog.getByLabel('Security PIN').fill('3691');
    await clearToasts();
    await addDialog.getByRole('button', { name: 'Save Profile' }).click();
    await toast('Only an Owner can change Owner profiles.');
    await addDialog.getByRole('button', { name: 'Cancel' }).click();

    const roles = await sql(program, "SELECT name, role FROM staff WHERE is_active = 1 ORDER BY name");
    assert.deepEqual(roles.map((row) => [row.name, row.role]), [[OWNER.name, 'OWNER'], ['Meera Iyer', 'MANAGER'], ['Ravi', 'WAITER']]);
    assert.equal(await count(program, 'sync_queue', "entity_type = 'staff'"), queued);
  });

  await t.test('the switch modal keeps its counts across reopening and locks at five', async () => {
    const openSwitch = async () => {
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('Control+Shift+KeyS');
      await page.getByRole('dialog', { name: 'Switch Staff Profile' }).waitFor();
      await page.getByRole('dialog').getByRole('button', { name: /^Ravi\s*WAITER$/ }).click();
      await page.getByRole('dialog', { name: 'Enter Security PIN' }).waitFor();
    };
    await openSwitch();
    await page.keyboard.type('1111');
    await toast('4 attempt(s) remaining.');
    await page.keyboard.type('2222');
    await toast('3 attempt(s) remaining.');
    await page.keyboard.press('Escape'); // back to the list
    await page.getByRole('dialog', { name: 'Switch Staff Profile' }).waitFor();
    await page.keyboard.press('Escape'); // closes the dialog
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    await clearToasts();
    await openSwitch();
    await page.keyboard.type('3');
    await page.getByRole('button', { name: 'Clear' }).click();
    await page.keyboard.type('3333');
    await toast('2 attempt(s) remaining.');
    await settle();
    await shot('switch-pin');
    await page.keyboard.type('5555');
    await toast('1 attempt(s) remaining.');
    await page.keyboard.type('6666');
    await toast('Too many incorrect attempts. Locked for 30 seconds.');
    await page.getByText('Too Many Attempts').waitFor();
    await page.getByText(/^00:(30|29|28)$/).waitFor();
    await settle();
    await shot('switch-locked');
    const trail = JSON.parse((await stored(`${OWNER.restaurantId}::tamrix.audit_logs`)) ?? '[]');
    assert.ok(trail.some((entry) => entry.action === 'PIN_LOCKOUT_TRIGGERED' && entry.actor === 'Ravi'), JSON.stringify(trail.slice(-3)));
    await page.getByRole('button', { name: 'Switch Profile' }).click();
    await page.getByRole('dialog', { name: 'Switch Staff Profile' }).waitFor();
    await settle();
    await shot('switch-list');
    await page.getByRole('dialog').getByRole('button', { name: /^Meera Iyer\s*MANAGER$/ }).click();
    await page.keyboard.type(MANAGER_PIN);
    await toast('Welcome back, Meera Iyer!');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
  });

  await t.test('re-authentication clears the banner and starts one sync', async () => {
    await evaluateWithExports(page, (exports) => {
      const sync = exports.find((value) => typeof value?.bidirectionalSync === 'function' && typeof value?.pushPendingChanges === 'function');
      window.__bidirectionalSyncs = 0;
      const original = sync.bidirectionalSync;
      sync.bidirectionalSync = (...args) => {
        window.__bidirectionalSyncs += 1;
        return original(...args);
      };
      exports.find((value) => typeof value?.getState === 'function' && 'ownerToken' in value.getState()).getState().setSessionExpired(true);
    });
    await go('/tables');
    await page.getByRole('button', { name: 'Re-Authenticate' }).click();
    const dialog = page.getByRole('dialog', { name: 'Cloud Sync Re-Authentication' });
    await dialog.waitFor();
    assert.equal(await dialog.getByLabel('Owner Email').inputValue(), OWNER.email);
    await dialog.getByRole('button', { name: 'Unlock Cloud Sync' }).click();
    await dialog.getByText('Please enter your password.').waitFor();
    assert.equal(cloud.requests('/api/auth/sign-in/email').length, 1, 'an empty password sends nothing');
    await dialog.getByLabel('Password', { exact: true }).fill(OWNER.password);
    await settle();
    await shot('reauthenticate');
    await dialog.getByRole('button', { name: 'Unlock Cloud Sync' }).click();
    await toast('Session restored successfully! Cloud sync resumed.');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('button', { name: 'Re-Authenticate' }).count(), 0);
    assert.equal((await authState()).sessionExpired, false);
    assert.equal(await page.evaluate(() => window.__bidirectionalSyncs), 1);
  });

  await t.test('"Sign Out Store" wipes once and returns to /auth/owner', async () => {
    const backups = () => {
      const folder = join(program.appData, 'tamrix-desktop-app', 'backups');
      return existsSync(folder) ? readdirSync(folder).length : 0;
    };
    const backupsBefore = backups();
    await page.evaluate(() => {
      const db = window.electronAPI.db;
      const clearAll = db.clearAll.bind(db);
      window.__clearAllCalls = 0;
      db.clearAll = (...args) => {
        window.__clearAllCalls += 1;
        return clearAll(...args);
      };
    });
    await go('/auth');
    await page.getByRole('heading', { name: 'Who is working?' }).waitFor();
    await page.getByRole('button', { name: 'Sign Out Store' }).click();
    await alert('Sign Out Restaurant');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Sign Out' }).click();
    await waitForRoute('/auth/owner');
    await page.getByRole('heading', { name: 'Sign In to Tamrix' }).waitFor();
    assert.equal(await page.evaluate(() => window.__clearAllCalls), 1);
    assert.equal(backups(), backupsBefore + 1, 'one safety backup, one wipe');
    assert.equal(await count(program, 'staff'), 0);
    assert.equal(await stored('auth.token'), null);
    assert.equal((await authState()).ownerToken, null);
  });

  await t.test('offline activation without an e-mail seeds tables, menu and the two demo profiles', async () => {
    await evaluateWithExports(page, (exports) => {
      const tables = exports.find((value) => typeof value?.createTables === 'function' && typeof value?.hasTables === 'function');
      const original = tables.createTables;
      window.__releaseSeed = null;
      tables.createTables = async (...args) => {
        await new Promise((resolve) => (window.__releaseSeed = resolve));
        return original.apply(tables, args);
      };
    });
    const signInsBefore = cloud.requests('/api/auth/sign-in/email').length;
    await page.getByLabel('Owner Email').fill('');
    await page.getByRole('button', { name: 'Start in Offline Terminal Mode' }).click();
    await page.getByRole('status').filter({ hasText: 'Initializing local restaurant tables & menu...' }).waitFor();
    await settle();
    await shot('offline-progress');
    await page.evaluate(() => window.__releaseSeed());
    await waitForRoute('/auth');
    await page.getByRole('heading', { name: 'Who is working?' }).waitFor();
    await page.getByRole('button', { name: /Demo Waiter/ }).waitFor();
    await settle();
    await shot('profile-grid');

    assert.match(await stored('auth.token'), /^offline_owner_\d+$/);
    assert.match(await stored('restaurant.id'), /^rest_offline_\d+$/);
    assert.equal(await count(program, 'tables'), 6);
    assert.equal(await count(program, 'menu_items'), 4);
    const staff = await sql(program, 'SELECT name, role, pin_hash FROM staff ORDER BY role');
    assert.deepEqual(staff.map((row) => [row.name, row.role]), [['Restaurant Owner', 'OWNER'], ['Demo Waiter', 'WAITER']]);
    assert.ok(staff.every((row) => row.pin_hash.startsWith('$pbkdf2$')), 'demo PINs are stored hashed');
    assert.equal(cloud.requests('/api/auth/sign-in/email').length, signInsBefore, 'the offline start signs in to nothing');
  });

  await t.test('five wrong PINs lock the profile for 30 s; the stored lockout answers elsewhere', async () => {
    await page.getByRole('button', { name: /Demo Waiter/ }).click();
    await page.getByRole('heading', { name: 'Welcome, Demo' }).waitFor();
    await page.keyboard.type('70');
    await settle();
    await shot('pin-entry');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    for (const wrong of ['1111', '2222', '3333', '4444']) {
      await page.keyboard.type(wrong);
      await alert('Incorrect PIN');
      await closeAlert();
    }
    await page.keyboard.type('5555');
    await alert('Locked');
    await page.getByText('Too many incorrect attempts. Locked for 30 seconds.').waitFor();
    await settle();
    await shot('locked');
    await closeAlert();

    await page.keyboard.type(DEMO_PIN);
    await alert('Locked');
    await page.getByText(/Too many incorrect attempts\. Try again in \d+s\./).waitFor();
    await closeAlert();
    assert.equal(await route(), '/auth', 'the right PIN does not pass a locked screen');

    const [waiter] = await sql(program, "SELECT id FROM staff WHERE role = 'WAITER'");
    const elsewhere = await evaluateWithExports(
      page,
      (exports, id) => exports.find((value) => typeof value?.verifyElevatedPin === 'function').verifyPin(id, '7085'),
      waiter.id,
    );
    assert.equal(elsewhere.success, false);
    assert.match(elsewhere.error, /^Account locked/);

    await page.keyboard.press('Escape');
    await page.getByRole('heading', { name: 'Who is working?' }).waitFor();
  });
});
