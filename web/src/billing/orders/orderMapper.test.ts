import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ModelRecord } from '../../shell/bridge/dbBridge';
import { installFakeShell, removeShell, type FakeShell } from '../../test/fakeShell';
import { mapOrderRecord, mapOrderRecords } from './orderMapper';

type Row = Record<string, unknown>;

const NOW = Date.UTC(2026, 11, 13, 8, 0, 0);
const NOW_ISO = new Date(NOW).toISOString();
const KOT_AT = Date.UTC(2026, 11, 13, 7, 30, 0);

// One row per way a record can arrive: columns only, camelCase twins only, both, and nearly empty.
const COLUMNS: Row = {
  id: 'o-columns',
  order_number: 26121300042,
  order_type: 'TAKEAWAY',
  token_number: 12.0,
  status: 'BILLED',
  subtotal: 100.456,
  gst_rate: 5,
  gst_amount: 5.02,
  discount_amount: 0,
  total_amount: 105.476,
  split_cash_amount: 50.125,
  split_upi_amount: null,
  discount_type: 'PERCENT',
  discount_reason: 'Regular',
  payment_mode: 'SPLIT_PAYMENT',
  staff_id: 's1',
  staff_name: 'Asha',
  customer_phone: '9800000001',
  customer_id: 'c1',
  parent_order_id: null,
  table_id: 't1',
  table_name: 'T1',
  section_name: 'Roof',
  source: 'QR',
  duplicate_of: 'o-first',
  covers: 0,
  kot_printed_at: KOT_AT,
  bill_printed_at: null,
  created_at: KOT_AT - 60000,
  gst_mode: 'PRE_DISCOUNT',
  crm_settled: 1,
};

const TWINS: Row = {
  id: 'o-twins',
  orderNumber: 7,
  orderType: 'DELIVERY',
  tokenNumber: '12.00',
  subtotal: 50,
  gstRate: 5,
  gstAmount: 2.5,
  discountAmount: 1.005,
  totalAmount: 51.495,
  discountType: 'FLAT',
  paymentMode: 'CASH',
  staffName: 'Ravi',
  tableName: 'T9',
  sectionName: 'Garden',
  parentOrderId: 'o-parent',
  createdAt: '2026-12-01T00:00:00.000Z', // read from the column alone
  kotPrintedAt: KOT_AT, // read from the column alone
  gstMode: 'POST_DISCOUNT',
  crmSettled: true,
};

const BOTH: Row = {
  id: 'o-both',
  order_number: 26121300005,
  orderNumber: 999,
  daily_seq: 3,
  dailySeq: 9,
  order_type: null,
  orderType: 'TAKEAWAY',
  status: 'PAID',
  table_name: 'A1',
  tableName: 'B2',
  payment_mode: 'UPI',
  paymentMode: 'CASH',
  covers: 4,
  created_at: '2026-12-13T07:00:00.000Z',
  bill_printed_at: KOT_AT,
  crm_settled: 0,
  crmSettled: true,
};

const MISSING: Row = { id: 'o-missing' };

const LINES: Row[] = [
  { id: 'l1', order_id: 'o-columns', menu_item_id: 'm1', name: 'Dal', price: 120, quantity: 3, kot_printed: 1, printed_quantity: null, notes: '', kot_status: 'READY' },
  { id: 'l2', order_id: 'o-columns', menu_item_id: 'm2', name: 'Roti', price: 20, quantity: 3, kot_printed: 0, printed_quantity: 2, notes: 'crisp', kot_status: null },
  { id: 'l3', order_id: 'o-twins', menuItemId: 'm3', name: 'Tea', price: 15, quantity: 2, kot_printed: 0, notes: null },
  { id: 'l4', order_id: 'o-twins', menu_item_id: 'm4', name: 'Lassi', price: 60, quantity: 2, kot_printed: false, printedQuantity: 1 },
];

const item = (fields: Row) => fields;

const SINGLE: Record<string, Row> = {
  'o-columns': {
    id: 'o-columns',
    orderNumber: 26121300042,
    dailySeq: 42,
    orderType: 'TAKEAWAY',
    tokenNumber: '12',
    status: 'BILLED',
    items: [
      item({ id: 'l1', menuItemId: 'm1', name: 'Dal', price: 120, quantity: 3, notes: '', printedQuantity: 3, kotPrinted: true }),
      item({ id: 'l2', menuItemId: 'm2', name: 'Roti', price: 20, quantity: 3, notes: 'crisp', printedQuantity: 2, kotPrinted: false }),
    ],
    subtotal: 100.46,
    gstRate: 5,
    gstAmount: 5.02,
    discountAmount: 0,
    totalAmount: 105.48,
    splitCashAmount: 50.13,
    splitUpiAmount: 0,
    discountType: 'PERCENT',
    discountReason: 'Regular',
    paymentMode: 'SPLIT_PAYMENT',
    staffId: 's1',
    staffName: 'Asha',
    customerPhone: '9800000001',
    customerId: 'c1',
    tableId: 't1',
    tableName: 'T1',
    sectionName: 'Roof',
    source: 'QR',
    duplicateOf: 'o-first',
    covers: 0,
    kotPrintedAt: new Date(KOT_AT).toISOString(),
    createdAt: new Date(KOT_AT - 60000).toISOString(),
    gstMode: 'PRE_DISCOUNT',
    crmSettled: true,
  },
  'o-twins': {
    id: 'o-twins',
    orderNumber: 7,
    dailySeq: 7,
    orderType: 'DINE_IN',
    tokenNumber: '12',
    status: undefined,
    items: [
      item({ id: 'l3', menuItemId: 'm3', name: 'Tea', price: 15, quantity: 2, printedQuantity: 0, kotPrinted: false }),
      item({ id: 'l4', menuItemId: 'm4', name: 'Lassi', price: 60, quantity: 2, printedQuantity: 1, kotPrinted: false }),
    ],
    subtotal: 50,
    gstRate: 5,
    gstAmount: 2.5,
    discountAmount: 1,
    totalAmount: 51.5,
    splitCashAmount: 0,
    splitUpiAmount: 0,
    discountType: 'FLAT',
    paymentMode: 'CASH',
    staffName: 'Ravi',
    tableName: 'T9',
    sectionName: 'Garden',
    parentOrderId: 'o-parent',
    createdAt: NOW_ISO,
    gstMode: 'POST_DISCOUNT',
    crmSettled: true,
  },
  'o-both': {
    id: 'o-both',
    orderNumber: 26121300005,
    dailySeq: 3,
    orderType: 'DINE_IN',
    status: 'PAID',
    items: [],
    subtotal: 0,
    gstRate: 0,
    gstAmount: 0,
    discountAmount: 0,
    totalAmount: 0,
    splitCashAmount: 0,
    splitUpiAmount: 0,
    paymentMode: 'UPI',
    tableName: 'A1',
    covers: 4,
    billPrintedAt: new Date(KOT_AT).toISOString(),
    createdAt: '2026-12-13T07:00:00.000Z',
    crmSettled: false,
  },
  'o-missing': {
    id: 'o-missing',
    orderNumber: 0,
    orderType: 'DINE_IN',
    status: undefined,
    items: [],
    subtotal: 0,
    gstRate: 0,
    gstAmount: 0,
    discountAmount: 0,
    totalAmount: 0,
    splitCashAmount: 0,
    splitUpiAmount: 0,
    createdAt: NOW_ISO,
    crmSettled: false,
  },
};

/** What the list mapper gives instead, field by field. */
const LIST: Record<string, Row> = {
  'o-columns': {
    ...without(SINGLE['o-columns'], ['splitCashAmount', 'splitUpiAmount', 'gstMode', 'crmSettled', 'covers']),
    items: [
      item({ id: 'l1', menuItemId: 'm1', name: 'Dal', price: 120, quantity: 3, printedQuantity: 3, kotPrinted: true, kotStatus: 'READY' }),
      item({ id: 'l2', menuItemId: 'm2', name: 'Roti', price: 20, quantity: 3, notes: 'crisp', printedQuantity: 2, kotPrinted: false, kotStatus: null }),
    ],
    subtotal: 100.456,
    totalAmount: 105.476,
    kotPrintedAt: KOT_AT,
  },
  'o-twins': {
    ...without(SINGLE['o-twins'], ['splitCashAmount', 'splitUpiAmount', 'gstMode', 'crmSettled']),
    orderType: 'DELIVERY',
    status: 'ACTIVE',
    items: [
      item({ id: 'l3', menuItemId: 'm3', name: 'Tea', price: 15, quantity: 2, printedQuantity: 0, kotPrinted: false, kotStatus: null }),
      item({ id: 'l4', menuItemId: 'm4', name: 'Lassi', price: 60, quantity: 2, printedQuantity: 1, kotPrinted: false, kotStatus: null }),
    ],
    discountAmount: 1.005,
    totalAmount: 51.495,
  },
  'o-both': {
    ...without(SINGLE['o-both'], ['splitCashAmount', 'splitUpiAmount', 'crmSettled']),
    orderType: 'TAKEAWAY',
    billPrintedAt: KOT_AT,
  },
  'o-missing': {
    ...without(SINGLE['o-missing'], ['splitCashAmount', 'splitUpiAmount', 'crmSettled']),
    status: 'ACTIVE',
  },
};

function without(row: Row, keys: string[]): Row {
  return Object.fromEntries(Object.entries(row).filter(([key]) => !keys.includes(key)));
}

/** Answers `order_items` queries on `order_id` (eq or in) from LINES. */
function answerLines(shell: FakeShell, lines: Row[] = LINES) {
  shell.on('db_query', (args) => {
    const where = ((args.options as { where?: Row[] }).where ?? []).find((c) => c.field === 'order_id');
    const ids = where?.operator === 'in' ? (where.value as string[]) : [where?.value];
    return lines.filter((line) => ids.includes(line.order_id));
  });
}

describe('order mappers', () => {
  let shell: FakeShell;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    shell = installFakeShell();
    answerLines(shell);
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    removeShell();
  });

  it.each(Object.keys(SINGLE))('mapOrderRecord maps %s field by field', async (id) => {
    const row = [COLUMNS, TWINS, BOTH, MISSING].find((r) => r.id === id)!;
    expect(await mapOrderRecord(row)).toStrictEqual(SINGLE[id]);
    expect(shell.argsOf('db_query')).toHaveLength(1);
  });

  it('mapOrderRecords maps every fixture field by field with one lines query', async () => {
    const orders = await mapOrderRecords([COLUMNS, TWINS, BOTH, MISSING]);
    expect(orders).toStrictEqual([LIST['o-columns'], LIST['o-twins'], LIST['o-both'], LIST['o-missing']]);
    expect(shell.argsOf('db_query')).toHaveLength(1);
  });

  it.each([
    ['a base plus 42 without daily_seq', { order_number: 26121300042 }, 42],
    ['a small number', { order_number: 7 }, 7],
    ['exactly 100000', { order_number: 100000 }, 100000],
    ['a day base alone', { order_number: 26121300000 }, 0],
    ['zero', { order_number: 0 }, undefined],
    ['negative', { order_number: -5 }, undefined],
    ['a stored sequence wins', { order_number: 26121300042, daily_seq: 5 }, 5],
    ['numeric text', { order_number: '26121300017' }, 17],
  ])('dailySeq of %s', async (_name, fields, dailySeq) => {
    const single = await mapOrderRecord({ id: 'o', ...fields });
    const [listed] = await mapOrderRecords([{ id: 'o', ...fields }]);
    expect(single.dailySeq).toBe(dailySeq);
    expect(listed.dailySeq).toBe(dailySeq);
  });

  it.each([
    [12.0, '12'],
    ['12.0', '12'],
    ['12.000', '12'],
    ['12.50', '12.50'],
    ['A-12', 'A-12'],
    [null, undefined],
  ])('token %j reads %j', async (stored, token) => {
    expect((await mapOrderRecord({ id: 'o', token_number: stored })).tokenNumber).toBe(token);
  });

  it.each([
    ['kot_printed 1 without a printed quantity', { quantity: 3, kot_printed: 1 }, 3, true],
    ['kot_printed true', { quantity: 3, kot_printed: true }, 3, true],
    ['a stored part', { quantity: 3, kot_printed: 0, printed_quantity: 2 }, 2, false],
    ['flagged with a stored part: all of it', { quantity: 3, kot_printed: 1, printed_quantity: 2 }, 3, true],
    ['flagged with the column left at 0: all of it', { quantity: 3, kot_printed: 1, printed_quantity: 0 }, 3, true],
    ['nothing printed', { quantity: 3, kot_printed: 0 }, 0, false],
    ['more printed than ordered', { quantity: 1, printed_quantity: 2 }, 2, true],
  ])('printed quantity: %s', async (_name, fields, printedQuantity, kotPrinted) => {
    answerLines(shell, [{ id: 'l', order_id: 'o', ...fields }]);
    const [line] = (await mapOrderRecord({ id: 'o' })).items;
    expect(line).toMatchObject({ printedQuantity, kotPrinted });
  });

  it('rejects a missing row and a row without a usable id', async () => {
    await expect(mapOrderRecord(null)).rejects.toThrow('[orderService] Cannot parse null or undefined order record');
    await expect(mapOrderRecord(undefined)).rejects.toThrow('[orderService] Cannot parse null or undefined order record');
    for (const row of [{}, { id: '' }, { id: 42 }, { id: null }]) {
      await expect(mapOrderRecord(row)).rejects.toThrow('[orderService] Order record has missing or invalid id');
    }
    expect(shell.argsOf('db_query')).toHaveLength(0);
  });

  it('leaves a bad row out of a list and logs it', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const orders = await mapOrderRecords([COLUMNS, null, { orderNumber: 5 }, { id: 'o-huge', created_at: 1e20 }, MISSING]);
    expect(orders.map((order) => order.id)).toEqual(['o-columns', 'o-missing']);
    expect(logged).toHaveBeenCalledTimes(3);
    for (const call of logged.mock.calls) expect(call[0]).toBe('[orderService] Failed to parse order in batch mapping:');
  });

  it('maps 200 rows with a single lines query', async () => {
    const rows = Array.from({ length: 200 }, (_, i) => ({ id: `o${i}`, order_number: 26121300001 + i }));
    answerLines(shell, [{ id: 'l', order_id: 'o150', name: 'Tea', price: 10, quantity: 1 }]);
    const orders = await mapOrderRecords(rows);
    expect(orders).toHaveLength(200);
    expect(orders[150].items).toHaveLength(1);
    expect(shell.argsOf('db_query')).toHaveLength(1);
    expect(await mapOrderRecords([])).toEqual([]);
    expect(shell.argsOf('db_query')).toHaveLength(1);
  });

  it('does not read the collection name of a database record as its table name', async () => {
    const record = new ModelRecord('orders', { id: 'o-record', table_name: null, order_number: 5 });
    expect((await mapOrderRecord(record)).tableName).toBeUndefined();
    expect((await mapOrderRecords([record]))[0].tableName).toBeUndefined();
  });
});
