// The stock audit, discrepancy log, expiry tracker and cost analytics in Chromium against the real
// program, sharing one program start: a count sheet worked from the keyboard and applied, the
// history, the log, the three expiry badges, the locked analytics route, and the analytics screen
// itself (its PIN gate stays locked until staff PINs can be checked, so the screen is bundled with
// Vite and rendered in the program's own page). Screenshots at 1366 x 768 go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { animationsSettled, artifactsDir, bundlePageModules, ipc, openInterface, rowInserter, signInStaff, startStack } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest-e2e-audit';
const DAY_MS = 86_400_000;

const insert = rowInserter(RESTAURANT);

async function sql(program, statement, params = []) {
  const answer = await ipc(program, 'db_execute_raw', { sql: statement, params });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

async function seed(program) {
  const now = Date.now();
  const items = [
    ['item-onion', 'Onion', 'kg', 5, 30],
    ['item-paneer', 'Paneer', 'kg', 2, 300],
    ['item-tomato', 'Tomato', 'kg', 8, 40],
    ['item-milk', 'Milk', 'ltr', 12, 56],
  ];
  for (const [id, name, unit, stock, cost] of items) {
    await insert(program, 'inventory_items', { id, name, unit, current_stock: stock, cost_per_unit: cost, min_stock_level: 1, category: 'Kitchen', is_active: 1 });
  }
  for (const [id, days, quantity] of [['MLK-0612', -2.5, 6], ['MLK-0619', 4.2, 10], ['MLK-0705', 24, 20]]) {
    await insert(program, 'stock_batches', { id: `batch-${id}`, inventory_item_id: 'item-milk', batch_number: id, quantity, unit_cost: 56, expiry_date: now + days * DAY_MS, status: 'ACTIVE' });
  }
  // Two paid bills of paneer tikka (0.25 kg paneer and ₹12 of spices a plate) and a week of use;
  // their stock was taken when they were billed, so the start-up reconciler leaves them be.
  await insert(program, 'consumption_mappings', { id: 'map-tikka-paneer', menu_item_id: 'dish-tikka', inventory_item_id: 'item-paneer', quantity_consumed: 0.25, recipe_unit: 'kg', is_active: 1 });
  await insert(program, 'consumption_mappings', { id: 'map-tikka-spice', menu_item_id: 'dish-tikka', inventory_item_id: null, quantity_consumed: 1, custom_name: 'Spice mix', custom_cost: 12, is_active: 1 });
  for (const [id, total, plates] of [['ord-1', 420, 2], ['ord-2', 210, 1]]) {
    await insert(program, 'orders', { id, order_number: Number(id.slice(-1)), status: 'PAID', total_amount: total, consumption_applied: 1, created_at: now - DAY_MS });
    await insert(program, 'order_items', { id: `${id}-line`, order_id: id, menu_item_id: 'dish-tikka', name: 'Paneer Tikka', price: 210, quantity: plates, created_at: now - DAY_MS });
  }
  for (const [id, item, delta, age] of [['sale-1', 'item-paneer', -4.2, 1], ['sale-2', 'item-tomato', -7, 2], ['sale-3', 'item-onion', -10.5, 3]]) {
    await insert(program, 'stock_transactions', { id, inventory_item_id: item, transaction_type: 'SALE', quantity_delta: delta, created_at: now - age * DAY_MS });
  }
}

test('stock audit, discrepancies, expiry and cost analytics', async (t) => {
  const [bundle, { program, browser }] = await Promise.all([
    bundlePageModules('TamrixInventoryAnalytics', {
      InventoryAnalyticsScreen: 'src/inventory/InventoryAnalyticsScreen.tsx',
      createElement: 'react',
      createRoot: 'react-dom/client',
    }),
    startStack(t),
  ]);
  const page = await openInterface(browser.context, program);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.setViewportSize(VIEWPORT);
  mkdirSync(artifactsDir, { recursive: true });
  await seed(program);
  await signInStaff(page, { restaurant: RESTAURANT });

  const go = (path) => page.evaluate((target) => (location.hash = `#${target}`), path);
  const shot = (name) => page.screenshot({ path: join(artifactsDir, `stock-audit-${name}.png`) });
  const countOf = (name) => page.getByLabel(`Physical count of ${name}`);
  const rowOf = (text) => page.getByRole('row').filter({ hasText: text });

  await t.test('a count sheet launched, counted from the keyboard and applied', async () => {
    await go('/inventory/audit');
    await page.getByText('Initiate Stock Take').waitFor();
    await page.getByLabel('Audit Notes / Directives').fill('Month-end walk-in cooler count');
    await animationsSettled(page);
    await shot('launch-form');

    await page.getByRole('button', { name: 'Launch Count Sheet' }).click();
    await page.getByText('In Progress Audit').waitFor();
    await page.getByText('Started by: POS Cashier | Scope: FULL').waitFor();

    // Enter saves the row's count; Tab goes straight on to the next row's count.
    await countOf('Milk').fill('12');
    await countOf('Milk').press('Enter');
    await countOf('Milk').press('Tab');
    assert.equal(await countOf('Onion').evaluate((el) => el === document.activeElement), true, 'Tab moves to the next count');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('3.5');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('2.4');
    await page.keyboard.press('Enter');
    await rowOf('Onion').getByText('-1.50').waitFor();
    await rowOf('Paneer').getByText('+0.40').waitFor();
    // A negative count is ignored.
    await countOf('Tomato').fill('-1');
    await countOf('Tomato').press('Enter');
    await page.waitForTimeout(300);
    const [tomatoLine] = await sql(program, "SELECT status FROM stock_take_items WHERE inventory_item_id = 'item-tomato'");
    assert.equal(tomatoLine.status, 'PENDING');
    await countOf('Tomato').fill('7');
    await countOf('Tomato').press('Enter');
    await rowOf('Tomato').getByText('-1.00').waitFor();
    await page.locator('body').click({ position: { x: 5, y: 760 } });
    await shot('count-sheet');

    await page.getByRole('button', { name: 'Approve & Adjust Stock' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Are you sure you want to APPLY this inventory audit? This will adjust system stock levels.').waitFor();
    await dialog.getByRole('button', { name: 'Yes' }).click();
    await page.getByText('Initiate Stock Take').waitFor();
    const stocks = await sql(program, "SELECT id, current_stock FROM inventory_items WHERE restaurant_id = ? ORDER BY id", [RESTAURANT]);
    assert.deepEqual(
      stocks.map((row) => [row.id, row.current_stock]),
      [['item-milk', 12], ['item-onion', 3.5], ['item-paneer', 2.4], ['item-tomato', 7]],
    );
    const adjustments = await sql(program, "SELECT COUNT(*) AS n FROM stock_transactions WHERE transaction_type = 'ADJUSTMENT' AND note LIKE 'Stock Take Audit: ST-%'");
    assert.equal(adjustments[0].n, 4);
  });

  await t.test('the history lists a cancelled take above the applied one', async () => {
    await page.getByRole('button', { name: 'Launch Count Sheet' }).click();
    await page.getByText('In Progress Audit').waitFor();
    await countOf('Milk').fill('13');
    await countOf('Milk').press('Enter');
    await rowOf('Milk').getByText('+1.00').waitFor();
    await page.getByRole('button', { name: 'Cancel Audit' }).click();
    const dialog = page.getByRole('alertdialog');
    await dialog.getByText('Are you sure you want to CANCEL this inventory audit? This will adjust system stock levels.').waitFor();
    await dialog.getByRole('button', { name: 'Yes' }).click();
    await page.getByText('Initiate Stock Take').waitFor();

    await page.getByRole('tab', { name: 'Audit History Log' }).click();
    const rows = page.getByRole('row').filter({ hasText: 'ST-' });
    await rows.first().waitFor();
    assert.deepEqual(
      (await rows.allInnerTexts()).map((text) => text.split(/\t|\n/).filter(Boolean).slice(-4)),
      [['FULL', 'CANCELLED', '4 items', '₹56.00'], ['FULL', 'COMPLETED', '4 items', '₹35.00']],
    );
    await shot('history');
  });

  await t.test('the discrepancy log', async () => {
    await go('/inventory/discrepancies');
    await page.getByText('Stock Discrepancy & Variance Log').waitFor();
    await rowOf('Paneer').first().waitFor();
    assert.equal(await page.getByRole('row').count(), 5, 'a header and the four lines that differed');
    await shot('discrepancies');
  });

  await t.test('the expiry tracker with its three badges', async () => {
    await go('/inventory/expiry');
    await page.getByText('Batch Expiry Tracker').waitFor();
    await rowOf('MLK-0612').getByText('EXPIRED', { exact: true }).waitFor();
    await rowOf('MLK-0612').getByText('Expired 2d ago').waitFor();
    await rowOf('MLK-0619').getByText('CRITICAL').waitFor();
    await rowOf('MLK-0705').getByText('OK / SAFE').waitFor();
    await shot('expiry');
    await page.getByLabel('Lookahead Window:').selectOption({ label: '7 Days (Urgent)' });
    await page.getByText('MLK-0705').waitFor({ state: 'detached' });
  });

  await t.test('cost analytics: the PIN first, then the cards and the forecast', async () => {
    await go('/inventory/analytics');
    await page.getByText('Analytics Locked').waitFor();
    assert.equal(await page.getByText('Inventory Cost Analytics').count(), 0);
    await shot('analytics-locked');

    await page.evaluate(({ script, css }) => {
      (0, eval)(script);
      const sheet = new CSSStyleSheet();
      sheet.replaceSync(css);
      document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      const { InventoryAnalyticsScreen, createElement, createRoot } = window.TamrixInventoryAnalytics;
      const host = document.createElement('div');
      host.style.cssText = 'position:fixed;inset:0;overflow:auto;padding:24px 28px;z-index:50;background:var(--color-bg-primary)';
      document.body.append(host);
      createRoot(host).render(createElement(InventoryAnalyticsScreen));
    }, bundle);
    await page.getByText('Inventory Cost Analytics').waitFor();
    // Three plates: 3 × (0.25 kg × ₹300 + ₹12) = ₹261 on ₹630 of sales.
    await page.getByText('₹630.00').waitFor();
    await page.getByText('₹261.00').waitFor();
    await page.getByText('41.4%').waitFor();
    await page.getByText('⚠️ High').waitFor();
    await rowOf('Onion').getByText('1.500 / day').waitFor();
    await rowOf('Milk').getByText('N/A').waitFor();
    assert.match(await rowOf('Onion').getAttribute('class'), /urgent/);
    await shot('analytics');
  });

  assert.deepEqual(pageErrors, []);
});
