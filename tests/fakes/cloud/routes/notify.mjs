/*
 * The sync node's "/notify": terminals post table and order notifications here for the other
 * terminals. The stand-in keeps what it received (the request log holds the headers too) and
 * answers {success: true}; statuses and dropped requests are scripted with faults.
 * Model (under `notify`): received, the bodies in order.
 */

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
      return { body: { success: true } };
    },
  },
];
