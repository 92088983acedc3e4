// The sync worker client in the real program against the cloud stand-in: requests leave through
// the core's `net_request` relay with every header, pulls are signed so the stand-in accepts
// them, a stand-in clock five minutes ahead is corrected by one re-signed retry, an unknown token
// expires the session, and an assigned node outside the allow-list falls back to the primary.
import assert from 'node:assert/strict';
import { createHash, createHmac } from 'node:crypto';
import { test } from 'node:test';

import { openInterface, startStack } from './support.mjs';

// Each case has an owner token of its own (see `startCase`).
const ownerToken = (name) => `e2e-sync-owner-token-${name}`;
const RESTAURANT = 'r-e2e';
const PULL = '/sync/pull?since=0&tables=orders,tables&restaurant_id=r-e2e';

async function control(cloud, path, body) {
  const response = await fetch(`${cloud.url}/__control/${path}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  assert.equal(response.status, 200, `control ${path}`);
}

async function seed(cloud, token) {
  await control(cloud, 'reset');
  await control(cloud, 'sync', {
    tokens: { [token]: RESTAURANT },
    restaurants: [{ id: RESTAURANT, name: 'Spice Route', gst_number: '29ABCDE1234F1Z5' }],
    features: { [RESTAURANT]: { crmModule: false } },
    rows: {
      orders: [{ id: 'o1', restaurant_id: RESTAURANT, order_number: 1001, status: 'PAID', total_amount: 420 }],
      tables: [{ id: 't1', restaurant_id: RESTAURANT, name: 'T1', capacity: 4 }],
    },
  });
}

/**
 * Runs one call of the page's sync worker client, found in the preloaded module of the cloud
 * clients by its shape (get, post and patch, no put), and answers {value} or {error}.
 */
function d1(page, verb, path, body, { uncorrectedClock = false } = {}) {
  return page.evaluate(
    async ({ verb, path, body, uncorrectedClock }) => {
      const link = document.querySelector('link[rel="modulepreload"][href*="assets/api-"]');
      if (!link) throw new Error('the page does not preload the cloud clients');
      const module = await import(link.href);
      const client = Object.values(module).find(
        (value) => typeof value?.get === 'function' && typeof value?.patch === 'function' && value.put === undefined,
      );
      if (!client) throw new Error('the cloud clients module exports no sync worker client');
      // Every cloud answer records the cloud's clock, the page's own background requests too: a
      // call meant to go out on the terminal's own clock forgets it only while it signs (the call
      // reads the clock before its first await) and puts it back in the same tick, so a background
      // request waiting to retry a refusal for drift still re-signs on the corrected clock.
      const driftKey = 'sync.clock_drift';
      const drift = uncorrectedClock ? localStorage.getItem(driftKey) : null;
      if (uncorrectedClock) localStorage.removeItem(driftKey);
      const call = client[verb](path, body);
      if (drift !== null && localStorage.getItem(driftKey) === null) localStorage.setItem(driftKey, drift);
      try {
        return { value: await call };
      } catch (error) {
        return { error: error instanceof Error ? error.message : String(error) };
      }
    },
    { verb, path, body, uncorrectedClock },
  );
}

function sessionExpired(page) {
  return page.evaluate(async () => {
    const link = document.querySelector('link[rel="modulepreload"][href*="authStore"]');
    const module = await import(link.href);
    const store = Object.values(module).find((value) => typeof value?.getState?.()?.setSessionExpired === 'function');
    return store.getState().sessionExpired;
  });
}

function signIn(page, token) {
  return page.evaluate(
    ({ token, restaurant }) => {
      localStorage.setItem('auth.token', token);
      localStorage.setItem('restaurant.id', restaurant);
      localStorage.removeItem('sync.clock_drift');
    },
    { token, restaurant: RESTAURANT },
  );
}

/**
 * Starts a case: the page signed out, the stand-in reset and seeded with the case's own token,
 * then the page signed in (with `signedIn`, else that token). The page's background requests of
 * the case before (the order stream, the tables and features fetches) can be answered after the
 * reset, which no longer knows their token; the page takes such a refusal as the end of the
 * session only while the refused token is the one signed in, so it holds none during the reset
 * and another one after it.
 */
async function startCase(page, cloud, seeded, signedIn = seeded) {
  await page.evaluate(() => localStorage.removeItem('auth.token'));
  await seed(cloud, seeded);
  await signIn(page, signedIn);
}

function expectedSignature(token, timestamp, path, body) {
  const key = createHash('sha256').update(token, 'utf8').digest('hex');
  return createHmac('sha256', key).update(`${timestamp}:${path}:${body}`, 'utf8').digest('hex');
}

test('the sync worker client through the real program', async (t) => {
  const { cloud, program, browser } = await startStack(t, { cloud: true });
  const page = await openInterface(browser.context, program);

  await t.test('"/restaurant" and a signed pull pass through net_request with every header', async () => {
    const token = ownerToken('headers');
    await startCase(page, cloud, token);

    const restaurant = await d1(page, 'get', '/restaurant');
    assert.deepEqual(restaurant.value?.data, { id: RESTAURANT, name: 'Spice Route', gst_number: '29ABCDE1234F1Z5' });
    const pulled = await d1(page, 'get', PULL);
    assert.deepEqual(
      [pulled.value?.orders?.map((row) => row.id), pulled.value?.tables?.map((row) => row.id), pulled.value?.hasMore],
      [['o1'], ['t1'], false],
    );
    assert.deepEqual(pulled.value.featureFlags, { crmModule: false });

    const [restaurantRequest] = cloud.requests('/restaurant');
    // The page's own background pulls (the order stream's fast pull) may come first: take this one.
    const pullRequest = cloud.requests('/sync/pull').find((entry) => entry.query.tables === 'orders,tables');
    for (const entry of [restaurantRequest, pullRequest]) {
      assert.equal(entry.headers.authorization, `Bearer ${token}`);
      assert.equal(entry.headers['content-type'], 'application/json');
      assert.equal(entry.headers['x-restaurant-id'], RESTAURANT);
    }
    assert.equal(restaurantRequest.headers['x-sync-signature'], undefined);
    assert.deepEqual(pullRequest.query, { since: '0', tables: 'orders,tables', restaurant_id: RESTAURANT });
    const timestamp = pullRequest.headers['x-sync-timestamp'];
    assert.match(timestamp, /^\d+$/);
    assert.equal(pullRequest.headers['x-sync-signature'], expectedSignature(token, timestamp, '/sync/pull', ''));

    const pushed = await d1(page, 'post', '/sync/push', { changes: { orders: [{ id: 'o2', operation: 'CREATE', total_amount: 99 }] } });
    assert.deepEqual(pushed.value, { success: true, accepted: 1 });
    const [pushRequest] = cloud.requests('/sync/push');
    assert.equal(
      pushRequest.headers['x-sync-signature'],
      expectedSignature(token, pushRequest.headers['x-sync-timestamp'], '/sync/push', pushRequest.rawBody),
    );
  });

  await t.test('a stand-in clock five minutes ahead: the first pull is refused for drift, the retry passes', async () => {
    await startCase(page, cloud, ownerToken('clock'));
    await control(cloud, 'clock', { skewMs: 5 * 60_000 });

    const pulled = await d1(page, 'get', PULL, undefined, { uncorrectedClock: true });
    assert.deepEqual(pulled.value?.orders?.map((row) => row.id), ['o1']);
    const [refused, retried] = cloud.requests('/sync/pull').filter((entry) => entry.query.tables === 'orders,tables');
    assert.deepEqual([refused.status, retried.status], [401, 200]);
    const corrected = Number(retried.headers['x-sync-timestamp']) - Number(refused.headers['x-sync-timestamp']);
    assert.ok(corrected > 290_000, `the retry's timestamp moved ${corrected} ms`);
    assert.equal(await sessionExpired(page), false);
  });

  await t.test('an unknown token expires the session', async () => {
    await startCase(page, cloud, ownerToken('unknown'), 'revoked-owner-token');

    const refused = await d1(page, 'get', PULL);
    assert.equal(
      refused.error,
      'Authentication failed (401): D1 error: 401 — Invalid token. Your session token may be invalid or expired on this machine.',
    );
    assert.equal(cloud.requests('/sync/pull').filter((entry) => entry.query.tables === 'orders,tables').length, 1);
    assert.equal(await sessionExpired(page), true);
    await page.evaluate(async () => {
      const link = document.querySelector('link[rel="modulepreload"][href*="authStore"]');
      const module = await import(link.href);
      Object.values(module).find((value) => typeof value?.getState?.()?.setSessionExpired === 'function').getState().setSessionExpired(false);
    });
  });

  await t.test('an assigned node outside the allow-list falls back to the primary', async () => {
    await startCase(page, cloud, ownerToken('node'));
    await page.evaluate(() => {
      localStorage.setItem('auth.assigned_node_url', 'https://sync-node-7.example.net/');
      localStorage.setItem('auth.assignedNodeUrl', 'https://sync-node-7.example.net');
    });

    const messages = [];
    const onConsole = (message) => messages.push(message.text());
    page.on('console', onConsole);
    const restaurant = await d1(page, 'get', '/restaurant');
    page.off('console', onConsole);
    assert.equal(restaurant.value?.data?.id, RESTAURANT);
    assert.equal(cloud.requests('/restaurant').length, 1);
    // The core's allow-list refused the node and the call fell back; the page's own background pull
    // may fall back in the same moment, so each logged line is that fallback and nothing else.
    const fallback = `[d1Client] Assigned node https://sync-node-7.example.net failed, falling back to primary D1 worker ${cloud.url}...`;
    const logged = messages.filter((text) => text.startsWith('[d1Client]'));
    assert.ok(logged.length >= 1, 'the fallback is logged');
    assert.deepEqual([...new Set(logged)], [fallback]);
    assert.deepEqual(
      await page.evaluate(() => [localStorage.getItem('auth.assigned_node_url'), localStorage.getItem('auth.assignedNodeUrl')]),
      [null, null],
    );
  });
});
