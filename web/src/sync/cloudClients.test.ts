import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, relayNetRequests, startCloudFake, type CloudFake } from '../test/cloudFake';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';

// The base addresses are read when the modules load, so each test loads them afresh after
// aiming the shell's configuration at the stand-ins.
async function loadClients() {
  vi.resetModules();
  const [config, api, d1, expiry] = await Promise.all([
    import('../shell/net/config'),
    import('./apiClient'),
    import('./d1Client'),
    import('../session/sessionExpiry'),
  ]);
  return { ...config, ...api, ...d1, ...expiry };
}

let apiCloud: CloudFake;
let syncCloud: CloudFake;
let shell: FakeShell;

beforeAll(async () => {
  [apiCloud, syncCloud] = await Promise.all([startCloudFake({ port: 0 }), startCloudFake({ port: 0 })]);
});

afterAll(async () => {
  await Promise.all([apiCloud.close(), syncCloud.close()]);
});

beforeEach(async () => {
  await Promise.all([controlCloud(apiCloud, 'reset'), controlCloud(syncCloud, 'reset')]);
  shell = installFakeShell();
  shell.internals.config = { apiUrl: ` ${apiCloud.url}/ `, syncUrl: syncCloud.url };
  relayNetRequests(shell);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

describe('base addresses', () => {
  it('come from the deployment settings, trimmed and without trailing slashes', async () => {
    const { BASE_URL, D1_WORKER_URL, getSaasBaseUrl } = await loadClients();
    expect(BASE_URL).toBe(apiCloud.url);
    expect(D1_WORKER_URL).toBe(syncCloud.url);
    expect(getSaasBaseUrl()).toBe(apiCloud.url);
  });

  it('fall back to the product cloud outside the shell or when blank', async () => {
    removeShell();
    let config = await loadClients();
    expect(config.BASE_URL).toBe('https://api.tamrixpos.com');
    expect(config.D1_WORKER_URL).toBe('https://tamrix-sync.tamrix.workers.dev');

    shell = installFakeShell();
    shell.internals.config = { apiUrl: '   ', syncUrl: 42 as unknown as string }; // a malformed setting
    config = await loadClients();
    expect(config.BASE_URL).toBe('https://api.tamrixpos.com');
    expect(config.D1_WORKER_URL).toBe('https://tamrix-sync.tamrix.workers.dev');
  });

  it('pick the assigned sync node unless it is blank, a development address or not remote https', async () => {
    const { getWorkerBaseUrl } = await loadClients();
    // [stored under the snake-case key, under the camel-case key, expected]
    const cases: Array<[string | null, string | null, string]> = [
      [null, null, syncCloud.url],
      ['  https://node-2.tamrix.workers.dev//  ', null, 'https://node-2.tamrix.workers.dev'],
      [null, 'https://node-3.tamrix.workers.dev', 'https://node-3.tamrix.workers.dev'],
      ['   ', 'https://node-3.tamrix.workers.dev/', 'https://node-3.tamrix.workers.dev'],
      ['http://127.0.0.1:8787', null, syncCloud.url],
      ['http://localhost:8787', null, syncCloud.url],
      ['https://worker-api.example', null, syncCloud.url],
      // the owner's token goes to the node: plain http and this machine are refused
      ['http://node-4.tamrix.workers.dev', null, syncCloud.url],
      ['https://127.0.0.2:8443', null, syncCloud.url],
      ['https://[::1]:8443', null, syncCloud.url],
      ['https://sync.localhost', null, syncCloud.url],
      ['node-5.tamrix.workers.dev', null, syncCloud.url],
      ['ftp://node-6.example.net', 'https://node-3.tamrix.workers.dev', syncCloud.url],
    ];
    for (const [snake, camel, expected] of cases) {
      localStorage.clear();
      if (snake !== null) localStorage.setItem('auth.assigned_node_url', snake);
      if (camel !== null) localStorage.setItem('auth.assignedNodeUrl', camel);
      expect(getWorkerBaseUrl()).toBe(expected);
    }
  });

  it('trust only the configured origins and https product hosts with the token', async () => {
    const { isTrustedCloudBase } = await loadClients();
    expect(isTrustedCloudBase(apiCloud.url)).toBe(true);
    expect(isTrustedCloudBase(`${syncCloud.url}/x`)).toBe(true);
    expect(isTrustedCloudBase('https://node-9.tamrix.workers.dev')).toBe(true);
    expect(isTrustedCloudBase('https://api.tamrixpos.com')).toBe(true);
    expect(isTrustedCloudBase('http://node-9.tamrix.workers.dev')).toBe(false);
    expect(isTrustedCloudBase('https://someone.workers.dev')).toBe(false);
    expect(isTrustedCloudBase('https://tamrixpos.com.evil.example')).toBe(false);
    expect(isTrustedCloudBase('http://127.0.0.2:9')).toBe(false);
    expect(isTrustedCloudBase('not a url')).toBe(false);
  });
});

describe('apiClient', () => {
  it('refuses to send without an owner token', async () => {
    const { apiClient } = await loadClients();
    await expect(apiClient.post('/api/telemetry/errors', { errors: [] })).rejects.toThrow('Not authenticated');
    expect(apiCloud.requests()).toEqual([]);
  });

  it('posts JSON with the bearer token and Origin through the relay, and answers data', async () => {
    localStorage.setItem('auth.token', 'owner-token');
    const { apiClient } = await loadClients();
    const body = { errors: [{ id: 'a' }], events: [{ id: 'a' }] };

    const data = await apiClient.post('/api/telemetry/errors', body);

    expect(data).toEqual({ success: true, received: 1, acknowledged_ids: ['a'] });
    const [request] = apiCloud.requests('/api/telemetry/errors');
    expect(request.method).toBe('POST');
    expect(request.body).toEqual(body);
    expect(request.headers).toMatchObject({
      authorization: 'Bearer owner-token',
      'content-type': 'application/json',
      origin: apiCloud.url,
    });
    expect(shell.argsOf('net_request')).toHaveLength(1);
  });

  it('turns failed answers into the API error text', async () => {
    localStorage.setItem('auth.token', 'owner-token');
    const { apiClient } = await loadClients();
    const path = '/api/telemetry/errors';
    // [scripted fault, expected message]
    const cases: Array<[Record<string, unknown>, string]> = [
      [{ status: 500, body: { message: 'database busy' } }, 'API error: 500 — database busy'],
      [{ status: 422, body: { error: 'bad batch' } }, 'API error: 422 — bad batch'],
      [{ status: 502, body: 'upstream gone' }, 'API error: 502 Bad Gateway'],
      [{ status: 200, body: { success: false, message: 'Restaurant suspended' } }, 'Restaurant suspended'],
      [{ status: 200, body: { success: false } }, 'API error'],
    ];
    for (const [fault, message] of cases) {
      await controlCloud(apiCloud, 'fault', { path, times: 1, ...fault });
      await expect(apiClient.post(path, { errors: [] })).rejects.toThrow(message);
    }
  });

  it('marks the session expired on 401 and 403', async () => {
    localStorage.setItem('auth.token', 'owner-token');
    const { apiClient, setSessionExpiredHandler } = await loadClients();
    const expired = vi.fn();
    setSessionExpiredHandler(expired);
    for (const status of [401, 403]) {
      await controlCloud(apiCloud, 'fault', { path: '/api/*', status, times: 1, body: { message: 'Token revoked' } });
      await expect(apiClient.post('/api/telemetry/errors', {})).rejects.toThrow(`API error: ${status} — Token revoked`);
    }
    expect(expired.mock.calls).toEqual([[true], [true]]);
  });

  it('shares one request between identical GETs in flight', async () => {
    localStorage.setItem('auth.token', 'owner-token');
    const { apiClient } = await loadClients();
    await controlCloud(apiCloud, 'fault', { path: '/api/restaurant', status: 200, body: { success: true, data: { id: 'r1' } } });
    const [a, b] = await Promise.all([apiClient.get('/api/restaurant'), apiClient.get('/api/restaurant')]);
    expect(a).toEqual({ id: 'r1' });
    expect(b).toEqual({ id: 'r1' });
    expect(apiCloud.requests('/api/restaurant')).toHaveLength(1);
  });
});

describe('d1Client', () => {
  it('posts to the primary sync worker with the restaurant header', async () => {
    localStorage.setItem('auth.token', 'owner-token');
    localStorage.setItem('auth.restaurant_id', 'r-7');
    const { d1Client } = await loadClients();
    await expect(d1Client.post('/api/telemetry/errors', { errors: [] })).resolves.toMatchObject({ success: true });
    const [request] = syncCloud.requests();
    expect(request.headers).toMatchObject({ authorization: 'Bearer owner-token', 'x-restaurant-id': 'r-7' });
    await expect((await loadClients()).d1Client.post('/x', {})).rejects.toThrow('D1 error: 404 — No route for POST /x');
  });

  it('refuses without a token', async () => {
    const { d1Client } = await loadClients();
    await expect(d1Client.post('/api/telemetry/errors', {})).rejects.toThrow('Not authenticated');
    expect(syncCloud.requests()).toEqual([]);
  });

  it('forgets a failing assigned node and repeats the request once on the primary', async () => {
    localStorage.setItem('auth.token', 'owner-token');
    localStorage.setItem('auth.assigned_node_url', 'https://node-2.tamrix.workers.dev');
    localStorage.setItem('auth.assignedNodeUrl', 'https://node-2.tamrix.workers.dev');
    // The assigned node answers 404 from the relay (not worth a retry); nothing leaves this machine.
    shell.once('net_request', (args) => {
      expect((args.params as { url: string }).url).toBe('https://node-2.tamrix.workers.dev/api/telemetry/errors');
      return { ok: false, status: 404, statusText: 'Not Found', headers: {}, data: { message: 'retired' } };
    });
    const { d1Client } = await loadClients();

    await expect(d1Client.post('/api/telemetry/errors', { errors: [] })).resolves.toMatchObject({ success: true });

    expect(syncCloud.requests('/api/telemetry/errors')).toHaveLength(1);
    expect(localStorage.getItem('auth.assigned_node_url')).toBeNull();
    expect(localStorage.getItem('auth.assignedNodeUrl')).toBeNull();
    expect(console.warn).toHaveBeenCalledWith(
      `[d1Client] Assigned node https://node-2.tamrix.workers.dev failed on POST, falling back to primary D1 worker ${syncCloud.url}...`,
    );
  });

  it('marks the session expired on a refused token', async () => {
    localStorage.setItem('auth.token', 'owner-token');
    const { d1Client, setSessionExpiredHandler } = await loadClients();
    const expired = vi.fn();
    setSessionExpiredHandler(expired);
    await controlCloud(syncCloud, 'fault', { path: '/sync/push', status: 401, body: { message: 'bad token' } });
    await expect(d1Client.post('/sync/push', {})).rejects.toThrow(
      'Authentication failed (401): D1 error: 401 — bad token. Your session token may be invalid or expired on this machine.',
    );
    expect(expired).toHaveBeenCalledWith(true);
  });
});
