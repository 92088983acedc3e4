// The interface in Chromium against the real program: the launch URL, a command round trip,
// core events on the page's stream, and the close sequence on SIGTERM.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';

import { TITLE, UNANSWERED_FLUSH_LOG, artifactsDir, openInterface, readLog, startStack } from './support.mjs';

// A release feed that offers the running version, so a check ends in "update-not-available".
async function startFeed() {
  const server = createServer((request, response) => {
    if (request.url.endsWith('/latest.yml')) {
      response.writeHead(200, { 'Content-Type': 'text/yaml' });
      response.end('version: 2.0.2\npath: Tamrix-Update-Setup.exe\nsha512: AAAA\n');
      return;
    }
    response.writeHead(404);
    response.end();
  });
  server.listen(0, '127.0.0.1');
  await new Promise((resolve) => server.once('listening', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/feed/`, close: () => server.close() };
}

// Subscribes the page to `event` through the shell internals; every message lands in window.__seen[event].
function subscribe(page, event) {
  return page.evaluate(async (name) => {
    const shell = window.__TAMRIX_INTERNALS__;
    window.__seen ??= {};
    window.__seen[name] = [];
    const handler = shell.transformCallback((message) => window.__seen[name].push(message));
    return shell.invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler });
  }, event);
}

test('the launch URL opens the interface, whose calls and events reach the core', async (t) => {
  const feed = await startFeed();
  t.after(() => feed.close());
  const { program, browser } = await startStack(t, { env: { TAMRIX_UPDATE_FEED_URL: feed.url } });

  const violations = [];
  browser.context.on('console', (message) => {
    if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
  });
  const page = await openInterface(browser.context, program);
  assert.equal(await page.title(), TITLE);
  const address = new URL(page.url());
  assert.deepEqual([address.origin, address.pathname, address.search], [program.origin, '/', ''], 'the token leaves the address bar');

  const version = await page.evaluate(() => window.__TAMRIX_INTERNALS__.invoke('app_get_version', {}));
  assert.equal(version, '2.0.2');

  const refused = await page.evaluate(() =>
    window.__TAMRIX_INTERNALS__.invoke('no_such_command', {}).then(() => 'resolved', (error) => error),
  );
  assert.equal(refused, 'command no_such_command not found');

  const config = await page.evaluate(() => window.__TAMRIX_INTERNALS__.config);
  assert.equal(config.updateFeedUrl, feed.url);
  assert.equal(config.localSubnet, '127.0.0');

  // Two pages, two streams: the core's event reaches both.
  const second = await openInterface(browser.context, program);
  const firstId = await subscribe(page, 'update-not-available');
  await subscribe(second, 'update-not-available');
  assert.equal(typeof firstId, 'number');

  const answer = await page.evaluate(() => window.__TAMRIX_INTERNALS__.invoke('updater_check_for_updates', {}));
  assert.deepEqual(answer, { success: true, updateInfo: null });
  // The program's own check 8 s after start sends the same event, so a slow run may see it too:
  // count what arrives, not that exactly one did.
  const seen = (view) => view.evaluate(() => window.__seen['update-not-available'].length);
  for (const view of [page, second]) {
    await view.waitForFunction(() => window.__seen['update-not-available'].length >= 1);
    const [message] = await view.evaluate(() => window.__seen['update-not-available']);
    assert.equal(message.event, 'update-not-available');
    assert.equal(message.payload, null);
  }

  // After unlisten the page hears nothing more.
  await page.evaluate(
    (eventId) => window.__TAMRIX_INTERNALS__.invoke('plugin:event|unlisten', { event: 'update-not-available', eventId }),
    firstId,
  );
  const [pageBefore, secondBefore] = [await seen(page), await seen(second)];
  await page.evaluate(() => window.__TAMRIX_INTERNALS__.invoke('updater_check_for_updates', {}));
  await second.waitForFunction((before) => window.__seen['update-not-available'].length > before, secondBefore);
  assert.equal(await seen(page), pageBefore);
  assert.deepEqual(violations, [], 'both content policies admit everything the interface loads');

  // By now the page has booted; keep a picture of what the launch URL shows.
  mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: join(artifactsDir, 'launch-page.png') });
});

test('unlisten releases the page\'s callback; a live subscription keeps its own', async (t) => {
  const { program, browser } = await startStack(t);
  const page = await openInterface(browser.context, program);
  await page.evaluate(async () => {
    const shell = window.__TAMRIX_INTERNALS__;
    const subscribe = async (name) => {
      const closure = { name, pad: new Array(1000).fill(name) };
      const fn = () => closure;
      const eventId = await shell.invoke('plugin:event|listen', { event: name, target: { kind: 'Any' }, handler: shell.transformCallback(fn) });
      return { ref: new WeakRef(fn), eventId };
    };
    const closed = await subscribe('closed-subscription');
    const kept = await subscribe('kept-subscription');
    await shell.invoke('plugin:event|unlisten', { event: 'closed-subscription', eventId: closed.eventId });
    window.__refs = { closed: closed.ref, kept: kept.ref };
  });
  // A full collection in a later task: only what something still holds survives it.
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const alive = await page.evaluate(() => ({ closed: window.__refs.closed.deref() !== undefined, kept: window.__refs.kept.deref() !== undefined }));
  assert.deepEqual(alive, { closed: false, kept: true });
});

test('SIGTERM runs the close sequence: the page is asked to flush, answers, and the program ends with 0', async (t) => {
  const { program, browser } = await startStack(t);

  const page = await openInterface(browser.context, program);
  await page.evaluate(async () => {
    const shell = window.__TAMRIX_INTERNALS__;
    window.__flush = { asked: 0, answer: 'none' };
    const handler = shell.transformCallback(() => {
      window.__flush.asked += 1;
      shell.invoke('app_send_sync_queue_flushed', {}).then(
        (value) => (window.__flush.answer = value),
        (error) => (window.__flush.answer = `rejected: ${error}`),
      );
    });
    await shell.invoke('plugin:event|listen', { event: 'flush-sync-queue', target: { kind: 'Any' }, handler });
  });

  const { code, signal } = await program.stop();

  assert.equal(signal, null);
  assert.equal(code, 0);
  // The answer left the core before it ended; the page may take a moment to read it.
  await page.waitForFunction(() => window.__flush.answer !== 'none', null, { timeout: 5000 }).catch(() => {});
  const flush = await page.evaluate(() => window.__flush);
  assert.equal(flush.asked, 1);
  assert.equal(flush.answer, null, 'the core answered the flush call');
  // The close waits up to 3 s for the page and logs it when that wait runs out; the answer ended it.
  assert.doesNotMatch(readLog(program.appData), UNANSWERED_FLUSH_LOG);
});
