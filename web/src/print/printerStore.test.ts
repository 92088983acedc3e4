// The printer store over the scripted shell: printer choice, saving in both places, loading, the
// KOT and bill prints with their marks, the queue hand-off and the serial port auto-heal.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/authStore';
import { useOrderStore } from '../billing/cart/cartStore';
import { useToastStore } from '../shell/kit/toastStore';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import { printQueueService } from './printQueueService';
import { parseBillHeading, usePrinterStore, type KotOrder, type PrinterConfig } from './printerStore';

const initial = usePrinterStore.getState();
let shell: FakeShell;

const printer = (id: string, purpose: PrinterConfig['purpose'], address = `${id}:9100`): PrinterConfig => ({
  id,
  name: `Printer ${id}`,
  type: 'NETWORK',
  address,
  paperWidth: 80,
  purpose,
  skipLogo: false,
  isDefault: false,
});
const A = printer('A', 'BILL');
const B = printer('B', 'BOTH');
const C = printer('C', 'KOT');

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}:${t.title}:${t.message}`);
const batchOps = () => shell.argsOf('db_batch').flatMap((a) => a.operations as Array<{ type: string; table: string; id: string; data: Record<string, unknown> }>);
const syncRows = () => batchOps().filter((op) => op.table === 'sync_queue').map((op) => [op.data.entity_type, op.data.entity_id, JSON.parse(String(op.data.payload))]);
// The marks run after the print's answer, on a module loaded on first use.
const flush = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 5));
};

interface Db {
  orders: Record<string, Record<string, unknown>>;
  lines: Array<Record<string, unknown>>;
}
let db: Db;

beforeAll(async () => {
  await import('./printMarks'); // loaded by the store on first print; loaded here so flush() suffices
});

beforeEach(() => {
  localStorage.clear();
  useToastStore.setState({ toasts: [] });
  usePrinterStore.setState(initial, true);
  useOrderStore.getState().reset();
  db = { orders: {}, lines: [] };
  shell = installFakeShell();
  shell.on('printer_print', () => ({ success: true }));
  shell.on('printer_ping', () => ({ success: true }));
  shell.on('store_get', () => null);
  shell.on('store_set', () => true);
  shell.on('store_delete', () => true);
  shell.on('db_query', (args) => {
    const where = args.options && (args.options as { where: unknown }).where;
    if (args.table === 'orders') {
      const id = (where as { id?: string }).id as string;
      return db.orders[id] ? [db.orders[id]] : [];
    }
    if (args.table === 'order_items') {
      const cond = (where as Array<{ field: string; value: unknown }>).find((c) => c.field === 'order_id');
      return db.lines.filter((l) => l.order_id === cond?.value);
    }
    return [];
  });
  shell.on('db_batch', () => true);
  shell.on('db_insert', (args) => args.data);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

afterEach(() => {
  removeShell();
  vi.restoreAllMocks();
});

describe('printer choice', () => {
  it.each([
    ['BILL A, BOTH B, KOT C', [A, B, C], null, 'C', 'A'],
    ['BOTH B only', [B], null, 'B', 'B'],
    ['only BILL A, current A', [A], A, 'A', 'A'],
    ['blank KOT address skipped', [{ ...C, address: '  ' }, A], null, 'A', 'A'],
    ['entries without id skipped', [{ ...C, id: '' }, B], null, 'B', 'B'],
    ['current config outside the list', [], printer('X', 'KOT'), 'X', 'X'],
    ['nothing', [], null, null, null],
  ])('%s', (_name, printers, config, kot, bill) => {
    usePrinterStore.setState({ printers: printers as PrinterConfig[], config: config as PrinterConfig | null });
    expect(usePrinterStore.getState().getKitchenPrinter()?.id ?? null).toBe(kot);
    expect(usePrinterStore.getState().getBillPrinter()?.id ?? null).toBe(bill);
  });
});

describe('saving and removing', () => {
  it('BOTH replaces every printer; a second KOT printer replaces the first; both places written', () => {
    const store = usePrinterStore.getState();
    store.savePrinter({ ...A });
    store.savePrinter({ ...C, forceCheck: true });
    store.savePrinter({ ...printer('D', 'KOT') });
    expect(usePrinterStore.getState().printers.map((p) => p.id)).toEqual(['D', 'A']);
    expect(usePrinterStore.getState().config?.id).toBe('A'); // none of them was default
    store.savePrinter({ ...B });
    expect(usePrinterStore.getState().printers.map((p) => p.id)).toEqual(['B']);
    expect(usePrinterStore.getState().config?.id).toBe('B');
    expect(JSON.parse(localStorage.getItem('printer.configs') as string)).toEqual([B]);
    expect(shell.argsOf('store_set').at(-1)).toEqual({ key: 'printer.configs', value: [B] });
    expect(JSON.stringify(shell.argsOf('store_set'))).not.toContain('forceCheck');
  });

  it('removing the current printer makes the next current; the last one clears both places', () => {
    const store = usePrinterStore.getState();
    store.saveConfig({ ...A, isDefault: true });
    store.savePrinter({ ...C });
    usePrinterStore.setState({ isConnected: true });
    store.removePrinter('A');
    expect(usePrinterStore.getState().config?.id).toBe('C');
    expect(usePrinterStore.getState().isConnected).toBe(true);
    store.removePrinter('C');
    expect(usePrinterStore.getState()).toMatchObject({ config: null, printers: [], isConnected: false });
    expect(localStorage.getItem('printer.config')).toBeNull();
    expect(shell.argsOf('store_delete')).toContainEqual({ key: 'printer.config' });
  });
});

describe('loadConfig', () => {
  it.each([
    ['native objects', { 'printer.config': B, 'printer.configs': [B, A] }, {}, 'B', ['B', 'A']],
    ['native JSON text', { 'printer.config': JSON.stringify(C), 'printer.configs': JSON.stringify([C]) }, {}, 'C', ['C']],
    ['a lone config', { 'printer.config': A }, {}, 'A', ['A']],
    ['a list without config', {}, { 'printer.configs': JSON.stringify([C, A]) }, 'C', ['C', 'A']],
    ['web storage', {}, { 'printer.config': JSON.stringify(A) }, 'A', ['A']],
    ['unreadable native text, web storage', { 'printer.config': '{oops' }, { 'printer.config': JSON.stringify(B) }, 'B', ['B']],
  ])('%s', async (_name, native: Record<string, unknown>, web: Record<string, string>, current, list) => {
    shell.on('store_get', (args) => native[String(args.key)] ?? null);
    for (const [key, value] of Object.entries(web)) localStorage.setItem(key, value);
    shell.hold('printer_ping'); // the check is not awaited by the load
    await usePrinterStore.getState().loadConfig();
    expect(usePrinterStore.getState().config?.id).toBe(current);
    expect(usePrinterStore.getState().printers.map((p) => p.id)).toEqual(list);
    expect(usePrinterStore.getState().isConnected).toBe(false);
    shell.release('printer_ping');
    await flush();
    expect(usePrinterStore.getState().isConnected).toBe(true);
  });

  it('leaves the store alone on corrupt web storage and reports ping failures', async () => {
    localStorage.setItem('printer.config', 'not json');
    await usePrinterStore.getState().loadConfig();
    expect(usePrinterStore.getState().config).toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[Printer] Failed to load config:', expect.anything());

    localStorage.setItem('printer.config', JSON.stringify(A));
    shell.once('printer_ping', () => ({ success: false, error: 'Printer at A:9100 is offline' }));
    await usePrinterStore.getState().loadConfig();
    await flush();
    expect(usePrinterStore.getState().lastError).toBe('Printer at A:9100 is offline');
    shell.failOnce('printer_ping', '');
    await usePrinterStore.getState().loadConfig();
    await flush();
    expect(usePrinterStore.getState().lastError).toBe('Ping check failed');
  });
});

const KOT_ORDER = (): KotOrder => ({
  id: 'o1',
  orderNumber: 27051000004,
  orderType: 'DINE_IN',
  tableName: 'T4',
  createdAt: new Date().toISOString(),
  items: [
    { id: 'a', name: 'Paneer Tikka', quantity: 2, printedQuantity: 1 },
    { id: 'b', name: 'Lassi', quantity: 1, printedQuantity: 0 },
  ],
});

describe('printKOT', () => {
  beforeEach(() => {
    usePrinterStore.setState({ printers: [C], config: C });
    db.orders.o1 = { id: 'o1', order_number: 27051000004, restaurant_id: 'r1' };
  });

  it('prints NEW ITEMS, answers before the marks, and marks by the snapshot though a quantity rose', async () => {
    db.lines = [
      { id: 'a', order_id: 'o1', quantity: 3, printed_quantity: 1, kot_printed: 0 }, // raised to 3 meanwhile
      { id: 'b', order_id: 'o1', quantity: 1, printed_quantity: 0, kot_printed: 0 },
      { id: 'c', order_id: 'o1', quantity: 1, printed_quantity: 1, kot_printed: 1 }, // not on the ticket
    ];
    shell.hold('db_execute_raw');
    expect(await usePrinterStore.getState().printKOT(KOT_ORDER(), 'Spice Hub')).toBe(true);
    expect(shell.argsOf('db_batch')).toHaveLength(0);
    const [sent] = shell.argsOf('printer_print');
    expect(sent.content).toContain('KOT - NEW ITEMS');
    expect(sent.logoBase64).toBeNull();
    shell.release('db_execute_raw');
    await flush();

    const lineUpdates = batchOps().filter((op) => op.table === 'order_items').map((op) => [op.id, op.data.printed_quantity, op.data.kot_printed]);
    expect(lineUpdates).toEqual([
      ['a', 2, 0],
      ['b', 1, 1],
    ]);
    expect(batchOps().find((op) => op.table === 'orders')?.data.kot_printed_at).toEqual(expect.any(Number));
    expect(syncRows()).toEqual([
      ['order_items', 'a', expect.objectContaining({ order_id: 'o1', kot_printed: 0, printed_quantity: 2, base_columns: { order_id: 'o1', kot_printed: 0, printed_quantity: 1 } })],
      ['order_items', 'b', expect.objectContaining({ kot_printed: 1, printed_quantity: 1, base_columns: { order_id: 'o1', kot_printed: 0, printed_quantity: 0 } })],
      ['orders', 'o1', { kot_printed_at: expect.any(Number), base_columns: { kot_printed_at: null } }],
    ]);
  });

  it('prints a REPRINT of a fully printed order without a snapshot; marks the cart of the active order', async () => {
    const order = KOT_ORDER();
    order.items = order.items!.map((item) => ({ ...item, printedQuantity: item.quantity }));
    db.lines = [{ id: 'a', order_id: 'o1', quantity: 2, printed_quantity: 2, kot_printed: 1 }];
    useOrderStore.setState({ activeOrder: { id: 'o1', items: [{ id: 'a', quantity: 2 }] }, cart: [{ id: 'a', quantity: 2 }] });
    expect(await usePrinterStore.getState().printKOT(order, 'Spice Hub')).toBe(true);
    expect(shell.argsOf('printer_print')[0].content).toContain('KOT - REPRINT');
    await flush();
    expect(useOrderStore.getState().cart[0]).toMatchObject({ kotPrinted: true, printedQuantity: 2 });
    expect(useOrderStore.getState().activeOrder?.kotPrintedAt).toEqual(expect.any(String));
  });

  it('heals an empty order from its stored lines', async () => {
    db.lines = [{ id: 'b', order_id: 'o1', name: 'Lassi', price: 60, quantity: 1, printed_quantity: 0, kot_printed: 0 }];
    expect(await usePrinterStore.getState().printKOT({ ...KOT_ORDER(), items: [] }, 'Spice Hub')).toBe(true);
    expect(shell.argsOf('printer_print')[0].content).toContain('Lassi');
  });

  it.each([
    ['no kitchen printer', [], 'warning:Printer Not Configured:Kitchen printer configuration has an invalid address. Please connect in printer settings.'],
    ['no items anywhere', [C], 'warning:KOT Empty:No items found in this order. Items may still be loading.'],
  ])('%s: a warning, nothing printed or queued', async (_name, printers, expected) => {
    usePrinterStore.setState({ printers: printers as PrinterConfig[], config: null });
    const enqueue = vi.spyOn(printQueueService, 'enqueue');
    const order = { ...KOT_ORDER(), id: 'test_empty', items: [] };
    expect(await usePrinterStore.getState().printKOT(order, 'Spice Hub')).toBe(false);
    expect(toasts()).toEqual([expected]);
    expect(enqueue).not.toHaveBeenCalled();
    expect(shell.argsOf('printer_print')).toHaveLength(0);
    expect(usePrinterStore.getState().isPrinting).toBe(false);
  });

  it('queues a failed KOT with its snapshot, order number and table', async () => {
    const enqueue = vi.spyOn(printQueueService, 'enqueue').mockReturnValue('job');
    shell.failOnce('printer_print', 'Printer at C:9100 is not reachable');
    expect(await usePrinterStore.getState().printKOT(KOT_ORDER(), 'Spice Hub')).toBe(false);
    expect(enqueue).toHaveBeenCalledWith(C, expect.stringContaining('NEW ITEMS'), 'o1', 'KOT', 'Printer at C:9100 is not reachable', { a: 2, b: 1 }, '27051000004', 'T4');
    expect(shell.argsOf('db_batch')).toHaveLength(0);
  });

  it('an unexpected failure clears isPrinting, shows "Print Failed" and queues nothing', async () => {
    const enqueue = vi.spyOn(printQueueService, 'enqueue');
    const order = { ...KOT_ORDER(), createdAt: { bad: true } as unknown as string };
    order.items = [{ id: 'a', name: null as unknown as string, quantity: 1, get printedQuantity(): number { throw new Error('broken line'); } }];
    expect(await usePrinterStore.getState().printKOT(order, 'Spice Hub')).toBe(false);
    expect(toasts()).toEqual(['error:Print Failed:broken line']);
    expect(enqueue).not.toHaveBeenCalled();
    expect(usePrinterStore.getState().isPrinting).toBe(false);
  });
});

describe('printBill', () => {
  beforeEach(() => {
    useAuthStore.setState({ logoBase64: 'data:image/png;base64,AAAA' } as never);
  });

  it.each([
    [false, undefined, 'data:image/png;base64,AAAA'],
    [true, undefined, null],
    [true, false, 'data:image/png;base64,AAAA'],
    [false, true, null],
  ])('printer skipLogo %s with argument %s sends logo %s', async (printerSkips, argument, logo) => {
    usePrinterStore.setState({ printers: [{ ...A, skipLogo: printerSkips }] });
    expect(await usePrinterStore.getState().printBill('BILL', undefined, argument)).toBe(true);
    expect(shell.argsOf('printer_print')[0].logoBase64).toBe(logo);
  });

  it.each([
    ['Order #: A-12\nTable: T4', 'A-12', 'T4'],
    ['INVOICE 27051000004\nTABLE # 7 - Garden', '27051000004', '7 - Garden'],
    ['Bill: #9', '#9', undefined],
    ['Z - REPORT', undefined, undefined],
  ])('a failed print of %j is queued with number %s and table %s', async (text, number, table) => {
    usePrinterStore.setState({ printers: [A] });
    const enqueue = vi.spyOn(printQueueService, 'enqueue').mockReturnValue('job');
    shell.once('printer_print', () => ({ success: false, error: 'offline' }));
    expect(parseBillHeading(text)).toEqual({ orderNumber: number, tableName: table });
    expect(await usePrinterStore.getState().printBill(text, 'o9')).toBe(false);
    expect(enqueue).toHaveBeenCalledWith(A, text, 'o9', 'BILL', 'offline', undefined, number, table);
  });

  it('without a bill printer logs the text and warns', async () => {
    expect(await usePrinterStore.getState().printBill('BILL TEXT', 'o1')).toBe(false);
    expect(console.log).toHaveBeenCalledWith('[PRINT SKIPPED] No printer connected or invalid address. Bill text:', 'BILL TEXT');
    expect(toasts()).toEqual(['warning:Printer Offline:No printer configured. Please link your thermal printer in Settings.']);
  });

  it.each([
    ['first print', undefined, 'TAX INVOICE', false],
    ['printed before', 1_700_000_000_000, 'TAX INVOICE', true],
    ['text says reprint', undefined, '** Reprint **', true],
  ])('%s: bill_printed_at stamped, REPRINT_BILL audit %s', async (_name, printedAt, text, audited) => {
    usePrinterStore.setState({ printers: [A] });
    db.orders.o1 = { id: 'o1', order_number: 27051000004, bill_printed_at: printedAt };
    useOrderStore.setState({ activeOrder: { id: 'o1' } });
    expect(await usePrinterStore.getState().printBill(text, 'o1')).toBe(true);
    await flush();
    const audits = shell.argsOf('db_insert').filter((a) => a.table === 'audit_logs');
    expect(audits.map((a) => (a.data as { action: string }).action)).toEqual(audited ? ['REPRINT_BILL'] : []);
    expect(syncRows()).toEqual([['orders', 'o1', { bill_printed_at: expect.any(Number), base_columns: { bill_printed_at: printedAt ?? null } }]]);
    expect(useOrderStore.getState().activeOrder?.billPrintedAt).toEqual(expect.any(String));
  });
});

describe('port auto-heal and test page', () => {
  it('saves the printer on the port the core printed on, with its toast', async () => {
    const serial: PrinterConfig = { ...printer('bluetooth_COM3', 'BOTH', 'COM3'), type: 'BLUETOOTH', name: 'Bluetooth Printer (com3)' };
    usePrinterStore.setState({ printers: [serial], config: serial });
    shell.once('printer_test', () => ({ success: true, migratedPort: 'COM5' }));
    expect(await usePrinterStore.getState().testPrint()).toBe(true);
    expect(usePrinterStore.getState().printers).toEqual([
      { ...serial, id: 'bluetooth_COM5', address: 'COM5', name: 'Bluetooth Printer (COM5)' },
    ]);
    expect(toasts()).toEqual(['info:Port Auto-Healed:Printer port auto-switched to COM5']);
  });

  it('connectToNetDevice saves the network printer and checks it with forceCheck unsaved', async () => {
    shell.once('printer_ping', () => ({ success: false, error: 'Printer at 127.0.0.1:9 is offline' }));
    expect(await usePrinterStore.getState().connectToNetDevice('127.0.0.1', 9)).toBe(false);
    expect(usePrinterStore.getState()).toMatchObject({
      config: { id: '127.0.0.1:9', name: 'Network Printer (127.0.0.1)', type: 'NETWORK', purpose: 'BOTH', skipLogo: true },
      isConnecting: false,
      lastError: 'Printer at 127.0.0.1:9 is offline',
    });
  });
});
