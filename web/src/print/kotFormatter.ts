/*
 * The kitchen order ticket (KOT) as printer markup: a pure function of the order and the clock.
 *
 * A NEW ITEMS ticket lists only what the kitchen has not been sent yet; a REPRINT lists every
 * item in full. The printer store prints the text, and the print queue keeps it unchanged when
 * printing fails.
 */
import { formatDateTime, formatOrderNumber } from '../shell/kit/formatting';
import { kitchenQuantity, unsentQuantity } from '../model/kitchenMarks';
import { isDineIn, serviceLabel, tableLabel, TAKEAWAY_HEADING, type TicketItem, type TicketOrder } from './ticketOrder';
import { bracketed, doubleRule, padBetween, printableText, singleRule, ticketWidth, wrapWords } from './ticketText';

/** How much of an item the kitchen already has, by the shop's one rule; the printer store marks items by it. */
export function printedQuantity(item: TicketItem): number {
  return kitchenQuantity(item);
}

/** Never negative: a quantity lowered after printing leaves nothing new. */
export function unprintedQuantity(item: TicketItem): number {
  return unsentQuantity(item);
}

function selectItems(items: TicketItem[], onlyNew: boolean): TicketItem[] {
  if (!onlyNew) return items;
  return items.map((item) => ({ ...item, quantity: unprintedQuantity(item) })).filter((item) => item.quantity > 0);
}

/** Wide (80 mm) block: large quantity column, name wrapped at 40, continuation lines in column 8. */
function wideItemLines(item: TicketItem): string[] {
  const tag = '[BOLD][DOUBLE_HEIGHT]';
  const [first = '', ...rest] = wrapWords(printableText(item.name), 40);
  const lines = [`${tag}  ${String(item.quantity).padStart(2)}   ${first}`];
  for (const line of rest) lines.push(`${tag}       ${line}`);
  if (item.notes) lines.push(`[BOLD]       [Note: ${printableText(item.notes)}]`);
  return lines;
}

/** Narrow block: name wrapped at 24, notes untagged in brackets. */
function narrowItemLines(item: TicketItem): string[] {
  const [first = '', ...rest] = wrapWords(printableText(item.name), 24);
  const lines = [`[BOLD]  ${item.quantity}   ${first}`];
  for (const line of rest) lines.push(`[BOLD]      ${line}`);
  if (item.notes) lines.push(`      ${bracketed(printableText(item.notes))}`);
  return lines;
}

export function formatKOT(order: TicketOrder, restaurantName?: string | null, onlyNew = false, paperWidth = 80): string {
  const wide = paperWidth === 80;
  const width = ticketWidth(paperWidth);
  const items = selectItems(order.items ?? [], onlyNew);
  const quantity = items.reduce((sum, item) => sum + item.quantity, 0);
  const staffName = printableText(order.staffName);
  const headingTag = wide ? '[CENTER][BOLD][LARGE]' : '[CENTER][BOLD]';

  const lines = [
    doubleRule(width),
    `[CENTER][BOLD]${printableText(restaurantName) || 'Tamrix'}`,
    `[CENTER][BOLD]KOT - ${onlyNew ? 'NEW ITEMS' : 'REPRINT'}`,
    `[CENTER]${serviceLabel(order)}`,
    '',
    headingTag + (isDineIn(order) ? tableLabel(order) : TAKEAWAY_HEADING),
    doubleRule(width),
    padBetween(`[BOLD]KOT ${formatOrderNumber(order)}`, `${items.length} items (${quantity} Qty)`, width),
    padBetween(formatDateTime(order.createdAt), staffName ? `Staff: ${staffName}` : '', width),
    singleRule(width),
    wide ? '[BOLD] QTY   ITEM DESCRIPTION' : '[BOLD] QTY  ITEM',
    singleRule(width),
  ];
  for (const item of items) lines.push(...(wide ? wideItemLines(item) : narrowItemLines(item)));
  if (onlyNew && items.length > 0) lines.push(singleRule(width), '[CENTER][BOLD]** NEW ITEMS **');
  lines.push(doubleRule(width), `[CENTER]Printed On: ${formatDateTime(new Date())}`, '', '');
  return lines.join('\n');
}
