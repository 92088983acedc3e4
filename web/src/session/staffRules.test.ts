// The staff screens' rules without storage: weak PINs, the role cycle, the OWNER rule, the
// screen lock's counts and the landing screen after a PIN sign-in.
import { describe, expect, it } from 'vitest';
import { landingRouteFor } from './landingRoutes';
import { PinAttemptLocks } from './pinAttemptLocks';
import { roleDefaultPermissions, type PermissionKey } from './permissionTables';
import { isWeakPin, mayMakeStaffChange, nextRole, type StaffChange } from './staffRules';

describe('weak PINs', () => {
  it.each([
    ['0000', true],
    ['7777', true],
    ['1234', true],
    ['6789', true],
    ['9876', true],
    ['3210', true],
    ['8901', false], // 9 to 0 is no step
    ['7890', false],
    ['0987', false],
    ['1123', false], // a repeated pair without a run
    ['1357', false],
    ['2468', false],
  ])('%s weak: %s', (pin, weak) => {
    expect(isWeakPin(pin)).toBe(weak);
  });
});

describe('role cycle', () => {
  it.each([
    ['OWNER', 'MANAGER'],
    ['MANAGER', 'WAITER'],
    ['WAITER', 'KITCHEN'],
    ['KITCHEN', 'OWNER'],
    ['ADMIN', 'OWNER'],
    ['', 'OWNER'],
  ])('%s moves to %s', (from, to) => {
    expect(nextRole(from)).toBe(to);
  });
});

describe('only an OWNER changes OWNER profiles', () => {
  const active = [
    { name: 'Anita Rao', role: 'OWNER' },
    { name: 'Ravi', role: 'WAITER' },
  ];
  const changes: Array<[string, StaffChange, boolean]> = [
    ['adding an OWNER', { kind: 'add', name: 'New Boss', role: 'OWNER' }, true],
    ['adding a waiter under the owner’s name', { kind: 'add', name: '  anita RAO ', role: 'WAITER' }, true],
    ['adding a waiter', { kind: 'add', name: 'Meena', role: 'WAITER' }, false],
    ['re-adding a waiter by name', { kind: 'add', name: 'Ravi', role: 'MANAGER' }, false],
    ['a role cycled to OWNER', { kind: 'role', from: 'KITCHEN', to: 'OWNER' }, true],
    ['a role cycled from OWNER', { kind: 'role', from: 'OWNER', to: 'MANAGER' }, true],
    ['a role cycled between staff roles', { kind: 'role', from: 'MANAGER', to: 'WAITER' }, false],
    ['an OWNER’s new PIN', { kind: 'pin', role: 'OWNER' }, true],
    ['a waiter’s new PIN', { kind: 'pin', role: 'WAITER' }, false],
    ['deactivating an OWNER', { kind: 'deactivate', role: 'OWNER' }, true],
    ['deactivating a manager', { kind: 'deactivate', role: 'MANAGER' }, false],
  ];
  const signedIn = ['OWNER', 'MANAGER', 'ADMIN', 'WAITER', null] as const;

  it.each(changes.flatMap(([what, change, touchesOwner]) => signedIn.map((role) => [what, role, change, touchesOwner] as const)))(
    '%s by %s',
    (_what, role, change, touchesOwner) => {
      expect(mayMakeStaffChange(role, change, active)).toBe(role === 'OWNER' || !touchesOwner);
    },
  );
});

describe('screen lock', () => {
  it('locks at the fifth wrong PIN for 30 s, again at once after it, and only a success resets', () => {
    let now = 1_000_000;
    const locks = new PinAttemptLocks(() => now);
    for (let attempt = 1; attempt < 5; attempt++) expect(locks.recordFailure('s1')).toEqual({ count: attempt, locked: false });
    expect(locks.recordFailure('s1')).toEqual({ count: 5, locked: true });
    expect(locks.remainingSeconds('s1')).toBe(30);
    now += 29_001;
    expect(locks.remainingSeconds('s1')).toBe(1);
    now += 1_000;
    expect(locks.remainingSeconds('s1')).toBe(0);
    expect(locks.recordFailure('s1')).toEqual({ count: 6, locked: true });
    expect(locks.remainingSeconds('s2')).toBe(0);
    locks.reset('s1');
    expect(locks.recordFailure('s1')).toEqual({ count: 1, locked: false });
    expect(locks.recordFailure('s2', true).locked).toBe(true);
  });
});

describe('landing screen', () => {
  const allowing = (...keys: PermissionKey[]) => (key: PermissionKey) => keys.includes(key);
  it.each([
    ['the waiter default', (key: PermissionKey) => roleDefaultPermissions('WAITER')[key], '/dashboard'],
    ['a waiter without the dashboard', allowing('billing', 'kds'), '/tables'],
    ['incoming before recent orders', allowing('recent_orders', 'incoming_orders'), '/orders/incoming'],
    ['recent orders', allowing('recent_orders', 'kds'), '/orders/active'],
    ['only the kitchen display', allowing('kds'), '/kds'],
    ['only inventory', allowing('inventory'), '/inventory'],
    ['nothing at all', allowing(), '/dashboard'],
  ])('%s lands on %s', (_who, can, route) => {
    expect(landingRouteFor(can)).toBe(route);
  });
});
