// The background scheduler on fake timers in Asia/Kolkata: the tick's interval by stream state,
// peak hours, billing, visibility, back-off and budget; the write-triggered push; the catch-up
// after reconnecting; the online state from the platform and the cloud's reachability; the
// visibility tick; `stop`; and the incoming-order alert.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../shell/kit/alertStore';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';

const stream = vi.hoisted(() => ({ connected: true as boolean | 'throws' }));
const sync = vi.hoisted(() => ({
  cleanup: vi.fn(async () => undefined),
  getPendingCount: vi.fn(async () => 3),
  incrementalSync: vi.fn(async () => ({ success: true })),
}));
const online = vi.hoisted(() => ({ fetchAndSyncPendingOnlineOrders: vi.fn(async () => []) }));
const notify = vi.hoisted(() => ({ playNotificationSound: vi.fn(), sendNewOrderAlert: vi.fn() }));

vi.mock('./syncService', () => ({ syncService: sync }));
vi.mock('../shell/kit/notificationService', () => ({ notificationService: notify }));

const { syncScheduler, computeInterval, SYNC_INTERVALS } = await import('./syncScheduler');
const { PROBE_INTERVAL_MS, UNREACHABLE_AFTER_MS, suspectCloudLoss } = await import('./cloudReachability');
const { useSyncStore } = await import('./syncStore');
const { connectSyncParticipant } = await import('./syncLinks');
// What the event stream (orders) and the online-order fetch (billing) connect in the app.
connectSyncParticipant({
  isStreamConnected: () => {
    if (stream.connected === 'throws') throw new Error('stream not ready');
    return stream.connected;
  },
  fetchPendingOnlineOrders: () => online.fetchAndSyncPendingOnlineOrders(),
});

let shell: FakeShell;
const processQueue = vi.fn(async () => undefined);
const setOnline = vi.fn();
let visibility: DocumentVisibilityState = 'visible';

const at = (localTime: string) => vi.setSystemTime(new Date(`2026-12-14T${localTime}:00+05:30`));

function setOnlineFlag(value: boolean) {
  Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => value });
}

beforeEach(() => {
  vi.useFakeTimers();
  at('13:30');
  shell = installFakeShell();
  shell.on('db_execute_raw', () => []);
  stream.connected = true;
  visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
  setOnlineFlag(true);
  processQueue.mockClear();
  setOnline.mockClear();
  useSyncStore.setState({ processQueue, setOnline, consecutiveFailures: 0 });
  localStorage.setItem('auth.token', 'owner-token');
  syncScheduler.setBillingActive(false);
  for (const fn of [sync.cleanup, sync.getPendingCount, sync.incrementalSync, online.fetchAndSyncPendingOnlineOrders, notify.playNotificationSound, notify.sendNewOrderAlert]) fn.mockClear();
});

afterEach(() => {
  syncScheduler.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeShell();
});

describe('tick interval', () => {
  it.each([
    ['stream up, 13:30, billing', true, '13:30', true, 900_000],
    ['stream up, 13:30, other screens', true, '13:30', false, 900_000],
    ['stream up, 16:00, billing', true, '16:00', true, 1_800_000],
    ['stream down, 20:00, other screens', false, '20:00', false, 450_000],
    ['stream down, 16:00', false, '16:00', false, 900_000],
    ['stream down, 21:59 is still peak', false, '21:59', true, 450_000],
    ['stream down, 22:00 is not peak', false, '22:00', true, 900_000],
    ['stream state unreadable counts as up', null, '13:30', false, 900_000],
  ] as const)('%s', (_name, connected, time, billing, expected) => {
    at(time);
    syncScheduler.setBillingActive(billing);
    expect(computeInterval(connected)).toBe(expected);
  });

  it('custom peak hours replace the default ones', () => {
    localStorage.setItem('tamrix.peak_hours', JSON.stringify([{ start: 8, end: 10 }]));
    at('13:30');
    expect(computeInterval(true)).toBe(1_800_000);
    at('09:15');
    expect(computeInterval(true)).toBe(900_000);
    localStorage.setItem('tamrix.peak_hours', '[]');
    at('13:30');
    expect(computeInterval(true)).toBe(900_000);
  });

  it('a hidden window ticks every 30 minutes, also in a peak hour', () => {
    visibility = 'hidden';
    syncScheduler.setBillingActive(true);
    expect(computeInterval(false)).toBe(SYNC_INTERVALS.BACKGROUND);
  });

  it.each([
    [1, 30_000],
    [2, 60_000],
    [3, 120_000],
    [4, 300_000],
    [9, 300_000],
  ])('after %i failure(s) the back-off lies in [2000, 2000 + %i)', (failures, cap) => {
    useSyncStore.setState({ consecutiveFailures: failures });
    vi.spyOn(Math, 'random').mockReturnValue(0);
    expect(computeInterval(true)).toBe(2_000);
    vi.spyOn(Math, 'random').mockReturnValue(0.999_999_9);
    expect(computeInterval(true)).toBe(cap - 1 + 2_000);
  });

  it('a low budget doubles the interval, at most 30 minutes', () => {
    localStorage.setItem('sync.nodeBudgetRemaining', '9999');
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    expect(computeInterval(false)).toBe(900_000);
    at('16:00');
    expect(computeInterval(true)).toBe(1_800_000);
    expect(log).toHaveBeenCalledWith('[Scheduler] Budget throttling active. Interval doubled.');
  });

  it('start ticks after the computed interval and keeps ticking', async () => {
    syncScheduler.setBillingActive(true);
    syncScheduler.start();
    expect(setOnline).toHaveBeenCalledWith(true);
    await vi.advanceTimersByTimeAsync(899_999);
    expect(sync.cleanup).toHaveBeenCalledTimes(1);
    expect(processQueue).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(processQueue).toHaveBeenCalledWith(false);
    await vi.advanceTimersByTimeAsync(900_000);
    expect(processQueue).toHaveBeenCalledTimes(2);
  });

  it('a tick does nothing offline, without a token or with an expired session', async () => {
    setOnlineFlag(false);
    expect(await syncScheduler.triggerManualSync()).toBe(true);
    setOnlineFlag(true);
    localStorage.removeItem('auth.token');
    await syncScheduler.triggerManualSync();
    expect(processQueue).not.toHaveBeenCalled();
  });

  it('stop leaves no timer and no listener', async () => {
    computeInterval(true); // stores today's budget record (jsdom's storage event is a timer of its own)
    await vi.advanceTimersByTimeAsync(0);
    const before = vi.getTimerCount();
    syncScheduler.start();
    syncScheduler.notifyQueueDirty();
    expect(vi.getTimerCount()).toBe(before + 2);
    syncScheduler.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.getTimerCount()).toBe(before);
    window.dispatchEvent(new Event('offline'));
    expect(setOnline).toHaveBeenCalledTimes(1); // only the start's own call
  });

  it('an owner signing in again on the same page after a sign-out starts the scheduler again', async () => {
    const { cloudSession } = await import('../session/sessionLinks');
    syncScheduler.start();
    cloudSession('stopBackgroundSync')();
    expect(syncScheduler.isRunning()).toBe(false);
    const { useAuthStore } = await import('../session/authStore');
    useAuthStore.getState().setOwnerToken('owner-token-2', null);
    expect(syncScheduler.isRunning()).toBe(true);
    processQueue.mockClear();
    await vi.advanceTimersByTimeAsync(SYNC_INTERVALS.BACKGROUND);
    expect(processQueue).toHaveBeenCalled();
  });
});

describe('write-triggered push, catch-up and visibility', () => {
  it('many writes lead to one push five minutes after the first', async () => {
    syncScheduler.start();
    stream.connected = true;
    for (let i = 0; i < 10; i++) {
      syncScheduler.notifyQueueDirty();
      await vi.advanceTimersByTimeAsync(6_000);
    }
    // 60 s have passed; the push is due at 300 s after the first write.
    await vi.advanceTimersByTimeAsync(239_999);
    expect(processQueue).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(sync.getPendingCount).toHaveBeenCalledTimes(1);
    expect(processQueue).toHaveBeenCalledTimes(1);
  });

  it('a write through the data bridge arms the push; nothing is pushed when the queue is empty', async () => {
    syncScheduler.start();
    sync.getPendingCount.mockResolvedValueOnce(0);
    const { database } = await import('../shell/bridge/dbBridge');
    await database.executeRaw('DELETE FROM sync_queue WHERE synced = 1');
    await vi.advanceTimersByTimeAsync(SYNC_INTERVALS.PUSH_DEBOUNCE);
    expect(sync.getPendingCount).toHaveBeenCalledTimes(1);
    expect(processQueue).not.toHaveBeenCalled();
  });

  it('catches up only when more than 60 s passed since the last sync', async () => {
    syncScheduler.start();
    await syncScheduler.triggerManualSync(); // lastSyncAt = now
    processQueue.mockClear();
    await vi.advanceTimersByTimeAsync(30_000);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(setOnline).toHaveBeenLastCalledWith(true);
    expect(processQueue).not.toHaveBeenCalled();
    expect(sync.incrementalSync).not.toHaveBeenCalled();

    await vi.advanceTimersByTimeAsync(90_000);
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(0);
    expect(processQueue).toHaveBeenCalledWith(false);
    expect(sync.incrementalSync).toHaveBeenCalledTimes(1);
  });

  it("the cloud gone at the network level takes the store offline, its first answer brings it back with a catch-up; the platform's events still count", async () => {
    const refused = { ok: false, status: 500, statusText: "Couldn't connect to server", headers: {}, data: { error: "Couldn't connect to server" } };
    shell.on('net_request', () => refused);
    at('14:30'); // well clear of the catch-up's minute since an earlier case's sync
    syncScheduler.start();
    expect(setOnline).toHaveBeenLastCalledWith(true);
    suspectCloudLoss(); // the event stream dropped
    await vi.advanceTimersByTimeAsync(UNREACHABLE_AFTER_MS - 1);
    expect(setOnline).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(setOnline).toHaveBeenLastCalledWith(false);

    // The platform's "online" does not outvote a cloud that does not answer.
    window.dispatchEvent(new Event('online'));
    expect(setOnline).toHaveBeenLastCalledWith(false);
    expect(processQueue).not.toHaveBeenCalled();

    shell.on('net_request', () => ({ ok: false, status: 401, statusText: 'Unauthorized', headers: { 'content-type': 'application/json' }, data: { error: 'no token' } }));
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
    expect(setOnline).toHaveBeenLastCalledWith(true);
    expect(processQueue).toHaveBeenCalledWith(false);
    expect(sync.incrementalSync).toHaveBeenCalledTimes(1);

    // Without any network the platform's word stands.
    setOnlineFlag(false);
    window.dispatchEvent(new Event('offline'));
    expect(setOnline).toHaveBeenLastCalledWith(false);
  });

  it('becoming visible ticks at once only after 10 minutes without a sync', async () => {
    syncScheduler.start();
    await syncScheduler.triggerManualSync();
    processQueue.mockClear();
    await vi.advanceTimersByTimeAsync(599_000);
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(processQueue).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2_000);
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(0);
    expect(processQueue).toHaveBeenCalledTimes(1);
  });

  it('a tick with the stream down runs the incoming-order check', async () => {
    stream.connected = false;
    await syncScheduler.triggerManualSync();
    expect(online.fetchAndSyncPendingOnlineOrders).toHaveBeenCalledTimes(1);
  });
});

describe('incoming-order fallback', () => {
  const pending = [
    { id: 'o1', order_number: 41, total_amount: 250, customer_id: 'c1', status: 'PENDING_ACCEPTANCE' },
    { id: 'o2', order_number: 42, total_amount: 90, customer_id: null, status: 'PENDING_ACCEPTANCE' },
  ];

  function scriptDatabase(orders: Record<string, unknown>[]) {
    shell.on('db_execute_raw', (args) => {
      const sql = String(args.sql);
      if (sql.startsWith('SELECT * FROM orders')) return orders;
      if (sql.includes('FROM order_items')) return [{ n: (args.params as unknown[])[0] === 'o1' ? 3 : 0 }];
      if (sql.includes('FROM customers')) return [{ name: 'Asha', phone: '9876543210' }];
      return [];
    });
  }

  it('announces one new order, then the list holds it', async () => {
    localStorage.setItem('auth.restaurant_id', '"r1"');
    localStorage.setItem('seen_pending_order_ids', JSON.stringify(['o2']));
    scriptDatabase(pending);
    await syncScheduler.checkNewOrders();
    const select = shell.argsOf('db_execute_raw').find((args) => String(args.sql).startsWith('SELECT * FROM orders'));
    expect(select?.params).toEqual(['PENDING_ACCEPTANCE', 'r1']);
    expect(notify.playNotificationSound).toHaveBeenCalledTimes(1);
    expect(notify.sendNewOrderAlert).toHaveBeenCalledWith(41, 3, 250, 'Asha', '9876543210');
    const alert = useAlertStore.getState();
    expect(alert.title).toBe('🔔 New Incoming Order');
    expect(alert.message).toBe('Order #41 is pending acceptance.');
    expect(alert.buttons.map((b) => b.text)).toEqual(['Decline', 'View Orders']);
    alert.buttons[1].onPress?.();
    expect(window.location.hash).toBe('#/orders');
    expect(JSON.parse(localStorage.getItem('seen_pending_order_ids')!)).toEqual(['o1', 'o2']);
  });

  it('announces several orders in one alert; an unreadable list counts as empty', async () => {
    localStorage.setItem('seen_pending_order_ids', '{broken');
    localStorage.setItem('auth.restaurant_id', 'restaurant_temp');
    scriptDatabase(pending);
    await syncScheduler.checkNewOrders();
    const select = shell.argsOf('db_execute_raw').find((args) => String(args.sql).startsWith('SELECT * FROM orders'));
    expect(select?.params).toEqual(['PENDING_ACCEPTANCE']);
    expect(notify.sendNewOrderAlert).toHaveBeenCalledWith(42, 1, 90, null, null);
    expect(useAlertStore.getState().title).toBe('🔔 2 New Incoming Orders');
    expect(useAlertStore.getState().message).toBe('You have 2 new orders waiting for acceptance.');
  });

  it('no pending orders empties the list; known ones raise no alert; hidden does nothing', async () => {
    localStorage.setItem('seen_pending_order_ids', JSON.stringify(['old']));
    scriptDatabase([]);
    await syncScheduler.checkNewOrders();
    expect(localStorage.getItem('seen_pending_order_ids')).toBe('[]');

    useAlertStore.getState().hideAlert();
    localStorage.setItem('seen_pending_order_ids', JSON.stringify(['o1', 'o2', 'gone']));
    scriptDatabase(pending);
    await syncScheduler.checkNewOrders();
    expect(notify.playNotificationSound).not.toHaveBeenCalled();
    expect(useAlertStore.getState().visible).toBe(false);
    expect(JSON.parse(localStorage.getItem('seen_pending_order_ids')!)).toEqual(['o1', 'o2']);

    visibility = 'hidden';
    online.fetchAndSyncPendingOnlineOrders.mockClear();
    await syncScheduler.checkNewOrders();
    expect(online.fetchAndSyncPendingOnlineOrders).not.toHaveBeenCalled();
  });

  it('markOrderAsSeen adds an id once', () => {
    syncScheduler.markOrderAsSeen('a');
    syncScheduler.markOrderAsSeen('a');
    syncScheduler.markOrderAsSeen('b');
    expect(JSON.parse(localStorage.getItem('seen_pending_order_ids')!)).toEqual(['a', 'b']);
  });
});
