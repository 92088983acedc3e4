/*
 * The sync worker's guest lookup, GET /crm/customer-lookup?phone=<phone>, over the guests of the
 * sync model (`sync.rows.customers`, seeded through POST /__control/sync {rows: {customers}} or
 * pushed by a terminal). It passes the worker's checks (token, JSON content type, restaurant
 * header) and answers {success: true, customer} with the restaurant's undeleted guest whose phone
 * matches exactly, or {success: true, customer: null}. The query arrives decoded in `query`; the
 * request log keeps it as sent in `rawQuery`.
 */
import { checkWorkerRequest } from '../workerAuth.mjs';

export function createState() {
  return {};
}

function lookup(ctx) {
  const checked = checkWorkerRequest(ctx);
  if (checked.refusal) return checked.refusal;
  const phone = String(ctx.query.phone ?? '');
  if (phone === '') return { status: 400, body: { success: false, message: 'phone is required' } };
  const guests = ctx.model.sync.rows.customers ?? [];
  const customer =
    guests.find((row) => row.restaurant_id === checked.restaurantId && row.phone === phone && (row.deleted_at ?? null) === null) ?? null;
  return { body: { success: true, customer } };
}

export const routes = [{ method: 'GET', path: '/crm/customer-lookup', handle: lookup }];
