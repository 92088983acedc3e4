import { act, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { describe, expect, it } from 'vitest';
import { FEATURE_FLAGS_KEY, useAuthStore } from '../../session/authStore';
import { seedSession, type SessionSeed } from '../../test/renderRoutes';
import { Sidebar } from './Sidebar';

const ALL_ENTRIES = [
  'Dining Floor Map',
  'Billing POS',
  'Incoming Orders',
  'Active Orders',
  'Order Tracker',
  'Dashboard',
  'Kitchen KDS',
  'Token Screen',
  'Inventory',
  'CRM & Loyalty',
  'Reports & Analytics',
  'Menu Editor',
  'Captain & QR Hub',
  'AI Chatbot',
  'Settings',
  'App Updates',
];

function renderSidebar(seed: SessionSeed, { path = '/kds', pending = 0, collapsed = false } = {}) {
  seedSession(seed);
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Sidebar isCollapsed={collapsed} pendingOrderCount={pending} />
    </MemoryRouter>,
  );
}

/** Section title -> entry labels, as shown. */
function shownSections(): Record<string, string[]> {
  const nav = screen.getByRole('navigation', { name: 'Main navigation' });
  return Object.fromEntries(
    within(nav)
      .getAllByRole('list')
      .map((list) => [
        list.getAttribute('aria-label') ?? '',
        within(list)
          .getAllByRole('link')
          .map((link) => link.querySelector('.tx-nav__label')?.textContent ?? link.getAttribute('aria-label') ?? ''),
      ]),
  );
}

const shownEntries = () => Object.values(shownSections()).flat();
const without = (...hidden: string[]) => ALL_ENTRIES.filter((label) => !hidden.includes(label));

describe('visibility', () => {
  it('default staff permissions with every flag on', () => {
    renderSidebar({ role: 'WAITER' });
    expect(shownSections()).toEqual({
      OPERATIONS: ['Dining Floor Map', 'Billing POS', 'Incoming Orders', 'Active Orders', 'Dashboard'],
      KITCHEN: ['Kitchen KDS', 'Token Screen'],
      TOOLS: ['App Updates'],
    });
    expect(screen.queryByRole('heading', { name: 'MANAGEMENT' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'TOOLS' })).toBeTruthy();
  });

  it('the owner sees every entry, in order', () => {
    renderSidebar({ role: 'OWNER' });
    expect(shownEntries()).toEqual(ALL_ENTRIES);
  });

  it.each([
    [{ billing: false }, without('Billing POS', 'Incoming Orders', 'Active Orders', 'Order Tracker')],
    [
      { billing: false, tableManagement: false },
      without('Dining Floor Map', 'Billing POS', 'Incoming Orders', 'Active Orders', 'Order Tracker'),
    ],
    [{ crmModule: false }, ALL_ENTRIES],
    [{ crmModule: false, customerLoyalty: false }, without('CRM & Loyalty')],
    [{ basicReports: false }, ALL_ENTRIES],
    [{ basicReports: false, advancedReports: false }, without('Reports & Analytics')],
    [{ kdsLiveSync: false, tokenDisplay: false }, without('Kitchen KDS', 'Token Screen')],
    [{ inventoryTracking: false, menuEditor: false, aiAdvisor: false }, without('Inventory', 'Menu Editor', 'AI Chatbot')],
    // non-boolean values go through the general flag rule: 0 and "0" are off, 1 and "1" on
    [{ kdsLiveSync: '0', aiAdvisor: 0, menuEditor: '1' }, without('Kitchen KDS', 'AI Chatbot')],
    // the flags never hide the dashboard, the owner tools, settings or updates
    [{ dashboard: false, settings: false, enterprise: false }, ALL_ENTRIES],
  ])('for the owner, flags %o leave %o', (featureFlags, expected) => {
    renderSidebar({ role: 'OWNER', featureFlags });
    expect(shownEntries()).toEqual(expected);
  });

  it('with no flags in the store, the stored flags decide', () => {
    localStorage.setItem(FEATURE_FLAGS_KEY, JSON.stringify({ tokenDisplay: 0 }));
    renderSidebar({ role: 'OWNER' });
    expect(shownEntries()).toEqual(without('Token Screen'));
  });

  it('without settings: no Settings, no Captain & QR Hub, but App Updates', () => {
    renderSidebar({ role: 'MANAGER', permissions: { ...Object.fromEntries(ALL_ENTRIES.map((l) => [l, true])), settings: false } });
    expect(shownEntries()).toContain('App Updates');
    expect(shownEntries()).not.toContain('Settings');
    expect(shownEntries()).not.toContain('Captain & QR Hub');
  });

  it('a manager without a map of their own sees everything', () => {
    renderSidebar({ role: 'MANAGER' });
    expect(shownEntries()).toEqual(ALL_ENTRIES);
  });

  it('follows a change of permissions: settings alone shows the owner tools, settings and updates', () => {
    renderSidebar({ role: 'WAITER' });
    act(() => useAuthStore.setState({ currentStaffPermissions: { settings: true } }));
    expect(shownSections()).toEqual({ MANAGEMENT: ['Captain & QR Hub'], TOOLS: ['Settings', 'App Updates'] });
  });
});

describe('active entry and badge', () => {
  it.each([
    ['/settings/updates', 'App Updates'],
    ['/settings/printers', 'Settings'],
    ['/settings', 'Settings'],
    ['/orders', 'Active Orders'],
    ['/orders/incoming', 'Incoming Orders'],
    ['/reports/pl', 'Reports & Analytics'],
  ])('on %s only %s is active', (path, label) => {
    renderSidebar({ role: 'OWNER' }, { path });
    const active = screen.getAllByRole('link').filter((link) => link.getAttribute('aria-current') === 'page');
    expect(active.map((link) => link.textContent)).toEqual([expect.stringContaining(label)]);
  });

  it('"Active Orders" is active only on exactly /orders', () => {
    renderSidebar({ role: 'OWNER' }, { path: '/orders/active' });
    expect(screen.getByRole('link', { name: /Active Orders/ }).getAttribute('aria-current')).toBeNull();
  });

  it('the pending-order count shows on "Incoming Orders" only while above 0', () => {
    const { unmount } = renderSidebar({ role: 'OWNER' }, { pending: 3 });
    expect(within(screen.getByRole('link', { name: /Incoming Orders/ })).getByText('3')).toBeTruthy();
    unmount();
    renderSidebar({ role: 'OWNER' }, { pending: 0 });
    expect(screen.getByRole('link', { name: /Incoming Orders/ }).querySelector('.tx-nav__badge')).toBeNull();
  });

  it('collapsed: no section titles or shortcut labels, dividers between sections, labels for screen readers', () => {
    renderSidebar({ role: 'WAITER' }, { collapsed: true, pending: 2 });
    expect(screen.queryByRole('heading')).toBeNull();
    expect(screen.queryByText('F2')).toBeNull();
    expect(document.querySelectorAll('.tx-nav__divider')).toHaveLength(2);
    expect(screen.getByRole('link', { name: 'Billing POS' })).toBeTruthy();
    expect(within(screen.getByRole('link', { name: 'Incoming Orders' })).getByText('2')).toBeTruthy();
  });

  it('expanded entries show their shortcut labels', () => {
    renderSidebar({ role: 'OWNER' });
    expect(within(screen.getByRole('link', { name: /Billing POS/ })).getByText('F2')).toBeTruthy();
    expect(within(screen.getByRole('link', { name: /Active Orders/ })).getByText('F3')).toBeTruthy();
    expect(within(screen.getByRole('link', { name: /^Dashboard/ })).getByText('F1')).toBeTruthy();
  });
});
