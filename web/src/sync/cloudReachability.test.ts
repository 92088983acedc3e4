// The cloud's reachability on fake timers, over a fake shell whose relay answers as the core does:
// network-level failures (refused, timed out, no answer at all) for 15 s make it unreachable, an
// answer of any status makes it reachable, requests to other hosts do not count, and the probe
// runs only while requests fail.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import { D1_WORKER_URL } from '../shell/net/config';
import { fetchWithTimeout } from '../shell/net/fetchWithTimeout';
import { PROBE_INTERVAL_MS, UNREACHABLE_AFTER_MS, isCloudReachable, startCloudWatch, stopCloudWatch, suspectCloudLoss } from './cloudReachability';

const REFUSED = { ok: false, status: 500, statusText: "Couldn't connect to server", headers: {}, data: { error: "Couldn't connect to server" } };
const TIMED_OUT = { ok: false, status: 408, statusText: 'Request Timeout', headers: {}, data: { error: 'Operation timed out after 30000 milliseconds' } };
const UNAVAILABLE = { ok: false, status: 503, statusText: 'Service Unavailable', headers: { 'content-type': 'application/json' }, data: { error: 'maintenance' } };
const ANSWERED = { ok: true, status: 200, statusText: 'OK', headers: { 'content-type': 'application/json' }, data: { success: true } };

let shell: FakeShell;
let answer: unknown;
const changes: boolean[] = [];
const relayed = () => shell.argsOf('net_request').length;
const cloudRequest = (path = '/sync/pull') => fetchWithTimeout(`${D1_WORKER_URL}${path}`).catch(() => undefined);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  shell = installFakeShell();
  answer = REFUSED;
  shell.on('net_request', () => answer);
  changes.length = 0;
  startCloudWatch((reachable) => changes.push(reachable));
});

afterEach(() => {
  stopCloudWatch();
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeShell();
});

describe('cloud reachability', () => {
  it.each([
    ['refused', REFUSED],
    ['timed out in the core', TIMED_OUT],
  ])('%s for 15 s makes the cloud unreachable; its first answer makes it reachable and ends the probe', async (_case, failure) => {
    answer = failure;
    await cloudRequest();
    expect(isCloudReachable()).toBe(true);
    await vi.advanceTimersByTimeAsync(UNREACHABLE_AFTER_MS - 1);
    expect(isCloudReachable()).toBe(true);
    expect(relayed()).toBe(1 + Math.floor((UNREACHABLE_AFTER_MS - 1) / PROBE_INTERVAL_MS));
    await vi.advanceTimersByTimeAsync(1);
    expect(isCloudReachable()).toBe(false);
    expect(changes).toEqual([false]);

    // The probe goes on while unreachable; the first answer turns it round.
    answer = ANSWERED;
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
    expect(isCloudReachable()).toBe(true);
    expect(changes).toEqual([false, true]);
    const sent = relayed();
    await vi.advanceTimersByTimeAsync(10 * PROBE_INTERVAL_MS);
    expect(relayed()).toBe(sent);
    expect(shell.argsOf('net_request').at(-1)).toMatchObject({ params: { url: `${D1_WORKER_URL}/`, method: 'GET' } });
  });

  it('no answer at all (the page gives up first) counts as a network failure', async () => {
    shell.hold('net_request');
    void cloudRequest();
    // The request gives up at 30 s, each probe 5 s after it was sent.
    await vi.advanceTimersByTimeAsync(30_000 + UNREACHABLE_AFTER_MS + PROBE_INTERVAL_MS);
    expect(isCloudReachable()).toBe(false);
    expect(changes).toEqual([false]);
  });

  it('an HTTP error status is an answer: the cloud stays reachable and the probe stops', async () => {
    await cloudRequest();
    answer = UNAVAILABLE;
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
    const sent = relayed();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(relayed()).toBe(sent);
    expect(isCloudReachable()).toBe(true);
    expect(changes).toEqual([]);
  });

  it('an answer between failures starts the count again', async () => {
    stopCloudWatch();
    startCloudWatch((reachable) => changes.push(reachable));
    shell.on('net_request', (args) => ((args.params as { url: string }).url.endsWith('/') ? ANSWERED : REFUSED));
    await cloudRequest();
    await vi.advanceTimersByTimeAsync(PROBE_INTERVAL_MS);
    // The probe answered: a new run of failures starts with the next request.
    await vi.advanceTimersByTimeAsync(UNREACHABLE_AFTER_MS);
    await cloudRequest();
    expect(isCloudReachable()).toBe(true);
  });

  it('requests to the LAN hub or another host do not count', async () => {
    await fetchWithTimeout('http://192.168.1.20:8090/api/mesh/pull?since=0').catch(() => undefined);
    await fetchWithTimeout('https://bot.example.org/health').catch(() => undefined);
    await vi.advanceTimersByTimeAsync(UNREACHABLE_AFTER_MS * 2);
    expect(relayed()).toBe(2);
    expect(isCloudReachable()).toBe(true);
  });

  it('a hint (the event stream dropped) probes at once; an answer changes nothing', async () => {
    answer = ANSWERED;
    suspectCloudLoss();
    await vi.advanceTimersByTimeAsync(0);
    expect(relayed()).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(relayed()).toBe(1);
    expect(changes).toEqual([]);
  });

  it('stopping the watch ends the probe and forgets the verdict', async () => {
    await cloudRequest();
    await vi.advanceTimersByTimeAsync(UNREACHABLE_AFTER_MS);
    expect(isCloudReachable()).toBe(false);
    stopCloudWatch();
    expect(isCloudReachable()).toBe(true);
    const sent = relayed();
    await vi.advanceTimersByTimeAsync(60_000);
    await cloudRequest();
    expect(relayed()).toBe(sent + 1);
    expect(changes).toEqual([false]);
  });
});
