import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeShell, installFakeShell, removeShell } from '../../test/fakeShell';
import { getShellInternals, installElectronApiShim, listenNativeEvent } from './nativeBridge';
import type { ElectronAPI } from './nativeTypes';

const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function api(): ElectronAPI {
  if (!window.electronAPI) throw new Error('bridge not installed');
  return window.electronAPI;
}

/** Takes the method out of its namespace, as callers do, so `this` plays no part. */
function method(path: string): (...args: unknown[]) => unknown {
  const [namespace, name] = path.split('.');
  const ns = (api() as unknown as Record<string, Record<string, (...args: unknown[]) => unknown>>)[namespace];
  return ns[name];
}

afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

describe('command methods', () => {
  const config = { type: 'LAN', address: '10.0.0.5', paperWidth: 80 };
  const op = { type: 'insert', table: 'orders', id: 'o1', data: { id: 'o1' } };

  // [method, arguments passed, command sent, exact argument object]
  const cases: Array<[string, unknown[], string, Record<string, unknown>]> = [
    ['db.query', ['orders', { limit: 5 }], 'db_query', { table: 'orders', options: { limit: 5 } }],
    ['db.query', ['orders'], 'db_query', { table: 'orders', options: null }],
    ['db.count', ['orders', { limit: 1 }], 'db_count', { table: 'orders', options: { limit: 1 } }],
    ['db.count', ['orders'], 'db_count', { table: 'orders', options: null }],
    ['db.insert', ['orders', { id: 'o1' }], 'db_insert', { table: 'orders', data: { id: 'o1' } }],
    ['db.update', ['orders', 'o1', { total: 5 }], 'db_update', { table: 'orders', id: 'o1', data: { total: 5 } }],
    ['db.delete', ['orders', 'o1'], 'db_delete', { table: 'orders', id: 'o1', softDelete: true }],
    ['db.delete', ['orders', 'o1', null], 'db_delete', { table: 'orders', id: 'o1', softDelete: true }],
    ['db.delete', ['orders', 'o1', false], 'db_delete', { table: 'orders', id: 'o1', softDelete: false }],
    ['db.batch', [[op]], 'db_batch', { operations: [op] }],
    ['db.executeRaw', ['SELECT 1', [7]], 'db_execute_raw', { sql: 'SELECT 1', params: [7] }],
    ['db.executeRaw', ['SELECT 1'], 'db_execute_raw', { sql: 'SELECT 1', params: [] }],
    ['db.executeRaw', ['SELECT 1', null], 'db_execute_raw', { sql: 'SELECT 1', params: [] }],
    ['db.getClearanceNonce', [], 'db_get_clearance_nonce', {}],
    ['db.clearAll', ['abc123'], 'db_clear_all', { clientHash: 'abc123' }],
    ['db.createBackup', [], 'db_create_backup', {}],
    ['db.createVerifiedBackup', [], 'db_create_verified_backup', {}],
    ['db.exportBackup', [], 'db_export_backup', {}],
    ['db.restoreBackup', [], 'db_restore_backup', {}],
    ['db.checkIntegrity', [], 'db_check_integrity', {}],
    ['db.openBackupsFolder', [], 'db_open_backups_folder', {}],
    ['db.getUserDataPath', [], 'db_get_user_data_path', {}],
    ['store.get', ['auth.token'], 'store_get', { key: 'auth.token' }],
    ['store.set', ['printer.config', { a: 1 }], 'store_set', { key: 'printer.config', value: { a: 1 } }],
    ['store.delete', ['auth.token'], 'store_delete', { key: 'auth.token' }],
    [
      'printer.print',
      [config, '<C>Hi</C>', 'data:image/png;base64,AA', { kickCashDrawer: true }],
      'printer_print',
      { config, content: '<C>Hi</C>', logoBase64: 'data:image/png;base64,AA', options: { kickCashDrawer: true } },
    ],
    ['printer.print', [config, 'x'], 'printer_print', { config, content: 'x', logoBase64: null, options: null }],
    ['printer.test', [config], 'printer_test', { config }],
    ['printer.ping', [config], 'printer_ping', { config }],
    ['printer.disconnect', [], 'printer_disconnect', {}],
    ['printer.getPrinters', [], 'printer_get_printers', {}],
    ['printer.getSerialPorts', [], 'printer_get_serial_ports', {}],
    [
      'net.request',
      [{ url: 'https://example.test/a', method: 'GET', headers: {}, body: null, timeout: 5000 }],
      'net_request',
      { params: { url: 'https://example.test/a', method: 'GET', headers: {}, body: null, timeout: 5000 } },
    ],
    ['net.getLocalSubnet', [], 'net_get_local_subnet', {}],
    ['app.log', ['WARN', 'hello'], 'app_log', { level: 'WARN', message: 'hello' }],
    ['app.getVersion', [], 'app_get_version', {}],
    ['app.openBluetoothSettings', [], 'app_open_bluetooth_settings', {}],
    ['app.openExternal', ['tel:123'], 'app_open_external', { url: 'tel:123' }],
    ['app.sendSyncQueueFlushed', [], 'app_send_sync_queue_flushed', {}],
    [
      'bot.request',
      [{ path: '/send', method: 'POST', body: { a: 1 }, restaurantId: 'R' }],
      'bot_request',
      { params: { path: '/send', method: 'POST', body: { a: 1 }, restaurantId: 'R' } },
    ],
    ['mesh.startServer', [8090], 'mesh_start_server', { port: 8090 }],
    ['mesh.startServer', [], 'mesh_start_server', { port: null }],
    ['mesh.stopServer', [], 'mesh_stop_server', {}],
    ['mesh.getPairingToken', [], 'mesh_get_pairing_token', {}],
    ['mesh.rotatePairingToken', [], 'mesh_rotate_pairing_token', {}],
    ['updater.checkForUpdates', [], 'updater_check_for_updates', {}],
    ['updater.quitAndInstall', [], 'updater_quit_and_install', {}],
    ['watchdog.getState', [], 'watchdog_get_state', {}],
    ['watchdog.getCrashCount', [], 'watchdog_get_crash_count', {}],
    ['watchdog.markStable', [], 'watchdog_mark_stable', {}],
  ];

  it('covers all 42 commands', () => {
    expect(new Set(cases.map(([, , cmd]) => cmd)).size).toBe(42);
  });

  it.each(cases)('%s(%j) sends %s with the exact argument object', async (path, args, cmd, expected) => {
    const shell = installFakeShell();
    shell.on(cmd, () => 'the answer');

    const returned = method(path)(...args);

    expect(shell.calls).toStrictEqual([{ cmd, args: expected }]);
    if (path === 'app.sendSyncQueueFlushed') {
      expect(returned).toBeUndefined();
    } else {
      await expect(returned).resolves.toBe('the answer');
    }
  });

  it('passes a rejection through unchanged, with no retry of its own', async () => {
    const shell = installFakeShell();
    shell.failOnce('db_query', 'Invalid table name: nope');
    await expect(api().db.query('nope')).rejects.toBe('Invalid table name: nope');
    expect(shell.calls).toHaveLength(1);
  });

  it('app.sendSyncQueueFlushed swallows a failed command', async () => {
    const shell = installFakeShell();
    shell.failOnce('app_send_sync_queue_flushed', 'boom');
    // A rejection left unhandled here would fail the run.
    expect(api().app.sendSyncQueueFlushed()).toBeUndefined();
    await flush();
    expect(shell.argsOf('app_send_sync_queue_flushed')).toHaveLength(1);
  });

  it('has nine namespaces and 48 methods', () => {
    installFakeShell();
    const namespaces = Object.entries(api());
    expect(namespaces.map(([name]) => name)).toEqual([
      'db', 'store', 'printer', 'net', 'app', 'bot', 'mesh', 'updater', 'watchdog',
    ]);
    const methods = namespaces.flatMap(([, ns]) => Object.values(ns as object));
    expect(methods).toHaveLength(48);
    expect(methods.every((m) => typeof m === 'function')).toBe(true);
  });
});

describe('installElectronApiShim', () => {
  it('installs the object and sends one bridge-ready log line', () => {
    const shell = installFakeShell({ withBridge: false });
    installElectronApiShim();
    expect(window.electronAPI).toBeDefined();
    expect(shell.calls).toHaveLength(1);
    expect(shell.calls[0].cmd).toBe('app_log');
    expect(shell.calls[0].args.level).toBe('INFO');
    expect(String(shell.calls[0].args.message)).toMatch(/^\[Bridge\] /);
  });

  it('outside the shell installs nothing and logs nothing', () => {
    removeShell();
    const spies = (['log', 'info', 'warn', 'error', 'debug'] as const).map((level) => vi.spyOn(console, level));
    installElectronApiShim();
    expect(window.electronAPI).toBeUndefined();
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
  });

  it('ignores internals that have no invoke function', () => {
    window.__TAMRIX_INTERNALS__ = { config: {} } as never;
    expect(getShellInternals()).toBeUndefined();
    installElectronApiShim();
    expect(window.electronAPI).toBeUndefined();
  });

  it('keeps the first object and logs once when run twice', () => {
    const shell = installFakeShell({ withBridge: false });
    installElectronApiShim();
    const first = window.electronAPI;
    installElectronApiShim();
    expect(window.electronAPI).toBe(first);
    expect(shell.argsOf('app_log')).toHaveLength(1);
  });

  it('leaves an existing object in place', () => {
    const shell = installFakeShell({ withBridge: false });
    const existing = { db: {} } as unknown as ElectronAPI;
    window.electronAPI = existing;
    installElectronApiShim();
    expect(window.electronAPI).toBe(existing);
    expect(shell.calls).toHaveLength(0);
  });

  it('ignores a failed log line', async () => {
    const shell = installFakeShell({ withBridge: false });
    shell.failOnce('app_log', 'logger down');
    installElectronApiShim();
    await flush();
    expect(window.electronAPI).toBeDefined();
  });
});

describe('event subscriptions', () => {
  const events: Array<[string, string]> = [
    ['app.onFlushSyncQueue', 'flush-sync-queue'],
    ['updater.onUpdateAvailable', 'update-available'],
    ['updater.onUpdateNotAvailable', 'update-not-available'],
    ['updater.onDownloadProgress', 'update-download-progress'],
    ['updater.onUpdateDownloaded', 'update-downloaded'],
    ['updater.onError', 'update-error'],
  ];

  it.each(events)('%s subscribes to "%s" and hands over only the payload', async (path, event) => {
    const shell = installFakeShell();
    const received: unknown[] = [];
    const unlisten = method(path)((payload: unknown) => received.push(payload)) as () => void;

    expect(shell.calls).toHaveLength(1);
    expect(shell.calls[0].cmd).toBe('plugin:event|listen');
    expect(shell.calls[0].args).toStrictEqual({ event, target: { kind: 'Any' }, handler: expect.any(Number) });
    await flush();

    shell.emit(event, { percent: 50, transferred: 5, total: 10 });
    shell.emit('some-other-event', 'ignored');
    expect(received).toStrictEqual([{ percent: 50, transferred: 5, total: 10 }]);

    unlisten();
    expect(shell.calls[1]).toStrictEqual({ cmd: 'plugin:event|unlisten', args: { event, eventId: 1 } });
    shell.emit(event, 'late');
    expect(received).toHaveLength(1);
  });

  it('gives undefined for a message without payload', async () => {
    const shell = installFakeShell();
    const received: unknown[] = ['sentinel'];
    listenNativeEvent('flush-sync-queue', (payload) => {
      received[0] = payload;
    });
    await flush();
    shell.deliver('flush-sync-queue', { event: 'flush-sync-queue', id: 1 });
    expect(received[0]).toBeUndefined();
  });

  it('an unlisten before the listen answer stops the callback and unlistens once the id arrives', async () => {
    const shell = installFakeShell();
    shell.hold('plugin:event|listen');
    const callback = vi.fn();
    const unlisten = listenNativeEvent('update-available', callback);
    await flush();

    unlisten();
    expect(shell.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen']); // nothing sent yet
    shell.emit('update-available', { version: '2.1.0' }); // the shell already delivers
    expect(callback).not.toHaveBeenCalled();

    shell.release('plugin:event|listen');
    await flush();
    expect(shell.argsOf('plugin:event|unlisten')).toStrictEqual([{ event: 'update-available', eventId: 1 }]);
    expect(shell.subscriptions()).toEqual([]);

    unlisten(); // a second call sends nothing more
    await flush();
    expect(shell.argsOf('plugin:event|unlisten')).toHaveLength(1);
  });

  it('a failed listen leaves nothing to unlisten', async () => {
    const shell = installFakeShell();
    shell.failOnce('plugin:event|listen', 'no such plugin');
    const unlisten = listenNativeEvent('update-error', vi.fn());
    await flush();
    unlisten();
    await flush();
    expect(shell.argsOf('plugin:event|unlisten')).toHaveLength(0);
  });

  it('swallows a failed unlisten', async () => {
    const shell = installFakeShell();
    shell.failOnce('plugin:event|unlisten', 'gone');
    const unlisten = listenNativeEvent('update-error', vi.fn());
    await flush();
    unlisten();
    await flush();
    expect(shell.argsOf('plugin:event|unlisten')).toHaveLength(1);
  });

  it('without callback registration subscribes nothing', () => {
    const shell = createFakeShell();
    window.__TAMRIX_INTERNALS__ = { invoke: shell.internals.invoke };
    const unlisten = listenNativeEvent('flush-sync-queue', vi.fn());
    unlisten();
    expect(shell.calls).toHaveLength(0);

    removeShell();
    expect(() => listenNativeEvent('flush-sync-queue', vi.fn())()).not.toThrow();
  });
});
