// The reports area in Chromium against the real program: the report tests' restaurant is seeded in
// the program's database and the page's clock stands on its business day, so the tabs show the
// hand-checked day past the PIN; the expense dialog and the tabs by keyboard, "Export CSV" as a
// downloaded file, the Z-report without a printer (alert, audit row, backup file) and on the
// network printer stand-in, then an empty week on every tab.
// Screenshots at 1366 x 768 go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { artifactsDir, bundlePageModules, evaluateWithExports, ipc, openInterface, signInStaff, startStack, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const OWNER_PIN = '2468';
const DAY_MS = 24 * 60 * 60 * 1000;
const ANIMATIONS_MS = 2000;

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
/** Waits until the figures have counted up and the charts have drawn: the tab's markup stops changing. */
async function atRest(page) {
  let last = '';
  await waitFor(
    async () => {
      const now = await page.locator('.tx-reports__body').innerHTML();
      const same = now === last;
      last = now;
      return same;
    },
    { interval: 500, timeout: 20000, what: 'the tab at rest' },
  );
}
async function shot(page, name) {
  // The stand-in knows no owner token, so the shell offers to sign in again: out of the pictures.
  const dismiss = page.getByRole('button', { name: 'Dismiss', exact: true });
  if ((await page.getByRole('dialog').count()) === 0 && (await dismiss.isVisible())) await dismiss.click();
  await page.mouse.move(0, 0);
  // The count-ups, chart entries and toast timers run on the page's clock, which is ours: run it
  // past the animations (under two seconds) rather than wait for them frame by frame on a busy
  // machine; the checks below still wait for the page to be at rest.
  await page.clock.runFor(ANIMATIONS_MS);
  await waitFor(async () => (await page.locator('.tx-toast').count()) === 0, { timeout: 10000, what: 'the toasts gone' });
  await atRest(page);
  await page.screenshot({ path: join(artifactsDir, `reports-${name}.png`) });
}
/** The placeholder or label of the focused element. */
const focusedField = (page) => page.evaluate(() => document.activeElement?.getAttribute('placeholder') ?? document.activeElement?.textContent ?? '');

function backupFiles(program) {
  try {
    return readdirSync(join(program.appData, 'tamrix-desktop-app', 'backups')).filter((name) => name.endsWith('.sqlite'));
  } catch {
    return [];
  }
}

/** Runs `body(store, arg)` in the page with the page's printer store, found by its shape. */
function withPrinterStore(page, body, arg) {
  const find = (exports, { body, arg }) => {
    const store = exports.find((value) => typeof value?.getState?.()?.printBill === 'function');
    if (!store) throw new Error('the page has not loaded the printer store');
    return new Function('store', 'arg', `return (${body})(store, arg);`)(store, arg);
  };
  return evaluateWithExports(page, find, { body: body.toString(), arg });
}

/** In the page: notes the first outline of every bar and area the charts draw from now on. */
function noteFirstChartShapes() {
  const first = new Map();
  window.__firstChartShapes = first;
  const note = () => {
    for (const shape of document.querySelectorAll('.recharts-bar-rectangle path, .recharts-area-area')) {
      const outline = shape.getAttribute('d');
      if (outline && !first.has(shape)) first.set(shape, outline);
    }
  };
  new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['d'] });
}

/** In the page: after three more frames, how many noted shapes are drawn and how many changed. */
async function chartShapesSinceFirstDrawn() {
  for (let frame = 0; frame < 3; frame += 1) await new Promise((resolve) => requestAnimationFrame(resolve));
  const shapes = [...window.__firstChartShapes].filter(([shape]) => shape.isConnected);
  return { drawn: shapes.length, changed: shapes.filter(([shape, outline]) => shape.getAttribute('d') !== outline).length };
}

test('reports area through the real program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const { printer, program, browser } = await startStack(t, { printers: 1, cloud: true });

  const page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  await page.waitForFunction(() => window.electronAPI != null);
  const { script } = await bundlePageModules('TamrixReportScreensE2E', {
    reportFixtureRows: 'src/reports/reportFixture.ts',
    reportFixtureTime: 'src/reports/reportFixture.ts',
    REPORT_FIXTURE_RESTAURANT: 'src/reports/reportFixture.ts',
  });
  await page.evaluate(script);
  const { restaurant, noon } = await page.evaluate(async () => {
    const { reportFixtureRows, reportFixtureTime, REPORT_FIXTURE_RESTAURANT } = window.TamrixReportScreensE2E;
    const operations = reportFixtureRows().map(([table, data]) => ({ type: 'insert', table, id: data.id, data }));
    await window.electronAPI.db.batch(operations);
    return { restaurant: REPORT_FIXTURE_RESTAURANT, noon: reportFixtureTime(12, 0) };
  });
  const staff = await ipc(program, 'db_insert', {
    table: 'staff',
    data: { id: 'owner-reports', restaurant_id: restaurant, name: 'Asha Kumar', role: 'OWNER', pin_hash: OWNER_PIN, is_active: 1, updated_at: 1 },
  });
  assert.equal(staff.status, 200, JSON.stringify(staff.body));

  // The page lives on the fixture's business day from here on; time still flows.
  await page.clock.install({ time: noon });
  await signInStaff(page, { restaurant, role: 'OWNER', name: 'Asha Kumar', staffId: 'owner-reports' });
  const dialog = page.getByRole('dialog');
  const alert = page.getByRole('alertdialog');
  const tab = (name) => page.getByRole('link', { name, exact: true });
  // The layout's own button, not the COGS table's.
  const exportCsv = page.locator('.tx-reports__header').getByRole('button', { name: 'Export CSV' });

  await t.test('past the PIN, every tab shows the seeded day', async () => {
    await go(page, '/reports');
    await page.getByText('Reports & Analytics Locked').waitFor();
    await page.evaluate(noteFirstChartShapes);
    await page.keyboard.type(OWNER_PIN);
    await page.getByText('Shift Summary: Today (Shift 6 AM - 6 AM)').waitFor({ timeout: 15000 });
    await page.waitForFunction(() => location.hash === '#/reports/sales');
    await page.getByRole('cell', { name: 'Chef Special' }).waitFor({ timeout: 15000 });
    await page.getByText('Item-wise Cost of Goods Sold (COGS) Breakdown').waitFor();
    // The browser asks for less motion, so the charts are drawn whole from their first frame.
    const shapes = await page.evaluate(chartShapesSinceFirstDrawn);
    assert.ok(shapes.drawn > 0, 'the sales tab drew its bars and areas');
    assert.equal(shapes.changed, 0, `${shapes.changed} of ${shapes.drawn} chart shapes grew after they were first drawn`);
    await shot(page, 'today-sales');

    // The tabs by keyboard: focus and Enter.
    for (const [name, path, shows, file] of [
      ['Product Sales Mix', '/reports/items', 'Never Ordered Items (2)', 'today-items'],
      ['Food Cost', '/reports/food-cost', 'Low Stock Warnings (2)', 'today-food-cost'],
      ['Profit & Loss', '/reports/pl', 'No operational logs recorded.', 'today-pl'],
      ['Staff Performance', '/reports/staff', 'Processed Sales:', 'today-staff'],
    ]) {
      await tab(name).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction((target) => location.hash === `#${target}`, path);
      await page.getByText(shows).first().waitFor();
      await shot(page, file);
    }
    await page.getByText('Top Staff', { exact: true }).waitFor();
    await page.getByText('Ravi', { exact: true }).first().waitFor();
    await page.getByText('Unknown Staff', { exact: true }).first().waitFor();
  });

  await t.test('the expense dialog by keyboard: refused amounts, a saved expense reloads the P&L', async () => {
    await tab('Profit & Loss').click();
    const logExpense = page.getByRole('button', { name: 'Log Expense' });
    await logExpense.focus();
    await page.keyboard.press('Enter');
    await dialog.getByText('Record Manual Expense').waitFor();
    // The page's clock is ours: let the dialog's own opening focus run before typing anywhere.
    await page.clock.runFor(100);
    await waitFor(async () => (await focusedField(page)) === 'e.g. Electricity bill, Rent, Staff salary', { what: 'focus on the first field' });
    await page.keyboard.type('Electricity');
    await page.keyboard.press('Tab');
    await page.keyboard.type('-5');
    await page.keyboard.press('Enter');
    await alert.getByText('Please provide a valid label and amount.').waitFor();
    await page.keyboard.press('Escape');
    await alert.waitFor({ state: 'detached' });
    assert.equal(await dialog.count(), 1, 'the refused entry keeps the dialog open');

    await dialog.getByPlaceholder('0.00').fill('1500');
    assert.deepEqual(
      [await dialog.getByPlaceholder('e.g. Electricity bill, Rent, Staff salary').inputValue(), await dialog.getByPlaceholder('0.00').inputValue()],
      ['Electricity', '1500'],
    );
    await shot(page, 'expense-dialog');
    await dialog.getByPlaceholder('0.00').press('Enter');
    await dialog.waitFor({ state: 'detached' });
    // Listed at once; in the breakdown once the P&L is computed again with it.
    await page.locator('.tx-report-list li', { hasText: 'Electricity' }).nth(1).waitFor({ timeout: 15000 });
    await page.getByText('Operational Ledger').scrollIntoViewIfNeeded();
    await shot(page, 'today-pl-ledger');

    await logExpense.focus();
    await page.keyboard.press('Enter');
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  await t.test('"Export CSV" downloads the open tab\'s report; a failing download is the "Export Failed" alert', async () => {
    for (const [name, prefix, line] of [
      ['Sales Dashboard', 'Sales_Report_', '"Net Revenue (₹)","1950"'],
      ['Profit & Loss', 'Profit_Loss_', '"Electricity","1500"'],
    ]) {
      await tab(name).click();
      const [download] = await Promise.all([page.waitForEvent('download'), exportCsv.click()]);
      assert.match(download.suggestedFilename(), new RegExp(`^${prefix}Today__Shift_6_AM___6_AM__\\d+\\.csv$`));
      const bytes = readFileSync(await download.path());
      assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
      assert.ok(bytes.toString('utf8').includes(line), `${prefix} holds ${line}`);
    }

    await page.evaluate(() => {
      window.__createObjectURL = URL.createObjectURL;
      URL.createObjectURL = () => {
        throw new Error('downloads are blocked');
      };
    });
    await exportCsv.click();
    await alert.getByText('Export Failed', { exact: true }).waitFor();
    await alert.getByText('Could not export CSV: downloads are blocked').waitFor();
    await page.keyboard.press('Escape');
    await page.evaluate(() => (URL.createObjectURL = window.__createObjectURL));
  });

  await t.test('Z-report without a printer: alert, audit row and a backup file; on the network printer it prints', async () => {
    const backupsBefore = new Set(backupFiles(program));
    await page.getByRole('button', { name: 'Print Z-Report' }).click();
    await alert.getByText('Could not print Z-Report, but text printed to terminal log.').waitFor({ timeout: 15000 });
    await alert.getByText('Alert', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    assert.ok(backupFiles(program).some((name) => !backupsBefore.has(name)), 'a new backup file');
    const audit = await waitFor(
      async () => {
        const { body } = await ipc(program, 'db_query', { table: 'audit_logs', options: { where: { action: 'DAY_CLOSE_Z_REPORT' } } });
        return Array.isArray(body) && body.length > 0 ? body : null;
      },
      { what: 'the Z-report audit row' },
    );
    const payload = JSON.parse(audit[0].payload);
    assert.deepEqual([payload.totalRevenue, payload.totalOrders, payload.period], [2051.5, 5, 'today']);
    assert.equal(audit[0].entity_type, 'reports');

    const connected = await withPrinterStore(page, (store, port) => store.getState().connectToNetDevice('127.0.0.1', port), printer.port);
    assert.equal(connected, true);
    printer.clear();
    await page.getByRole('button', { name: 'Print Z-Report' }).click();
    await alert.getByText('Z-Report printed successfully.').waitFor({ timeout: 15000 });
    await page.keyboard.press('Escape');
    const printed = await waitFor(() => printer.texts().find((text) => text.includes('Z - REPORT')), { what: 'the Z-report at the printer' });
    // Cash is the CASH entry and the split orders' cash parts; SPLIT itself is never tendered.
    assert.match(printed, /TOTAL REVENUE\s+Rs\.2,?051\.50?/);
    assert.match(printed, /Cash \(Drawer\)\s+Rs\.1,?105\.13/);
    await withPrinterStore(page, (store) => store.getState().setConnected(false));
  });

  await t.test('an empty week on every tab', async () => {
    await page.clock.setSystemTime(noon + 30 * DAY_MS);
    await tab('Sales Dashboard').click();
    await page.locator('.tx-reports__header').evaluate((header) => header.scrollIntoView());
    const periods = page.getByRole('group', { name: 'Report period' });
    await periods.getByRole('button', { name: 'Today' }).focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.getByText('Shift Summary: Last 7 Days').waitFor();
    assert.equal(await periods.getByRole('button', { name: '7 Days' }).getAttribute('aria-pressed'), 'true');
    await page.getByRole('cell', { name: 'Chef Special' }).waitFor({ state: 'detached', timeout: 15000 });
    await page.getByText('Item-wise Cost of Goods Sold (COGS) Breakdown').waitFor();
    await shot(page, 'week-empty-sales');

    for (const [name, shows, file] of [
      ['Product Sales Mix', '❌ Paneer Tikka', 'week-empty-items'],
      ['Food Cost', 'Low Stock Warnings (2)', 'week-empty-food-cost'],
      ['Profit & Loss', 'No operational logs recorded.', 'week-empty-pl'],
      ['Staff Performance', 'No staff orders logged for this period.', 'week-empty-staff'],
    ]) {
      await tab(name).click();
      await page.getByText(shows).first().waitFor({ timeout: 15000 });
      await shot(page, file);
    }
  });
});
