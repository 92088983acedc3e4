/*
 * The one request function every cloud call of the page goes through. Inside the desktop shell
 * the request leaves through the core's outbound relay (`net_request`), which guards the target;
 * in a plain browser the platform's own fetch is used. Both paths answer the same small response
 * shape, give up after the timeout with the same error, and record the server's clock and the
 * node budget from the answer's headers. Observers registered with `onRequestOutcome` learn of
 * each request whether a server answered (any status) or nothing answered at the network level
 * (refused, reset, unreachable, timed out); a request refused by the relay's guard tells neither.
 */
import type { NetResponse } from '../bridge/nativeTypes';

export const DEFAULT_TIMEOUT_MS = 30000;
export const CLOCK_DRIFT_KEY = 'sync.clock_drift';
export const NODE_BUDGET_KEY = 'sync.nodeBudgetRemaining';

export type HeaderInit = Headers | Array<[string, string]> | Record<string, string>;

export interface RequestOptions {
  method?: string;
  headers?: HeaderInit;
  body?: string | null;
}

export interface ResponseHeaders {
  get(name: string): string | null;
  forEach(callback: (value: string, name: string) => void): void;
}

/** What both transport paths answer; the platform's Response satisfies it too. */
export interface FetchResponse {
  ok: boolean;
  status: number;
  statusText: string;
  headers: ResponseHeaders;
  json(): Promise<unknown>;
  text(): Promise<string>;
  blob(): Promise<Blob>;
  arrayBuffer(): Promise<ArrayBuffer>;
  formData(): Promise<FormData>;
}

/** "answered": a server sent an HTTP answer, whatever its status; "unanswered": none came. */
export type RequestOutcome = 'answered' | 'unanswered';
export type RequestOutcomeListener = (url: string, outcome: RequestOutcome) => void;

const outcomeListeners = new Set<RequestOutcomeListener>();

/** Calls `listener` after every request; answers the function that ends that. */
export function onRequestOutcome(listener: RequestOutcomeListener): () => void {
  outcomeListeners.add(listener);
  return () => {
    outcomeListeners.delete(listener);
  };
}

function reportOutcome(url: string, outcome: RequestOutcome): void {
  for (const listener of [...outcomeListeners]) {
    try {
      listener(url, outcome);
    } catch (error) {
      console.error('[fetchWithTimeout] A request observer failed:', error);
    }
  }
}

/**
 * The relay answers a request it could not complete (no connection, reset, time-out) as 408 or
 * 500 with no headers and the data {error}. A server's answer cannot look like that: its data is
 * an object only under a JSON content type, and that arrives as a header.
 */
function isUncompleted(answer: NetResponse): boolean {
  if (answer.ok) return false;
  const headers = answer.headers;
  const noHeaders = headers === null || headers === undefined || (typeof headers === 'object' && Object.keys(headers).length === 0);
  const data = answer.data as unknown;
  return noHeaders && data !== null && typeof data === 'object' && !Array.isArray(data) && 'error' in data;
}

// The relay answers text or JSON only.
const notImplemented = () => Promise.reject(new Error('Not implemented'));

export function flattenHeaders(headers: HeaderInit | undefined): Record<string, string> {
  const flat: Record<string, string> = {};
  if (!headers) return flat;
  if (typeof Headers !== 'undefined' && headers instanceof Headers) {
    headers.forEach((value, name) => {
      flat[name] = value;
    });
  } else if (Array.isArray(headers)) {
    for (const [name, value] of headers) flat[name] = String(value);
  } else {
    for (const [name, value] of Object.entries(headers)) flat[name] = String(value);
  }
  return flat;
}

function timeoutError(url: string, timeoutMs: number, cause?: unknown): Error {
  const shownUrl = url.split('?')[0];
  const abort = cause ?? Object.assign(new Error('The user aborted a request.'), { name: 'AbortError' });
  return new Error(`Request timeout after ${timeoutMs / 1000}s: ${shownUrl}`, { cause: abort });
}

/** Stores the server clock offset and the node budget; storage trouble must not fail the request. */
function recordResponseHeaders(read: (name: string) => string | null | undefined): void {
  try {
    const date = read('date') ?? read('Date');
    if (date) {
      const serverTime = Date.parse(date);
      if (!Number.isNaN(serverTime)) localStorage.setItem(CLOCK_DRIFT_KEY, String(Math.round(serverTime - Date.now())));
    }
    const budget = read('x-node-budget-remaining') ?? read('X-Node-Budget-Remaining');
    if (budget !== null && budget !== undefined) localStorage.setItem(NODE_BUDGET_KEY, budget);
  } catch {
    // the next answer records them again
  }
}

function relayResponse(answer: NetResponse): FetchResponse {
  const headers: Record<string, string> =
    answer.headers !== null && typeof answer.headers === 'object' ? answer.headers : {};
  const data = answer.data;
  return {
    ok: Boolean(answer.ok),
    status: Number(answer.status),
    statusText: typeof answer.statusText === 'string' ? answer.statusText : '',
    headers: {
      get: (name) => headers[name.toLowerCase()] ?? headers[name] ?? null,
      forEach: (callback) => {
        for (const [name, value] of Object.entries(headers)) callback(value, name);
      },
    },
    json: async () => (typeof data === 'string' ? JSON.parse(data) : data),
    text: async () => (typeof data === 'string' ? data : JSON.stringify(data)),
    blob: notImplemented,
    arrayBuffer: notImplemented,
    formData: notImplemented,
  };
}

function viaRelay(
  request: NonNullable<Window['electronAPI']>['net']['request'],
  url: string,
  init: RequestOptions,
  timeoutMs: number,
): Promise<FetchResponse> {
  return new Promise<FetchResponse>((resolve, reject) => {
    let settled = false;
    const timer = setTimeout(() => {
      if (settled) return;
      settled = true;
      reportOutcome(url, 'unanswered');
      reject(timeoutError(url, timeoutMs));
    }, timeoutMs);

    const body = init.body === undefined || init.body === null || init.body === '' ? undefined : String(init.body);
    let sent: Promise<NetResponse>;
    try {
      sent = Promise.resolve(
        request({ url, method: init.method ?? 'GET', headers: flattenHeaders(init.headers), body, timeout: timeoutMs }),
      );
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent.then(
      (answer) => {
        clearTimeout(timer);
        if (settled) return;
        settled = true;
        if (answer === null || typeof answer !== 'object') {
          reject(new Error(`Network relay gave no response: ${url.split('?')[0]}`));
          return;
        }
        reportOutcome(url, isUncompleted(answer) ? 'unanswered' : 'answered');
        if (answer.headers && typeof answer.headers === 'object') {
          const headers = answer.headers;
          recordResponseHeaders((name) => headers[name]);
        }
        resolve(relayResponse(answer));
      },
      (error) => {
        clearTimeout(timer);
        if (settled) return;
        settled = true;
        reject(error);
      },
    );
  });
}

async function viaFetch(url: string, init: RequestOptions, timeoutMs: number): Promise<FetchResponse> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const body = init.body === undefined || init.body === null || init.body === '' ? undefined : String(init.body);
    const response = await fetch(url, {
      method: init.method ?? 'GET',
      headers: flattenHeaders(init.headers),
      body,
      signal: controller.signal,
    });
    reportOutcome(url, 'answered');
    recordResponseHeaders((name) => response.headers.get(name));
    return response;
  } catch (error) {
    // The platform's fetch fails with a TypeError when no answer came at all.
    if (controller.signal.aborted || error instanceof TypeError) reportOutcome(url, 'unanswered');
    if (controller.signal.aborted) throw timeoutError(url, timeoutMs, error);
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

export function fetchWithTimeout(
  url: string,
  init: RequestOptions = {},
  timeoutMs: number = DEFAULT_TIMEOUT_MS,
): Promise<FetchResponse> {
  const request = typeof window === 'undefined' ? undefined : window.electronAPI?.net?.request;
  if (typeof request === 'function') return viaRelay(request, url, init, timeoutMs);
  return viaFetch(url, init, timeoutMs);
}
