/*
 * The rules of the printer settings form: which installed printers and serial ports come first and
 * which one is chosen for the user, the `PrinterConfig` the form describes, and how a saved printer
 * is summed up in the list. No I/O here; the screen's actions live in printerSettingsActions.ts.
 */
import type { SerialPortInfo, SystemPrinterInfo } from '../shell/bridge/nativeTypes';
import type { PrinterConfig, PrinterPurpose } from './printerStore';

export type PrinterMethod = 'USB' | 'BLUETOOTH';

export const BAUD_RATES = [
  { value: 9600, label: '9600 bps (Standard)' },
  { value: 19200, label: '19200 bps' },
  { value: 38400, label: '38400 bps' },
  { value: 57600, label: '57600 bps' },
  { value: 115200, label: '115200 bps (Fast)' },
] as const;

export const PRINT_ROLES: ReadonlyArray<{ value: PrinterPurpose; label: string }> = [
  { value: 'BOTH', label: 'KOT + Bills' },
  { value: 'KOT', label: 'KOT Only' },
  { value: 'BILL', label: 'Bills Only' },
];

/** The form's fields that become a `PrinterConfig`. */
export interface PrinterForm {
  method: PrinterMethod;
  paperWidth: 58 | 80;
  purpose: PrinterPurpose;
  skipLogo: boolean;
  baudRate: number;
  selectedPort: string;
  selectedPrinter: string;
}

const VIRTUAL_PORT_PREFIXES = ['NUL', 'PORTPROMPT', 'SHRFAX', 'XPS', 'FILE'];

/** A port that prints to nothing physical: none at all, the null port, a fax, XPS or a file. */
export function isVirtualPrinterPort(port: string | null | undefined): boolean {
  const text = (port ?? '').trim().toUpperCase();
  return text === '' || VIRTUAL_PORT_PREFIXES.some((prefix) => text.startsWith(prefix));
}

const isSerialType = (type: string | undefined) => type === 'BLUETOOTH' || type === 'SERIAL';
const isUsbPort = (port: string | undefined) => (port ?? '').toUpperCase().startsWith('USB');

/** The form as the current configuration leaves it (a "SERIAL" printer opens the serial method). */
export function initialForm(current: PrinterConfig | null): PrinterForm {
  return {
    method: isSerialType(current?.type) ? 'BLUETOOTH' : 'USB',
    paperWidth: current?.paperWidth === 58 ? 58 : 80,
    purpose: current?.purpose || 'BOTH',
    skipLogo: current?.skipLogo ?? true,
    baudRate: current?.baudRate ?? 9600,
    selectedPort: '',
    selectedPrinter: '',
  };
}

/** Physical ports first, USB ports first among each group; otherwise the listing order. */
export function sortSystemPrinters(printers: readonly SystemPrinterInfo[]): SystemPrinterInfo[] {
  const rank = (p: SystemPrinterInfo) => (isVirtualPrinterPort(p.port) ? 2 : 0) + (isUsbPort(p.port) ? 0 : 1);
  return printers
    .map((printer, index) => ({ printer, index }))
    .sort((a, b) => rank(a.printer) - rank(b.printer) || a.index - b.index)
    .map(({ printer }) => printer);
}

/** The printer to preselect in a sorted list: the current USB printer, else the likeliest receipt printer. */
export function choosePrinter(sorted: readonly SystemPrinterInfo[], current: PrinterConfig | null): string {
  if (sorted.length === 0) return '';
  if (current?.type === 'USB' && sorted.some((p) => p.name === current.name)) return current.name;
  const physical = sorted.filter((p) => !isVirtualPrinterPort(p.port));
  const chosen =
    physical.find((p) => p.status !== 'OFFLINE') ?? physical[0] ?? sorted.find((p) => p.isDefault) ?? sorted[0];
  return chosen.name;
}

/** The port to preselect: the current serial printer's, else a recommended one, a printer, anything but audio. */
export function choosePort(ports: readonly SerialPortInfo[], current: PrinterConfig | null): string {
  if (ports.length === 0) return '';
  if (current?.type === 'BLUETOOTH' && ports.some((p) => p.port === current.address)) return current.address;
  const chosen =
    ports.find((p) => p.isRecommended) ??
    ports.find((p) => p.isPrinter) ??
    ports.find((p) => p.deviceType !== 'audio') ??
    ports[0];
  return chosen.port;
}

/** The printer the form describes, or null while nothing is chosen. */
export function buildPrinterRecord(
  form: PrinterForm,
  ports: readonly SerialPortInfo[],
  hasCurrent: boolean,
): PrinterConfig | null {
  // A KOT-only printer added beside a current one must not take the bills away from it.
  const isDefault = !(form.purpose === 'KOT' && hasCurrent);
  if (form.method === 'BLUETOOTH') {
    if (!form.selectedPort) return null;
    const entry = ports.find((p) => p.port === form.selectedPort);
    return {
      id: `bluetooth_${form.selectedPort}`,
      name: entry?.name || `Bluetooth Printer (${form.selectedPort})`,
      type: 'BLUETOOTH',
      address: form.selectedPort,
      baudRate: form.baudRate,
      paperWidth: form.paperWidth,
      purpose: form.purpose,
      skipLogo: form.skipLogo,
      isDefault,
    };
  }
  if (!form.selectedPrinter) return null;
  return {
    id: `usb_${form.selectedPrinter}`,
    name: form.selectedPrinter,
    type: 'USB',
    address: form.selectedPrinter,
    paperWidth: form.paperWidth,
    purpose: form.purpose,
    skipLogo: form.skipLogo,
    isDefault,
  };
}

/** How an installed printer reads in the choice list. */
export function printerOptionLabel(printer: SystemPrinterInfo): string {
  return `${printer.name}${printer.port ? ` [${printer.port}]` : ''}${printer.isDefault ? ' (Default)' : ''}`;
}

/** The summary line of a saved printer. */
export function savedPrinterSummary(printer: PrinterConfig): string {
  const parts = [printer.type, printer.address, `${printer.paperWidth}mm`, printer.purpose === 'BOTH' ? 'KOT + Bills' : printer.purpose];
  return parts.join(' • ') + (printer.skipLogo ? ' • Instant Text' : '');
}
