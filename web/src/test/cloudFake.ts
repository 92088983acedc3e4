// Test helpers around the cloud stand-in in tests/fakes/cloud: start it, script it through its
// control endpoints (`seedSync` fills the sync worker's model), and let a fake shell relay
// `net_request` to it the way the core does, so unit tests meet the same checks as e2e specs.
import { startCloudFake, type CloudFake } from '../../../tests/fakes/cloud/server.mjs';
import type { NetResponse } from '../shell/bridge/nativeTypes';
import type { FakeShell } from './fakeShell';

export type { CloudFake };
export { startCloudFake };

/** POSTs (or sends `method`) to a control endpoint and answers its JSON. */
export async function controlCloud(cloud: CloudFake, path: string, body?: unknown, method = 'POST'): Promise<unknown> {
  const response = await fetch(`${cloud.url}/__control/${path}`, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`control ${path} failed: ${response.status} ${await response.text()}`);
  return response.json();
}

/** What `POST /__control/sync` merges into the sync worker's model (see routes/sync.mjs). */
export interface SyncSeed {
  /** Known session tokens, each with the restaurant it may act for. */
  tokens?: Record<string, string>;
  restaurants?: Array<Record<string, unknown>>;
  features?: Record<string, Record<string, unknown>>;
  rows?: Record<string, Array<Record<string, unknown>>>;
  pageSize?: number;
  restaurantListShape?: boolean;
  /** The pull's knobs (see routes/sync.mjs); null clears one. */
  pull?: {
    endlessHasMore?: boolean | null;
    failPage?: number | null;
    failStatus?: number | null;
    omitServerTime?: boolean | null;
    betweenPages?: { afterPage: number; rows: Record<string, Array<Record<string, unknown>>> } | null;
  };
  /** GET /restaurant names this restaurant whatever the request's; null undoes it. */
  restaurantId?: string | null;
}

export function seedSync(cloud: CloudFake, seed: SyncSeed): Promise<unknown> {
  return controlCloud(cloud, 'sync', seed);
}

/** Answers `net_request` by really sending it, in the core relay's answer shape. */
export function relayNetRequests(shell: FakeShell): void {
  shell.on('net_request', async (args) => {
    const params = args.params as { url: string; method?: string; headers?: Record<string, string>; body?: string };
    const response = await fetch(params.url, { method: params.method ?? 'GET', headers: params.headers, body: params.body });
    const headers: Record<string, string> = {};
    response.headers.forEach((value, name) => {
      headers[name.toLowerCase()] = value;
    });
    const text = await response.text();
    let data: unknown = text;
    if ((headers['content-type'] ?? '').includes('application/json')) {
      try {
        data = JSON.parse(text);
      } catch {
        data = text;
      }
    }
    const answer: NetResponse = { ok: response.ok, status: response.status, statusText: response.statusText, headers, data };
    return answer;
  });
}
