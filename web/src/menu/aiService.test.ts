// The AI client against the cloud stand-in on the sync node base: request bodies and headers,
// option defaults, answer filtering, and every failure the operations report.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, relayNetRequests, startCloudFake, type CloudFake } from '../test/cloudFake';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';

let cloud: CloudFake;
let shell: FakeShell;
let aiService: typeof import('./aiService')['aiService'];
let useAuthStore: typeof import('../session/authStore')['useAuthStore'];

const PHOTO = 'data:image/jpeg;base64,/9j/4AAQSkZJRg==';
const API_KEY = 'test_key_from_settings';

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
});

afterAll(async () => {
  await cloud.close();
});

async function load(config: Record<string, unknown>) {
  removeShell();
  shell = installFakeShell();
  // The account API is never asked: the AI lives on the sync node.
  shell.internals.config = { apiUrl: 'http://127.0.0.1:9', syncUrl: cloud.url, ...config };
  relayNetRequests(shell);
  vi.resetModules();
  ({ aiService } = await import('./aiService'));
  ({ useAuthStore } = await import('../session/authStore'));
}

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  await load({ apiKey: API_KEY });
});

afterEach(() => {
  vi.useRealTimers();
  removeShell();
  vi.restoreAllMocks();
});

const lastRequest = () => cloud.requests().at(-1)!;

describe('requests', () => {
  it('carry the API key, the token and the restaurant when known, and chat option defaults', async () => {
    localStorage.setItem('auth.token', 'owner-token');
    localStorage.setItem('restaurant.id', 'rest_1');
    const messages = [{ role: 'user' as const, content: 'Best seller?' }];
    await expect(aiService.chat(messages)).resolves.toBe('Namaste!');
    expect(lastRequest()).toMatchObject({
      method: 'POST',
      path: '/api/ai/chat',
      body: { messages, temperature: 0.35, max_tokens: 1024 },
      headers: { 'content-type': 'application/json', 'x-api-key': API_KEY, authorization: 'Bearer owner-token', 'x-restaurant-id': 'rest_1' },
    });
    expect(lastRequest().body).not.toHaveProperty('model');

    await aiService.chat(messages, { temperature: 0, max_tokens: 0, model: 'llama-3' });
    expect(lastRequest().body).toEqual({ messages, temperature: 0, max_tokens: 0, model: 'llama-3' });

    // Without a token and a stored restaurant: the auth store's restaurant, no Authorization.
    localStorage.clear();
    useAuthStore.setState({ restaurantId: 'rest_store' } as never);
    await aiService.scanInvoice(PHOTO);
    expect(lastRequest().headers).toMatchObject({ 'x-restaurant-id': 'rest_store' });
    expect(lastRequest().headers).not.toHaveProperty('authorization');
    useAuthStore.setState({ restaurantId: null } as never);
    await aiService.scanInvoice(PHOTO);
    expect(lastRequest().headers).not.toHaveProperty('x-restaurant-id');
    expect(lastRequest().body).toEqual({ base64Image: PHOTO });
  });

  it('use the built-in API key when the settings carry none', async () => {
    await load({});
    await aiService.chat([]);
    expect(lastRequest().headers['x-api-key']).toBe('zt_warm_fennelgrass_cod');
  });

  it('answer the empty text for a chat answer without a reply', async () => {
    await controlCloud(cloud, 'ai', { chat: { success: true } });
    await expect(aiService.chat([])).resolves.toBe('');
  });
});

describe('scans', () => {
  it('keep the invoice entries named with two characters or more, unchanged', async () => {
    const rice = { name: '  Rice  ', quantity: 25, unit: 'kg', cost: 1400, category: 'Grains' };
    await controlCloud(cloud, 'ai', { invoiceScan: { success: true, items: [{ name: 'A' }, rice, { name: 7 }, null, { name: ' x ' }] } });
    await expect(aiService.scanInvoice(PHOTO)).resolves.toEqual([rice]);
    await controlCloud(cloud, 'ai', { invoiceScan: { success: true, items: { name: 'Rice' } } });
    await expect(aiService.scanInvoice(PHOTO)).resolves.toEqual([]);
  });

  it('send the known category names and the stored AI key with a menu photo', async () => {
    const categories = [{ name: 'Starters', items: [{ name: 'Samosa', price: 20, isVeg: true }] }];
    await controlCloud(cloud, 'ai', { menuScan: { success: true, categories } });
    shell.on('db_query', () => [{ name: 'Starters' }, { name: '   ' }, { name: null }, { name: 'Mains' }]);

    await expect(aiService.scanMenuPhoto(PHOTO)).resolves.toEqual(categories);
    expect(lastRequest()).toMatchObject({ path: '/api/ai/menu-scan', body: { base64Image: PHOTO, existingCategories: ['Starters', 'Mains'] } });
    expect(lastRequest().body).not.toHaveProperty('geminiApiKey');
    expect(shell.argsOf('db_query')[0]).toMatchObject({ table: 'categories' });

    localStorage.setItem('auth.gemini_key', 'AIza-own-key');
    shell.clearCalls();
    await aiService.scanMenuPhoto(PHOTO, ['Chinese']);
    expect(lastRequest().body).toEqual({ base64Image: PHOTO, existingCategories: ['Chinese'], geminiApiKey: 'AIza-own-key' });
    expect(shell.argsOf('db_query')).toEqual([]);
  });

  it('send an empty name list when there are no categories or they cannot be read', async () => {
    const warnings = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    shell.on('db_query', () => []);
    await aiService.scanMenuPhoto(PHOTO, []);
    expect(lastRequest().body).toMatchObject({ existingCategories: [] });

    for (let i = 0; i < 4; i += 1) shell.failOnce('db_query', 'Database error: disk I/O error');
    await expect(aiService.scanMenuPhoto(PHOTO)).resolves.toEqual([]);
    expect(lastRequest().body).toMatchObject({ existingCategories: [] });
    expect(warnings).toHaveBeenCalledWith('[AiService] Could not pre-fetch existing categories for scanner:', 'Database error: disk I/O error');
  });
});

describe('campaign messages', () => {
  it.each([
    ['VIP', 'Loyal guests (VIP) offering free sweet/dessert', '"Aaj VIP ke liye free dessert! 🍨"', 'Aaj VIP ke liye free dessert! 🍨'],
    ['LAPSED', 'Lapsed clients who did not visit for 30 days offering 15% discount', '"Wapas aao, 15% off!', 'Wapas aao, 15% off!'],
    ['ALL', 'All database customers offering 10% discount', "  ''10% off sab ke liye''  ", "''10% off sab ke liye''"],
    ['toString', 'All database customers offering 10% discount', "'Sabko 10% off' ", "Sabko 10% off'"],
  ])('for %s', async (segment, target, reply, expected) => {
    await controlCloud(cloud, 'ai', { chat: { success: true, reply } });
    await expect(aiService.generateCampaignMessage(segment)).resolves.toBe(expected);
    expect(lastRequest().body).toEqual({
      messages: [
        { role: 'system', content: 'You are an expert restaurant marketing copywriter. Return ONLY the final short promo message.' },
        {
          role: 'user',
          content: `Write a friendly Hinglish (Hindi written in English letters) restaurant marketing text for a WhatsApp promo. Use emojis, keep it under 180 characters, and focus on target group: ${target}. Return only the Hinglish text itself without quotation marks or explanations.`,
        },
      ],
      temperature: 0.5,
      max_tokens: 150,
    });
  });
});

describe('failures', () => {
  const operations = {
    chat: { path: '/api/ai/chat', script: 'chat', run: () => aiService.chat([]) },
    invoice: { path: '/api/ai/invoice-scan', script: 'invoiceScan', run: () => aiService.scanInvoice(PHOTO) },
    menu: { path: '/api/ai/menu-scan', script: 'menuScan', run: () => aiService.scanMenuPhoto(PHOTO, ['Mains']) },
  } as const;

  it.each([
    ['chat', 'AI Chat Request Failed (502): upstream down', 'Cloudflare AI chat generation failed'],
    ['invoice', 'Invoice Scan Request Failed (502): upstream down', 'Invoice scanning failed'],
    ['menu', 'Menu Scan Request Failed (502): upstream down', 'Menu scanning failed'],
  ] as const)('%s: failed status, success false with and without an error, an answer not JSON', async (name, statusMessage, fallback) => {
    const { path, script, run } = operations[name];
    await controlCloud(cloud, 'fault', { path, status: 502, body: 'upstream down', times: 1 });
    await expect(run()).rejects.toThrow(statusMessage);

    await controlCloud(cloud, 'ai', { [script]: { success: false, error: 'Model overloaded' } });
    await expect(run()).rejects.toThrow('Model overloaded');
    await controlCloud(cloud, 'ai', { [script]: { success: false } });
    await expect(run()).rejects.toThrow(fallback);
    await controlCloud(cloud, 'ai', { [script]: 'not json' });
    await expect(run()).rejects.toThrow(SyntaxError);
  });

  it('passes on a network failure unchanged', async () => {
    shell.failOnce('net_request', 'error sending request: connection refused');
    await expect(aiService.chat([])).rejects.toBe('error sending request: connection refused');
  });

  it.each([
    ['chat', 45],
    ['invoice', 60],
    ['menu', 90],
  ] as const)('%s gives up after %i seconds', async (name, seconds) => {
    const { path, run } = operations[name];
    await controlCloud(cloud, 'fault', { path, delayMs: 3000, times: 1 });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let settled = false;
    const outcome = run();
    outcome.catch(() => undefined).finally(() => (settled = true));
    await vi.advanceTimersByTimeAsync(seconds * 1000 - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).rejects.toThrow(`Request timeout after ${seconds}s: ${cloud.url}${path}`);
  });
});
