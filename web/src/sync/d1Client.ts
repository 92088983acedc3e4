/*
 * Client of the sync worker. Requests go to the node the cloud assigned to this restaurant, or
 * the primary worker; an assigned node that fails is forgotten and the request is repeated once
 * on the primary, so a retired node cannot cut a terminal off.
 */
import { authStorage } from './authStorage';
import { ASSIGNED_NODE_KEY, ASSIGNED_NODE_KEY_CAMEL, D1_WORKER_URL, getWorkerBaseUrl } from './config';
import { fetchWithTimeout } from './fetchWithTimeout';
import { describeFailedResponse } from './responseErrors';
import { markSessionExpired } from './sessionExpiry';

function restaurantId(): string {
  return authStorage.getString('restaurant.id') ?? authStorage.getString('auth.restaurant_id') ?? '';
}

async function send(base: string, method: string, path: string, token: string, body: string | undefined) {
  const response = await fetchWithTimeout(`${base}${path}`, {
    method,
    headers: {
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/json',
      'X-Restaurant-ID': restaurantId(),
    },
    body,
  });
  if (response.ok) return response.json();

  const text = await describeFailedResponse('D1 error', response);
  if (response.status === 401 || response.status === 403) {
    console.warn(
      `[d1Client] Persistent ${response.status} authentication failure for restaurant on ${path}. Pausing cloud sync.`,
    );
    markSessionExpired();
    throw new Error(
      `Authentication failed (${response.status}): ${text}. Your session token may be invalid or expired on this machine.`,
    );
  }
  throw new Error(text);
}

async function request(method: string, path: string, payload?: unknown): Promise<unknown> {
  const token = authStorage.getString('auth.token');
  if (!token) throw new Error('Not authenticated');
  const body = payload === undefined ? undefined : JSON.stringify(payload);
  const base = getWorkerBaseUrl();
  try {
    return await send(base, method, path, token, body);
  } catch (error) {
    if (base === D1_WORKER_URL) throw error;
    console.warn(`[d1Client] Assigned node ${base} failed on ${method}, falling back to primary D1 worker ${D1_WORKER_URL}...`);
    // Only web storage forgets the node; the next sign-in or session load assigns again.
    localStorage.removeItem(ASSIGNED_NODE_KEY);
    localStorage.removeItem(ASSIGNED_NODE_KEY_CAMEL);
    return send(D1_WORKER_URL, method, path, token, body);
  }
}

export const d1Client = {
  /** The sync node's parsed JSON answer for the path. */
  get: <T = unknown>(path: string) => request('GET', path) as Promise<T>,
  post: <T = unknown>(path: string, body: unknown) => request('POST', path, body) as Promise<T>,
};
