/*
 * Client of the cloud's account API (owner accounts, restaurants, menu, telemetry). Every call
 * carries the owner's token; the API wraps its answers as {success, data, message}, and callers
 * receive `data`.
 */
import { authStorage } from '../session/authStorage';
import { BASE_URL } from '../shell/net/config';
import { fetchWithTimeout } from '../shell/net/fetchWithTimeout';
import { describeFailedResponse } from './responseErrors';
import { markSessionExpired } from '../session/sessionExpiry';

const inFlightGets = new Map<string, Promise<unknown>>();

async function request<T>(method: string, path: string, body?: unknown): Promise<T> {
  const token = authStorage.getString('auth.token');
  if (!token) throw new Error('Not authenticated');

  const response = await fetchWithTimeout(`${BASE_URL}${path}`, {
    method,
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${token}`,
      Origin: BASE_URL,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });

  if (!response.ok) {
    if (response.status === 401 || response.status === 403) markSessionExpired(token);
    throw new Error(await describeFailedResponse('API error', response));
  }

  const reply = (await response.json()) as { success?: unknown; data?: unknown; message?: unknown } | null;
  if (reply === null || typeof reply !== 'object' || reply.success !== true) {
    const message = reply !== null && typeof reply === 'object' ? reply.message : undefined;
    throw new Error(typeof message === 'string' && message !== '' ? message : 'API error');
  }
  return reply.data as T;
}

export const apiClient = {
  /** Identical GETs in flight under the same sign-in share one request and its result. */
  get<T = unknown>(path: string): Promise<T> {
    // A request sent under an earlier token is not shared with a caller signed in since.
    const key = `saas::${authStorage.getString('auth.token') ?? ''}::${path}`;
    const pending = inFlightGets.get(key);
    if (pending) return pending as Promise<T>;
    const started = request<T>('GET', path).finally(() => inFlightGets.delete(key));
    inFlightGets.set(key, started);
    return started;
  },
  post: <T = unknown>(path: string, body: unknown) => request<T>('POST', path, body),
  patch: <T = unknown>(path: string, body: unknown) => request<T>('PATCH', path, body),
  put: <T = unknown>(path: string, body: unknown) => request<T>('PUT', path, body),
  delete: <T = unknown>(path: string) => request<T>('DELETE', path),
};
