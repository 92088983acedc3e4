import { afterEach, describe, expect, it } from 'vitest';
import { useAuthStore } from './authStore';
import { isFeatureEnabled } from './featureFlags';
import { DEFAULT_STAFF_PERMISSIONS, FULL_PERMISSIONS, PERMISSION_KEYS, getStaffPermissions } from './permissions';

afterEach(() => {
  useAuthStore.setState({ currentStaffRole: null, currentStaffId: null, currentStaffName: null, currentStaffPermissions: null, featureFlags: {} });
});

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
  });

  it('a stored map is laid over the role default; an unreadable one is ignored', () => {
    localStorage.setItem('staff_perms.s1', JSON.stringify({ reports: true, billing: false }));
    expect(getStaffPermissions('s1', 'WAITER')).toMatchObject({ reports: true, billing: false, dashboard: true, settings: false });
    localStorage.setItem('staff_perms.s2', '{oops');
    const error = console.error;
    console.error = () => undefined;
    try {
      expect(getStaffPermissions('s2', 'MANAGER')).toEqual(FULL_PERMISSIONS);
    } finally {
      console.error = error;
    }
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
    ['WAITER', { reports: true }, 'reports', true],
    // a map decides alone: a key it lacks is refused even when the role default would allow it
    ['WAITER', { reports: true }, 'billing', false],
    [null, null, 'dashboard', true],
  ] as const)('%s with map %o asking %s -> %s', (role, permissions, key, expected) => {
    useAuthStore.setState({ currentStaffRole: role, currentStaffPermissions: permissions });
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
