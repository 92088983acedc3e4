/*
 * The largest figures a cashier can enter, and the checks every service runs on typed numbers
 * before they are stored: a quantity or amount outside these bounds, or text that is not a plain
 * number, is refused with a message naming the field instead of being stored as 1e20, Infinity,
 * NULL or 0.
 */

/** Most of one dish on one line. */
export const MAX_LINE_QUANTITY = 9_999;
/** ₹1 crore: the most any price, payment, cost or count of stock may be. */
export const MAX_AMOUNT = 1_00_00_000;

const PLAIN_NUMBER = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)\s*$/;

/** A typed amount as a number, or null when the text is not a plain decimal number. Empty text is 0. */
export function parseTypedAmount(text: string): number | null {
  if (text.trim() === '') return 0;
  if (!PLAIN_NUMBER.test(text)) return null;
  return Number(text);
}

function describe(value: unknown): string {
  return typeof value === 'number' || typeof value === 'string' ? String(value) : typeof value;
}

/** Refuses a value that is not a finite number from 0 to `max`; answers the number. */
export function checkBounded(value: unknown, field: string, max = MAX_AMOUNT): number {
  const number = typeof value === 'string' ? parseTypedAmount(value) : typeof value === 'number' ? value : null;
  if (number === null || !Number.isFinite(number)) throw new Error(`${field} must be a number (got "${describe(value)}").`);
  if (number < 0) throw new Error(`${field} cannot be negative.`);
  if (number > max) throw new Error(`${field} cannot be more than ${max.toLocaleString('en-IN')}.`);
  return number;
}

/** A line's quantity and price as an order stores them. */
export function checkLineFigures(line: { name?: unknown; quantity: unknown; price: unknown }): void {
  const label = typeof line.name === 'string' && line.name !== '' ? ` of "${line.name}"` : '';
  checkBounded(line.quantity, `Quantity${label}`, MAX_LINE_QUANTITY);
  checkBounded(line.price, `Price${label}`);
}
