// The customer service and the messaging-bot client in the real program's page, aimed at the
// cloud and bot stand-ins: the bot calls carry the stored key and the restaurant through the core's
// relay (and the key stays out of the log), a cloud-only guest is copied without a CREATE row, and
// a redemption whose discount fails in the same write leaves no trace.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startBotFake } from '../fakes/bot/server.mjs';
import { bundlePageModules, ipc, openBarePage, readLog, startStack } from './support.mjs';

const RESTAURANT = 'rest-e2e-crm';
const OWNER_TOKEN = 'e2e-crm-owner-token';
const BOT_KEY = 'e2e-bot-key-5f3a9c';

async function sql(program, statement, params = []) {
  const answer = await ipc(program, 'db_execute_raw', { sql: statement, params });
  assert.equal(answer.status, 200, JSON.stringify(answer.body));
  return answer.body;
}

async function control(url, path, body) {
  const response = await fetch(`${url}/__control/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  assert.equal(response.status, 200, await response.text());
}

test('customers and the messaging bot through the real program', async (t) => {
  const [bundle, bot] = await Promise.all([
    bundlePageModules('TamrixCrm', {
      crmService: 'src/crm/crmService.ts',
      botService: 'src/crm/botService.ts',
      useAuthStore: 'src/session/authStore.ts',
      database: 'src/shell/bridge/dbBridge.ts',
      orderCollection: 'src/shell/bridge/dbBridge.ts',
    }),
    startBotFake({ port: 0 }),
  ]);
  t.after(() => bot.close());
  const { cloud, program, browser } = await startStack(t, { cloud: true, env: { BOT_SERVER_URL: bot.url } });
  // No interface beside the services: their writes are the only ones on the page's session.
  const page = await openBarePage(browser.context, program);
  await page.evaluate(
    ({ script, restaurant, token }) => {
      localStorage.setItem('auth.token', token);
      localStorage.setItem('auth.restaurant_id', restaurant);
      localStorage.setItem('restaurant.id', restaurant);
      (0, eval)(script);
    },
    { script: bundle.script, restaurant: RESTAURANT, token: OWNER_TOKEN },
  );
  await control(cloud.url, 'sync', { tokens: { [OWNER_TOKEN]: RESTAURANT } });

  await t.test('every bot call reaches the stand-in with the stored key, the restaurant and its body', async () => {
    // Stored the way the restaurant information does it: the store mirrors it into the native store.
    await page.evaluate((key) => window.TamrixCrm.useAuthStore.getState().setBotApiKey(key), BOT_KEY);
    await assert.doesNotReject(async () => {
      for (let i = 0; i < 50; i += 1) {
        const stored = await ipc(program, 'store_get', { key: 'auth.bot_api_key' });
        if (stored.body === BOT_KEY) return;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      throw new Error('the key never reached the native store');
    });
    await control(bot.url, 'session', { apiKey: BOT_KEY, linked: false });

    const answers = await page.evaluate(async () => {
      const { botService } = window.TamrixCrm;
      const status = await botService.checkStatus();
      const qr = await botService.getQR();
      const pairing = await botService.requestPairingCode('919876543210');
      const cancelled = await botService.cancelSession();
      const refused = await botService.sendCampaign('camp_1', 'Diwali offer', [{ phone: '9876543210', name: 'Asha' }]).catch((error) => error.message);
      return { status, qr, pairing, cancelled, refused };
    });
    assert.deepEqual(answers.status, { connected: false, phone: null });
    assert.equal(answers.qr.status, 'qr');
    assert.match(answers.qr.qr, /^data:image\/png;base64,/);
    assert.deepEqual(answers.pairing, { code: 'K7QM2XPA' });
    assert.deepEqual(answers.cancelled, { success: true });
    assert.equal(answers.refused, 'WhatsApp is not connected');

    await control(bot.url, 'session', { linked: true, phone: '919876543210' });
    const later = await page.evaluate(async () => {
      const { botService } = window.TamrixCrm;
      localStorage.removeItem('bot.last_campaign_sent_at');
      const sent = await botService.sendCampaign('bill-o1-17', 'Your bill', [{ phone: '919876543210', name: 'Customer' }], 0);
      const progress = await botService.getCampaignProgress('bill-o1-17');
      await botService.cancelCampaign('bill-o1-17');
      const disconnected = await botService.disconnect();
      return { sent, progress, disconnected };
    });
    assert.deepEqual(later.sent, { success: true, total: 1, message: 'Campaign queued for 1 contacts' });
    assert.equal(later.progress.status, 'queued');
    assert.deepEqual(later.disconnected, { success: true, message: 'Disconnected' });

    const calls = bot.requests().map(({ method, path, body }) => [method, path, body]);
    assert.deepEqual(calls, [
      ['GET', '/session/status', null],
      ['POST', '/session/connect', null],
      ['POST', '/session/pair', { phone: '919876543210' }],
      ['POST', '/session/cancel', null],
      ['POST', '/campaign/send', { campaign_id: 'camp_1', message: 'Diwali offer', contacts: [{ phone: '9876543210', name: 'Asha' }], delay_ms: 2000 }],
      ['POST', '/campaign/send', { campaign_id: 'bill-o1-17', message: 'Your bill', contacts: [{ phone: '919876543210', name: 'Customer' }], delay_ms: 0 }],
      ['GET', '/campaign/status/bill-o1-17', null],
      ['POST', '/campaign/cancel/bill-o1-17', null],
      ['POST', '/session/disconnect', null],
    ]);
    for (const entry of bot.requests()) {
      assert.equal(entry.headers['x-api-key'], BOT_KEY, entry.path);
      assert.equal(entry.headers['x-restaurant-id'], RESTAURANT, entry.path);
    }

    const { stdout, stderr } = program.output();
    assert.equal(readLog(program.appData).includes(BOT_KEY), false, 'the key is in the log file');
    assert.equal(`${stdout}${stderr}`.includes(BOT_KEY), false, 'the key is in the program output');
  });

  await t.test('a guest known only to the cloud is copied under the cloud id without a CREATE row', async () => {
    await control(cloud.url, 'sync', {
      rows: {
        customers: [
          { id: 'cloud-guest-1', restaurant_id: RESTAURANT, name: 'Meera', phone: '9123456789', total_visits: 4, total_spent: 2100, loyalty_points: 210.5, due_amount: 75 },
        ],
      },
    });
    const copied = await page.evaluate(() => window.TamrixCrm.crmService.findOrCreateCustomer('9123456789', 'Typed'));
    assert.equal(copied.id, 'cloud-guest-1');
    assert.equal(copied.name, 'Meera');
    const [row] = await sql(program, 'SELECT restaurant_id, total_visits, total_spent, loyalty_points, due_amount FROM customers WHERE id = ?', ['cloud-guest-1']);
    assert.deepEqual(row, { restaurant_id: RESTAURANT, total_visits: 4, total_spent: 2100, loyalty_points: 210.5, due_amount: 75 });
    assert.deepEqual(await sql(program, "SELECT id FROM sync_queue WHERE entity_type = 'customers'"), []);
    assert.equal(cloud.requests('/crm/customer-lookup')[0].rawQuery, 'phone=9123456789');
  });

  await t.test('a redemption whose discount then fails in the same write leaves balance and ledger untouched', async () => {
    const now = Date.now();
    const inserted = await ipc(program, 'db_insert', {
      table: 'customers',
      data: { id: 'guest-redeem', restaurant_id: RESTAURANT, name: 'Ravi', phone: '9000011111', loyalty_points: 300, created_at: now, updated_at: now },
    });
    assert.equal(inserted.status, 200, JSON.stringify(inserted.body));
    const outcome = await page.evaluate(async () => {
      const { crmService, database, orderCollection } = window.TamrixCrm;
      try {
        await database.write(async () => {
          const { discountAmount } = await crmService.redeemPoints('guest-redeem', 250);
          // The discount step: its order is gone, so it fails after the redemption was written.
          const order = await orderCollection.find('order-that-was-deleted');
          await order.update((row) => {
            row.discount_amount = discountAmount;
          });
        });
        return 'written';
      } catch (error) {
        return error.message;
      }
    });
    assert.equal(outcome, 'Record not found in orders for id order-that-was-deleted');
    const [guest] = await sql(program, "SELECT loyalty_points FROM customers WHERE id = 'guest-redeem'");
    assert.equal(guest.loyalty_points, 300);
    assert.deepEqual(await sql(program, "SELECT id FROM loyalty_transactions WHERE customer_id = 'guest-redeem'"), []);
    assert.deepEqual(await sql(program, "SELECT id FROM sync_queue WHERE entity_id = 'guest-redeem'"), []);

    // The same redemption on its own goes through.
    const redeemed = await page.evaluate(() => window.TamrixCrm.crmService.redeemPoints('guest-redeem', 250));
    assert.deepEqual(redeemed, { discountAmount: 25 });
    const [after] = await sql(program, "SELECT loyalty_points FROM customers WHERE id = 'guest-redeem'");
    assert.equal(after.loyalty_points, 50);
  });
});
