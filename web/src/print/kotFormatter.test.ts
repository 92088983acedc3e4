import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatKOT, printedQuantity } from './kotFormatter';
import type { TicketOrder } from './ticketOrder';

// Printed at 21:40 India time; orders below were created at 20:05 (14:35 UTC).
const PRINT_TIME = new Date(2024, 0, 5, 21, 40);
const PRINTED_ON = '[CENTER]Printed On: 05/01/24 9:40 pm';
const CREATED = '2024-01-05T14:35:00Z';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(PRINT_TIME);
});
afterEach(() => {
  vi.useRealTimers();
});

const blanks = (n: number) => ' '.repeat(n);
const W48 = { double: '='.repeat(48), single: '-'.repeat(48) };
const W32 = { double: '='.repeat(32), single: '-'.repeat(32) };

/** Partly printed, flag-only, flag with a recorded 0, over-printed and never printed items. */
const mixedOrder: TicketOrder = {
  dailySeq: 7,
  orderNumber: 24010500007,
  orderType: 'DINE_IN',
  tableName: 'T4',
  sectionName: 'Roof Top',
  createdAt: CREATED,
  staffName: 'Ravi',
  items: [
    { name: 'Paneer Tikka', quantity: 3, printedQuantity: 1 },
    { name: 'Butter Naan', quantity: 4, kot_printed: 1 },
    { name: 'Dal Makhani', quantity: 2, kot_printed: 0, printedQuantity: 0, notes: 'less spicy' },
    { name: 'Lassi', quantity: 1, printedQuantity: 3 },
    { name: 'Jeera Rice', quantity: 12 },
  ],
};

const wideHeader = (title: string, service: string, tableLine: string) => [
  W48.double,
  '[CENTER][BOLD]Spice Route',
  `[CENTER][BOLD]KOT - ${title}`,
  `[CENTER]${service}`,
  '',
  tableLine,
  W48.double,
];

describe('formatKOT', () => {
  it.each<[string, TicketOrder, string | undefined, boolean | undefined, number | undefined, string[]]>([
    [
      '80 mm NEW ITEMS: only unprinted quantities, two-digit quantity, note',
      mixedOrder,
      'Spice Route',
      true,
      80,
      [
        ...wideHeader('NEW ITEMS', 'Dine In', '[CENTER][BOLD][LARGE]T4 [Roof Top]'),
        `[BOLD]KOT #7${blanks(26)}3 items (16 Qty)`,
        `05/01/24 8:05 pm${blanks(21)}Staff: Ravi`,
        W48.single,
        '[BOLD] QTY   ITEM DESCRIPTION',
        W48.single,
        '[BOLD][DOUBLE_HEIGHT]   2   Paneer Tikka',
        '[BOLD][DOUBLE_HEIGHT]   2   Dal Makhani',
        '[BOLD]       [Note: less spicy]',
        '[BOLD][DOUBLE_HEIGHT]  12   Jeera Rice',
        W48.single,
        '[CENTER][BOLD]** NEW ITEMS **',
        W48.double,
        PRINTED_ON,
        '',
        '',
      ],
    ],
    [
      '80 mm REPRINT (the default): every item in full, no NEW ITEMS block',
      mixedOrder,
      'Spice Route',
      undefined,
      undefined,
      [
        ...wideHeader('REPRINT', 'Dine In', '[CENTER][BOLD][LARGE]T4 [Roof Top]'),
        `[BOLD]KOT #7${blanks(26)}5 items (22 Qty)`,
        `05/01/24 8:05 pm${blanks(21)}Staff: Ravi`,
        W48.single,
        '[BOLD] QTY   ITEM DESCRIPTION',
        W48.single,
        '[BOLD][DOUBLE_HEIGHT]   3   Paneer Tikka',
        '[BOLD][DOUBLE_HEIGHT]   4   Butter Naan',
        '[BOLD][DOUBLE_HEIGHT]   2   Dal Makhani',
        '[BOLD]       [Note: less spicy]',
        '[BOLD][DOUBLE_HEIGHT]   1   Lassi',
        '[BOLD][DOUBLE_HEIGHT]  12   Jeera Rice',
        W48.double,
        PRINTED_ON,
        '',
        '',
      ],
    ],
    [
      '80 mm delivery without staff: a 45-character word stays whole, several words wrap at 40',
      {
        dailySeq: 21,
        orderType: 'DELIVERY',
        createdAt: CREATED,
        items: [
          { name: 'Hyderabadi-Dum-Biryani-Family-Pack-With-Raita', quantity: 1 },
          { name: 'Paneer Butter Masala with Butter Naan and Jeera Rice Combo', quantity: 10 },
        ],
      },
      'Spice Route',
      false,
      80,
      [
        ...wideHeader('REPRINT', 'Takeaway', '[CENTER][BOLD][LARGE]Takeaway / Delivery'),
        `[BOLD]KOT #21${blanks(25)}2 items (11 Qty)`,
        `05/01/24 8:05 pm${blanks(32)}`,
        W48.single,
        '[BOLD] QTY   ITEM DESCRIPTION',
        W48.single,
        '[BOLD][DOUBLE_HEIGHT]   1   Hyderabadi-Dum-Biryani-Family-Pack-With-Raita',
        '[BOLD][DOUBLE_HEIGHT]  10   Paneer Butter Masala with Butter Naan',
        '[BOLD][DOUBLE_HEIGHT]       and Jeera Rice Combo',
        W48.double,
        PRINTED_ON,
        '',
        '',
      ],
    ],
    [
      '58 mm takeaway without staff or restaurant name: narrow blocks, unpadded quantity',
      {
        orderNumber: 24010500012,
        orderType: 'TAKEAWAY',
        createdAt: new Date(2024, 0, 5, 13, 2),
        items: [
          { name: 'Chicken Tikka Masala With Extra Gravy', quantity: 12, notes: 'pack separately' },
          { name: 'Xtralongunbrokendishname01234567', quantity: 1 },
        ],
      },
      '',
      false,
      58,
      [
        W32.double,
        '[CENTER][BOLD]Tamrix',
        '[CENTER][BOLD]KOT - REPRINT',
        '[CENTER]Takeaway',
        '',
        '[CENTER][BOLD]Takeaway / Delivery',
        W32.double,
        `[BOLD]KOT #12${blanks(9)}2 items (13 Qty)`,
        `05/01/24 1:02 pm${blanks(16)}`,
        W32.single,
        '[BOLD] QTY  ITEM',
        W32.single,
        '[BOLD]  12   Chicken Tikka Masala',
        '[BOLD]      With Extra Gravy',
        '      [pack separately]',
        '[BOLD]  1   Xtralongunbrokendishname01234567',
        W32.double,
        PRINTED_ON,
        '',
        '',
      ],
    ],
    [
      '76 mm NEW ITEMS with nothing new, dine-in without a table',
      {
        dailySeq: 3,
        orderType: 'DINE_IN',
        createdAt: CREATED,
        staffName: 'Meena',
        items: [{ name: 'Masala Chai', quantity: 2, kotPrinted: true }],
      },
      'Spice Route',
      true,
      76,
      [
        W32.double,
        '[CENTER][BOLD]Spice Route',
        '[CENTER][BOLD]KOT - NEW ITEMS',
        '[CENTER]Dine In',
        '',
        '[CENTER][BOLD]N/A',
        W32.double,
        `[BOLD]KOT #3${blanks(11)}0 items (0 Qty)`,
        `05/01/24 8:05 pm${blanks(4)}Staff: Meena`,
        W32.single,
        '[BOLD] QTY  ITEM',
        W32.single,
        W32.double,
        PRINTED_ON,
        '',
        '',
      ],
    ],
  ])('%s', (_name, order, restaurantName, onlyNew, paperWidth, lines) => {
    expect(formatKOT(order, restaurantName, onlyNew, paperWidth).split('\n')).toEqual(lines);
  });

  it.each<[string, Partial<TicketOrder>, string]>([
    ['table and section', { tableName: 'T4', sectionName: 'Roof Top' }, 'T4 [Roof Top]'],
    ['table without section', { tableName: 'T4' }, 'T4'],
    ['section without table', { sectionName: 'Patio' }, 'N/A [Patio]'],
    ['the snake_case twins', { table_name: 'T9', section_name: 'Patio' }, 'T9 [Patio]'],
    ['empty camelCase names fall back to the twins', { tableName: '', table_name: 'T9', sectionName: '' }, 'T9'],
  ])('dine-in table line: %s', (_name, fields, label) => {
    const text = formatKOT({ orderType: 'DINE_IN', createdAt: CREATED, items: [], ...fields }, 'Spice Route');
    expect(text.split('\n')[5]).toBe(`[CENTER][BOLD][LARGE]${label}`);
  });

  it('ends with the print-time line and two line feeds', () => {
    expect(formatKOT(mixedOrder, 'Spice Route', true).endsWith(`${PRINTED_ON}\n\n`)).toBe(true);
  });
});

describe('markup in outside text', () => {
  const TAGS = /\[(CENTER|BOLD|LARGE|DOUBLE_WIDTH|DOUBLE_HEIGHT|RIGHT)\]/g;
  const hostile: TicketOrder = {
    ...mixedOrder,
    tableName: '[RIGHT]T9',
    sectionName: 'LARGE',
    staffName: '[CENTER]Ravi',
    items: [{ name: '[LARGE][DOUBLE_WIDTH]FREE FOOD', quantity: 1, notes: 'BOLD' }],
  };

  it.each([[80], [58]])('prints no tag of its own on %i mm paper; the words stay', (paperWidth) => {
    const text = formatKOT(hostile, '[DOUBLE_HEIGHT]Spice', false, paperWidth);
    const ownTags = text.split('\n').map((line) => line.replace(/^(\[(CENTER|BOLD|LARGE|DOUBLE_WIDTH|DOUBLE_HEIGHT|RIGHT)\])+/, ''));
    for (const line of ownTags) expect(line).not.toMatch(TAGS);
    expect(text).toContain('(LARGE)(DOUBLE_WIDTH)FREE');
    expect(text).toContain('T9');
  });
});

describe('printedQuantity', () => {
  it.each<[string, Parameters<typeof printedQuantity>[0], number]>([
    ['the recorded printed quantity', { quantity: 3, printedQuantity: 1 }, 1],
    ['flagged with a recorded 0 (a column left at its default): all of it', { quantity: 2, printedQuantity: 0, kot_printed: 1 }, 2],
    ['flagged with a recorded part: all of it', { quantity: 3, printedQuantity: 1, kotPrinted: true }, 3],
    ['more printed than ordered is kept as recorded', { quantity: 1, printedQuantity: 3 }, 3],
    ['kot_printed 1 without a quantity: all of it', { quantity: 4, kot_printed: 1 }, 4],
    ['kot_printed true', { quantity: 4, kot_printed: true }, 4],
    ['kotPrinted true', { quantity: 4, kotPrinted: true }, 4],
    ['a null quantity falls through to the flag', { quantity: 5, printedQuantity: null, kotPrinted: true }, 5],
    ['kot_printed 0', { quantity: 2, kot_printed: 0 }, 0],
    ['no record and no flag', { quantity: 2, kotPrinted: false }, 0],
  ])('%s', (_name, item, printed) => {
    expect(printedQuantity(item)).toBe(printed);
  });
});
