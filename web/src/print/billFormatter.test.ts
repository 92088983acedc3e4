import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  formatBill,
  halfRateText,
  splitGst,
  type BillFormatOptions,
  type BillOrder,
  type RestaurantHeader,
} from './billFormatter';

// Orders below were created at 20:05 India time (14:35 UTC); the bill itself prints no clock time.
const CREATED = '2024-01-05T14:35:00Z';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2024, 0, 5, 21, 40));
});
afterEach(() => {
  vi.useRealTimers();
});

const blanks = (n: number) => ' '.repeat(n);
const W48 = { double: '='.repeat(48), single: '-'.repeat(48) };
const W32 = { double: '='.repeat(32), single: '-'.repeat(32) };
const WIDE_TABLE_HEADER = `[BOLD]Name${blanks(18)}   Qty    Rate      Amount`;
const NARROW_TABLE_HEADER = `[BOLD]Name${blanks(12)} Qty      Amount`;
const CLOSING = ['', '[CENTER][BOLD]Thank You!', '[CENTER][BOLD]Visit Again!'];

const spiceRoute: RestaurantHeader = {
  name: 'Spice Route',
  address: '12 MG Road, Bengaluru',
  gstNumber: '29ABCDE1234F1Z5',
};

describe('formatBill', () => {
  it.each<[string, BillOrder, RestaurantHeader, number | undefined, BillFormatOptions | undefined, string[]]>([
    [
      '80 mm dine-in cash bill, GST halves on odd cents, no customer',
      {
        dailySeq: 7,
        orderType: 'DINE_IN',
        tableName: 'T4',
        sectionName: 'Roof Top',
        createdAt: CREATED,
        staffName: 'Ravi',
        items: [
          { name: 'Paneer Tikka', quantity: 2, price: 240 },
          { name: 'Butter Naan', quantity: 3, price: 45 },
        ],
        subtotal: 615,
        gstAmount: 30.75,
        gstRate: 5,
        totalAmount: 645.75,
        paymentMode: 'CASH',
      },
      spiceRoute,
      undefined,
      undefined,
      [
        W48.double,
        '[CENTER][BOLD][DOUBLE_WIDTH]Spice Route',
        '[CENTER]12 MG Road, Bengaluru',
        '[CENTER][BOLD]GSTIN: 29ABCDE1234F1Z5',
        W48.double,
        '[CENTER][BOLD]Tax Invoice',
        '[CENTER]Dine In',
        '',
        '[CENTER][BOLD][LARGE]T4 [Roof Top]',
        W48.double,
        `[BOLD]Invoice #7${blanks(23)}2 items (5 Qty)`,
        `05/01/24 8:05 pm${blanks(21)}Staff: Ravi`,
        W48.single,
        WIDE_TABLE_HEADER,
        W48.single,
        `Paneer Tikka${blanks(10)}     2  240.00      480.00`,
        `Butter Naan${blanks(11)}     3   45.00      135.00`,
        W48.single,
        `Sub Total${blanks(33)}615.00`,
        `CGST (2.5%)${blanks(32)}15.38`,
        `SGST (2.5%)${blanks(32)}15.37`,
        W48.single,
        `[BOLD]Bill Total${blanks(32)}645.75`,
        W48.single,
        '[BOLD]Payment Summary',
        `CASH${blanks(38)}645.75`,
        `Balance${blanks(37)}0.00`,
        ...CLOSING,
        W48.single,
        '[CENTER]Powered by Tamrix',
        '',
        '',
      ],
    ],
    [
      '80 mm reprint: GSTIN "N/A", customer of the order, discount, cash received, a price overflowing its column',
      {
        dailySeq: 15,
        orderType: 'DINE_IN',
        tableName: 'T2',
        createdAt: CREATED,
        staffName: 'Ravi',
        customerName: 'Asha',
        customerPhone: '9876543210',
        items: [{ name: 'Chicken Tikka Masala Special', quantity: 1, price: 100000 }],
        subtotal: 100000,
        discountAmount: 50,
        gstAmount: 0,
        gstRate: 5,
        totalAmount: 99950,
        paymentMode: 'UPI',
      },
      { name: 'The Grand Spice Route Family Restaurant', address: '', gstNumber: 'N/A' },
      80,
      { isReprint: true, paymentMode: 'CASH', amountReceived: 100000, changeReturn: 50 },
      [
        W48.double,
        '[CENTER][BOLD][DOUBLE_WIDTH]The Grand Spice Route',
        '[CENTER][BOLD][DOUBLE_WIDTH]Family Restaurant',
        W48.double,
        '[CENTER][BOLD]Invoice (Reprint)',
        '[CENTER]Dine In',
        '[CENTER][BOLD]**Reprint**',
        '',
        '[CENTER][BOLD][LARGE]T2',
        W48.double,
        `[BOLD]Invoice (Reprint) #15${blanks(12)}1 items (1 Qty)`,
        `05/01/24 8:05 pm${blanks(21)}Staff: Ravi`,
        W48.single,
        'Customer: Asha (9876543210)',
        W48.single,
        WIDE_TABLE_HEADER,
        W48.single,
        'Chicken Tikka Masala       1100000.00   100000.00',
        `Special${blanks(41)}`,
        W48.single,
        `Sub Total${blanks(30)}100000.00`,
        `Discount${blanks(34)}-50.00`,
        W48.single,
        `[BOLD]Bill Total${blanks(30)}99950.00`,
        W48.single,
        '[BOLD]Payment Summary',
        `CASH${blanks(36)}99950.00`,
        `Amount Received${blanks(24)}100000.00`,
        `[BOLD]Balance${blanks(36)}50.00`,
        ...CLOSING,
        W48.single,
        '[CENTER]Powered by Tamrix',
        '',
        '',
      ],
    ],
    [
      '58 mm takeaway: snake_case amounts, no rate, split with amounts, customer phone only, notes',
      {
        orderNumber: 24010500009,
        orderType: 'TAKEAWAY',
        createdAt: CREATED,
        items: [
          { name: 'Veg Hakka Noodles Large Bowl', quantity: 2, price: 180 },
          { name: 'Masala Chai', quantity: 10, price: 20 },
        ],
        sub_total: 560,
        gst_amount: 28,
        total_amount: 588,
      },
      { name: 'Spice Route', address: '12 MG Road, Indiranagar, Bengaluru 560038', gstNumber: '' },
      58,
      {
        paymentMode: 'SPLIT',
        splitCashAmount: 300,
        splitUpiAmount: 288,
        customerPhone: '9876543210',
        checkoutNotes: 'Extra napkins and cutlery please, deliver to gate 2',
      },
      [
        W32.double,
        '[CENTER][BOLD]Spice Route',
        '[CENTER]12 MG Road, Indiranagar,',
        '[CENTER]Bengaluru 560038',
        W32.double,
        '[CENTER][BOLD]Tax Invoice',
        '[CENTER]Takeaway',
        '',
        '[CENTER][BOLD]Takeaway / Delivery',
        W32.double,
        `[BOLD]Invoice #9${blanks(6)}2 items (12 Qty)`,
        `05/01/24 8:05 pm${blanks(16)}`,
        W32.single,
        'Customer: 9876543210',
        W32.single,
        NARROW_TABLE_HEADER,
        W32.single,
        `Veg Hakka${blanks(7)}   2      360.00`,
        `Noodles Large${blanks(19)}`,
        `Bowl${blanks(28)}`,
        `Masala Chai${blanks(5)}  10      200.00`,
        W32.single,
        `Sub Total${blanks(17)}560.00`,
        `CGST (2.5%)${blanks(16)}14.00`,
        `SGST (2.5%)${blanks(16)}14.00`,
        W32.single,
        `[BOLD]Bill Total${blanks(16)}588.00`,
        W32.single,
        '[BOLD]Payment Summary',
        `Cash${blanks(22)}300.00`,
        `UPI / Card${blanks(16)}288.00`,
        `Balance${blanks(21)}0.00`,
        ...CLOSING,
        W32.single,
        '[BOLD]Notes:',
        'Extra napkins and cutlery',
        'please, deliver to gate 2',
        W32.single,
        '[CENTER]Powered by Tamrix',
        '',
        '',
      ],
    ],
    [
      '58 mm dine-in reprint without a table: split mode of the order without amounts, customer name only, received and balance',
      {
        dailySeq: 4,
        orderType: 'DINE_IN',
        createdAt: CREATED,
        staffName: 'Meena',
        items: [{ name: 'Masala Dosa', quantity: 2, price: 90 }],
        subtotal: 180,
        gstAmount: 32.4,
        gstRate: 18,
        totalAmount: 212.4,
        paymentMode: 'SPLIT_PAYMENT',
      },
      { name: '', address: '', gstNumber: 'N/A' },
      58,
      { isReprint: true, customerName: 'Asha', amountReceived: 500, changeReturn: 287.6 },
      [
        W32.double,
        '[CENTER][BOLD]Tamrix',
        W32.double,
        '[CENTER][BOLD]Invoice (Reprint)',
        '[CENTER]Dine In',
        '[CENTER][BOLD]**Reprint**',
        '',
        '[CENTER][BOLD]N/A',
        W32.double,
        '[BOLD]Invoice (Reprint) #4 1 items (2 Qty)',
        `05/01/24 8:05 pm${blanks(4)}Staff: Meena`,
        W32.single,
        'Customer: Asha',
        W32.single,
        NARROW_TABLE_HEADER,
        W32.single,
        `Masala Dosa${blanks(5)}   2      180.00`,
        W32.single,
        `Sub Total${blanks(17)}180.00`,
        `CGST (9%)${blanks(18)}16.20`,
        `SGST (9%)${blanks(18)}16.20`,
        W32.single,
        `[BOLD]Bill Total${blanks(16)}212.40`,
        W32.single,
        '[BOLD]Payment Summary',
        `Cash${blanks(24)}0.00`,
        `UPI / Card${blanks(18)}0.00`,
        `Amount Received${blanks(11)}500.00`,
        `[BOLD]Balance${blanks(19)}287.60`,
        ...CLOSING,
        W32.single,
        '[CENTER]Powered by Tamrix',
        '',
        '',
      ],
    ],
  ])('%s', (_name, order, restaurant, paperWidth, options, lines) => {
    expect(formatBill(order, restaurant, paperWidth, options).split('\n')).toEqual(lines);
  });

  const plainOrder: BillOrder = { dailySeq: 1, orderType: 'TAKEAWAY', createdAt: CREATED, items: [] };
  const linesOf = (order: BillOrder, options: BillFormatOptions = {}) =>
    formatBill({ ...plainOrder, ...order }, spiceRoute, 80, options).split('\n');

  const asha = { customerName: 'Asha', customerPhone: '98450' };
  it.each<[string, Partial<BillOrder>, BillFormatOptions, string | undefined]>([
    ['name and phone of the order', asha, {}, 'Customer: Asha (98450)'],
    ['name only', { customerName: 'Asha' }, {}, 'Customer: Asha'],
    ['phone only', { customerPhone: '98450' }, {}, 'Customer: 98450'],
    ['the options win over the order', asha, { customerName: 'Vikram', customerPhone: '99000' }, 'Customer: Vikram (99000)'],
    ['each field falls back on its own', asha, { customerName: 'Vikram' }, 'Customer: Vikram (98450)'],
    ['no customer: no line', {}, {}, undefined],
  ])('customer line: %s', (_name, order, options, customerLine) => {
    const lines = linesOf(order as BillOrder, options);
    expect(lines.find((line) => line.startsWith('Customer:'))).toBe(customerLine);
    // The line comes with its own rule, so the rule count tells whether it is there.
    expect(lines.filter((line) => line === W48.single)).toHaveLength(customerLine ? 7 : 6);
  });

  it.each<[string, Partial<BillOrder>, string[]]>([
    [
      'a 0 in the first name wins over its twin',
      { subtotal: 0, sub_total: 99, totalAmount: 0, total_amount: 50 },
      [`Sub Total${blanks(35)}0.00`, `[BOLD]Bill Total${blanks(34)}0.00`],
    ],
    [
      'null falls through to the next name',
      { subtotal: null, sub_total: 99, totalAmount: null, total: 12.5, total_amount: 50 },
      [`Sub Total${blanks(34)}99.00`, `[BOLD]Bill Total${blanks(33)}12.50`],
    ],
    ['the discount twin', { discount: 20 }, [`Discount${blanks(34)}-20.00`]],
    [
      'a rate of 0 is printed as 0, not the default',
      { gstAmount: 10, gstRate: 0, gst_rate: 18 },
      [`CGST (0%)${blanks(35)}5.00`],
    ],
    [
      'the rate twin and the GST amount twin',
      { gst_amount: 10, gst_rate: 12 },
      [`CGST (6%)${blanks(35)}5.00`, `SGST (6%)${blanks(35)}5.00`],
    ],
  ])('amount fields: %s', (_name, order, expectedLines) => {
    const lines = linesOf(order as BillOrder);
    for (const line of expectedLines) expect(lines).toContain(line);
  });

  it('an unpaid order pays nothing: "UNPAID" with the total', () => {
    expect(linesOf({ ...plainOrder, totalAmount: 420 })).toContain(`UNPAID${blanks(36)}420.00`);
  });

  it('a second payment of an order prints as that, never as a second tax invoice under its number', () => {
    for (const isReprint of [false, true]) {
      const lines = formatBill({ ...plainOrder, dailySeq: 4, duplicateOf: 'order-4' }, spiceRoute, 80, { isReprint }).split('\n');
      expect(lines).toContain('[CENTER][BOLD]Second payment of #4');
      expect(lines.some((line) => line.startsWith('[BOLD]Second payment of #4 '))).toBe(true);
      expect(lines.filter((line) => /Invoice/.test(line))).toEqual([]);
    }
  });
});

describe('GST split', () => {
  it.each([
    [0.25, 0.13, 0.12],
    [10.51, 5.26, 5.25],
    [30.75, 15.38, 15.37],
    [32.4, 16.2, 16.2],
    [0.01, 0.01, 0],
  ])('%f splits into CGST %f and SGST %f', (gst, cgst, sgst) => {
    expect(splitGst(gst)).toEqual({ cgst, sgst });
  });

  it.each([
    [5, '2.5'],
    [18, '9'],
    [12, '6'],
    [0.5, '0.25'],
    [0, '0'],
  ])('half of rate %d prints as %s', (rate, text) => {
    expect(halfRateText(rate)).toBe(text);
  });
});
