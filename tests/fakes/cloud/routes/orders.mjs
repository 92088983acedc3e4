/*
 * Orders of the account API as the terminal's line fetch and status pushes meet them. Each read
 * path answers the order in its own shape (inside the usual {success, data} wrapper):
 *   GET /api/billing/orders?orderId=<id>   data: [order]            (a list)
 *   GET /api/billing/orders[?restaurantId=<id>]   the pending-order fetch: every cloud order (of that
 *                                          restaurant, by restaurantId or restaurant_id, when given;
 *                                          an order without either is everyone's),
 *                                          as data: [orders] | {data: [orders]} | {orders: [orders]}
 *                                          after the control's listShape "list" | "data" | "orders"
 *   GET /api/billing/orders/<id>           data: order
 *   GET /api/orders/<id>                   data: {order}
 *   GET /api/orders?orderId=<id>           data: {data: order}
 * An unknown order answers 404. Other shapes are scripted with a fault (status 200 and a body).
 *   PUT /api/billing/orders {orderId, status, ...}   records the push and sets the order's status
 *
 *   POST /__control/orders {orders: [{id, items, ...}], listShape?}   adds or replaces cloud orders
 * Model (under `cloudOrders`): orders, statusPushes, listShape.
 */

export function createState() {
  return { cloudOrders: { orders: [], statusPushes: [], listShape: 'list' } };
}

const unauthorised = { status: 401, body: { success: false, message: 'Missing bearer token' } };
const notFound = (id) => ({ status: 404, body: { success: false, message: `Order ${id} not found` } });

function signedIn(headers) {
  return /^Bearer \S+/.test(String(headers.authorization ?? ''));
}

function findOrder(model, id) {
  return model.cloudOrders.orders.find((order) => order.id === id);
}

/** A read route: the order named by the query or the path, answered in `shape`. */
const read = (idOf, shape) => ({ headers, model, query, params }) => {
  if (!signedIn(headers)) return unauthorised;
  const id = idOf({ query, params });
  const order = findOrder(model, id);
  if (!order) return notFound(id);
  return { body: { success: true, data: shape(order) } };
};

const byQuery = ({ query }) => String(query.orderId ?? '');
const byPath = ({ params }) => String(params.id ?? '');

const LIST_SHAPES = {
  list: (orders) => orders,
  data: (orders) => ({ data: orders }),
  orders: (orders) => ({ orders }),
};

/** The pending-order fetch: the cloud's orders, of one restaurant when asked, in the chosen shape. */
function listOrders({ headers, model, query }) {
  if (!signedIn(headers)) return unauthorised;
  const restaurantId = query.restaurantId === undefined ? null : String(query.restaurantId);
  // An order set up without a restaurant id belongs to whichever restaurant asks.
  const orders = model.cloudOrders.orders.filter((order) => {
    const owner = order.restaurantId ?? order.restaurant_id;
    return restaurantId === null || owner === undefined || owner === restaurantId;
  });
  return { body: { success: true, data: LIST_SHAPES[model.cloudOrders.listShape](orders) } };
}

const readByQuery = read(byQuery, (order) => [order]);

export const routes = [
  {
    method: 'GET',
    path: '/api/billing/orders',
    handle: (ctx) => (ctx.query.orderId === undefined ? listOrders(ctx) : readByQuery(ctx)),
  },
  { method: 'GET', path: '/api/billing/orders/:id', handle: read(byPath, (order) => order) },
  { method: 'GET', path: '/api/orders/:id', handle: read(byPath, (order) => ({ order })) },
  { method: 'GET', path: '/api/orders', handle: read(byQuery, (order) => ({ data: order })) },
  {
    method: 'PUT',
    path: '/api/billing/orders',
    handle: ({ headers, model, body }) => {
      if (!signedIn(headers)) return unauthorised;
      if (body === null || typeof body !== 'object' || typeof body.orderId !== 'string' || typeof body.status !== 'string') {
        return { status: 400, body: { success: false, message: 'orderId and status are required' } };
      }
      model.cloudOrders.statusPushes.push(body);
      const order = findOrder(model, body.orderId);
      if (order) order.status = body.status;
      return { body: { success: true, data: { orderId: body.orderId, status: body.status } } };
    },
  },
  {
    method: 'POST',
    path: '/__control/orders',
    handle: ({ body, model }) => {
      const orders = body?.orders;
      if (!Array.isArray(orders) || orders.some((order) => typeof order?.id !== 'string')) {
        return { status: 400, body: { error: 'orders must be a list of objects with an id' } };
      }
      if (body.listShape !== undefined) {
        if (!(body.listShape in LIST_SHAPES)) return { status: 400, body: { error: 'listShape must be list, data or orders' } };
        model.cloudOrders.listShape = body.listShape;
      }
      for (const order of orders) {
        const list = model.cloudOrders.orders;
        const index = list.findIndex((known) => known.id === order.id);
        if (index >= 0) list[index] = order;
        else list.push(order);
      }
      return { body: { ok: true, count: model.cloudOrders.orders.length } };
    },
  },
];
