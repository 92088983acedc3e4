/*
 * Line building shared by the KOT and the bill: columns, rules, word wrapping, and the one guard
 * that keeps order text from reaching the printer as commands or as layout tags.
 *
 * Widths count UTF-16 code units (String.length), which is what the printer's column count
 * means for the ASCII the renderer finally sends.
 */

/** Tickets use 48 columns on 80 mm paper and 32 on every other width. */
export function ticketWidth(paperWidth: number): number {
  return paperWidth === 80 ? 48 : 32;
}

export const doubleRule = (width: number) => '='.repeat(width);
export const singleRule = (width: number) => '-'.repeat(width);

/** An amount with two decimals: the stored value rounded, a tie upwards. */
export const formatAmount = (value: number) => value.toFixed(2);

/** C0 control characters (CR and LF included) and DEL. */
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f]/g;

/** The layout tags the printer's renderer obeys anywhere in a line. */
export const MARKUP_TAG_NAMES = ['CENTER', 'BOLD', 'LARGE', 'DOUBLE_WIDTH', 'DOUBLE_HEIGHT', 'RIGHT'] as const;

/**
 * A value from outside (a name, a note, a table) as ticket text: every control character becomes
 * a blank and every square bracket a round one. The printer passes control bytes straight
 * through, so an ESC or GS inside an item name would otherwise run as a printer command, and a
 * line feed would start a line of its own; a "[LARGE]" typed into a note would print the line
 * double size. One character for one keeps every width the same and the words as typed. Absent
 * values become the empty text.
 */
export function printableText(value: unknown): string {
  if (value === undefined || value === null) return '';
  return String(value).replace(CONTROL_CHARACTERS, ' ').replaceAll('[', '(').replaceAll(']', ')');
}

/** Outside text shown in brackets; round ones where the brackets would make a layout tag of it. */
export function bracketed(text: string): string {
  return (MARKUP_TAG_NAMES as readonly string[]).includes(text) ? `(${text})` : `[${text}]`;
}

const BOLD_TAG = '[BOLD]';

/**
 * `left`, blanks, `right`, filling `width`; never fewer than one blank. Only "[BOLD]" in `left`
 * is discounted (the formatters put no other tag there); an empty `right` leaves trailing blanks.
 */
export function padBetween(left: string, right: string, width: number): string {
  const visibleLeft = left.replaceAll(BOLD_TAG, '').length;
  const blanks = Math.max(1, width - visibleLeft - right.length);
  return left + ' '.repeat(blanks) + right;
}

/**
 * Greedy word wrap at single blanks. A word longer than `width` stands alone on its own line and
 * is not broken; runs of blanks inside a line are kept; an empty text gives no lines.
 */
export function wrapWords(text: string | null | undefined, width: number): string[] {
  if (!text) return [];
  const lines: string[] = [];
  let current = '';
  const close = () => {
    const line = current.trim();
    if (line) lines.push(line);
  };
  for (const word of text.split(' ')) {
    if ((current + word).length > width) {
      close();
      current = `${word} `;
    } else {
      current += `${word} `;
    }
  }
  close();
  return lines;
}
