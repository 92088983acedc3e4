// The cloud stand-in's order event stream: tokens, frames pushed to a restaurant's streams,
// the node's own signals, ending streams, held-back headers and the connection log.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from './cloudFake';

interface StreamConnection {
  id: number;
  restaurantId: string;
  token: string;
  query: Record<string, string>;
  status: number;
  openedAt: number;
  closedAt: number | null;
}

let cloud: CloudFake;

/** An open stream: its headers, and the text received so far (read as it arrives). */
async function openStream(restaurantId: string, token: string) {
  const controller = new AbortController();
  const response = await fetch(`${cloud.url}/sse?restaurantId=${encodeURIComponent(restaurantId)}&token=${encodeURIComponent(token)}`, {
    signal: controller.signal,
    headers: { Origin: 'http://127.0.0.1:1' },
  });
  let text = '';
  let ended = false;
  if (response.ok && response.body) {
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    void (async () => {
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          text += value;
        }
      } catch {
        // aborted by the test
      }
      ended = true;
    })();
  }
  return {
    response,
    text: () => text,
    ended: () => ended,
    close: () => controller.abort(),
  };
}

async function until(check: () => boolean | Promise<boolean>, what: string): Promise<void> {
  const deadline = Date.now() + 3000;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

async function connections(): Promise<StreamConnection[]> {
  return ((await (await fetch(`${cloud.url}/__control/sse`)).json()) as { connections: StreamConnection[] }).connections;
}

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
});

afterAll(async () => {
  await cloud.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  await controlCloud(cloud, 'sse/session', { restaurantId: 'r1', token: 'tok-1' });
  await controlCloud(cloud, 'sse/session', { restaurantId: 'r2', token: 'tok-2' });
});

describe('order event stream', () => {
  it('keeps an accepted stream open with event-stream headers and refuses a wrong token', async () => {
    const stream = await openStream('r1', 'tok-1');
    expect(stream.response.status).toBe(200);
    expect(stream.response.headers.get('content-type')).toMatch(/^text\/event-stream/);
    expect(stream.response.headers.get('cache-control')).toBe('no-cache');
    expect(stream.response.headers.get('access-control-allow-origin')).toBe('http://127.0.0.1:1');

    for (const [restaurantId, token] of [['r1', 'tok-2'], ['r1', ''], ['', 'tok-1'], ['r9', 'tok-1']]) {
      expect((await openStream(restaurantId, token)).response.status, `${restaurantId}/${token}`).toBe(401);
    }
    expect(stream.ended()).toBe(false);
    stream.close();

    // A session the sync worker routes know opens the stream too.
    await controlCloud(cloud, 'sync', { tokens: { 'worker-tok': 'r3' } });
    const known = await openStream('r3', 'worker-tok');
    expect(known.response.status).toBe(200);
    known.close();
    expect((await openStream('r1', 'worker-tok')).response.status).toBe(401);
  });

  it('pushes frames and signals to one restaurant or all, and ends streams', async () => {
    const first = await openStream('r1', 'tok-1');
    const second = await openStream('r2', 'tok-2');
    await until(() => first.text().includes(': stream open'), 'the opening comment');

    expect(await controlCloud(cloud, 'sse/push', { restaurantId: 'r1', event: 'NEW_ORDER', data: { type: 'NEW_ORDER', id: 'o1' } })).toEqual({ delivered: 1 });
    expect(await controlCloud(cloud, 'sse/push', { data: 'line one\nline two', id: 7 })).toEqual({ delivered: 2 });
    expect(await controlCloud(cloud, 'sse/signal', { restaurantId: 'r1', type: 'reconnect', reason: 'quota_refresh' })).toEqual({ delivered: 1 });
    expect(await controlCloud(cloud, 'sse/signal', { restaurantId: 'r2', type: 'reconnect' })).toEqual({ delivered: 1 });
    await expect(controlCloud(cloud, 'sse/signal', { type: 'hello' })).rejects.toThrow('400');

    await until(() => first.text().includes('quota_refresh') && second.text().includes('reconnect'), 'the frames');
    expect(first.text()).toBe(
      ': stream open\n\n' +
        'event: NEW_ORDER\ndata: {"type":"NEW_ORDER","id":"o1"}\n\n' +
        'id: 7\ndata: line one\ndata: line two\n\n' +
        'event: reconnect\ndata: {"type":"reconnect","reason":"quota_refresh"}\n\n',
    );
    expect(second.text()).toContain('event: reconnect\ndata: {"type":"reconnect"}\n\n');

    expect(await controlCloud(cloud, 'sse/end', { restaurantId: 'r2' })).toEqual({ ended: 1 });
    await until(() => second.ended(), 'the end of the r2 stream');
    expect(first.ended()).toBe(false);
    expect(await controlCloud(cloud, 'sse/signal', { type: 'ping' })).toEqual({ delivered: 1 });

    await controlCloud(cloud, 'reset'); // a reset ends what is still open
    await until(() => first.ended(), 'the end of the r1 stream');
  });

  it('logs each connection with its query and times, and holds back the headers on a delay fault', async () => {
    await controlCloud(cloud, 'fault', { path: '/sse', delayMs: 300, times: 1 });
    const started = Date.now();
    const stream = await openStream('r1', 'tok-1');
    expect(Date.now() - started).toBeGreaterThanOrEqual(280);
    await openStream('r1', 'wrong');
    stream.close();
    await until(async () => (await connections())[0].closedAt !== null, 'the closed stream in the log');

    const log = await connections();
    expect(log.map(({ id, restaurantId, token, status, query }) => ({ id, restaurantId, token, status, query }))).toEqual([
      { id: 1, restaurantId: 'r1', token: 'tok-1', status: 200, query: { restaurantId: 'r1', token: 'tok-1' } },
      { id: 2, restaurantId: 'r1', token: 'wrong', status: 401, query: { restaurantId: 'r1', token: 'wrong' } },
    ]);
    expect(log[0].openedAt).toBeGreaterThanOrEqual(started);
    expect(log[0].closedAt).toBeGreaterThanOrEqual(log[0].openedAt);
    expect(log[1].closedAt).toBe(log[1].openedAt);
  });
});
