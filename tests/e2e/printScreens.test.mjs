// The print screens in Chromium against the real program: a bill that cannot reach the network
// printer stand-in raises the queue banner, the queue dialog holds it while paused and prints it on
// "Print Now"; the dialog by keyboard; the printer settings on the USB method against a private CUPS
// scheduler (scan, connect and save, test page); the QR standee printed on that printer.
// Screenshots at 1366 x 768 go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { RAW_QUEUE, OFFLINE_QUEUE, startPrivateCupsd } from '../fakes/printer/cupsd.mjs';
import { artifactsDir, evaluateWithExports, ipc, openInterface, readLog, signInStaff, startStack, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest_print_e2e';

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
/** A screenshot once the toasts have gone, so they hide nothing of the screen. */
async function shot(page, name) {
  await page.mouse.move(0, 0);
  await waitFor(async () => (await page.locator('.tx-toast').count()) === 0, { timeout: 8000, what: 'the toasts gone' });
  await page.screenshot({ path: join(artifactsDir, `print-${name}.png`) });
}

async function signInAsOwner(page) {
  await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER', staffId: 'staff-owner-e2e' });
  await page.evaluate(async () => {
    const link = document.querySelector('link[rel="modulepreload"][href*="authStore"]');
    const module = await import(link.href);
    const store = Object.values(module).find((value) => typeof value?.getState?.()?.setCurrentStaff === 'function');
    store.setState({ restaurantName: 'Spice Route' });
  });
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

/** Whether the page's print queue is running a pass or an attempt, and its jobs' attempt counts. */
function printQueueState(page) {
  return evaluateWithExports(page, (exports) => {
    const queue = exports.find((value) => typeof value?.setPaused === 'function' && 'passRunning' in value);
    if (!queue) throw new Error('the page has not loaded the print queue');
    return { passRunning: queue.passRunning, inFlight: queue.inFlight.size, attempts: queue.jobs.map((job) => job.attempts) };
  });
}

/** Runs a case's steps; a failure carries `explain()`'s account of the state it failed in. */
async function explained(explain, steps) {
  try {
    await steps();
  } catch (error) {
    error.message += `\n${await explain()}`;
    throw error;
  }
}

/** The accessible name of the focused element. */
const focusedName = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return (element?.getAttribute('aria-label') || element?.textContent || '').trim();
  });

test('print screens through the real program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const cups = await startPrivateCupsd();
  t.after(() => cups.stop?.());
  const { printer, program, browser } = await startStack(t, {
    printers: 1,
    cloud: true,
    env: cups.server ? { CUPS_SERVER: cups.server } : {},
  });

  const now = Date.now();
  for (const [id, name] of [
    ['tbl-5', 'Table 5'],
    ['tbl-patio', 'Patio 2'],
  ]) {
    const answer = await ipc(program, 'db_insert', {
      table: 'tables',
      data: { id, restaurant_id: RESTAURANT, name, capacity: 4, status: 'EMPTY', created_at: now, updated_at: now },
    });
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
  }

  const page = await openInterface(browser.context, program);
  await page.setViewportSize(VIEWPORT);
  // The page runs on the test's clock from the sign-in's load on (time flows as usual), so a case
  // can run the print queue's timers out instead of waiting for them.
  await page.clock.install();
  await signInAsOwner(page);
  await go(page, '/tables');
  await page.waitForFunction(() => location.hash === '#/tables');

  const banner = page.getByTestId('print-queue-banner');
  const dialog = page.getByRole('dialog');

  await t.test('a bill the printer misses waits in the queue, held while paused, printed on "Print Now"', async () => {
    const connected = await withPrinterStore(page, (store, port) => store.getState().connectToNetDevice('127.0.0.1', port), printer.port);
    assert.equal(connected, true);
    await printer.stop();
    const bill = 'Spice Route\nBill No: 101\nTable: T4\n2 x Paneer Tikka   480.00\nTotal Rs. 480.00\n';
    assert.equal(await withPrinterStore(page, (store, text) => store.getState().printBill(text, undefined, true, '101', 'T4'), bill), false);

    await banner.waitFor();
    assert.match(await banner.innerText(), /Printer Offline \/ Busy:\s*1 receipt queued\. They will print automatically once reconnected unless deleted\./);
    await page.getByText('Printer offline or busy. Print job queued.').waitFor();
    await shot(page, 'queue-banner');

    await page.getByRole('button', { name: 'Manage Queue (1)' }).click();
    await dialog.getByText('Thermal Print Queue Manager').waitFor();
    await dialog.getByText('Order #101').waitFor();
    assert.ok(await dialog.getByText('Table: T4').isVisible());
    await dialog.getByText(/^Attempt \d+ of 10$/).waitFor();
    await shot(page, 'queue-dialog');

    await dialog.getByRole('button', { name: 'Preview raw ticket content' }).click();
    assert.equal(await dialog.getByTestId('ticket-preview').textContent(), bill);
    await shot(page, 'queue-preview');

    await dialog.getByRole('button', { name: 'Pause Auto-Print' }).click();
    await dialog.getByText('Paused', { exact: true }).waitFor();
    await banner.getByText('(Auto-print is paused. Old bills will not print on reconnect until approved.)').waitFor();
    await printer.restart();
    const held = await printQueueState(page);
    assert.equal(held.attempts.length, 1);
    // Past the longest wait between the queue's passes (10 s). A pass that tried the job shows in
    // the queue's state: still running, or the job's attempts moved on, or the job gone.
    await page.clock.runFor(11000);
    assert.deepEqual(await printQueueState(page), held, 'nothing prints while paused');
    assert.equal(printer.jobs().length, 0, 'nothing prints while paused');

    await dialog.getByRole('button', { name: 'Print Now' }).click();
    await waitFor(() => printer.jobs().length === 1, { what: 'the bill at the printer' });
    assert.ok(printer.texts()[0].includes('Paneer Tikka'));
    await banner.waitFor({ state: 'detached' });
    await dialog.getByText('Print Queue is Empty').waitFor();
    await page.getByText('BILL printed successfully.').waitFor();
    await shot(page, 'queue-empty');
    await dialog.getByRole('button', { name: 'Close', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  await t.test('the dialog by keyboard: Tab order, Escape, focus back on the opener, failures as toasts', async () => {
    await printer.stop();
    const bill = 'Spice Route\nBill No: 102\nTable: T7\nTotal Rs. 90.00\n';
    assert.equal(await withPrinterStore(page, (store, text) => store.getState().printBill(text, undefined, true, '102', 'T7'), bill), false);
    const opener = page.getByRole('button', { name: 'Manage Queue (1)' });
    await opener.focus();
    await page.keyboard.press('Enter');
    await dialog.waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Close modal');

    const order = ['Close modal', 'Resume Auto-Print', 'Print All (1)', 'Clear All', 'Preview raw ticket content', 'Print Now', 'Delete this print job from queue', 'Close', 'Close modal'];
    const reached = [await focusedName(page)];
    for (let i = 1; i < order.length; i++) {
      await page.keyboard.press('Tab');
      reached.push(await focusedName(page));
    }
    assert.deepEqual(reached, order);

    // "Print Now" by keyboard against the stopped printer: the failure is a toast.
    for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
    assert.equal(await focusedName(page), 'Print Now');
    await page.keyboard.press('Enter');
    await page.getByText('Print Failed', { exact: true }).waitFor();

    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent?.trim()), 'Manage Queue (1)');

    await opener.click();
    await dialog.getByRole('button', { name: 'Delete this print job from queue' }).click();
    await banner.waitFor({ state: 'detached' });
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await printer.restart();
  });

  await t.test('printer settings, USB method, against the private CUPS scheduler', async (tt) => {
    if (!cups.server) {
      tt.skip(`no private CUPS scheduler here: ${cups.why}`);
      return;
    }
    // A failure here says what the status line, the program and the scheduler last said.
    const explain = async () => {
      const status = await page.locator('p.tx-ps-status').innerText({ timeout: 1000 }).catch(() => '(no status line)');
      const printerLines = readLog(program.appData).split('\n').filter((line) => /Printer/.test(line)).slice(-15).join('\n');
      return `status line: ${status}\nprogram log:\n${printerLines}\n${cups.log()}`;
    };
    await explained(explain, async () => {
      await go(page, '/settings/printers');
      await page.getByText('Thermal Printer Setup').waitFor();
      await page.getByText(/Network Printer \(127\.0\.0\.1\)/).first().waitFor();
      await page.getByRole('button', { name: 'Disconnect' }).click();
      const statusLine = page.locator('p.tx-ps-status');
      await statusLine.getByText('Printer disconnected cleanly. You can now connect using USB or Bluetooth below.').waitFor();
      await page.getByText('Not Connected').waitFor();

      const choice = page.getByLabel('Select Windows USB Printer');
      await waitFor(async () => (await choice.locator('option').count()) === 2, { what: 'the two CUPS queues listed' });
      const labels = await choice.locator('option').allInnerTexts();
      assert.deepEqual(labels, [`${OFFLINE_QUEUE} [usb://Tamrix/Offline?serial=1]`, `${RAW_QUEUE} [file:${cups.output()}] (Default)`]);
      await choice.selectOption(RAW_QUEUE);

      await page.getByRole('button', { name: 'Connect & Save Printer' }).click();
      await statusLine.getByText(`Connected & verified: ${RAW_QUEUE}`).waitFor();
      await page.getByText(`Connected (USB)`).waitFor();
      await waitFor(() => readLog(program.appData).includes(`[PrinterUI] Connected & verified: ${RAW_QUEUE}`), { what: 'the [PrinterUI] log line' });

      await page.getByRole('button', { name: 'Test Print' }).click();
      await statusLine.getByText(`Test receipt sent to ${RAW_QUEUE}!`).waitFor();
      await waitFor(() => cups.printed().length > 0, { timeout: 20000, what: 'the test page written by the CUPS queue' });
      assert.ok(cups.printed().includes('\x1b@'), 'the test page is ESC/POS');
      await shot(page, 'settings-usb');

      await page.getByRole('button', { name: 'Bluetooth COM' }).click();
      await page.getByText('Select Bluetooth Printer Port').waitFor();
      await shot(page, 'settings-bluetooth');
      await page.getByRole('button', { name: 'USB Printer (Fastest)' }).click();
    });
  });

  await t.test('QR standee: the link for a table, printed on the current printer', async () => {
    await go(page, '/enterprise/qr');
    await page.getByText('Table QR Standee Generator').waitFor();
    // The table list comes in name order: the first table is chosen.
    await page.getByTestId('standee-table').getByText('Patio 2').waitFor();
    assert.match(await page.getByTestId('standee-link').innerText(), /^https:\/\/[^/]+\/outlet\/cp\/table\/Patio%202$/);
    await page.getByLabel('Target Dining Table').selectOption({ label: 'Table 5' });
    await page.getByTestId('standee-table').getByText('T-5').waitFor();
    const link = await page.getByTestId('standee-link').innerText();
    assert.match(link, /^https:\/\/[^/]+\/outlet\/cp\/table\/5$/);
    await shot(page, 'qr-standee');

    // The current printer: the CUPS queue saved above, else still the network stand-in.
    printer.clear();
    await page.getByRole('button', { name: 'Print Standee' }).click();
    await page.getByText('QR Standee ticket spooled successfully.').waitFor();
    const printed = cups.server ? () => cups.printed() : () => printer.texts().join('');
    await waitFor(() => printed().includes('T-5 QR STANDEE'), { timeout: 20000, what: 'the standee at the current printer' });
    assert.ok(printed().includes(`Link: ${link}`));

    // With the current printer offline the standee is only logged, never queued.
    await withPrinterStore(page, (store) => store.getState().setConnected(false));
    await page.getByRole('button', { name: 'Print Standee' }).click();
    await page.getByText('No printer connected. Spooled text to log console.').waitFor();
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('tamrix.print_queue') ?? '[]').length), 0);
  });
});
