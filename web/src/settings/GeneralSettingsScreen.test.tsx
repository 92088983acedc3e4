import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/authStore';
import { orderService } from '../billing/orders/orderService';
import { useToastStore } from '../shell/kit/toastStore';
import { installFakeShell, removeShell } from '../test/fakeShell';
import { GeneralSettingsScreen } from './GeneralSettingsScreen';

const saveRestaurantConfig = vi.fn().mockResolvedValue(undefined);
vi.mock('../sync/syncService', () => ({ syncService: { saveRestaurantConfig: (c: unknown) => saveRestaurantConfig(c) } }));
vi.mock('../sync/localSyncService', () => ({ findLocalHub: vi.fn() }));

const lastToast = () => useToastStore.getState().toasts.at(-1);

beforeEach(() => {
  localStorage.clear();
  useToastStore.getState().clearToasts();
  useAuthStore.setState({ restaurantName: 'Spice Villa', restaurantAddress: '', gstRate: 5, tableCount: 10, isTableSystemEnabled: true, currentStaffRole: 'MANAGER' });
});
afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

describe('GeneralSettingsScreen', () => {
  const KEPT = '/home/owner/.local/share/com.tamrix.desktop/backups/replaced_by_rollback/tamrix_before_rollback_20261214T140210Z.sqlite';

  it('after a crash-loop rollback the database section opens and names the kept copy and how to restore it', async () => {
    const shell = installFakeShell();
    shell.on('store_get', ({ key }) => (key === 'watchdog.rollbackKeptCopy' ? KEPT : null));
    render(<GeneralSettingsScreen />);
    const notice = await screen.findByTestId('rollback-notice');
    expect(notice.textContent).toContain(`kept at ${KEPT}. It can be restored`);
    expect(notice.textContent).toContain('"Restore Database from File..."');
    expect(screen.getByText('Database & Local Storage').closest('button')!.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByText('Restore Database from File...')).toBeTruthy();
  });

  it('dismissing the rollback notice forgets the kept copy, so it does not come back', async () => {
    const shell = installFakeShell();
    let kept: string | null = KEPT;
    shell.on('store_get', ({ key }) => (key === 'watchdog.rollbackKeptCopy' ? kept : null));
    shell.on('store_delete', ({ key }) => {
      if (key === 'watchdog.rollbackKeptCopy') kept = null;
      return null;
    });
    const first = render(<GeneralSettingsScreen />);
    const notice = await screen.findByTestId('rollback-notice');
    fireEvent.click(within(notice).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('rollback-notice')).toBeNull();
    await vi.waitFor(() => expect(shell.argsOf('store_delete')).toContainEqual({ key: 'watchdog.rollbackKeptCopy' }));
    first.unmount();

    // The next visit reads the store again and finds nothing to say.
    render(<GeneralSettingsScreen />);
    await vi.waitFor(() => expect(shell.argsOf('store_get').filter((args) => args.key === 'watchdog.rollbackKeptCopy')).toHaveLength(2));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(screen.queryByTestId('rollback-notice')).toBeNull();
  });

  it.each([
    ['no rollback recorded', () => null],
    ['a value that is not a path', () => 42],
    ['an empty path', () => ''],
    ['a failed read', () => Promise.reject('Store mutex poisoned')],
  ])('shows no rollback notice for %s', async (_case, answer) => {
    const shell = installFakeShell();
    shell.on('store_get', ({ key }) => (key === 'watchdog.rollbackKeptCopy' ? answer() : null));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(<GeneralSettingsScreen />);
    await vi.waitFor(() => expect(shell.argsOf('store_get')).toContainEqual({ key: 'watchdog.rollbackKeptCopy' }));
    // Lets the answer settle before looking.
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(screen.queryByTestId('rollback-notice')).toBeNull();
    expect(screen.getByText('Database & Local Storage').closest('button')!.getAttribute('aria-expanded')).toBe('false');
  });

  it('opens sections on click, previews GST and follows later configuration changes', async () => {
    render(<GeneralSettingsScreen />);
    expect(screen.getByText('Base Amount: ₹100.00')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('GST Rate (%)'), { target: { value: '18' } });
    expect(screen.getByText('GST (18%): ₹18.00')).toBeTruthy();
    expect(screen.getByText('Total Bill: ₹118.00')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('GST Rate (%)'), { target: { value: '101' } });
    expect(screen.queryByTestId('gst-preview')).toBeNull();

    const cloud = screen.getByText('Cloud & AI Engine').closest('button')!;
    expect(cloud.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(cloud);
    expect(cloud.getAttribute('aria-expanded')).toBe('true');
    act(() => window.dispatchEvent(new Event('offline')));
    expect(screen.getByText('Cloud Sync Connection: Offline / Disconnected')).toBeTruthy();

    act(() => useAuthStore.setState({ restaurantName: 'Spice Villa Two', gstRate: 12 }));
    expect((screen.getByLabelText('Restaurant Name') as HTMLInputElement).value).toBe('Spice Villa Two');
    expect((screen.getByLabelText('GST Rate (%)') as HTMLInputElement).value).toBe('12');
  });

  it('the free-table switch stores and sends only its own value; the cart buttons tell the side', async () => {
    render(<GeneralSettingsScreen />);
    await act(async () => fireEvent.click(screen.getByLabelText('Settle Bill to Free Table')));
    expect(localStorage.getItem('settings.freeTableOnPaymentOnly')).toBe('true');
    expect(saveRestaurantConfig).toHaveBeenCalledWith({ freeTableOnPaymentOnly: true });
    fireEvent.click(screen.getByText('Left'));
    expect(lastToast()?.message).toBe('POS Cart set to Left side.');
  });

  it('export says when the day has no orders, and fails with its own message', async () => {
    render(<GeneralSettingsScreen />);
    vi.spyOn(orderService, 'getTodayAllOrders').mockResolvedValueOnce([]).mockRejectedValueOnce(new Error('db'));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await act(async () => fireEvent.click(screen.getByText("Export Today's Data")));
    expect(lastToast()).toMatchObject({ message: 'No orders found for today to export.', title: 'Export Empty' });
    await act(async () => fireEvent.click(screen.getByText("Export Today's Data")));
    expect(lastToast()).toMatchObject({ message: 'An error occurred while exporting orders.', title: 'Export Failed' });
  });
});
