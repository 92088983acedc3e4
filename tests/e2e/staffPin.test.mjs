// Staff PINs in the real program: a sign-in over an older stored hash leaves the row with the
// current form and one UPDATE sync row, and the manager override prompt in its three states
// (entry, wrong PIN, locked), photographed at 1366×768. No screen loads the PIN service or the
// prompt yet, so this test bundles them with Vite and runs them in the program's own page.
import assert from 'node:assert/strict';
import { pbkdf2Sync } from 'node:crypto';
import { join } from 'node:path';
import { test } from 'node:test';

import { startCloudFake } from '../fakes/cloud/server.mjs';
import { artifactsDir, bundlePageModules, ipc, openInterface, startStack } from './support.mjs';

const RESTAURANT = 'r-e2e-staff';
// The deployment settings the oldest unsalted hashes depend on, set through the environment.
const PIN_SALT = 'E2E_SALT_x7';
const LEGACY_SUFFIX = 'E2eLegacy123';

async function sql(program, statement) {
  const answer = await ipc(program, 'db_execute_raw', { sql: statement, params: [] });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

test('staff PINs through the real program', async (t) => {
  // Bundled while the program starts.
  const bundling = bundlePageModules('TamrixStaffPin', {
    authService: 'src/session/authService.ts',
    hashPin: 'src/session/pinHash.ts',
    ManagerAuthModal: 'src/session/ManagerAuthModal.tsx',
    createElement: 'react',
    createRoot: 'react-dom/client',
    flushSync: 'react-dom',
  });
  bundling.catch(() => undefined); // reported where it is awaited
  const cloud = await startCloudFake({ port: 0 });
  t.after(() => cloud.close());
  // The sync worker only: the account service stays the closed port.
  const { program, browser } = await startStack(t, { env: { TAMRIX_SYNC_URL: cloud.url, PIN_SALT, TAMRIX_PIN_LEGACY_SUFFIX: LEGACY_SUFFIX } });
  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  const bundle = await bundling;
  await page.evaluate(
    ({ script, css, restaurant }) => {
      localStorage.setItem('auth.restaurant_id', restaurant);
      localStorage.setItem('restaurant.id', restaurant);
      (0, eval)(script);
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    },
    { script: bundle.script, css: bundle.css, restaurant: RESTAURANT },
  );

  await t.test('a sign-in over a plain stored PIN stores the current hash and one UPDATE row', async () => {
    const inserted = await ipc(program, 'db_insert', {
      table: 'staff',
      data: { id: 'e2e-waiter', restaurant_id: RESTAURANT, name: 'Esha', role: 'WAITER', pin_hash: '5813', is_active: 1, updated_at: 1 },
    });
    assert.equal(inserted.status, 200, JSON.stringify(inserted.body));

    const result = await page.evaluate(() => window.TamrixStaffPin.authService.verifyPin('e2e-waiter', '5813'));
    assert.deepEqual(result, { success: true, staff: { id: 'e2e-waiter', name: 'Esha', role: 'WAITER', pin: '****', isActive: true } });
    assert.equal(cloud.requests('/api/staff/verify-pin').length, 1, 'the cloud was asked first');

    const [row] = await sql(program, "SELECT pin_hash FROM staff WHERE id = 'e2e-waiter'");
    assert.match(row.pin_hash, /^\$pbkdf2\$100000\$[0-9a-f]{32}\$[0-9a-f]{64}$/);
    // The push after the upgrade may also queue the seeded row's CREATE (its reconciliation): count the UPDATEs.
    const queued = await sql(
      program,
      "SELECT operation, payload, synced FROM sync_queue WHERE entity_type = 'staff' AND entity_id = 'e2e-waiter' AND operation = 'UPDATE'",
    );
    assert.equal(queued.length, 1);
    assert.equal(queued[0].operation, 'UPDATE');
    assert.equal(JSON.parse(queued[0].payload).pin_hash, row.pin_hash);

    const again = await page.evaluate(() => window.TamrixStaffPin.authService.verifyPin('e2e-waiter', '5813'));
    assert.equal(again.success, true);
    assert.equal((await sql(program, "SELECT id FROM sync_queue WHERE entity_type = 'staff' AND operation = 'UPDATE'")).length, 1, 'a current hash is not upgraded again');
  });

  await t.test('an unsalted PBKDF2 hash verifies with the configured salt and legacy suffix', async () => {
    const legacy = `$pbkdf2$1000$${pbkdf2Sync('7391', `${PIN_SALT}_e2e-kitchen${LEGACY_SUFFIX}`, 1000, 32, 'sha256').toString('hex')}`;
    const inserted = await ipc(program, 'db_insert', {
      table: 'staff',
      data: { id: 'e2e-kitchen', restaurant_id: RESTAURANT, name: 'Kabir', role: 'KITCHEN', pin_hash: legacy, is_active: 1, updated_at: 1 },
    });
    assert.equal(inserted.status, 200, JSON.stringify(inserted.body));
    const result = await page.evaluate(() => window.TamrixStaffPin.authService.verifyPin('e2e-kitchen', '7391'));
    assert.equal(result.success, true, JSON.stringify(result));
    const [row] = await sql(program, "SELECT pin_hash FROM staff WHERE id = 'e2e-kitchen'");
    assert.match(row.pin_hash, /^\$pbkdf2\$100000\$/);
  });

  await t.test('the manager override prompt: entry, wrong PIN and locked', async () => {
    const hash = await page.evaluate(() => window.TamrixStaffPin.hashPin('e2e-manager', '2468'));
    const inserted = await ipc(program, 'db_insert', {
      table: 'staff',
      data: { id: 'e2e-manager', restaurant_id: RESTAURANT, name: 'Manoj', role: 'MANAGER', pin_hash: hash, is_active: 1, updated_at: 1 },
    });
    assert.equal(inserted.status, 200, JSON.stringify(inserted.body));

    await page.evaluate(() => {
      const { ManagerAuthModal, createElement, createRoot, flushSync } = window.TamrixStaffPin;
      const host = document.createElement('div');
      document.body.append(host);
      flushSync(() =>
        createRoot(host).render(
          createElement(ManagerAuthModal, {
            isOpen: true,
            actionTitle: 'Manager Authorization',
            reason: 'Discount of 25% on bill #1042',
            onSuccess: () => undefined,
            onCancel: () => undefined,
          }),
        ),
      );
    });
    const dialog = page.getByRole('dialog', { name: 'Manager Authorization' });
    await dialog.waitFor();
    const key = (digit) => dialog.getByRole('button', { name: digit, exact: true }).click();

    for (const digit of '24') await key(digit);
    await page.screenshot({ path: join(artifactsDir, 'manager-override-entry.png') });

    for (const digit of '00') await key(digit);
    await dialog.getByRole('button', { name: 'Authorize' }).click();
    await dialog.getByText('Invalid Manager PIN. Access denied.').waitFor();
    await page.screenshot({ path: join(artifactsDir, 'manager-override-wrong-pin.png') });

    for (let attempt = 2; attempt <= 5; attempt++) {
      for (const digit of '1357') await key(digit);
      await dialog.getByRole('button', { name: 'Authorize' }).click();
      if (attempt < 5) await dialog.getByText('Invalid Manager PIN. Access denied.').waitFor();
    }
    await dialog.getByText('Too many failed attempts. Locked for 60s').waitFor();
    assert.equal(await dialog.getByRole('button', { name: '7', exact: true }).isDisabled(), true);
    await page.screenshot({ path: join(artifactsDir, 'manager-override-locked.png') });

    const lockout = await page.evaluate(() => JSON.parse(localStorage.getItem('tamrix.pin_lockout')).manager_auth);
    assert.equal(lockout.failedAttempts, 5);
    assert.equal((await sql(program, "SELECT id FROM audit_logs WHERE action = 'MANAGER_OVERRIDE'")).length, 0);
  });
});
