/*
 * The sync node's pull, only as far as the line fetch of online orders uses it:
 *   GET /sync/pull?since=0&tables=order_items&restaurant_id=<id>  ->  {success, order_items: [...]}
 * the scripted lines of that restaurant. Any other table list answers empty lists. A stand-in of
 * its own so that the full sync worker model can take its place.
 *   POST /__control/order-lines {lines: [{id, order_id, restaurant_id, ...}]}   appends lines
 * Model (under `orderLines`): lines.
 */

export function createState() {
  return { orderLines: { lines: [] } };
}

export const routes = [
  {
    method: 'GET',
    path: '/sync/pull',
    handle: ({ headers, model, query }) => {
      if (!/^Bearer \S+/.test(String(headers.authorization ?? ''))) {
        return { status: 401, body: { success: false, message: 'Missing bearer token' } };
      }
      const tables = String(query.tables ?? '').split(',').filter(Boolean);
      const restaurantId = String(query.restaurant_id ?? '');
      const body = { success: true };
      for (const table of tables) body[table] = [];
      if (tables.includes('order_items')) {
        body.order_items = model.orderLines.lines.filter((line) => line.restaurant_id === restaurantId);
      }
      return { body };
    },
  },
  {
    method: 'POST',
    path: '/__control/order-lines',
    handle: ({ body, model }) => {
      if (!Array.isArray(body?.lines)) return { status: 400, body: { error: 'lines must be a list' } };
      model.orderLines.lines.push(...body.lines);
      return { body: { ok: true, count: model.orderLines.lines.length } };
    },
  },
];
