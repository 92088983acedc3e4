import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell } from '../../test/fakeShell';
import { CLOCK_DRIFT_KEY, fetchWithTimeout, flattenHeaders, NODE_BUDGET_KEY } from './fetchWithTimeout';

const NOW = Date.parse('2025-03-01T10:00:00Z');

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  removeShell();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('header flattening', () => {
  it('accepts a Headers object, a list of pairs and a plain object', () => {
    expect(flattenHeaders(new Headers({ 'X-A': '1' }))).toEqual({ 'x-a': '1' });
    expect(flattenHeaders([['X-A', '1'], ['X-B', '2']])).toEqual({ 'X-A': '1', 'X-B': '2' });
    expect(flattenHeaders({ 'X-A': '1' })).toEqual({ 'X-A': '1' });
    expect(flattenHeaders(undefined)).toEqual({});
  });
});

describe('through the core relay', () => {
  it('sends one net_request and answers a response object over its data', async () => {
    const shell = installFakeShell();
    shell.on('net_request', () => ({
      ok: true,
      status: 200,
      headers: { date: new Date(NOW + 5000).toUTCString(), 'x-node-budget-remaining': '42' },
      data: { success: true, data: [1] },
    }));

    const response = await fetchWithTimeout(
      'https://api.tamrixpos.com/api/x?since=1',
      { method: 'POST', headers: [['Content-Type', 'application/json']], body: '{"a":1}' },
      8000,
    );

    expect(shell.argsOf('net_request')).toEqual([
      {
        params: {
          url: 'https://api.tamrixpos.com/api/x?since=1',
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: '{"a":1}',
          timeout: 8000,
        },
      },
    ]);
    expect(response.ok).toBe(true);
    expect(response.statusText).toBe('');
    expect(response.headers.get('X-Node-Budget-Remaining')).toBe('42');
    expect(response.headers.get('missing')).toBeNull();
    await expect(response.json()).resolves.toEqual({ success: true, data: [1] });
    await expect(response.text()).resolves.toBe('{"success":true,"data":[1]}');
    expect(localStorage.getItem(CLOCK_DRIFT_KEY)).toBe('5000');
    expect(localStorage.getItem(NODE_BUDGET_KEY)).toBe('42');
    for (const reader of [response.blob, response.arrayBuffer, response.formData]) {
      await expect(reader()).rejects.toThrow('Not implemented');
    }
  });

  it('parses text data on json(), leaves the body out when empty and defaults to GET', async () => {
    const shell = installFakeShell();
    shell.on('net_request', () => ({ ok: false, status: 500, statusText: 'Internal Server Error', headers: {}, data: '{"m":1}' }));
    const response = await fetchWithTimeout('https://api.tamrixpos.com/x', { body: '' });
    expect(shell.argsOf('net_request')[0]).toEqual({
      params: { url: 'https://api.tamrixpos.com/x', method: 'GET', headers: {}, body: undefined, timeout: 30000 },
    });
    await expect(response.json()).resolves.toEqual({ m: 1 });
    await expect(response.text()).resolves.toBe('{"m":1}');
    expect(localStorage.getItem(CLOCK_DRIFT_KEY)).toBeNull();
  });

  it('times out with the address cut before its query, and ignores the late answer', async () => {
    const shell = installFakeShell();
    shell.on('net_request', () => ({ ok: true, status: 200, headers: { date: new Date(NOW).toUTCString() }, data: {} }));
    shell.hold('net_request');

    const pending = fetchWithTimeout('https://api.tamrixpos.com/sync/pull?since=5', {}, 5000);
    const outcome = pending.catch((error: Error) => error);
    await vi.advanceTimersByTimeAsync(5000);
    const error = (await outcome) as Error;
    expect(error.message).toBe('Request timeout after 5s: https://api.tamrixpos.com/sync/pull');
    expect((error.cause as Error).message).toBe('The user aborted a request.');

    shell.release('net_request');
    await vi.advanceTimersByTimeAsync(0);
    expect(localStorage.getItem(CLOCK_DRIFT_KEY)).toBeNull();
  });

  it('passes a failure of the relay call on', async () => {
    const shell = installFakeShell();
    shell.failOnce('net_request', 'Blocked: Request target not allowed');
    await expect(fetchWithTimeout('https://elsewhere.example/')).rejects.toBe('Blocked: Request target not allowed');
  });
});

describe('directly, outside the shell', () => {
  it('uses the platform fetch, records the headers and answers its response unchanged', async () => {
    const platformResponse = new Response('{"ok":1}', {
      status: 200,
      headers: { Date: new Date(NOW - 2000).toUTCString(), 'X-Node-Budget-Remaining': '7' },
    });
    const fetchMock = vi.fn(async () => platformResponse);
    vi.stubGlobal('fetch', fetchMock);

    const response = await fetchWithTimeout('https://api.tamrixpos.com/x', { method: 'POST', headers: { A: '1' }, body: 'b' });

    expect(response).toBe(platformResponse);
    expect(fetchMock).toHaveBeenCalledWith(
      'https://api.tamrixpos.com/x',
      expect.objectContaining({ method: 'POST', headers: { A: '1' }, body: 'b' }),
    );
    expect(localStorage.getItem(CLOCK_DRIFT_KEY)).toBe('-2000');
    expect(localStorage.getItem(NODE_BUDGET_KEY)).toBe('7');
  });

  it('aborts after the timeout with the same error', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (_url: string, init: RequestInit) =>
          new Promise((_resolve, reject) => {
            init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
          }),
      ),
    );
    const outcome = fetchWithTimeout('https://api.tamrixpos.com/slow?x=1', {}, 1500).catch((error: Error) => error);
    await vi.advanceTimersByTimeAsync(1500);
    const error = (await outcome) as Error;
    expect(error.message).toBe('Request timeout after 1.5s: https://api.tamrixpos.com/slow');
    expect(error.cause).toBeInstanceOf(DOMException);
  });
});
