import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell } from '../test/fakeShell';
import {
  createTelemetryService,
  OUTBOX_KEY,
  QUARANTINE_KEY,
  readAcknowledgedIds,
  type TelemetryEvent,
  type TelemetryOptions,
  type TelemetryService,
} from './telemetry';

let services: TelemetryService[] = [];

function makeService(options: TelemetryOptions = {}): TelemetryService {
  const service = createTelemetryService({ random: () => 0.5, attachWindowHooks: false, periodicFlush: false, ...options });
  services.push(service);
  return service;
}

function seed(key: string, count: number, extra: Partial<TelemetryEvent> = {}, prefix = 'e'): TelemetryEvent[] {
  const events = Array.from({ length: count }, (_, i) => ({
    id: `${prefix}${i}`,
    type: 'Error',
    message: `m${i}`,
    timestamp: i,
    attempts: 0,
    ...extra,
  }));
  localStorage.setItem(key, JSON.stringify(events));
  return events;
}

/** A sender that acknowledges the given ids of every batch (all of them by default). */
function acknowledging(pick: (ids: string[]) => string[] = (ids) => ids) {
  return vi.fn(async (body: { errors: TelemetryEvent[] }) => ({ acknowledged_ids: pick(body.errors.map((e) => e.id)) }));
}

const storedOutbox = () => JSON.parse(localStorage.getItem(OUTBOX_KEY) ?? 'null') as TelemetryEvent[];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  for (const service of services) service.dispose();
  services = [];
  removeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('enqueue', () => {
  it('stores a redacted event and writes the native log line', () => {
    const shell = installFakeShell();
    const service = makeService({ sendBatch: acknowledging() });
    const error = new TypeError('card 4111 1111 1111 1111 rejected');
    error.stack = 'TypeError: Bearer abc123\n    at pay (billing.ts:1)';

    const id = service.enqueue(error, { password: 'p', screen: 'billing' });

    expect(id).toMatch(/^err_\d+_[0-9a-z]{1,7}$/);
    const [event] = service.getOutbox();
    expect(event).toEqual({
      id,
      type: 'TypeError',
      message: 'card [REDACTED_CARD] rejected',
      stack: 'TypeError: Bearer [REDACTED_TOKEN]\n    at pay (billing.ts:1)',
      timestamp: Date.now(),
      attempts: 0,
      metadata: { password: '[REDACTED_SECRET]', screen: 'billing' },
    });
    expect(storedOutbox()).toEqual([event]);
    expect(shell.argsOf('app_log')).toEqual([{ level: 'error', message: '[Telemetry] TypeError: card [REDACTED_CARD] rejected' }]);
  });

  it('builds events from texts and event-like objects', () => {
    const service = makeService({ sendBatch: acknowledging() });
    service.enqueue('pin: 4321 wrong');
    service.enqueue({ id: 'given', type: 'WindowOnError', message: 'boom', source: 'app.js', lineno: 3, colno: 9, timestamp: 7 });
    service.enqueue({ metadata: { apiKey: 5 } }, { ignored: true });

    const [text, windowError, bare] = service.getOutbox();
    expect(text).toMatchObject({ type: 'CustomError', message: 'pin: [REDACTED_PIN] wrong', attempts: 0 });
    expect(windowError).toEqual({
      id: 'given',
      type: 'WindowOnError',
      message: 'boom',
      source: 'app.js',
      lineno: 3,
      colno: 9,
      timestamp: 7,
      attempts: 0,
    });
    expect(bare).toMatchObject({ type: 'Error', message: 'Unknown error', metadata: { apiKey: '[REDACTED_SECRET]' } });
  });

  it('keeps the newest 500 events', () => {
    seed(OUTBOX_KEY, 500);
    const service = makeService({ sendBatch: acknowledging() });
    service.enqueue({ id: 'new', message: 'x' });
    const outbox = service.getOutbox();
    expect(outbox).toHaveLength(500);
    expect(outbox[0].id).toBe('e1');
    expect(outbox[499].id).toBe('new');
  });

  it('flushes 200 ms after an event while online, and not at all while offline', async () => {
    const send = acknowledging();
    const service = makeService({ sendBatch: send });
    service.enqueue('one');
    await vi.advanceTimersByTimeAsync(199);
    expect(send).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(send).toHaveBeenCalledTimes(1);
    expect(service.getOutbox()).toEqual([]);

    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    service.enqueue('two');
    await vi.advanceTimersByTimeAsync(120000);
    await service.flush();
    expect(send).toHaveBeenCalledTimes(1);
    expect(service.getOutbox()).toHaveLength(1);
  });
});

describe('loading and saving', () => {
  it('loads a corrupt outbox as empty with a warning, and a non-list silently', () => {
    localStorage.setItem(OUTBOX_KEY, '{not json');
    localStorage.setItem(QUARANTINE_KEY, '[broken');
    const service = makeService();
    expect(service.getOutbox()).toEqual([]);
    expect(service.getQuarantine()).toEqual([]);
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(console.warn).toHaveBeenCalledWith('[Telemetry] Could not load outbox from localStorage:', expect.anything());

    localStorage.setItem(OUTBOX_KEY, '{"a":1}');
    expect(makeService().getOutbox()).toEqual([]);
    expect(console.warn).toHaveBeenCalledTimes(1);
  });

  it('keeps events in memory when storage is full, and still sends them', async () => {
    const full: Storage = {
      length: 0,
      clear: () => undefined,
      getItem: () => null,
      key: () => null,
      removeItem: () => undefined,
      setItem: () => {
        throw new DOMException('quota', 'QuotaExceededError');
      },
    };
    const send = acknowledging(() => []);
    const service = makeService({ storage: full, sendBatch: send });
    service.enqueue({ id: 'a', message: 'x' });
    service.enqueue({ id: 'b', message: 'y' });

    expect(service.getOutbox().map((e) => e.id)).toEqual(['a', 'b']);
    expect(console.warn).toHaveBeenCalledWith('[Telemetry] Failed to persist outbox to localStorage:', expect.any(DOMException));
    await service.flush();
    expect(send.mock.calls[0][0].errors.map((e) => e.id)).toEqual(['a', 'b']);
  });
});

describe('flush', () => {
  it('sends the oldest 50 as {errors, events} and removes exactly the acknowledged ids', async () => {
    seed(OUTBOX_KEY, 60);
    // Acknowledges two of the batch and one id outside it.
    const send = vi.fn(async (_body: { errors: TelemetryEvent[]; events: TelemetryEvent[] }) => ({
      acknowledged_ids: ['e0', 'e7', 'e55'],
    }));
    const service = makeService({ sendBatch: send });

    await service.flush();

    const body = send.mock.calls[0][0];
    expect(body.errors).toBe(body.events);
    expect(body.errors.map((e) => e.id)).toEqual(Array.from({ length: 50 }, (_, i) => `e${i}`));
    const outbox = service.getOutbox();
    expect(outbox.map((e) => e.id)).not.toContain('e0');
    expect(outbox.map((e) => e.id)).not.toContain('e7');
    expect(outbox.map((e) => e.id)).not.toContain('e55');
    expect(outbox).toHaveLength(57);
    expect(outbox.find((e) => e.id === 'e1')).toMatchObject({ attempts: 1, lastAttempt: Date.now() });
    expect(outbox.find((e) => e.id === 'e50')).toMatchObject({ attempts: 0 });
    expect(storedOutbox()).toHaveLength(57);
    expect(console.log).toHaveBeenCalledWith('[Telemetry] Flushed 3 acknowledged events.');

    // Events remain, so the next batch follows after 500 ms.
    await vi.advanceTimersByTimeAsync(500);
    expect(send).toHaveBeenCalledTimes(2);
  });

  it('reads acknowledgements from the four known places', () => {
    expect(readAcknowledgedIds({ acknowledged_ids: ['a'] })).toEqual(['a']);
    expect(readAcknowledgedIds({ acknowledgedIds: ['b'] })).toEqual(['b']);
    expect(readAcknowledgedIds({ data: { acknowledged_ids: ['c'] } })).toEqual(['c']);
    expect(readAcknowledgedIds({ data: { acknowledgedIds: ['d'] } })).toEqual(['d']);
    expect(readAcknowledgedIds({ acknowledged_ids: 'x', data: { acknowledgedIds: ['e'] } })).toEqual(['e']);
    expect(readAcknowledgedIds(null)).toEqual([]);
  });

  it('backs off 2, 4, 8, 16, 32 then 60 s plus jitter while nothing is acknowledged', async () => {
    const shell = installFakeShell();
    const send = vi.fn(async () => ({ success: true })); // accepted, nothing acknowledged
    const service = makeService({ sendBatch: send });
    const delays = () =>
      vi
        .mocked(console.warn)
        .mock.calls.map((call) => String(call[0]))
        .filter((line) => line.startsWith('[Telemetry] Flush failed'));

    service.enqueue({ id: 'a', message: 'x' });
    await vi.advanceTimersByTimeAsync(200);
    expect(send).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2499);
    expect(send).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(send).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(4500 + 8500 + 16500);
    expect(send).toHaveBeenCalledTimes(5);
    expect(service.getOutbox()[0].attempts).toBe(5);

    // A new event replaces the pending retry; the next flush quarantines the poison pill.
    service.enqueue({ id: 'b', message: 'y' });
    await vi.advanceTimersByTimeAsync(200);
    expect(service.getQuarantine().map((e) => e.id)).toEqual(['a']);
    expect(JSON.parse(localStorage.getItem(QUARANTINE_KEY) ?? '[]')).toHaveLength(1);
    expect(shell.argsOf('app_log')).toContainEqual({
      level: 'warn',
      message: '[Telemetry] Quarantined poison-pill event a after 5 failed attempts',
    });
    expect(send.mock.calls.at(-1)).toEqual([{ errors: [expect.objectContaining({ id: 'b' })], events: expect.any(Array) }]);
    await vi.advanceTimersByTimeAsync(60500);

    expect(delays()).toEqual([
      '[Telemetry] Flush failed (attempt 1). Retrying in 2500ms.',
      '[Telemetry] Flush failed (attempt 2). Retrying in 4500ms.',
      '[Telemetry] Flush failed (attempt 3). Retrying in 8500ms.',
      '[Telemetry] Flush failed (attempt 4). Retrying in 16500ms.',
      '[Telemetry] Flush failed (attempt 5). Retrying in 32500ms.',
      '[Telemetry] Flush failed (attempt 6). Retrying in 60500ms.',
      '[Telemetry] Flush failed (attempt 7). Retrying in 60500ms.',
    ]);
  });

  it('adds a whole-number jitter below one second and treats a thrown send as a failure', async () => {
    const send = vi.fn(async () => {
      throw new Error('network down');
    });
    const service = makeService({ sendBatch: send, random: () => 0.9999 });
    service.enqueue({ id: 'a', message: 'x' });
    await service.flush();
    expect(console.warn).toHaveBeenCalledWith('[Telemetry] Flush failed (attempt 1). Retrying in 2999ms.');
  });

  it('acknowledgements of ids this terminal does not hold count as none', async () => {
    const service = makeService({ sendBatch: vi.fn(async () => ({ acknowledged_ids: ['someone-else'] })) });
    service.enqueue({ id: 'a', message: 'x' });
    await service.flush();
    expect(service.getOutbox()).toMatchObject([{ id: 'a', attempts: 1 }]);
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('Flush failed (attempt 1)'));
  });

  it('drops the oldest quarantined event beyond 100', async () => {
    seed(QUARANTINE_KEY, 100, {}, 'q');
    seed(OUTBOX_KEY, 1, { attempts: 5 }, 'poison');
    const send = acknowledging();
    const service = makeService({ sendBatch: send });
    await service.flush();
    const quarantine = service.getQuarantine();
    expect(quarantine).toHaveLength(100);
    expect(quarantine[0].id).toBe('q1');
    expect(quarantine[99].id).toBe('poison0');
    expect(send).not.toHaveBeenCalled(); // a quarantined event is never sent again
  });

  it('never runs two flushes at once', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const send = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const service = makeService({ sendBatch: send });
    service.enqueue({ id: 'a', message: 'x' });
    const first = service.flush();
    await service.flush();
    answer({ acknowledged_ids: ['a'] });
    await first;
    expect(send).toHaveBeenCalledTimes(1);
  });

  it('flushes every 60 s for the life of the page', async () => {
    seed(OUTBOX_KEY, 1);
    const send = acknowledging(() => []);
    makeService({ sendBatch: send, periodicFlush: true });
    await vi.advanceTimersByTimeAsync(60000);
    expect(send).toHaveBeenCalledTimes(1);
  });
});

describe('window hooks', () => {
  it('"online" resets the back-off and flushes after one second', async () => {
    const send = vi.fn(async () => ({}));
    const service = makeService({ sendBatch: send, attachWindowHooks: true });
    service.enqueue({ id: 'a', message: 'x' });
    await vi.advanceTimersByTimeAsync(200 + 2500 + 4500); // three failures, 16.5 s pending
    expect(send).toHaveBeenCalledTimes(3);

    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(999);
    expect(send).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(send).toHaveBeenCalledTimes(4);
    expect(console.warn).toHaveBeenLastCalledWith('[Telemetry] Flush failed (attempt 1). Retrying in 2500ms.');
  });

  it('records window errors and rejections, and chains the earlier handlers', () => {
    const earlierError = vi.fn(() => true);
    const earlierRejection = vi.fn();
    window.onerror = earlierError;
    window.onunhandledrejection = earlierRejection;
    const service = makeService({ sendBatch: acknowledging(), attachWindowHooks: true });

    const error = new Error('token eyJa.eyJb.sig');
    const handled = window.onerror?.('Uncaught Error: boom', 'http://127.0.0.1/app.js', 12, 4, error);
    const rejection = Object.assign(new Event('unhandledrejection'), { reason: 'plain reason', promise: Promise.resolve() });
    window.onunhandledrejection?.(rejection as PromiseRejectionEvent);
    window.onerror?.(new Event('error') as unknown as string);

    expect(handled).toBe(true);
    expect(earlierError).toHaveBeenCalledWith('Uncaught Error: boom', 'http://127.0.0.1/app.js', 12, 4, error);
    expect(earlierRejection).toHaveBeenCalledWith(rejection);
    const [windowError, rejected, bare] = service.getOutbox();
    expect(windowError).toMatchObject({
      type: 'WindowOnError',
      message: 'Uncaught Error: boom',
      source: 'http://127.0.0.1/app.js',
      lineno: 12,
      colno: 4,
      stack: expect.stringContaining('token [REDACTED_JWT]'),
    });
    expect(rejected).toMatchObject({ type: 'UnhandledRejection', message: 'plain reason' });
    expect(bare).toMatchObject({ type: 'WindowOnError', message: 'Uncaught window error' });
    expect(bare).not.toHaveProperty('source');

    services.pop()?.dispose();
    expect(window.onerror).toBe(earlierError);
    window.onerror = null;
    window.onunhandledrejection = null;
  });

  it('answers false without an earlier handler, so the platform still reports the error', () => {
    window.onerror = null;
    makeService({ sendBatch: acknowledging(), attachWindowHooks: true });
    const hook = window.onerror as OnErrorEventHandler;
    expect(hook?.('x')).toBe(false);
  });
});
