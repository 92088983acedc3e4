// The update screen driven by the fake shell's update events: the state sequences, the progress
// figures, the check and install failures, and the screen outside the desktop shell.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useToastStore } from '../shell/kit/toastStore';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import { UpdateSettingsScreen } from './UpdateSettingsScreen';
import { formatSize, formatSpeed } from './updateFormat';

const MANIFEST = { version: '2.1.0', path: 'Tamrix-Update-Setup.exe', sha512: 'abc=', releaseDate: '2026-12-01' };

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.message}`);

let shell: FakeShell;

async function open() {
  render(<UpdateSettingsScreen />);
  await act(async () => undefined);
}

const emit = (event: string, payload?: unknown) => act(() => shell.emit(event, payload));

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  shell = installFakeShell();
  shell.on('app_get_version', () => '2.0.2');
  shell.on('updater_check_for_updates', () => ({ success: true, updateInfo: null }));
});

afterEach(() => {
  removeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('speed and size texts', () => {
  it.each([
    [0, '0 B/s'],
    [512, '512 B/s'],
    [1024, '1 KB/s'],
    [1536, '1.5 KB/s'],
    [1234567, '1.18 MB/s'],
    [5 * 1024 ** 3, '5120 MB/s'],
    [Number.NaN, '0 B/s'],
  ])('speed %s → %s', (speed, text) => {
    expect(formatSpeed(speed)).toBe(text);
  });

  it.each([
    [0, '0.00 MB'],
    [1572864, '1.50 MB'],
    [123456789, '117.74 MB'],
  ])('size %s → %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('UpdateSettingsScreen', () => {
  it('shows the running version and, after a full download, offers the install', async () => {
    await open();
    expect(screen.getByText('v2.0.2')).toBeTruthy();
    expect(screen.getByText('Scan the official Tamrix GitHub repository for any newly released releases or hotfixes.')).toBeTruthy();

    shell.hold('updater_check_for_updates');
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    expect(await screen.findByText('Checking Server...')).toBeTruthy();
    expect(shell.argsOf('updater_check_for_updates')).toHaveLength(1);

    emit('update-download-progress', { percent: 42.857, transferred: 1572864, total: 3670016 });
    expect(screen.getByText('Downloading Update (v2.0.0)...')).toBeTruthy();
    expect(screen.getByText('43%')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('43');
    expect(screen.getByText('0 B/s')).toBeTruthy();
    expect(screen.getByText('1.50 MB')).toBeTruthy();
    expect(screen.getByText('3.50 MB')).toBeTruthy();

    emit('update-available', MANIFEST);
    expect(screen.getByText('Downloading Update (v2.1.0)...')).toBeTruthy();
    emit('update-downloaded', MANIFEST);
    shell.release('updater_check_for_updates');
    await act(async () => undefined);
    expect(screen.getByText('Update Downloaded & Verified')).toBeTruthy();
    expect(screen.getByText('Version v2.1.0 is ready to install. Relauching the POS will apply the update instantly.')).toBeTruthy();
    expect(toasts()).toEqual([
      'info: New version 2.1.0 is available! Starting download...',
      'success: Update downloaded successfully! Ready to install.',
    ]);

    fireEvent.click(screen.getByRole('button', { name: 'Relaunch & Update Now' }));
    await act(async () => undefined);
    expect(shell.argsOf('updater_quit_and_install')).toHaveLength(1);
  });

  it('a progress payload without figures shows zeros', async () => {
    await open();
    emit('update-download-progress', {});
    expect(screen.getByText('0%')).toBeTruthy();
    expect(screen.getAllByText('0.00 MB')).toHaveLength(2);
  });

  it('up to date: NOT_AVAILABLE, then IDLE again 4000 ms later', async () => {
    vi.useFakeTimers();
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    emit('update-not-available', null);
    expect(screen.getByText('POS System Up To Date')).toBeTruthy();
    expect(toasts()).toEqual(['success: App is already up to date!']);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3999);
    });
    expect(screen.getByText('POS System Up To Date')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.getByRole('button', { name: 'Check for Updates' })).toBeTruthy();
  });

  it('an error arrives twice, from the event and the rejected call: the later text wins', async () => {
    await open();
    shell.hold('updater_check_for_updates');
    shell.failOnce('updater_check_for_updates', 'Update feed returned HTTP 404 Not Found');
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    await act(async () => undefined);

    emit('update-error', { message: 'feed said no' });
    expect(screen.getByText('Update Check Failed')).toBeTruthy();
    expect(screen.getByText('feed said no')).toBeTruthy();
    expect(toasts()).toEqual(['error: Auto-updater encountered an error.']);

    shell.release('updater_check_for_updates');
    expect(await screen.findByText('Update feed returned HTTP 404 Not Found')).toBeTruthy();

    // Retry starts a new check and clears the old text.
    shell.hold('updater_check_for_updates');
    fireEvent.click(screen.getByRole('button', { name: 'Retry Update Check' }));
    expect(await screen.findByText('Checking Server...')).toBeTruthy();
    emit('update-error', {});
    expect(screen.getByText('Failed to check or download update.')).toBeTruthy();
  });

  it('install: a rejection shows its toast, {success: false} shows nothing', async () => {
    await open();
    emit('update-downloaded', MANIFEST);
    useToastStore.setState({ toasts: [] });

    shell.once('updater_quit_and_install', () => ({ success: false }));
    fireEvent.click(screen.getByRole('button', { name: 'Relaunch & Update Now' }));
    await act(async () => undefined);
    expect(toasts()).toEqual([]);

    shell.failOnce('updater_quit_and_install', 'I/O error: installer is gone');
    fireEvent.click(screen.getByRole('button', { name: 'Relaunch & Update Now' }));
    await act(async () => undefined);
    expect(toasts()).toEqual(['error: Failed to install update: I/O error: installer is gone']);
  });

  it('a failed version read keeps 1.0.0; unmounting ends the subscriptions', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    shell.failOnce('app_get_version', 'no version');
    const view = render(<UpdateSettingsScreen />);
    await act(async () => undefined);
    expect(screen.getByText('v1.0.0')).toBeTruthy();
    expect(shell.subscriptions()).toHaveLength(5);
    view.unmount();
    await act(async () => undefined);
    expect(shell.subscriptions()).toEqual([]);
  });

  it('outside the desktop shell: logs once and the check shows the browser-mode toast', async () => {
    removeShell();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await open();
    expect(warn).toHaveBeenCalledWith(
      '[Updater] window.electronAPI.updater is missing. Auto-updates are not supported in web browser mode.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    expect(toasts()).toEqual(['error: Updater not available in browser mode.']);
    expect(screen.getByText('v1.0.0')).toBeTruthy();
  });
});
