/*
 * The sync node's order event stream.
 *
 *   GET /sse?restaurantId=<id>&token=<token>
 *        200 with "text/event-stream" headers and a response that stays open until the stand-in
 *        ends it (or the page closes it); 401 when the token is not that restaurant's session
 *        token: one set through /__control/sse/session, or one the sync routes know (sync.tokens).
 *
 * Model (under `sse`): sessions {restaurant id: token}, connections [{id, restaurantId, token,
 * query, status, openedAt, closedAt}] (every request, refused ones too; times in epoch ms).
 *
 *   POST /__control/sse/session {restaurantId, token}   the token the stream accepts for it
 *   GET  /__control/sse                                  {connections}
 *   POST /__control/sse/push {restaurantId?, event?, data?, id?}
 *        one frame to the restaurant's open streams (every open stream without restaurantId);
 *        data that is not a text is sent as JSON. Browsers drop a frame whose data is empty.
 *        -> {delivered: number of streams}
 *   POST /__control/sse/signal {restaurantId?, type, reason?}
 *        what the node itself sends: type "connected", "ping" or "reconnect" (reason
 *        "quota_refresh" for the routine quota refresh) -> {delivered}
 *   POST /__control/sse/end {restaurantId?}              ends the open streams -> {ended}
 *
 * Holding back the headers: POST /__control/fault {path: "/sse", delayMs} (a status there
 * answers instead of the stream, e.g. 503 to make the browser give up its own retry).
 * Another route that must reach a restaurant's streams (the node's "/notify") calls
 * `pushToStreams(model, restaurantId, frame)`.
 */

// Captured at load: tests may fake the global clock, the connection log keeps real time.
const RealDate = globalThis.Date;

// Open responses are no data: kept off the enumerable model so GET /__control/state stays JSON.
function openStreams(model) {
  return model.sse.open;
}

export function createState() {
  const sse = { sessions: {}, connections: [] };
  Object.defineProperty(sse, 'open', { value: new Map(), enumerable: false });
  return { sse };
}

/** A fresh model replaces this one: its streams end, so no page keeps a stream nobody feeds. */
export function disposeState(model) {
  for (const { response } of openStreams(model).values()) response.end();
}

function formatFrame({ event, data, id } = {}) {
  let text = '';
  if (id !== undefined && id !== null) text += `id: ${id}\n`;
  if (event) text += `event: ${event}\n`;
  const payload = data === undefined || data === null ? '' : typeof data === 'string' ? data : JSON.stringify(data);
  for (const line of payload.split(/\r\n|\r|\n/)) text += `data: ${line}\n`;
  return `${text}\n`;
}

function streamsOf(model, restaurantId) {
  return [...openStreams(model).values()].filter(
    (stream) => restaurantId === undefined || restaurantId === null || stream.connection.restaurantId === restaurantId,
  );
}

/** Writes one frame to a restaurant's open streams (all of them without an id); answers how many. */
export function pushToStreams(model, restaurantId, frame) {
  const text = formatFrame(frame);
  const streams = streamsOf(model, restaurantId);
  for (const { response } of streams) response.write(text);
  return streams.length;
}

function acceptsToken(model, restaurantId, token) {
  if (!restaurantId || !token) return false;
  if (model.sse.sessions[restaurantId] === token) return true;
  return model.sync?.tokens?.[token] === restaurantId;
}

function openStream({ query, model }) {
  const restaurantId = query.restaurantId ?? '';
  const token = query.token ?? '';
  const connection = {
    id: model.sse.connections.length + 1,
    restaurantId,
    token,
    query,
    status: 0,
    openedAt: RealDate.now(),
    closedAt: null,
  };
  model.sse.connections.push(connection);

  if (!acceptsToken(model, restaurantId, token)) {
    connection.status = 401;
    connection.closedAt = connection.openedAt;
    return { status: 401, body: { success: false, message: 'Invalid or expired token' } };
  }

  connection.status = 200;
  return {
    headers: { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache', 'X-Accel-Buffering': 'no' },
    stream: (response) => {
      openStreams(model).set(connection.id, { connection, response });
      response.on('close', () => {
        openStreams(model).delete(connection.id);
        connection.closedAt ??= RealDate.now();
      });
      response.write(': stream open\n\n');
    },
  };
}

const SIGNALS = {
  connected: (restaurantId) => ({ event: 'connected', data: { type: 'connected', restaurantId: restaurantId ?? null } }),
  ping: () => ({ event: 'ping', data: { type: 'ping', timestamp: RealDate.now() } }),
  reconnect: (_restaurantId, reason) => ({ event: 'reconnect', data: reason ? { type: 'reconnect', reason } : { type: 'reconnect' } }),
};

export const routes = [
  { method: 'GET', path: '/sse', handle: openStream },
  {
    method: 'POST',
    path: '/__control/sse/session',
    handle: ({ body, model }) => {
      if (typeof body?.restaurantId !== 'string' || typeof body?.token !== 'string') {
        return { status: 400, body: { error: 'restaurantId and token must be texts' } };
      }
      model.sse.sessions[body.restaurantId] = body.token;
      return { body: { ok: true } };
    },
  },
  { method: 'GET', path: '/__control/sse', handle: ({ model }) => ({ body: { connections: model.sse.connections } }) },
  {
    method: 'POST',
    path: '/__control/sse/push',
    handle: ({ body, model }) => ({
      body: { delivered: pushToStreams(model, body?.restaurantId, { event: body?.event, data: body?.data, id: body?.id }) },
    }),
  },
  {
    method: 'POST',
    path: '/__control/sse/signal',
    handle: ({ body, model }) => {
      const make = SIGNALS[body?.type];
      if (!make) return { status: 400, body: { error: 'type must be connected, ping or reconnect' } };
      return { body: { delivered: pushToStreams(model, body.restaurantId, make(body.restaurantId, body.reason)) } };
    },
  },
  {
    method: 'POST',
    path: '/__control/sse/end',
    handle: ({ body, model }) => {
      const streams = streamsOf(model, body?.restaurantId);
      for (const { response } of streams) response.end();
      return { body: { ended: streams.length } };
    },
  },
];
