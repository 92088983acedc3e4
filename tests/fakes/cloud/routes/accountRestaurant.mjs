/*
 * The account API's GET /api/restaurant: the signed-in owner's restaurant as {success, data},
 * where data is the record, or every known restaurant as a list when the sync model says
 * `restaurantListShape` (POST /__control/sync, see routes/sync.mjs). A known bearer token is
 * required; the account API takes no restaurant header.
 */
import { checkToken } from '../workerAuth.mjs';

export function createState() {
  return {};
}

function restaurant(ctx) {
  const checked = checkToken(ctx);
  if (checked.refusal) return checked.refusal;
  const { restaurants, restaurantListShape } = ctx.model.sync;
  if (restaurantListShape) return { body: { success: true, data: restaurants } };
  const record = restaurants.find((candidate) => candidate.id === checked.session.restaurantId);
  if (!record) return { status: 404, body: { success: false, message: 'Restaurant not found' } };
  return { body: { success: true, data: record } };
}

export const routes = [{ method: 'GET', path: '/api/restaurant', handle: restaurant }];
