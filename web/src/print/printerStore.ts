/*
 * The saved receipt printers, which one prints KOTs and which bills, and the two print operations
 * every screen uses (`printKOT`, `printBill`).
 *
 * Reads and writes "printer.config" (the current printer) and "printer.configs" (all saved
 * printers) in web storage and in the core's key-value store (`store_get`, `store_set`,
 * `store_delete`; native writes are not awaited). Talks to the printer through `printer_print`,
 * `printer_test`, `printer_ping`, `printer_disconnect` and `printer_get_serial_ports`. A print that
 * fails goes to the print queue; a print that succeeds is recorded on the order (printMarks) and
 * in the cart store when the order is the one being billed.
 */
import { create } from 'zustand';
import { useAuthStore } from '../session/authStore';
import { Q, orderItemCollection } from '../shell/bridge/dbBridge';
import type { PingResult, PrintResult } from '../shell/bridge/nativeTypes';
import { toast } from '../shell/kit/toastStore';
import { formatKOT, unprintedQuantity } from './kotFormatter';
import { isSentInFull, kitchenQuantity } from '../model/kitchenMarks';
import { printQueueService } from './printQueueService';
import type { KotSnapshot } from './printMarks';
import type { TicketItem, TicketOrder } from './ticketOrder';
import { printParticipant } from './printLinks';

export type PrinterPurpose = 'KOT' | 'BILL' | 'BOTH';

/** One saved printer; sent whole as the `config` of the printer commands (the core ignores the rest). */
export type PrinterConfig = {
  id: string;
  name: string;
  type: string;
  address: string;
  baudRate?: number;
  paperWidth: number;
  purpose: PrinterPurpose;
  skipLogo: boolean;
  isDefault: boolean;
  /** Only for the one check made while connecting; never stored. */
  forceCheck?: boolean;
};

export interface DiscoveredDevice {
  id: string;
  name: string;
  address: string;
}

export type KotItem = TicketItem & { id: string; orderId?: string; menuItemId?: string };

/** What `printKOT` reads of an order: mapped records and raw rows both carry these. */
export type KotOrder = Omit<TicketOrder, 'items'> & {
  id?: string;
  items?: KotItem[] | null;
  order_number?: unknown;
  order_id?: unknown;
};

export interface PrinterState {
  config: PrinterConfig | null;
  printers: PrinterConfig[];
  isConnected: boolean;
  isScanning: boolean;
  isConnecting: boolean;
  isPrinting: boolean;
  lastError: string | null;
  discoveredDevices: DiscoveredDevice[];

  getKitchenPrinter: () => PrinterConfig | null;
  getBillPrinter: () => PrinterConfig | null;
  saveConfig: (config: PrinterConfig | null) => void;
  savePrinter: (config: PrinterConfig) => void;
  removePrinter: (id: string) => void;
  /** Never rejects. */
  loadConfig: () => Promise<void>;
  connectToDevice: (config: PrinterConfig) => Promise<boolean>;
  connectToBluetoothDevice: (port: string, name?: string) => Promise<boolean>;
  connectToNetDevice: (host: string, port?: number) => Promise<boolean>;
  disconnectPrinter: (id?: string) => Promise<void>;
  scanBluetoothDevices: () => Promise<void>;
  setConnected: (value: boolean) => void;
  setScanning: (value: boolean) => void;
  setConnecting: (value: boolean) => void;
  clearDiscoveredDevices: () => void;
  printKOT: (order: KotOrder, restaurantName?: string | null) => Promise<boolean>;
  printBill: (text: string, orderId?: string, skipLogo?: boolean, orderNumber?: string | number, tableName?: string) => Promise<boolean>;
  testPrint: (printer?: PrinterConfig) => Promise<boolean>;
}

const CONFIG_KEY = 'printer.config';
const LIST_KEY = 'printer.configs';

const isBlank = (value: unknown) => typeof value !== 'string' || value.trim() === '';
const isValidPrinter = (p: PrinterConfig | null | undefined): p is PrinterConfig => !!p && !!p.id && !isBlank(p.address);
const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : '';

function stripTransient(config: PrinterConfig): PrinterConfig {
  const { forceCheck: _dropped, ...kept } = config;
  return kept;
}

const printerApi = () => (typeof window !== 'undefined' ? window.electronAPI?.printer : undefined);
const nativeStore = () => (typeof window !== 'undefined' ? window.electronAPI?.store : undefined);

// ---- persistence --------------------------------------------------------------------------

function writeNative(action: (store: NonNullable<ReturnType<typeof nativeStore>>) => Promise<unknown>): void {
  const store = nativeStore();
  if (!store) return;
  try {
    action(store).catch(() => undefined);
  } catch {
    // A store that throws at once is ignored like one that rejects.
  }
}

/** Writes the current printer and the list to both places; a null current printer is deleted. */
function persist(config: PrinterConfig | null, printers: PrinterConfig[]): void {
  try {
    if (config) localStorage.setItem(CONFIG_KEY, JSON.stringify(config));
    else localStorage.removeItem(CONFIG_KEY);
    localStorage.setItem(LIST_KEY, JSON.stringify(printers));
  } catch (error) {
    console.warn('[Printer] Failed to persist config:', error);
  }
  writeNative((store) => (config ? store.set(CONFIG_KEY, config) : store.delete(CONFIG_KEY)));
  writeNative((store) => store.set(LIST_KEY, printers));
}

function forgetAll(): void {
  try {
    localStorage.removeItem(CONFIG_KEY);
    localStorage.removeItem(LIST_KEY);
  } catch (error) {
    console.warn('[Printer] Failed to clear stored config:', error);
  }
  writeNative((store) => store.delete(CONFIG_KEY));
  writeNative((store) => store.delete(LIST_KEY));
}

/** A stored value as an object: JSON text is parsed (a parse failure gives nothing). */
function readStoredValue(value: unknown): unknown {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

const asConfig = (value: unknown): PrinterConfig | null =>
  value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as PrinterConfig) : null;

// ---- printing helpers -----------------------------------------------------------------------

interface SendOutcome {
  success: boolean;
  error?: string;
  migratedPort?: string;
}

/** Success is the answer's flag (a plain true counts); a rejected call fails with its message. */
async function sendToPrinter(printer: PrinterConfig, content: string, logo: string | null): Promise<SendOutcome> {
  const api = printerApi();
  if (!api || typeof api.print !== 'function') return { success: false, error: 'Printer hardware interface not available' };
  try {
    const answer: unknown = await api.print(printer, content, logo);
    if (answer === true) return { success: true };
    if (answer !== null && typeof answer === 'object') {
      const result = answer as PrintResult;
      return { success: result.success === true, error: result.error, migratedPort: result.migratedPort };
    }
    return { success: false };
  } catch (error) {
    return { success: false, error: messageOf(error) };
  }
}

/** Order number and table of a finished text, for the queue panel, when the caller gave none. */
export function parseBillHeading(text: string): { orderNumber?: string; tableName?: string } {
  const order = /(?:order|bill|invoice)\s*#?\s*:?\s*([A-Za-z0-9#-]*)/i.exec(text)?.[1];
  const table = /table\s*#?\s*:?\s*([A-Za-z0-9\s-]*)/i.exec(text)?.[1]?.trim();
  return { orderNumber: order || undefined, tableName: table || undefined };
}

function mapStoredLine(row: Record<string, unknown>): KotItem {
  return {
    id: String(row.id),
    orderId: String(row.order_id ?? ''),
    menuItemId: String(row.menu_item_id ?? ''),
    name: String(row.name ?? ''),
    price: Number(row.price) || 0,
    quantity: Number(row.quantity) || 0,
    notes: typeof row.notes === 'string' ? row.notes : '',
    kotPrinted: isSentInFull(row),
    printedQuantity: kitchenQuantity(row),
  };
}

/** An order that reached the printer without its lines: read them here, else from the cloud. */
async function healEmptyOrder(order: KotOrder): Promise<KotOrder> {
  if (!order.id) return order;
  try {
    const rows = await orderItemCollection.query(Q.where('order_id', order.id)).fetch();
    if (rows.length > 0) return { ...order, items: rows.map((row) => mapStoredLine(row)) };
    const reloaded = await printParticipant('reloadOrderFromCloud')?.(order.id);
    if (reloaded && reloaded.items.length > 0) return reloaded as unknown as KotOrder;
  } catch (error) {
    console.warn('[Printer] Could not load the items of an empty order:', error);
  }
  return order;
}

async function recordKotPrinted(orderId: string, snapshot: KotSnapshot | undefined): Promise<void> {
  try {
    const { writeKotMarks } = await import('./printMarks');
    await writeKotMarks(orderId, snapshot, { requireOrder: true });
    printParticipant('kotPrinted')?.(orderId, snapshot);
  } catch (error) {
    console.warn('[Printer] KOT printed but its marks were not saved:', error);
  }
}

async function recordBillPrinted(orderId: string, text: string): Promise<void> {
  try {
    const { writeBillMarks } = await import('./printMarks');
    const at = await writeBillMarks(orderId, { text, auditReprints: true });
    printParticipant('billPrinted')?.(orderId, at);
  } catch (error) {
    console.warn('[Printer] Bill printed but its mark was not saved:', error);
  }
}

function choosePrinter(state: PrinterState, purpose: 'KOT' | 'BILL'): PrinterConfig | null {
  const valid = state.printers.filter(isValidPrinter);
  return (
    valid.find((p) => p.purpose === purpose) ??
    valid.find((p) => p.purpose === 'BOTH') ??
    (state.config && !isBlank(state.config.address) ? state.config : null) ??
    valid[0] ??
    null
  );
}

// ---- the store --------------------------------------------------------------------------

export const usePrinterStore = create<PrinterState>((set, get) => {
  /** A print on another serial port than configured: that port becomes the printer's address. */
  const healPort = (printer: PrinterConfig, migratedPort: string | undefined) => {
    if (!migratedPort || migratedPort === printer.address) return;
    get().savePrinter({
      ...printer,
      id: `bluetooth_${migratedPort}`,
      address: migratedPort,
      name: (printer.name ?? '').replace(/\(COM\d+\)/i, `(${migratedPort})`),
    });
    toast.info(`Printer port auto-switched to ${migratedPort}`, 'Port Auto-Healed');
  };

  const pingCurrent = (config: PrinterConfig) => {
    const api = printerApi();
    if (!api || typeof api.ping !== 'function') {
      set({ lastError: 'Printer hardware interface not available' });
      return;
    }
    api.ping(config).then(
      (answer: PingResult) => {
        if (answer?.success) set({ isConnected: true, lastError: null });
        else set({ isConnected: false, lastError: answer?.error || 'Printer offline' });
      },
      (error: unknown) => set({ isConnected: false, lastError: messageOf(error) || 'Ping check failed' }),
    );
  };

  return {
    config: null,
    printers: [],
    isConnected: false,
    isScanning: false,
    isConnecting: false,
    isPrinting: false,
    lastError: null,
    discoveredDevices: [],

    getKitchenPrinter: () => choosePrinter(get(), 'KOT'),
    getBillPrinter: () => choosePrinter(get(), 'BILL'),

    saveConfig: (config) => {
      if (!config) {
        const printers = get().printers.filter((p) => p.id);
        set({ config: null, printers });
        persist(null, printers);
        return;
      }
      const stored = stripTransient(config);
      const printers = get().printers.filter((p) => p.id);
      const index = printers.findIndex((p) => p.id === stored.id);
      const next = index >= 0 ? printers.map((p, i) => (i === index ? stored : p)) : [...printers, stored];
      set({ config: stored, printers: next });
      persist(stored, next);
    },

    savePrinter: (config) => {
      if (!config?.id) return;
      const stored = stripTransient(config);
      const others = get().printers.filter(
        (p) => p.id && p.id !== stored.id && stored.purpose !== 'BOTH' && p.purpose !== stored.purpose,
      );
      const printers = [stored, ...others];
      const current = get().config;
      const config_ = stored.isDefault || !current || stored.purpose === 'BOTH' ? stored : current;
      set({ config: config_, printers });
      persist(config_, printers);
    },

    removePrinter: (id) => {
      const printers = get().printers.filter((p) => p.id && p.id !== id);
      const current = get().config;
      const config = current?.id === id ? (printers[0] ?? null) : current;
      set({ config, printers, ...(printers.length === 0 ? { isConnected: false } : {}) });
      persist(config, printers);
    },

    loadConfig: async () => {
      try {
        let config: PrinterConfig | null = null;
        let printers: PrinterConfig[] | null = null;
        const store = nativeStore();
        if (store) {
          try {
            config = asConfig(readStoredValue(await store.get(CONFIG_KEY)));
            const list = readStoredValue(await store.get(LIST_KEY));
            if (Array.isArray(list)) printers = list as PrinterConfig[];
          } catch (error) {
            console.warn('[Printer] Failed to read config from the native store:', error);
          }
        }
        if (!config) {
          const text = localStorage.getItem(CONFIG_KEY);
          if (text) config = asConfig(JSON.parse(text));
        }
        if (!printers) {
          try {
            const list: unknown = JSON.parse(localStorage.getItem(LIST_KEY) ?? 'null');
            if (Array.isArray(list)) printers = list as PrinterConfig[];
          } catch {
            printers = null;
          }
        }
        if (config && (!printers || printers.length === 0)) printers = [config];
        if (!config && printers && printers.length > 0) config = printers[0];
        set({ config, printers: printers ?? [], isConnected: false });
        if (config) pingCurrent(config);
      } catch (error) {
        console.warn('[Printer] Failed to load config:', error);
      }
    },

    connectToDevice: async (config) => {
      const stored = stripTransient(config);
      set({ isConnecting: true, lastError: null });
      get().saveConfig(stored);
      const api = printerApi();
      try {
        if (api && typeof api.ping === 'function') {
          const answer = await api.ping(config);
          if (answer?.success) {
            set({ isConnected: true, lastError: null });
            return true;
          }
          set({ isConnected: false, lastError: answer?.error || 'Printer connection failed' });
          return false;
        }
        if (api && typeof api.test === 'function') {
          const answer = await api.test(stored);
          if (answer?.success) {
            set({ isConnected: true, lastError: null });
            return true;
          }
          set({ isConnected: false, lastError: answer?.error || 'Test failed' });
          return false;
        }
        set({ lastError: 'Printer API not available' });
        return false;
      } catch (error) {
        set({ isConnected: false, lastError: messageOf(error) });
        return false;
      } finally {
        set({ isConnecting: false });
      }
    },

    connectToBluetoothDevice: (port, name) => {
      const current = get().config;
      const config: PrinterConfig = {
        id: `bluetooth_${port}`,
        name: name || `Bluetooth Printer (${port})`,
        type: 'BLUETOOTH',
        address: port,
        paperWidth: current?.paperWidth ?? 80,
        purpose: 'BOTH',
        skipLogo: current?.skipLogo ?? true,
        isDefault: true,
      };
      if (current?.type === 'BLUETOOTH' && current.baudRate !== undefined) config.baudRate = current.baudRate;
      return get().connectToDevice(config);
    },

    connectToNetDevice: (host, port = 9100) =>
      get().connectToDevice({
        id: `${host}:${port}`,
        name: `Network Printer (${host})`,
        type: 'NETWORK',
        address: `${host}:${port}`,
        paperWidth: 80,
        purpose: 'BOTH',
        skipLogo: true,
        isDefault: true,
      }),

    disconnectPrinter: async (id) => {
      if (id) {
        get().removePrinter(id);
      } else {
        set({ config: null, printers: [], isConnected: false });
        forgetAll();
      }
      try {
        await printerApi()?.disconnect();
      } catch {
        // Closing the cached serial port is best effort.
      }
    },

    scanBluetoothDevices: async () => {
      set({ isScanning: true });
      try {
        const ports = (await printerApi()?.getSerialPorts()) ?? [];
        const devices = ports
          .filter((p) => p.deviceType !== 'audio')
          .map((p) => ({ id: p.port, name: p.name, address: p.port }));
        set({ discoveredDevices: devices });
      } catch (error) {
        console.warn('[Printer] Serial port scan failed:', error);
      } finally {
        set({ isScanning: false });
      }
    },

    setConnected: (value) => set({ isConnected: value }),
    setScanning: (value) => set({ isScanning: value }),
    setConnecting: (value) => set({ isConnecting: value }),
    clearDiscoveredDevices: () => set({ discoveredDevices: [] }),

    printKOT: async (order, restaurantName) => {
      const printer = get().getKitchenPrinter();
      if (!printer || isBlank(printer.address)) {
        toast.warning(
          'Kitchen printer configuration has an invalid address. Please connect in printer settings.',
          'Printer Not Configured',
        );
        return false;
      }
      set({ isPrinting: true });
      try {
        let working: KotOrder = { ...order, items: order.items ?? [] };
        if ((working.items ?? []).length === 0) working = await healEmptyOrder(working);
        const items = (working.items ?? []) as KotItem[];
        if (items.length === 0) {
          set({ isPrinting: false });
          toast.warning('No items found in this order. Items may still be loading.', 'KOT Empty');
          return false;
        }
        const newItems = items.filter((item) => unprintedQuantity(item) > 0);
        const onlyNew = newItems.length > 0;
        const text = formatKOT(working, restaurantName, onlyNew, printer.paperWidth || 80);
        // What the kitchen will have once this ticket is out, fixed now: later edits stay new.
        const snapshot = onlyNew ? Object.fromEntries(newItems.map((item) => [item.id, item.quantity])) : undefined;

        const outcome = await sendToPrinter(printer, text, null);
        healPort(printer, outcome.migratedPort);
        set({ isPrinting: false });
        if (!outcome.success) {
          const raw = working as unknown as Record<string, unknown>;
          const orderNumber = raw.order_number ?? raw.orderNumber ?? raw.order_id;
          const tableName = raw.table_name ?? raw.tableName;
          printQueueService.enqueue(
            printer,
            text,
            working.id,
            'KOT',
            outcome.error,
            snapshot,
            orderNumber === undefined || orderNumber === null ? undefined : String(orderNumber),
            typeof tableName === 'string' ? tableName : undefined,
          );
          return false;
        }
        if (working.id) void recordKotPrinted(working.id, snapshot);
        return true;
      } catch (error) {
        set({ isPrinting: false });
        toast.error(messageOf(error) || 'Could not prepare the KOT', 'Print Failed');
        return false;
      }
    },

    printBill: async (text, orderId, skipLogo, orderNumber, tableName) => {
      const printer = get().getBillPrinter();
      if (!printer || isBlank(printer.address)) {
        console.log('[PRINT SKIPPED] No printer connected or invalid address. Bill text:', text);
        toast.warning('No printer configured. Please link your thermal printer in Settings.', 'Printer Offline');
        return false;
      }
      set({ isPrinting: true });
      try {
        const leaveLogoOff = skipLogo === true || ((skipLogo === undefined || skipLogo === null) && printer.skipLogo === true);
        const logo = leaveLogoOff ? null : (useAuthStore.getState().logoBase64 ?? null);
        const outcome = await sendToPrinter(printer, text, logo);
        healPort(printer, outcome.migratedPort);
        set({ isPrinting: false });
        if (!outcome.success) {
          const parsed = parseBillHeading(text);
          const number = orderNumber !== undefined && orderNumber !== null && orderNumber !== '' ? String(orderNumber) : parsed.orderNumber;
          printQueueService.enqueue(printer, text, orderId, 'BILL', outcome.error, undefined, number, tableName || parsed.tableName);
          return false;
        }
        if (orderId) void recordBillPrinted(orderId, text);
        return true;
      } catch (error) {
        set({ isPrinting: false });
        toast.error(messageOf(error) || 'Could not print the bill', 'Print Failed');
        return false;
      }
    },

    testPrint: async (given) => {
      const printer = given ?? get().getBillPrinter() ?? get().getKitchenPrinter() ?? get().config;
      if (!printer || isBlank(printer.address)) return false;
      set({ isPrinting: true });
      try {
        const api = printerApi();
        if (!api) throw new Error('Printer API not available');
        const answer = await api.test(printer);
        const success = answer === (true as unknown) || answer?.success === true;
        if (success) healPort(printer, answer?.migratedPort);
        set({ isPrinting: false, isConnected: success, lastError: success ? null : answer?.error || 'Test print failed' });
        return success;
      } catch (error) {
        set({ isPrinting: false, isConnected: false, lastError: messageOf(error) || 'Test print failed' });
        return false;
      }
    },
  };
});
