// The cloud stand-in's sync worker: its request checks (token, headers, signature, clock), the
// pull and push over one model, the restaurant and feature routes, and its budget knob.
import { createHash, createHmac } from 'node:crypto';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { controlCloud, seedSync, startCloudFake, type CloudFake } from './cloudFake';

const TOKEN = 'owner-token-ü';
const RESTAURANT = 'r-1';

let cloud: CloudFake;

// Computed here with Node's crypto, apart from the stand-in's own code.
function sign(timestamp: string, path: string, body: string, key = createHash('sha256').update(TOKEN).digest('hex')) {
  return createHmac('sha256', key).update(`${timestamp}:${path}:${body}`).digest('hex');
}

interface Call {
  method?: string;
  body?: string;
  headers?: Record<string, string>;
  /** Overrides the signature headers; by default the request is signed correctly. */
  timestamp?: string;
  signature?: string;
}

async function call(pathWithQuery: string, { method = 'GET', body = '', headers = {}, ...signing }: Call = {}) {
  const timestamp = signing.timestamp ?? String(Date.now());
  const signature = signing.signature ?? sign(timestamp, pathWithQuery.split('?')[0], body);
  const response = await fetch(`${cloud.url}${pathWithQuery}`, {
    method,
    headers: {
      Authorization: `Bearer ${TOKEN}`,
      'Content-Type': 'application/json',
      'X-Restaurant-ID': RESTAURANT,
      'X-Sync-Timestamp': timestamp,
      'X-Sync-Signature': signature,
      ...headers,
    },
    body: method === 'GET' ? undefined : body,
  });
  return { status: response.status, headers: response.headers, body: (await response.json()) as Record<string, unknown> };
}

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
});

afterAll(async () => {
  await cloud.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  await seedSync(cloud, {
    tokens: { [TOKEN]: RESTAURANT, 'other-token': 'r-2' },
    restaurants: [
      { id: RESTAURANT, name: 'Spice Route', gst_number: '29ABCDE1234F1Z5' },
      { id: 'r-2', name: 'Second Kitchen' },
    ],
    features: { [RESTAURANT]: { aiAdvisor: false } },
  });
});

describe('signature and clock checks on pull and push', () => {
  it('refuses each faulty signature with its message and passes a correct one', async () => {
    const now = String(Date.now());
    const pushBody = '{"changes": {"orders": []}}'; // spaced: re-serialising changes the text
    const path = '/sync/pull?since=5&tables=orders';
    // [case, path, method, body, timestamp, signature, expected status, expected message]
    const cases: Array<[string, string, string, string, string, string, number, string | null]> = [
      ['correct pull', path, 'GET', '', now, sign(now, '/sync/pull', ''), 200, null],
      ['correct push', '/sync/push', 'POST', pushBody, now, sign(now, '/sync/push', pushBody), 200, null],
      ['upper-case hex', path, 'GET', '', now, sign(now, '/sync/pull', '').toUpperCase(), 401, 'Invalid signature'],
      ['signed over the query', path, 'GET', '', now, sign(now, path, ''), 401, 'Invalid signature'],
      ['re-serialised JSON', '/sync/push', 'POST', pushBody, now, sign(now, '/sync/push', JSON.stringify(JSON.parse(pushBody))), 401, 'Invalid signature'],
      ['keyed with the raw token', path, 'GET', '', now, sign(now, '/sync/pull', '', TOKEN), 401, 'Invalid signature'],
      ['no signature', path, 'GET', '', now, '', 401, 'Invalid signature'],
      ['no timestamp', path, 'GET', '', '', sign('', '/sync/pull', ''), 401, 'Invalid signature'],
    ];
    for (const [name, target, method, body, timestamp, signature, status, message] of cases) {
      const answer = await call(target, { method, body, timestamp, signature });
      expect([name, answer.status]).toEqual([name, status]);
      if (message) expect([name, answer.body]).toEqual([name, { message }]);
    }
  });

  it('refuses a timestamp more than 120 s from its own clock, and follows its skewed clock', async () => {
    const stale = String(Date.now() - 121_000);
    expect(await call('/sync/pull?tables=orders', { timestamp: stale })).toMatchObject({
      status: 401,
      body: { message: 'Signature expired: timestamp drift' },
    });
    expect((await call('/sync/pull?tables=orders', { timestamp: String(Date.now() - 100_000) })).status).toBe(200);

    await controlCloud(cloud, 'clock', { skewMs: 5 * 60_000 });
    const refused = await call('/sync/pull?tables=orders');
    expect(refused).toMatchObject({ status: 401, body: { message: 'Signature expired: timestamp drift' } });
    const serverNow = Date.parse(refused.headers.get('date') ?? '');
    expect((await call('/sync/pull?tables=orders', { timestamp: String(serverNow) })).status).toBe(200);
  });
});

describe('checks on every sync worker route', () => {
  it('wants a known token, JSON and the restaurant header', async () => {
    const routes: Array<[string, string]> = [
      ['GET', '/sync/pull?tables=orders'],
      ['POST', '/sync/push'],
      ['GET', '/restaurant'],
      ['PATCH', '/restaurant'],
      ['GET', '/features'],
    ];
    // [headers, expected status, expected message]
    const faults: Array<[Record<string, string>, number, string]> = [
      [{ Authorization: 'Bearer unknown' }, 401, 'Invalid token'],
      [{ Authorization: TOKEN }, 401, 'Invalid token'],
      [{ 'Content-Type': 'text/plain' }, 415, 'Content-Type must be application/json'],
      [{ 'X-Restaurant-ID': '' }, 400, 'Missing X-Restaurant-ID'],
      [{ 'X-Restaurant-ID': 'r-2' }, 403, 'Restaurant not allowed for this session'],
    ];
    for (const [method, path] of routes) {
      for (const [headers, status, message] of faults) {
        const answer = await call(path, { method, headers, body: method === 'GET' ? '' : '{"changes":{}}' });
        expect([method, path, headers, answer.status, answer.body]).toEqual([method, path, headers, status, { message }]);
      }
    }
  });
});

describe('pull and push over one model', () => {
  const ids = (rows: unknown) => (rows as Array<{ id: string }>).map((row) => row.id);

  it('pulls changed rows of the asked tables and restaurant, paged, with flags and server time', async () => {
    await seedSync(cloud, {
      pageSize: 2,
      rows: {
        orders: [
          { id: 'o1', restaurant_id: RESTAURANT, updated_at: 1000 },
          { id: 'o2', restaurant_id: RESTAURANT, updated_at: 3000 },
          { id: 'o3', restaurant_id: 'r-2', updated_at: 3000 },
        ],
        tables: [{ id: 't1', restaurant_id: RESTAURANT, updated_at: '1970-01-01T00:00:04.000Z' }],
        staff: [{ id: 's1', restaurant_id: RESTAURANT, updated_at: 5000 }],
      },
    });
    const first = await call('/sync/pull?since=0&tables=orders%2Ctables&restaurant_id=r-1');
    expect(first.status).toBe(200);
    expect(ids(first.body.orders)).toEqual(['o1', 'o2']);
    expect(first.body.tables).toEqual([]);
    expect(first.body).toMatchObject({ hasMore: true, featureFlags: { aiAdvisor: false } });
    expect(Math.abs(Number(first.body.serverTime) - Date.now())).toBeLessThan(2000);

    const second = await call('/sync/pull?since=0&tables=orders,tables&page=1&restaurant_id=r-1');
    expect(second.body).toMatchObject({ orders: [], hasMore: false });
    expect(ids(second.body.tables)).toEqual(['t1']);

    const since = await call('/sync/pull?since=1000&tables=orders,staff&restaurant_id=r-1');
    expect([ids(since.body.orders), ids(since.body.staff), since.body.hasMore]).toEqual([['o2'], ['s1'], false]);

    // another restaurant's rows and flags stay out of reach
    expect((await call('/sync/pull?since=0&tables=orders&restaurant_id=r-2')).status).toBe(403);
    expect((await call('/features?restaurantId=r-2')).status).toBe(403);
  });

  it('upserts pushed rows at its now, marks deletions and adds deltas', async () => {
    await seedSync(cloud, { rows: { customers: [{ id: 'c1', restaurant_id: RESTAURANT, name: 'Asha', loyalty_points: 10, updated_at: 1 }] } });
    await controlCloud(cloud, 'clock', { skewMs: 60_000 });
    const serverNow = Date.now() + 60_000;
    const body = JSON.stringify({
      changes: {
        customers: [{ id: 'c1', operation: 'UPDATE', name: 'Asha K', loyalty_points: 99, loyalty_points_delta: 5 }],
        orders: [
          { id: 'o9', operation: 'CREATE', restaurant_id: RESTAURANT, total_amount: 250 },
          { id: 'o8', operation: 'DELETE', restaurant_id: RESTAURANT },
        ],
      },
    });
    const answer = await call('/sync/push', { method: 'POST', body, timestamp: String(serverNow) });
    expect(answer).toMatchObject({ status: 200, body: { success: true, accepted: 3 } });

    const pulled = await call('/sync/pull?since=1000&tables=customers,orders', { timestamp: String(serverNow) });
    const [customer] = pulled.body.customers as Array<Record<string, unknown>>;
    expect(customer).toMatchObject({ id: 'c1', name: 'Asha K', loyalty_points: 15 });
    expect(customer).not.toHaveProperty('loyalty_points_delta');
    expect(Math.abs(Number(customer.updated_at) - serverNow)).toBeLessThan(2000);
    const orders = pulled.body.orders as Array<Record<string, unknown>>;
    expect(orders.find((row) => row.id === 'o9')).toMatchObject({ total_amount: 250, restaurant_id: RESTAURANT });
    expect(orders.find((row) => row.id === 'o8')?.deleted_at).toEqual(expect.any(Number));

    expect(await call('/sync/push', { method: 'POST', body: '{"changes":[]}' })).toMatchObject({ status: 400 });
  });
});

describe('restaurant, features and the account API', () => {
  it('answers and patches the restaurant record and reads the flags', async () => {
    expect((await call('/restaurant')).body).toMatchObject({ success: true, data: { id: RESTAURANT, name: 'Spice Route' } });
    const patch = JSON.stringify({ name: 'Spice Route Café', gstRate: 5 });
    expect((await call('/restaurant', { method: 'PATCH', body: patch })).body).toEqual({ success: true });
    expect((await call('/restaurant')).body.data).toMatchObject({ name: 'Spice Route Café', gstRate: 5 });
    expect((await call('/features?restaurantId=r-1')).body).toEqual({ success: true, featureFlags: { aiAdvisor: false } });
  });

  it('answers GET /api/restaurant as a record or a list, for a known token only', async () => {
    const get = async (token: string) => {
      const response = await fetch(`${cloud.url}/api/restaurant`, { headers: { Authorization: `Bearer ${token}` } });
      return { status: response.status, body: (await response.json()) as Record<string, unknown> };
    };
    expect(await get(TOKEN)).toMatchObject({ status: 200, body: { success: true, data: { id: RESTAURANT } } });
    await seedSync(cloud, { restaurantListShape: true });
    expect((await get('other-token')).body.data).toHaveLength(2);
    expect(await get('nobody')).toEqual({ status: 401, body: { message: 'Invalid token' } });
  });
});

describe('budget knob and log', () => {
  it('sends the node budget header when set and logs the raw body', async () => {
    await controlCloud(cloud, 'budget', { remaining: 450 });
    expect((await call('/restaurant')).headers.get('x-node-budget-remaining')).toBe('450');
    await controlCloud(cloud, 'budget', { remaining: null });
    expect((await call('/restaurant')).headers.get('x-node-budget-remaining')).toBeNull();

    const body = '{ "changes" : {} }';
    await call('/sync/push', { method: 'POST', body });
    const [entry] = cloud.requests('/sync/push');
    expect(entry.rawBody).toBe(body);
    expect(entry.body).toEqual({ changes: {} });
  });
});
