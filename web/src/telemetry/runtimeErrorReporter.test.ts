import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, relayNetRequests, startCloudFake, type CloudFake } from '../test/cloudFake';
import { installFakeShell, removeShell } from '../test/fakeShell';
import type { RuntimeErrorRecord } from './runtimeErrorReporter';

const KEY = 'tamrix.runtime_errors';
const PATH = '/api/telemetry/errors';
let apiCloud: CloudFake;
let syncCloud: CloudFake;

async function loadReporter() {
  vi.resetModules();
  return import('./runtimeErrorReporter');
}

const stored = () => JSON.parse(localStorage.getItem(KEY) ?? 'null') as RuntimeErrorRecord[] | null;

function rejection(n: number): RuntimeErrorRecord {
  return { type: 'rejection', message: `failure ${n}`, stack: '', timestamp: n };
}

beforeAll(async () => {
  [apiCloud, syncCloud] = await Promise.all([startCloudFake({ port: 0 }), startCloudFake({ port: 0 })]);
});

afterAll(async () => {
  await Promise.all([apiCloud.close(), syncCloud.close()]);
});

beforeEach(async () => {
  await Promise.all([controlCloud(apiCloud, 'reset'), controlCloud(syncCloud, 'reset')]);
  const shell = installFakeShell();
  shell.internals.config = { apiUrl: apiCloud.url, syncUrl: syncCloud.url };
  relayNetRequests(shell);
  localStorage.setItem('auth.token', 'owner-token');
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  removeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('capture', () => {
  it('records redacted uncaught errors and rejections from window events', async () => {
    const { captureRuntimeErrors, SCRIPT_ERROR_MESSAGE } = await loadReporter();
    const stop = captureRuntimeErrors(window);
    const error = new Error('pay failed: Bearer secret-token');

    window.dispatchEvent(new ErrorEvent('error', { message: 'Uncaught Error: card 4111111111111111', filename: 'https://x/app.js?token=Bearer abc', lineno: 3, colno: 7, error }));
    window.dispatchEvent(new ErrorEvent('error', {}));
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: error }));
    window.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: undefined }));
    stop();
    window.dispatchEvent(new ErrorEvent('error', { message: 'after stop' }));

    const [uncaught, scriptError, rejected, bare] = stored() ?? [];
    expect(stored()).toHaveLength(4);
    expect(uncaught).toMatchObject({
      type: 'error',
      message: 'Uncaught Error: card [REDACTED_CARD]',
      source: 'https://x/app.js?token=Bearer [REDACTED_TOKEN]',
      line: 3,
      col: 7,
    });
    expect(uncaught.stack).toContain('Bearer [REDACTED_TOKEN]');
    expect(scriptError).toMatchObject({ type: 'error', message: SCRIPT_ERROR_MESSAGE, stack: '', source: 'unknown' });
    expect(rejected).toMatchObject({ type: 'rejection', message: 'pay failed: Bearer [REDACTED_TOKEN]' });
    expect(bare).toMatchObject({ type: 'rejection', message: 'Unhandled Promise Rejection', stack: '' });
  });

  it('keeps the newest 50 and leaves a list that is not valid JSON alone', async () => {
    const { recordRuntimeError } = await loadReporter();
    for (let n = 0; n < 51; n += 1) recordRuntimeError(rejection(n));
    expect(stored()).toHaveLength(50);
    expect(stored()?.[0].message).toBe('failure 1');

    localStorage.setItem(KEY, '[broken');
    recordRuntimeError(rejection(99));
    expect(localStorage.getItem(KEY)).toBe('[broken');
  });
});

describe('reportErrors', () => {
  it('sends the whole list through the account API and clears it once delivered', async () => {
    const { recordRuntimeError, runtimeErrorReporter } = await loadReporter();
    recordRuntimeError(rejection(1));
    recordRuntimeError(rejection(2));

    await runtimeErrorReporter.reportErrors();

    expect(apiCloud.requests(PATH)).toMatchObject([{ body: { errors: [rejection(1), rejection(2)] } }]);
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(console.log).toHaveBeenCalledWith('[Telemetry] Reported 2 client runtime errors to server.');
  });

  it('falls back to the sync worker when the account API fails, and keeps the list when both fail', async () => {
    const { recordRuntimeError, runtimeErrorReporter } = await loadReporter();
    recordRuntimeError(rejection(1));
    await controlCloud(apiCloud, 'fault', { path: PATH, status: 500 });
    // 502: the sync worker client retries 408, 500 and 503 by itself
    await controlCloud(syncCloud, 'fault', { path: PATH, status: 502, times: 1 });

    await runtimeErrorReporter.reportErrors();
    expect(stored()).toHaveLength(1);

    await runtimeErrorReporter.reportErrors();
    expect(syncCloud.requests(PATH).map((r) => r.status)).toEqual([502, 200]);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('keeps the list when the answer does not confirm delivery', async () => {
    const { recordRuntimeError, runtimeErrorReporter } = await loadReporter();
    recordRuntimeError(rejection(1));
    await controlCloud(apiCloud, 'fault', { path: PATH, status: 200, body: { success: true, data: { received: 1 } } });
    await runtimeErrorReporter.reportErrors();
    expect(stored()).toHaveLength(1);
  });

  it('keeps records that arrived while the report was on its way', async () => {
    const { recordRuntimeError, runtimeErrorReporter } = await loadReporter();
    recordRuntimeError(rejection(1));
    await controlCloud(apiCloud, 'fault', { path: PATH, delayMs: 150, times: 1 });

    const report = runtimeErrorReporter.reportErrors();
    await new Promise((resolve) => setTimeout(resolve, 50));
    recordRuntimeError(rejection(2));
    await report;

    expect(stored()).toEqual([rejection(2)]);
  });

  it('does nothing offline, for a missing or empty list, or for a list that is not valid JSON', async () => {
    const { recordRuntimeError, runtimeErrorReporter } = await loadReporter();
    await runtimeErrorReporter.reportErrors();
    localStorage.setItem(KEY, '[]');
    await runtimeErrorReporter.reportErrors();
    localStorage.setItem(KEY, '{"not":"a list"}');
    await runtimeErrorReporter.reportErrors();
    localStorage.setItem(KEY, '[oops');
    await runtimeErrorReporter.reportErrors();
    expect(localStorage.getItem(KEY)).toBe('[oops');

    localStorage.removeItem(KEY);
    recordRuntimeError(rejection(1));
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    await runtimeErrorReporter.reportErrors();
    expect(stored()).toHaveLength(1);
    expect(apiCloud.requests()).toEqual([]);
  });

  it('scrubs records stored before redaction on their way out', async () => {
    const { runtimeErrorReporter } = await loadReporter();
    localStorage.setItem(KEY, JSON.stringify([{ type: 'rejection', message: 'pin=1234', stack: '', timestamp: 1 }]));
    await runtimeErrorReporter.reportErrors();
    expect(apiCloud.requests(PATH)[0].body).toEqual({
      errors: [{ type: 'rejection', message: 'pin=[REDACTED_PIN]', stack: '', timestamp: 1 }],
    });
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});

describe('startReporting', () => {
  it('reports at once and then every interval until stopped', async () => {
    const { runtimeErrorReporter } = await loadReporter();
    const report = vi.spyOn(runtimeErrorReporter, 'reportErrors').mockResolvedValue(undefined);
    vi.useFakeTimers();

    const stop = runtimeErrorReporter.startReporting();
    expect(report).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(300000);
    expect(report).toHaveBeenCalledTimes(2);
    stop();
    vi.advanceTimersByTime(900000);
    expect(report).toHaveBeenCalledTimes(2);
  });
});
