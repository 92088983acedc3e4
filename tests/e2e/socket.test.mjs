// The page's one WebSocket to the core, in Chromium against the real program: order across a
// savepoint write, a slow task that holds no query, the handshake's checks, a socket that drops
// mid-call, events on the socket, and a page that renders with every outside request refused.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { spawn } from 'node:child_process';
import { after, before, test } from 'node:test';

import { TOKEN, artifactsDir, openInterface, startStack, waitFor } from './support.mjs';

let stack;
let program;
let browser;
let page;
const pageRequests = [];

// Every socket the page opens, so a case can drop one from the page's side.
function recordSockets() {
  const Native = window.WebSocket;
  window.__sockets = [];
  window.__socketEvents = [];
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      window.__sockets.push(this);
      this.addEventListener('message', (message) => {
        const data = JSON.parse(message.data);
        if (typeof data.event === 'string') window.__socketEvents.push(data.event);
      });
    }
  };
}

const openSockets = () => page.evaluate(() => window.__sockets.filter((s) => s.readyState === 1).length);
const ipcPosts = () => pageRequests.filter((url) => new URL(url).pathname.startsWith('/ipc/')).length;

before(async () => {
  stack = await startStack(null);
  ({ program, browser } = stack);
  // Nothing may leave the machine: every request to another host is refused and logged.
  await browser.context.route('**/*', (route) => {
    const { hostname } = new URL(route.request().url());
    if (hostname === '127.0.0.1' || hostname === 'localhost') return route.continue();
    return route.abort('blockedbyclient');
  });
  browser.context.on('request', (request) => pageRequests.push(request.url()));
  await browser.context.addInitScript(recordSockets);
  page = await openInterface(browser.context, program);
  await waitFor(async () => (await openSockets()) === 1, { what: 'the page socket to open' });
});

after(() => stack?.stop());

test('the page renders with every outside request refused, on fonts of its own', async () => {
  await page.setViewportSize({ width: 1366, height: 768 });
  await page.waitForSelector('#root *', { timeout: 15000 });
  await page.evaluate(() => document.fonts.ready);
  // Faces load when text first needs them, which a busy machine may reach after `ready`.
  await page
    .waitForFunction(() => Array.from(document.fonts).some((f) => f.status === 'loaded'), null, { timeout: 15000 })
    .catch(() => {});
  const families = await page.evaluate(() => Array.from(document.fonts).filter((f) => f.status === 'loaded').map((f) => f.family));
  await page.screenshot({ path: `${artifactsDir}/socket-offline-first-screen.png` });
  const outside = pageRequests.filter((url) => !/^(https?|wss?):\/\/(127\.0\.0\.1|localhost)[:/]/.test(url) && !url.startsWith('data:'));
  assert.deepEqual(outside, [], 'no request leaves the machine');
  assert.ok(families.length > 0, 'the page loads its own fonts');
});

test('calls over the socket keep their order across a savepoint write, with no POST /ipc', async () => {
  const postsBefore = ipcPosts();
  const result = await page.evaluate(async () => {
    const invoke = window.__TAMRIX_INTERNALS__.invoke;
    // Sent back to back, not awaited one by one: the core must run them in this order.
    const calls = [
      invoke('db_execute_raw', { sql: 'SAVEPOINT socket_order', params: [] }),
      invoke('db_insert', { table: 'categories', data: { id: 'sock1', name: 'Soups', sort_order: 1 } }),
      invoke('db_update', { table: 'categories', id: 'sock1', data: { name: 'Soups and Salads' } }),
      invoke('db_query', { table: 'categories', options: { where: { id: 'sock1' } } }),
      invoke('db_execute_raw', { sql: 'RELEASE socket_order', params: [] }),
      invoke('db_query', { table: 'categories', options: { where: { id: 'sock1' } } }),
    ];
    return Promise.all(calls);
  });
  assert.equal(result[3][0].name, 'Soups and Salads');
  assert.equal(result[5][0].name, 'Soups and Salads');
  assert.equal(ipcPosts(), postsBefore, 'the calls went over the socket');
});

// A printer on loopback that never takes the connection: its listener's queue is full and its
// process never accepts, so the print waits for its connect time-out.
async function silentPrinter() {
  const child = spawn(process.execPath, [
    '-e',
    `const s = require('net').createServer().listen({ port: 0, host: '127.0.0.1', backlog: 1 }, () => {
       console.log(s.address().port);
       Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
     });`,
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => child.stdout.once('data', (data) => resolve(Number(String(data).trim()))));
  // Fill the accept queue, so a further connect gets no answer at all.
  const fillers = [];
  for (let i = 0; i < 4; i += 1) {
    const socket = net.connect(port, '127.0.0.1');
    socket.on('error', () => {});
    fillers.push(socket);
  }
  await new Promise((resolve) => setTimeout(resolve, 200));
  return {
    port,
    close() {
      for (const socket of fillers) socket.destroy();
      child.kill('SIGKILL');
    },
  };
}

test('a print to a printer that never answers holds none of 50 queries made meanwhile', async () => {
  const printer = await silentPrinter();
  try {
    const figures = await page.evaluate(async (port) => {
      const invoke = window.__TAMRIX_INTERNALS__.invoke;
      const config = { type: 'network', address: `127.0.0.1:${port}`, paperWidth: 80 };
      const started = performance.now();
      let printedAt = null;
      const print = invoke('printer_print', { config, content: 'KOT', logoBase64: null, options: null }).then(
        (value) => ((printedAt = performance.now() - started), value),
        (error) => ((printedAt = performance.now() - started), { error }),
      );
      const queries = [];
      for (let i = 0; i < 50; i += 1) queries.push(invoke('db_query', { table: 'categories', options: { limit: 1 } }));
      await Promise.all(queries);
      const queriesDone = performance.now() - started;
      const printed = await print;
      return { queriesDone, printedAt, printed };
    }, printer.port);
    assert.ok(figures.printedAt > figures.queriesDone, `the queries answered (${figures.queriesDone} ms) before the print (${figures.printedAt} ms)`);
    assert.equal(figures.printed.success, false, JSON.stringify(figures.printed));
  } finally {
    printer.close();
  }
});

// The handshake as a script sends it, with one thing wrong at a time.
function handshake(headers) {
  const { port } = new URL(program.origin);
  return new Promise((resolve, reject) => {
    const request = http.request({
      host: '127.0.0.1',
      port,
      path: '/__shell/ws',
      headers: {
        Connection: 'Upgrade',
        Upgrade: 'websocket',
        'Sec-WebSocket-Version': '13',
        'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
        Host: `127.0.0.1:${port}`,
        Origin: program.origin,
        'X-Tamrix-Token': TOKEN,
        ...headers,
      },
    });
    request.on('upgrade', (response, socket) => {
      socket.destroy();
      resolve(response.statusCode);
    });
    request.on('response', (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    request.on('error', reject);
    request.end();
  });
}

test('the socket refuses a wrong token, Origin or Host at the handshake', async () => {
  assert.equal(await handshake({}), 101);
  const { port } = new URL(program.origin);
  for (const wrong of [
    { 'X-Tamrix-Token': 'e2e-launch-token-0123456789abcdeX' },
    { Origin: 'http://127.0.0.1:1' },
    { Host: `localhost:${port}` },
  ]) {
    assert.equal(await handshake(wrong), 403, JSON.stringify(wrong));
  }
});

test('a socket that drops mid-call rejects that call; the next call goes over the new socket', async () => {
  const printer = await silentPrinter();
  try {
    const outcome = await page.evaluate(async (port) => {
      const invoke = window.__TAMRIX_INTERNALS__.invoke;
      const config = { type: 'network', address: `127.0.0.1:${port}`, paperWidth: 80 };
      let settled = 0;
      const pending = invoke('printer_print', { config, content: 'KOT', logoBase64: null, options: null }).then(
        (value) => ((settled += 1), { value }),
        (error) => ((settled += 1), { error: String(error) }),
      );
      await new Promise((resolve) => setTimeout(resolve, 100));
      window.__sockets.find((socket) => socket.readyState === 1).close();
      const first = await pending;
      // Give a late answer the chance to arrive twice.
      await new Promise((resolve) => setTimeout(resolve, 300));
      return { first, settled };
    }, printer.port);
    assert.match(outcome.first.error ?? '', /closed before printer_print answered/);
    assert.equal(outcome.settled, 1);
  } finally {
    printer.close();
  }
  await waitFor(async () => (await openSockets()) === 1, { what: 'the page socket to reopen' });
  const postsBefore = ipcPosts();
  const version = await page.evaluate(() => window.__TAMRIX_INTERNALS__.invoke('app_get_version', {}));
  assert.equal(typeof version, 'string');
  assert.equal(ipcPosts(), postsBefore, 'the call went over the new socket');
});

test('events arrive on the socket', async () => {
  const received = await page.evaluate(async () => {
    const internals = window.__TAMRIX_INTERNALS__;
    let resolveEvent;
    const arrived = new Promise((resolve) => (resolveEvent = resolve));
    const handler = internals.transformCallback((message) => resolveEvent(message.payload));
    await internals.invoke('plugin:event|listen', { event: 'update-error', target: { kind: 'Any' }, handler });
    // The check fails (no feed is reachable) and reports it as an update-error event.
    internals.invoke('updater_check_for_updates', {}).catch(() => {});
    return { payload: await arrived, onSocket: window.__socketEvents.includes('update-error') };
  });
  assert.equal(typeof received.payload.message, 'string');
  assert.ok(received.onSocket, 'the event came on the socket');
});
