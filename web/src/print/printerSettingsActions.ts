/*
 * What the printer settings screen does with the hardware: scan, connect and save, test, auto-detect
 * and disconnect.
 *
 * Reads the installed printers (`printer_get_printers`) and serial ports (`printer_get_serial_ports`)
 * and checks a serial port with `printer_ping`; everything else goes through the printer store
 * (saving, connecting, test pages). Each action shows its toast and answers the status line the
 * screen shows under the form; connecting and the form's test page also write a "[PrinterUI] ..."
 * line to the program's log through `app_log` (INFO, or WARN for a failure).
 */
import type { SerialPortInfo, SystemPrinterInfo } from '../shell/bridge/nativeTypes';
import { toast } from '../shell/kit/toastStore';
import { usePrinterStore, type PrinterConfig } from './printerStore';
import {
  choosePort,
  choosePrinter,
  isVirtualPrinterPort,
  sortSystemPrinters,
  type PrinterForm,
} from './printerSettings';

export interface StatusLine {
  kind: 'ok' | 'err';
  text: string;
}

export interface HardwareScan {
  ports: SerialPortInfo[];
  /** Sorted for the choice list. */
  printers: SystemPrinterInfo[];
  selectedPort: string;
  selectedPrinter: string;
}

const printerApi = () => (typeof window !== 'undefined' ? window.electronAPI?.printer : undefined);

/** One "[PrinterUI]" line in the program's log; never waited for, never fails the action. */
export function logPrinterUi(level: 'INFO' | 'WARN', message: string): void {
  try {
    const app = window.electronAPI?.app;
    if (app && typeof app.log === 'function') app.log(level, `[PrinterUI] ${message}`).catch(() => undefined);
  } catch {
    // the log is best effort
  }
}

/** Both listings at once; a listing the bridge does not offer counts as empty. */
async function listHardware(): Promise<{ ports: SerialPortInfo[]; printers: SystemPrinterInfo[] }> {
  const api = printerApi();
  const [ports, printers] = await Promise.all([
    api && typeof api.getSerialPorts === 'function' ? api.getSerialPorts() : Promise.resolve([]),
    api && typeof api.getPrinters === 'function' ? api.getPrinters() : Promise.resolve([]),
  ]);
  return { ports: Array.isArray(ports) ? ports : [], printers: Array.isArray(printers) ? printers : [] };
}

/** Lists ports and printers and picks the ones to preselect; null when the scan failed (logged). */
export async function scanHardware(current: PrinterConfig | null): Promise<HardwareScan | null> {
  try {
    const { ports, printers } = await listHardware();
    const sorted = sortSystemPrinters(printers);
    return {
      ports,
      printers: sorted,
      selectedPort: choosePort(ports, current),
      selectedPrinter: choosePrinter(sorted, current),
    };
  } catch (error) {
    console.warn('[PrinterUI] Hardware scan failed:', error);
    return null;
  }
}

function missingPrinter(): null {
  toast.error('Please select a printer first.', 'Missing Printer');
  return null;
}

/** "Connect & Save Printer": saves the form's printer, makes it current and checks it for real. */
export async function connectAndSave(record: PrinterConfig | null): Promise<StatusLine | null> {
  if (!record) return missingPrinter();
  const store = usePrinterStore.getState();
  store.savePrinter(record);
  const connected = await store.connectToDevice({ ...record, forceCheck: true });
  if (connected) {
    const text = `Connected & verified: ${record.name}`;
    toast.success(text, 'Printer Ready');
    logPrinterUi('INFO', text);
    return { kind: 'ok', text };
  }
  const text = usePrinterStore.getState().lastError || `Could not open ${record.name}. Check printer power & Bluetooth.`;
  toast.error(text, 'Connection Failed');
  logPrinterUi('WARN', `Connect failed for ${record.address}: ${text}`);
  return { kind: 'err', text };
}

const hasAddress = (printer: PrinterConfig | null | undefined) => !!printer && (printer.address ?? '').trim() !== '';

/**
 * "Test Print": the native test page on the form's printer. The first printer ever tested is
 * saved at once; a tested printer that differs from the saved one is left unsaved, and the text
 * says how to switch to it.
 */
export async function testPrintRecord(record: PrinterConfig | null): Promise<StatusLine | null> {
  if (!record) return missingPrinter();
  const printed = await usePrinterStore.getState().testPrint(record);
  if (!printed) {
    const text = usePrinterStore.getState().lastError || `Test print failed on ${record.name}.`;
    toast.error(text, 'Print Failed');
    logPrinterUi('WARN', `Test failed for ${record.address}: ${text}`);
    return { kind: 'err', text };
  }
  // Read after the test: a print that moved to another serial port has saved that port already.
  const { printers, config } = usePrinterStore.getState();
  let text: string;
  if (printers.length === 0 && !hasAddress(config)) {
    usePrinterStore.getState().savePrinter(record);
    usePrinterStore.getState().setConnected(true);
    text = `Test receipt printed & ${record.name} connected for KOT and Bills!`;
    toast.success(text, 'Verified & Connected');
  } else if (printers.some((p) => p.id === record.id && p.purpose === record.purpose && p.paperWidth === record.paperWidth)) {
    text = `Test receipt sent to ${record.name}!`;
    toast.success(text, 'Verified');
  } else {
    text = `Test receipt sent to ${record.name}! Click "Connect & Save Printer" to switch KOT & Bills to it.`;
    toast.success(text, 'Verified (Not Saved Yet)');
  }
  logPrinterUi('INFO', text);
  return { kind: 'ok', text };
}

/** The "Test" button of one saved printer. */
export async function testSavedPrinter(printer: PrinterConfig): Promise<StatusLine> {
  if (await usePrinterStore.getState().testPrint(printer)) {
    const text = `Test receipt printed on ${printer.name}!`;
    toast.success(text, 'Verified');
    return { kind: 'ok', text };
  }
  const text = usePrinterStore.getState().lastError || `Test print failed on ${printer.name}.`;
  toast.error(text, 'Print Failed');
  return { kind: 'err', text };
}

async function pingSucceeds(config: PrinterConfig): Promise<boolean> {
  const api = printerApi();
  if (!api || typeof api.ping !== 'function') return false;
  try {
    return (await api.ping(config))?.success === true;
  } catch {
    return false;
  }
}

export interface AutoDetectResult {
  status: StatusLine;
  /** The fresh port list, for the form. */
  ports: SerialPortInfo[];
}

/**
 * "Auto-Detect": tries the online USB printers one by one, then every serial port that is not an
 * audio device. `onSwitch` moves the form to a candidate that answered. A candidate that fails
 * stays saved (the store saves before it checks), as the last one tried.
 */
export async function autoDetect(
  form: PrinterForm,
  onSwitch: (patch: Partial<PrinterForm>) => void,
): Promise<AutoDetectResult> {
  let ports: SerialPortInfo[] = [];
  let printers: SystemPrinterInfo[] = [];
  try {
    ({ ports, printers } = await listHardware());
  } catch (error) {
    console.warn('[PrinterUI] Hardware scan failed:', error);
  }
  const store = () => usePrinterStore.getState();

  const usbCandidates = printers.filter(
    (p) => !isVirtualPrinterPort(p.port) && p.status !== 'OFFLINE' && (p.port ?? '').toUpperCase().startsWith('USB'),
  );
  for (const printer of usbCandidates) {
    const config: PrinterConfig = {
      id: `usb_${printer.name}`,
      name: printer.name,
      type: 'USB',
      address: printer.name,
      paperWidth: form.paperWidth,
      purpose: form.purpose,
      skipLogo: form.skipLogo,
      isDefault: true,
    };
    if (await store().connectToDevice(config)) {
      onSwitch({ method: 'USB', selectedPrinter: printer.name });
      store().savePrinter(config);
      const text = `Connected USB Printer: ${printer.name} [${printer.port}]`;
      toast.success(text, 'Auto-Detected');
      return { status: { kind: 'ok', text }, ports };
    }
  }

  // A port that opens tells nothing about what is attached: a board's own "Communications Port"
  // opens with no printer behind it. Only a port known to carry a printer (or a Bluetooth serial
  // link) is taken; one of unknown kind is reported, never saved, and stays selectable by hand.
  let openedUnknown: SerialPortInfo | null = null;
  for (const port of ports.filter((p) => p.deviceType !== 'audio')) {
    const config: PrinterConfig = {
      id: `bluetooth_${port.port}`,
      name: port.name,
      type: 'BLUETOOTH',
      address: port.port,
      baudRate: form.baudRate,
      paperWidth: form.paperWidth,
      purpose: form.purpose,
      skipLogo: true,
      isDefault: true,
    };
    if (!(await pingSucceeds({ ...config, forceCheck: true }))) continue;
    if (port.deviceType === 'unknown' || !port.deviceType) {
      openedUnknown ??= port;
      continue;
    }
    onSwitch({ method: 'BLUETOOTH', selectedPort: port.port });
    store().savePrinter(config);
    if (await store().connectToDevice(config)) {
      const text = `Connected Bluetooth Printer: ${port.name}`;
      toast.success(text, 'Auto-Detected');
      return { status: { kind: 'ok', text }, ports };
    }
  }

  if (openedUnknown) {
    const text = `${openedUnknown.name} (${openedUnknown.port}): port opened, no printer confirmed. Choose it by hand if your printer is attached there.`;
    toast.warning(text, 'Not Detected');
    return { status: { kind: 'err', text }, ports };
  }
  const text = 'Printer unreachable. Check printer power ON & Bluetooth pairing.';
  toast.warning(text, 'Not Detected');
  return { status: { kind: 'err', text }, ports };
}

/** "Disconnect": forgets every saved printer and closes the cached serial port. */
export async function disconnectAll(): Promise<StatusLine> {
  await usePrinterStore.getState().disconnectPrinter();
  const text = 'Printer disconnected cleanly. You can now connect using USB or Bluetooth below.';
  toast.info(text, 'Disconnected');
  return { kind: 'ok', text };
}
