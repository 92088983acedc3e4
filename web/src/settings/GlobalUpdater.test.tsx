import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell } from '../test/fakeShell';
import { GlobalUpdater } from './GlobalUpdater';

const UPDATE_EVENTS = [
  'update-available',
  'update-not-available',
  'update-download-progress',
  'update-downloaded',
  'update-error',
];

afterEach(() => {
  removeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('GlobalUpdater', () => {
  it('outside the desktop shell it draws nothing and asks nothing', () => {
    vi.useFakeTimers();
    const { container } = render(<GlobalUpdater />);
    vi.advanceTimersByTime(5000);
    expect(container.innerHTML).toBe('');
  });

  it('subscribes to the five events, checks 1.5 s after mount and unsubscribes on unmount', async () => {
    vi.useFakeTimers();
    const shell = installFakeShell();
    const view = render(<GlobalUpdater />);
    await act(async () => undefined);
    expect(shell.subscriptions().map((s) => s.event).sort()).toEqual([...UPDATE_EVENTS].sort());

    await act(async () => {
      await vi.advanceTimersByTimeAsync(1499);
    });
    expect(shell.argsOf('updater_check_for_updates')).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(shell.argsOf('updater_check_for_updates')).toHaveLength(1);

    view.unmount();
    await act(async () => undefined);
    expect(shell.subscriptions()).toEqual([]);
  });

  it('a failed check only warns', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const shell = installFakeShell();
    shell.failOnce('updater_check_for_updates', 'HTTP error: feed unreachable');
    render(<GlobalUpdater />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(warn).toHaveBeenCalledWith('[GlobalUpdater] Startup update check skipped:', 'HTTP error: feed unreachable');
  });

  it('shows the download, then the restart dialog; Later leaves a button that brings it back', async () => {
    const shell = installFakeShell();
    render(<GlobalUpdater />);
    await act(async () => undefined);

    act(() => shell.emit('update-download-progress', { percent: 2, transferred: 1, total: 50 }));
    expect(screen.getByText('Downloading Update')).toBeTruthy();
    expect(screen.getByText('2% complete • 0.0 MB/s')).toBeTruthy();
    expect((document.querySelector('.tx-updater-card__bar') as HTMLElement).style.width).toBe('5%');

    act(() => shell.emit('update-download-progress', { percent: 42.857, transferred: 3, total: 7 }));
    expect(screen.getByText('43% complete • 0.0 MB/s')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Hide banner' }));
    expect(screen.queryByText('Downloading Update')).toBeNull();

    act(() => shell.emit('update-downloaded', { version: '2.1.0', path: 'x', sha512: 'y', releaseDate: 'z' }));
    expect(screen.getByRole('dialog', { name: 'New Update Ready!' })).toBeTruthy();
    expect(screen.getByText('Version 2.1.0 is downloaded & verified')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Update Ready (Click to Restart)' }));
    expect(screen.getByRole('dialog', { name: 'New Update Ready!' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Restart & Update Now' }));
    await act(async () => undefined);
    expect(shell.argsOf('updater_quit_and_install')).toHaveLength(1);
  });

  it('an error event returns to idle and is only logged', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const shell = installFakeShell();
    const { container } = render(<GlobalUpdater />);
    await act(async () => undefined);
    act(() => shell.emit('update-available', { version: '2.1.0' }));
    expect(screen.getByText('v2.1.0')).toBeTruthy();
    act(() => shell.emit('update-error', { message: 'checksum mismatch' }));
    expect(container.innerHTML).toBe('');
    expect(log).toHaveBeenCalledWith('[GlobalUpdater] Update check/download error:', { message: 'checksum mismatch' });
  });
});
