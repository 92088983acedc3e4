// The cloud order event stream and the order notification against the real program, aimed at
// the cloud stand-in: a signed-in page opens one stream with its restaurant and token, comes
// back after a jittered wait when the stream ends, opens none with an offline token, and never
// lets the token into a log; with notifications granted, a new order shows one.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { evaluateWithExports, openInterface, readLog, startStack, waitFor } from './support.mjs';

const RESTAURANT_ID = 'rest-e2e-stream';
const TOKEN = 'e2e-stream-token-7f3a9c';

async function control(cloud, path, body) {
  const response = await fetch(`${cloud.url}/__control/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  assert.ok(response.ok, `control ${path}: ${response.status}`);
  return response.json();
}

const streamRequests = (cloud) => cloud.requests('/sse');

/**
 * Seeds the owner session the way a sign-in leaves it, and reloads so the start-up uses it. The
 * page's own start-up ends first, so it cannot pick the session up half-way and open a stream of
 * its own just before the reload.
 */
async function seedSession(page, token) {
  await page.waitForFunction(() => window.__desktop_socketService__?.isInitialized === true, null, { timeout: 20000 });
  await page.evaluate(
    ({ token, restaurantId }) => {
      localStorage.setItem('auth.token', token);
      localStorage.setItem('auth.restaurant_id', restaurantId);
      localStorage.setItem('restaurant.id', restaurantId);
    },
    { token, restaurantId: RESTAURANT_ID },
  );
  await page.reload({ waitUntil: 'load' });
}

/** The page's stream client as the test reads it. */
function streamState(page) {
  return page.evaluate(() => {
    const service = window.__desktop_socketService__;
    if (!service) return null;
    return {
      connected: service.isConnected(),
      hasStream: service.eventSource !== null,
      reconnectPending: service.reconnectTimer !== null,
      initialized: service.isInitialized,
      connecting: service.isConnecting,
    };
  });
}

// Records every notification the page creates, and whether the browser showed it.
function recordNotifications() {
  const shown = [];
  window.__shownNotifications = shown;
  const Original = window.Notification;
  if (!Original) return;
  window.Notification = new Proxy(Original, {
    construct(target, args) {
      const notification = Reflect.construct(target, args);
      const entry = { title: args[0], body: args[1]?.body, outcome: 'pending' };
      shown.push(entry);
      notification.addEventListener('show', () => (entry.outcome = 'show'));
      notification.addEventListener('error', () => (entry.outcome = 'error'));
      return notification;
    },
    get(target, name) {
      const value = target[name];
      return typeof value === 'function' ? value.bind(target) : value;
    },
  });
}

test('the order event stream and order notifications', async (t) => {
  const { cloud, program, browser } = await startStack(t, {
    cloud: true,
    beforeProgram: async ({ cloud }) => {
      await control(cloud, 'sse/session', { restaurantId: RESTAURANT_ID, token: TOKEN });
      // The sync worker knows the session too: the page's start-up pulls with it, and a refused token
      // would expire the session, which keeps the stream closed.
      await control(cloud, 'sync', { tokens: { [TOKEN]: RESTAURANT_ID }, restaurants: [{ id: RESTAURANT_ID, name: 'Stream Kitchen' }] });
    },
  });

  await browser.context.grantPermissions(['notifications'], { origin: program.origin });
  await browser.context.addInitScript(recordNotifications);
  const page = await openInterface(browser.context, program);
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  // The page runs on the test's clock from the session's load on (time flows as usual), so a case
  // can run out every timer the page sets instead of waiting for it.
  await page.clock.install();
  // Stamps, on the page's own clock, each back-off the page schedules and each stream it opens, so
  // a wait is measured on the clock that runs it out, whatever the machine's load.
  await page.addInitScript(() => {
    window.__streamClock = [];
    const log = console.log.bind(console);
    console.log = (...args) => {
      const scheduled = /^\[SocketService\] Reconnecting in (\d+) ms$/.exec(String(args[0]));
      if (scheduled) window.__streamClock.push({ scheduled: Number(scheduled[1]), at: Date.now() });
      log(...args);
    };
    const NativeEventSource = window.EventSource;
    window.EventSource = class extends NativeEventSource {
      constructor(...args) {
        super(...args);
        window.__streamClock.push({ opened: true, at: Date.now() });
      }
    };
  });
  await seedSession(page, TOKEN);

  await t.test('a signed-in page opens one stream with its restaurant and token', async () => {
    await waitFor(async () => (await streamState(page))?.connected, { timeout: 20000, what: 'the open stream' });
    // Nothing else follows: one page, one stream. Past the connect time-out (10 s), the timer an
    // opening stream sets; another stream would replace the service's one at once.
    await page.evaluate(() => {
      window.__firstStream = window.__desktop_socketService__.eventSource;
    });
    await page.clock.runFor(11000);
    assert.equal(await page.evaluate(() => window.__desktop_socketService__.eventSource === window.__firstStream), true);
    const requests = streamRequests(cloud);
    assert.equal(requests.length, 1, `${JSON.stringify(requests.map(({ status, time }) => [status, time]))}\n${consoleLines.join('\n')}`);
    assert.deepEqual(requests[0].query, { restaurantId: RESTAURANT_ID, token: TOKEN });
    assert.equal(requests[0].status, 200);
    assert.equal(requests[0].method, 'GET');
    assert.equal(requests[0].headers.accept, 'text/event-stream');
  });

  await t.test('a frame pushed to the restaurant reaches the page as a message', async () => {
    const { delivered } = await control(cloud, 'sse/push', {
      restaurantId: RESTAURANT_ID,
      event: 'SYNC_UPDATE',
      data: { type: 'SYNC_UPDATE', table: 'orders' },
    });
    assert.equal(delivered, 1);
    await waitFor(() => consoleLines.some((line) => line === '[SocketService] Stream message: SYNC_UPDATE'), {
      what: 'the message in the page',
    });
  });

  await t.test('an ended stream comes back after a jittered wait', async () => {
    // The browser's own retry is refused once, so the page's back-off has to bring it back. The
    // page's clock stands still meanwhile: the wait runs out only when the case moves it, so the
    // moment the new stream opens is exact on the page's clock, whatever the machine's load.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await control(cloud, 'fault', { path: '/sse', status: 503, times: 1 });
    const before = streamRequests(cloud).length;
    const linesBefore = consoleLines.length;
    assert.deepEqual(await control(cloud, 'sse/end', { restaurantId: RESTAURANT_ID }), { ended: 1 });

    const reconnecting = /^\[SocketService\] Reconnecting in (\d+) ms$/;
    const scheduledLines = () => consoleLines.slice(linesBefore).map((line) => reconnecting.exec(line)).filter(Boolean);
    await waitFor(() => scheduledLines().length > 0, { timeout: 20000, what: 'the back-off after the refused retry' });
    const [refused] = streamRequests(cloud).slice(before);
    assert.equal(refused.status, 503);
    assert.equal(refused.fault, true);
    // The wait the page chose lies on the first step of the back-off.
    const wait = Number(scheduledLines()[0][1]);
    assert.ok(wait >= 500 && wait < 2500, `wait ${wait}`);

    // Nothing reopens before the wait has run out on the page's clock, and the new stream opens
    // the moment it has.
    await page.clock.runFor(wait - 1);
    const opensAfter = (stamps, index) => stamps.findIndex((stamp, i) => i > index && stamp.opened);
    let stamps = await page.evaluate(() => window.__streamClock);
    const scheduledAt = stamps.findLastIndex((stamp) => stamp.scheduled === wait);
    assert.ok(scheduledAt >= 0, JSON.stringify(stamps));
    assert.equal(opensAfter(stamps, scheduledAt), -1, JSON.stringify(stamps));
    await page.clock.runFor(1);
    await waitFor(() => streamRequests(cloud).length >= before + 2, { timeout: 20000, what: 'the reconnect' });
    await waitFor(async () => (await streamState(page))?.connected, { timeout: 10000, what: 'the stream open again' });
    stamps = await page.evaluate(() => window.__streamClock);
    assert.equal(stamps[opensAfter(stamps, scheduledAt)].at - stamps[scheduledAt].at, wait, JSON.stringify(stamps));
    assert.equal(scheduledLines().length, 1, consoleLines.join('\n'));
    const reopened = streamRequests(cloud)[before + 1];
    assert.equal(reopened.status, 200);
    assert.deepEqual(reopened.query, { restaurantId: RESTAURANT_ID, token: TOKEN });
    assert.ok(reopened.time >= refused.time);
    await page.clock.resume();
  });

  await t.test('with notifications granted a new order shows one notification, a repeat none', async () => {
    // The service's instance the page loaded at start-up, in whichever chunk the build put it.
    const shown = await evaluateWithExports(page, async (exports) => {
      const service = exports.find((value) => typeof value?.sendNewOrderAlert === 'function');
      if (!service) throw new Error('the notification service was not loaded at start-up');
      service.sendNewOrderAlert(42, 3, 449.6, 'Asha', '9876543210');
      service.sendNewOrderAlert(42, 3, 449.6, 'Asha', '9876543210');
      await new Promise((resolve) => setTimeout(resolve, 500));
      return window.__shownNotifications;
    });
    assert.equal(shown.length, 1, JSON.stringify(shown));
    assert.equal(shown[0].title, '🔔 New Order Received!');
    assert.equal(shown[0].body, 'Order #42 — 3 item(s) — ₹450 | Customer: Asha (9876543210)');
    assert.notEqual(shown[0].outcome, 'error');
  });

  await t.test('an offline token opens no stream and schedules nothing', async () => {
    const before = streamRequests(cloud).length;
    await seedSession(page, 'offline_1765600000000');
    await waitFor(async () => (await streamState(page))?.initialized, { timeout: 20000, what: 'the stream client started' });
    // Past the longest reconnect wait (30 s): a stream opens synchronously when its timer fires,
    // so the state read right after shows any attempt.
    await page.clock.runFor(31000);
    assert.deepEqual(await streamState(page), {
      connected: false,
      hasStream: false,
      reconnectPending: false,
      initialized: true,
      connecting: false,
    });
    assert.equal(streamRequests(cloud).length, before);
  });

  await t.test('the token appears in no log, only the base address does', async () => {
    assert.ok(consoleLines.includes(`[SocketService] Connecting to ${cloud.url}/sse`), consoleLines.join('\n'));
    assert.deepEqual(consoleLines.filter((line) => line.includes(TOKEN)), []);
    assert.ok(!readLog(program.appData).includes(TOKEN));
    assert.ok(!program.output().stdout.includes(TOKEN) && !program.output().stderr.includes(TOKEN));
  });
});
