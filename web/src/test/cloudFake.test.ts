// The cloud stand-in itself: control endpoints, request log, faults and the telemetry route.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from './cloudFake';

let cloud: CloudFake;

function post(path: string, body: unknown, headers: Record<string, string> = {}) {
  return fetch(`${cloud.url}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: JSON.stringify(body),
  });
}

const batch = (...ids: string[]) => ({ errors: ids.map((id) => ({ id })), events: ids.map((id) => ({ id })) });

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
});

afterAll(async () => {
  await cloud.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
});

describe('telemetry route', () => {
  it('acknowledges all, none, listed or the first ids as scripted', async () => {
    const acknowledged = async () => {
      const reply = (await (await post('/api/telemetry/errors', batch('a', 'b', 'c'))).json()) as {
        success: boolean;
        data: { acknowledged_ids: string[] };
      };
      expect(reply.success).toBe(true);
      return reply.data.acknowledged_ids;
    };
    expect(await acknowledged()).toEqual(['a', 'b', 'c']);
    await controlCloud(cloud, 'telemetry', { mode: 'none' });
    expect(await acknowledged()).toEqual([]);
    await controlCloud(cloud, 'telemetry', { mode: 'ids', ids: ['c', 'z'] });
    expect(await acknowledged()).toEqual(['c']);
    await controlCloud(cloud, 'telemetry', { mode: 'first', count: 2 });
    expect(await acknowledged()).toEqual(['a', 'b']);

    const state = (await (await fetch(`${cloud.url}/__control/state`)).json()) as { telemetry: { batches: unknown[]; acknowledged: string[] } };
    expect(state.telemetry.batches).toHaveLength(4);
    expect(state.telemetry.acknowledged).toEqual(['a', 'b', 'c', 'c', 'a', 'b']);
  });

  it('rejects a body without an errors list and bad control input', async () => {
    expect((await post('/api/telemetry/errors', { events: [] })).status).toBe(400);
    await expect(controlCloud(cloud, 'telemetry', { mode: 'sometimes' })).rejects.toThrow('400');
  });
});

describe('control', () => {
  it('logs every request with headers and parsed body, filterable by path, and resets', async () => {
    await post('/api/telemetry/errors', batch('a'), { Authorization: 'Bearer t' });
    await fetch(`${cloud.url}/nowhere?x=1`);

    const { requests } = (await (await fetch(`${cloud.url}/__control/log`)).json()) as { requests: Array<Record<string, unknown>> };
    expect(requests).toMatchObject([
      { seq: 1, method: 'POST', path: '/api/telemetry/errors', body: batch('a'), status: 200, fault: false },
      { seq: 2, method: 'GET', path: '/nowhere', query: { x: '1' }, body: null, status: 404 },
    ]);
    expect((requests[0].headers as Record<string, string>).authorization).toBe('Bearer t');
    const filtered = (await (await fetch(`${cloud.url}/__control/log?path=/nowhere`)).json()) as { requests: unknown[] };
    expect(filtered.requests).toHaveLength(1);

    await controlCloud(cloud, 'reset');
    expect(cloud.requests()).toEqual([]);
  });

  it('scripts faults by path, prefix, method and count, with bodies and delays', async () => {
    await controlCloud(cloud, 'fault', { path: '/api/*', method: 'post', status: 503, body: { message: 'down' }, times: 2 });
    const first = await post('/api/telemetry/errors', batch('a'));
    expect(first.status).toBe(503);
    expect(await first.json()).toEqual({ message: 'down' });
    expect((await fetch(`${cloud.url}/api/telemetry/errors`)).status).toBe(404); // GET is not scripted
    expect((await post('/api/telemetry/errors', batch('a'))).status).toBe(503);
    expect((await post('/api/telemetry/errors', batch('a'))).status).toBe(200); // used up

    await controlCloud(cloud, 'fault', { path: '/api/telemetry/errors', delayMs: 120 });
    const started = Date.now();
    expect((await post('/api/telemetry/errors', batch('a'))).status).toBe(200);
    expect(Date.now() - started).toBeGreaterThanOrEqual(100);

    await controlCloud(cloud, 'faults', undefined, 'DELETE');
    await controlCloud(cloud, 'fault', { path: '/x', status: 200, body: 'plain text' });
    const text = await fetch(`${cloud.url}/x`);
    expect(text.headers.get('content-type')).toContain('text/plain');
    expect(await text.text()).toBe('plain text');
    expect(cloud.requests('/x')).toMatchObject([{ fault: true, status: 200 }]);
  });

  it('skews the Date header by the scripted amount', async () => {
    await controlCloud(cloud, 'clock', { skewMs: -3600000 });
    const response = await fetch(`${cloud.url}/anything`);
    const skew = Date.parse(response.headers.get('date') ?? '') - Date.now();
    expect(Math.abs(skew + 3600000)).toBeLessThan(2000);
  });

  it('answers the page’s cross-origin preflight', async () => {
    const response = await fetch(`${cloud.url}/api/telemetry/errors`, {
      method: 'OPTIONS',
      headers: { Origin: 'http://127.0.0.1:1420', 'Access-Control-Request-Headers': 'content-type,authorization' },
    });
    expect(response.status).toBe(204);
    expect(response.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:1420');
    expect(response.headers.get('access-control-allow-headers')).toBe('content-type,authorization');
  });
});

describe('menu routes', () => {
  const send = (method: string, path: string, body?: unknown) =>
    fetch(`${cloud.url}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    }).then(async (response) => ({ status: response.status, body: (await response.json()) as { success: boolean; data?: unknown } }));

  it('keep an in-memory menu behind path parameters', async () => {
    await controlCloud(cloud, 'menu', { restaurants: [{ id: 'r 1' }] });
    const category = (await send('POST', '/api/menu/category', { restaurant_id: 'r 1', name: 'Soups' })).body.data as { id: string };
    const item = (await send('POST', '/api/menu/item', { restaurant_id: 'r 1', category_id: category.id, name: 'Rasam', price: 60 })).body
      .data as { id: string };
    expect((await send('PUT', `/api/menu/item/${item.id}`, { price: 70, media_type: 'image' })).status).toBe(200);
    expect((await send('PUT', `/api/menu/category/${category.id}`, { sort_order: 4 })).status).toBe(200);

    expect((await send('GET', '/api/restaurant')).body.data).toEqual([{ id: 'r 1' }]);
    expect((await send('GET', '/api/menu/editor/r%201')).body.data).toEqual({
      restaurant_id: 'r 1',
      categories: [
        {
          id: category.id,
          restaurant_id: 'r 1',
          name: 'Soups',
          sort_order: 4,
          items: [{ id: item.id, restaurant_id: 'r 1', category_id: category.id, name: 'Rasam', price: 70, media_type: 'image' }],
        },
      ],
    });

    expect((await send('DELETE', `/api/menu/item/${item.id}`)).status).toBe(200);
    expect((await send('DELETE', `/api/menu/item/${item.id}`)).status).toBe(404);
    // A parameter is one whole segment: neither an empty one nor extra segments match.
    expect((await send('DELETE', '/api/menu/category/')).status).toBe(404);
    expect((await send('DELETE', `/api/menu/category/${category.id}/extra`)).status).toBe(404);
    expect((await send('DELETE', `/api/menu/category/${category.id}`)).status).toBe(200);
  });
});
