// Shapes that cross the bridge between the page and the native core: the shell's internals,
// the argument records the core decodes and the result records it answers with.

/** A row object as the core returns it: keyed by column name. */
export type Row = Record<string, unknown>;

// ---- Shell internals --------------------------------------------------------------------

/** The message the shell hands to a registered event callback. */
export interface ShellEventMessage {
  event: string;
  id?: number;
  payload?: unknown;
}

/** Deployment settings the host passes to the page (same defaults on both sides). */
export interface ShellRuntimeConfig {
  apiUrl?: string;
  syncUrl?: string;
  updateFeedUrl?: string;
  botServerUrl?: string;
  /** False when the program runs without its desktop window, so it has no file dialog to show. */
  fileDialogs?: boolean;
  [key: string]: unknown;
}

/** What the desktop shell places on `window.__TAMRIX_INTERNALS__` (see nativeBridge.ts). */
export interface ShellInternals {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback?(callback: (message: ShellEventMessage) => void, once?: boolean): number;
  config?: ShellRuntimeConfig;
}

// ---- Query language and writes -----------------------------------------------------------

export type ConditionOperator =
  | 'eq'
  | 'neq'
  | 'gt'
  | 'gte'
  | 'lt'
  | 'lte'
  | 'like'
  | 'in'
  | 'notIn'
  | 'between'
  | 'isNull'
  | 'isNotNull';

export interface WhereCondition {
  type: 'where';
  field: string;
  operator: ConditionOperator;
  value: unknown;
}

export interface GroupCondition {
  type: 'and' | 'or';
  conditions: QueryCondition[];
}

export type QueryCondition = WhereCondition | GroupCondition;

export interface OrderByClause {
  field: string;
  direction: string;
}

export interface QueryOptions {
  where?: QueryCondition[] | Record<string, unknown>;
  orderBy?: OrderByClause;
  limit?: number;
  /** The columns each row answers with; every column when absent. Counts ignore it. */
  columns?: string[];
  /**
   * The rows answered as one table, `{ columns: string[], rows: unknown[][] }`, each row's values
   * in the columns' order, instead of an array of row objects. Counts ignore it.
   */
  compact?: boolean;
}

export interface BatchOperation {
  type: 'insert' | 'update' | 'delete';
  table: string;
  id: unknown;
  data?: unknown;
}

export interface WriteResult {
  changes: number;
  lastInsertRowid: number;
}

// ---- Result records ----------------------------------------------------------------------

export interface SuccessResult {
  success: boolean;
  error?: string;
}

export interface IntegrityResult {
  ok: boolean;
  message: string;
}

export interface BackupResult {
  success: boolean;
  backupPath?: string;
  canceled?: boolean;
  error?: string;
}

export interface VerifiedBackupResult {
  success: boolean;
  backupPath?: string;
  error?: string;
  targetVersion?: string;
}

export interface RestoreResult {
  success: boolean;
  canceled?: boolean;
  error?: string;
}

export interface PrintResult {
  success: boolean;
  error?: string;
  migratedPort?: string;
}

export interface PingResult {
  success: boolean;
  error?: string;
  isStandby?: boolean;
}

export interface NetRequestParams {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
  timeout?: number;
}

export interface NetResponse {
  ok: boolean;
  status: number;
  statusText: string;
  headers: Record<string, string>;
  data: unknown;
}

export interface BotRequestParams {
  path: string;
  method?: string;
  body?: unknown;
  restaurantId?: string;
}

export interface BotResponse {
  ok: boolean;
  status: number;
  data?: unknown;
  error?: string;
}

/** One printer as the page stores it; the core ignores keys it does not know. */
export interface DesktopPrinterConfig {
  name?: string | null;
  type: string;
  address: string;
  baudRate?: number | null;
  paperWidth?: number | null;
  skipLogo?: boolean | null;
  forceCheck?: boolean | null;
  [key: string]: unknown;
}

export interface PrintOptions {
  kickCashDrawer?: boolean | null;
  skipLogo?: boolean | null;
}

export interface SystemPrinterInfo {
  name: string;
  isDefault: boolean;
  status: string;
  port: string;
}

export interface SerialPortInfo {
  port: string;
  name: string;
  isPrinter: boolean;
  isRecommended: boolean;
  deviceType: string;
}

export type BootState = 'FIRST_LAUNCH' | 'PROBATION' | 'STABLE' | 'CRASH_LOOP_DETECTED';

export interface UpdateInfo {
  version: string;
  [key: string]: unknown;
}

export interface DownloadProgress {
  percent: number;
  transferred: number;
  total: number;
}

// ---- window.electronAPI ------------------------------------------------------------------

export type Unlisten = () => void;

export interface ElectronAPI {
  db: {
    query(table: string, options?: QueryOptions | null): Promise<Row[]>;
    count(table: string, options?: QueryOptions | null): Promise<number>;
    insert(table: string, data: unknown): Promise<Row>;
    update(table: string, id: unknown, data: unknown): Promise<Row>;
    delete(table: string, id: unknown, softDelete?: boolean | null): Promise<boolean>;
    batch(operations: BatchOperation[]): Promise<boolean>;
    executeRaw(sql: string, params?: unknown[] | null): Promise<Row[] | WriteResult>;
    getClearanceNonce(): Promise<string>;
    clearAll(clientHash: string): Promise<boolean>;
    createBackup(): Promise<BackupResult>;
    createVerifiedBackup(): Promise<VerifiedBackupResult>;
    /** Absent when the program has no file dialog to show (run without its desktop window). */
    exportBackup?(): Promise<BackupResult>;
    /** Absent when the program has no file dialog to show (run without its desktop window). */
    restoreBackup?(): Promise<RestoreResult>;
    checkIntegrity(): Promise<IntegrityResult>;
    openBackupsFolder(): Promise<{ success: boolean; path: string }>;
    getUserDataPath(): Promise<string>;
  };
  store: {
    get(key: string): Promise<unknown>;
    set(key: string, value: unknown): Promise<boolean>;
    delete(key: string): Promise<boolean>;
  };
  printer: {
    print(
      config: DesktopPrinterConfig,
      content: string,
      logoBase64?: string | null,
      options?: PrintOptions | null,
    ): Promise<PrintResult>;
    test(config: DesktopPrinterConfig): Promise<PrintResult>;
    ping(config: DesktopPrinterConfig): Promise<PingResult>;
    disconnect(): Promise<boolean>;
    getPrinters(): Promise<SystemPrinterInfo[]>;
    getSerialPorts(): Promise<SerialPortInfo[]>;
  };
  net: {
    request(params: NetRequestParams): Promise<NetResponse>;
    getLocalSubnet(): Promise<string>;
  };
  app: {
    log(level: string, message: string): Promise<boolean>;
    getVersion(): Promise<string>;
    openBluetoothSettings(): Promise<boolean>;
    openExternal(url: string): Promise<boolean>;
    onFlushSyncQueue(callback: (payload: unknown) => void): Unlisten;
    sendSyncQueueFlushed(): void;
  };
  bot: {
    request(params: BotRequestParams): Promise<BotResponse>;
  };
  mesh: {
    startServer(port?: number | null): Promise<SuccessResult>;
    stopServer(): Promise<SuccessResult>;
    getPairingToken(): Promise<{ token: string }>;
    rotatePairingToken(): Promise<{ token: string }>;
  };
  updater: {
    checkForUpdates(): Promise<{ success: boolean; updateInfo: UpdateInfo | null }>;
    quitAndInstall(): Promise<{ success: boolean }>;
    onUpdateAvailable(callback: (info: UpdateInfo) => void): Unlisten;
    onUpdateNotAvailable(callback: (payload: unknown) => void): Unlisten;
    onDownloadProgress(callback: (progress: DownloadProgress) => void): Unlisten;
    onUpdateDownloaded(callback: (info: UpdateInfo) => void): Unlisten;
    onError(callback: (error: { message: string }) => void): Unlisten;
  };
  watchdog: {
    getState(): Promise<BootState>;
    getCrashCount(): Promise<number>;
    markStable(): Promise<boolean>;
  };
}

declare global {
  interface Window {
    __TAMRIX_INTERNALS__?: ShellInternals;
    electronAPI?: ElectronAPI;
    /** Set from the console to log every query the data bridge sends. */
    DEBUG_DB_BRIDGE?: boolean;
  }
}
