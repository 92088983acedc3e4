import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { FakeEventSource } from '../test/fakeEventSource';

type SocketModule = typeof import('./socketService');
type AuthModule = typeof import('../session/authStore');
type SyncModule = typeof import('../sync/syncService');

const BASE = 'https://tamrix-sync.tamrix.workers.dev';
const TOKEN = 'tok-Secret+1/2';

let socket: SocketModule;
let auth: AuthModule;
let sync: SyncModule;
let fastSync: MockInstance;
let random: MockInstance;

/** A fresh page: new module instances of the service, the auth store and the sync stand-in. */
async function loadPage(): Promise<void> {
  vi.resetModules();
  socket = await import('./socketService');
  auth = await import('../session/authStore');
  sync = await import('../sync/syncService');
  fastSync = vi.spyOn(sync.syncService, 'fastSyncOrders');
}

function signIn(token = TOKEN, restaurantId = 'r1'): void {
  localStorage.setItem('auth.token', token);
  localStorage.setItem('auth.restaurant_id', restaurantId);
}

/** Lets the deferred auth-store check run. */
const settle = () => Promise.resolve();

const service = () => socket.socketService;

/** Timers still pending once those due now ran (jsdom queues a storage event on every write). */
function pendingTimers(): number {
  vi.advanceTimersByTime(0);
  return vi.getTimerCount();
}

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-13T10:00:00Z'));
  vi.stubGlobal('EventSource', FakeEventSource);
  FakeEventSource.reset();
  random = vi.spyOn(Math, 'random').mockReturnValue(0.5);
  for (const method of ['log', 'warn', 'debug'] as const) vi.spyOn(console, method).mockImplementation(() => undefined);
  await loadPage();
});

afterEach(() => {
  service().destroy();
  delete window.__desktop_socketService__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('opening the stream', () => {
  it('opens one stream on the sync node with the restaurant and token encoded, and never logs the token', async () => {
    signIn('tok &=/+é', ' r 1/x ');
    service().init();
    expect(FakeEventSource.instances).toHaveLength(1);
    const url = new URL(FakeEventSource.latest().url);
    expect(`${url.origin}${url.pathname}`).toBe(`${BASE}/sse`);
    expect(url.searchParams.get('restaurantId')).toBe('r 1/x');
    expect(url.searchParams.get('token')).toBe('tok &=/+é');
    expect(FakeEventSource.latest().url).toContain('token=tok%20%26%3D%2F%2B%C3%A9');
    expect(service().isConnecting).toBe(true);

    FakeEventSource.latest().open();
    expect(service().isConnected()).toBe(true);
    expect(service().isConnecting).toBe(false);
    FakeEventSource.latest().fail();
    vi.advanceTimersByTime(60_000);

    const logged = [console.log, console.warn, console.debug].flatMap((spy) => vi.mocked(spy).mock.calls.flat().map(String));
    expect(logged.some((line) => line.includes(`Connecting to ${BASE}/sse`))).toBe(true);
    expect(logged.filter((line) => line.includes('tok') || line.includes('token='))).toEqual([]);
  });

  it('takes "restaurant.id" when "auth.restaurant_id" is missing', () => {
    localStorage.setItem('auth.token', TOKEN);
    localStorage.setItem('restaurant.id', 'r-from-restaurant');
    expect(service().hasUsableCloudSession()).toEqual({ ok: true, restaurantId: 'r-from-restaurant', token: TOKEN, reason: null });
  });

  // [case, token, restaurant, expired, reason]
  const unusable: Array<[string, string | null, string | null, boolean, string]> = [
    ['no restaurant', TOKEN, null, false, 'No restaurantId configured'],
    ['a blank restaurant', TOKEN, '   ', false, 'No restaurantId configured'],
    ['an expired session', TOKEN, 'r1', true, 'Session expired'],
    ['no token', null, 'r1', false, 'No active cloud token'],
    ['an empty token', '', 'r1', false, 'No active cloud token'],
    ['an offline token', 'offline_1700000000', 'r1', false, 'No active cloud token'],
  ];

  it.each(unusable)('opens no stream and sets no timer with %s', (_case, token, restaurantId, expired, reason) => {
    if (token !== null) localStorage.setItem('auth.token', token);
    if (restaurantId !== null) localStorage.setItem('auth.restaurant_id', restaurantId);
    auth.useAuthStore.setState({ sessionExpired: expired });
    expect(service().hasUsableCloudSession()).toMatchObject({ ok: false, reason });

    service().init();
    service().subscribeToOrderStream('qr_and_mobile_orders_screen');
    vi.advanceTimersByTime(120_000);
    expect(FakeEventSource.instances).toHaveLength(0);
    expect(pendingTimers()).toBe(0);
  });

  it('opens when the auth store changes to a usable session and closes when it goes', async () => {
    signIn('offline_123');
    service().init();
    expect(FakeEventSource.instances).toHaveLength(0);

    localStorage.setItem('auth.token', TOKEN);
    auth.useAuthStore.setState({ ownerToken: TOKEN });
    await settle();
    expect(FakeEventSource.instances).toHaveLength(1);
    const first = FakeEventSource.latest();
    first.open();

    auth.useAuthStore.getState().setSessionExpired(true);
    await settle();
    expect(first.closed).toBe(true);
    expect(service().eventSource).toBeNull();
    expect(service().shouldReconnect).toBe(false);
    expect(pendingTimers()).toBe(0);

    auth.useAuthStore.getState().setSessionExpired(false);
    await settle();
    expect(FakeEventSource.instances).toHaveLength(2);
  });

  it('subscribes to the auth store once however often init runs', () => {
    const subscribe = vi.spyOn(auth.useAuthStore, 'subscribe');
    service().init();
    service().init();
    expect(subscribe).toHaveBeenCalledTimes(1);
    expect(service().isInitialized).toBe(true);

    service().destroy();
    expect(service().isInitialized).toBe(false);
    expect(service().unsubscribeAuth).toBeNull();
  });

  it('counts subscribers without going below 0, and the count does not close the stream', () => {
    signIn();
    service().unsubscribeFromOrderStream();
    expect(service().activeSubscribers).toBe(0);
    service().subscribeToOrderStream('order_tracker_screen');
    service().subscribeToOrderStream('dining_tables_screen');
    expect(FakeEventSource.instances).toHaveLength(1);
    for (let i = 0; i < 3; i += 1) service().unsubscribeFromOrderStream('order_tracker_screen');
    expect(service().activeSubscribers).toBe(0);
    expect(FakeEventSource.latest().closed).toBe(false);
  });

  it('a refused connect waits for the auth store with a restaurant, and retries without one', async () => {
    localStorage.setItem('auth.restaurant_id', 'r1');
    await service().connect();
    expect(service().shouldReconnect).toBe(false);
    expect(pendingTimers()).toBe(0);

    localStorage.clear();
    await service().connect();
    expect(service().shouldReconnect).toBe(true);
    expect(service().reconnectTimer).not.toBeNull();
  });

  it('a usable session opens a stream from a pending reconnect without waiting for another change', async () => {
    localStorage.setItem('auth.token', TOKEN);
    await service().connect(); // no restaurant yet: retry later
    localStorage.setItem('auth.restaurant_id', 'r1');
    vi.advanceTimersByTime(1_500);
    expect(FakeEventSource.instances).toHaveLength(1);
  });

  it('replacing the module destroys the page instance it finds', async () => {
    signIn();
    service().init();
    const old = service();
    const oldSource = FakeEventSource.latest();
    await loadPage();
    expect(window.__desktop_socketService__).toBe(service());
    expect(service()).not.toBe(old);
    expect(old.unsubscribeAuth).toBeNull();
    expect(oldSource.closed).toBe(true);
  });
});

describe('reconnecting', () => {
  /** Fails the current stream and answers how long until the next one opens. */
  function waitAfterFailure(): number {
    const before = FakeEventSource.instances.length;
    FakeEventSource.latest().fail(FakeEventSource.CLOSED);
    let waited = 0;
    while (FakeEventSource.instances.length === before) {
      if (waited > 60_000) throw new Error('no reconnect');
      vi.advanceTimersByTime(1);
      waited += 1;
    }
    return waited;
  }

  // [random, expected waits over six errors in a row]
  const runs: Array<[number, number[]]> = [
    [0.5, [1_500, 2_500, 4_500, 8_500, 15_500, 15_500]],
    [0, [500, 500, 500, 500, 500, 500]],
    [0.99999, [2_499, 4_499, 8_499, 16_499, 30_499, 30_499]],
  ];

  it.each(runs)('with random %d the waits follow the doubling bases up to 30 s', (value, waits) => {
    random.mockReturnValue(value);
    signIn();
    service().init();
    expect(waits.map(() => waitAfterFailure())).toEqual(waits);
    expect(service().reconnectDelay).toBe(30_000);
  });

  it('an open resets the back-off', () => {
    signIn();
    service().init();
    waitAfterFailure();
    waitAfterFailure();
    waitAfterFailure();
    FakeEventSource.latest().open();
    expect(service().reconnectDelay).toBe(1_000);
    expect(waitAfterFailure()).toBe(1_500);
  });

  it('"connected" resets the back-off too, without asking for a pull', () => {
    signIn();
    service().init();
    waitAfterFailure();
    const request = vi.spyOn(socket.fastSyncThrottle, 'request');
    FakeEventSource.latest().emit('connected', { restaurantId: 'r1' });
    expect(service().reconnectDelay).toBe(1_000);
    expect(request).not.toHaveBeenCalled();
  });

  it('leaves an interrupted stream to the browser while it is retrying', () => {
    signIn();
    service().init();
    FakeEventSource.latest().open();
    FakeEventSource.latest().fail(FakeEventSource.CONNECTING);
    expect(service().reconnectTimer).toBeNull();
    expect(service().isConnecting).toBe(false);
    vi.advanceTimersByTime(60_000);
    expect(FakeEventSource.instances).toHaveLength(1);
  });

  it('a server "reconnect" closes the stream and comes back within 0.5 to 1.5 s', () => {
    signIn();
    service().init();
    const first = FakeEventSource.latest();
    first.open();
    waitAfterFailure(); // the base is up at 2000 now
    FakeEventSource.latest().open();

    for (const [value, wait] of [[0, 500], [0.9999, 1_499]] as const) {
      random.mockReturnValue(value);
      const current = FakeEventSource.latest();
      current.emit('reconnect', '');
      expect(current.closed).toBe(true);
      expect(service().eventSource).toBeNull();
      vi.advanceTimersByTime(wait - 1);
      expect(FakeEventSource.latest()).toBe(current);
      vi.advanceTimersByTime(1);
      expect(FakeEventSource.latest()).not.toBe(current);
      FakeEventSource.latest().open();
    }
  });

  it('after a quota-refresh "reconnect" the next open asks for no pull; an ordinary one does', () => {
    signIn();
    service().init();
    const request = vi.spyOn(socket.fastSyncThrottle, 'request');
    FakeEventSource.latest().open();
    expect(request).toHaveBeenCalledTimes(1);

    FakeEventSource.latest().emit('reconnect', { reason: 'quota_refresh' });
    expect(service().isRoutineQuotaRefresh).toBe(true);
    vi.advanceTimersByTime(1_500);
    FakeEventSource.latest().open();
    expect(request).toHaveBeenCalledTimes(1);
    expect(service().isRoutineQuotaRefresh).toBe(false);

    FakeEventSource.latest().emit('reconnect', '{"reason":"deploy"}');
    vi.advanceTimersByTime(1_500);
    FakeEventSource.latest().open();
    expect(request).toHaveBeenCalledTimes(2);
  });

  it('an error after a quota-refresh "reconnect" makes the next open ask for a pull again', () => {
    signIn();
    service().init();
    FakeEventSource.latest().open();
    const request = vi.spyOn(socket.fastSyncThrottle, 'request');
    FakeEventSource.latest().emit('reconnect', JSON.stringify({ reason: 'quota_refresh' }));
    vi.advanceTimersByTime(1_500);
    FakeEventSource.latest().fail(FakeEventSource.CLOSED);
    expect(service().isRoutineQuotaRefresh).toBe(false);
    vi.advanceTimersByTime(3_000);
    FakeEventSource.latest().open();
    expect(request).toHaveBeenCalledTimes(1);
  });

  it('gives up a stream still connecting after 10 s; the reconnect closes it', () => {
    signIn();
    service().init();
    const stuck = FakeEventSource.latest();
    vi.advanceTimersByTime(9_999);
    expect(service().isConnecting).toBe(true);
    vi.advanceTimersByTime(1);
    expect(service().isConnecting).toBe(false);
    expect(service().reconnectTimer).not.toBeNull();
    expect(stuck.closed).toBe(false);
    vi.advanceTimersByTime(1_500);
    expect(stuck.closed).toBe(true);
    expect(FakeEventSource.instances).toHaveLength(2);
  });

  it('a stream that opened in time is left alone by the time-out', () => {
    signIn();
    service().init();
    vi.advanceTimersByTime(5_000);
    FakeEventSource.latest().open();
    vi.advanceTimersByTime(60_000);
    expect(FakeEventSource.instances).toHaveLength(1);
    expect(service().isConnected()).toBe(true);
  });

  it('schedules nothing while the session is expired or after disconnect', () => {
    signIn();
    service().init();
    auth.useAuthStore.setState({ sessionExpired: true });
    service().scheduleReconnect();
    expect(service().reconnectTimer).toBeNull();
    auth.useAuthStore.setState({ sessionExpired: false });
    service().disconnect();
    service().scheduleReconnect();
    expect(service().reconnectTimer).toBeNull();
  });

  it('events of a replaced EventSource change nothing', () => {
    signIn();
    service().init();
    const old = FakeEventSource.latest();
    old.open();
    old.emit('reconnect', '');
    vi.advanceTimersByTime(1_500);
    const current = FakeEventSource.latest();
    expect(current).not.toBe(old);
    const handle = vi.spyOn(service(), 'handleMessage');
    const state = () => ({
      eventSource: service().eventSource,
      delay: service().reconnectDelay,
      timer: service().reconnectTimer,
      connecting: service().isConnecting,
      quota: service().isRoutineQuotaRefresh,
    });
    const before = state();

    // Listeners removed or not, a late event of the old stream must not act.
    old.readyState = FakeEventSource.CLOSED;
    old.open();
    old.fail(FakeEventSource.CLOSED);
    old.emit('reconnect', { reason: 'quota_refresh' });
    old.emit('NEW_ORDER', { type: 'NEW_ORDER' });
    old.emit('connected', {});
    expect(state()).toEqual(before);
    expect(handle).not.toHaveBeenCalled();
    expect(current.closed).toBe(false);
  });
});

describe('stream messages', () => {
  beforeEach(() => {
    signIn();
    service().init();
    FakeEventSource.latest().open();
  });

  it('hands every named message event and unnamed messages to handleMessage, parsed', () => {
    const handle = vi.spyOn(service(), 'handleMessage').mockImplementation(() => Promise.resolve());
    for (const name of [...socket.STREAM_MESSAGE_EVENTS, 'message']) {
      FakeEventSource.latest().emit(name, { type: name, orderId: 'o1' });
    }
    expect(handle.mock.calls.map(([message]) => message)).toEqual(
      [...socket.STREAM_MESSAGE_EVENTS, 'message'].map((name) => ({ type: name, orderId: 'o1' })),
    );
    FakeEventSource.latest().emit('ping', '');
    FakeEventSource.latest().emit('SOMETHING_ELSE', { type: 'x' });
    expect(handle).toHaveBeenCalledTimes(socket.STREAM_MESSAGE_EVENTS.length + 1);
  });

  it('logs empty, non-JSON and failing messages and keeps the stream open', () => {
    const source = FakeEventSource.latest();
    const handle = vi.spyOn(service(), 'handleMessage');
    source.emit('message', '');
    expect(handle).not.toHaveBeenCalled();
    expect(console.debug).toHaveBeenCalledWith(expect.stringContaining('[SocketService]'));

    source.emit('NEW_ORDER', '{not json');
    expect(handle).not.toHaveBeenCalled();
    expect(console.warn).toHaveBeenCalledWith(expect.stringMatching(/^\[SocketService\] Dropped a "NEW_ORDER" event/));

    handle.mockImplementationOnce(() => {
      throw new Error('handler broke');
    });
    source.emit('ORDER_CANCELLED', { type: 'ORDER_CANCELLED' });
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('handler broke'));

    expect(service().eventSource).toBe(source);
    expect(source.closed).toBe(false);
    expect(service().reconnectTimer).toBeNull();
    expect(service().isConnected()).toBe(true);
  });

  it('sends nothing: the stream is receive-only', () => {
    service().send({ hello: 1 });
    expect(console.warn).toHaveBeenCalledWith(expect.stringContaining('receive-only'));
  });
});

describe('fast order pull throttle', () => {
  it('runs at once, defers one request inside 30 s and drops the rest', async () => {
    const runs: number[] = [];
    fastSync.mockImplementation(async (...args: unknown[]) => {
      expect(args).toEqual([]);
      runs.push(Date.now());
      return { success: true };
    });
    const start = Date.now();
    const at = (offset: number) => vi.setSystemTime(start + offset);

    socket.fastSyncThrottle.request(); // immediate
    vi.advanceTimersByTime(10_000);
    socket.fastSyncThrottle.request(); // deferred to 30 s
    vi.advanceTimersByTime(10_000);
    socket.fastSyncThrottle.request(); // dropped
    vi.advanceTimersByTime(10_000);
    expect(runs.map((time) => time - start)).toEqual([0, 30_000]);
    expect(pendingTimers()).toBe(0);

    at(30_000 + 29_999);
    socket.fastSyncThrottle.request();
    expect(runs).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(runs.map((time) => time - start)).toEqual([0, 30_000, 60_000]);

    at(200_000);
    socket.fastSyncThrottle.request(); // long after: at once again
    expect(runs).toHaveLength(4);
  });

  it('logs a failed pull and goes on', async () => {
    fastSync.mockRejectedValueOnce(new Error('pull failed at https://x/sync?token=abc'));
    socket.fastSyncThrottle.request();
    await vi.waitFor(() => expect(console.warn).toHaveBeenCalled());
    const line = String(vi.mocked(console.warn).mock.calls[0][0]);
    expect(line).toMatch(/^\[SocketService\] Fast order sync failed/);
    expect(line).not.toContain('abc');
  });

  it('the open of the stream is one of its requests', () => {
    signIn();
    service().init();
    FakeEventSource.latest().open();
    expect(fastSync).toHaveBeenCalledTimes(1);
    FakeEventSource.latest().fail(FakeEventSource.CLOSED);
    vi.advanceTimersByTime(1_500);
    FakeEventSource.latest().open(); // 1.5 s later: deferred
    expect(fastSync).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(30_000);
    expect(fastSync).toHaveBeenCalledTimes(2);
  });
});
