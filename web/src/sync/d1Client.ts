/*
 * Client of the sync worker. Reads the owner's session token ("auth.token"), the restaurant id
 * ("restaurant.id", else "auth.restaurant_id") and the assigned node (see `getWorkerBaseUrl`);
 * gives the worker's parsed JSON answer. Pull and push requests are signed; passing failures are
 * retried, a refusal about the clock is retried once, and a refused token marks the session
 * expired. An assigned node that fails is forgotten and the request is repeated once on the
 * primary, so a retired node cannot cut a terminal off. Identical GETs in flight share one
 * request.
 */
import { authStorage } from '../session/authStorage';
import { ASSIGNED_NODE_KEY, ASSIGNED_NODE_KEY_CAMEL, D1_WORKER_URL, getWorkerBaseUrl } from '../shell/net/config';
import { fetchWithTimeout } from '../shell/net/fetchWithTimeout';
import { isSignedSyncPath, signSyncRequest } from './syncSignature';
import { withTransientRetry } from './transientRetry';
import { handleWorkerAuthFailure } from './workerAuthFailure';

type Method = 'GET' | 'POST' | 'PATCH';

const inFlightGets = new Map<string, Promise<unknown>>();

function restaurantId(): string {
  return authStorage.getString('restaurant.id') ?? authStorage.getString('auth.restaurant_id') ?? '';
}

async function sendOn(base: string, method: Method, path: string, token: string, body: string | undefined) {
  const attempt = async () => {
    // Signed inside the attempt: every retry carries a fresh timestamp.
    const signature = isSignedSyncPath(path) ? await signSyncRequest(path, body ?? '') : {};
    return fetchWithTimeout(`${base}${path}`, {
      method,
      headers: {
        Authorization: `Bearer ${token}`,
        'Content-Type': 'application/json',
        'X-Restaurant-ID': restaurantId(),
        ...signature,
      },
      body,
    });
  };
  const response = await handleWorkerAuthFailure(await withTransientRetry(attempt), attempt, path, token);
  return response.json();
}

async function request(method: Method, path: string, payload?: unknown): Promise<unknown> {
  const token = authStorage.getString('auth.token');
  if (!token) throw new Error('Not authenticated');
  const body = method === 'GET' ? undefined : JSON.stringify(payload);
  const base = getWorkerBaseUrl();
  try {
    return await sendOn(base, method, path, token, body);
  } catch (error) {
    if (base === D1_WORKER_URL) throw error;
    const failed = method === 'GET' ? 'failed' : `failed on ${method}`;
    console.warn(`[d1Client] Assigned node ${base} ${failed}, falling back to primary D1 worker ${D1_WORKER_URL}...`);
    // Only web storage forgets the node; the next sign-in or session load assigns again.
    try {
      localStorage.removeItem(ASSIGNED_NODE_KEY);
      localStorage.removeItem(ASSIGNED_NODE_KEY_CAMEL);
    } catch {
      // storage that refuses writes cannot be read either, so the primary serves
    }
    return sendOn(D1_WORKER_URL, method, path, token, body);
  }
}

export const d1Client = {
  /** Identical paths in flight under the same sign-in share one request and its result. */
  get<T = unknown>(path: string): Promise<T> {
    // A request sent under an earlier token is not shared with a caller signed in since.
    const key = `d1::${authStorage.getString('auth.token') ?? ''}::${path}`;
    const pending = inFlightGets.get(key);
    if (pending) return pending as Promise<T>;
    const started = request('GET', path).finally(() => inFlightGets.delete(key));
    inFlightGets.set(key, started);
    return started as Promise<T>;
  },
  post: <T = unknown>(path: string, body: unknown) => request('POST', path, body) as Promise<T>,
  patch: <T = unknown>(path: string, body: unknown) => request('PATCH', path, body) as Promise<T>,
};
