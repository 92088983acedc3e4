// The CRM area in Chromium against the real program, with the cloud and bot stand-ins: the
// directory with a guest and the dues form (a payment turns the DUE bill into CASH in the
// database), linking the bot by QR and a campaign to seeded guests that ends SENT with the bot's
// count, the feedback filter and the order audit, and a staff member without the CRM permission.
// Screenshots at 1366 x 768 go to tests/e2e/artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { startBotFake } from '../fakes/bot/server.mjs';
import { animationsSettled, artifactsDir, ipc, openInterface, rowInserter, signInStaff, startStack, waitFor } from './support.mjs';

const VIEWPORT = { width: 1366, height: 768 };
const RESTAURANT = 'rest-e2e-crm-screens';
const DAY = 86_400_000;

async function sql(program, statement, params = []) {
  const answer = await ipc(program, 'db_execute_raw', { sql: statement, params });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

const insert = rowInserter(RESTAURANT);

async function signIn(page, role, name, id) {
  await page.evaluate(
    async ({ role, name, id }) => {
      const link = document.querySelector('link[rel="modulepreload"][href*="authStore"]');
      const module = await import(link.href);
      const store = Object.values(module).find((value) => typeof value?.getState?.()?.setCurrentStaff === 'function');
      store.getState().setCurrentStaff(role, name, id);
    },
    { role, name, id },
  );
}

const go = (page, path) => page.evaluate((target) => (location.hash = `#${target}`), path);
const shot = (page, name) => page.screenshot({ path: join(artifactsDir, `crm-${name}.png`) });

async function alertSays(page, title, message) {
  const dialog = page.getByRole('alertdialog');
  await dialog.waitFor();
  await dialog.getByText(title, { exact: true }).waitFor();
  await dialog.getByText(message).waitFor();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
}

test('the CRM area: directory, dues, campaigns through the bot, feedback and the permission gate', async (t) => {
  const bot = await startBotFake({ port: 0 });
  t.after(() => bot.close());
  const { program, browser } = await startStack(t, { cloud: true, env: { BOT_SERVER_URL: bot.url } });
  const page = await openInterface(browser.context, program);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.setViewportSize(VIEWPORT);
  mkdirSync(artifactsDir, { recursive: true });

  const now = Date.now();
  await insert(program, 'customers', { id: 'g-asha', name: 'Asha Kumar', phone: '9876500001', total_visits: 7, total_spent: 8450, loyalty_points: 845, due_amount: 320.5, last_visit_at: now - 2 * DAY, notes: 'Prefers the corner table' });
  await insert(program, 'customers', { id: 'g-ravi', name: 'Ravi Menon', phone: '9876500002', total_visits: 2, total_spent: 1200, loyalty_points: 120, last_visit_at: now - 45 * DAY });
  await insert(program, 'customers', { id: 'g-short', name: 'Short Number', phone: '98765', total_visits: 1, total_spent: 300 });
  await insert(program, 'orders', { id: 'ord-due-1', order_number: 2612130031, daily_seq: 31, customer_id: 'g-asha', customer_phone: '9876500001', status: 'PAID', payment_mode: 'DUE', table_name: 'T3', subtotal: 305.24, gst_amount: 15.26, total_amount: 320.5, staff_name: 'Meena', order_type: 'DINE_IN', created_at: now - 3 * DAY });
  await insert(program, 'order_items', { id: 'oi-1', order_id: 'ord-due-1', menu_item_id: 'm-1', name: 'Masala Dosa', price: 120, quantity: 2, notes: 'extra chutney' });
  await insert(program, 'order_items', { id: 'oi-2', order_id: 'ord-due-1', menu_item_id: 'm-2', name: 'Filter Coffee', price: 32.62, quantity: 2 });
  await insert(program, 'feedback', { id: 'fb-1', order_id: 'ord-due-1', customer_phone: '9876500001', rating: 5, food_rating: 5, service_rating: 4, ambiance_rating: 4, comment: 'Crisp dosa, quick service', source: 'QR Review', created_at: now - DAY });
  await insert(program, 'feedback', { id: 'fb-2', order_id: 'manual', customer_phone: '9876500002', rating: 0, food_rating: 2, service_rating: 2, comment: 'Sambar was cold', created_at: now - 2 * DAY });
  await insert(program, 'feedback', { id: 'fb-3', order_id: '', comment: 'Lovely place', created_at: now - 3 * DAY });

  await signInStaff(page, { restaurant: RESTAURANT, token: 'offline_e2e-crm-owner', staffId: 'staff-e2e-manager' });

  await t.test('"/crm" lands on the directory; a dues payment turns the bill into CASH', async () => {
    await go(page, '/crm');
    await page.waitForFunction(() => location.hash === '#/crm/customers');
    await page.getByText('CRM & Marketing Autopilot').waitFor();
    await page.getByRole('heading', { name: 'Asha Kumar' }).waitFor();
    await page.getByRole('cell', { name: '#2612130031' }).waitFor();
    await animationsSettled(page);
    await shot(page, 'directory');

    // The registration dialog: focus on its first field, Enter submits, Escape closes it.
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    const fullName = page.getByLabel('Full Name *');
    await waitFor(() => fullName.evaluate((el) => el === document.activeElement), { what: 'focus on the name field' });
    await fullName.press('Enter');
    await alertSays(page, 'Required fields', 'Please enter at least a name and valid phone number.');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    // Quick add by keyboard: Enter in the phone field submits.
    await page.getByLabel('Quick Phone').fill('98765');
    await page.getByLabel('Quick Phone').press('Enter');
    await alertSays(page, 'Invalid Phone', 'Please enter a valid 10-digit phone number.');

    await page.getByRole('button', { name: 'Receive Payment / Clear Due' }).click();
    const amount = page.getByLabel('Settle Dues Amount (₹)');
    assert.equal(await amount.evaluate((el) => el === document.activeElement), true);
    await amount.fill('320.51');
    await animationsSettled(page);
    await shot(page, 'dues-form');
    await amount.press('Enter');
    await alertSays(page, 'Excessive Amount', 'Amount entered exceeds outstanding dues of ₹320.50.');
    await amount.fill('320.5');
    await amount.press('Enter');
    await alertSays(page, 'Payment Confirmed', 'Successfully processed payment of ₹320.50.');
    await page.getByText('No outstanding dues.').waitFor();
    const [order] = await sql(program, 'SELECT payment_mode FROM orders WHERE id = ?', ['ord-due-1']);
    assert.equal(order.payment_mode, 'CASH');
    const ledger = await sql(program, 'SELECT points_delta, reason FROM loyalty_transactions WHERE customer_id = ?', ['g-asha']);
    assert.deepEqual(ledger, [{ points_delta: 0, reason: 'Paid due amount: ₹320.50' }]);
    await page.getByRole('row', { name: /#2612130031/ }).getByText('CASH').waitFor();
  });

  await t.test('linking by QR, then a campaign to the seeded guests ends SENT with the bot count', async () => {
    await go(page, '/crm/campaigns');
    await page.getByText('Campaign Composer').waitFor();
    await page.getByText('WhatsApp Bot Disconnected').waitFor();
    await page.getByLabel('Campaign Name').fill('Weekend Dosa Fest');
    await page.getByRole('textbox', { name: 'Message Content' }).fill('Namaste! <b>Flat 15% off</b> this weekend on every dosa. 🙏');
    await page.getByText('Segment Size: Approximately 3 guests will receive this dispatch.').waitFor();
    await shot(page, 'composer');

    await page.getByRole('button', { name: 'Authenticate WhatsApp Bot' }).click();
    const linker = page.getByRole('dialog', { name: 'WhatsApp Gateway Linker' });
    await linker.getByAltText('WhatsApp QR Code').waitFor();
    await shot(page, 'linker');
    await bot.control('session', { linked: true, phone: '919812345678' });
    await alertSays(page, 'Connected', 'WhatsApp hooked to 919812345678.');
    await page.getByText('ONLINE', { exact: true }).waitFor();

    await page.getByRole('button', { name: 'Send WhatsApp Campaign' }).click();
    await page.getByText('Dispatch Progress').waitFor();
    await page.getByText('Status: queued').waitFor();
    await shot(page, 'dispatch-progress');
    await page.getByText('Campaign delivered successfully to WhatsApp gateway!').waitFor({ timeout: 15000 });

    const [campaign] = await sql(program, 'SELECT id, name, message, target_segment, status, sent_count FROM campaigns');
    assert.deepEqual(
      { ...campaign, id: undefined },
      { id: undefined, name: 'Weekend Dosa Fest', message: 'Namaste! Flat 15% off this weekend on every dosa. 🙏', target_segment: 'ALL', status: 'SENT', sent_count: 2 },
    );
    const [sent] = bot.requests('/campaign/send');
    assert.equal(sent.headers['x-restaurant-id'], RESTAURANT);
    assert.deepEqual(
      { ...sent.body, contacts: [...sent.body.contacts].sort((a, b) => a.phone.localeCompare(b.phone)) },
      {
        campaign_id: campaign.id,
        message: 'Namaste! Flat 15% off this weekend on every dosa. 🙏',
        contacts: [{ phone: '9876500001', name: 'Asha Kumar' }, { phone: '9876500002', name: 'Ravi Menon' }],
        delay_ms: 2000,
      },
    );
    assert.ok(bot.requests(`/campaign/status/${campaign.id}`).length >= 3);
    const queue = await sql(program, "SELECT operation, payload FROM sync_queue WHERE entity_type = 'campaigns' ORDER BY rowid");
    assert.deepEqual(queue.map((row) => [row.operation, JSON.parse(row.payload).status]), [['CREATE', 'SENDING'], ['UPDATE', 'SENT']]);
    await page.getByRole('button', { name: /Weekend Dosa Fest/ }).getByText('SENT').waitFor();
  });

  await t.test('feedback filtered to GOOD keeps the summary over all reviews; the audit shows the order', async () => {
    await go(page, '/crm/feedback');
    await page.getByText('Based on 3 reviews').waitFor();
    await page.getByRole('button', { name: 'GOOD', exact: true }).click();
    await page.getByText('Sambar was cold').waitFor({ state: 'detached' });
    assert.equal(await page.getByTestId('review-card').count(), 2);
    assert.equal((await page.getByTestId('average-rating').textContent()).trim(), '4.0');
    await shot(page, 'feedback-good');

    await page.getByRole('button', { name: 'Order Number: #UE-1' }).click();
    const audit = page.getByRole('dialog', { name: 'Order Details Audit' });
    await audit.getByText('Masala Dosa').waitFor();
    await audit.getByText('Note: extra chutney').waitFor();
    await audit.getByText('₹320.50').waitFor();
    await shot(page, 'order-audit');
    await page.keyboard.press('Escape');
    await audit.waitFor({ state: 'detached' });
  });

  await t.test('a core that stops answering: the directory shows the failure with Retry, which reads again', async () => {
    await go(page, '/crm/feedback');
    await page.getByText('Crisp dosa, quick service').waitFor();
    // The program stops answering (its process is stopped, its connections kept open).
    program.child.kill('SIGSTOP');
    let stopped = true;
    t.after(() => stopped && program.child.kill('SIGCONT'));
    await go(page, '/crm/customers');
    const banner = page.getByRole('alert').filter({ hasText: 'the database did not answer within' });
    await banner.waitFor({ timeout: 30_000 });
    assert.equal(await page.locator('.tx-crm-directory [role="status"][aria-label="Loading"]').count(), 0);
    await animationsSettled(page);
    await shot(page, 'directory-no-answer');
    program.child.kill('SIGCONT');
    stopped = false;
    await banner.getByRole('button', { name: 'Retry' }).click();
    await page.getByRole('heading', { name: 'Asha Kumar' }).waitFor();
    assert.equal(await banner.count(), 0);
  });

  await t.test('a staff member without the CRM permission gets the refusal on every CRM path', async () => {
    await signIn(page, 'WAITER', 'Ravi', 'staff-e2e-waiter');
    for (const path of ['/crm/customers', '/crm/campaigns', '/crm/feedback']) {
      await go(page, path);
      await page.getByText('Permission Denied').waitFor();
      assert.equal(await page.getByText('CRM & Marketing Autopilot').count(), 0, path);
    }
    await shot(page, 'refused');
  });

  assert.deepEqual(pageErrors, []);
});
