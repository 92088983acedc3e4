// The sign-in store, the audit log and the staff permission maps against the real core: its
// schema, savepoints, key-value store and clearance check.
import { beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import { syncService } from '../sync/syncService';
import { useRealCore } from '../test/realCore';
import { recordAuditLog } from './auditLog';
import { useAuthStore } from './authStore';
import { DEFAULT_STAFF_PERMISSIONS, FULL_PERMISSIONS, hydrateStaffPermissions, setStaffPermissions } from './permissions';

const NOW = 1_780_000_000_000;

describe('on the real core', { timeout: 20000 }, () => {
  const core = useRealCore();

  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    core.install();
    localStorage.setItem('auth.restaurant_id', 'rest-1');
    localStorage.setItem('restaurant.id', 'rest-1');
    useAuthStore.setState(useAuthStore.getInitialState(), true);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    // A session load asks the cloud in the background; these tests reach no cloud.
    vi.spyOn(syncService, 'fetchAndStoreRestaurantInfo').mockResolvedValue(undefined);
    vi.spyOn(syncService, 'bidirectionalSync').mockResolvedValue({ success: true });
    for (const table of ['audit_logs', 'sync_queue', 'staff']) {
      await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE id IS NOT NULL`, params: [] });
    }
    core.clearCalls();
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const rows = (sql: string) => core.query<Record<string, unknown>>(sql);

  async function insertStaff(id: string, role: string, permissions: string | null) {
    await core.invoke('db_insert', {
      table: 'staff',
      data: { id, restaurant_id: 'rest-1', name: 'Ravi', role, pin_hash: 'x', is_active: 1, permissions, updated_at: 1 },
    });
  }

  describe('audit log', () => {
    it('writes the audit row and its sync row together', async () => {
      await recordAuditLog({ action: 'VOID_ORDER', entityType: 'orders', entityId: 'o1', reason: 'Customer left', payload: { orderId: 'o1' } });

      const [audit] = await rows('SELECT * FROM audit_logs');
      const [queued] = await rows('SELECT * FROM sync_queue');
      expect(audit).toMatchObject({ restaurant_id: 'rest-1', action: 'VOID_ORDER', entity_id: 'o1', user_id: 'system', user_name: 'Staff', created_at: NOW });
      expect(JSON.parse(String(audit.payload))).toEqual({ orderId: 'o1', reason: 'Customer left' });
      expect(queued).toMatchObject({ id: `sq_${audit.id}_${NOW}`, entity_type: 'audit_logs', entity_id: audit.id, operation: 'CREATE', synced: 0, restaurant_id: 'rest-1' });
      expect(JSON.parse(String(queued.payload))).toMatchObject({ id: audit.id, payload: audit.payload });
    });

    it('leaves neither row when the second insert fails', async () => {
      const db = window.electronAPI!.db;
      const insert = db.insert;
      vi.spyOn(db, 'insert').mockImplementation((table, data) =>
        table === 'sync_queue' ? Promise.reject('Database error: disk I/O error') : insert(table, data),
      );
      vi.spyOn(console, 'warn').mockImplementation(() => undefined); // the bridge's retries

      await expect(recordAuditLog({ action: 'PIN_CHANGED', entityType: 'staff', entityId: 's1' })).rejects.toBe('Database error: disk I/O error');

      expect(core.argsOf('db_insert').map((a) => a.table)).toEqual(['audit_logs']); // it did reach the core
      expect(await rows('SELECT id FROM audit_logs')).toEqual([]);
      expect(await rows('SELECT id FROM sync_queue')).toEqual([]);
    });
  });

  describe('staff permission maps', () => {
    it('setStaffPermissions writes the row with its queue row, audits and tells the screens', async () => {
      await insertStaff('s1', 'WAITER', null);
      useAuthStore.setState({ currentStaffId: 's1', currentStaffRole: 'WAITER' });
      const events: unknown[] = [];
      const listener = (event: Event) => events.push((event as CustomEvent).detail);
      window.addEventListener('staff-permissions-updated', listener);
      // The push itself (with its queue reconciliation) is the sync service's to test.
      const push = vi.spyOn(syncService, 'pushPendingChanges').mockResolvedValue(undefined);

      await setStaffPermissions('s1', { reports: true });
      window.removeEventListener('staff-permissions-updated', listener);

      const [staff] = await rows('SELECT permissions, updated_at FROM staff');
      expect(staff).toEqual({ permissions: '{"reports":true}', updated_at: NOW });
      const queued = await rows("SELECT entity_type, entity_id, operation, payload FROM sync_queue WHERE entity_type = 'staff'");
      expect(queued).toHaveLength(1);
      expect(JSON.parse(String(queued[0].payload))).toEqual({ permissions: '{"reports":true}', restaurant_id: 'rest-1', updated_at: NOW });
      expect(await rows('SELECT action, entity_id, user_id FROM audit_logs')).toEqual([{ action: 'STAFF_PERMS_CHANGED', entity_id: 's1', user_id: 's1' }]);
      expect(localStorage.getItem('staff_perms.s1')).toBe('{"reports":true}');
      expect(useAuthStore.getState().currentStaffPermissions).toEqual({ reports: true });
      expect(events).toEqual([{ staffId: 's1', permissions: { reports: true } }]);
      expect(push).toHaveBeenCalled();
    });

    it('setStaffPermissions for a missing row still caches, audits and dispatches', async () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      const events: unknown[] = [];
      const listener = (event: Event) => events.push((event as CustomEvent).detail);
      window.addEventListener('staff-permissions-updated', listener);

      await expect(setStaffPermissions('ghost', { crm: true })).resolves.toBeUndefined();
      window.removeEventListener('staff-permissions-updated', listener);

      expect(warn).toHaveBeenCalledWith('[Permissions] Failed to save permissions to local DB:', expect.any(Error));
      expect(localStorage.getItem('staff_perms.ghost')).toBe('{"crm":true}');
      expect(await rows("SELECT entity_type FROM sync_queue WHERE entity_type = 'staff'")).toEqual([]);
      expect(await rows('SELECT action, entity_id FROM audit_logs')).toEqual([{ action: 'STAFF_PERMS_CHANGED', entity_id: 'ghost' }]);
      expect(events).toEqual([{ staffId: 'ghost', permissions: { crm: true } }]);
    });

    it('an unreadable cached map falls back to the role default with a warning', async () => {
      await insertStaff('s2', 'MANAGER', null);
      localStorage.setItem('staff_perms.s2', '{"settings":');
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

      expect(await hydrateStaffPermissions('s2')).toEqual(FULL_PERMISSIONS);
      expect(warn).toHaveBeenCalledWith('Failed to read staff permissions:', expect.any(SyntaxError));

      await insertStaff('s3', 'WAITER', '{"kds":false}');
      expect(await hydrateStaffPermissions('s3')).toEqual({ ...DEFAULT_STAFF_PERMISSIONS, kds: false });
      expect(localStorage.getItem('staff_perms.s3')).toBe(JSON.stringify({ ...DEFAULT_STAFF_PERMISSIONS, kds: false }));
    });
  });

  describe('session', () => {
    it('an unreadable owner user from the native store is dropped there too', async () => {
      localStorage.clear();
      await core.invoke('store_set', { key: 'auth.token', value: 'tok-native' });
      await core.invoke('store_set', { key: 'auth.token_expires_at', value: String(NOW + 1000) });
      await core.invoke('store_set', { key: 'auth.owner_user', value: '{"email":' });
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

      await useAuthStore.getState().loadSession();

      expect(useAuthStore.getState()).toMatchObject({ ownerToken: 'tok-native', user: null, isInitialized: true });
      expect(warn).toHaveBeenCalledWith('[AuthStore] Dropping unreadable owner user:', expect.any(SyntaxError));
      await vi.waitFor(async () => expect(await core.invoke('store_get', { key: 'auth.owner_user' })).toBeNull(), { timeout: 5000 });
      expect(await core.invoke('store_get', { key: 'auth.token' })).toBe('tok-native');
    });

    it('logout awaits the push, then wipes the database once with a valid clearance token', async () => {
      await insertStaff('s1', 'WAITER', null);
      useAuthStore.getState().setOwnerToken('tok', { email: 'owner@example.in' });
      const steps: string[] = [];
      vi.spyOn(syncService, 'pushPendingChanges').mockImplementation(async () => {
        await new Promise((resolve) => setTimeout(resolve, 50));
        steps.push(`pushed; wipes so far: ${core.argsOf('db_clear_all').length}`);
      });

      await useAuthStore.getState().logout();

      expect(steps).toEqual(['pushed; wipes so far: 0']);
      expect(core.argsOf('db_clear_all')).toHaveLength(1);
      expect(await rows('SELECT id FROM staff')).toEqual([]);
      expect(await core.invoke('store_get', { key: 'auth.token' })).toBeNull();
      expect(console.error).not.toHaveBeenCalled();
    }, 20000); // the core takes a safety backup before it wipes
  });

  // Last: a fresh copy of the store module, as after a page reload.
  it('unreadable stored feature flags fall back to none with a warning', async () => {
    localStorage.setItem('auth.feature_flags', 'billDelete=1');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.resetModules();
    const fresh = await import('./authStore');
    expect(fresh.useAuthStore.getState().featureFlags).toEqual({});
    expect(warn).toHaveBeenCalledWith('[AuthStore] Ignoring unreadable feature flags:', expect.any(SyntaxError));
    const { isFeatureEnabled } = await import('./featureFlags');
    expect([isFeatureEnabled('billDelete'), isFeatureEnabled('menuEditor')]).toEqual([false, true]);
  });
});
