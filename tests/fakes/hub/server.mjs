/*
 * Stand-in for a Cashier Hub (another terminal's LAN hub) on a chosen loopback address, port 8090
 * by default, speaking the hub's wire format:
 *   GET  /api/mesh/ping               {success: true, node, timestamp}, with the CORS headers and X-Mesh-Exchange
 *   GET  /api/mesh/pull?since=<ms>    {success, exchange, orders, orderItems, timestamp}: rows whose
 *                                     updated_at is after `since`, oldest first
 *   POST /api/mesh/push {orders, orderItems}
 *                                     {success: true, exchange}; keeps each row whose id it does not hold
 * "exchange" says, as the hub does, that it takes the starting points of changes (`base_columns`).
 * Pull and push need the pairing token in "x-mesh-auth-token" or "authorization: Bearer <token>";
 * anything else answers 401 {success: false, error: "Unauthorized"}.
 *
 * Scripted in process (no control routes: tests run in the same process):
 *   const hub = await startHubFake({ host: '127.0.0.7', token: 'pair-1', node: 'Tamrix-Cashier-Hub' });
 *   hub.seed({ orders: [...], orderItems: [...] }); hub.requests(); hub.held(); await hub.close();
 * From a shell:  node tests/fakes/hub/server.mjs [--host 127.0.0.7] [--port 8090] [--token T]
 */
import http from 'node:http';
import { pathToFileURL } from 'node:url';

const RealDate = globalThis.Date;
const BODY_LIMIT = 20 * 1024 * 1024;
/** The exchange the hub takes: starting points of changes. */
const EXCHANGE = 2;
const CORS = { 'access-control-allow-origin': '*', 'access-control-allow-methods': 'GET, OPTIONS' };

function sendJson(response, status, body, headers = {}) {
  response.writeHead(status, { 'content-type': 'application/json', ...headers });
  response.end(JSON.stringify(body));
}

function tokenOf(headers) {
  const direct = headers['x-mesh-auth-token'];
  if (typeof direct === 'string' && direct !== '') return direct;
  const bearer = /^Bearer (.+)$/.exec(String(headers.authorization ?? ''));
  return bearer ? bearer[1] : '';
}

/** Starts the stand-in; `node` lets a test pose as some other service on the port. */
export async function startHubFake({ host = '127.0.0.7', port = 8090, token = 'hub-pairing-token', node = 'Tamrix-Cashier-Hub' } = {}) {
  const orders = new Map();
  const orderItems = new Map();
  const log = [];
  let pairingToken = token;

  const server = http.createServer((request, response) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size <= BODY_LIMIT) chunks.push(chunk);
    });
    request.on('end', () => {
      const url = new URL(request.url ?? '/', `http://${host}`);
      const text = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try {
        body = text === '' ? null : JSON.parse(text);
      } catch {
        body = text;
      }
      log.push({ method: request.method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: request.headers, body });
      if (size > BODY_LIMIT) return sendJson(response, 413, { success: false, error: 'Payload too large' });
      if (url.pathname === '/api/mesh/ping') {
        if (request.method === 'OPTIONS') {
          response.writeHead(200, CORS);
          return response.end();
        }
        return sendJson(response, 200, { success: true, node, timestamp: RealDate.now() }, { ...CORS, 'X-Mesh-Exchange': String(EXCHANGE) });
      }
      if (url.pathname !== '/api/mesh/pull' && url.pathname !== '/api/mesh/push') return sendJson(response, 404, { success: false, error: 'Not found' });
      if (request.method === 'OPTIONS') {
        response.writeHead(403);
        return response.end();
      }
      if (tokenOf(request.headers) !== pairingToken) return sendJson(response, 401, { success: false, error: 'Unauthorized' });
      if (url.pathname === '/api/mesh/pull' && request.method === 'GET') {
        const since = Number(url.searchParams.get('since') ?? 0) || 0;
        const newer = (rows) => [...rows.values()].filter((row) => Number(row.updated_at ?? 0) > since).sort((a, b) => a.updated_at - b.updated_at);
        return sendJson(response, 200, { success: true, exchange: EXCHANGE, orders: newer(orders), orderItems: newer(orderItems), timestamp: RealDate.now() });
      }
      if (url.pathname === '/api/mesh/push' && request.method === 'POST') {
        if (body === null || typeof body !== 'object') return sendJson(response, 400, { success: false, error: 'Invalid JSON body' });
        for (const row of Array.isArray(body.orders) ? body.orders : []) if (!orders.has(row.id)) orders.set(row.id, row);
        for (const row of Array.isArray(body.orderItems) ? body.orderItems : []) if (!orderItems.has(row.id)) orderItems.set(row.id, row);
        return sendJson(response, 200, { success: true, exchange: EXCHANGE });
      }
      return sendJson(response, 405, { success: false, error: 'Method not allowed' });
    });
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });

  return {
    host,
    port,
    url: `http://${host}:${port}`,
    /** Rows the hub holds before any push; updated_at defaults to now. */
    seed({ orders: seededOrders = [], orderItems: seededItems = [] } = {}) {
      for (const row of seededOrders) orders.set(row.id, { updated_at: RealDate.now(), ...row });
      for (const row of seededItems) orderItems.set(row.id, { updated_at: RealDate.now(), ...row });
    },
    setToken(next) {
      pairingToken = next;
    },
    /** Every request so far; with `path`, only those to it. */
    requests: (path) => (path ? log.filter((entry) => entry.path === path) : [...log]),
    held: () => ({ orders: [...orders.values()], orderItems: [...orderItems.values()] }),
    reset() {
      orders.clear();
      orderItems.clear();
      log.length = 0;
      pairingToken = token;
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const arg = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 ? process.argv[at + 1] : fallback;
  };
  const hub = await startHubFake({ host: arg('--host', '127.0.0.7'), port: Number(arg('--port', 8090)), token: arg('--token', 'hub-pairing-token') });
  console.log(`Hub stand-in listening on ${hub.url}`);
}
