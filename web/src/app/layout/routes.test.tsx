import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { currentPath, renderRoutesAt, type SessionSeed } from '../../test/renderRoutes';

// The real PIN gate needs the staff PIN service; here a test decides whether it is passed.
const pinGate = vi.hoisted(() => ({ unlocked: false }));
vi.mock('../../session/PinProtectedGate', async (importOriginal) => {
  const original = await importOriginal<typeof import('../../session/PinProtectedGate')>();
  return {
    PinProtectedGate: (props: { scope?: 'dashboard' | 'reports' | 'analytics'; children?: ReactNode }) =>
      pinGate.unlocked ? <>{props.children}</> : <original.PinProtectedGate {...props} />,
  };
});

const PERMISSION_DENIED =
  'Your profile does not have permission to access this screen. Please contact your manager or the administrator.';
const ACCESS_DENIED = 'Only the owner can access administrative enterprise dashboard screens.';

const waiter: SessionSeed = { role: 'WAITER', name: 'Ravi' };
const only = (...keys: string[]) => Object.fromEntries(keys.map((key) => [key, true]));

beforeEach(() => {
  pinGate.unlocked = false;
});

afterEach(() => {
  window.location.hash = '';
});

async function expectPath(path: string) {
  await waitFor(() => expect(currentPath()).toBe(path));
}

describe('sign-in redirects', () => {
  it.each([
    ['/', { ownerToken: null }, '/auth/owner'],
    ['/dashboard', { ownerToken: null }, '/auth/owner'],
    ['/settings/updates', { ownerToken: null }, '/auth/owner'],
    ['/no/such/page', { ownerToken: null }, '/auth/owner'],
    // a missing owner wins over a missing staff member
    ['/kds', { ownerToken: null, role: null }, '/auth/owner'],
    ['/', {}, '/auth'],
    ['/kds', {}, '/auth'],
    ['/no/such/page', {}, '/auth'],
  ] as [string, SessionSeed, string][])('%s with %o ends at %s', async (path, seed, expected) => {
    renderRoutesAt(path, seed);
    await expectPath(expected);
    expect(await (expected === '/auth' ? screen.findByText('Terminal Lock Mode') : screen.findByRole('heading', { name: 'Sign In to Tamrix' }))).toBeTruthy();
  });

  it('the sign-in routes themselves need nothing', async () => {
    renderRoutesAt('/auth', { ownerToken: null });
    expect(await screen.findByText('Terminal Lock Mode')).toBeTruthy();
    expect(currentPath()).toBe('/auth');
  });

  it('signing the staff member out sends the open screen to /auth at once', async () => {
    renderRoutesAt('/kds', waiter);
    expect(await screen.findByRole('heading', { name: 'Kitchen Display System (KDS)' })).toBeTruthy();
    act(() => useAuthStore.getState().logoutStaff());
    await expectPath('/auth');
  });
});

describe('landing screen by permissions', () => {
  it.each([
    ['default staff permissions', waiter, '/dashboard'],
    ['billing but no dashboard', { role: 'WAITER', permissions: only('billing', 'kds') }, '/tables'],
    ['incoming orders first', { role: 'WAITER', permissions: only('incoming_orders', 'recent_orders') }, '/orders/incoming'],
    ['recent orders', { role: 'KITCHEN', permissions: only('recent_orders', 'kds') }, '/orders/active'],
    ['only kds', { role: 'KITCHEN', permissions: only('kds') }, '/kds'],
    ['only inventory', { role: 'WAITER', permissions: only('inventory') }, '/inventory'],
    ['a manager without a map', { role: 'MANAGER' }, '/dashboard'],
  ] as [string, SessionSeed, string][])('%s lands on %s', async (_label, seed, expected) => {
    renderRoutesAt('/', seed);
    await expectPath(expected);
  });

  it('with no landing permission at all it still lands on /dashboard, which refuses', async () => {
    renderRoutesAt('/', { role: 'WAITER', permissions: {} });
    await expectPath('/dashboard');
    expect(await screen.findByText(PERMISSION_DENIED)).toBeTruthy();
  });

  it('an unknown path is answered by the default redirect inside the main layout', async () => {
    renderRoutesAt('/no/such/page', { role: 'KITCHEN', permissions: only('kds') });
    await expectPath('/kds');
    expect(await screen.findByRole('heading', { name: 'Kitchen Display System (KDS)' })).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'Main navigation' })).toBeTruthy();
  });
});

describe('gates', () => {
  it.each(['MANAGER', 'ADMIN'] as const)('%s on an owner-only route sees Access Denied, address unchanged', async (role) => {
    renderRoutesAt('/enterprise/health', { role });
    expect(await screen.findByRole('heading', { name: 'Access Denied' })).toBeTruthy();
    expect(screen.getByText(ACCESS_DENIED)).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'System Diagnostics' })).toBeNull();
    expect(currentPath()).toBe('/enterprise/health');
  });

  it('the owner opens the owner tools', async () => {
    renderRoutesAt('/enterprise/health', { role: 'OWNER' });
    expect(await screen.findByRole('heading', { name: 'System Diagnostics' })).toBeTruthy();
  });

  it('the owner tools index leads to the captain screen', async () => {
    renderRoutesAt('/enterprise', { role: 'OWNER' });
    await expectPath('/enterprise/captains');
  });

  it.each([
    ['/settings/staff', waiter],
    ['/settings/general', waiter],
    ['/inventory/ledger', waiter],
    ['/reports/sales', waiter],
    ['/orders/tracker', waiter],
    ['/billing', { role: 'KITCHEN', permissions: only('kds') }],
  ] as [string, SessionSeed][])('a missing permission on %s shows Permission Denied, address unchanged', async (path, seed) => {
    renderRoutesAt(path, seed);
    expect(await screen.findByRole('heading', { name: 'Permission Denied' })).toBeTruthy();
    expect(screen.getByText(PERMISSION_DENIED)).toBeTruthy();
    expect(currentPath()).toBe(path);
    // the layout around the panel stays usable
    expect(screen.getByRole('navigation', { name: 'Main navigation' })).toBeTruthy();
  });

  it('the update settings are open to every signed-in staff member', async () => {
    renderRoutesAt('/settings/updates', { role: 'KITCHEN', permissions: {} });
    expect(await screen.findByRole('heading', { name: 'System Updates' })).toBeTruthy();
  });

  it('staff management needs its own key, not settings', async () => {
    renderRoutesAt('/settings/staff', { role: 'WAITER', permissions: only('staff_management') });
    expect(await screen.findByRole('heading', { name: 'Staff Profiles & Credentials' })).toBeTruthy();
  });

  it('reports: permission first, then the PIN gate, then the index leads to sales', async () => {
    const { unmount } = renderRoutesAt('/reports', { role: 'MANAGER' });
    expect(await screen.findByRole('heading', { name: 'Reports & Analytics Locked' })).toBeTruthy();
    expect(currentPath()).toBe('/reports');
    unmount();

    pinGate.unlocked = true;
    renderRoutesAt('/reports', { role: 'MANAGER' });
    await expectPath('/reports/sales');
    expect(await screen.findByRole('heading', { name: 'Reports & Analytics' })).toBeTruthy();
  });

  it('the dashboard and the inventory analytics sit behind the PIN gate after their permission', async () => {
    const first = renderRoutesAt('/dashboard', waiter);
    expect(await screen.findByRole('heading', { name: 'Dashboard Locked' })).toBeTruthy();
    first.unmount();

    const second = renderRoutesAt('/inventory/analytics', { role: 'MANAGER' });
    expect(await screen.findByRole('heading', { name: 'Analytics Locked' })).toBeTruthy();
    second.unmount();

    renderRoutesAt('/inventory/analytics', waiter);
    expect(await screen.findByRole('heading', { name: 'Permission Denied' })).toBeTruthy();
  });

  it.each([
    [only('recent_orders', 'incoming_orders'), '/orders/active'],
    [only('incoming_orders', 'order_tracker'), '/orders/incoming'],
    [only('order_tracker'), '/orders/tracker'],
    [{}, '/orders/active'],
  ])('the orders index with %o leads to %s', async (permissions, expected) => {
    renderRoutesAt('/orders', { role: 'WAITER', permissions });
    await expectPath(expected);
  });

  it.each([
    ['/crm', '/crm/customers'],
    ['/menu', '/menu/editor'],
    ['/settings', '/settings/general'],
  ])('the section index %s leads to %s', async (path, expected) => {
    renderRoutesAt(path, { role: 'OWNER' });
    await expectPath(expected);
  });

  it('a permission granted while a refusal is shown opens the screen at the next render', async () => {
    renderRoutesAt('/crm/customers', waiter);
    expect(await screen.findByRole('heading', { name: 'Permission Denied' })).toBeTruthy();
    act(() => useAuthStore.setState({ currentStaffPermissions: only('crm') }));
    expect(await screen.findByRole('heading', { name: 'CRM Directory' })).toBeTruthy();
  });
});

describe('keyboard shortcuts', () => {
  const press = (key: string, init: KeyboardEventInit = {}) =>
    act(() => {
      fireEvent.keyDown(document.activeElement ?? document.body, { key, ...init });
    });

  it.each(['/billing', '/billing/settle/o-1'])('F1, F2 and F3 do nothing on %s', async (path) => {
    renderRoutesAt(path, { role: 'OWNER' });
    if (path === '/billing') expect(await screen.findByRole('heading', { name: 'Billing POS' })).toBeTruthy();
    else expect(await screen.findByText('Order not found.')).toBeTruthy();
    for (const key of ['F1', 'F2', 'F3']) {
      press(key);
      expect(currentPath()).toBe(path);
    }
  });

  it('elsewhere F1, F2 and F3 open the dashboard, billing and the active orders', async () => {
    renderRoutesAt('/kds', { role: 'OWNER' });
    expect(await screen.findByRole('heading', { name: 'Kitchen Display System (KDS)' })).toBeTruthy();
    press('F2');
    await expectPath('/billing');
    // on billing the keys are gone; go back through the sidebar and they return
    press('F3');
    expect(currentPath()).toBe('/billing');
    fireEvent.click(screen.getByRole('link', { name: /Kitchen KDS/ }));
    await expectPath('/kds');
    press('F3');
    await expectPath('/orders/active');
    press('F1');
    await expectPath('/dashboard');
  });

  it('"?" opens the shortcut help and Ctrl+Shift+S the staff switch', async () => {
    renderRoutesAt('/kds', { role: 'OWNER' });
    expect(await screen.findByRole('heading', { name: 'Kitchen Display System (KDS)' })).toBeTruthy();
    press('?', { shiftKey: true });
    const help = await screen.findByRole('dialog', { name: 'Keyboard shortcuts' });
    expect(help.textContent).toContain('Switch Staff Profile');
    expect(help.textContent).toContain('Navigate to Dashboard');
    fireEvent.click(screen.getByRole('button', { name: 'Close modal' }));

    press('S', { ctrlKey: true, shiftKey: true });
    expect(await screen.findByRole('dialog', { name: 'Switch Staff Profile' })).toBeTruthy();
  });

  it('the dispatcher runs in the capture phase, before the screens own key handlers', async () => {
    renderRoutesAt('/kds', { role: 'OWNER' });
    expect(await screen.findByRole('heading', { name: 'Kitchen Display System (KDS)' })).toBeTruthy();
    const screenHandler = vi.fn();
    window.addEventListener('keydown', screenHandler);
    try {
      press('F1');
      await expectPath('/dashboard');
      expect(screenHandler).not.toHaveBeenCalled();
      press('x');
      expect(screenHandler).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('keydown', screenHandler);
    }
  });
});

describe('lazy screens', () => {
  it('hands the five first-used screens to the idle-time warm-up, after which each is drawn without suspending', async () => {
    // Fresh copies, so no screen has been drawn (and so loaded) by an earlier test.
    vi.resetModules();
    const { WARM_UP_SCREENS } = await import('../boot/screenWarmup');
    const lazyScreens = await import('./lazyScreens');
    const screens = ['TablesScreen', 'POSBillingScreen', 'BillSettlementScreen', 'ActiveOrdersScreen', 'PrinterSettingsScreen'] as const;
    expect(screens.map((name) => lazyScreens[name].loaded())).toEqual(screens.map(() => null));
    const components = await Promise.all(WARM_UP_SCREENS.map((load) => load()));
    expect(screens.map((name) => lazyScreens[name].loaded())).toEqual(components);
    expect(components.every((component) => typeof component === 'function')).toBe(true);
  });
});
