// The update banner and screen, the autopilot and the health monitor in Chromium against the real
// program, the cloud stand-in and a small release feed served from this file: a newer release
// downloads slowly enough to watch the banner's progress and then its restart dialog; the update
// screen goes from CHECKING to DOWNLOADED, then shows "up to date" and a failed check; the
// autopilot's two dialogs write stock and a price; the health monitor reads the database size
// through the raw-SQL guard, pushes queued rows with "Force Sync Now" and shows the error log.
// Screenshots at 1366 x 768 go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startCloudFake } from '../fakes/cloud/server.mjs';
import { artifactsDir, dismissToasts, ipc, launchBrowser, openInterface, signInStaff, startProgram, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest-e2e-owner-tools';
const OWNER_TOKEN = 'e2e-owner-token'; // what signInStaff stores
const CHUNK = 64 * 1024;
const CHUNKS = 40;

/*
 * A release feed on loopback. "current" offers the running version (no update); "newer" offers
 * 2.1.0, with an installer sent in 64 KiB chunks 150 ms apart, to the next check only and then
 * falls back to "current", so a second check (another page load's) never starts a second download
 * of the same partial file; "missing" answers 404.
 */
async function startFeed() {
  const installer = randomBytes(CHUNK * CHUNKS);
  const sha512 = createHash('sha512').update(installer).digest('base64');
  const feed = { mode: 'current', manifestDelayMs: 0, manifestRequests: 0, downloads: 0 };
  const server = createServer((request, response) => {
    if (request.url.endsWith('/latest.yml')) {
      feed.manifestRequests += 1;
      setTimeout(() => {
        if (feed.mode === 'missing') {
          response.writeHead(404);
          response.end();
          return;
        }
        const offerNewer = feed.mode === 'newer';
        if (offerNewer) feed.mode = 'current';
        response.writeHead(200, { 'Content-Type': 'text/yaml' });
        response.end(
          offerNewer
            ? `version: 2.1.0\npath: Tamrix-Update-Setup.exe\nsha512: ${sha512}\nreleaseDate: '2026-12-01T10:00:00.000Z'\n`
            : 'version: 2.0.2\npath: Tamrix-Update-Setup.exe\n',
        );
      }, feed.manifestDelayMs);
      return;
    }
    if (request.url.endsWith('/Tamrix-Update-Setup.exe')) {
      feed.downloads += 1;
      response.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': installer.length });
      let sent = 0;
      const timer = setInterval(() => {
        response.write(installer.subarray(sent, sent + CHUNK));
        sent += CHUNK;
        if (sent < installer.length) return;
        clearInterval(timer);
        response.end();
      }, 150);
      response.on('close', () => clearInterval(timer));
      return;
    }
    response.writeHead(404);
    response.end();
  });
  server.listen(0, '127.0.0.1');
  await new Promise((resolve) => server.once('listening', resolve));
  feed.url = `http://127.0.0.1:${server.address().port}/feed/`;
  feed.close = () => new Promise((resolve) => server.close(resolve));
  return feed;
}

let feed;
let cloud;
let program;
let browser;
let page;

async function insert(table, data) {
  const { status, body } = await ipc(program, 'db_insert', { table, data: { restaurant_id: RESTAURANT, ...data } });
  assert.equal(status, 200, JSON.stringify(body));
}

async function sql(text, params = []) {
  const { status, body } = await ipc(program, 'db_execute_raw', { sql: text, params });
  assert.equal(status, 200, JSON.stringify(body));
  return body;
}

const go = (target) => page.evaluate((path) => (location.hash = `#${path}`), target);

async function shot(name, { waitForToasts = true } = {}) {
  await page.mouse.move(0, 0);
  if (waitForToasts) {
    await dismissToasts(page);
  }
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) });
}

before(async () => {
  mkdirSync(artifactsDir, { recursive: true });
  feed = await startFeed();
  cloud = await startCloudFake({ port: 0 });
  await fetch(`${cloud.url}/__control/sync`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ tokens: { [OWNER_TOKEN]: RESTAURANT }, restaurants: [{ id: RESTAURANT, name: 'Spice Route' }] }),
  });
  program = await startProgram({
    env: { TAMRIX_UPDATE_FEED_URL: feed.url, TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url },
  });
  // Every automatic check finds nothing newer: the program's own 8 s after start, and one for each
  // time the page mounts its update banner (the first page, the reload of the sign-in, the signed-in
  // start-up). Checks run one at a time in the core, so a late one queued behind the download would
  // answer "nothing newer" and close the banner's dialog: the newer release is offered only once the
  // feed has been quiet for 3 s, to one check the page starts itself.
  await waitFor(() => feed.manifestRequests >= 1, { timeout: 40000, what: 'the automatic update check' });
  browser = await launchBrowser();
  page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  await page.evaluate(() => localStorage.setItem('sync.reconciled_v1', 'true'));
  await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER', name: 'Asha Kumar', staffId: 'owner-1' });
  await go('/settings/general');
  await page.waitForSelector('nav[aria-label="Main navigation"]', { timeout: 30000 });
  let seen = -1;
  await waitFor(
    () => {
      const quiet = seen === feed.manifestRequests;
      seen = feed.manifestRequests;
      return quiet;
    },
    { timeout: 60000, interval: 3000, what: 'the automatic update checks to end' },
  );
  feed.mode = 'newer';
  await page.evaluate(() => {
    void window.electronAPI.updater.checkForUpdates();
  });
});

after(async () => {
  // The page answers the close's flush request, so the program ends without its 3 s wait.
  await program?.stop();
  await browser?.close();
  program?.cleanup();
  await cloud?.close();
  await feed?.close();
});

test('the banner follows a download, then offers the restart; Later and the small button', async () => {
  await go('/settings/general');
  const banner = page.locator('.tx-updater-card');
  await banner.getByText('Downloading Update').waitFor({ timeout: 20000 });
  await banner.getByText(/^\d+% complete • 0\.0 MB\/s$/).waitFor();
  await shot('updates-banner-progress', { waitForToasts: false });

  const dialog = page.getByRole('dialog', { name: 'New Update Ready!' });
  await dialog.waitFor({ timeout: 20000 });
  await dialog.getByText('Version 2.1.0 is downloaded & verified').waitFor();
  await shot('updates-banner-modal', { waitForToasts: false });

  await dialog.getByRole('button', { name: 'Later' }).click();
  const ready = page.getByRole('button', { name: 'Update Ready (Click to Restart)' });
  await ready.waitFor();
  await shot('updates-banner-ready-button', { waitForToasts: false });
  await ready.click();
  await dialog.waitFor();
  await page.keyboard.press('Escape');
  await ready.waitFor();
});

test('the update screen: CHECKING, DOWNLOADING and DOWNLOADED; then up to date; then a failed check', async () => {
  await go('/settings/updates');
  const check = page.getByRole('button', { name: 'Check for Updates' });
  await check.waitFor();
  await page.getByText('v2.0.2', { exact: true }).waitFor();
  await shot('updates-idle', { waitForToasts: false });

  feed.manifestDelayMs = 1500;
  feed.mode = 'newer';
  await check.click();
  await page.getByText('Checking Server...').waitFor();
  await shot('updates-checking', { waitForToasts: false });

  await page.getByText(/^Downloading Update \(v2\.0\.0\)\.\.\.$/).waitFor({ timeout: 15000 });
  await page.getByText('Total Size').waitFor();
  await shot('updates-downloading', { waitForToasts: false });

  await page.getByText('Update Downloaded & Verified').waitFor({ timeout: 20000 });
  await page.getByText('Version v2.1.0 is ready to install. Relauching the POS will apply the update instantly.').waitFor();
  // The banner's dialog comes back with every finished download; put it aside for the screen.
  await page.getByRole('dialog', { name: 'New Update Ready!' }).getByRole('button', { name: 'Later' }).click();
  await page.getByRole('button', { name: 'Relaunch & Update Now' }).waitFor();
  await shot('updates-downloaded');

  feed.manifestDelayMs = 0;
  await go('/settings/general');
  await page.getByText('Business Configuration & System Info').waitFor();
  await go('/settings/updates');
  await check.click();
  await page.getByText('POS System Up To Date').waitFor({ timeout: 15000 });
  await shot('updates-up-to-date', { waitForToasts: false });
  await check.waitFor({ timeout: 10000 });

  feed.mode = 'missing';
  await check.click();
  await page.getByText('Update Check Failed').waitFor({ timeout: 15000 });
  await page.getByText('Update feed returned HTTP 404 Not Found').waitFor();
  await shot('updates-error', { waitForToasts: false });
  assert.ok(feed.downloads >= 2);
});

test('the autopilot: depletion, suggestions, and both dialogs write through the stores', async () => {
  const now = Date.now();
  await insert('inventory_items', { id: 'inv-onion', name: 'Onion', unit: 'kg', current_stock: 30, min_stock_level: 10, cost_per_unit: 40, is_active: 1, updated_at: now });
  await insert('inventory_items', { id: 'inv-paneer', name: 'Paneer', unit: 'kg', current_stock: 2, min_stock_level: 5, cost_per_unit: 300, is_active: 1, updated_at: now });
  await insert('inventory_items', { id: 'inv-oil', name: 'Mustard Oil', unit: 'ltr', current_stock: 8, min_stock_level: 0, cost_per_unit: 0, is_active: 1, updated_at: now });
  await insert('menu_items', { id: 'dish-dal', name: 'Dal Tadka', price: 150, category_id: 'cat-main', is_available: 1, created_at: now, updated_at: now });
  await insert('menu_items', { id: 'dish-tikka', name: 'Paneer Tikka', price: 180, category_id: 'cat-main', is_available: 1, created_at: now, updated_at: now });
  await insert('consumption_mappings', { id: 'map-1', menu_item_id: 'dish-tikka', inventory_item_id: 'inv-paneer', quantity_consumed: 0.2, is_active: 1, created_at: now, updated_at: now });

  await go('/enterprise/autopilot');
  await page.getByText('Enterprise AI Center').waitFor();
  await page.getByText('AI Business Autopilot').waitFor();
  const priceButton = page.getByRole('button', { name: 'Update Menu Price to ₹200' });
  await priceButton.waitFor({ timeout: 15000 });
  await page.getByText('Est. runout: 2 days').waitFor();
  await shot('autopilot');

  await page.getByRole('button', { name: 'Replenish Paneer via One-Tap Wholesale' }).click();
  const replenish = page.getByRole('dialog', { name: 'Replenish Raw Materials' });
  await replenish.getByText('Item: Paneer').waitFor();
  await replenish.getByLabel('Purchase Quantity (kg)').fill('5');
  await shot('autopilot-replenish-dialog');
  await replenish.getByRole('button', { name: 'Place Order' }).click();
  const alert = page.getByRole('alertdialog');
  await alert.getByText('Successfully added 5 kg of Paneer locally via AI optimizer.').waitFor({ timeout: 10000 });
  const [paneer] = await sql("SELECT current_stock FROM inventory_items WHERE id = 'inv-paneer'");
  assert.equal(paneer.current_stock, 7);
  const [purchase] = await sql("SELECT transaction_type, quantity_delta, note FROM stock_transactions WHERE inventory_item_id = 'inv-paneer'");
  assert.deepEqual(purchase, { transaction_type: 'PURCHASE', quantity_delta: 5, note: 'AI Replenish One-Tap Purchase' });
  await page.keyboard.press('Escape');
  await alert.waitFor({ state: 'hidden' });
  await page.getByText('Available: 7kg (Min: 5kg)').waitFor();

  // From the keyboard: Enter opens the price dialog, Escape closes it and the focus comes back.
  await priceButton.focus();
  await page.keyboard.press('Enter');
  const priceDialog = page.getByRole('dialog', { name: 'Margin Optimization Update' });
  await priceDialog.getByText('Menu Item: Paneer Tikka').waitFor();
  await page.keyboard.press('Escape');
  await priceDialog.waitFor({ state: 'hidden' });
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Update Menu Price to ₹200');

  await priceButton.click();
  await priceDialog.getByLabel('Nayi Price (₹)').fill('210');
  await shot('autopilot-price-dialog');
  await priceDialog.getByRole('button', { name: 'Update Price' }).click();
  await alert.getByText('Paneer Tikka ki nayi price Rs. 210 active ho chuki hai.').waitFor({ timeout: 10000 });
  const [tikka] = await sql("SELECT price FROM menu_items WHERE id = 'dish-tikka'");
  assert.equal(tikka.price, 210);
  await page.keyboard.press('Escape');
});

test('the health monitor: size through the guard, Force Sync Now pushes and fills Last Sync, the error log', async () => {
  await page.evaluate(() => {
    localStorage.removeItem('tamrix.runtime_errors');
    localStorage.removeItem('tamrix.last_successful_sync');
  });
  await go('/enterprise/health');
  await page.getByText('System Diagnostics').waitFor();
  await page.getByTestId('health-db-size').getByText(/^\d+\.\d\d MB$/).waitFor({ timeout: 10000 });
  await page.getByTestId('health-last-sync').getByText('Never').waitFor();
  await page.getByText('0 Runtime Errors Detected').waitFor();
  await shot('health-clean');

  const now = Date.now();
  await insert('orders', { id: 'health-o1', order_number: 7701, status: 'ACTIVE', total_amount: 180, created_at: now, updated_at: now });
  await insert('sync_queue', {
    id: 'q-health-o1', entity_type: 'orders', entity_id: 'health-o1', operation: 'CREATE',
    payload: JSON.stringify({ status: 'ACTIVE', total_amount: 180 }), synced: 0, created_at: now,
  });
  await page.getByRole('button', { name: 'Force Sync Now' }).click();
  await page.getByText('Sync queue processed successfully!').waitFor({ timeout: 15000 });
  // A background sync already under way when the button is pressed may be the one that carries it.
  const pushed = () => cloud.requests('/sync/push').some((entry) => entry.body?.changes?.orders?.some((order) => order.id === 'health-o1'));
  await waitFor(pushed, { timeout: 15000, what: 'the queued order pushed to the cloud' });
  await waitFor(async () => (await sql("SELECT synced FROM sync_queue WHERE id = 'q-health-o1'"))[0].synced === 1, { what: 'the queue row marked' });
  await waitFor(async () => (await page.getByTestId('health-last-sync').textContent()) !== 'Never', { what: 'Last Sync filled' });

  await page.evaluate(() =>
    localStorage.setItem(
      'tamrix.runtime_errors',
      JSON.stringify([
        { type: 'error', message: 'Cannot read properties of undefined (reading "total")', stack: 'TypeError: Cannot read properties of undefined\n    at renderBill (bill.js:41:12)', source: 'bill.js', line: 41, col: 12, timestamp: Date.now() - 60000 },
        { type: 'rejection', message: '<b>Printer timeout</b>', stack: '', timestamp: Date.now() },
      ]),
    ),
  );
  await page.getByRole('main').getByRole('button', { name: 'Refresh', exact: true }).click();
  await page.getByText('Client Runtime Errors Log (2)').waitFor();
  await page.getByText('<b>Printer timeout</b>').waitFor();
  await page.getByText('Source: bill.js :41:12').waitFor();
  await page.getByText('View Stacktrace').click();
  await page.getByText(/at renderBill/).waitFor();
  await shot('health-errors');

  await page.getByRole('button', { name: 'Clear Logs' }).click();
  const confirm = page.getByRole('alertdialog');
  await confirm.getByText('Are you sure you want to permanently delete all local client runtime error logs?').waitFor();
  await confirm.getByRole('button', { name: 'Clear Logs' }).click();
  await page.getByText('0 Runtime Errors Detected').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('tamrix.runtime_errors')), null);
});
