// The settlement screen's fit in Chromium against the real program, one start for every case: a
// dine-in order of three dishes with a linked customer. At the program's own window size
// (1080 x 680) and on a 1024 x 768 screen the payment modes, the cash field, the amount and the
// three settle buttons sit inside the first screen, uncovered, with nothing scrolled; at
// 1366 x 768 the receipt preview is as wide as the bill (no line wrapped or cut), and it shows
// the very text "Print Receipt Preview" sends to the printer stand-in. Screenshots and the
// measured boxes go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { animationsSettled, artifactsDir, openInterface, rowInserter, signInStaff, startStack, waitFor, withStore } from './support.mjs';

const RESTAURANT = 'rest_settle_fit_e2e';

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);

const insert = rowInserter(RESTAURANT);

async function openSettlement(page, viewport) {
  await page.setViewportSize(viewport);
  await go(page, '/tables');
  await page.getByRole('heading', { name: 'Order Management Hub' }).waitFor();
  await go(page, '/billing/settle/o1');
  await page.getByRole('heading', { name: 'Receipt Preview' }).waitFor();
  await page.getByText('Meera Iyer').first().waitFor();
  await animationsSettled(page);
}

// The controls a cashier needs to take the payment, by their accessible names.
const PAYMENT_CONTROLS = [
  ['button', 'Cash'],
  ['button', 'UPI / Scan'],
  ['button', 'PhonePe'],
  ['button', 'Paytm'],
  ['button', 'Credit Card'],
  ['button', 'Due / Udhaar'],
  ['textbox', 'Cash Received'],
  ['button', 'Settle Only'],
  ['button', 'Settle & WhatsApp'],
  ['button', 'Settle & Print'],
];

/**
 * Each control's box, and whether it lies inside the viewport and the screen's own scrolled box,
 * uncovered at its centre, with the screen not scrolled; the amount box by its heading.
 */
async function paymentBoxes(page) {
  const handles = [];
  for (const [role, name] of PAYMENT_CONTROLS) handles.push([name, await page.getByRole(role, { name, exact: true }).elementHandle()]);
  handles.push(['Final Settle Amount', await page.locator('.tx-settle-amount').elementHandle()]);
  return page.evaluate((entries) => {
    const screen = document.querySelector('.tx-settle');
    const frame = screen.getBoundingClientRect();
    return {
      scrolled: screen.scrollTop,
      boxes: entries.map(([name, element]) => {
        const box = element.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        const inside = box.top >= frame.top - 0.5 && box.bottom <= Math.min(frame.bottom, innerHeight) + 0.5 && box.left >= 0 && box.right <= innerWidth + 0.5;
        return { name, x: box.x, y: box.y, width: box.width, height: box.height, inside, covered: !(hit && (hit === element || element.contains(hit))) };
      }),
    };
  }, handles);
}

/** The preview box against the bill it shows: widths, and whether a line wraps or is cut. */
function previewFit(page) {
  return page.evaluate(() => {
    const bill = document.querySelector('[data-testid="bill-preview"]');
    const section = bill.closest('section').getBoundingClientRect();
    const box = bill.getBoundingClientRect();
    const lines = bill.textContent.split('\n');
    const range = document.createRange();
    range.selectNodeContents(bill);
    const textWidth = range.getBoundingClientRect().width;
    const lineHeight = parseFloat(getComputedStyle(bill).lineHeight);
    return {
      boxWidth: bill.clientWidth,
      textWidth,
      cut: bill.scrollWidth > bill.clientWidth + 0.5 || textWidth > bill.clientWidth + 0.5,
      // one screen line per bill line: the box is as tall as the lines laid out one a row
      wrapped: Math.round(bill.scrollHeight / lineHeight) > lines.length,
      outsideItsPanel: box.right > section.right + 0.5 || section.right > innerWidth + 0.5,
    };
  });
}

test('the settlement screen fits the counter screens', async (t) => {
  mkdirSync(artifactsDir, { recursive: true });
  const { printer, program, browser } = await startStack(t, { printers: 1 });

  await insert(program, 'customers', { id: 'c1', name: 'Meera Iyer', phone: '9876543210', loyalty_points: 40, due_amount: 0, total_visits: 2, total_spent: 900 });
  await insert(program, 'tables', { id: 't1', name: 'T1', capacity: 4, status: 'OCCUPIED', current_order_id: 'o1' });
  await insert(program, 'orders', {
    id: 'o1',
    order_number: 11,
    status: 'ACTIVE',
    order_type: 'DINE_IN',
    table_id: 't1',
    table_name: 'T1',
    customer_id: 'c1',
    customer_phone: '9876543210',
    gst_rate: 5,
    gst_mode: 'POST_DISCOUNT',
    subtotal: 1160,
    gst_amount: 58,
    total_amount: 1218,
    discount_amount: 0,
  });
  const dishes = [
    ['l1', 'Paneer Butter Masala with Extra Gravy', 320, 2],
    ['l2', 'Dal Makhani', 220, 1],
    ['l3', 'Butter Naan', 50, 6],
  ];
  for (const [id, name, price, quantity] of dishes) {
    await insert(program, 'order_items', { id, order_id: 'o1', menu_item_id: id, name, price, quantity, kot_printed: 1, printed_quantity: quantity });
  }

  const page = await openInterface(browser.context, program);
  await signInStaff(page, { restaurant: RESTAURANT, role: 'MANAGER', name: 'Asha Kumar' });
  const measured = {};

  for (const viewport of [
    { width: 1080, height: 680 },
    { width: 1024, height: 768 },
  ]) {
    const size = `${viewport.width}x${viewport.height}`;
    await t.test(`at ${size} the payment modes, the amount and the settle buttons need no scrolling`, async () => {
      await openSettlement(page, viewport);
      await page.screenshot({ path: join(artifactsDir, `settlement-fit-${size}.png`) });
      const { scrolled, boxes } = await paymentBoxes(page);
      measured[size] = { boxes, preview: await previewFit(page) };
      assert.equal(scrolled, 0);
      assert.deepEqual(
        boxes.filter((box) => !box.inside || box.covered).map(({ name, y, height, covered }) => `${name}: y ${Math.round(y)}..${Math.round(y + height)}${covered ? ', covered' : ''}`),
        [],
        `outside the first screen of ${viewport.height} px`,
      );
      // The preview still shows the whole width of the bill beside the payment panel.
      const { cut, wrapped, outsideItsPanel } = measured[size].preview;
      assert.deepEqual({ cut, wrapped, outsideItsPanel }, { cut: false, wrapped: false, outsideItsPanel: false });
    });
  }

  await t.test('at 1366 x 768 the receipt preview fits the bill: nothing wrapped, nothing cut', async () => {
    await openSettlement(page, { width: 1366, height: 768 });
    const fit = await previewFit(page);
    measured['1366x768'] = { preview: fit };
    await page.locator('.tx-settle__preview').screenshot({ path: join(artifactsDir, 'settlement-fit-preview-1366x768.png') });
    assert.equal(fit.cut, false, `${Math.round(fit.textWidth)} px of text in a ${fit.boxWidth} px box`);
    assert.equal(fit.wrapped, false);
    assert.equal(fit.outsideItsPanel, false);
    const preview = await page.getByTestId('bill-preview').textContent();
    assert.match(preview, /Dal Makhani +1 +220\.00 +220\.00/);
  });

  await t.test('the preview shows the text "Print Receipt Preview" prints, whatever mode is chosen', async () => {
    assert.equal(await withStore(page, 'printBill', (store, port) => store.getState().connectToNetDevice('127.0.0.1', port), printer.port), true);
    printer.clear();
    await page.getByRole('button', { name: 'UPI / Scan', exact: true }).click();
    await page.getByPlaceholder('Enter customer comments or receipt notes...').fill('Less spicy');
    await waitFor(async () => (await page.getByTestId('bill-preview').textContent()).includes('Less spicy'), { what: 'the notes on the preview' });
    const preview = await page.getByTestId('bill-preview').textContent();
    await page.getByRole('button', { name: 'Print Receipt Preview' }).click();
    await waitFor(() => printer.jobs().length === 1, { what: 'the preview at the printer' });
    const printed = printer.texts()[0];
    writeFileSync(join(artifactsDir, 'settlement-fit-preview.txt'), `${preview}\n---- printed ----\n${printed}`);
    // Every line of the box, without its printer tags, is on the paper, in the same order.
    let from = 0;
    const missing = [];
    for (const line of preview.split('\n').map((text) => text.replace(/\[[A-Z_]+\]/g, '').trimEnd())) {
      if (line.trim() === '') continue;
      const at = printed.indexOf(line, from);
      if (at < 0) missing.push(line);
      else from = at + line.length;
    }
    assert.deepEqual(missing, []);
    // Nothing is paid yet: neither paper nor box claims the mode chosen.
    assert.match(preview, /UNPAID +1218\.00/);
    assert.doesNotMatch(preview, /UPI +1218\.00/);
  });

  writeFileSync(join(artifactsDir, 'settlement-fit-boxes.json'), `${JSON.stringify(measured, null, 1)}\n`);
});
