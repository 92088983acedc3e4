/*
 * The account API's menu: the account's restaurants, each restaurant's menu as the web editor
 * serves it, category and item changes, and the dish-photo upload. The menu lives in memory as
 * flat lists of categories and items, both in the cloud's snake_case.
 *
 *   POST /__control/menu {restaurants?, categories?, items?, editorData?, upload?}
 *     replaces the parts given: `restaurants` the account's list ({id, name, ...});
 *     `categories` {id, restaurant_id, name, sort_order}; `items` {id, restaurant_id,
 *     category_id, name, price, ...} with any picture and variant fields; `editorData` a raw
 *     `data` every editor request answers instead of the stored menu (null to stop);
 *     `upload` the body the upload answers instead of a success (null to stop).
 *
 * A scripted `restaurants` list is what GET /api/restaurant (routes/accountRestaurant.mjs) answers
 * while it is set. Requests with an id the menu lacks answer 404 with the cloud's envelope.
 */

export function createState() {
  return { menu: { restaurants: null, categories: [], items: [], editorData: null, upload: null, uploads: [], nextId: 1 } };
}

const ok = (data) => ({ body: { success: true, data } });
const notFound = (what) => ({ status: 404, body: { success: false, message: `${what} not found` } });

function editorMenu(menu, restaurantId) {
  const categories = menu.categories
    .filter((category) => category.restaurant_id === restaurantId)
    .map((category) => ({ ...category, items: menu.items.filter((item) => item.category_id === category.id) }));
  return { restaurant_id: restaurantId, categories };
}

const ITEM_FIELDS = ['category_id', 'name', 'price', 'is_veg', 'is_available', 'media_url', 'media_type', 'description', 'price_variants'];

function applyFields(target, body, fields) {
  for (const field of fields) if (body && field in body) target[field] = body[field];
}

/** The parts of a multipart body: {name, filename?, contentType?, value}. */
function parseMultipart(text, contentType) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType ?? '');
  if (!boundary || typeof text !== 'string') return [];
  const parts = [];
  for (const chunk of text.split(`--${boundary[1] ?? boundary[2]}`)) {
    const end = chunk.indexOf('\r\n\r\n');
    if (end < 0) continue;
    const head = chunk.slice(0, end);
    const name = /name="([^"]*)"/i.exec(head)?.[1];
    if (name === undefined) continue;
    parts.push({
      name,
      filename: /filename="([^"]*)"/i.exec(head)?.[1],
      contentType: /content-type:\s*([^\r\n]+)/i.exec(head)?.[1],
      value: chunk.slice(end + 4).replace(/\r\n$/, ''),
    });
  }
  return parts;
}

export const routes = [
  {
    method: 'POST',
    path: '/__control/menu',
    handle: ({ body, model }) => {
      if (body === null || typeof body !== 'object') return { status: 400, body: { error: 'a menu script is an object' } };
      for (const list of ['restaurants', 'categories', 'items']) {
        if (list in body) {
          if (!Array.isArray(body[list])) return { status: 400, body: { error: `${list} must be a list` } };
          model.menu[list] = body[list];
        }
      }
      if ('editorData' in body) model.menu.editorData = body.editorData;
      if ('upload' in body) model.menu.upload = body.upload;
      return { body: { ok: true } };
    },
  },
  {
    method: 'GET',
    path: '/api/menu/editor/:restaurantId',
    handle: ({ params, model }) => ok(model.menu.editorData ?? editorMenu(model.menu, params.restaurantId)),
  },
  {
    method: 'POST',
    path: '/api/menu/category',
    handle: ({ body, model }) => {
      const category = { id: `cloud_cat_${model.menu.nextId++}`, restaurant_id: body?.restaurant_id, name: body?.name, sort_order: 0 };
      model.menu.categories.push(category);
      return ok(category);
    },
  },
  {
    method: 'PUT',
    path: '/api/menu/category/:id',
    handle: ({ params, body, model }) => {
      const category = model.menu.categories.find((entry) => entry.id === params.id);
      if (!category) return notFound('Category');
      applyFields(category, body, ['name', 'sort_order']);
      return ok(category);
    },
  },
  {
    method: 'DELETE',
    path: '/api/menu/category/:id',
    handle: ({ params, model }) => {
      const index = model.menu.categories.findIndex((entry) => entry.id === params.id);
      if (index < 0) return notFound('Category');
      model.menu.categories.splice(index, 1);
      return ok({ id: params.id });
    },
  },
  {
    method: 'POST',
    path: '/api/menu/item',
    handle: ({ body, model }) => {
      const item = { id: `cloud_item_${model.menu.nextId++}`, restaurant_id: body?.restaurant_id };
      applyFields(item, body, ITEM_FIELDS);
      model.menu.items.push(item);
      return ok(item);
    },
  },
  {
    method: 'PUT',
    path: '/api/menu/item/:id',
    handle: ({ params, body, model }) => {
      const item = model.menu.items.find((entry) => entry.id === params.id);
      if (!item) return notFound('Item');
      applyFields(item, body, ITEM_FIELDS);
      return ok(item);
    },
  },
  {
    method: 'DELETE',
    path: '/api/menu/item/:id',
    handle: ({ params, model }) => {
      const index = model.menu.items.findIndex((entry) => entry.id === params.id);
      if (index < 0) return notFound('Item');
      model.menu.items.splice(index, 1);
      return ok({ id: params.id });
    },
  },
  {
    method: 'POST',
    path: '/api/upload',
    handle: ({ body, headers, model }) => {
      if (model.menu.upload !== null) return { body: model.menu.upload };
      const parts = parseMultipart(body, headers['content-type']);
      const file = parts.find((part) => part.name === 'file');
      if (!file) return { status: 400, body: { success: false, message: 'file is required' } };
      const folder = parts.find((part) => part.name === 'folder')?.value ?? '';
      const upload = { folder, filename: file.filename, contentType: file.contentType, size: file.value.length };
      model.menu.uploads.push(upload);
      return { body: { success: true, url: `https://media.tamrix.test/${folder}/${model.menu.uploads.length}-${file.filename}` } };
    },
  },
];
