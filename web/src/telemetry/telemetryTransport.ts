/*
 * How a telemetry batch reaches the cloud: through the account API client first; when that
 * cannot (no sign-in, HTTP error, network), straight from the web view to the sync node or the
 * account API, so errors still arrive from a terminal that was never signed in.
 */
import { apiClient } from '../sync/apiClient';
import { ASSIGNED_NODE_KEY, BASE_URL, isTrustedCloudBase } from '../shell/net/config';

/** One recorded event, as queued and sent. */
export interface TelemetryEvent {
  id: string;
  type: string;
  message: string;
  stack?: string;
  source?: string;
  lineno?: number;
  colno?: number;
  timestamp: number;
  attempts: number;
  lastAttempt?: number;
  metadata?: Record<string, unknown>;
}

export const TELEMETRY_PATH = '/api/telemetry/errors';

export interface TelemetryBatchBody {
  errors: TelemetryEvent[];
  events: TelemetryEvent[];
}

/**
 * The direct fallback's base: the assigned sync node when it is a cloud origin we trust with the
 * owner's token, else the account API.
 */
function fallbackBase(): string {
  let node = '';
  try {
    node = (localStorage.getItem(ASSIGNED_NODE_KEY) ?? '').trim().replace(/\/+$/, '');
  } catch {
    // unreadable storage: use the account API
  }
  return node !== '' && isTrustedCloudBase(node) ? node : BASE_URL;
}

async function postDirectly(body: unknown, firstFailure: unknown): Promise<unknown> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  const token = localStorage.getItem('auth.token');
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`${fallbackBase()}${TELEMETRY_PATH}`, {
    method: 'POST',
    headers,
    body: JSON.stringify(body),
  });
  if (!response.ok) {
    throw new Error(`Telemetry HTTP ${response.status}: ${response.statusText}`, { cause: firstFailure });
  }
  return response.json();
}

/** Answers the cloud's reply: the account API's `data`, or the direct reply's whole body. */
export async function sendTelemetryBatch(body: TelemetryBatchBody): Promise<unknown> {
  try {
    return await apiClient.post(TELEMETRY_PATH, body);
  } catch (error) {
    return postDirectly(body, error);
  }
}
