// Order text must never reach the printer as a command: every control character inside an outside
// value prints as a blank, and the ticket around it keeps its lines and widths.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatBill, type BillOrder } from './billFormatter';
import { formatKOT } from './kotFormatter';
import { formatZReport, type ZReportData } from './zReportFormatter';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2024, 0, 5, 21, 40));
});
afterEach(() => {
  vi.useRealTimers();
});

const CONTROLS = [
  ['ESC', '\u001b'],
  ['GS', '\u001d'],
  ['NUL', '\u0000'],
  ['CR', '\r'],
  ['LF', '\n'],
  ['DEL', '\u007f'],
] as const;

/** Every value from outside carries `c` once. */
const orderWith = (c: string): BillOrder => ({
  dailySeq: 7,
  orderType: 'DINE_IN',
  tableName: `T${c}4`,
  sectionName: `Roof${c}Top`,
  createdAt: '2024-01-05T14:35:00Z',
  staffName: `Ra${c}vi`,
  customerName: `As${c}ha`,
  customerPhone: `98450${c}12345`,
  paymentMode: `CA${c}SH`,
  items: [
    { name: `Paneer${c}Tikka Masala with extra butter`, quantity: 2, price: 240, notes: `no${c}onion` },
    { name: 'Butter Naan', quantity: 3, price: 45 },
  ],
  subtotal: 615,
  totalAmount: 615,
});
const restaurantWith = (c: string) => ({ name: `Spice${c}Route`, address: `12 MG${c}Road`, gstNumber: `29AB${c}CDE` });

const zReportWith = (c: string): ZReportData => ({
  restaurantName: `Spice${c}Route`,
  date: new Date(2024, 0, 5),
  shiftStart: '00:00',
  shiftEnd: '23:59',
  totalRevenue: 615,
  totalOrders: 1,
  avgOrderValue: 615,
  cashRevenue: 615,
  upiRevenue: 0,
  cardRevenue: 0,
  gstCollected: 0,
  discountTotal: 0,
  topItems: [{ name: `Paneer${c}Tikka`, quantity: 2, revenue: 480 }],
  categoryBreakdown: [{ category: `Main${c}Course`, orders: 2, revenue: 480 }],
});

/** Control characters other than the line feeds the formatters write themselves. */
const STRAY_CONTROL = /[\u0000-\u0009\u000b-\u001f\u007f]/;

describe.each(CONTROLS)('%s inside order text', (_name, control) => {
  it.each([80, 58])('KOT at %d mm: a blank in its place, every line as with a blank', (paperWidth) => {
    const text = formatKOT(orderWith(control), `Spice${control}Route`, false, paperWidth);
    expect(text).toBe(formatKOT(orderWith(' '), 'Spice Route', false, paperWidth));
    expect(text).not.toMatch(STRAY_CONTROL);
    expect(text).toContain('Paneer Tikka Masala');
    expect(text).toContain('no onion');
  });

  it.each([80, 58])('bill at %d mm: a blank in its place, every line as with a blank', (paperWidth) => {
    const options = { checkoutNotes: `Ring${control}the bell` };
    const text = formatBill(orderWith(control), restaurantWith(control), paperWidth, options);
    expect(text).toBe(formatBill(orderWith(' '), restaurantWith(' '), paperWidth, { checkoutNotes: 'Ring the bell' }));
    expect(text).not.toMatch(STRAY_CONTROL);
    expect(text).toContain('Customer: As ha (98450 12345)');
  });

  it('Z-report: a blank in its place, every line as with a blank', () => {
    const text = formatZReport(zReportWith(control));
    expect(text).toBe(formatZReport(zReportWith(' ')));
    expect(text).not.toMatch(STRAY_CONTROL);
  });
});
