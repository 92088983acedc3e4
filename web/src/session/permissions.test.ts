import { renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell } from '../test/fakeShell';
import { useAuthStore } from './authStore';
import { isFeatureEnabled } from './featureFlags';
import {
  DEFAULT_STAFF_PERMISSIONS,
  FULL_PERMISSIONS,
  PERMISSION_KEYS,
  PERMISSION_LABELS,
  getStaffPermissions,
  hydrateStaffPermissions,
  usePermissions,
  type PermissionMap,
  type StaffRole,
} from './permissions';

afterEach(() => {
  useAuthStore.setState({ currentStaffRole: null, currentStaffId: null, currentStaffName: null, currentStaffPermissions: null, featureFlags: {}, ownerToken: null });
  vi.restoreAllMocks();
  removeShell();
});

const allOff = Object.fromEntries(PERMISSION_KEYS.map((key) => [key, false])) as PermissionMap;

describe('role defaults', () => {
  it('the staff default allows the six floor screens only; the manager default everything', () => {
    expect(PERMISSION_KEYS).toHaveLength(19);
    expect(PERMISSION_KEYS.filter((key) => DEFAULT_STAFF_PERMISSIONS[key])).toEqual([
      'dashboard',
      'incoming_orders',
      'billing',
      'kds',
      'recent_orders',
      'token_display',
    ]);
    expect(PERMISSION_KEYS.every((key) => FULL_PERMISSIONS[key])).toBe(true);
    expect(getStaffPermissions('nobody', 'CASHIER')).toEqual(DEFAULT_STAFF_PERMISSIONS);
  });

  it('labels every key, in the order of the staff screen', () => {
    expect(Object.keys(PERMISSION_LABELS)).toEqual([...PERMISSION_KEYS]);
    expect(PERMISSION_LABELS.delete_order).toEqual({ label: 'Delete Bills', desc: 'Permanently remove bills from system' });
    expect(PERMISSION_LABELS.kds.label).toBe('Kitchen Display (KDS)');
  });

  it('a stored map is laid over the role default; an unreadable one is ignored', () => {
    localStorage.setItem('staff_perms.s1', JSON.stringify({ reports: true, billing: false }));
    expect(getStaffPermissions('s1', 'WAITER')).toMatchObject({ reports: true, billing: false, dashboard: true, settings: false });
    localStorage.setItem('staff_perms.s2', '{oops');
    localStorage.setItem('staff_perms.s3', '[true]');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(getStaffPermissions('s2', 'MANAGER')).toEqual(FULL_PERMISSIONS);
    expect(getStaffPermissions('s3', 'WAITER')).toEqual(DEFAULT_STAFF_PERMISSIONS);
    expect(warn).toHaveBeenCalledWith('Failed to read staff permissions:', expect.any(SyntaxError));
  });
});

describe('hasPermission', () => {
  it.each([
    ['OWNER', { settings: false }, 'settings', true],
    ['MANAGER', null, 'staff_management', true],
    ['MANAGER', { staff_management: false }, 'staff_management', false],
    ['WAITER', null, 'billing', true],
    ['WAITER', null, 'reports', false],
    ['KITCHEN', null, 'kds', true],
    ['ADMIN', null, 'settings', false],
    // any other role text counts as WAITER
    ['CASHIER', null, 'billing', true],
    ['CASHIER', null, 'reports', false],
    ['WAITER', { reports: true }, 'reports', true],
    // a map decides alone: a key it lacks is refused even when the role default would allow it
    ['WAITER', { reports: true }, 'billing', false],
    [null, null, 'dashboard', true],
  ] as const)('%s with map %o asking %s -> %s', (role, permissions, key, expected) => {
    useAuthStore.setState({ currentStaffRole: role as StaffRole | null, currentStaffPermissions: permissions });
    expect(useAuthStore.getState().hasPermission(key)).toBe(expected);
  });
});

describe('staff sign-in and lock', () => {
  it('setCurrentStaff fills the merged map and stores the staff keys under the restaurant', () => {
    localStorage.setItem('auth.restaurant_id', 'r-9');
    localStorage.setItem('staff_perms.s1', JSON.stringify({ crm: true }));
    useAuthStore.getState().setCurrentStaff('WAITER', 'Ravi', 's1');
    expect(useAuthStore.getState()).toMatchObject({ currentStaffRole: 'WAITER', currentStaffName: 'Ravi', currentStaffId: 's1' });
    expect(useAuthStore.getState().hasPermission('crm')).toBe(true);
    expect(localStorage.getItem('r-9::auth.current_staff_id')).toBe('s1');
    expect(localStorage.getItem('r-9::auth.current_staff_role')).toBe('WAITER');
    expect(localStorage.getItem('r-9::auth.current_staff_name')).toBe('Ravi');
  });

  it('without an id the role default applies', () => {
    useAuthStore.getState().setCurrentStaff('MANAGER', 'Meera');
    expect(useAuthStore.getState().currentStaffPermissions).toEqual(FULL_PERMISSIONS);
  });

  it('logoutStaff clears the staff member in every stored form and keeps the owner', () => {
    useAuthStore.setState({ ownerToken: 'tok' });
    localStorage.setItem('restaurant.id', 'r-1');
    useAuthStore.getState().setCurrentStaff('WAITER', 'Ravi', 's1');
    localStorage.setItem('default::auth.current_staff_role', 'WAITER');
    localStorage.setItem('auth.current_staff_name', 'Ravi');
    sessionStorage.setItem('dashboard_unlocked', 'true');

    useAuthStore.getState().logoutStaff();

    expect(useAuthStore.getState()).toMatchObject({
      ownerToken: 'tok',
      currentStaffRole: null,
      currentStaffName: null,
      currentStaffId: null,
      currentStaffPermissions: null,
    });
    expect(Object.keys(localStorage).filter((key) => key.includes('current_staff'))).toEqual([]);
    expect(sessionStorage.getItem('dashboard_unlocked')).toBeNull();
  });
});

describe('isFeatureEnabled', () => {
  it.each([
    [{ kds: false }, null, 'kds', false],
    [{ kds: 0 }, null, 'kds', false],
    [{ kds: '0' }, null, 'kds', false],
    [{ kds: '1' }, null, 'kds', true],
    [{ kds: 'maybe' }, null, 'kds', true],
    [{}, null, 'kds', true],
    [{}, null, 'billDelete', false],
    [{ other: true }, null, 'billDelete', false],
    [{ billDelete: 1 }, null, 'billDelete', true],
    // the store's flags are empty or undecided: the stored JSON decides
    [{}, { kds: false }, 'kds', false],
    [{ other: true }, { kds: '0' }, 'kds', false],
    [{}, '{not json', 'kds', true],
  ])('store %o, stored %o: %s is %s', (flags, stored, flag, expected) => {
    useAuthStore.setState({ featureFlags: flags });
    if (stored !== null) {
      localStorage.setItem('auth.feature_flags', typeof stored === 'string' ? stored : JSON.stringify(stored));
    }
    expect(isFeatureEnabled(flag)).toBe(expected);
  });
});

describe('usePermissions', () => {
  // [case, signed-in state, stored map of s1, flags, delete_order, canDeleteBill, isFullAccess, reports]
  const cases: Array<[string, { role: string | null; staffId: string | null; ownerToken: string | null }, PermissionMap | null, Record<string, unknown>, boolean, boolean, boolean, boolean]> = [
    ['OWNER with everything off, no flags', { role: 'OWNER', staffId: 's1', ownerToken: 'tok' }, allOff, {}, false, false, true, true],
    ['OWNER with everything off, billDelete on', { role: 'OWNER', staffId: 's1', ownerToken: 'tok' }, allOff, { billDelete: true }, true, true, true, true],
    ['the owner token without a staff member', { role: null, staffId: null, ownerToken: 'tok' }, null, { billDelete: '1' }, true, true, true, true],
    ['nobody and no token', { role: null, staffId: null, ownerToken: null }, null, { billDelete: 1 }, false, false, false, false],
    ['WAITER granted delete_order, billDelete on', { role: 'WAITER', staffId: 's1', ownerToken: 'tok' }, { ...allOff, delete_order: true }, { billDelete: '1' }, true, true, false, false],
    ['WAITER granted delete_order, billDelete off', { role: 'WAITER', staffId: 's1', ownerToken: 'tok' }, { ...allOff, delete_order: true }, { billDelete: 0 }, false, false, false, false],
    ['MANAGER by default, billDelete unset', { role: 'MANAGER', staffId: 's1', ownerToken: 'tok' }, null, { kds: true }, false, false, false, true],
    ['MANAGER by default, billDelete on', { role: 'MANAGER', staffId: 's1', ownerToken: 'tok' }, null, { billDelete: true }, true, true, false, true],
  ];
  it.each(cases)('%s', (_label, state, storedMap, flags, deleteOrder, canDeleteBill, isFullAccess, reports) => {
    if (storedMap) localStorage.setItem('staff_perms.s1', JSON.stringify(storedMap));
    useAuthStore.setState({ currentStaffRole: state.role as never, currentStaffId: state.staffId, ownerToken: state.ownerToken, featureFlags: flags });
    const { result } = renderHook(() => usePermissions());
    expect(result.current).toMatchObject({ delete_order: deleteOrder, canDeleteBill, isFullAccess, reports });
  });

  it('recomputes when the flags change', () => {
    useAuthStore.setState({ currentStaffRole: 'OWNER', currentStaffId: 's1', featureFlags: {} });
    const { result, rerender } = renderHook(() => usePermissions());
    expect(result.current.canDeleteBill).toBe(false);
    useAuthStore.getState().setFeatureFlags({ billDelete: true });
    rerender();
    expect(result.current.canDeleteBill).toBe(true);
    expect(localStorage.getItem('auth.feature_flags')).toBe('{"billDelete":true}');
  });
});

describe('hydrateStaffPermissions', () => {
  function withStaffRow(row: Record<string, unknown> | null) {
    const shell = installFakeShell();
    shell.on('db_query', ({ table }) => (table === 'staff' && row ? [row] : []));
    return shell;
  }

  it('merges the row map over the role default, caches it and updates the signed-in member', async () => {
    withStaffRow({ id: 's1', role: 'WAITER', permissions: '{"reports":true,"billing":false}' });
    useAuthStore.setState({ currentStaffId: 's1', currentStaffRole: 'WAITER', currentStaffPermissions: { ...DEFAULT_STAFF_PERMISSIONS } });

    const map = await hydrateStaffPermissions('s1');

    expect(map).toEqual({ ...DEFAULT_STAFF_PERMISSIONS, reports: true, billing: false });
    expect(JSON.parse(localStorage.getItem('staff_perms.s1')!)).toEqual(map);
    expect(useAuthStore.getState().currentStaffPermissions).toEqual(map);
  });

  it('takes the given role over the row\'s, and leaves another member\'s state alone', async () => {
    withStaffRow({ id: 's2', role: 'WAITER', permissions: { kds: false } });
    useAuthStore.setState({ currentStaffId: 's1', currentStaffPermissions: null });
    expect(await hydrateStaffPermissions('s2', 'MANAGER')).toEqual({ ...FULL_PERMISSIONS, kds: false });
    expect(useAuthStore.getState().currentStaffPermissions).toBeNull();
  });

  it('without a map on the row answers the cached map over the row role, touching nothing', async () => {
    withStaffRow({ id: 's1', role: 'MANAGER', permissions: null });
    localStorage.setItem('staff_perms.s1', '{"settings":false}');
    useAuthStore.setState({ currentStaffId: 's1', currentStaffPermissions: null });
    expect(await hydrateStaffPermissions('s1')).toEqual({ ...FULL_PERMISSIONS, settings: false });
    expect(localStorage.getItem('staff_perms.s1')).toBe('{"settings":false}');
    expect(useAuthStore.getState().currentStaffPermissions).toBeNull();
  });

  it('without a row warns and answers the cached map; without an id the role default', async () => {
    withStaffRow(null);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    localStorage.setItem('staff_perms.s9', '{"crm":true}');
    expect(await hydrateStaffPermissions('s9', 'KITCHEN')).toEqual({ ...DEFAULT_STAFF_PERMISSIONS, crm: true });
    expect(warn).toHaveBeenCalledWith('[Permissions] Failed to hydrate staff permissions from DB:', expect.any(Error));
    expect(await hydrateStaffPermissions('', 'MANAGER')).toEqual(FULL_PERMISSIONS);
  });
});
