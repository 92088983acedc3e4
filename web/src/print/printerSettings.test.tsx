// The printer settings screen over the scripted shell and the real printer store: the sort and
// preselection rules, the form's record, connect, the three test outcomes, auto-detect, disconnect.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { SerialPortInfo, SystemPrinterInfo } from '../shell/bridge/nativeTypes';
import { useToastStore } from '../shell/kit/toastStore';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import { PrinterSettingsScreen } from './PrinterSettingsScreen';
import { usePrinterStore, type PrinterConfig } from './printerStore';
import { buildPrinterRecord, choosePort, choosePrinter, initialForm, isVirtualPrinterPort, sortSystemPrinters } from './printerSettings';

const initialStore = usePrinterStore.getState();
let shell: FakeShell;

const sys = (name: string, port: string | undefined, status = 'ONLINE', isDefault = false): SystemPrinterInfo =>
  ({ name, status, isDefault, ...(port === undefined ? {} : { port }) }) as SystemPrinterInfo;
const com = (port: string, name: string, deviceType: string, isRecommended = false): SerialPortInfo => ({
  port,
  name,
  deviceType,
  isPrinter: deviceType === 'printer',
  isRecommended,
});
const usbRecord = (name: string, extra: Partial<PrinterConfig> = {}): PrinterConfig => ({
  id: `usb_${name}`,
  name,
  type: 'USB',
  address: name,
  paperWidth: 80,
  purpose: 'BOTH',
  skipLogo: true,
  isDefault: true,
  ...extra,
});

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.title}:${t.message}`);
const logs = () => shell.argsOf('app_log').map((a) => `${a.level} ${a.message}`);
const pinged = () => shell.argsOf('printer_ping').map((a) => a.config as PrinterConfig);

function listHardware(printers: SystemPrinterInfo[], ports: SerialPortInfo[] = []) {
  shell.on('printer_get_printers', () => printers);
  shell.on('printer_get_serial_ports', () => ports);
}

async function renderScreen() {
  render(<PrinterSettingsScreen />);
  await waitFor(() => expect(shell.argsOf('printer_get_printers').length).toBeGreaterThan(0));
  await act(async () => undefined);
}

const click = async (name: string) => {
  await act(async () => fireEvent.click(screen.getByRole('button', { name })));
};

beforeEach(() => {
  localStorage.clear();
  useToastStore.setState({ toasts: [] });
  usePrinterStore.setState(initialStore, true);
  shell = installFakeShell();
  for (const cmd of ['store_set', 'store_delete', 'app_log', 'printer_disconnect']) shell.on(cmd, () => true);
  shell.on('store_get', () => null);
  shell.on('printer_ping', () => ({ success: true }));
  shell.on('printer_test', () => ({ success: true }));
  listHardware([]);
});
afterEach(() => removeShell());

describe('printer and port choice', () => {
  it.each([
    ['', true],
    ['  nul: ', true],
    ['PORTPROMPT:', true],
    ['SHRFAX:', true],
    ['XPSPort:', true],
    ['file:/tmp/out', true],
    ['USB001', false],
    ['LPT1', false],
    ['FIL', false],
  ])('port %j is virtual: %s', (port, virtual) => expect(isVirtualPrinterPort(port)).toBe(virtual));

  const nul = sys('Fax', 'nul:');
  const usb = sys('Thermal', 'USB001');
  const lpt = sys('Laser', 'LPT1');
  it.each([
    ['USB first, then other physical, then virtual', [nul, usb, lpt], null, ['Thermal', 'Laser', 'Fax'], 'Thermal'],
    ['an offline USB printer is passed over', [nul, sys('Thermal', 'USB001', 'OFFLINE'), lpt], null, ['Thermal', 'Laser', 'Fax'], 'Laser'],
    ['all physical offline: the first physical', [sys('A', 'COM3', 'OFFLINE'), sys('B', 'USB002', 'OFFLINE')], null, ['B', 'A'], 'B'],
    ['only virtual ports: the default', [sys('X', 'XPSPort:'), sys('PDF', 'FILE:', 'ONLINE', true)], null, ['X', 'PDF'], 'PDF'],
    ['a printer without a port counts as virtual', [sys('Bare', undefined), lpt], null, ['Laser', 'Bare'], 'Laser'],
    ['the current USB printer stays chosen', [nul, usb, lpt], usbRecord('Laser'), ['Thermal', 'Laser', 'Fax'], 'Laser'],
    ['a current serial printer does not choose among printers', [usb, lpt], { ...usbRecord('Laser'), type: 'BLUETOOTH' }, ['Thermal', 'Laser'], 'Thermal'],
  ] as const)('%s', (_name, list, current, order, chosen) => {
    const sorted = sortSystemPrinters(list);
    expect(sorted.map((p) => p.name)).toEqual(order);
    expect(choosePrinter(sorted, current as PrinterConfig | null)).toBe(chosen);
  });

  const buds = com('COM3', 'Boat Buds (COM3)', 'audio');
  const link = com('COM4', 'Standard Serial over Bluetooth link (COM4)', 'system');
  const rpp = com('COM8', 'RPP02N (COM8)', 'printer', true);
  const absent = com('COM9', 'Thermal POS (COM9)', 'printer', false);
  it.each([
    ['recommended first', [buds, link, absent, rpp], null, 'COM8'],
    ['else a printer', [buds, link, absent], null, 'COM9'],
    ['never audio while another port exists', [buds, link], null, 'COM4'],
    ['only audio: the first port', [buds], null, 'COM3'],
    ['the current Bluetooth port when listed', [buds, link, rpp], { ...usbRecord('x'), type: 'BLUETOOTH', address: 'COM4' }, 'COM4'],
    ['a current port no longer listed is replaced', [link, rpp], { ...usbRecord('x'), type: 'BLUETOOTH', address: 'COM6' }, 'COM8'],
    ['no ports', [], null, ''],
  ] as const)('port: %s', (_name, ports, current, chosen) => {
    expect(choosePort(ports, current as PrinterConfig | null)).toBe(chosen);
  });

  it('a KOT-only printer is the default only when no printer is current', () => {
    const form = { ...initialForm(null), method: 'USB' as const, selectedPrinter: 'Kitchen', purpose: 'KOT' as const };
    expect(buildPrinterRecord(form, [], true)?.isDefault).toBe(false);
    expect(buildPrinterRecord(form, [], false)?.isDefault).toBe(true);
    expect(buildPrinterRecord({ ...form, purpose: 'BILL' }, [], true)?.isDefault).toBe(true);
    expect(buildPrinterRecord({ ...form, selectedPrinter: '' }, [], false)).toBeNull();
    const serial = { ...form, method: 'BLUETOOTH' as const, selectedPort: 'COM7', baudRate: 19200 };
    expect(buildPrinterRecord(serial, [], false)).toMatchObject({ id: 'bluetooth_COM7', name: 'Bluetooth Printer (COM7)', type: 'BLUETOOTH', baudRate: 19200 });
  });

  it('a KOT-only printer saved beside the current printer leaves the bills with it', async () => {
    usePrinterStore.getState().savePrinter(usbRecord('Counter'));
    listHardware([sys('Counter', 'USB001'), sys('Kitchen', 'USB002')]);
    await renderScreen();
    fireEvent.change(screen.getByLabelText('Select Windows USB Printer'), { target: { value: 'Kitchen' } });
    fireEvent.click(screen.getByRole('button', { name: 'KOT Only' }));
    await click('Connect & Save Printer');
    const { printers } = usePrinterStore.getState();
    expect(printers.map((p) => [p.id, p.purpose, p.isDefault])).toEqual([
      ['usb_Kitchen', 'KOT', false],
      ['usb_Counter', 'BOTH', true],
    ]);
  });
});

describe('printer settings screen', () => {
  it('opens on the Bluetooth method for a stored "SERIAL" printer, with its port and baud rate', async () => {
    usePrinterStore.setState({ config: { ...usbRecord('x'), id: 'bluetooth_COM4', type: 'SERIAL', address: 'COM4', baudRate: 38400, paperWidth: 58 } });
    listHardware([sys('Thermal', 'USB001')], [com('COM3', 'Buds (COM3)', 'audio'), com('COM4', 'Printer (COM4)', 'printer', true)]);
    await renderScreen();
    expect(screen.getByRole('button', { name: /Bluetooth COM/ }).getAttribute('aria-pressed')).toBe('true');
    const port = screen.getByLabelText('Select Bluetooth Printer Port') as HTMLSelectElement;
    expect([...port.options].map((o) => o.textContent)).toEqual(['⭐ Printer (COM4)']);
    expect((screen.getByLabelText('Baud Rate') as HTMLSelectElement).value).toBe('38400');
    expect(screen.getByRole('button', { name: '58mm' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('Offline (SERIAL)')).toBeTruthy();
  });

  it('with nothing chosen asks for a printer first', async () => {
    await renderScreen();
    expect(screen.getByText('Not Connected')).toBeTruthy();
    await click('Connect & Save Printer');
    await click('Test Print');
    expect(toasts()).toEqual(['error:Missing Printer:Please select a printer first.', 'error:Missing Printer:Please select a printer first.']);
    expect(shell.argsOf('printer_test')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: /Bluetooth COM/ }));
    expect(screen.getByText('No printer COM port found. Pair your thermal printer in Windows Bluetooth Settings, then click Refresh.')).toBeTruthy();
    await click('Pair Device');
    expect(shell.argsOf('app_open_bluetooth_settings')).toHaveLength(1);
  });

  it('"Connect & Save Printer" saves, checks for real and logs the outcome', async () => {
    listHardware([sys('Fax', 'nul:'), sys('EPSON TM', 'USB001', 'ONLINE', true)]);
    await renderScreen();
    expect([...(screen.getByLabelText('Select Windows USB Printer') as HTMLSelectElement).options].map((o) => o.textContent)).toEqual([
      'EPSON TM [USB001] (Default)',
      'Fax [nul:]',
    ]);
    await click('Connect & Save Printer');
    expect(pinged().at(-1)).toMatchObject({ id: 'usb_EPSON TM', type: 'USB', address: 'EPSON TM', forceCheck: true });
    expect(screen.getByRole('status').textContent).toBe('Connected & verified: EPSON TM');
    expect(toasts()).toEqual(['success:Printer Ready:Connected & verified: EPSON TM']);
    expect(logs()).toEqual(['INFO [PrinterUI] Connected & verified: EPSON TM']);
    expect(screen.getByText('Connected (USB)')).toBeTruthy();
    expect(screen.getByText('Connected Properly — EPSON TM')).toBeTruthy();
    expect(screen.getByText('USB • EPSON TM • 80mm • KOT + Bills • Instant Text')).toBeTruthy();

    shell.on('printer_ping', () => ({ success: false, error: 'Printer is offline' }));
    await click('Connect & Save Printer');
    expect(screen.getByRole('status').textContent).toBe('Printer is offline');
    expect(logs().at(-1)).toBe('WARN [PrinterUI] Connect failed for EPSON TM: Printer is offline');
    expect(screen.getByText('Printer Saved (EPSON TM) — Currently Offline')).toBeTruthy();
    shell.on('printer_ping', () => ({ success: true }));
    await click('Reconnect');
    expect(pinged()).toHaveLength(3);
    expect(pinged()[2]).toMatchObject({ id: 'usb_EPSON TM' });
    expect(pinged()[2].forceCheck).toBeUndefined();
    expect(screen.getByText('Connected (USB)')).toBeTruthy();
  });

  it.each([
    ['nothing saved yet: saves it and connects', [] as PrinterConfig[], 80, 'Test receipt printed & EPSON connected for KOT and Bills!', 'Verified & Connected', ['usb_EPSON']],
    ['the same printer, role and paper saved: says so', [usbRecord('EPSON')], 80, 'Test receipt sent to EPSON!', 'Verified', ['usb_EPSON']],
    [
      'another paper width than saved: saves nothing',
      [usbRecord('EPSON')],
      58,
      'Test receipt sent to EPSON! Click "Connect & Save Printer" to switch KOT & Bills to it.',
      'Verified (Not Saved Yet)',
      ['usb_EPSON'],
    ],
  ])('"Test Print", %s', async (_name, saved, paper, text, title, afterIds) => {
    for (const printer of saved) usePrinterStore.getState().savePrinter(printer);
    listHardware([sys('EPSON', 'USB001')]);
    await renderScreen();
    if (paper === 58) fireEvent.click(screen.getByRole('button', { name: '58mm' }));
    await click('Test Print');
    expect(shell.argsOf('printer_test').at(-1)?.config).toMatchObject({ id: 'usb_EPSON', paperWidth: paper });
    expect(screen.getByRole('status').textContent).toBe(text);
    expect(toasts()).toEqual([`success:${title}:${text}`]);
    expect(logs()).toEqual([`INFO [PrinterUI] ${text}`]);
    const { printers, isConnected } = usePrinterStore.getState();
    expect(printers.map((p) => p.id)).toEqual(afterIds);
    expect(printers[0].paperWidth).toBe(80);
    expect(isConnected).toBe(true);
  });

  it('a failed "Test Print" shows the printer\'s error and logs a warning', async () => {
    listHardware([sys('EPSON', 'USB001')]);
    shell.on('printer_test', () => ({ success: false, error: 'Paper roll is empty' }));
    await renderScreen();
    await click('Test Print');
    expect(screen.getByRole('status').textContent).toBe('Paper roll is empty');
    expect(toasts()).toEqual(['error:Print Failed:Paper roll is empty']);
    expect(logs()).toEqual(['WARN [PrinterUI] Test failed for EPSON: Paper roll is empty']);
    expect(usePrinterStore.getState().printers).toEqual([]);
  });

  it('auto-detect: two USB printers fail and stay saved, then the first non-audio port answers', async () => {
    listHardware(
      [sys('USB-A', 'USB001'), sys('Off', 'USB003', 'OFFLINE'), sys('Fax', 'nul:'), sys('USB-B', 'usb002'), sys('Laser', 'LPT1')],
      [com('COM3', 'Buds (COM3)', 'audio'), com('COM7', 'Standard Serial over Bluetooth link (COM7)', 'system')],
    );
    shell.on('printer_ping', (args) => ({ success: (args.config as PrinterConfig).type === 'BLUETOOTH' }));
    await renderScreen();
    await click('Auto-Detect');
    expect(pinged().map((c) => [c.address, c.forceCheck ?? false])).toEqual([
      ['USB-A', false],
      ['USB-B', false],
      ['COM7', true],
      ['COM7', false],
    ]);
    expect(screen.getByRole('status').textContent).toBe('Connected Bluetooth Printer: Standard Serial over Bluetooth link (COM7)');
    expect(toasts()).toContain('success:Auto-Detected:Connected Bluetooth Printer: Standard Serial over Bluetooth link (COM7)');
    expect(screen.getByRole('button', { name: /Bluetooth COM/ }).getAttribute('aria-pressed')).toBe('true');
    expect((screen.getByLabelText('Select Bluetooth Printer Port') as HTMLSelectElement).value).toBe('COM7');
    expect(usePrinterStore.getState().config).toMatchObject({ id: 'bluetooth_COM7', skipLogo: true, baudRate: 9600 });
    expect(usePrinterStore.getState().isConnected).toBe(true);
  });

  it('auto-detect that finds nothing leaves the last USB candidate current and offline', async () => {
    listHardware([sys('USB-A', 'USB001'), sys('USB-B', 'USB002')], [com('COM3', 'Buds (COM3)', 'audio')]);
    shell.on('printer_ping', () => ({ success: false, error: 'Printer not found' }));
    await renderScreen();
    await click('Auto-Detect');
    expect(pinged().map((c) => c.address)).toEqual(['USB-A', 'USB-B']);
    expect(screen.getByRole('status').textContent).toBe('Printer unreachable. Check printer power ON & Bluetooth pairing.');
    expect(toasts()).toEqual(['warning:Not Detected:Printer unreachable. Check printer power ON & Bluetooth pairing.']);
    const { printers, config, isConnected } = usePrinterStore.getState();
    expect(printers.map((p) => p.id)).toEqual(['usb_USB-A', 'usb_USB-B']);
    expect(config?.id).toBe('usb_USB-B');
    expect(isConnected).toBe(false);
    expect(screen.getByText('Offline (USB)')).toBeTruthy();
  });

  it('"Disconnect" forgets every saved printer and closes the serial port', async () => {
    usePrinterStore.getState().savePrinter(usbRecord('Counter', { purpose: 'BILL' }));
    usePrinterStore.getState().savePrinter(usbRecord('Kitchen', { purpose: 'KOT' }));
    await renderScreen();
    expect(screen.getByText('Saved Printers (2)')).toBeTruthy();
    await click('Disconnect');
    expect(usePrinterStore.getState()).toMatchObject({ config: null, printers: [], isConnected: false });
    expect(localStorage.getItem('printer.configs')).toBeNull();
    expect(shell.argsOf('printer_disconnect')).toHaveLength(1);
    expect(screen.getByRole('status').textContent).toBe('Printer disconnected cleanly. You can now connect using USB or Bluetooth below.');
    expect(toasts()).toEqual(['info:Disconnected:Printer disconnected cleanly. You can now connect using USB or Bluetooth below.']);
    expect(screen.queryByText(/Saved Printers/)).toBeNull();
  });

  it('a scan that ends after a printer was chosen by hand keeps that choice', async () => {
    usePrinterStore.getState().savePrinter(usbRecord('Counter'));
    const offline = sys('Kitchen', 'USB002', 'OFFLINE');
    const spooled = sys('Raw', 'file:/tmp/out', 'ONLINE', true);
    listHardware([offline, spooled]);
    await renderScreen();
    const choice = screen.getByLabelText('Select Windows USB Printer') as HTMLSelectElement;
    expect(choice.value).toBe('Kitchen');

    // "Disconnect" changes the current printer, so the screen scans again; that scan answers late.
    let answerScan = () => undefined as void;
    shell.on('printer_get_printers', () => new Promise((resolve) => (answerScan = () => resolve([offline, spooled]))));
    await click('Disconnect');
    await waitFor(() => expect(shell.argsOf('printer_get_printers')).toHaveLength(2));
    await act(async () => fireEvent.change(choice, { target: { value: 'Raw' } }));
    await act(async () => answerScan());
    expect(choice.value).toBe('Raw');

    await click('Connect & Save Printer');
    expect(pinged().at(-1)).toMatchObject({ type: 'USB', address: 'Raw' });
    expect(screen.getByRole('status').textContent).toBe('Connected & verified: Raw');
  });

  it('a saved printer tests and is removed from its own row', async () => {
    usePrinterStore.getState().savePrinter(usbRecord('Counter', { purpose: 'BILL', skipLogo: false }));
    await renderScreen();
    expect(screen.getByText('USB • Counter • 80mm • BILL')).toBeTruthy();
    await click('Test');
    expect(screen.getByRole('status').textContent).toBe('Test receipt printed on Counter!');
    expect(toasts()).toEqual(['success:Verified:Test receipt printed on Counter!']);
    await click('Remove printer');
    expect(usePrinterStore.getState().printers).toEqual([]);
  });
});
