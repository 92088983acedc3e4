// The QR standee: table values and links, sharing against copying, the ticket line by line and the
// three print paths (connected, saved but offline, a failed answer).
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { useTableStore } from './tableStore';
import { useToastStore } from '../../shell/kit/toastStore';
import { CUSTOMER_ORDERING_URL } from '../../shell/net/config';
import { installFakeShell, removeShell, type FakeShell } from '../../test/fakeShell';
import { QrStandeeScreen } from './QrStandeeScreen';
import { usePrinterStore, type PrinterConfig } from '../../print/printerStore';
import { standeeLink, standeeTicket, tableValue } from '../../print/qrStandee';

const BASE = CUSTOMER_ORDERING_URL;
const initialPrinter = usePrinterStore.getState();
let shell: FakeShell;
const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.title}:${t.message}`);

const printer: PrinterConfig = {
  id: 'usb_Counter',
  name: 'Counter',
  type: 'USB',
  address: 'Counter',
  paperWidth: 80,
  purpose: 'BOTH',
  skipLogo: false,
  isDefault: true,
};

/** The table store lists these tables when the screen asks. */
function seedTables(names: string[]) {
  const tables = names.map((name, i) => ({ id: `t${i}`, name, capacity: 4, status: 'EMPTY' }));
  useTableStore.setState({ tables: [], fetchTables: async () => useTableStore.setState({ tables }) });
}

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  usePrinterStore.setState(initialPrinter, true);
  useAuthStore.setState({ restaurantName: 'Spice Route' });
  shell = installFakeShell();
  shell.on('printer_print', () => ({ success: true }));
});
afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('standee values and links', () => {
  it.each([
    ['Table 5', 'T-5', `${BASE}/outlet/cp/table/5`, `${BASE}/outlet/cp/feedback?table=5`],
    ['Patio 2', 'Patio 2', `${BASE}/outlet/cp/table/Patio%202`, `${BASE}/outlet/cp/feedback?table=Patio%202`],
    ['Table 7 ', 'T-7 ', `${BASE}/outlet/cp/table/7`, `${BASE}/outlet/cp/feedback?table=7`],
    ['Roof/Deck & Bar', 'Roof/Deck & Bar', `${BASE}/outlet/cp/table/Roof%2FDeck%20%26%20Bar`, `${BASE}/outlet/cp/feedback?table=Roof%2FDeck%20%26%20Bar`],
    ['T-9', 'T-9', `${BASE}/outlet/cp/table/9`, `${BASE}/outlet/cp/feedback?table=9`],
  ])('%j has the value %j', (name, value, dineIn, feedback) => {
    expect(tableValue(name)).toBe(value);
    expect(standeeLink(value, 'DINE_IN')).toBe(dineIn);
    expect(standeeLink(value, 'FEEDBACK')).toBe(feedback);
  });

  it('without a table links to the general pages', () => {
    expect(standeeLink(null, 'DINE_IN')).toBe(`${BASE}/outlet/cp/dinein`);
    expect(standeeLink(null, 'FEEDBACK')).toBe(`${BASE}/outlet/cp/feedback`);
    expect(BASE).toMatch(/^https:\/\/[^/]+$/);
  });

  it('prints a 32-column plain ticket ending in four line feeds, with control characters blanked', () => {
    const ticket = standeeTicket('Spice\u001b@Route', 'T-5\n', `${BASE}/outlet/cp/table/5`, 'DINE_IN');
    expect(ticket.endsWith(`${'='.repeat(32)}\n\n\n\n`)).toBe(true);
    expect(ticket.split('\n')).toEqual([
      '='.repeat(32),
      '       SPICE @ROUTE',
      '        T-5  QR STANDEE',
      '='.repeat(32),
      'Type: Digital Ordering Code',
      '-'.repeat(32),
      'Scan is QR code ko phone camera se',
      'aur enjoy karein wireless instant',
      'ordering & digital feedback!',
      '',
      `Link: ${BASE}/outlet/cp/table/5`,
      '-'.repeat(32),
      'Powered by Tamrix SaaS AI App',
      '='.repeat(32),
      '',
      '',
      '',
      '',
    ]);
    const general = standeeTicket('', '', `${BASE}/outlet/cp/feedback`, 'FEEDBACK').split('\n');
    expect(general.slice(1, 3)).toEqual(['       TAMRIX', '         QR STANDEE']);
    expect(general[4]).toBe('Type: Feedback Hub Code');
  });
});

describe('QR standee screen', () => {
  it('chooses the first table, follows the choices and falls back to T-1 without tables', async () => {
    seedTables(['Table 5', 'Patio 2']);
    render(<QrStandeeScreen />);
    await waitFor(() => expect(screen.getByTestId('standee-table').textContent).toBe('T-5'));
    expect(screen.getByTestId('standee-link').textContent).toBe(`${BASE}/outlet/cp/table/5`);
    expect(screen.getByText('SELF ORDER MENU')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Target Dining Table'), { target: { value: 't1' } });
    fireEvent.change(screen.getByLabelText('Scan Link Purpose'), { target: { value: 'FEEDBACK' } });
    expect(screen.getByTestId('standee-table').textContent).toBe('Patio 2');
    expect(screen.getByTestId('standee-link').textContent).toBe(`${BASE}/outlet/cp/feedback?table=Patio%202`);
    expect(screen.getByText('FEEDBACK PORTAL')).toBeTruthy();
    expect(screen.getByText('Feedback Hub Code')).toBeTruthy();

    act(() => useTableStore.setState({ tables: [] }));
    expect(screen.getByTestId('standee-table').textContent).toBe('T-1');
    expect(screen.getByTestId('standee-link').textContent).toBe(`${BASE}/outlet/cp/feedback`);
  });

  it('shares through the share facility when there is one, else copies and says "Copied!" for 2 s', async () => {
    seedTables(['Table 5']);
    const share = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'share', { value: share, configurable: true });
    render(<QrStandeeScreen />);
    await waitFor(() => expect(screen.getByTestId('standee-table').textContent).toBe('T-5'));
    const text = [
      'Checkout Tamrix Smart Ordering Standee for Spice Route (Table: T-5)!',
      '',
      `Scan Link: ${BASE}/outlet/cp/table/5`,
      '',
      'Type: Digital Ordering Code',
      'Powered by Tamrix Billing SaaS.',
    ].join('\n');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Share QR Link' })));
    expect(share).toHaveBeenCalledWith({ title: 'Spice Route QR Standee', text, url: `${BASE}/outlet/cp/table/5` });
    expect(toasts()).toEqual([]);

    Object.defineProperty(navigator, 'share', { value: undefined, configurable: true });
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Share QR Link' })));
    expect(writeText).toHaveBeenCalledWith(text);
    expect(screen.getByRole('button', { name: 'Copied!' })).toBeTruthy();
    expect(toasts()).toEqual(['success:Copied:QR Standee details copied successfully.']);
    act(() => vi.advanceTimersByTime(1999));
    expect(screen.getByRole('button', { name: 'Copied!' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole('button', { name: 'Share QR Link' })).toBeTruthy();
    vi.useRealTimers();

    writeText.mockRejectedValueOnce(new Error('denied'));
    useToastStore.setState({ toasts: [] });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Share QR Link' })));
    expect(toasts()).toEqual(['error:Error:Failed to copy QR Link.']);
    expect(screen.queryByRole('button', { name: 'Copied!' })).toBeNull();
  });

  it.each([
    ['connected: sent to the current printer', true, { success: true }, 1, 'success:Success:QR Standee ticket spooled successfully.', null],
    ['saved but offline: only logged', false, { success: true }, 0, 'info:Success:No printer connected. Spooled text to log console.', '[PRINT SKIPPED] QR Standee:'],
    ['a failed answer: warned and logged', true, { success: false, error: 'Paper out' }, 1, 'warning:Alert:Could not print, but text logged to console.', 'ticket'],
  ])('print, %s', async (_name, isConnected, answer, sent, toastText, logged) => {
    seedTables(['Table 5']);
    usePrinterStore.setState({ config: printer, printers: [printer], isConnected });
    shell.on('printer_print', () => answer);
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    render(<QrStandeeScreen />);
    await waitFor(() => expect(screen.getByTestId('standee-table').textContent).toBe('T-5'));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Print Standee' })));
    const calls = shell.argsOf('printer_print');
    expect(calls).toHaveLength(sent);
    if (sent) {
      expect(calls[0]).toMatchObject({ config: printer, logoBase64: null, options: null });
      expect(String(calls[0].content)).toContain('        T-5 QR STANDEE\n');
    }
    expect(toasts()).toEqual([toastText]);
    if (logged === null) expect(log).not.toHaveBeenCalled();
    else if (logged === 'ticket') expect(String(log.mock.calls[0][0])).toContain('Powered by Tamrix SaaS AI App');
    else expect(log.mock.calls[0][0]).toBe(logged);
    expect(localStorage.getItem('tamrix.print_queue')).toBeNull();
  });
});
