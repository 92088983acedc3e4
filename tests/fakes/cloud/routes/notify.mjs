/*
 * The sync node's "/notify": terminals post table and order notifications here for the other
 * terminals. The stand-in keeps what it received (the request log holds the headers too) and
 * answers {success: true}; statuses and dropped requests are scripted with faults. Each one is
 * also sent to the open order streams of its restaurant (routes/sse.mjs), as the cloud does.
 * Model (under `notify`): received, the bodies in order.
 */
import { pushToStreams } from './sse.mjs';

export function createState() {
  return { notify: { received: [] } };
}

export const routes = [
  {
    method: 'POST',
    path: '/notify',
    handle: ({ body, model }) => {
      if (body === null || typeof body !== 'object' || typeof body.type !== 'string') {
        return { status: 400, body: { success: false, message: 'a notification needs a type' } };
      }
      model.notify.received.push(body);
      if (typeof body.restaurantId === 'string' && body.restaurantId !== '') {
        pushToStreams(model, body.restaurantId, { event: body.type, data: body });
      }
      return { body: { success: true } };
    },
  },
];
