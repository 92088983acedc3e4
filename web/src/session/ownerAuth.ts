/*
 * The owner's account on this terminal: sign-in, sign-up with the creation of the restaurant,
 * re-authentication after the cloud refused the session, and sign-out.
 *
 * Reads and sends: POST "/api/auth/sign-in/email", "/api/auth/sign-up/email" and
 * "/api/restaurant" (bearer token) on the account API base (`getSaasBaseUrl`), through
 * `fetchWithTimeout` (30 s); "auth.owner_user" and "auth.saved_email" from web storage. Gives,
 * through `authStorage` (web storage mirrored into the native store): "auth.token",
 * "auth.owner_user", "restaurant.id" and "auth.restaurant_id" (always one value),
 * "restaurant.name", "restaurant.address" and "auth.assigned_node_url"; the token and
 * `sessionExpired` of the auth store. Sign-out clears the session keys and, when asked, the local
 * database through the core's clearance check. Passwords and request bodies are never logged
 * and never stored: "auth.saved_password" is removed at every sign-in, sign-up and sign-out.
 */
import { getDbClearanceToken } from '../shell/bridge/security';
import { authStorage } from './authStorage';
import { getSaasBaseUrl } from '../shell/net/config';
import { fetchWithTimeout } from '../shell/net/fetchWithTimeout';
import { useAuthStore, type OwnerUser } from './authStore';

export const SAVED_PASSWORD_KEY = 'auth.saved_password';
export const SAVED_EMAIL_KEY = 'auth.saved_email';
export const OFFLINE_OWNER_EMAIL = 'owner@offline.tamrix.local';

export interface SignInResult {
  user: OwnerUser | null;
  token: string;
  restaurantId?: string;
  restaurantName?: string;
  assignedNodeUrl?: string;
}

export interface SignUpFields {
  name: string;
  email: string;
  password: string;
  phone?: string;
  restaurantName: string;
  address?: string;
}

export interface SignUpResult {
  user: OwnerUser | null;
  token: string;
  restaurantId: string;
  restaurantName: string;
}

type Json = Record<string, unknown>;

const asObject = (value: unknown): Json | undefined =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : undefined;

/** A usable text: a non-empty string, or a number written out. */
function asText(value: unknown): string | undefined {
  if (typeof value === 'string') return value === '' ? undefined : value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return undefined;
}

/** The first of the values that holds a usable text. */
const firstText = (...values: unknown[]): string | undefined => values.map(asText).find((value) => value !== undefined);

/** Reads a sign-in (or sign-up) answer in any of the shapes the account service sends. */
export function readSignInAnswer(body: unknown): Omit<SignInResult, 'token'> & { token: string | undefined } {
  const answer = asObject(body) ?? {};
  const data = asObject(answer.data);
  const session = asObject(answer.session);
  const restaurant = asObject(answer.restaurant);
  const firstRestaurant = Array.isArray(answer.restaurants) ? asObject(answer.restaurants[0]) : undefined;
  const user = asObject(answer.user) ?? asObject(data?.user);
  return {
    token: firstText(answer.token, data?.token, session?.token),
    user: (user as OwnerUser | undefined) ?? null,
    restaurantId: firstText(
      answer.restaurantId,
      answer.restaurant_id,
      user?.restaurantId,
      user?.restaurant_id,
      data?.restaurantId,
      data?.restaurant_id,
      restaurant?.id,
      firstRestaurant?.id,
    ),
    restaurantName: firstText(
      answer.restaurantName,
      answer.restaurant_name,
      user?.restaurantName,
      user?.restaurant_name,
      restaurant?.name,
      firstRestaurant?.name,
    ),
    assignedNodeUrl: firstText(
      answer.assignedNodeUrl,
      answer.assigned_node_url,
      answer.worker_url,
      answer.workerUrl,
      user?.assignedNodeUrl,
      user?.assigned_node_url,
      restaurant?.assigned_node_url,
      restaurant?.assignedNodeUrl,
      firstRestaurant?.assigned_node_url,
      firstRestaurant?.assignedNodeUrl,
    ),
  };
}

function randomSuffix(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(4));
  return Array.from(bytes, (byte) => (byte % 36).toString(36)).join('');
}

/** The restaurant's web name: lower case, a-z and 0-9 kept, dashes between, at most 30, then a random tail. */
export function makeRestaurantSlug(name: string, suffix: string = randomSuffix()): string {
  const base =
    name
      .toLowerCase()
      .replace(/[^a-z0-9]/g, '-')
      .replace(/-+/g, '-')
      .replace(/^-|-$/g, '')
      .slice(0, 30) || 'restaurant';
  return `${base}-${suffix.slice(0, 4)}`;
}

interface CloudAnswer {
  ok: boolean;
  status: number;
  body: Json;
}

async function postToAccountApi(path: string, body: Json, token?: string): Promise<CloudAnswer> {
  const base = getSaasBaseUrl();
  const headers: Record<string, string> = { 'Content-Type': 'application/json', Origin: base };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetchWithTimeout(`${base}${path}`, { method: 'POST', headers, body: JSON.stringify(body) });
  let parsed: Json = {};
  try {
    parsed = asObject(await response.json()) ?? {};
  } catch {
    parsed = {};
  }
  const ok = response.status >= 200 && response.status < 300;
  return { ok, status: response.status, body: parsed };
}

/** The service's own words for a refusal: `message`, else `error`, else the fallback. */
const refusalText = (body: Json, fallback: string) => firstText(body.message, body.error) ?? fallback;

/** Both restaurant id keys always hold the same id. */
export function storeRestaurantIdKeys(id: string): void {
  authStorage.set('restaurant.id', id);
  authStorage.set('auth.restaurant_id', id);
}

function storeSession(token: string, user: OwnerUser | null): void {
  authStorage.set('auth.token', token);
  if (user) authStorage.set('auth.owner_user', JSON.stringify(user));
}

async function signIn(email: string, password: string): Promise<SignInResult> {
  localStorage.removeItem(SAVED_PASSWORD_KEY);
  const answer = await postToAccountApi('/api/auth/sign-in/email', { email: email.trim().toLowerCase(), password });
  if (!answer.ok) throw new Error(refusalText(answer.body, 'Failed to sign in'));
  const read = readSignInAnswer(answer.body);
  if (!read.token) throw new Error('No token returned from server');
  storeSession(read.token, read.user);
  if (read.restaurantId) storeRestaurantIdKeys(read.restaurantId);
  if (read.restaurantName) authStorage.set('restaurant.name', read.restaurantName);
  const node = read.assignedNodeUrl?.trim();
  if (node) authStorage.set('auth.assigned_node_url', node);
  return { ...read, token: read.token, assignedNodeUrl: node || undefined };
}

async function createRestaurant(name: string, token: string): Promise<Json> {
  try {
    const answer = await postToAccountApi(
      '/api/restaurant',
      { name, slug: makeRestaurantSlug(name), description: 'Tamrix POS Billing Terminal', plan_type: 'classic' },
      token,
    );
    if (!answer.ok) throw new Error(refusalText(answer.body, `Restaurant creation failed with status ${answer.status}`));
    return asObject(answer.body.data) ?? asObject(answer.body.restaurant) ?? answer.body;
  } catch (error) {
    console.error('[ownerAuth.signUp] Restaurant creation error:', error instanceof Error ? error.message : error);
    const message = error instanceof Error ? error.message : '';
    throw new Error(message || 'Failed to create restaurant on cloud server. Please try again.');
  }
}

async function signUp(fields: SignUpFields): Promise<SignUpResult> {
  const name = fields.name.trim();
  const restaurantName = fields.restaurantName.trim();
  const phone = (fields.phone ?? '').trim();
  const address = (fields.address ?? '').trim();
  const email = fields.email.trim().toLowerCase();
  localStorage.removeItem(SAVED_PASSWORD_KEY);

  const answer = await postToAccountApi('/api/auth/sign-up/email', { name, email, password: fields.password, phone, address });
  if (!answer.ok) throw new Error(refusalText(answer.body, 'Registration failed. Please check your details and try again.'));

  const read = readSignInAnswer(answer.body);
  let token: string;
  let user: OwnerUser | null;
  if (read.token) {
    token = read.token;
    user = read.user;
    storeSession(token, user);
  } else {
    ({ token, user } = await signIn(email, fields.password));
  }

  const restaurant = await createRestaurant(restaurantName, token);
  const restaurantId = asText(restaurant.id);
  if (!restaurantId) throw new Error('Server did not return a valid restaurant ID. Please try again.');
  const storedName = asText(restaurant.name) ?? restaurantName;
  storeRestaurantIdKeys(restaurantId);
  authStorage.set('restaurant.name', storedName);
  if (address) authStorage.set('restaurant.address', address);
  return { user, token, restaurantId, restaurantName: storedName };
}

function getStoredUser(): OwnerUser | null {
  const stored = localStorage.getItem('auth.owner_user');
  if (stored === null) return null;
  try {
    return asObject(JSON.parse(stored)) ?? null;
  } catch {
    return null;
  }
}

async function reauthenticate(password: string, email?: string): Promise<boolean> {
  const address = firstText(email, getStoredUser()?.email, localStorage.getItem(SAVED_EMAIL_KEY));
  if (!address) throw new Error('No owner email associated with this terminal.');
  const { token } = await signIn(address, password);
  if (!token) return false;
  localStorage.setItem(SAVED_EMAIL_KEY, address);
  // The token's stored expiry stays as it was: only the session's token is replaced.
  useAuthStore.setState({ ownerToken: token });
  useAuthStore.getState().setSessionExpired(false);
  return true;
}

/** The cloud clients ask this before they declare the session expired; there is no silent path. */
async function trySilentReauth(): Promise<boolean> {
  return false;
}

async function signOut(clearDb = false): Promise<void> {
  const db = typeof window === 'undefined' ? undefined : window.electronAPI?.db;
  if (clearDb && db) {
    try {
      await db.clearAll(await getDbClearanceToken());
    } catch (error) {
      console.error('[AuthService] Failed to clear database on sign out:', error);
    }
  }
  authStorage.clearAll();
  for (const key of [SAVED_PASSWORD_KEY, 'd1.lastPullAt', 'd1.fastPullAt', 'menu.last_content_hash']) localStorage.removeItem(key);
  const store = useAuthStore.getState();
  store.setOwnerToken(null, null);
  store.setCurrentStaff(null, null);
}

/** The session of a terminal started without the cloud: a local owner and the stored restaurant. */
export function offlineOwnerSession(typedEmail: string, now: number = Date.now()): { token: string; user: OwnerUser; restaurantId: string } {
  const email = typedEmail.trim().toLowerCase() || OFFLINE_OWNER_EMAIL;
  return {
    token: `offline_owner_${now}`,
    user: { id: 'owner_local', name: 'Restaurant Owner', email, role: 'OWNER' },
    restaurantId: authStorage.getString('restaurant.id') ?? `rest_offline_${now}`,
  };
}

export const ownerAuth = { signIn, signUp, reauthenticate, trySilentReauth, signOut, getStoredUser };

export default ownerAuth;
