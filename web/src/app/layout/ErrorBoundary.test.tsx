import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeShell, removeShell } from '../../test/fakeShell';
import { buildDiagnosticsBundle, diagnosticsFileName } from '../../telemetry/diagnostics';
import { ErrorBoundary } from './ErrorBoundary';
import { pageControl, RESET_CONFIRMATION } from './storageReset';
import { createTelemetryService, telemetry } from '../../telemetry/telemetry';

function Thrower({ error }: { error: unknown }): never {
  throw error;
}

function renderCrash(error: unknown = new Error('Cannot read properties of undefined (reading "total")')) {
  return render(
    <ErrorBoundary>
      <Thrower error={error} />
    </ErrorBoundary>,
  );
}

function readBlob(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(blob);
  });
}

let reload: ReturnType<typeof vi.spyOn>;
let enqueue: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  // Nothing may leave the machine, and no telemetry flush may land in a later test's shell.
  vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new Error('no network in tests'))));
  enqueue = vi.spyOn(telemetry, 'enqueue').mockReturnValue('err_test');
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  reload = vi.spyOn(pageControl, 'reload').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  removeShell();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('ErrorBoundary', () => {
  it('renders its children while nothing throws', () => {
    render(
      <ErrorBoundary>
        <p>Billing screen</p>
      </ErrorBoundary>,
    );
    expect(screen.getByText('Billing screen')).toBeTruthy();
  });

  it('replaces a throwing screen with the crash screen and records the error', () => {
    vi.useFakeTimers(); // the flush this schedules is dropped with the fake clock
    enqueue.mockRestore();
    enqueue = vi.spyOn(telemetry, 'enqueue');
    const error = new Error('total of undefined with pin=1234');
    renderCrash(error);

    expect(screen.getByRole('heading', { name: 'Billing POS Interrupted' })).toBeTruthy();
    expect(
      screen.getByText(
        'A runtime rendering exception occurred. We have paused operations to protect your SQLite database session.',
      ),
    ).toBeTruthy();
    expect(screen.getByText('Error:').parentElement?.textContent).toContain('total of undefined with pin=1234');
    for (const name of ['Reload Application', 'Export Diagnostics Report', 'Troubleshoot / Reset Storage']) {
      expect(screen.getByRole('button', { name })).toBeTruthy();
    }

    expect(console.error).toHaveBeenCalledWith('Uncaught POS Application Error:', error, expect.any(String));
    expect(enqueue).toHaveBeenCalledTimes(1);
    expect(enqueue).toHaveBeenCalledWith(
      { type: 'ReactErrorBoundary', message: error.message, stack: error.stack },
      { componentStack: expect.stringContaining('Thrower') },
    );
    const event = telemetry.getOutbox().at(-1);
    expect(event).toMatchObject({ type: 'ReactErrorBoundary', message: 'total of undefined with pin=[REDACTED_PIN]' });
  });

  it('shows "Unknown Error" for a thrown value without a message, and survives a failing enqueue', () => {
    enqueue.mockImplementation(() => {
      throw new Error('storage gone');
    });
    renderCrash({});
    expect(screen.getByText('Error:').parentElement?.textContent).toContain('Unknown Error');
    expect(console.error).toHaveBeenCalledWith('[ErrorBoundary] Failed to enqueue error telemetry:', expect.any(Error));
  });

  it('reloads the page from "Reload Application"', () => {
    renderCrash();
    fireEvent.click(screen.getByRole('button', { name: 'Reload Application' }));
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe('Export Diagnostics Report', () => {
  it('downloads the redacted bundle as tamrix-diagnostics-<time>.json and releases the address', async () => {
    let blob: Blob | undefined;
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b) => {
      blob = b as Blob;
      return 'blob:diagnostics';
    });
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const downloads: Array<{ name: string; href: string }> = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      downloads.push({ name: this.download, href: this.getAttribute('href') ?? '' });
    });

    renderCrash(new Error('Bearer abc123 refused'));
    fireEvent.click(screen.getByRole('button', { name: 'Export Diagnostics Report' }));

    expect(downloads).toHaveLength(1);
    expect(downloads[0].name).toMatch(/^tamrix-diagnostics-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.json$/);
    expect(downloads[0].href).toBe('blob:diagnostics');
    expect(revoke).toHaveBeenCalledWith('blob:diagnostics');
    expect(blob?.type).toBe('application/json');
    const text = await readBlob(blob!);
    expect(text).toContain('\n  "currentError"');
    const bundle = JSON.parse(text);
    expect(bundle.currentError).toMatchObject({ name: 'Error', message: 'Bearer [REDACTED_TOKEN] refused' });
    expect(bundle.environment).toEqual({ userAgent: navigator.userAgent, online: true, url: window.location.href });
  });

  it('alerts when the download cannot be made', () => {
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
      throw new Error('blocked');
    });
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    renderCrash();
    fireEvent.click(screen.getByRole('button', { name: 'Export Diagnostics Report' }));
    expect(console.error).toHaveBeenCalledWith('[Telemetry] Failed to export diagnostics report:', expect.any(Error));
    expect(alert).toHaveBeenCalledWith('Failed to export diagnostics report: blocked');
  });

  it('names the file after the UTC time and bounds the event lists', () => {
    expect(diagnosticsFileName(new Date('2024-01-05T09:05:00.123Z'))).toBe('tamrix-diagnostics-2024-01-05T09-05-00.json');

    const events = (prefix: string, count: number) =>
      JSON.stringify(Array.from({ length: count }, (_, i) => ({ id: `${prefix}${i}`, type: 'Error', message: 'm', timestamp: i, attempts: 0 })));
    localStorage.setItem('tamrix.telemetry.outbox', events('o', 40));
    localStorage.setItem('tamrix.telemetry.quarantine', events('q', 25));
    const service = createTelemetryService({ attachWindowHooks: false, periodicFlush: false });

    const bundle = buildDiagnosticsBundle(undefined, service);
    expect(bundle.currentError).toBeNull();
    expect(bundle.outboxLength).toBe(40);
    expect(bundle.quarantineLength).toBe(25);
    expect(bundle.recentEvents.map((e) => e.id)).toEqual(Array.from({ length: 30 }, (_, i) => `o${i + 10}`));
    expect(bundle.quarantinedEvents.map((e) => e.id)).toEqual(Array.from({ length: 20 }, (_, i) => `q${i + 5}`));
  });
});

describe('Troubleshoot / Reset Storage', () => {
  function seedStorage() {
    localStorage.setItem('auth.token', 'owner-token');
    localStorage.setItem('restaurant.id', 'r-1');
    localStorage.setItem('theme.darkMode', 'true');
    localStorage.setItem('sidebar-collapsed', 'true');
    localStorage.setItem('tamrix.telemetry.outbox', '[]');
    localStorage.setItem('tamrix.runtime_errors', '[]');
  }

  const keys = () => Object.keys(localStorage).sort();

  it('keeps sign-in and restaurant keys, takes a backup first and deletes only synced queue rows', async () => {
    const shell = installFakeShell();
    shell.on('db_create_backup', () => ({ success: true, backupPath: '/backups/a.db' }));
    shell.on('store_delete', () => true);
    shell.on('db_execute_raw', () => ({ changes: 3, lastInsertRowid: 0 }));
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    seedStorage();

    renderCrash();
    fireEvent.click(screen.getByRole('button', { name: 'Troubleshoot / Reset Storage' }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));

    expect(confirm).toHaveBeenCalledWith(RESET_CONFIRMATION);
    expect(RESET_CONFIRMATION).toContain('fix corrupt states.\n\nUnsynced (offline) orders are PRESERVED');
    expect(keys()).toEqual(['auth.token', 'restaurant.id']);
    expect(localStorage.getItem('auth.token')).toBe('owner-token');
    expect(shell.calls.map((c) => c.cmd)).toEqual(['db_create_backup', 'store_delete', 'db_execute_raw']);
    expect(shell.argsOf('store_delete')).toEqual([{ key: 'db.configured' }]);
    expect(shell.argsOf('db_execute_raw')).toEqual([{ sql: 'DELETE FROM sync_queue WHERE synced = 1;', params: [] }]);
  });

  it('does nothing when the cashier declines', async () => {
    const shell = installFakeShell();
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    seedStorage();
    renderCrash();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Troubleshoot / Reset Storage' }));
    });
    expect(keys()).toHaveLength(6);
    expect(shell.calls).toEqual([]);
    expect(reload).not.toHaveBeenCalled();
  });

  it('goes on when the backup fails, and alerts without reloading when the queue clean-up fails', async () => {
    const shell = installFakeShell();
    shell.failOnce('db_create_backup', 'Backup failed: disk full');
    shell.on('store_delete', () => true);
    shell.failOnce('db_execute_raw', 'Database error: database is locked');
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => undefined);
    seedStorage();

    renderCrash();
    fireEvent.click(screen.getByRole('button', { name: 'Troubleshoot / Reset Storage' }));
    await waitFor(() => expect(alert).toHaveBeenCalled());

    expect(alert).toHaveBeenCalledWith('Failed to reset local storage: Database error: database is locked');
    expect(shell.calls.map((c) => c.cmd)).toEqual(['db_create_backup', 'store_delete', 'db_execute_raw']);
    expect(keys()).toEqual(['auth.token', 'restaurant.id']);
    expect(reload).not.toHaveBeenCalled();
  });

  it('outside the shell clears web storage and reloads', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    seedStorage();
    renderCrash();
    fireEvent.click(screen.getByRole('button', { name: 'Troubleshoot / Reset Storage' }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(keys()).toEqual(['auth.token', 'restaurant.id']);
  });
});
