// The host's guard: what lacks the token, names another origin or host, or comes from another
// origin's page gets 403 and runs nothing; an unknown command gets 404 naming it.
import assert from 'node:assert/strict';
import { request as httpRequest, createServer } from 'node:http';
import { test } from 'node:test';

import { TOKEN, ipc, openInterface, readLog, startProgram, startStack, waitFor } from './support.mjs';

// Raw HTTP, so that Host, Origin and the browser-only headers can be set at will.
function raw(program, { method = 'GET', path, headers = {}, body }) {
  const { hostname, port } = new URL(program.origin);
  return new Promise((resolve, reject) => {
    const request = httpRequest({ host: hostname, port, method, path, headers, setHost: false }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (text += chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, text }));
    });
    request.on('error', reject);
    if (body !== undefined) request.write(body);
    request.end();
  });
}

test('requests without the token, or naming another origin or host, get 403 and run nothing', async (t) => {
  const program = await startProgram();
  t.after(() => program.cleanup());
  const host = new URL(program.origin).host;
  const { port } = new URL(program.origin);
  const cookie = `tamrix_launch_${port}=${TOKEN}`;

  const cases = [
    ['no token', {}],
    ['wrong token', { 'X-Tamrix-Token': `${TOKEN}x` }],
    ['token of the wrong length', { 'X-Tamrix-Token': TOKEN.slice(1) }],
    ['cookie of another port', { Cookie: `tamrix_launch_1=${TOKEN}` }],
    ['foreign Origin', { 'X-Tamrix-Token': TOKEN, Origin: 'http://127.0.0.1:1' }],
    ['null Origin', { 'X-Tamrix-Token': TOKEN, Origin: 'null' }],
    ['localhost Origin', { 'X-Tamrix-Token': TOKEN, Origin: `http://localhost:${port}` }],
    ['foreign Host', { 'X-Tamrix-Token': TOKEN, Host: `evil.example:${port}` }],
    ['localhost Host', { 'X-Tamrix-Token': TOKEN, Host: `localhost:${port}` }],
    ['no Host', { 'X-Tamrix-Token': TOKEN }],
    ['cross-site fetch', { Cookie: cookie, 'Sec-Fetch-Site': 'cross-site' }],
    ['same-site fetch from another port', { Cookie: cookie, 'Sec-Fetch-Site': 'same-site' }],
  ];
  for (const [name, extra] of cases) {
    const headers = { Host: host, 'Content-Type': 'application/json', ...extra };
    if (name === 'no Host') delete headers.Host;
    const body = JSON.stringify({ level: 'INFO', message: `guard-probe ${name}` });
    const answer = await raw(program, { method: 'POST', path: '/ipc/app_log', headers, body });
    assert.equal(answer.status, 403, name);
    assert.equal(answer.headers['access-control-allow-origin'], undefined, name);
  }

  // The other doors are guarded the same way, the close included.
  for (const [method, path] of [
    ['GET', '/'],
    ['GET', '/index.html'],
    ['GET', '/__shell/internals.js'],
    ['GET', '/__shell/events'],
    ['POST', '/__shell/close'],
    ['GET', '/__shell/launch?token=wrong-token-0123456789'],
    ['GET', '/no/such/file'],
  ]) {
    const answer = await raw(program, { method, path, headers: { Host: host } });
    assert.equal(answer.status, 403, `${method} ${path}`);
  }

  // The same call with the token and our own origin runs; none of the refused ones did.
  const good = await raw(program, {
    method: 'POST',
    path: '/ipc/app_log',
    headers: { Host: host, Origin: program.origin, Cookie: cookie, 'Sec-Fetch-Site': 'same-origin' },
    body: JSON.stringify({ level: 'INFO', message: 'guard-probe allowed' }),
  });
  assert.equal(good.status, 200);
  const log = await waitFor(() => (readLog(program.appData).includes('guard-probe allowed') ? readLog(program.appData) : ''));
  assert.ok(!log.includes('guard-probe '.concat('no token')));
  assert.equal(log.match(/guard-probe/g).length, 1, 'only the allowed call ran');
  assert.equal(program.child.exitCode, null, 'the refused close did not end the program');
});

test('an unknown command gets 404 naming it; undecodable arguments get 400', async (t) => {
  const program = await startProgram();
  t.after(() => program.cleanup());

  assert.deepEqual(await ipc(program, 'db_querry', { table: 'orders' }), {
    status: 404,
    body: 'command db_querry not found',
  });
  const undecodable = await ipc(program, 'db_query', { table: 5 });
  assert.equal(undecodable.status, 400);
  assert.equal(typeof undecodable.body, 'string');
  assert.match(undecodable.body, /table/);
  const rejected = await ipc(program, 'db_query', { table: 'no_such_table' });
  assert.equal(rejected.status, 500);
  assert.equal(typeof rejected.body, 'string');
});

test("a page of another origin cannot reach the core, even with the browser's cookie", async (t) => {
  const { program, browser } = await startStack(t);
  // The other origin: another port of this same machine, so the browser counts it as the same site.
  const other = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!doctype html><title>elsewhere</title>');
  });
  other.listen(0, '127.0.0.1');
  await new Promise((resolve) => other.once('listening', resolve));
  t.after(() => other.close());

  await openInterface(browser.context, program); // the browser now holds the launch cookie
  const page = await browser.context.newPage();
  // What became of each request to the program: its status, or why the browser dropped it.
  const outcomes = new Map();
  page.on('response', (response) => {
    if (response.url().startsWith(program.origin)) outcomes.set(new URL(response.url()).pathname, response.status());
  });
  page.on('requestfailed', (request) => {
    const path = new URL(request.url()).pathname;
    if (request.url().startsWith(program.origin) && !outcomes.has(path)) outcomes.set(path, request.failure().errorText);
  });
  await page.goto(`http://127.0.0.1:${other.address().port}/`);

  const outcome = await page.evaluate(async (origin) => {
    const result = {};
    // A simple request needs no preflight, so the browser sends it as it is.
    await fetch(`${origin}/ipc/app_log`, {
      method: 'POST',
      mode: 'no-cors',
      credentials: 'include',
      body: JSON.stringify({ level: 'INFO', message: 'guard-probe foreign page' }),
    }).catch(() => undefined);
    result.script = await new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = `${origin}/__shell/internals.js`;
      script.onload = () => resolve('loaded');
      script.onerror = () => resolve('refused');
      document.head.append(script);
    });
    result.internals = typeof window.__TAMRIX_INTERNALS__;
    return result;
  }, program.origin);

  assert.deepEqual(outcome, { script: 'refused', internals: 'undefined' });
  await waitFor(() => outcomes.has('/ipc/app_log') && outcomes.has('/__shell/internals.js'), { what: 'both requests' });
  assert.equal(outcomes.get('/ipc/app_log'), 403);
  // Chromium hides the 403 of a refused script behind its opaque-response blocking; a script
  // that had been served would have loaded.
  assert.ok([403, 'net::ERR_BLOCKED_BY_ORB'].includes(outcomes.get('/__shell/internals.js')));
  // Give a call that slipped through time to show up in the log, then look.
  await ipc(program, 'app_log', { level: 'INFO', message: 'guard-probe marker' });
  const log = readLog(program.appData);
  assert.ok(log.includes('guard-probe marker'));
  assert.ok(!log.includes('guard-probe foreign page'));
});
