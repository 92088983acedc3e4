/*
 * The sync worker: GET /sync/pull, POST /sync/push, GET and PATCH /restaurant, GET /features,
 * over one in-memory model shared with the account API's restaurant route. Every request passes
 * the worker's checks (../workerAuth.mjs); pull and push must be signed.
 *
 * Model (under `sync`): tokens {token: restaurant id}, restaurants [records], features
 * {restaurant id: flags}, rows {table: [snake_case rows]}, pageSize, pushes and patches received.
 *
 *   POST /__control/sync {tokens?, restaurants?, features?, rows?, pageSize?, restaurantListShape?}
 *        merges into the model: tokens and features by key, restaurants by id, rows appended
 *        (without `updated_at` a row gets the stand-in's now); restaurantListShape true makes
 *        GET /api/restaurant answer a list.
 *   POST /__control/sync {pull: {...}} sets the pull's knobs (merged; null clears one):
 *        endlessHasMore  every page says hasMore: true
 *        failPage        the page number (0 = the first) that answers failStatus (default 500)
 *        omitServerTime  answers carry no serverTime
 *        betweenPages    {afterPage, rows: {table: [rows]}}: once page `afterPage` (0 = the first)
 *                        is served, these rows are upserted with a new updated_at, as if changed
 *                        on the cloud while the terminal pages
 *   POST /__control/sync {restaurantId}: GET /restaurant names this restaurant (its record, else
 *        {id}) whatever the request's restaurant; null goes back to the request's own.
 */
import { checkWorkerRequest } from '../workerAuth.mjs';

export function createState() {
  return {
    sync: {
      tokens: {},
      restaurants: [],
      features: {},
      rows: {},
      pageSize: 1000,
      restaurantListShape: false,
      pushes: [],
      patches: [],
      pull: { endlessHasMore: false, failPage: null, failStatus: 500, omitServerTime: false, betweenPages: null },
      restaurantId: null,
    },
  };
}

const DELTA_SUFFIX = '_delta';

function toMs(value) {
  if (typeof value === 'number') return value;
  const parsed = Date.parse(String(value ?? ''));
  return Number.isNaN(parsed) ? 0 : parsed;
}

/** Inserts or updates one row: later members win, `*_delta` members are added to their column. */
function upsert(rows, change, now) {
  const index = rows.findIndex((row) => row.id === change.id);
  const current = index >= 0 ? rows[index] : {};
  const next = { ...current };
  for (const [name, value] of Object.entries(change)) {
    if (name === 'operation') continue;
    if (name.endsWith(DELTA_SUFFIX)) {
      const column = name.slice(0, -DELTA_SUFFIX.length);
      next[column] = (Number(current[column]) || 0) + (Number(value) || 0);
    } else {
      next[name] = value;
    }
  }
  next.updated_at = now;
  if (index >= 0) rows[index] = next;
  else rows.push(next);
}

function markDeleted(rows, change, now) {
  const index = rows.findIndex((row) => row.id === change.id);
  const row = index >= 0 ? rows[index] : { id: change.id, restaurant_id: change.restaurant_id };
  const deleted = { ...row, deleted_at: now, updated_at: now };
  if (index >= 0) rows[index] = deleted;
  else rows.push(deleted);
}

const otherRestaurant = () => ({ status: 403, body: { message: 'Restaurant not allowed for this session' } });

function restaurantOf(model, id) {
  return model.sync.restaurants.find((record) => record.id === id);
}

/** Wraps a handler in the worker's checks. */
const worker = (handle, options) => (ctx) => {
  const checked = checkWorkerRequest(ctx, options);
  return checked.refusal ?? handle(ctx, checked);
};

function pull(ctx, { restaurantId: headerRestaurant }) {
  const { query, model } = ctx;
  const since = Number(query.since ?? 0) || 0;
  // URLSearchParams has already turned "%2C" into ",".
  const tables = String(query.tables ?? '').split(',').map((name) => name.trim()).filter(Boolean);
  const page = Math.max(0, Number.parseInt(String(query.page ?? '0'), 10) || 0);
  const restaurantId = String(query.restaurant_id ?? '') || headerRestaurant;
  if (restaurantId !== headerRestaurant) return otherRestaurant();
  const size = model.sync.pageSize;
  const knobs = model.sync.pull;
  if (knobs.failPage !== null && page === knobs.failPage) {
    return { status: knobs.failStatus ?? 500, body: { message: `Pull page ${page} failed` } };
  }

  // One ordered stream of every requested table's changed rows, cut into pages.
  const stream = [];
  for (const table of tables) {
    const changed = (model.sync.rows[table] ?? [])
      .filter((row) => row.restaurant_id === restaurantId && toMs(row.updated_at) > since)
      .sort((a, b) => toMs(a.updated_at) - toMs(b.updated_at) || String(a.id).localeCompare(String(b.id)));
    for (const row of changed) stream.push([table, row]);
  }
  const body = Object.fromEntries(tables.map((table) => [table, []]));
  for (const [table, row] of stream.slice(page * size, (page + 1) * size)) body[table].push(row);
  const answer = {
    success: true,
    ...body,
    hasMore: knobs.endlessHasMore === true || stream.length > (page + 1) * size,
    featureFlags: model.sync.features[restaurantId] ?? {},
  };
  if (knobs.omitServerTime !== true) answer.serverTime = ctx.now();
  const between = knobs.betweenPages;
  if (between && between.afterPage === page) {
    knobs.betweenPages = null;
    // Strictly after this answer's rows, so a changed row shows up again on a later page.
    const changedAt = ctx.now() + 1;
    for (const [table, list] of Object.entries(between.rows ?? {})) {
      const rows = (model.sync.rows[table] ??= []);
      for (const change of list) upsert(rows, { restaurant_id: restaurantId, ...change }, changedAt);
    }
  }
  return { body: answer };
}

function push(ctx, { restaurantId }) {
  const { body, model } = ctx;
  const changes = body?.changes;
  if (changes === null || typeof changes !== 'object' || Array.isArray(changes)) {
    return { status: 400, body: { message: 'changes must be an object of lists' } };
  }
  for (const [table, list] of Object.entries(changes)) {
    if (!Array.isArray(list) || list.some((change) => typeof change?.id !== 'string' || change.id === '')) {
      return { status: 400, body: { message: `changes.${table} must be a list of rows with an id` } };
    }
  }
  const now = ctx.now();
  let accepted = 0;
  for (const [table, list] of Object.entries(changes)) {
    const rows = (model.sync.rows[table] ??= []);
    for (const change of list) {
      const row = { restaurant_id: restaurantId, ...change };
      if (String(change.operation ?? '').toUpperCase() === 'DELETE') markDeleted(rows, row, now);
      else upsert(rows, row, now);
      accepted += 1;
    }
  }
  model.sync.pushes.push(body);
  return { body: { success: true, accepted } };
}

function getRestaurant(ctx, { restaurantId }) {
  const named = ctx.model.sync.restaurantId;
  if (named) return { body: { success: true, data: restaurantOf(ctx.model, named) ?? { id: named } } };
  const record = restaurantOf(ctx.model, restaurantId);
  if (!record) return { status: 404, body: { message: 'Restaurant not found' } };
  return { body: { success: true, data: record } };
}

function patchRestaurant(ctx, { restaurantId }) {
  const record = restaurantOf(ctx.model, restaurantId);
  if (!record) return { status: 404, body: { message: 'Restaurant not found' } };
  if (ctx.body === null || typeof ctx.body !== 'object' || Array.isArray(ctx.body)) {
    return { status: 400, body: { message: 'the configuration must be an object' } };
  }
  Object.assign(record, ctx.body, { updated_at: ctx.now() });
  ctx.model.sync.patches.push(ctx.body);
  return { body: { success: true } };
}

function features(ctx, { restaurantId }) {
  const id = String(ctx.query.restaurantId ?? '') || restaurantId;
  if (id !== restaurantId) return otherRestaurant();
  return { body: { success: true, featureFlags: ctx.model.sync.features[id] ?? {} } };
}

function control({ body, model, now }) {
  if (body === null || typeof body !== 'object') return { status: 400, body: { error: 'a JSON object is needed' } };
  const state = model.sync;
  if (body.tokens !== undefined) Object.assign(state.tokens, body.tokens);
  if (body.features !== undefined) Object.assign(state.features, body.features);
  for (const record of body.restaurants ?? []) {
    const index = state.restaurants.findIndex((existing) => existing.id === record.id);
    if (index >= 0) state.restaurants[index] = { ...state.restaurants[index], ...record };
    else state.restaurants.push({ ...record });
  }
  for (const [table, list] of Object.entries(body.rows ?? {})) {
    (state.rows[table] ??= []).push(...list.map((row) => ({ updated_at: now(), ...row })));
  }
  if (body.pageSize !== undefined) {
    if (!Number.isInteger(body.pageSize) || body.pageSize < 1) return { status: 400, body: { error: 'pageSize must be a positive integer' } };
    state.pageSize = body.pageSize;
  }
  if (body.restaurantListShape !== undefined) state.restaurantListShape = Boolean(body.restaurantListShape);
  if (body.pull !== undefined) {
    if (body.pull === null || typeof body.pull !== 'object') return { status: 400, body: { error: 'pull must be an object of knobs' } };
    for (const [name, value] of Object.entries(body.pull)) {
      if (!Object.hasOwn(state.pull, name)) return { status: 400, body: { error: `unknown pull knob ${name}` } };
      state.pull[name] = value;
    }
  }
  if (body.restaurantId !== undefined) state.restaurantId = body.restaurantId === null ? null : String(body.restaurantId);
  return { body: { ok: true } };
}

export const routes = [
  { method: 'GET', path: '/sync/pull', handle: worker(pull, { signed: true }) },
  { method: 'POST', path: '/sync/push', handle: worker(push, { signed: true }) },
  { method: 'GET', path: '/restaurant', handle: worker(getRestaurant) },
  { method: 'PATCH', path: '/restaurant', handle: worker(patchRestaurant) },
  { method: 'GET', path: '/features', handle: worker(features) },
  { method: 'POST', path: '/__control/sync', handle: control },
];
