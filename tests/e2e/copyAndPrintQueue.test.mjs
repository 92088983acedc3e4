// Two small start-up and shell behaviours in the real program: a print job stored without a
// creation time is repaired on load and printed once (never a pass every few milliseconds), and a
// copy button says "copied" only when the clipboard took the text.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openInterface, signInStaff, startStack, waitFor } from './support.mjs';

const RESTAURANT = 'r-e2e-copy-queue';
const DEFENDER_TOAST = 'PowerShell command copied to clipboard!';
const COPY_FAILED = 'Could not copy to the clipboard. Please select and copy it by hand.';

test('a stored print job without a creation time is repaired and printed once', async (t) => {
  const { printer, program, browser } = await startStack(t, { printers: 1 });
  const page = await openInterface(browser.context, program);
  const logged = [];
  page.on('console', (message) => logged.push(message.text()));
  await page.evaluate((address) => {
    const printerConfig = { id: 'lan', name: 'Kitchen', type: 'NETWORK', address, paperWidth: 80, purpose: 'BOTH' };
    localStorage.setItem('tamrix.print_queue', JSON.stringify([{ id: 'stored-1', printerConfig, content: 'STORED KOT 42\n', jobType: 'KOT' }]));
  }, printer.address);
  await page.reload();

  await waitFor(() => printer.texts().some((text) => text.includes('STORED KOT 42')), { timeout: 20000, what: 'the stored job at the printer' });
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('tamrix.print_queue') ?? '[]').length === 0);
  assert.equal(printer.jobs().length, 1);
  assert.ok(logged.some((line) => line.includes('[PrintQueue] Repaired stored job stored-1 (createdAt, attempts)')), JSON.stringify(logged));
});

test('the Defender command copy: an error toast without a clipboard, success only when it copied', async (t) => {
  const { program, browser } = await startStack(t);
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: program.origin });
  const page = await openInterface(browser.context, program);
  await page.setViewportSize({ width: 1366, height: 768 });
  await signInStaff(page, { restaurant: RESTAURANT, role: 'OWNER' });
  await page.evaluate(() => (location.hash = '#/settings/general'));
  const command = page.getByTitle('Click to copy command');
  await command.waitFor();

  await command.click();
  await page.getByText(DEFENDER_TOAST).waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /Add-MpPreference/);

  // A page without a clipboard (as outside a secure context): the copy fails and says so.
  await page.evaluate(() => Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true }));
  await command.click();
  await page.getByText(COPY_FAILED).waitFor();
});
