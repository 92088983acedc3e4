// Faults a restaurant meets at the counter, through the real program on one fresh data folder with
// a network printer stand-in as its printer: an order cancelled elsewhere cannot be printed, held
// or recalled and leaves the billing screen; cancelling needs the "void_order" right or a manager's
// PIN; Auto-Detect does not take an empty port for a printer; a bill printed before payment reads
// UNPAID; tables without a room stay reachable once rooms exist; the dashboard counts what is not
// synced; the WhatsApp bill shows the points after the visit and claims sharing only when the link
// opened; every settle button lies inside the program's own window size; and file dialogs outside
// the desktop window say they need it. Screenshots go to tests/e2e/artifacts/counter-*.png.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { browserForFile } from './browserForFile.mjs';
import { animationsSettled, artifactsDir, evaluateWithExports, ipc, rowInserter, signInStaff, sqlRows, startStack, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest_counter_e2e';
const MANAGER_PIN = '2468';

// One browser serves both programs (see `browserForFile`).
const { openPage } = browserForFile();

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
const shot = (page, name) => page.screenshot({ path: join(artifactsDir, `counter-${name}.png`) });
const toast = (page, text) => page.locator('.tx-toast', { hasText: text }).first().waitFor();

const insert = rowInserter(RESTAURANT);

/** A saved dine-in (or takeaway) order of two Paneer Tikka at ₹250, already sent to the kitchen. */
async function order(program, id, number, fields = {}) {
  await insert(program, 'orders', {
    id, order_number: number, daily_seq: number, status: 'ACTIVE', order_type: 'DINE_IN', gst_rate: 5, gst_mode: 'POST_DISCOUNT',
    subtotal: 500, gst_amount: 25, total_amount: 525, discount_amount: 0, ...fields,
  });
  await insert(program, 'order_items', { id: `${id}-l1`, order_id: id, menu_item_id: 'm1', name: 'Paneer Tikka', price: 250, quantity: 2, kot_printed: 1, printed_quantity: 2 });
}

const statusOf = async (program, id) => (await sqlRows(program, 'SELECT status FROM orders WHERE id = ?', [id]))[0].status;

/** Runs `body(value, arg)` in the page with the first loaded export (or store state) that has every method named. */
function withExport(page, methods, body, arg) {
  const find = (exports, { methods, body, arg }) => {
    const has = (value) => value && methods.every((name) => typeof value[name] === 'function');
    const store = exports.find((value) => has(value?.getState?.()));
    const value = store ?? exports.find(has);
    if (!value) throw new Error(`the page has loaded nothing with ${methods.join(', ')}`);
    return new Function('value', 'arg', `return (${body})(value, arg);`)(value, arg);
  };
  return evaluateWithExports(page, find, { methods, body: body.toString(), arg });
}

/**
 * The visible buttons that do not lie wholly inside the window once scrolled into view up or down.
 * A button reached only by scrolling sideways counts as outside: it sits past the right edge.
 */
function buttonsOutside(page) {
  return page.evaluate(() => {
    const outside = [];
    for (const button of document.querySelectorAll('button')) {
      if (button.offsetParent === null) continue;
      button.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const box = button.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      let sideways = false;
      for (let element = button.parentElement; element; element = element.parentElement) {
        if (element.scrollLeft > 0) {
          sideways = true;
          element.scrollLeft = 0;
        }
      }
      if (sideways || box.left < 0 || box.top < 0 || box.right > window.innerWidth + 0.5 || box.bottom > window.innerHeight + 0.5) {
        outside.push(`${(button.textContent || button.getAttribute('aria-label') || '?').trim()} [${Math.round(box.left)}..${Math.round(box.right)} x ${Math.round(box.top)}..${Math.round(box.bottom)}]`);
      }
    }
    return outside;
  });
}

test('at the counter through the real program', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  // No dialog answer prepared: this run has no file dialog, as a headless `make run`.
  const { printer, program } = await startStack(t, { printers: 1, browser: false, env: { TAMRIX_TEST_DIALOG_ANSWER: '' } });

  await insert(program, 'staff', { id: 'mgr-1', name: 'Ravi Manager', role: 'MANAGER', pin_hash: MANAGER_PIN, is_active: 1 });
  await insert(program, 'categories', { id: 'cat1', name: 'Starters 🍢', sort_order: 1 });
  await insert(program, 'menu_items', { id: 'm1', name: 'Paneer Tikka', price: 250, category_id: 'cat1', is_available: 1, is_veg: 1 });
  await insert(program, 'customers', { id: 'c1', name: 'Meera Iyer', phone: '9876543210', loyalty_points: 55.92, due_amount: 0, total_visits: 2, total_spent: 900 });
  await insert(program, 'tables', { id: 't1', name: 'T1', capacity: 4, status: 'OCCUPIED', current_order_id: 'o1' });
  await insert(program, 'tables', { id: 't2', name: 'T2', capacity: 4, status: 'OCCUPIED', current_order_id: 'o2', section_name: 'Hall' });
  await insert(program, 'tables', { id: 't3', name: 'T3', capacity: 2, status: 'EMPTY' });
  await order(program, 'o1', 11, { table_id: 't1', table_name: 'T1' });
  await order(program, 'o2', 12, { table_id: 't2', table_name: 'T2', section_name: 'Hall' });
  await order(program, 'o3', 13, { order_type: 'TAKEAWAY', table_id: 'TAKEAWAY', customer_id: 'c1', customer_phone: '9876543210' });
  await order(program, 'o4', 14, { order_type: 'TAKEAWAY', table_id: 'TAKEAWAY', customer_id: 'c1', customer_phone: '9876543210' });

  const page = await openPage(t, program);
  await page.setViewportSize(VIEWPORT);
  await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER', name: 'Ravi Manager', staffId: 'mgr-1' });
  await go(page, '/billing/settle/o3');
  await page.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
  assert.equal(await withExport(page, ['connectToNetDevice'], (store, port) => store.getState().connectToNetDevice('127.0.0.1', port), printer.port), true);

  await t.test('a bill printed before payment reads UNPAID', async () => {
    printer.clear();
    await page.getByRole('button', { name: 'Print Receipt Preview' }).click();
    await waitFor(() => printer.jobs().length === 1, { what: 'the preview at the printer' });
    const bill = printer.texts()[0];
    assert.match(bill, /UNPAID\s+525\.00/);
    assert.doesNotMatch(bill, /CASH/);
  });

  await t.test('the WhatsApp bill: the points after this visit, and "shared" only when the link opened', async () => {
    // The shell's opener is watched: the first link finds no program to take it, the second opens.
    await page.evaluate(() => {
      window.__openedLinks = [];
      window.__openerAnswers = [false, true];
      window.electronAPI.app.openExternal = async (url) => {
        window.__openedLinks.push(url);
        return window.__openerAnswers.shift();
      };
    });
    const settleOnWhatsApp = async () => {
      await page.getByText('Meera Iyer').first().waitFor();
      await page.getByRole('button', { name: 'Settle & WhatsApp' }).click();
      await page.getByRole('textbox', { name: 'Enter WhatsApp Number' }).waitFor();
      await page.getByRole('button', { name: 'Submit' }).click();
      await waitFor(async () => (await page.evaluate(() => location.hash)) === '#/tables', { what: 'the tables screen' });
    };
    await settleOnWhatsApp();
    await toast(page, 'Order settled successfully.');
    assert.equal(await page.locator('.tx-toast', { hasText: 'bill shared on WhatsApp' }).count(), 0);
    assert.equal(await statusOf(program, 'o3'), 'PAID');

    await go(page, '/billing/settle/o4');
    await page.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
    await settleOnWhatsApp();
    await toast(page, 'Order settled and bill shared on WhatsApp!');
    const links = await page.evaluate(() => window.__openedLinks);
    assert.equal(links.length, 2);
    const [customer] = await sqlRows(program, "SELECT loyalty_points FROM customers WHERE id = 'c1'");
    assert.ok(customer.loyalty_points > 55.92, JSON.stringify(customer));
    const message = new URL(links[1]).searchParams.get('text') ?? '';
    assert.match(message, new RegExp(`Points Balance:\\* ${Number(customer.loyalty_points).toFixed(2).replace('.', '\\.')} pts`));
  });

  await t.test('an order cancelled elsewhere is neither printed nor held, and leaves the billing screen', async () => {
    // Opening with an order in the cart, the screen reads that order's status once and drops a
    // closed one. The cancel below must come after that read, or the cart is gone before F3.
    await withExport(page, ['recallOrder', 'changeTable', 'getOrder'], (service) => {
      const read = service.getOrder;
      window.__openOrderReads = 0;
      service.getOrder = (id, ...rest) => {
        const answer = read.call(service, id, ...rest);
        return id === 'o1' ? answer.finally(() => (window.__openOrderReads += 1)) : answer;
      };
      window.__restoreGetOrder = () => (service.getOrder = read);
    });
    await withExport(page, ['loadOrder', 'clearCart'], (store) => store.getState().loadOrder('o1'));
    const readsBefore = await page.evaluate(() => window.__openOrderReads);
    await go(page, '/billing');
    await page.getByText('Paneer Tikka').first().waitFor();
    await page.waitForFunction((before) => window.__openOrderReads > before, readsBefore);
    await page.evaluate(() => window.__restoreGetOrder());
    // Active Orders on another screen (or terminal) cancels it while the cart still shows it.
    const cancelled = await ipc(program, 'db_update', { table: 'orders', id: 'o1', data: { status: 'CANCELLED' } });
    assert.equal(cancelled.status, 200, JSON.stringify(cancelled.body));
    printer.clear();

    await page.locator('body').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('F3');
    await page.locator('.tx-toast--error', { hasText: /Cannot (print a KOT for|edit) a/ }).first().waitFor();
    await page.keyboard.press('F5');
    await toast(page, 'Failed to hold order: Cannot hold an order that is CANCELLED.');
    assert.equal(await statusOf(program, 'o1'), 'CANCELLED');
    assert.equal(printer.jobs().length, 0, 'no kitchen ticket for a cancelled order');

    const refusals = await withExport(page, ['recallOrder', 'changeTable', 'getOrder'], async (service) => {
      const refusal = (promise) => promise.then(() => 'done', (error) => error.message);
      return [await refusal(service.recallOrder('o1')), await refusal(service.changeTable('o1', 't3', 'T3'))];
    });
    assert.deepEqual(refusals, ['Cannot recall an order that is CANCELLED.', 'Cannot move an order that is CANCELLED.']);

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('table_status_update', { detail: { tableId: 't1' } })));
    await toast(page, 'This order was closed elsewhere (CANCELLED); the cart has been cleared.');
    await waitFor(async () => (await withExport(page, ['loadOrder', 'clearCart'], (store) => store.getState().cart.length)) === 0, { what: 'the cart dropped' });
    assert.equal(await statusOf(program, 'o1'), 'CANCELLED');
  });

  await t.test('tables without a room stay reachable on the floor map and in the table settings', async () => {
    await go(page, '/tables');
    const chips = page.getByRole('group', { name: 'Rooms' });
    await chips.getByRole('button', { name: 'Unassigned' }).click();
    await page.getByRole('button', { name: 'Table T3' }).waitFor();
    await page.getByRole('button', { name: 'Table T1' }).waitFor();
    await shot(page, 'floor-unassigned');
    await chips.getByRole('button', { name: 'Hall' }).click();
    await page.getByRole('button', { name: 'Table T2' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Table T3' }).count(), 0);

    await go(page, '/settings/tables');
    await page.getByRole('tab', { name: 'Unassigned' }).click();
    await waitFor(async () => (await page.getByTestId('table-card').allTextContents()).join('|').includes('T3'), { what: 'the room-less tables' });
    const cards = await page.getByTestId('table-card').allTextContents();
    assert.deepEqual(cards.map((text) => text.match(/^T\d/)?.[0]).sort(), ['T1', 'T3']);
    assert.equal(await page.getByRole('button', { name: 'Rename' }).count(), 0, 'the extra tab is no room to rename');
    await shot(page, 'settings-unassigned');
  });

  await t.test('the dashboard says "Cloud Synced" only with nothing waiting', async () => {
    for (const id of ['q1', 'q2', 'q3']) {
      await insert(program, 'sync_queue', { id, entity_type: 'orders', entity_id: `x-${id}`, operation: 'UPDATE', payload: '{}', synced: 0 });
    }
    await withExport(page, ['refreshQueueCount'], (store) => store.getState().refreshQueueCount());
    const pending = await withExport(page, ['refreshQueueCount'], (store) => store.getState().queueLength);
    assert.ok(pending >= 3, `queue length ${pending}`);
    await go(page, '/dashboard');
    await page.getByText('Dashboard Locked').waitFor();
    await page.keyboard.type(MANAGER_PIN);
    const status = page.locator('.tx-dashboard__status');
    await status.waitFor();
    const online = await withExport(page, ['refreshQueueCount'], (store) => store.getState().isOnline);
    const current = await withExport(page, ['refreshQueueCount'], (store) => store.getState().queueLength);
    await waitFor(async () => (await status.textContent()).trim() === (online ? `${current} Unsaved Local` : 'Offline Mode'), { what: 'the pending count' });
    await page.getByText('Data Synchronization').waitFor();
    // The label alone counts what waits; the sentence says the terminal is connected whenever it is online.
    assert.equal(await page.getByText('POS is connected to the Cloud database.').count(), online ? 1 : 0);
    assert.equal(await page.getByText('Cloud Synced', { exact: true }).count(), 0);
    await shot(page, 'dashboard-pending');
  });

  await t.test('file dialogs outside the desktop window say they need it', async () => {
    await go(page, '/settings/general');
    await page.getByRole('button', { name: 'Export Database Backup (.sqlite)' }).click();
    await toast(page, 'Database export is only available in Desktop App mode.');
    await page.getByRole('button', { name: 'Restore Database from File...' }).click();
    await toast(page, 'Database restore is only available in Desktop App mode.');
  });

  await t.test('Auto-Detect reports an empty port that opens and does not save it', async () => {
    // The board's own port, of no known kind, opens though nothing is attached.
    await page.evaluate(() => {
      const api = window.electronAPI.printer;
      api.getSerialPorts = async () => [{ port: 'COM1', name: 'Communications Port (COM1)', isPrinter: false, isRecommended: false, deviceType: 'unknown' }];
      api.getPrinters = async () => [];
      api.ping = async () => ({ success: true });
    });
    await go(page, '/settings/printers');
    await page.getByRole('button', { name: 'Auto-Detect' }).click();
    await page.locator('.tx-ps-status', { hasText: 'Communications Port (COM1) (COM1): port opened, no printer confirmed.' }).waitFor();
    const saved = await withExport(page, ['connectToNetDevice'], (store) => {
      const { config, printers } = store.getState();
      return [config?.address ?? null, ...(printers ?? []).map((entry) => entry.address)];
    });
    assert.ok(!saved.includes('COM1'), JSON.stringify(saved));
    await shot(page, 'autodetect-empty-port');
  });

  await t.test('cancelling a saved order without "void_order" asks for a manager', async () => {
    await signInStaff(page, { restaurant: RESTAURANT, role: 'WAITER', name: 'Sunil Waiter', staffId: 'waiter-1' });
    await go(page, '/tables');
    await page.getByRole('group', { name: 'Rooms' }).getByRole('button', { name: 'Hall' }).click();
    const freeT2 = async () => {
      await page.getByRole('button', { name: 'Free Table', exact: true }).first().click();
      await page.getByRole('button', { name: 'Cancel & Free Table' }).click();
      await page.getByRole('heading', { name: 'Authorize Cancellation of Order #12' }).waitFor();
    };
    await freeT2();
    await shot(page, 'cancel-needs-manager');
    await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('heading', { name: 'Authorize Cancellation of Order #12' }).waitFor({ state: 'detached' });
    assert.equal(await statusOf(program, 'o2'), 'ACTIVE');

    await freeT2();
    for (const digit of MANAGER_PIN) await page.getByRole('dialog').getByRole('button', { name: digit, exact: true }).click();
    await page.getByRole('button', { name: 'Authorize' }).click();
    await toast(page, 'Cancelled order #12 & freed Table T2.');
    assert.equal(await statusOf(program, 'o2'), 'CANCELLED');
  });
});

test('every settle button lies inside the window at 1080 x 680 and 1024 x 768; the billing screen shows its emoji', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const { program } = await startStack(t, { browser: false });
  await insert(program, 'categories', { id: 'cat1', name: 'Starters', sort_order: 1 });
  await insert(program, 'menu_items', { id: 'm1', name: 'Paneer Tikka', price: 250, category_id: 'cat1', is_available: 1, is_veg: 1 });
  await insert(program, 'tables', { id: 't1', name: 'T1', capacity: 4, status: 'OCCUPIED', current_order_id: 'o1', section_name: 'Hall' });
  await order(program, 'o1', 21, { table_id: 't1', table_name: 'T1', section_name: 'Hall' });

  const page = await openPage(t, program);
  await page.setViewportSize(VIEWPORT);
  await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER', name: 'Asha Kumar' });
  await withExport(page, ['loadOrder', 'clearCart'], (store) => store.getState().loadOrder('o1'));
  await go(page, '/billing');
  await page.getByText('Paneer Tikka').first().waitFor();
  await shot(page, 'billing-emoji-1366x768');

  const screens = [
    ['settle', '/billing/settle/o1', () => page.getByRole('button', { name: 'Settle & Print' }).waitFor()],
    ['billing', '/billing', () => page.getByText('Paneer Tikka').first().waitFor()],
    ['floor', '/tables', () => page.getByRole('button', { name: 'Table T1' }).waitFor()],
    ['menu-editor', '/menu/editor', () => page.getByText('Paneer Tikka').first().waitFor()],
  ];
  const problems = [];
  for (const [width, height] of [[1080, 680], [1024, 768]]) {
    await page.setViewportSize({ width, height });
    for (const [name, path, ready] of screens) {
      await go(page, path);
      await ready();
      // Each screen slides 8 px into place on arrival; measure where it comes to rest.
      await animationsSettled(page);
      await shot(page, `${name}-${width}x${height}`);
      const outside = await buttonsOutside(page);
      if (outside.length > 0) problems.push(`${name} at ${width}x${height}: ${outside.join(', ')}`);
      await page.evaluate(() => window.scrollTo(0, 0));
    }
  }
  assert.deepEqual(problems, []);
});
