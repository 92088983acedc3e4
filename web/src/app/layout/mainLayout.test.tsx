import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { orderRecoveryService } from '../../billing/orders/orderRecoveryService';
import { orderService } from '../../billing/orders/orderService';
import { printQueueService } from '../../print/printQueueService';
import { useSyncStore } from '../../sync/syncStore';
import { currentPath, renderRoutesAt, type SessionSeed } from '../../test/renderRoutes';
import { useAlertStore } from '../../shell/kit/alertStore';
import { useThemeStore } from '../../shell/kit/themeStore';

const owner = { role: 'OWNER' as const, name: 'asha' };

async function renderLayout(path = '/kds', seed: SessionSeed = owner) {
  const view = renderRoutesAt(path, seed);
  await screen.findByRole('navigation', { name: 'Main navigation' });
  return view;
}

const panel = () => document.querySelector('aside.tx-panel') as HTMLElement;

beforeEach(() => {
  useSyncStore.setState({ isOnline: true, isSyncing: false, queueLength: 0 });
  useAlertStore.setState({ visible: false });
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  window.location.hash = '';
});

describe('side panel collapse', () => {
  it('survives a reload through "sidebar-collapsed"', async () => {
    const first = await renderLayout();
    expect(panel().classList.contains('tx-panel--collapsed')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Collapse Menu' }));
    expect(localStorage.getItem('sidebar-collapsed')).toBe('true');
    expect(panel().classList.contains('tx-panel--collapsed')).toBe(true);
    first.unmount();

    const second = await renderLayout();
    expect(panel().classList.contains('tx-panel--collapsed')).toBe(true);
    expect(screen.getByText('T')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Expand Menu' }));
    expect(localStorage.getItem('sidebar-collapsed')).toBe('false');
    second.unmount();

    await renderLayout();
    expect(panel().classList.contains('tx-panel--collapsed')).toBe(false);
    expect(screen.getByText('Tamrix')).toBeTruthy();
  });
});

describe('pending-order count', () => {
  it('counts at creation, on "new-qr-order" and every 10 s, tells the orders tabs, and stops when gone', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let pending = 2;
    const count = vi.spyOn(orderService, 'getPendingOrdersCount').mockImplementation(async () => pending);
    const heard: unknown[] = [];
    const listener = (event: Event) => heard.push((event as CustomEvent).detail);
    window.addEventListener('pending-orders-count-updated', listener);
    try {
      const view = await renderLayout();
      // The event goes out as the count is set; the badge follows with React's next render.
      await waitFor(() => expect(heard).toEqual([2]));
      await waitFor(() => expect(within(screen.getByRole('link', { name: /Incoming Orders/ })).getByText('2')).toBeTruthy());

      pending = 5;
      act(() => {
        window.dispatchEvent(new Event('new-qr-order'));
      });
      await waitFor(() => expect(heard).toEqual([2, 5]));
      await waitFor(() => expect(within(screen.getByRole('link', { name: /Incoming Orders/ })).getByText('5')).toBeTruthy());

      pending = 0;
      await act(async () => {
        await vi.advanceTimersByTimeAsync(10_000);
      });
      await waitFor(() => expect(heard).toEqual([2, 5, 0]));
      await waitFor(() => expect(screen.getByRole('link', { name: /Incoming Orders/ }).querySelector('.tx-nav__badge')).toBeNull());

      view.unmount();
      const callsAtUnmount = count.mock.calls.length;
      window.dispatchEvent(new Event('new-qr-order'));
      await vi.advanceTimersByTimeAsync(30_000);
      expect(count.mock.calls.length).toBe(callsAtUnmount);
    } finally {
      window.removeEventListener('pending-orders-count-updated', listener);
    }
  });

  it('a failing count warns and keeps the last count', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const count = vi.spyOn(orderService, 'getPendingOrdersCount').mockResolvedValueOnce(4);
    await renderLayout();
    await waitFor(() => expect(within(screen.getByRole('link', { name: /Incoming Orders/ })).getByText('4')).toBeTruthy());

    count.mockRejectedValueOnce(new Error('db down'));
    act(() => {
      window.dispatchEvent(new Event('new-qr-order'));
    });
    await waitFor(() => expect(warn).toHaveBeenCalledWith('Failed to load pending order count:', expect.any(Error)));
    expect(within(screen.getByRole('link', { name: /Incoming Orders/ })).getByText('4')).toBeTruthy();
  });
});

describe('footer', () => {
  it.each([
    [{ isOnline: true, queueLength: 0 }, 'Cloud Synced', true],
    [{ isOnline: true, queueLength: 3 }, '3 Unsaved Local', false],
    [{ isOnline: false, queueLength: 3 }, 'Working Offline', null],
  ])('sync state %o reads %s', async (sync, label, saveDisabled) => {
    useSyncStore.setState(sync);
    await renderLayout();
    expect(screen.getByText(label)).toBeTruthy();
    const save = screen.queryByRole('button', { name: 'Save' }) as HTMLButtonElement | null;
    if (saveDisabled === null) {
      expect(save).toBeNull();
      expect(screen.queryByRole('button', { name: 'Refresh' })).toBeNull();
      expect(screen.getByRole('button', { name: 'Offline' })).toBeTruthy();
    } else {
      expect(save?.disabled).toBe(saveDisabled);
      expect(screen.getByRole('button', { name: `${sync.queueLength} items pending sync. Click to sync now.` })).toBeTruthy();
    }
  });

  it('Save, Refresh and the cloud button hand over to the sync store', async () => {
    const pushLocalToCloud = vi.fn(async () => undefined);
    const pullCloudToLocal = vi.fn(async () => undefined);
    const processQueue = vi.fn(async () => undefined);
    useSyncStore.setState({ queueLength: 2, pushLocalToCloud, pullCloudToLocal, processQueue });
    await renderLayout();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    fireEvent.click(screen.getByRole('button', { name: '2 items pending sync. Click to sync now.' }));
    expect(pushLocalToCloud).toHaveBeenCalledTimes(1);
    expect(pullCloudToLocal).toHaveBeenCalledTimes(1);
    expect(processQueue).toHaveBeenCalledTimes(1);
    expect(processQueue.mock.calls[0]).toEqual([]); // push only, no pull
  });

  it.each([
    [0, null],
    [1, '1 Print Queued'],
    [2, '2 Prints Queued'],
  ])('%i queued print jobs read %s', async (jobs, label) => {
    vi.spyOn(printQueueService, 'getPendingCount').mockReturnValue(jobs);
    vi.spyOn(printQueueService, 'subscribe').mockImplementation((listener) => {
      listener(jobs);
      return () => undefined;
    });
    await renderLayout();
    const button = screen.queryByTitle('Printer Offline. Click to view and manage print queue.');
    if (label === null) {
      expect(button).toBeNull();
    } else {
      expect(button?.textContent).toBe(label);
    }
  });

  it('clearing the print queue asks first', async () => {
    vi.spyOn(printQueueService, 'subscribe').mockImplementation((listener) => {
      listener(3);
      return () => undefined;
    });
    const clear = vi.spyOn(printQueueService, 'clearQueue');
    await renderLayout();
    fireEvent.click(screen.getByRole('button', { name: 'Clear print queue' }));
    expect(useAlertStore.getState()).toMatchObject({
      visible: true,
      title: 'Clear Print Queue',
      message:
        'Are you sure you want to clear all 3 queued print jobs? This will permanently cancel all pending receipt prints.',
    });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(clear).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Clear print queue' }));
    fireEvent.click(screen.getByRole('button', { name: 'Clear Queue' }));
    expect(clear).toHaveBeenCalledTimes(1);
  });

  it('the staff card shows the name and role, with fallbacks', async () => {
    const first = await renderLayout('/kds', { role: 'OWNER', name: 'asha' });
    const card = screen.getByTitle('Switch Staff Profile (Ctrl+Shift+S)');
    expect(card.textContent).toBe('AashaOWNER');
    first.unmount();
    await renderLayout('/kds', { role: 'OWNER', name: null });
    expect(screen.getByTitle('Switch Staff Profile (Ctrl+Shift+S)').textContent).toBe('SStaff MemberOWNER');
  });

  it('locking asks, then signs the staff member out and goes to /auth, keeping the owner', async () => {
    await renderLayout();
    fireEvent.click(screen.getByRole('button', { name: 'Lock POS Session' }));
    expect(useAlertStore.getState()).toMatchObject({
      title: 'Lock Screen',
      message: 'Are you sure you want to lock the POS session?',
    });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(useAuthStore.getState().currentStaffRole).toBe('OWNER');

    fireEvent.click(screen.getByRole('button', { name: 'Lock POS Session' }));
    fireEvent.click(screen.getByRole('button', { name: 'Lock POS' }));
    await waitFor(() => expect(currentPath()).toBe('/auth'));
    expect(useAuthStore.getState()).toMatchObject({ currentStaffRole: null, ownerToken: 'owner-token' });
  });

  it('the theme button names the theme it switches to', async () => {
    useThemeStore.setState({ isDarkMode: true });
    await renderLayout();
    fireEvent.click(screen.getByRole('button', { name: 'Switch to Light Mode' }));
    expect(useThemeStore.getState().isDarkMode).toBe(false);
    expect(screen.getByRole('button', { name: 'Switch to Dark Mode' })).toBeTruthy();
  });
});

describe('main layout', () => {
  it('checks for orphaned orders on mount and on every focus; a failed inventory retry only warns', async () => {
    const check = vi.spyOn(orderRecoveryService, 'checkAndRecoverOrphanedOrders').mockResolvedValue();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(orderRecoveryService, 'retryPendingInventoryConsumption').mockRejectedValue(new Error('no stock db'));
    const view = await renderLayout();
    expect(check).toHaveBeenCalledTimes(1);
    await waitFor(() =>
      expect(warn).toHaveBeenCalledWith('[App] Pending inventory consumption retry failed:', expect.any(Error)),
    );
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('focus'));
    expect(check).toHaveBeenCalledTimes(3);
    view.unmount();
    window.dispatchEvent(new Event('focus'));
    expect(check).toHaveBeenCalledTimes(3);
  });

  it('the expired-session banner offers re-authentication and can be dismissed', async () => {
    await renderLayout();
    expect(screen.queryByText('Offline Billing Active:')).toBeNull();
    act(() => useAuthStore.setState({ sessionExpired: true }));
    const banner = screen.getByText('Offline Billing Active:').closest('.tx-expired') as HTMLElement;
    expect(banner.textContent).toContain(
      '⚡ Offline Billing Active: Cloud sync paused (Session expired). Local billing & orders are completely uninterrupted.',
    );
    fireEvent.click(within(banner).getByRole('button', { name: 'Re-Authenticate' }));
    expect(await screen.findByRole('dialog', { name: 'Cloud Sync Re-Authentication' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close modal' }));

    fireEvent.click(within(banner).getByTitle('Dismiss banner and keep working offline'));
    expect(useAuthStore.getState().sessionExpired).toBe(false);
    expect(screen.queryByText('Offline Billing Active:')).toBeNull();
  });

  it('the screen area is renewed per section and kept between screens of one section', async () => {
    await renderLayout('/orders/active');
    await screen.findByRole('heading', { name: 'Orders Manager' });
    const ordersArea = screen.getByRole('main');
    expect(ordersArea.dataset.section).toBe('orders');

    fireEvent.click(screen.getByRole('link', { name: /Incoming Orders/ }));
    await screen.findByRole('heading', { name: 'Incoming Orders Queue' });
    expect(screen.getByRole('main')).toBe(ordersArea);

    fireEvent.click(screen.getByRole('link', { name: /Kitchen KDS/ }));
    await screen.findByRole('heading', { name: 'Kitchen Display System (KDS)' });
    expect(screen.getByRole('main')).not.toBe(ordersArea);
    expect(screen.getByRole('main').dataset.section).toBe('kds');
  });
});
