// Telemetry against the cloud stand-in: batches through the account API client (relayed by a
// fake shell), the direct fallback, and the acknowledgement rules seen end to end.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, relayNetRequests, startCloudFake, type CloudFake } from '../test/cloudFake';
import { installFakeShell, removeShell } from '../test/fakeShell';
import type { TelemetryService } from './telemetry';

const PATH = '/api/telemetry/errors';
let apiCloud: CloudFake;
let syncCloud: CloudFake;
let service: TelemetryService | undefined;

async function loadTelemetry() {
  vi.resetModules();
  const [telemetryModule, transport] = await Promise.all([import('./telemetry'), import('./telemetryTransport')]);
  service = telemetryModule.createTelemetryService({ attachWindowHooks: false, periodicFlush: false, random: () => 0.5 });
  return { service, ...transport };
}

beforeAll(async () => {
  [apiCloud, syncCloud] = await Promise.all([startCloudFake({ port: 0 }), startCloudFake({ port: 0 })]);
});

afterAll(async () => {
  await Promise.all([apiCloud.close(), syncCloud.close()]);
});

beforeEach(async () => {
  await Promise.all([controlCloud(apiCloud, 'reset'), controlCloud(syncCloud, 'reset')]);
  const shell = installFakeShell();
  shell.internals.config = { apiUrl: apiCloud.url, syncUrl: syncCloud.url };
  relayNetRequests(shell);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  service?.dispose();
  service = undefined;
  removeShell();
  vi.restoreAllMocks();
});

describe('flush against the stand-in', () => {
  it('removes exactly the events the cloud acknowledged', async () => {
    localStorage.setItem('auth.token', 'owner-token');
    const { service } = await loadTelemetry();
    for (const id of ['a', 'b', 'c']) service.enqueue({ id, message: `failure ${id}` });
    await controlCloud(apiCloud, 'telemetry', { mode: 'ids', ids: ['a', 'c'] });

    await service.flush();

    expect(service.getOutbox()).toMatchObject([{ id: 'b', attempts: 1 }]);
    const [request] = apiCloud.requests(PATH);
    expect(request.headers.authorization).toBe('Bearer owner-token');
    expect((request.body as { events: Array<{ id: string }> }).events.map((e) => e.id)).toEqual(['a', 'b', 'c']);

    await controlCloud(apiCloud, 'telemetry', { mode: 'none' });
    await service.flush();
    expect(service.getOutbox()).toMatchObject([{ id: 'b', attempts: 2 }]);

    await controlCloud(apiCloud, 'telemetry', { mode: 'all' });
    await service.flush();
    expect(service.getOutbox()).toEqual([]);
  });

  it('falls back to a direct post without a token, and says why an HTTP failure happened', async () => {
    const { service, sendTelemetryBatch } = await loadTelemetry();
    service.enqueue({ id: 'a', message: 'x' });

    await service.flush();

    expect(service.getOutbox()).toEqual([]);
    const [request] = apiCloud.requests(PATH);
    expect(request.headers.authorization).toBeUndefined();
    expect(request.headers['content-type']).toBe('application/json');

    await controlCloud(apiCloud, 'fault', { path: PATH, status: 503 });
    const failure = (await sendTelemetryBatch({ errors: [], events: [] }).catch((e: Error) => e)) as Error;
    expect(failure.message).toBe('Telemetry HTTP 503: Service Unavailable');
    expect((failure.cause as Error).message).toBe('Not authenticated');
  });

  it('sends the token directly only to a trusted sync node, else to the account API', async () => {
    localStorage.setItem('auth.token', 'owner-token');
    const { sendTelemetryBatch } = await loadTelemetry();
    // The client path fails, so every batch below takes the direct fallback.
    await controlCloud(apiCloud, 'fault', { path: PATH, status: 500, times: 2 });

    localStorage.setItem('auth.assigned_node_url', `${syncCloud.url}/`);
    await sendTelemetryBatch({ errors: [], events: [] });
    expect(syncCloud.requests(PATH)).toMatchObject([{ headers: { authorization: 'Bearer owner-token' } }]);

    localStorage.setItem('auth.assigned_node_url', 'http://127.0.0.2:9');
    await sendTelemetryBatch({ errors: [], events: [] });
    const direct = apiCloud.requests(PATH).filter((r) => !r.fault);
    expect(direct).toMatchObject([{ headers: { authorization: 'Bearer owner-token' } }]);
  });
});
