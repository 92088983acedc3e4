/*
 * How much of an order line the kitchen has, by one rule for every screen, ticket and copy: the
 * line's printed quantity when it is a number, or all of its quantity when it is flagged printed,
 * whichever is more. A line flagged printed without a printed quantity (the kitchen display's Prep,
 * a terminal that sends only the flag, a column left at its default) counts as printed in full.
 *
 * The kitchen's state is the shop's: a copy of a line from another terminal, the cloud or the hub
 * never lowers what this terminal knows was sent, so a dish is never cooked twice.
 *
 * Lines come as stored rows (`printed_quantity`, `kot_printed`), as records (`printedQuantity`,
 * `kotPrinted`) or with both; the column's spelling is read first.
 */

interface KitchenFields {
  quantity?: unknown;
  printed_quantity?: unknown;
  printedQuantity?: unknown;
  kot_printed?: unknown;
  kotPrinted?: unknown;
}

/** A line record or a stored row: the fields above are read from it. */
export type KitchenMarked = KitchenFields | Readonly<Record<string, unknown>>;

/** The marks a line is stored with. */
export interface KitchenMarks {
  printed_quantity: number;
  kot_printed: 0 | 1;
}

const isMissing = (value: unknown) => value === undefined || value === null;

/** A number, or a numeric text; anything else is none. */
function numberOf(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? value : undefined;
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Number(value);
    return Number.isFinite(parsed) ? parsed : undefined;
  }
  return undefined;
}

function isFlagged(value: unknown): boolean {
  if (value === true || value === 'true') return true;
  const number = numberOf(value);
  return number !== undefined && number !== 0;
}

const fieldsOf = (line: KitchenMarked | null | undefined): KitchenFields => line ?? {};

const quantityOf = (line: KitchenMarked | null | undefined) => numberOf(fieldsOf(line).quantity);

/** How many of the line's quantity the kitchen has. */
export function kitchenQuantity(line: KitchenMarked): number {
  const { printed_quantity, printedQuantity, kot_printed, kotPrinted } = fieldsOf(line);
  const printed = numberOf(isMissing(printed_quantity) ? printedQuantity : printed_quantity) ?? 0;
  const whole = isFlagged(isMissing(kot_printed) ? kotPrinted : kot_printed) ? (quantityOf(line) ?? 0) : 0;
  return Math.max(0, printed, whole);
}

/** Whether the kitchen has all of the line. */
export const isSentInFull = (line: KitchenMarked): boolean => kitchenQuantity(line) >= (quantityOf(line) ?? 0);

/** How much of the line is still to go to the kitchen; never negative. */
export const unsentQuantity = (line: KitchenMarked): number => Math.max(0, (quantityOf(line) ?? 0) - kitchenQuantity(line));

/**
 * The marks of a copy of a line as it is stored: over the line held here (`held`, none for a new
 * line) the most either copy says the kitchen has, flagged printed when that covers the quantity
 * the copy brings (the held one when the copy carries none).
 */
export function kitchenMarksOfCopy(held: KitchenMarked | null | undefined, copy: KitchenMarked): KitchenMarks {
  const quantity = quantityOf(copy) ?? quantityOf(held) ?? 0;
  const printed = Math.max(held ? kitchenQuantity(held) : 0, kitchenQuantity({ ...copy, quantity }));
  return { printed_quantity: printed, kot_printed: printed >= quantity ? 1 : 0 };
}
