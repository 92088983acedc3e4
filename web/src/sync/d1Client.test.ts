// The sync worker client against the cloud stand-in through a relaying fake shell (signatures,
// clock-drift retry, session expiry, fallback, sharing), and against scripted relay answers where
// the retry schedule is timed with fake timers.
import { createHash, createHmac } from 'node:crypto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, relayNetRequests, seedSync, startCloudFake, type CloudFake } from '../test/cloudFake';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';

const TOKEN = 'owner-token-7f3a';
const RESTAURANT = 'r-1';
const NODE = 'https://node-2.example.net';

async function loadClient() {
  vi.resetModules();
  const [d1, expiry] = await Promise.all([import('./d1Client'), import('../session/sessionExpiry')]);
  const expired = vi.fn();
  expiry.setSessionExpiredHandler(expired);
  return { d1Client: d1.d1Client, expired };
}

let cloud: CloudFake;
let shell: FakeShell;
let logged: unknown[][];

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
});

afterAll(async () => {
  await cloud.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  await seedSync(cloud, {
    tokens: { [TOKEN]: RESTAURANT },
    restaurants: [{ id: RESTAURANT, name: 'Spice Route' }],
    rows: { orders: [{ id: 'o1', restaurant_id: RESTAURANT, updated_at: 10 }] },
  });
  shell = installFakeShell();
  shell.internals.config = { apiUrl: cloud.url, syncUrl: cloud.url };
  relayNetRequests(shell);
  localStorage.setItem('auth.token', TOKEN);
  localStorage.setItem('restaurant.id', RESTAURANT);
  logged = [];
  for (const level of ['info', 'warn', 'error', 'log'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args));
  }
});

afterEach(() => {
  removeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// Independent of the code under test: Node's crypto over what the stand-in received.
function expectSignedCorrectly(entry: { path: string; rawBody: string; headers: Record<string, unknown> }) {
  const timestamp = String(entry.headers['x-sync-timestamp']);
  const key = createHash('sha256').update(TOKEN, 'utf8').digest('hex');
  const expected = createHmac('sha256', key).update(`${timestamp}:${entry.path}:${entry.rawBody}`, 'utf8').digest('hex');
  expect(entry.headers['x-sync-signature']).toBe(expected);
  expect(Math.abs(Number(timestamp) - Date.now())).toBeLessThan(5000);
}

function secretsLeaked(): string[] {
  const key = createHash('sha256').update(TOKEN).digest('hex');
  const text = JSON.stringify(logged.map((args) => args.map((arg) => (arg instanceof Error ? arg.message : String(arg)))));
  return [TOKEN, key].filter((secret) => text.includes(secret));
}

describe('signed requests', () => {
  it('signs a GET pull over its path without the query and a POST push over the JSON text', async () => {
    const { d1Client } = await loadClient();

    const pulled = await d1Client.get<{ orders: unknown[] }>('/sync/pull?since=5&tables=orders%2Ctables&restaurant_id=r-1');
    expect(pulled.orders).toEqual([expect.objectContaining({ id: 'o1' })]);
    const pushBody = { changes: { orders: [{ id: 'o2', operation: 'CREATE', total_amount: 99.5, note: 'naan & dal' }] } };
    await expect(d1Client.post('/sync/push', pushBody)).resolves.toMatchObject({ success: true, accepted: 1 });

    const [pull] = cloud.requests('/sync/pull');
    expect(pull.rawBody).toBe('');
    expectSignedCorrectly(pull as never);
    const [push] = cloud.requests('/sync/push');
    expect(push.rawBody).toBe(JSON.stringify(pushBody));
    expectSignedCorrectly(push as never);
    for (const entry of [pull, push]) {
      expect(entry.headers).toMatchObject({
        authorization: `Bearer ${TOKEN}`,
        'content-type': 'application/json',
        'x-restaurant-id': RESTAURANT,
      });
    }
  });

  it('sends the restaurant and feature routes unsigned, and PATCH with its body', async () => {
    localStorage.removeItem('restaurant.id');
    localStorage.setItem('auth.restaurant_id', RESTAURANT);
    const { d1Client } = await loadClient();
    await expect(d1Client.get('/restaurant')).resolves.toMatchObject({ data: { id: RESTAURANT } });
    await expect(d1Client.patch('/restaurant', { gstRate: 5 })).resolves.toEqual({ success: true });
    const entries = cloud.requests('/restaurant');
    expect(entries.map((entry) => [entry.method, entry.rawBody])).toEqual([['GET', ''], ['PATCH', '{"gstRate":5}']]);
    for (const entry of entries) {
      expect(entry.headers['x-restaurant-id']).toBe(RESTAURANT);
      expect(entry.headers).not.toHaveProperty('x-sync-signature');
    }
  });

  it('refuses every verb without a token before any request', async () => {
    localStorage.removeItem('auth.token');
    const { d1Client } = await loadClient();
    await expect(d1Client.get('/sync/pull?since=0')).rejects.toThrow('Not authenticated');
    await expect(d1Client.post('/sync/push', { changes: {} })).rejects.toThrow('Not authenticated');
    await expect(d1Client.patch('/restaurant', {})).rejects.toThrow('Not authenticated');
    expect(shell.argsOf('net_request')).toEqual([]);
    expect(cloud.requests()).toEqual([]);
  });

  it('sends no signature when signing fails, and logs why without the token', async () => {
    vi.spyOn(globalThis.crypto.subtle, 'digest').mockRejectedValueOnce(new Error('digest unavailable'));
    const { d1Client } = await loadClient();
    await expect(d1Client.get('/sync/pull?since=0&tables=orders')).rejects.toThrow(
      'Authentication failed (401): D1 error: 401 — Invalid signature.',
    );
    expect(cloud.requests('/sync/pull')[0].headers).not.toHaveProperty('x-sync-signature');
    expect(console.error).toHaveBeenCalledWith('[d1Client] Failed to generate sync signature:', 'digest unavailable');
    expect(secretsLeaked()).toEqual([]);
  });
});

describe('authentication failures', () => {
  it('re-signs once with the corrected clock when the worker refuses for drift', async () => {
    await controlCloud(cloud, 'clock', { skewMs: 5 * 60_000 });
    const { d1Client, expired } = await loadClient();

    await expect(d1Client.get('/sync/pull?since=0&tables=orders')).resolves.toMatchObject({ success: true });

    const [refused, retried] = cloud.requests('/sync/pull');
    expect([refused.status, retried.status]).toEqual([401, 200]);
    expect(retried.time - refused.time).toBeGreaterThanOrEqual(140);
    expect(Number(retried.headers['x-sync-timestamp']) - Number(refused.headers['x-sync-timestamp'])).toBeGreaterThan(290_000);
    expect(Number(localStorage.getItem('sync.clock_drift'))).toBeGreaterThan(290_000);
    expect(expired).not.toHaveBeenCalled();
    expect(console.info).toHaveBeenCalledWith('[d1Client] Auto-correction retry succeeded for /sync/pull?since=0&tables=orders!');
  });

  it('marks the session expired for an unknown token, without retrying or leaking it', async () => {
    localStorage.setItem('auth.token', 'revoked-token');
    const { d1Client, expired } = await loadClient();
    await expect(d1Client.get('/sync/pull?since=0&tables=orders')).rejects.toThrow(
      'Authentication failed (401): D1 error: 401 — Invalid token. Your session token may be invalid or expired on this machine.',
    );
    expect(cloud.requests('/sync/pull')).toHaveLength(1);
    expect(expired.mock.calls).toEqual([[true]]);
    expect(console.error).toHaveBeenCalledWith(
      '[d1Client] Persistent 401 authentication failure for restaurant on /sync/pull?since=0&tables=orders. Pausing cloud sync.',
    );
    expect(JSON.stringify(logged)).not.toContain('revoked-token');
  });

  it('leaves a newer sign-in open when a refusal for the token it replaced arrives late', async () => {
    localStorage.setItem('auth.token', 'revoked-token');
    const { d1Client, expired } = await loadClient();
    // The owner signs in again, and the new session pulls, while the refused pull is still on its
    // way back; the new pull must not join the refused one.
    let fresh: Promise<unknown> | undefined;
    shell.once('net_request', () => {
      localStorage.setItem('auth.token', TOKEN);
      fresh = d1Client.get('/sync/pull?since=0&tables=orders');
      return { ok: false, status: 401, statusText: '', headers: {}, data: { message: 'Invalid token' } };
    });
    const late = d1Client.get('/sync/pull?since=0&tables=orders');
    await expect(late).rejects.toThrow('Authentication failed (401): D1 error: 401 — Invalid token.');
    await expect(fresh).resolves.toMatchObject({});
    expect(expired).not.toHaveBeenCalled();
    expect(cloud.requests('/sync/pull').map((entry) => entry.headers.authorization)).toEqual([`Bearer ${TOKEN}`]);
  });

  it('retries a clock-word refusal once in any letter case, then gives up with the first answer', async () => {
    vi.useFakeTimers();
    const { d1Client, expired } = await loadClient();
    // [status, message, retried]
    const cases: Array<[number, string, boolean]> = [
      [401, 'SIGNATURE EXPIRED', true],
      [403, 'Request Timestamp too old', true],
      [401, 'Clock Drift', true],
      [401, 'check your CLOCK', true],
      [403, 'Forbidden for this plan', false],
    ];
    for (const [status, message, retried] of cases) {
      const times: number[] = [];
      shell.once('net_request', () => {
        times.push(Date.now());
        return { ok: false, status, statusText: '', headers: {}, data: { message } };
      });
      shell.once('net_request', () => {
        times.push(Date.now());
        return { ok: false, status: 401, statusText: '', headers: {}, data: { message: 'still refused' } };
      });
      const outcome = d1Client.get('/restaurant').catch((error: Error) => error);
      await vi.advanceTimersByTimeAsync(200);
      const error = (await outcome) as Error;
      expect(error.message).toBe(
        `Authentication failed (${status}): D1 error: ${status} — ${message}. Your session token may be invalid or expired on this machine.`,
      );
      expect(times.length === 2 ? times[1] - times[0] : null).toBe(retried ? 150 : null);
    }
    expect(expired).toHaveBeenCalledTimes(cases.length);
  });

  it('marks the session expired with the first answer when the clock retry throws', async () => {
    vi.useFakeTimers();
    const { d1Client, expired } = await loadClient();
    shell.once('net_request', () => ({ ok: false, status: 401, statusText: '', headers: {}, data: { message: 'signature expired' } }));
    shell.once('net_request', () => {
      throw new Error('socket hang up');
    });
    const outcome = d1Client.get('/restaurant').catch((error: Error) => error);
    await vi.advanceTimersByTimeAsync(200);
    expect(((await outcome) as Error).message).toBe(
      'Authentication failed (401): D1 error: 401 — signature expired. Your session token may be invalid or expired on this machine.',
    );
    expect(expired).toHaveBeenCalledTimes(1);
  });
});

describe('transient failures', () => {
  const answer = (status: number) => () => ({ ok: status < 400, status, statusText: status === 503 ? 'Service Unavailable' : '', headers: {}, data: { message: `status ${status}` } });

  async function run(answers: Array<() => unknown>, path = '/restaurant') {
    vi.useFakeTimers();
    const { d1Client } = await loadClient();
    const times: number[] = [];
    const start = Date.now();
    for (const next of answers) {
      shell.once('net_request', () => {
        times.push(Date.now() - start);
        return next();
      });
    }
    const outcome = d1Client.get(path).then(
      (value) => ({ value }),
      (error: unknown) => ({ error }),
    );
    await vi.advanceTimersByTimeAsync(4000);
    return { ...(await outcome), times };
  }

  it('retries 503, 500 and 408 after 500, 1000 and 2000 ms', async () => {
    const result = await run([answer(503), answer(500), answer(408), answer(200)]);
    expect(result).toEqual({ value: { message: 'status 200' }, times: [0, 500, 1500, 3500] });
    expect(console.warn).toHaveBeenCalledWith('[d1Client] Transient error 503 returned. Retrying in 500ms (attempt 1/3)...');
    expect(console.warn).toHaveBeenCalledWith('[d1Client] Transient error 408 returned. Retrying in 2000ms (attempt 3/3)...');
  });

  it('gives up after the third retry with the D1 error text', async () => {
    const result = await run([answer(503), answer(503), answer(503), answer(503)]);
    expect((result as { error: Error }).error.message).toBe('D1 error: 503 — status 503');
    expect(result.times).toEqual([0, 500, 1500, 3500]);
  });

  // Without a scripted answer the request would reach the stand-in and succeed, so a single
  // scripted failure that reaches the caller shows there was no retry.
  it('retries network failures and time-outs, but not other errors or statuses', async () => {
    const network = await run([
      () => Promise.reject(new TypeError('Failed to fetch')),
      () => Promise.reject(new Error('Request timeout after 30s: https://x/restaurant')),
      () => Promise.reject(new Error('The operation was aborted')),
      answer(200),
    ]);
    expect(network).toMatchObject({ value: { message: 'status 200' }, times: [0, 500, 1500, 3500] });
    expect(console.warn).toHaveBeenCalledWith(
      '[d1Client] Network or timeout error: Failed to fetch. Retrying in 500ms (attempt 1/3)...',
    );

    const blocked = await run([() => Promise.reject('Blocked: Request target not allowed')]);
    expect(blocked).toEqual({ error: 'Blocked: Request target not allowed', times: [0] });
    const notFound = await run([answer(404)]);
    expect(notFound).toMatchObject({ times: [0] });
    expect((notFound as { error: Error }).error.message).toBe('D1 error: 404 — status 404');
  });

  it('turns failed and odd answers into the D1 error text', async () => {
    // [answer, expected message]
    const cases: Array<[Record<string, unknown>, string]> = [
      [{ ok: false, status: 422, statusText: 'Unprocessable', headers: {}, data: { error: 'bad rows' } }, 'D1 error: 422 — bad rows'],
      [{ ok: false, status: 502, statusText: 'Bad Gateway', headers: {}, data: '<html>' }, 'D1 error: 502 Bad Gateway'],
      [{ ok: false, status: 409, headers: {}, data: '' }, 'D1 error: 409 Unknown error'],
    ];
    for (const [reply, message] of cases) {
      const result = await run([() => reply]);
      expect((result as { error: Error }).error.message).toBe(message);
    }
  });
});

describe('node fallback and sharing', () => {
  it('falls back from a failing assigned node to the primary and forgets it, for every verb', async () => {
    // [verb, path, log wording]
    const cases: Array<['get' | 'post' | 'patch', string, string]> = [
      ['get', '/restaurant', 'failed,'],
      ['post', '/sync/push', 'failed on POST,'],
      ['patch', '/restaurant', 'failed on PATCH,'],
    ];
    for (const [verb, path, wording] of cases) {
      localStorage.setItem('auth.assigned_node_url', `${NODE}/`);
      localStorage.setItem('auth.assignedNodeUrl', NODE);
      // The core refuses the node before anything leaves the machine.
      shell.once('net_request', (args) => {
        expect((args.params as { url: string }).url).toBe(`${NODE}${path}`);
        throw 'Blocked: Domain not whitelisted';
      });
      const { d1Client } = await loadClient();
      const call = verb === 'get' ? d1Client.get(path) : d1Client[verb](path, verb === 'post' ? { changes: {} } : { name: 'x' });
      await expect(call).resolves.toMatchObject({ success: true });
      expect(localStorage.getItem('auth.assigned_node_url')).toBeNull();
      expect(localStorage.getItem('auth.assignedNodeUrl')).toBeNull();
      expect(console.warn).toHaveBeenCalledWith(
        `[d1Client] Assigned node ${NODE} ${wording} falling back to primary D1 worker ${cloud.url}...`,
      );
    }
    expect(cloud.requests().map((entry) => entry.method)).toEqual(['GET', 'POST', 'PATCH']);
  });

  it('passes the primary’s failure on without a second try', async () => {
    const { d1Client } = await loadClient();
    await expect(d1Client.get('/nowhere')).rejects.toThrow('D1 error: 404 — No route for GET /nowhere');
    expect(cloud.requests('/nowhere')).toHaveLength(1);
  });

  it('shares concurrent identical GETs, but never POSTs', async () => {
    const { d1Client } = await loadClient();
    const [a, b] = await Promise.all([d1Client.get('/restaurant'), d1Client.get('/restaurant')]);
    expect(a).toEqual(b);
    expect(cloud.requests('/restaurant')).toHaveLength(1);

    await Promise.all([d1Client.post('/sync/push', { changes: {} }), d1Client.post('/sync/push', { changes: {} })]);
    expect(cloud.requests('/sync/push')).toHaveLength(2);

    await controlCloud(cloud, 'fault', { path: '/restaurant', status: 404, body: { message: 'gone' }, times: 1 });
    await expect(d1Client.get('/restaurant')).rejects.toThrow('gone');
    await expect(d1Client.get('/restaurant')).resolves.toMatchObject({ success: true }); // the failed entry was removed
  });
});
