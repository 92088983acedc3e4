/*
 * Error telemetry: POST /api/telemetry/errors receives {errors, events} (the same list twice)
 * from the page's telemetry service, or {errors} from the runtime-error reporter. The answer
 * acknowledges the ids the test scripted:
 *   POST /__control/telemetry {mode: "all"}                   every id in the batch (default)
 *                             {mode: "none"}                  none
 *                             {mode: "ids", ids: [...]}       those of the list that were sent
 *                             {mode: "first", count: n}       the first n ids of each batch
 */

export function createState() {
  return { telemetry: { ack: { mode: 'all' }, batches: [], acknowledged: [] } };
}

function batchIds(body) {
  const list = Array.isArray(body?.events) ? body.events : Array.isArray(body?.errors) ? body.errors : [];
  return list.map((event) => event?.id).filter((id) => typeof id === 'string');
}

function pickAcknowledged(ack, ids) {
  switch (ack.mode) {
    case 'none':
      return [];
    case 'ids':
      return ids.filter((id) => ack.ids.includes(id));
    case 'first':
      return ids.slice(0, ack.count);
    default:
      return ids;
  }
}

export const routes = [
  {
    method: 'POST',
    path: '/api/telemetry/errors',
    handle: ({ body, model }) => {
      if (body === null || typeof body !== 'object' || !Array.isArray(body.errors)) {
        return { status: 400, body: { success: false, message: 'errors must be a list' } };
      }
      const state = model.telemetry;
      const acknowledged = pickAcknowledged(state.ack, batchIds(body));
      state.batches.push(body);
      state.acknowledged.push(...acknowledged);
      return {
        body: { success: true, data: { success: true, received: body.errors.length, acknowledged_ids: acknowledged } },
      };
    },
  },
  {
    method: 'POST',
    path: '/__control/telemetry',
    handle: ({ body, model }) => {
      const mode = body?.mode;
      if (mode === 'all' || mode === 'none') model.telemetry.ack = { mode };
      else if (mode === 'ids' && Array.isArray(body.ids)) model.telemetry.ack = { mode, ids: body.ids.map(String) };
      else if (mode === 'first' && Number.isInteger(body.count) && body.count >= 0) model.telemetry.ack = { mode, count: body.count };
      else return { status: 400, body: { error: 'mode must be all, none, ids (with ids) or first (with count)' } };
      return { body: { ok: true, ack: model.telemetry.ack } };
    },
  },
];
