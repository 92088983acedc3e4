/*
 * The account API's owner sign-in, sign-up and restaurant creation:
 *   POST /api/auth/sign-in/email {email, password}   401 {message} for an unknown pair; else a
 *        fresh token (also known to the sync worker for the owner's restaurant) in the shape
 *        the model names:
 *          "flat"    {token, user, restaurantId, restaurantName, assignedNodeUrl?}
 *          "session" {session: {token}, user, restaurants: [{id, name, assigned_node_url?}]}
 *          "data"    {data: {token, user, restaurant_id}}
 *          "none"    {user} (no token at all)
 *   POST /api/auth/sign-up/email {name, email, password, phone, address}   422 {message} for a
 *        known e-mail, 400 {error} without e-mail or password; else {token, user}, or {user}
 *        when the model says `signUpToken` false (the client then signs in)
 *   POST /api/restaurant {name, slug, description, plan_type}   bearer token required (401);
 *        400 without a name; else {success, data: {id, name, slug}}, the owner's token and
 *        account now belonging to it; `restaurantAnswer` "no-id" leaves the id out
 *
 *   POST /__control/account {users?, signInShape?, signUpToken?, restaurantAnswer?}   users
 *        ({email, password, name?, restaurantId?, restaurantName?, assignedNodeUrl?}) are merged by
 *        e-mail, the rest replaced
 * The model keeps passwords in the clear: it is a stand-in, and the log shows every body anyway.
 */
import { randomBytes } from 'node:crypto';
import { bearerToken } from '../workerAuth.mjs';

export function createState() {
  return { account: { users: [], signInShape: 'flat', signUpToken: true, restaurantAnswer: 'full', created: 0 } };
}

const newToken = () => `tok_${randomBytes(12).toString('hex')}`;
const refuse = (status, body) => ({ status, body });
const lower = (value) => String(value ?? '').trim().toLowerCase();

function publicUser(user) {
  return { id: user.id, name: user.name ?? '', email: user.email, role: 'OWNER' };
}

function signInAnswer(shape, token, user) {
  const restaurant = user.restaurantId ? { id: user.restaurantId, name: user.restaurantName ?? '' } : undefined;
  switch (shape) {
    case 'session':
      return {
        session: { token },
        user: publicUser(user),
        restaurants: restaurant ? [{ ...restaurant, ...(user.assignedNodeUrl ? { assigned_node_url: user.assignedNodeUrl } : {}) }] : [],
      };
    case 'data':
      return { data: { token, user: publicUser(user), restaurant_id: user.restaurantId } };
    case 'none':
      return { user: publicUser(user) };
    default:
      return {
        token,
        user: publicUser(user),
        restaurantId: user.restaurantId,
        restaurantName: user.restaurantName,
        ...(user.assignedNodeUrl ? { assignedNodeUrl: user.assignedNodeUrl } : {}),
      };
  }
}

function issueToken(model, user) {
  const token = newToken();
  model.sync.tokens[token] = user.restaurantId ?? '';
  user.tokens = [...(user.tokens ?? []), token];
  return token;
}

function signIn({ body, model }) {
  const user = model.account.users.find((candidate) => candidate.email === lower(body?.email) && candidate.password === body?.password);
  if (!user) return refuse(401, { message: 'Invalid email or password' });
  return { body: signInAnswer(model.account.signInShape, issueToken(model, user), user) };
}

function signUp({ body, model }) {
  const email = lower(body?.email);
  if (email === '' || !body?.password) return refuse(400, { error: 'Email and password are required' });
  if (model.account.users.some((candidate) => candidate.email === email)) return refuse(422, { message: 'User already exists. Use another email.' });
  const user = { id: `user_${model.account.users.length + 1}`, email, password: body.password, name: String(body.name ?? '') };
  model.account.users.push(user);
  if (!model.account.signUpToken) return { body: { user: publicUser(user) } };
  return { body: { token: issueToken(model, user), user: publicUser(user) } };
}

function createRestaurant({ body, headers, model }) {
  const token = bearerToken(headers);
  const owner = model.account.users.find((candidate) => (candidate.tokens ?? []).includes(token));
  if (!token || !owner) return refuse(401, { message: 'Unauthorized' });
  const name = String(body?.name ?? '').trim();
  if (name === '') return refuse(400, { error: 'Restaurant name is required' });
  model.account.created += 1;
  const record = { id: `rest_cloud_${model.account.created}`, name, slug: String(body.slug ?? '') };
  model.sync.restaurants.push({ ...record });
  owner.restaurantId = record.id;
  owner.restaurantName = name;
  for (const known of owner.tokens) model.sync.tokens[known] = record.id;
  const data = model.account.restaurantAnswer === 'no-id' ? { name, slug: record.slug } : record;
  return { body: { success: true, data } };
}

function control({ body, model }) {
  const state = model.account;
  for (const given of body?.users ?? []) {
    const user = { ...given, email: lower(given.email) };
    const index = state.users.findIndex((candidate) => candidate.email === user.email);
    if (index >= 0) state.users[index] = { ...state.users[index], ...user };
    else state.users.push({ id: `user_${state.users.length + 1}`, ...user });
  }
  for (const key of ['signInShape', 'signUpToken', 'restaurantAnswer']) if (body?.[key] !== undefined) state[key] = body[key];
  return { body: { ok: true } };
}

export const routes = [
  { method: 'POST', path: '/api/auth/sign-in/email', handle: signIn },
  { method: 'POST', path: '/api/auth/sign-up/email', handle: signUp },
  { method: 'POST', path: '/api/restaurant', handle: createRestaurant },
  { method: 'POST', path: '/__control/account', handle: control },
];
