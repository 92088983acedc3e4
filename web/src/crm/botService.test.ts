// The messaging-bot client: the shared send limit, the relay's argument and answer handling in
// the shell, the page's own request outside it (against the bot stand-in), and the relay of the
// real core carrying the stored key to the stand-in.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startBotFake, type BotFake } from '../../../tests/fakes/bot/server.mjs';
import { useAuthStore } from '../session/authStore';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import { useRealCore } from '../test/realCore';
import { botService, LAST_CAMPAIGN_SENT_KEY, type BotCampaignContact } from './botService';

const R = 'rest_bot';
const T0 = 1_800_000_000_000;

let bot: BotFake;

beforeAll(async () => {
  bot = await startBotFake({ port: 0 });
});

afterAll(async () => {
  await bot?.close();
});

beforeEach(async () => {
  await bot.control('reset');
  localStorage.setItem('restaurant.id', R);
  useAuthStore.setState({ restaurantId: '', botServerUrl: bot.url, botApiKey: null });
});

afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

const okRelay = (shell: FakeShell, data: unknown = { success: true }) => shell.on('bot_request', () => ({ ok: true, status: 200, data }));

describe('the shared send limit', () => {
  it('names the seconds left, rounded up, until a minute has passed since the last attempt', async () => {
    const shell = installFakeShell();
    okRelay(shell, { success: true, total: 1 });
    // [elapsed ms since the last attempt, seconds named, or null when sent]
    const cases: Array<[number, number | null]> = [
      [0, 60],
      [1, 60],
      [10_000, 50],
      [59_000, 1],
      [59_001, 1],
      [59_999, 1],
      [60_000, null],
      [3_600_000, null],
    ];
    for (const [elapsed, seconds] of cases) {
      localStorage.setItem(LAST_CAMPAIGN_SENT_KEY, String(T0));
      vi.spyOn(Date, 'now').mockReturnValue(T0 + elapsed);
      const sending = botService.sendCampaign('camp_1', 'Hi', [{ phone: '919800000001', name: 'Asha' }]);
      if (seconds === null) {
        await expect(sending, `${elapsed}`).resolves.toEqual({ success: true, total: 1 });
        expect(localStorage.getItem(LAST_CAMPAIGN_SENT_KEY)).toBe(String(T0 + elapsed));
      } else {
        await expect(sending, `${elapsed}`).rejects.toThrow(
          `WhatsApp campaign rate limit: Please wait ${seconds} seconds before sending another campaign.`,
        );
        expect(localStorage.getItem(LAST_CAMPAIGN_SENT_KEY)).toBe(String(T0));
      }
    }
    expect(shell.argsOf('bot_request')).toHaveLength(2);
  });

  it('starts a new window with a send that fails, and reads a missing or broken key as never', async () => {
    const shell = installFakeShell();
    shell.failOnce('bot_request', 'Bot server URL not allowed');
    vi.spyOn(Date, 'now').mockReturnValue(T0);
    localStorage.setItem(LAST_CAMPAIGN_SENT_KEY, 'soon');
    await expect(botService.sendCampaign('bill-o1-1', 'Bill', [{ phone: '919800000001', name: 'Customer' }], 0)).rejects.toThrow(
      'Bot server URL not allowed',
    );
    expect(localStorage.getItem(LAST_CAMPAIGN_SENT_KEY)).toBe(String(T0));
    await expect(botService.sendCampaign('camp_2', 'Again', [])).rejects.toThrow('Please wait 60 seconds');
  });
});

describe('inside the shell', () => {
  it('hands the relay the path, the upper-cased method, the body and the restaurant id, never headers', async () => {
    const shell = installFakeShell();
    okRelay(shell);
    await botService.sendCampaign('camp_9', 'Offer', [{ phone: '919800000001', name: 'Asha', extra: 1 } as never], 2000, 'data:image/png;base64,AA');
    await botService.request('/session/pair', { method: 'post', body: '{"phone":"919800000001"}', headers: { 'x-api-key': 'leak' } });
    await botService.request('/session/pair', { method: 'post', body: 'not json' });
    await botService.checkStatus();
    await botService.getCampaignProgress('camp/../x');
    expect(shell.argsOf('bot_request')).toEqual([
      {
        params: {
          path: '/campaign/send',
          method: 'POST',
          body: { campaign_id: 'camp_9', message: 'Offer', image_url: 'data:image/png;base64,AA', contacts: [{ phone: '919800000001', name: 'Asha' }], delay_ms: 2000 },
          restaurantId: R,
        },
      },
      { params: { path: '/session/pair', method: 'POST', body: { phone: '919800000001' }, restaurantId: R } },
      { params: { path: '/session/pair', method: 'POST', body: 'not json', restaurantId: R } },
      { params: { path: '/session/status', method: 'GET', body: null, restaurantId: R } },
      { params: { path: '/campaign/status/camp%2F..%2Fx', method: 'GET', body: null, restaurantId: R } },
    ]);
  });

  it('sends no control character from the message or a name: the message keeps its tabs and line breaks', async () => {
    const shell = installFakeShell();
    okRelay(shell);
    const bill = 'Bill #7\r\nPaneer\u001b[2J Tikka\tx2\u0000\nTotal\u0007 250';
    await botService.sendCampaign('bill-o7-1', bill, [{ phone: '919800000001', name: 'As\u0000ha\n\u001bK' }], 0);
    const [{ params }] = shell.argsOf('bot_request') as Array<{ params: { body: { message: string; contacts: BotCampaignContact[] } } }>;
    expect(params.body.message).toBe('Bill #7\nPaneer[2J Tikka\tx2\nTotal 250');
    expect(params.body.contacts).toEqual([{ phone: '919800000001', name: 'AshaK' }]);
  });

  it('fails with the relay answer: data.error, else the status, and sends nothing without a restaurant', async () => {
    const shell = installFakeShell();
    shell.once('bot_request', () => ({ ok: false, status: 401, data: { error: 'Invalid API key' } }));
    shell.once('bot_request', () => ({ ok: false, status: 502, data: 'Bad gateway' }));
    shell.once('bot_request', () => ({ ok: false, status: 408, error: 'Request Timeout' }));
    await expect(botService.checkStatus()).rejects.toThrow(new Error('Invalid API key'));
    await expect(botService.checkStatus()).rejects.toThrow(new Error('Bot request failed with status 502'));
    await expect(botService.checkStatus()).rejects.toThrow(new Error('Bot request failed with status 408'));

    localStorage.removeItem('restaurant.id');
    await expect(botService.disconnect()).rejects.toThrow(new Error('Restaurant ID not configured.'));
    await expect(botService.sendCampaign('camp_3', 'x', [])).rejects.toThrow('Restaurant ID not configured.');
    expect(shell.argsOf('bot_request')).toHaveLength(3);
  });

  it('answers a failed cancel with its fixed result instead of failing', async () => {
    const shell = installFakeShell();
    shell.failOnce('bot_request', 'Invalid bot path');
    await expect(botService.cancelSession()).resolves.toEqual({ success: false, message: 'Failed to notify bot cancel' });
    okRelay(shell, { success: true });
    await expect(botService.cancelSession()).resolves.toEqual({ success: true });
  });
});

describe('outside the shell, against the bot stand-in', () => {
  it('sends the restaurant and the trimmed key, and leaves an empty key out', async () => {
    useAuthStore.setState({ botApiKey: '  bot-key-1 \n' });
    await bot.control('session', { apiKey: 'bot-key-1', linked: true, phone: '919811112222' });
    await expect(botService.checkStatus()).resolves.toEqual({ connected: true, phone: '919811112222' });
    await expect(botService.requestPairingCode('919811112222')).resolves.toEqual({ code: 'K7QM2XPA' });
    const [status, pair] = bot.requests();
    expect(status.headers).toMatchObject({ 'x-restaurant-id': R, 'x-api-key': 'bot-key-1' });
    expect(pair).toMatchObject({ method: 'POST', body: { phone: '919811112222' } });

    useAuthStore.setState({ botApiKey: '   ' });
    await expect(botService.getQR()).rejects.toThrow(new Error('Invalid API key'));
    expect(bot.requests().at(-1)?.headers).not.toHaveProperty('x-api-key');
  });

  it('fails with the answer\'s error, else "Bot server error: <status>", and needs a server address', async () => {
    await bot.control('fault', { path: '/session/disconnect', status: 503, body: 'down', times: 1 });
    await expect(botService.disconnect()).rejects.toThrow(new Error('Bot server error: 503'));
    await expect(botService.sendCampaign('camp_1', 'Hi', [{ phone: '919800000001', name: 'A' }])).rejects.toThrow(
      new Error('WhatsApp is not connected'),
    );
    await expect(botService.healthCheck()).resolves.toEqual({ status: 'ok' });
    useAuthStore.setState({ botServerUrl: '' });
    await expect(botService.checkStatus()).rejects.toThrow(new Error('Bot server URL not configured. Settings mein set karo.'));
    await expect(botService.healthCheck()).rejects.toThrow(new Error('Bot server URL not configured.'));
  });
});

describe('through the real core', () => {
  const core = useRealCore(() => ({ env: { BOT_SERVER_URL: bot.url } }));

  afterEach(() => {
    core.install();
  });

  it('reaches the stand-in with the stored key, follows a campaign to its end and cancels another', async () => {
    core.install();
    await core.invoke('store_set', { key: 'auth.bot_api_key', value: 'stored-bot-key' });
    await bot.control('session', { apiKey: 'stored-bot-key', linked: true, phone: '919800000001' });
    await bot.control('campaign-script', {
      steps: [
        { sent: 0, failed: 0, pending: 2, status: 'queued' },
        { sent: 1, failed: 1, pending: 0, status: 'complete' },
      ],
    });
    await expect(botService.getQR()).resolves.toEqual({ status: 'connected' });
    await expect(
      botService.sendCampaign('camp_7', 'Weekend offer', [
        { phone: '919800000001', name: 'Asha' },
        { phone: '919800000002', name: 'Ravi' },
      ]),
    ).resolves.toMatchObject({ success: true, total: 2 });
    const progress = [await botService.getCampaignProgress('camp_7'), await botService.getCampaignProgress('camp_7'), await botService.getCampaignProgress('camp_7')];
    expect(progress.map((p) => [p.sent, p.failed, p.status])).toEqual([
      [0, 0, 'queued'],
      [1, 1, 'complete'],
      [1, 1, 'complete'],
    ]);
    await botService.cancelCampaign('camp_7');
    await expect(botService.getCampaignProgress('camp_7')).resolves.toMatchObject({ status: 'cancelled' });

    const sent = bot.requests('/campaign/send')[0];
    expect(sent.headers).toMatchObject({ 'x-api-key': 'stored-bot-key', 'x-restaurant-id': R, 'content-type': 'application/json' });
    expect(sent.body).toEqual({
      campaign_id: 'camp_7',
      message: 'Weekend offer',
      contacts: [
        { phone: '919800000001', name: 'Asha' },
        { phone: '919800000002', name: 'Ravi' },
      ],
      delay_ms: 2000,
    });
    expect(core.log()).not.toContain('stored-bot-key');
  });
});
