/*
 * Stand-in for the cloud service (account API and sync nodes) on a loopback port. It keeps its
 * data in memory, logs every request for the tests, and can be told to misbehave.
 *
 * Control endpoints (JSON in, JSON out):
 *   POST   /__control/reset      back to a fresh model; clears the log, faults and clock skew
 *   GET    /__control/log        {requests: [...]}; ?path=/api/x keeps that path only
 *   POST   /__control/fault      {path, method?, status?, body?, headers?, delayMs?, times?}
 *                                path is exact, or a prefix when it ends in "*"; a fault without
 *                                status only delays, then the route answers; times limits how
 *                                often it fires (default: until cleared); hold: true keeps the
 *                                request waiting until POST /__control/release -> {id}
 *   POST   /__control/release    {id?}: answers the requests held by that fault (every held one
 *                                without an id)
 *   DELETE /__control/faults     clears the faults
 *   POST   /__control/clock      {skewMs}: the stand-in's clock (its Date header, the time its
 *                                routes see) runs this far from the real clock
 *   POST   /__control/budget     {remaining}: every answer carries "X-Node-Budget-Remaining"
 *                                with this value; null stops it
 *   GET    /__control/state      the in-memory model
 *   ...                          plus what each route module adds (see routes/*.mjs)
 *
 * Use from a test:  const cloud = await startCloudFake({ port: 0 }); ... await cloud.close();
 * From a shell:     node tests/fakes/cloud/server.mjs [--port N]
 */
import http from 'node:http';
import { pathToFileURL } from 'node:url';
import * as accountRestaurantRoutes from './routes/accountRestaurant.mjs';
import * as accountRoutes from './routes/account.mjs';
import * as aiRoutes from './routes/ai.mjs';
import * as crmRoutes from './routes/crm.mjs';
import * as menuRoutes from './routes/menu.mjs';
import * as notifyRoutes from './routes/notify.mjs';
import * as ordersRoutes from './routes/orders.mjs';
import * as sseRoutes from './routes/sse.mjs';
import * as staffRoutes from './routes/staff.mjs';
import * as syncRoutes from './routes/sync.mjs';
import * as telemetryRoutes from './routes/telemetry.mjs';

// Route modules: each exports `createState()` (its part of the model) and `routes`, a list of
// {method, path, handle(ctx)}; handle returns {status?, body?, headers?}. A path segment written
// ":name" matches any one segment and reaches the handler decoded as `ctx.params.name`. Control
// routes use the path prefix "/__control/". A handler's ctx: method, path (without the query),
// params, query, body (parsed JSON, else the text, else null), rawBody (the text as received),
// headers, model, now() (the stand-in's skewed clock, epoch ms) and entry (its log entry). An
// answer with `stream` (a function) sends its status and headers at once and hands the open
// response to it instead of ending it. A module may export `disposeState(model)`, run when a
// reset replaces the model.
const ROUTE_MODULES = [telemetryRoutes, syncRoutes, accountRestaurantRoutes, menuRoutes, aiRoutes, ordersRoutes, notifyRoutes, sseRoutes, staffRoutes, crmRoutes, accountRoutes];

// Captured at load: tests may fake the global timers and clock, the fake must keep real time.
const realSetTimeout = globalThis.setTimeout;
const RealDate = globalThis.Date;

function createModel() {
  const model = {};
  for (const module of ROUTE_MODULES) Object.assign(model, module.createState());
  return model;
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', reject);
  });
}

function parseBody(text) {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

/** The route's path parameters when `path` fits its pattern, else null. */
function matchRoutePath(pattern, path) {
  if (!pattern.includes('/:')) return pattern === path ? {} : null;
  const wanted = pattern.split('/');
  const given = path.split('/');
  if (wanted.length !== given.length) return null;
  const params = {};
  for (let i = 0; i < wanted.length; i += 1) {
    if (wanted[i].startsWith(':') && given[i] !== '') {
      try {
        params[wanted[i].slice(1)] = decodeURIComponent(given[i]);
      } catch {
        return null;
      }
    } else if (wanted[i] !== given[i]) {
      return null;
    }
  }
  return params;
}

function matchesPath(pattern, path) {
  return pattern.endsWith('*') ? path.startsWith(pattern.slice(0, -1)) : path === pattern;
}

export async function startCloudFake({ port = 0, host = '127.0.0.1' } = {}) {
  let model = createModel();
  let log = [];
  let faults = [];
  let clockSkewMs = 0;
  let budgetRemaining = null;
  let nextSeq = 1;
  let nextFaultId = 1;
  // Requests kept waiting by a "hold" fault: {faultId, release}.
  let held = [];
  const releaseHeld = (faultId) => {
    const releasing = held.filter((entry) => faultId === undefined || entry.faultId === faultId);
    held = held.filter((entry) => !releasing.includes(entry));
    for (const entry of releasing) entry.release();
    return releasing.length;
  };

  const routes = [];
  const controlRoutes = [
    {
      method: 'POST',
      path: '/__control/reset',
      handle: () => {
        for (const module of ROUTE_MODULES) module.disposeState?.(model);
        model = createModel();
        log = [];
        faults = [];
        releaseHeld();
        clockSkewMs = 0;
        budgetRemaining = null;
        nextSeq = 1;
        return { body: { ok: true } };
      },
    },
    {
      method: 'GET',
      path: '/__control/log',
      handle: ({ query }) => ({
        body: { requests: query.path ? log.filter((entry) => entry.path === query.path) : log },
      }),
    },
    {
      method: 'POST',
      path: '/__control/fault',
      handle: ({ body }) => {
        if (!body || typeof body !== 'object' || typeof body.path !== 'string') {
          return { status: 400, body: { error: 'a fault needs a path' } };
        }
        const fault = { id: nextFaultId++, ...body, method: body.method ? String(body.method).toUpperCase() : undefined };
        faults.push(fault);
        return { body: { id: fault.id } };
      },
    },
    {
      method: 'POST',
      path: '/__control/release',
      handle: ({ body }) => ({ body: { released: releaseHeld(body?.id === undefined ? undefined : Number(body.id)) } }),
    },
    {
      method: 'DELETE',
      path: '/__control/faults',
      handle: () => {
        faults = [];
        return { body: { ok: true } };
      },
    },
    {
      method: 'POST',
      path: '/__control/clock',
      handle: ({ body }) => {
        const skew = Number(body?.skewMs ?? 0);
        if (!Number.isFinite(skew)) return { status: 400, body: { error: 'skewMs must be a number' } };
        clockSkewMs = skew;
        return { body: { ok: true, skewMs: clockSkewMs } };
      },
    },
    {
      method: 'POST',
      path: '/__control/budget',
      handle: ({ body }) => {
        const remaining = body?.remaining ?? null;
        if (remaining !== null && typeof remaining !== 'number' && typeof remaining !== 'string') {
          return { status: 400, body: { error: 'remaining must be a number, a text or null' } };
        }
        budgetRemaining = remaining === null ? null : String(remaining);
        return { body: { ok: true, remaining: budgetRemaining } };
      },
    },
    { method: 'GET', path: '/__control/state', handle: () => ({ body: model }) },
  ];
  for (const module of ROUTE_MODULES) routes.push(...module.routes);

  const findRoute = (method, path) => {
    for (const route of [...controlRoutes, ...routes]) {
      if (route.method !== method) continue;
      const params = matchRoutePath(route.path, path);
      if (params) return { route, params };
    }
    return undefined;
  };

  const takeFault = (method, path) => {
    const index = faults.findIndex(
      (fault) => (!fault.method || fault.method === method) && matchesPath(fault.path, path),
    );
    if (index < 0) return undefined;
    const fault = faults[index];
    if (typeof fault.times === 'number') {
      fault.times -= 1;
      if (fault.times <= 0) faults.splice(index, 1);
    }
    return fault;
  };

  const now = () => RealDate.now() + clockSkewMs;

  const send = (request, response, answer) => {
    const status = answer.status ?? 200;
    const isControl = (request.url ?? '').startsWith('/__control/');
    const headers = {
      Date: new RealDate(now()).toUTCString(),
      ...(budgetRemaining !== null && !isControl ? { 'X-Node-Budget-Remaining': budgetRemaining } : {}),
      ...corsHeaders(request),
      ...(answer.headers ?? {}),
    };
    if (typeof answer.stream === 'function') {
      response.writeHead(status, headers);
      response.flushHeaders();
      answer.stream(response);
      return status;
    }
    let payload = '';
    if (answer.body !== undefined && answer.body !== null) {
      if (typeof answer.body === 'string') {
        payload = answer.body;
        headers['Content-Type'] ??= 'text/plain; charset=utf-8';
      } else {
        payload = JSON.stringify(answer.body);
        headers['Content-Type'] ??= 'application/json';
      }
    }
    response.writeHead(status, headers);
    response.end(payload);
    return status;
  };

  const server = http.createServer(async (request, response) => {
    const url = new URL(request.url ?? '/', 'http://fake.invalid');
    const method = (request.method ?? 'GET').toUpperCase();
    const path = url.pathname;
    const query = Object.fromEntries(url.searchParams);
    let entry;
    try {
      const text = await readBody(request);
      const body = parseBody(text);
      const isControl = path.startsWith('/__control/');

      if (!isControl) {
        entry = { seq: nextSeq++, time: RealDate.now(), method, path, query, headers: request.headers, body, rawBody: text, status: 0, fault: false, rawQuery: url.search.slice(1) };
        log.push(entry);
      }

      // The page's direct requests are cross-origin; answer their preflight like the cloud does.
      if (method === 'OPTIONS') {
        if (entry) entry.status = 204;
        send(request, response, { status: 204 });
        return;
      }

      if (!isControl) {
        const fault = takeFault(method, path);
        if (fault?.delayMs) await new Promise((resolve) => realSetTimeout(resolve, Number(fault.delayMs)));
        if (fault?.hold) await new Promise((release) => held.push({ faultId: fault.id, release }));
        if (fault && fault.status !== undefined) {
          entry.fault = true;
          entry.status = send(request, response, { status: fault.status, body: fault.body, headers: fault.headers });
          return;
        }
      }

      const found = findRoute(method, path);
      const answer = found
        ? await found.route.handle({
            method,
            path,
            params: found.params,
            query,
            body,
            rawBody: text,
            headers: request.headers,
            model,
            now,
            entry,
          })
        : { status: 404, body: { success: false, message: `No route for ${method} ${path}` } };
      const status = send(request, response, answer ?? {});
      if (entry) entry.status = status;
    } catch (error) {
      if (!response.headersSent) {
        const status = send(request, response, { status: 500, body: { success: false, message: String(error?.message ?? error) } });
        if (entry) entry.status = status;
      } else {
        response.destroy();
      }
    }
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const address = server.address();
  const url = `http://${host}:${address.port}`;

  return {
    url,
    port: address.port,
    /** The log as the control endpoint answers it, without a request. */
    requests: (pathFilter) => (pathFilter ? log.filter((entry) => entry.path === pathFilter) : [...log]),
    close: () =>
      new Promise((resolve) => {
        releaseHeld();
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

function corsHeaders(request) {
  const origin = request.headers.origin;
  if (!origin) return {};
  return {
    'Access-Control-Allow-Origin': origin,
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': request.headers['access-control-request-headers'] ?? 'Content-Type, Authorization',
    'Access-Control-Expose-Headers': 'Date, X-Node-Budget-Remaining',
    Vary: 'Origin',
  };
}

// Run directly: serve until stopped, printing the address on one line.
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const index = process.argv.indexOf('--port');
  const port = index > 0 ? Number(process.argv[index + 1]) : 0;
  const cloud = await startCloudFake({ port });
  console.log(`Cloud fake at ${cloud.url}`);
  const stop = () => cloud.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
