// The staff PIN service against the real core and the cloud stand-in's PIN check.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';

type Service = typeof import('./authService').authService;
type PinHash = typeof import('./pinHash');
type Auth = typeof import('./authStore').useAuthStore;

const R = 'rest-1';
const CHECK = '/api/staff/verify-pin';

describe('authService on the real core', { timeout: 30000 }, () => {
  let cloud: CloudFake;
  let core: RealCore;
  let service: Service;
  let pins: PinHash;
  let auth: Auth;

  beforeAll(async () => {
    cloud = await startCloudFake({ port: 0 });
    core = await startRealCore({ config: { syncUrl: cloud.url }, env: { TAMRIX_SYNC_URL: cloud.url } });
    vi.resetModules();
    ({ authService: service } = await import('./authService'));
    pins = await import('./pinHash');
    ({ useAuthStore: auth } = await import('./authStore'));
  }, 30000);

  afterAll(async () => {
    await core?.stop();
    await cloud?.close();
  });

  beforeEach(async () => {
    for (const table of ['staff', 'sync_queue', 'audit_logs']) {
      await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE id <> ''`, params: [] });
    }
    await controlCloud(cloud, 'reset');
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem('restaurant.id', R);
    localStorage.setItem('auth.token', 'owner-token');
    for (const scope of ['s1', 's2', 'cloud-1', 'ghost', 'elevated']) pins.clearPinLockout(scope);
    auth.setState(auth.getInitialState(), true);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    // The background push (with its queue reconciliation) is the sync service's to test.
    const { syncService } = await import('../sync/syncService');
    vi.spyOn(syncService, 'pushPendingChanges').mockResolvedValue({ success: true } as never);
    return () => vi.restoreAllMocks();
  });

  const rows = (sql: string) => core.query<Record<string, unknown>>(sql);
  const staffRow = async (id: string) => (await rows(`SELECT * FROM staff WHERE id = '${id}'`))[0];
  const queue = () => rows("SELECT entity_type, entity_id, operation, payload, restaurant_id, synced FROM sync_queue WHERE entity_type = 'staff' ORDER BY rowid");
  const failures = (scope: string) => JSON.parse(localStorage.getItem(pins.PIN_LOCKOUT_KEY) ?? '{}')[scope]?.failedAttempts ?? 0;
  const members = (list: Array<Record<string, unknown>>) => controlCloud(cloud, 'staff', { members: list });

  async function insertStaff(row: Record<string, unknown>) {
    await core.invoke('db_insert', {
      table: 'staff',
      data: { restaurant_id: R, name: 'Ravi', role: 'WAITER', is_active: 1, permissions: null, updated_at: 1, ...row },
    });
  }

  async function localStaff(id: string, pin: string, extra: Record<string, unknown> = {}) {
    await insertStaff({ id, pin_hash: await pins.hashPin(id, pin), ...extra });
  }

  describe('verifyPin over the cloud answers', () => {
    const cases: Array<{
      name: string;
      arrange: () => Promise<void>;
      staffId?: string;
      pin: string;
      result: Record<string, unknown>;
      counted: number;
    }> = [
      {
        name: 'fallbackToLocal: the local hash decides',
        arrange: async () => {
          await localStaff('s1', '1357');
          await members([{ id: 's1', pin: '0000', fallbackToLocal: true }]);
        },
        pin: '1357',
        result: { success: true, staff: { id: 's1', name: 'Ravi', role: 'WAITER', pin: '****', isActive: true } },
        counted: 0,
      },
      {
        name: '401 with a pending staff sync row: the new local PIN is accepted',
        arrange: async () => {
          await localStaff('s1', '2468');
          await core.invoke('db_insert', {
            table: 'sync_queue',
            data: { id: 'q1', restaurant_id: R, entity_type: 'staff', entity_id: 's1', operation: 'UPDATE', payload: '{}', synced: 0, created_at: 1 },
          });
          await members([{ id: 's1', pin: '1111' }]);
        },
        pin: '2468',
        result: { success: true },
        counted: 0,
      },
      {
        name: '401 without a pending row: the cloud message, counted',
        arrange: async () => {
          await localStaff('s1', '2468');
          await members([{ id: 's1', pin: '1111', error: 'PIN does not match' }]);
        },
        pin: '2468',
        result: { success: false, error: 'PIN does not match' },
        counted: 1,
      },
      {
        name: '401 without error: "Invalid PIN"',
        arrange: async () => {
          await members([{ id: 's1', pin: '1111', error: null }]);
        },
        pin: '2468',
        result: { success: false, error: 'Invalid PIN' },
        counted: 1,
      },
      {
        name: '403: deactivated, counted',
        arrange: async () => {
          await localStaff('s1', '2468');
          await members([{ id: 's1', pin: '2468', active: false }]);
        },
        pin: '2468',
        result: { success: false, error: 'Staff account deactivated' },
        counted: 1,
      },
      {
        name: '404: the local hash decides',
        arrange: () => localStaff('s1', '9753'),
        pin: '9753',
        result: { success: true, staff: { id: 's1' } },
        counted: 0,
      },
      {
        name: 'a body that is not JSON: the local hash decides',
        arrange: async () => {
          await localStaff('s1', '9753');
          await controlCloud(cloud, 'fault', { path: CHECK, status: 200, body: '<html>gateway</html>' });
        },
        pin: '9753',
        result: { success: true },
        counted: 0,
      },
      {
        name: 'a wrong local PIN after a 404 is counted',
        arrange: () => localStaff('s1', '9753'),
        pin: '9750',
        result: { success: false, error: 'Invalid PIN' },
        counted: 1,
      },
      {
        name: 'an id unknown everywhere: inactive or not found, counted',
        arrange: async () => undefined,
        staffId: 'ghost',
        pin: '1234',
        result: { success: false, error: 'Staff account inactive or not found' },
        counted: 1,
      },
      {
        name: 'a deactivated local row is refused',
        arrange: () => localStaff('s1', '9753', { is_active: 0 }),
        pin: '9753',
        result: { success: false, error: 'Staff account inactive or not found' },
        counted: 1,
      },
    ];

    it.each(cases)('$name', async ({ arrange, staffId = 's1', pin, result, counted }) => {
      await arrange();
      const answer = await service.verifyPin(staffId, pin);
      expect(answer).toMatchObject(result);
      expect(failures(staffId)).toBe(counted);
      expect(auth.getState().currentStaffId).toBe(answer.success ? staffId : null);
    });

    it('a time-out past 4 s leaves the decision to the local hash', async () => {
      await localStaff('s1', '9753');
      // The cloud answers only after 12 s; the local answer must come well before that (the bound
      // leaves room for a loaded machine, the point is not waiting for the cloud).
      await controlCloud(cloud, 'fault', { path: CHECK, delayMs: 12000, status: 200, body: { success: true, staff: { id: 's1' } } });
      const started = Date.now();
      expect(await service.verifyPin('s1', '9753')).toMatchObject({ success: true, staff: { id: 's1', name: 'Ravi' } });
      expect(Date.now() - started).toBeLessThan(10000);
    });

    it('verified: creates the row with server_id, caches the map and queues nothing', async () => {
      await members([{ id: 'cloud-1', pin: '4242', name: 'Meena', role: 'MANAGER', permissions: { reports: true, settings: false } }]);

      const answer = await service.verifyPin('cloud-1', '4242');

      expect(answer).toEqual({ success: true, staff: { id: 'cloud-1', name: 'Meena', role: 'MANAGER', pin: '****', isActive: true } });
      const row = await staffRow('cloud-1');
      expect(row).toMatchObject({ server_id: 'cloud-1', name: 'Meena', role: 'MANAGER', is_active: 1 });
      expect(await pins.verifyPinHash('cloud-1', '4242', String(row.pin_hash))).toBe(true);
      expect(JSON.parse(String(row.permissions))).toEqual({ reports: true, settings: false });
      expect(JSON.parse(localStorage.getItem('staff_perms.cloud-1')!)).toMatchObject({ reports: true, settings: false });
      expect(await queue()).toEqual([]);
      expect(auth.getState()).toMatchObject({ currentStaffId: 'cloud-1', currentStaffName: 'Meena', currentStaffRole: 'MANAGER' });

      const [request] = cloud.requests(CHECK);
      expect(request.body).toEqual({ staffId: 'cloud-1', pin: '4242', restaurantId: R });
      expect(request.headers).toMatchObject({ authorization: 'Bearer owner-token', 'x-restaurant-id': R });
    });

    it('verified: an existing row keeps its hash and takes the cloud name, role and activity', async () => {
      await localStaff('s1', '1111', { is_active: 0, name: 'Old' });
      const before = String((await staffRow('s1')).pin_hash);
      await members([{ id: 's1', pin: '2222', name: 'New', role: 'KITCHEN', pin_hash: 'cloud-hash' }]);

      expect(await service.verifyPin('s1', '2222')).toMatchObject({ success: true });
      expect(await staffRow('s1')).toMatchObject({ name: 'New', role: 'KITCHEN', is_active: 1, pin_hash: before });
      expect(await queue()).toEqual([]);
    });

    it('sends no bearer token for an offline session, and locks after five wrong PINs', async () => {
      localStorage.setItem('auth.token', 'offline_owner_1');
      await localStaff('s2', '8642');
      const answers = [];
      for (let i = 0; i < 5; i++) answers.push((await service.verifyPin('s2', '0000')).success ? 'ok' : 'no');
      expect(cloud.requests(CHECK).every((request) => request.headers.authorization === undefined)).toBe(true);
      expect(await service.verifyPin('s2', '8642')).toEqual({
        success: false,
        error: 'Account locked due to too many failed attempts. Try again in 60s.',
      });
      expect(cloud.requests(CHECK)).toHaveLength(5); // the locked check never asks the cloud
    });
  });

  it('upgrades an older hash to the current form with one UPDATE row', async () => {
    await insertStaff({ id: 's1', pin_hash: '4321' });

    expect(await service.verifyPin('s1', '4321')).toMatchObject({ success: true });

    const hash = String((await staffRow('s1')).pin_hash);
    expect(hash).toMatch(/^\$pbkdf2\$100000\$[0-9a-f]{32}\$[0-9a-f]{64}$/);
    const queued = await queue();
    expect(queued).toHaveLength(1);
    expect(queued[0]).toMatchObject({ entity_id: 's1', operation: 'UPDATE', synced: 0, restaurant_id: R });
    expect(Object.keys(JSON.parse(String(queued[0].payload))).sort()).toEqual(['pin_hash', 'updated_at']);
    expect(JSON.parse(String(queued[0].payload)).pin_hash).toBe(hash);
  });

  it('verifyElevatedPin on a terminal with waiters only accepts a waiter, and counts its own scope', async () => {
    await localStaff('w1', '1212', { name: 'Asha' });
    await localStaff('w2', '3434', { name: 'Bala' });

    expect(await service.verifyElevatedPin('3434', ['OWNER', 'MANAGER', 'ADMIN'], 'elevated')).toMatchObject({ success: true, staff: { id: 'w2' } });
    expect(await service.verifyElevatedPin('9999', ['owner'], 'elevated')).toEqual({ success: false, error: 'Incorrect PIN. Access Denied.' });
    expect(failures('elevated')).toBe(1);
    expect(failures('w1')).toBe(0);
    for (let i = 0; i < 3; i++) await service.verifyElevatedPin('9999', ['OWNER'], 'elevated');
    expect(await service.verifyElevatedPin('9999', ['OWNER'], 'elevated')).toEqual({ success: false, error: 'Too many failed attempts. Try again in 60s.' });
  });

  describe('staff records', () => {
    it('addStaff creates a profile with a CREATE row, then re-PINs it when the name comes again in other case', async () => {
      const created = await service.addStaff('  Kiran ', 'WAITER', '1470');
      expect(created).toMatchObject({ name: 'Kiran', role: 'WAITER', pin: '****', isActive: true, restaurantId: R });

      const again = await service.addStaff('KIRAN', 'KITCHEN', '2581');
      expect(again.id).toBe(created.id);
      const row = await staffRow(created.id);
      expect(row).toMatchObject({ name: 'KIRAN', role: 'KITCHEN', is_active: 1 });
      expect(await pins.verifyPinHash(created.id, '2581', String(row.pin_hash))).toBe(true);
      const queued = await queue();
      expect(queued.map((q) => q.operation)).toEqual(['CREATE', 'UPDATE']);
      expect(JSON.parse(String(queued[0].payload))).toMatchObject({ name: 'Kiran', role: 'WAITER', is_active: 1, restaurant_id: R });
      expect(JSON.parse(String(queued[1].payload)).pin_hash).toBe(row.pin_hash);
      expect((await service.getStaffList()).map((s) => s.id)).toEqual([created.id]);
    });

    it('adding an OWNER takes over the existing owner profile', async () => {
      await localStaff('o1', '1111', { name: 'First Owner', role: 'OWNER' });
      const owner = await service.addStaff('Second Owner', 'OWNER', '3690');
      expect(owner.id).toBe('o1');
      expect(await rows("SELECT id, name FROM staff WHERE role = 'OWNER'")).toEqual([{ id: 'o1', name: 'Second Owner' }]);
      expect((await queue()).map((q) => q.operation)).toEqual(['UPDATE']);
    });

    it('updatePin, updateRole and deactivateStaff queue UPDATE rows and write their audit rows', async () => {
      await localStaff('s1', '1111');
      await service.updatePin('s1', '2222');
      await service.updateRole('s1', 'MANAGER');
      await service.deactivateStaff('s1');

      const payloads = (await queue()).map((q) => JSON.parse(String(q.payload)));
      expect(payloads.map((p) => Object.keys(p).sort())).toEqual([
        ['pin_hash', 'restaurant_id', 'updated_at'],
        ['restaurant_id', 'role', 'updated_at'],
        ['is_active', 'restaurant_id', 'updated_at'],
      ]);
      expect(await staffRow('s1')).toMatchObject({ role: 'MANAGER', is_active: 0 });
      const audits = await rows('SELECT action, payload FROM audit_logs ORDER BY created_at, rowid');
      expect(audits.map((a) => [a.action, JSON.parse(String(a.payload))])).toEqual([
        ['PIN_CHANGED', { staffId: 's1' }],
        ['STAFF_DELETED', { staffId: 's1', name: 'Ravi', role: 'MANAGER' }],
      ]);
      expect(await service.getStaffList()).toEqual([]);
    });

    it.each([
      ['updatePin', () => service.updatePin('missing', '1234')],
      ['updateRole', () => service.updateRole('missing', 'OWNER')],
      ['deactivateStaff', () => service.deactivateStaff('missing')],
    ])('%s on a missing id rejects and queues nothing', async (_name, run) => {
      await expect(run()).rejects.toThrow(/^Record not found/);
      expect(await queue()).toEqual([]);
      expect(await rows('SELECT id FROM audit_logs')).toEqual([]);
    });
  });
});
