import { describe, expect, it } from 'vitest';
import { padBetween, printableText, wrapWords } from './ticketText';

describe('padBetween', () => {
  it.each([
    ['the BOLD tag takes no column', '[BOLD]KOT #7', '3 items', 20, '[BOLD]KOT #7       3 items'],
    ['every BOLD tag is discounted', '[BOLD]A[BOLD]', 'B', 4, '[BOLD]A[BOLD]  B'],
    ['any other tag counts as text', '[CENTER]Total', '9', 16, '[CENTER]Total  9'],
    ['an empty right side leaves blanks up to the width', 'Time', '', 10, 'Time      '],
    ['at least one blank when the texts overflow', 'Long left text', '12.00', 10, 'Long left text 12.00'],
    ['an exact fit', 'Sub Total', '9.00', 14, 'Sub Total 9.00'],
  ])('%s', (_name, left, right, width, line) => {
    expect(padBetween(left, right, width)).toBe(line);
  });
});

describe('wrapWords', () => {
  it.each([
    ['one word a line when two do not fit', 'Paneer Butter Masala', 10, ['Paneer', 'Butter', 'Masala']],
    ['a line may fill the width exactly', 'Dal Makhani Half', 16, ['Dal Makhani Half']],
    ['a word longer than the width stands alone, unbroken', 'Supercalifragilistic pie', 8, ['Supercalifragilistic', 'pie']],
    ['a long first word leaves no empty line before it', 'Supercalifragilistic', 5, ['Supercalifragilistic']],
    ['blanks inside a line are kept', 'Veg  Roll', 20, ['Veg  Roll']],
    ['blanks at a break are trimmed away', 'ab  cd', 3, ['ab', 'cd']],
    ['blanks only give no line', '   ', 5, []],
    ['an empty text gives no line', '', 10, []],
    ['an absent text gives no line', undefined, 10, []],
  ])('%s', (_name, text, width, lines) => {
    expect(wrapWords(text, width)).toEqual(lines);
  });
});

describe('printableText', () => {
  it.each([
    ['ESC', '\u001b'],
    ['GS', '\u001d'],
    ['NUL', '\u0000'],
    ['CR', '\r'],
    ['LF', '\n'],
    ['TAB', '\t'],
    ['US', '\u001f'],
    ['DEL', '\u007f'],
  ])('%s becomes one blank', (_name, control) => {
    expect(printableText(`Pa${control}neer${control}${control}`)).toBe('Pa neer  ');
  });

  it('keeps printable and non-ASCII text, and gives "" for absent values', () => {
    expect(printableText('Crème brûlée ₹ ~')).toBe('Crème brûlée ₹ ~');
    expect(printableText(undefined)).toBe('');
    expect(printableText(null)).toBe('');
    expect(printableText(42)).toBe('42');
  });

  it('turns square brackets into round ones, so a layout tag typed as text prints as words', () => {
    expect(printableText('[LARGE][DOUBLE_WIDTH]FREE FOOD [2 pcs]')).toBe('(LARGE)(DOUBLE_WIDTH)FREE FOOD (2 pcs)');
  });
});
