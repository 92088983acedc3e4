/*
 * Stand-in for the messaging bot on a loopback port: one WhatsApp session per stand-in (linked or
 * not, its phone, the QR picture and the pairing code it shows) and the campaigns handed to it,
 * whose progress follows a scripted sequence. It keeps everything in memory, logs every request
 * and can be told to misbehave.
 *
 * The bot's own paths (every one needs "x-restaurant-id"; "x-api-key" must match when a key is set):
 *   GET  /session/status             {connected, phone}
 *   POST /session/connect            {status: "connected"} when linked, else {status: "qr", qr}
 *   POST /session/pair {phone}       {code}: 8 characters
 *   POST /session/disconnect         {success, message}; the session is unlinked
 *   POST /session/cancel             {success}
 *   POST /campaign/send {campaign_id, message, image_url?, contacts: [{phone, name}], delay_ms}
 *                                    {success, total, message}; refused (409) while not linked
 *   GET  /campaign/status/:id        {total, sent, failed, pending, status}: each call moves one step
 *                                    along the campaign's script and stays on its last step
 *   POST /campaign/cancel/:id        {success}; the campaign's status becomes "cancelled"
 *   GET  /health                     {status: "ok"}
 *
 * Control endpoints (JSON in, JSON out):
 *   POST   /__control/reset      back to a fresh model; clears the log and the faults
 *   GET    /__control/log        {requests: [...]}; ?path=/session/status keeps that path only
 *   POST   /__control/fault      {path, method?, status?, body?, headers?, delayMs?, times?}, as the
 *                                cloud stand-in's: exact path or a "*" prefix; no status only delays
 *   DELETE /__control/faults     clears the faults
 *   POST   /__control/session    {linked?, phone?, qr?, pairingCode?, apiKey?} merged into the
 *                                session; apiKey (null: none) is the key the bot accepts
 *   POST   /__control/campaign-script {steps: [{sent, failed, pending, status}, ...]}: the progress
 *                                every campaign sent afterwards walks through
 *   GET    /__control/state      the in-memory model
 *
 * Use from a test:  const bot = await startBotFake({ port: 0 }); ... await bot.close();
 * From a shell:     node tests/fakes/bot/server.mjs [--port N]
 */
import http from 'node:http';
import { pathToFileURL } from 'node:url';

// Captured at load: tests may fake the global timers, the stand-in must keep real time.
const realSetTimeout = globalThis.setTimeout;
const RealDate = globalThis.Date;

// A 1×1 PNG, the kind of picture reference the page shows directly as an image source.
const QR_PICTURE =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

function createModel() {
  return {
    session: { linked: false, phone: null, qr: QR_PICTURE, pairingCode: 'K7QM2XPA', apiKey: null },
    /** The progress script of campaigns sent from now on; null gives the default below. */
    campaignScript: null,
    campaigns: {},
  };
}

/** Queued, half sent, then complete with every contact sent. */
function defaultScript(total) {
  const half = Math.floor(total / 2);
  return [
    { sent: 0, failed: 0, pending: total, status: 'queued' },
    { sent: half, failed: 0, pending: total - half, status: 'queued' },
    { sent: total, failed: 0, pending: 0, status: 'completed' },
  ];
}

const refuse = (status, error) => ({ status, body: { success: false, error, message: error } });

function checkCaller({ headers, model }) {
  if (String(headers['x-restaurant-id'] ?? '').trim() === '') return refuse(400, 'Missing x-restaurant-id');
  const key = model.session.apiKey;
  if (key !== null && headers['x-api-key'] !== key) return refuse(401, 'Invalid API key');
  return null;
}

function sendCampaign({ body, model }) {
  if (body === null || typeof body !== 'object') return refuse(400, 'A JSON body is needed');
  const { campaign_id: id, message, contacts } = body;
  if (typeof id !== 'string' || id === '') return refuse(400, 'campaign_id is required');
  if (typeof message !== 'string' || message === '') return refuse(400, 'message is required');
  if (!Array.isArray(contacts) || contacts.some((contact) => typeof contact?.phone !== 'string' || contact.phone === '')) {
    return refuse(400, 'contacts must be a list of {phone, name}');
  }
  if (!model.session.linked) return refuse(409, 'WhatsApp is not connected');
  const total = contacts.length;
  const script = model.campaignScript ?? defaultScript(total);
  model.campaigns[id] = { id, body, total, script, step: -1, cancelled: false };
  return { body: { success: true, total, message: `Campaign queued for ${total} contacts` } };
}

function campaignStatus({ params, model }) {
  const campaign = model.campaigns[params.id];
  if (!campaign) return refuse(404, 'Campaign not found');
  if (campaign.cancelled) {
    const last = campaign.script[Math.max(0, campaign.step)] ?? {};
    return { body: { total: campaign.total, sent: last.sent ?? 0, failed: last.failed ?? 0, pending: 0, status: 'cancelled' } };
  }
  campaign.step = Math.min(campaign.step + 1, campaign.script.length - 1);
  return { body: { total: campaign.total, ...campaign.script[campaign.step] } };
}

function cancelCampaign({ params, model }) {
  const campaign = model.campaigns[params.id];
  if (!campaign) return refuse(404, 'Campaign not found');
  campaign.cancelled = true;
  return { body: { success: true } };
}

const BOT_ROUTES = [
  {
    method: 'GET',
    path: '/session/status',
    handle: ({ model }) => ({ body: { connected: model.session.linked, phone: model.session.linked ? model.session.phone : null } }),
  },
  {
    method: 'POST',
    path: '/session/connect',
    handle: ({ model }) => ({ body: model.session.linked ? { status: 'connected' } : { status: 'qr', qr: model.session.qr } }),
  },
  {
    method: 'POST',
    path: '/session/pair',
    handle: ({ body, model }) =>
      typeof body?.phone === 'string' && /^\d{10,15}$/.test(body.phone)
        ? { body: { code: model.session.pairingCode } }
        : refuse(400, 'phone must be 10 to 15 digits with the country code'),
  },
  {
    method: 'POST',
    path: '/session/disconnect',
    handle: ({ model }) => {
      model.session.linked = false;
      return { body: { success: true, message: 'Disconnected' } };
    },
  },
  { method: 'POST', path: '/session/cancel', handle: () => ({ body: { success: true } }) },
  { method: 'POST', path: '/campaign/send', handle: sendCampaign },
  { method: 'GET', path: '/campaign/status/:id', handle: campaignStatus },
  { method: 'POST', path: '/campaign/cancel/:id', handle: cancelCampaign },
];

const HEALTH_ROUTE = { method: 'GET', path: '/health', handle: () => ({ body: { status: 'ok' } }) };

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

const matchesPath = (pattern, path) => (pattern.endsWith('*') ? path.startsWith(pattern.slice(0, -1)) : path === pattern);

export async function startBotFake({ port = 0, host = '127.0.0.1' } = {}) {
  let model = createModel();
  let log = [];
  let faults = [];
  let nextSeq = 1;
  let nextFaultId = 1;

  const controlRoutes = [
    {
      method: 'POST',
      path: '/__control/reset',
      handle: () => {
        model = createModel();
        log = [];
        faults = [];
        nextSeq = 1;
        return { body: { ok: true } };
      },
    },
    {
      method: 'GET',
      path: '/__control/log',
      handle: ({ query }) => ({ body: { requests: query.path ? log.filter((entry) => entry.path === query.path) : log } }),
    },
    {
      method: 'POST',
      path: '/__control/fault',
      handle: ({ body }) => {
        if (!body || typeof body !== 'object' || typeof body.path !== 'string') return { status: 400, body: { error: 'a fault needs a path' } };
        const fault = { id: nextFaultId++, ...body, method: body.method ? String(body.method).toUpperCase() : undefined };
        faults.push(fault);
        return { body: { id: fault.id } };
      },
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
      path: '/__control/session',
      handle: ({ body }) => {
        if (body === null || typeof body !== 'object') return { status: 400, body: { error: 'a JSON object is needed' } };
        for (const field of ['linked', 'phone', 'qr', 'pairingCode', 'apiKey']) {
          if (body[field] !== undefined) model.session[field] = body[field];
        }
        return { body: { ok: true, session: model.session } };
      },
    },
    {
      method: 'POST',
      path: '/__control/campaign-script',
      handle: ({ body }) => {
        if (body?.steps !== null && !(Array.isArray(body?.steps) && body.steps.length > 0)) {
          return { status: 400, body: { error: 'steps must be a non-empty list, or null for the default' } };
        }
        model.campaignScript = body.steps;
        return { body: { ok: true } };
      },
    },
    { method: 'GET', path: '/__control/state', handle: () => ({ body: model }) },
  ];

  const findRoute = (method, path) => {
    for (const route of [...controlRoutes, HEALTH_ROUTE, ...BOT_ROUTES]) {
      if (route.method !== method) continue;
      const params = matchRoutePath(route.path, path);
      if (params) return { route, params, checked: BOT_ROUTES.includes(route) };
    }
    return undefined;
  };

  const takeFault = (method, path) => {
    const index = faults.findIndex((fault) => (!fault.method || fault.method === method) && matchesPath(fault.path, path));
    if (index < 0) return undefined;
    const fault = faults[index];
    if (typeof fault.times === 'number') {
      fault.times -= 1;
      if (fault.times <= 0) faults.splice(index, 1);
    }
    return fault;
  };

  const send = (response, answer) => {
    const status = answer.status ?? 200;
    const headers = { Date: new RealDate().toUTCString(), ...(answer.headers ?? {}) };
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
        entry = { seq: nextSeq++, time: RealDate.now(), method, path, query, headers: request.headers, body, rawBody: text, status: 0, fault: false };
        log.push(entry);
        const fault = takeFault(method, path);
        if (fault?.delayMs) await new Promise((resolve) => realSetTimeout(resolve, Number(fault.delayMs)));
        if (fault && fault.status !== undefined) {
          entry.fault = true;
          entry.status = send(response, { status: fault.status, body: fault.body, headers: fault.headers });
          return;
        }
      }
      const found = findRoute(method, path);
      const ctx = { method, path, params: found?.params ?? {}, query, body, rawBody: text, headers: request.headers, model };
      const answer = !found
        ? { status: 404, body: { success: false, error: `No route for ${method} ${path}` } }
        : ((found.checked ? checkCaller(ctx) : null) ?? found.route.handle(ctx));
      const status = send(response, answer ?? {});
      if (entry) entry.status = status;
    } catch (error) {
      if (!response.headersSent) {
        const status = send(response, { status: 500, body: { success: false, error: String(error?.message ?? error) } });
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
    /** Sends a control request and answers its JSON. */
    async control(path, body, method = 'POST') {
      const answer = await fetch(`${url}/__control/${path}`, {
        method,
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!answer.ok) throw new Error(`control ${path} failed: ${answer.status} ${await answer.text()}`);
      return answer.json();
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

// Run directly: serve until stopped, printing the address on one line.
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const index = process.argv.indexOf('--port');
  const port = index > 0 ? Number(process.argv[index + 1]) : 0;
  const bot = await startBotFake({ port });
  console.log(`Bot fake at ${bot.url}`);
  const stop = () => bot.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
