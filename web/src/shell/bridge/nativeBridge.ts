/*
 * The page's one door to the native core: `window.electronAPI`.
 *
 * Contract with the host. /__shell/internals.js defines, before any page script runs:
 *
 *   window.__TAMRIX_INTERNALS__ = {
 *     invoke(cmd: string, args: object): Promise<unknown>
 *         // sent on the page's one WebSocket (/__shell/ws; POST /ipc/<cmd> while it is down);
 *         // resolves with the JSON answer, rejects with the error text (a string), also when the
 *         // socket drops before the answer.
 *         // Also answers the shell's own event commands:
 *         //   "plugin:event|listen"   {event, target: {kind: "Any"}, handler: <callback id>} -> event id (number)
 *         //   "plugin:event|unlisten" {event, eventId}                                   -> null
 *     transformCallback(fn: (message: {event, id, payload}) => void, once?: boolean): number
 *         // registers fn under a numeric callback id; the shell calls it with every event message
 *         // of each subscription whose handler is that id (once = drop it after the first call).
 *     config: { apiUrl, syncUrl, updateFeedUrl, botServerUrl, ... }  // runtime settings, read elsewhere
 *   }
 *
 * This module reads nothing else from the window. Outside the shell the global is absent and
 * `window.electronAPI` is never installed.
 */
import type { BackupResult, ElectronAPI, RestoreResult, ShellEventMessage, ShellInternals, Unlisten } from './nativeTypes';

export function getShellInternals(): ShellInternals | undefined {
  if (typeof window === 'undefined') return undefined;
  const internals = window.__TAMRIX_INTERNALS__;
  if (internals && typeof internals.invoke === 'function') return internals;
  return undefined;
}

/** Fire-and-forget: the caller does not want the answer, and a failure must not surface. */
function invokeQuietly(internals: ShellInternals, cmd: string, args: Record<string, unknown>): void {
  try {
    Promise.resolve(internals.invoke(cmd, args)).catch(() => undefined);
  } catch {
    // A shell that throws instead of rejecting is treated the same way.
  }
}

/**
 * Subscribes `callback` to a native event and answers the function that ends the subscription.
 * Ending it before the shell has answered the listen request still takes effect: the callback
 * stops at once, and the unlisten request goes out as soon as the event id is known, so a
 * component that unmounts quickly never leaves a live subscription behind.
 */
export function listenNativeEvent<T = unknown>(event: string, callback: (payload: T) => void): Unlisten {
  const internals = getShellInternals();
  if (!internals || typeof internals.transformCallback !== 'function') return () => undefined;

  let active = true;
  let eventId: unknown;
  let haveEventId = false;

  const handler = internals.transformCallback((message: ShellEventMessage) => {
    if (!active) return;
    const payload = message !== null && typeof message === 'object' ? message.payload : undefined;
    callback(payload as T);
  }, false);

  const sendUnlisten = (id: unknown) => invokeQuietly(internals, 'plugin:event|unlisten', { event, eventId: id });

  let listening: Promise<unknown>;
  try {
    listening = Promise.resolve(internals.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler }));
  } catch (error) {
    listening = Promise.reject(error);
  }
  listening.then(
    (id) => {
      eventId = id;
      haveEventId = true;
      if (!active) sendUnlisten(id);
    },
    () => undefined, // no subscription was made; nothing to undo
  );

  return () => {
    if (!active) return;
    active = false;
    if (haveEventId) sendUnlisten(eventId);
  };
}

function createElectronApi(internals: ShellInternals): ElectronAPI {
  // Each method is a closure over `internals`, so callers may take methods out of their namespace.
  const send = <T>(cmd: string, args: Record<string, unknown> = {}) => internals.invoke(cmd, args) as Promise<T>;
  // Run without its desktop window, the program has no file dialog: the two file-picking commands
  // are left out, so their actions say they need the desktop app instead of silently doing nothing.
  const fileDialogs =
    internals.config?.fileDialogs === false
      ? {}
      : { exportBackup: () => send<BackupResult>('db_export_backup'), restoreBackup: () => send<RestoreResult>('db_restore_backup') };

  return {
    db: {
      query: (table, options) => send('db_query', { table, options: options ?? null }),
      count: (table, options) => send('db_count', { table, options: options ?? null }),
      insert: (table, data) => send('db_insert', { table, data }),
      update: (table, id, data) => send('db_update', { table, id, data }),
      delete: (table, id, softDelete) => send('db_delete', { table, id, softDelete: softDelete ?? true }),
      batch: (operations) => send('db_batch', { operations }),
      executeRaw: (sql, params) => send('db_execute_raw', { sql, params: params ?? [] }),
      getClearanceNonce: () => send('db_get_clearance_nonce'),
      clearAll: (clientHash) => send('db_clear_all', { clientHash }),
      createBackup: () => send('db_create_backup'),
      createVerifiedBackup: () => send('db_create_verified_backup'),
      ...fileDialogs,
      checkIntegrity: () => send('db_check_integrity'),
      openBackupsFolder: () => send('db_open_backups_folder'),
      getUserDataPath: () => send('db_get_user_data_path'),
    },
    store: {
      get: (key) => send('store_get', { key }),
      set: (key, value) => send('store_set', { key, value }),
      delete: (key) => send('store_delete', { key }),
    },
    printer: {
      print: (config, content, logoBase64, options) =>
        send('printer_print', { config, content, logoBase64: logoBase64 ?? null, options: options ?? null }),
      test: (config) => send('printer_test', { config }),
      ping: (config) => send('printer_ping', { config }),
      disconnect: () => send('printer_disconnect'),
      getPrinters: () => send('printer_get_printers'),
      getSerialPorts: () => send('printer_get_serial_ports'),
    },
    net: {
      request: (params) => send('net_request', { params }),
      getLocalSubnet: () => send('net_get_local_subnet'),
    },
    app: {
      log: (level, message) => send('app_log', { level, message }),
      getVersion: () => send('app_get_version'),
      openBluetoothSettings: () => send('app_open_bluetooth_settings'),
      openExternal: (url) => send('app_open_external', { url }),
      onFlushSyncQueue: (callback) => listenNativeEvent('flush-sync-queue', callback),
      sendSyncQueueFlushed: () => {
        // The close sequence only needs the signal; it has its own time limit if this is lost.
        invokeQuietly(internals, 'app_send_sync_queue_flushed', {});
      },
    },
    bot: {
      request: (params) => send('bot_request', { params }),
    },
    mesh: {
      startServer: (port) => send('mesh_start_server', { port: port ?? null }),
      stopServer: () => send('mesh_stop_server'),
      getPairingToken: () => send('mesh_get_pairing_token'),
      rotatePairingToken: () => send('mesh_rotate_pairing_token'),
    },
    updater: {
      checkForUpdates: () => send('updater_check_for_updates'),
      quitAndInstall: () => send('updater_quit_and_install'),
      onUpdateAvailable: (callback) => listenNativeEvent('update-available', callback),
      onUpdateNotAvailable: (callback) => listenNativeEvent('update-not-available', callback),
      onDownloadProgress: (callback) => listenNativeEvent('update-download-progress', callback),
      onUpdateDownloaded: (callback) => listenNativeEvent('update-downloaded', callback),
      onError: (callback) => listenNativeEvent('update-error', callback),
    },
    watchdog: {
      getState: () => send('watchdog_get_state'),
      getCrashCount: () => send('watchdog_get_crash_count'),
      markStable: () => send('watchdog_mark_stable'),
    },
  };
}

/** Installs `window.electronAPI` once per page; the entry module calls this before anything else. */
export function installElectronApiShim(): void {
  if (typeof window === 'undefined' || window.electronAPI != null) return;
  const internals = getShellInternals();
  if (!internals) return;

  window.electronAPI = createElectronApi(internals);
  invokeQuietly(internals, 'app_log', { level: 'INFO', message: '[Bridge] Native bridge to the Tamrix core is ready' });
}
