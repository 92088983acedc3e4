// The crash screen against the real program and the cloud stand-in: a screen that throws while
// rendering shows "Billing POS Interrupted", its error reaches the stand-in's telemetry endpoint
// through the core's outbound relay, the diagnostics report downloads, and the storage reset
// keeps the sign-in, unsynced orders and a backup.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { openInterface, signInStaff, startStack, waitFor } from './support.mjs';

const TELEMETRY_PATH = '/api/telemetry/errors';
const OWNER_TOKEN = 'e2e-owner-token';

/**
 * Makes the staff name the header trims a number, through the page's auth store module (which the
 * page already preloaded), so the header throws while rendering, inside React and under the boundary.
 */
function breakStaffName(page) {
  return page.evaluate(async () => {
    const link = document.querySelector('link[rel="modulepreload"][href*="authStore"]');
    if (!link) throw new Error('the page does not preload the auth store');
    const module = await import(link.href);
    const store = Object.values(module).find((value) => typeof value?.getState?.()?.setCurrentStaff === 'function');
    if (!store) throw new Error('the auth store module exports no store');
    store.setState({ currentStaffName: 42 });
  });
}

/** Signs the owner and a manager in and lands on the floor map, inside the full frame. */
async function openSignedIn(page) {
  await signInStaff(page, { token: OWNER_TOKEN });
  await page.evaluate(() => (location.hash = '#/tables'));
  await page.waitForSelector('nav[aria-label="Main navigation"]');
}

async function crashTheHeader(page) {
  await breakStaffName(page);
  await page.getByRole('heading', { name: 'Billing POS Interrupted' }).waitFor();
}

function sql(page, statement, params = []) {
  return page.evaluate(({ statement, params }) => window.electronAPI.db.executeRaw(statement, params), { statement, params });
}

test('the crash screen, its telemetry, diagnostics and storage reset', async (t) => {
  const { cloud, program, browser } = await startStack(t, { cloud: true });

  const page = await openInterface(browser.context, program);
  await openSignedIn(page);
  await crashTheHeader(page);

  await t.test('a screen that throws while rendering shows the crash screen with its error', async () => {
    const alert = page.getByRole('alert');
    assert.match(await alert.textContent(), /We have paused operations to protect your SQLite database session\./);
    assert.match(await alert.locator('.tx-crash__details').textContent(), /Error:.*trim is not a function/);
    for (const name of ['Reload Application', 'Export Diagnostics Report', 'Troubleshoot / Reset Storage']) {
      assert.ok(await page.getByRole('button', { name }).isVisible(), name);
    }
    // the frame is gone: nothing of the broken screen is left to click
    assert.equal(await page.locator('nav[aria-label="Main navigation"]').count(), 0);
  });

  await t.test('the render error reaches the configured cloud through the core relay', async () => {
    const entry = await waitFor(
      () =>
        cloud
          .requests(TELEMETRY_PATH)
          .find((request) => request.method === 'POST' && request.body?.errors?.some((event) => event.type === 'ReactErrorBoundary')),
      { timeout: 15000, what: 'the telemetry batch at the stand-in' },
    );
    const event = entry.body.errors.find((item) => item.type === 'ReactErrorBoundary');
    assert.match(event.message, /trim is not a function/);
    assert.equal(typeof event.metadata?.componentStack, 'string');
    assert.deepEqual(entry.body.events, entry.body.errors);
    assert.equal(entry.status, 200);
    assert.equal(entry.headers.authorization, `Bearer ${OWNER_TOKEN}`);
    // A page's own fetch could never name the cloud as its Origin and always adds Sec-Fetch-*;
    // the core's relay does the first and never the second.
    assert.equal(entry.headers.origin, cloud.url.replace(/\/+$/, ''));
    assert.equal(entry.headers['sec-fetch-mode'], undefined);

    // acknowledged, so the outbox lets go of it
    await page.waitForFunction(
      (id) => !JSON.parse(localStorage.getItem('tamrix.telemetry.outbox') ?? '[]').some((item) => item.id === id),
      event.id,
      { timeout: 10000 },
    );
  });

  await t.test('"Export Diagnostics Report" downloads the redacted report', async () => {
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.getByRole('button', { name: 'Export Diagnostics Report' }).click(),
    ]);
    assert.match(download.suggestedFilename(), /^tamrix-diagnostics-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.json$/);
    const report = JSON.parse(readFileSync(await download.path(), 'utf8'));
    assert.match(report.currentError.message, /trim is not a function/);
    assert.equal(report.currentError.name, 'TypeError');
    assert.equal(typeof report.outboxLength, 'number');
    assert.ok(Array.isArray(report.recentEvents));
    assert.equal(report.environment.url, page.url());
  });

  await t.test('"Troubleshoot / Reset Storage" keeps sign-in and unsynced orders, backs up first', async () => {
    const now = Date.now();
    for (const [id, synced] of [['q-synced-1', 1], ['q-synced-2', 1], ['q-pending-1', 0], ['q-pending-2', null]]) {
      await sql(
        page,
        'INSERT INTO sync_queue (id, entity_type, entity_id, operation, payload, created_at, synced) VALUES (?, ?, ?, ?, ?, ?, ?)',
        [id, 'order', `order-${id}`, 'INSERT', '{}', now, synced],
      );
    }
    assert.deepEqual(rowIds(await sql(page, "SELECT id FROM sync_queue WHERE id LIKE 'q-%' ORDER BY id")), [
      'q-pending-1',
      'q-pending-2',
      'q-synced-1',
      'q-synced-2',
    ]);
    await page.evaluate(() => {
      localStorage.setItem('restaurant.name', 'Spice Route');
      localStorage.setItem('auth.restaurant_id', 'rest-e2e');
      localStorage.setItem('theme.darkMode', 'true');
      localStorage.setItem('sidebar-collapsed', 'true');
    });

    const backups = join(program.appData, 'tamrix-desktop-app', 'backups');
    const plainBefore = plainBackups(backups);

    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push({ type: dialog.type(), message: dialog.message() });
      void dialog.accept();
    });
    await Promise.all([
      page.waitForEvent('load', { timeout: 15000 }),
      page.getByRole('button', { name: 'Troubleshoot / Reset Storage' }).click(),
    ]);
    await page.waitForFunction(() => typeof window.electronAPI?.db?.executeRaw === 'function');

    assert.equal(dialogs.length, 1);
    assert.equal(dialogs[0].type, 'confirm');
    assert.match(dialogs[0].message, /Unsynced \(offline\) orders are PRESERVED/);

    const storage = await page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
    assert.equal(storage['auth.token'], OWNER_TOKEN);
    assert.equal(storage['auth.restaurant_id'], 'rest-e2e');
    assert.equal(storage['restaurant.name'], 'Spice Route');
    // Whatever the reloaded page writes again at start is its own; none of the cleared values came back.
    assert.equal(storage['theme.darkMode'], undefined);
    assert.equal(storage['sidebar-collapsed'], undefined);
    assert.ok(!(storage['tamrix.telemetry.outbox'] ?? '').includes('ReactErrorBoundary'));

    const rows = await sql(page, "SELECT id FROM sync_queue WHERE id LIKE 'q-%' ORDER BY id");
    assert.deepEqual(rowIds(rows), ['q-pending-1', 'q-pending-2']);

    assert.ok(existsSync(backups), 'the backups folder exists');
    // The update banner's start-up check also snapshots the database 1.5 s after every page load,
    // whenever that falls; its snapshots carry the version in their name, the reset's does not.
    const taken = plainBackups(backups).filter((name) => !plainBefore.includes(name));
    assert.equal(taken.length, 1, `one backup was taken: ${taken.join(', ')}`);
  });
});

/** The plain backups in the folder ("tamrix_backup_<time>.sqlite"), not the versioned snapshots. */
function plainBackups(folder) {
  return existsSync(folder) ? readdirSync(folder).filter((name) => /^tamrix_backup_\d{4}-/.test(name)) : [];
}

/** The ids of a raw query's rows, whatever shape the bridge answers them in. */
function rowIds(result) {
  const rows = Array.isArray(result) ? result : (result?.rows ?? result?.data ?? []);
  return rows.map((row) => row.id);
}
