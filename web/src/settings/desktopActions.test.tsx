import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell } from '../test/fakeShell';
import { useToastStore } from '../shell/kit/toastStore';
import { exportBackup, openBackupsFolder, restoreBackup, verifyIntegrity } from './databaseActions';
import { LogoError, optimiseLogo } from './logoImage';
import { MeshSection } from './MeshSection';

vi.mock('../sync/localSyncService', () => ({ findLocalHub: vi.fn() }));
import { findLocalHub } from '../sync/localSyncService';

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.message}`);

beforeEach(() => {
  localStorage.clear();
  useToastStore.getState().clearToasts();
});
afterEach(() => {
  removeShell();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('database actions', () => {
  it('outside the desktop shell each says it needs the Desktop App', async () => {
    const confirm = vi.spyOn(window, 'confirm');
    const shown: string[] = [];
    for (const action of [verifyIntegrity, exportBackup, openBackupsFolder, restoreBackup]) {
      useToastStore.getState().clearToasts();
      await action();
      shown.push(...toasts());
    }
    expect(shown).toEqual([
      'error:Integrity check is only available in Desktop App mode.',
      'error:Database export is only available in Desktop App mode.',
      'error:Only available in Desktop App mode.',
      'error:Database restore is only available in Desktop App mode.',
    ]);
    expect(confirm).not.toHaveBeenCalled();
  });

  it('reports success, failure and rejection of each command', async () => {
    const shell = installFakeShell();
    shell.once('db_check_integrity', () => ({ ok: true, message: 'ok' }));
    shell.once('db_check_integrity', () => ({ ok: false, message: '' }));
    shell.failOnce('db_check_integrity', 'disk I/O error');
    for (let i = 0; i < 3; i += 1) await verifyIntegrity();
    expect(toasts()).toEqual([
      'success:Database integrity verified! Zero errors found.',
      'error:Database issue detected: Unknown error',
      'error:Check failed: disk I/O error',
    ]);

    useToastStore.getState().clearToasts();
    shell.once('db_export_backup', () => ({ success: true, backupPath: '/tmp/b.sqlite' }));
    shell.once('db_export_backup', () => ({ success: false, canceled: true }));
    shell.once('db_export_backup', () => ({ success: false, error: 'disk full' }));
    for (let i = 0; i < 3; i += 1) await exportBackup();
    expect(toasts()).toEqual(['success:Database backup saved successfully to: /tmp/b.sqlite', 'error:Backup failed: disk full']);

    useToastStore.getState().clearToasts();
    shell.failOnce('db_open_backups_folder', 'no folder');
    await openBackupsFolder();
    shell.once('db_open_backups_folder', () => ({ success: true, path: '/x' }));
    await openBackupsFolder();
    expect(toasts()).toEqual(['error:Could not open directory: no folder', 'info:Opened backups folder in Windows Explorer.']);
  });

  it('restores only after consent and reloads 1200 ms after success', async () => {
    vi.useFakeTimers();
    const shell = installFakeShell();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false);
    const reload = vi.fn();
    await restoreBackup(reload);
    expect(shell.argsOf('db_restore_backup')).toHaveLength(0);
    expect(confirm.mock.calls[0][0]).toContain('\n\nCAUTION: Current database will be replaced');

    confirm.mockReturnValue(true);
    shell.once('db_restore_backup', () => ({ success: false, error: '' }));
    await restoreBackup(reload);
    expect(toasts()).toEqual(['error:Restore failed: Invalid backup file']);
    shell.once('db_restore_backup', () => ({ success: true }));
    await restoreBackup(reload);
    vi.advanceTimersByTime(1199);
    expect(reload).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(reload).toHaveBeenCalledOnce();
    shell.failOnce('db_restore_backup', 'locked');
    await restoreBackup(reload);
    expect(toasts().slice(-2)).toEqual(['success:Database restored successfully! Reloading...', 'error:Restore error: locked']);
  });
});

describe('logo optimisation', () => {
  function stubImage(width: number, height: number, fails = false) {
    vi.stubGlobal(
      'Image',
      class {
        width = width;
        height = height;
        onload: (() => void) | null = null;
        onerror: (() => void) | null = null;
        set src(_value: string) {
          setTimeout(() => (fails ? this.onerror?.() : this.onload?.()));
        }
      },
    );
  }
  afterEach(() => vi.unstubAllGlobals());

  it('draws the scaled size and re-encodes as PNG', async () => {
    stubImage(800, 400);
    const drawImage = vi.fn();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage } as never);
    const toDataURL = vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/png;base64,AA');
    expect(await optimiseLogo(new Blob(['x'], { type: 'image/jpeg' }))).toBe('data:image/png;base64,AA');
    expect(drawImage.mock.calls[0].slice(1)).toEqual([0, 0, 200, 100]);
    expect(toDataURL).toHaveBeenCalledWith('image/png');
  });

  it('names each failure', async () => {
    stubImage(10, 10);
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    await expect(optimiseLogo(new Blob(['x']))).rejects.toMatchObject({ message: 'Could not process image.', title: 'Process Error' });
    stubImage(10, 10, true);
    await expect(optimiseLogo(new Blob(['x']))).rejects.toMatchObject({ message: 'Failed to load image file.', title: 'Invalid Image' });
    vi.spyOn(FileReader.prototype, 'readAsDataURL').mockImplementation(function (this: FileReader) {
      setTimeout(() => this.onerror?.(new ProgressEvent('error') as ProgressEvent<FileReader>));
    });
    const failure = await optimiseLogo(new Blob(['x'])).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(LogoError);
    expect(failure).toMatchObject({ message: 'Failed to read file.', title: 'Read Error' });
  });
});

describe('LAN section', () => {
  it('a MANAGER sees the client view and never fetches the token', async () => {
    const shell = installFakeShell();
    vi.mocked(findLocalHub).mockResolvedValueOnce('192.168.1.20').mockResolvedValueOnce(null);
    render(<MeshSection role="MANAGER" openCount={1} />);
    await act(async () => undefined);
    expect(shell.argsOf('mesh_get_pairing_token')).toHaveLength(0);
    expect(screen.getByText('Pairing Status: No Token Set')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Cashier Mesh Pairing Token'), { target: { value: '  secret-1 ' } });
    fireEvent.click(screen.getByText('Save Pairing Token'));
    expect(localStorage.getItem('tamrix.mesh_auth_token')).toBe('secret-1');
    expect(screen.getByText('Pairing Status: Token Configured')).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByText('Test LAN Connection')));
    expect(screen.getByText('Connected to Cashier POS Hub at 192.168.1.20:8090')).toBeTruthy();
    expect(screen.getByText('Cached Hub IP: 192.168.1.20')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Test LAN Connection')));
    expect(screen.getByRole('status').textContent).toContain('No Cashier POS Hub responded on local subnet (Port 8090).');
    expect(toasts()).toContain('error:No Cashier Hub found on local network.');
  });

  it('an OWNER sees the masked token, copies it and rotates after consent', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const shell = installFakeShell();
    shell.on('mesh_get_pairing_token', () => ({ token: 'tok-A' }));
    shell.once('mesh_rotate_pairing_token', () => ({ token: 'tok-B' }));
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const view = render(<MeshSection role="OWNER" openCount={0} />);
    await act(async () => undefined);
    const field = screen.getByLabelText('Pairing Secret') as HTMLInputElement;
    expect(field.type).toBe('password');
    expect(field.value).toBe('tok-A');
    view.rerender(<MeshSection role="OWNER" openCount={1} />);
    await act(async () => undefined);
    expect(shell.argsOf('mesh_get_pairing_token')).toHaveLength(2);

    await act(async () => fireEvent.click(screen.getByText('Copy')));
    expect(writeText).toHaveBeenCalledWith('tok-A');
    expect(screen.getByText('Copied')).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    expect(screen.getByText('Copy')).toBeTruthy();

    vi.spyOn(window, 'confirm').mockReturnValue(true);
    await act(async () => fireEvent.click(screen.getByText('Rotate Secret')));
    expect((screen.getByLabelText('Pairing Secret') as HTMLInputElement).value).toBe('tok-B');
    expect(useToastStore.getState().toasts.at(-1)).toMatchObject({ title: 'Secret Rotated', type: 'warning' });
  });
});
