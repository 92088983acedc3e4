/*
 * What a cashier is told when two terminals settled, or changed, the same order between exchanges
 * with the LAN hub. A stale change of a bill the other terminal had already settled never reaches
 * that bill: the hub keeps the paid copy (which this terminal takes back at its next pull) and the
 * push's answer names the lines ("paidLinesKept"). An order paid on both terminals keeps both
 * payments: the hub records the second as an order of its own marked `duplicate_of` the first.
 * The two cashiers who took them are told once, each on her own terminal (a payment's `settled_by`
 * names it): the one whose payment became the record hands it back, the other is told she does.
 * A terminal that took neither payment says nothing. A dish moved to a bill that was paid, and billed
 * as well by another terminal's settle of its first bill, stays on both (the hub copies it onto the
 * second settle's bill): the two cashiers are told the same way. A second hand-back of one record is refused by
 * the hub, and the cashier who tried is told who already handed it back. A cancel or void of an
 * order another terminal had already paid never undoes the payment: the cashier who cancelled is
 * told, on her own terminal.
 *
 * Reads `orders` and `order_items` through the data bridge and web storage
 * "tamrix.announced_paid_twice" (the records this terminal has told of); shows `showCustomAlert`.
 */
import { database, getActiveRestaurantId } from '../shell/bridge/dbBridge';
import { showCustomAlert, useAlertStore } from '../shell/kit/alertStore';
import { formatOrderNumber } from '../shell/kit/formatting';
import { placeholders } from './syncQueue';
import { cashierOf, namesThisTerminal, terminalOf } from './terminalIdentity';

export const PAID_TWICE_TITLE = 'Order Paid Twice';
export const PAID_COPY_KEPT_TITLE = 'Bill Already Settled';
export const ANNOUNCED_PAID_TWICE_KEY = 'tamrix.announced_paid_twice';

type Row = Record<string, unknown>;

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));
const rupees = (value: unknown) => `₹${(Number(value) || 0).toFixed(2)}`;
const payment = (total: unknown, mode: unknown, by: unknown) =>
  `${rupees(total)}${text(mode) ? ` (${text(mode)})` : ''} by ${text(by) || 'another terminal'}`;
/** The number the cashier knows an order by (#N), from its stored row. */
export const numberOf = (row: Row) =>
  formatOrderNumber({ dailySeq: row.daily_seq === null ? undefined : Number(row.daily_seq), orderNumber: Number(row.order_number) });

/**
 * Shows the cashier one notice. One exchange can bring several of a kind (a move and a dish set
 * back, both by one payment): while a notice of the same title is still open, the new messages are
 * added under it rather than replacing it unread.
 */
export function showNotice(title: string, messages: readonly string[]): void {
  if (messages.length === 0) return;
  const open = useAlertStore.getState();
  const text = messages.join('\n\n');
  showCustomAlert(title, open.visible && open.title === title ? `${open.message}\n\n${text}` : text, undefined, 'warning');
}

export interface KeptPaidLine {
  id: string;
  orderId: string;
}

/** The well-formed entries of an answer's "paidLinesKept". */
export function keptPaidLinesOf(listed: unknown): KeptPaidLine[] {
  if (!Array.isArray(listed)) return [];
  return listed
    .filter((line): line is Row => line !== null && typeof line === 'object')
    .map((line) => ({ id: text(line.id), orderId: text(line.order_id) }))
    .filter((line) => line.id !== '' && line.orderId !== '');
}

/**
 * Of the hub's "linesRestored" (lines a settle from another terminal set back to what it collected,
 * each with when the change set back was made), those whose change this page made: its own queue
 * row of the line is as new as the change. A change a terminal pushed to this hub is queued here by
 * the hub itself ("sq_…" rows), so it is told on the terminal that made it, at its pull.
 */
export async function linesRestoredHere(listed: unknown): Promise<KeptPaidLine[]> {
  if (!Array.isArray(listed)) return [];
  const entries = listed
    .filter((line): line is Row => line !== null && typeof line === 'object')
    .map((line) => ({ id: text(line.id), order_id: text(line.order_id), at: Number(line.changed_at) || 0 }))
    .filter((line) => line.id !== '' && line.order_id !== '');
  if (entries.length === 0) return [];
  const rows = (await database.executeRaw(
    `SELECT json_extract(j.value, '$.id') AS id, json_extract(j.value, '$.order_id') AS order_id FROM json_each(?) j
      WHERE EXISTS (SELECT 1 FROM sync_queue q WHERE q.entity_type = 'order_items' AND q.entity_id = json_extract(j.value, '$.id')
                      AND q.created_at >= json_extract(j.value, '$.at') AND q.id NOT LIKE 'sq\\_%' ESCAPE '\\')`,
    [JSON.stringify(entries)],
  )) as Row[];
  return rows.map((row) => ({ id: text(row.id), orderId: text(row.order_id) }));
}

/** The order ids of an answer's "paidOrdersKept", or of the hub's "cancelsOverruled". */
export function paidOrdersKeptOf(listed: unknown): string[] {
  if (!Array.isArray(listed)) return [];
  return listed
    .map((entry) => (entry !== null && typeof entry === 'object' ? text((entry as Row).order_id) : text(entry)))
    .filter((id) => id !== '');
}

/**
 * Tells the cashier that orders they cancelled or voided stay paid: another terminal had collected
 * their payment, which is never undone by a cancel that did not see it.
 */
export async function tellPaidOrdersKept(orderIds: readonly string[]): Promise<void> {
  if (orderIds.length === 0) return;
  const orders = (await database.executeRaw(
    `SELECT id, order_number, daily_seq, total_amount, payment_mode, settled_by FROM orders WHERE id IN (${placeholders(orderIds.length)})`,
    [...orderIds],
  )) as Row[];
  const messages = orderIds.map((orderId) => {
    const order = orders.find((row) => text(row.id) === orderId);
    const paid = order ? `: ${payment(order.total_amount, order.payment_mode, order.settled_by)}` : '';
    return (
      `Order ${order ? numberOf(order) : orderId} was already paid on another terminal${paid}. ` +
      'The payment stands, so the order was not cancelled; refund it with Edit Bill (Active Orders → History) if the guest is owed money.'
    );
  });
  showNotice(PAID_COPY_KEPT_TITLE, messages);
}

/**
 * Tells the cashier that bills she moved to another table had already been paid on another
 * terminal: a paid bill stays at the table it was paid at.
 */
export async function tellPaidMovesKept(orderIds: readonly string[]): Promise<void> {
  if (orderIds.length === 0) return;
  const orders = (await database.executeRaw(
    `SELECT id, order_number, daily_seq, table_name, total_amount, payment_mode, settled_by FROM orders WHERE id IN (${placeholders(orderIds.length)})`,
    [...orderIds],
  )) as Row[];
  const messages = orderIds.map((orderId) => {
    const order = orders.find((row) => text(row.id) === orderId);
    const paid = order ? `: ${payment(order.total_amount, order.payment_mode, order.settled_by)}` : '';
    const table = order && text(order.table_name) ? ` at ${text(order.table_name)}` : '';
    return `Order ${order ? numberOf(order) : orderId} was already paid on another terminal${paid}. It stays${table}, where it was paid, so it was not moved.`;
  });
  showNotice(PAID_COPY_KEPT_TITLE, messages);
}

/** The orders and the stored lines that a list of lines names, each by id. */
async function ordersAndLinesOf(lines: readonly KeptPaidLine[]): Promise<{ orders: Map<string, Row>; held: Map<string, Row> }> {
  const orderIds = [...new Set(lines.map((line) => line.orderId))];
  const orders = (await database.executeRaw(
    `SELECT id, order_number, daily_seq FROM orders WHERE id IN (${placeholders(orderIds.length)})`,
    orderIds,
  )) as Row[];
  const held = (await database.executeRaw(
    `SELECT id, name, quantity, deleted_at FROM order_items WHERE id IN (${placeholders(lines.length)})`,
    lines.map((line) => line.id),
  )) as Row[];
  return { orders: new Map(orders.map((row) => [text(row.id), row])), held: new Map(held.map((row) => [text(row.id), row])) };
}

/** Tells the cashier which changes did not reach bills another terminal had already settled. */
export async function tellPaidLinesKept(lines: readonly KeptPaidLine[]): Promise<void> {
  if (lines.length === 0) return;
  const { orders, held } = await ordersAndLinesOf(lines);
  const orderIds = [...new Set(lines.map((line) => line.orderId))];
  const messages = orderIds.map((orderId) => {
    const order = orders.get(orderId);
    const dishes = lines.filter((line) => line.orderId === orderId).map((line) => text(held.get(line.id)?.name) || 'a dish');
    return (
      `Order ${order ? numberOf(order) : orderId} was already settled on another terminal, so the change to ${dishes.join(', ')} ` +
      'did not reach its bill. It shows again as it was paid.'
    );
  });
  showNotice(PAID_COPY_KEPT_TITLE, messages);
}

export const SPLIT_SHORTENED_TITLE = 'Dish Already Split';

/**
 * Tells the cashier that bills she split off carry less of a dish than she moved: another terminal
 * had split the rest of it off the same bill first, moved it to another bill or removed it, and a
 * dish is billed once (a removed one not at all).
 */
export async function tellSplitsShortened(lines: readonly KeptPaidLine[]): Promise<void> {
  if (lines.length === 0) return;
  const { orders, held } = await ordersAndLinesOf(lines);
  const messages = lines.map((line) => {
    const order = orders.get(line.orderId);
    const item = held.get(line.id);
    const left = item && (item.deleted_at === null || item.deleted_at === undefined) ? Number(item.quantity) || 0 : 0;
    const name = item ? text(item.name) || 'a dish' : 'a dish';
    return (
      `Order ${order ? numberOf(order) : line.orderId} holds ${left > 0 ? `only ${left}` : 'none'} of ${name}: ` +
      'another terminal had already split, moved or removed the rest of it on the bill it came from.'
    );
  });
  showNotice(SPLIT_SHORTENED_TITLE, messages);
}

function announced(): Set<string> {
  try {
    const kept = JSON.parse(localStorage.getItem(ANNOUNCED_PAID_TWICE_KEY) ?? '[]') as unknown;
    return new Set(Array.isArray(kept) ? kept.map(text) : []);
  } catch {
    return new Set();
  }
}

function remember(ids: Set<string>): void {
  try {
    localStorage.setItem(ANNOUNCED_PAID_TWICE_KEY, JSON.stringify([...ids]));
  } catch {
    // storage refused: the cashier is told again next time, which loses nothing
  }
}

/**
 * What this terminal's cashier is told of one second payment: the one who took it hands it back;
 * the one who took the first is told who does; a terminal that took neither is told nothing. A
 * record whose payment names no terminal (a terminal of the previous release took it) is told
 * everywhere, as that terminal cannot tell it.
 */
function paidTwiceMessage(row: Row): string | null {
  const number = numberOf(row);
  const both =
    `Order ${number} was paid twice: ${payment(row.first_total, row.first_mode, row.first_by)} and ` +
    `${payment(row.total_amount, row.payment_mode, row.settled_by)}. Both payments are kept on record.`;
  const handBack =
    `To hand it back, open Active Orders → History, choose the second payment (marked "Second payment of ${number}"), ` +
    'press Edit Bill, remove every dish with Remove Item and press Save Changes.';
  if (namesThisTerminal(row.settled_by)) return `${both} Yours is the second payment: hand it back to the guest. ${handBack}`;
  if (text(row.settled_by) === '') return `${both} ${handBack}`;
  if (namesThisTerminal(row.first_by)) return `${both} ${cashierOf(row.settled_by)} hands the second payment back on ${terminalOf(row.settled_by)}.`;
  return null;
}

/** How far back a dish paid on two bills is looked for: the hub makes its copy as the payment arrives. */
const DISH_PAID_TWICE_WINDOW_MS = 3 * 24 * 60 * 60 * 1000;

/**
 * What this terminal's cashier is told of a dish paid on two bills: the hub moved no dish off a bill
 * a settle paid, so the other settle's bill holds a copy of it (`<order>_twice_<line>`). The cashier
 * whose bill holds the copy hands it back if the guest paid for it twice; the other is told she
 * does; a terminal that took neither payment is told nothing.
 */
function dishPaidTwiceMessage(row: Row): string | null {
  const number = numberOf(row);
  const other = formatOrderNumber({
    dailySeq: row.other_seq === null ? undefined : Number(row.other_seq),
    orderNumber: Number(row.other_number),
  });
  const both =
    `${text(row.name) || 'A dish'} ×${Number(row.quantity) || 0} was paid twice: on Order ${number} ` +
    `(${payment(row.first_total, row.first_mode, row.first_by)}) and on Order ${other} ` +
    `(${payment(row.other_total, row.other_mode, row.other_by)}), where it had been moved. Both payments are kept on record.`;
  const handBack = `If the guest paid for it twice, open Order ${number} in Active Orders → History, press Edit Bill and remove the dish with Remove Item.`;
  if (namesThisTerminal(row.first_by) || text(row.first_by) === '') return `${both} ${handBack}`;
  if (namesThisTerminal(row.other_by)) return `${both} ${cashierOf(row.first_by)} hands it back on ${terminalOf(row.first_by)} if the guest paid twice.`;
  return null;
}

async function dishesPaidTwice(): Promise<Row[]> {
  return (await database.executeRaw(
    `SELECT c.id, c.name, c.quantity, x.order_number, x.daily_seq, x.total_amount AS first_total,
            x.payment_mode AS first_mode, x.settled_by AS first_by, y.order_number AS other_number,
            y.daily_seq AS other_seq, y.total_amount AS other_total, y.payment_mode AS other_mode,
            y.settled_by AS other_by
       FROM order_items c
       JOIN orders x ON x.id = c.order_id AND x.status = 'PAID' AND x.deleted_at IS NULL
       JOIN order_items l ON l.id = substr(c.id, length(x.id) + 8) AND substr(c.id, 1, length(x.id) + 7) = x.id || '_twice_'
       JOIN orders y ON y.id = l.order_id AND y.status = 'PAID' AND y.deleted_at IS NULL
      WHERE c.updated_at >= ? AND c.deleted_at IS NULL AND c.restaurant_id = ?
      ORDER BY c.created_at, c.id`,
    [Date.now() - DISH_PAID_TWICE_WINDOW_MS, getActiveRestaurantId()],
  )) as Row[];
}

/**
 * Tells the cashier, once per terminal, of every order of this restaurant paid twice where she took
 * one of the two payments and the second is not yet handed back, and of every dish paid on two bills.
 */
export async function announcePaidTwice(): Promise<void> {
  const records = (await database.executeRaw(
    `SELECT d.id, d.status, d.total_amount, d.payment_mode, d.settled_by, o.order_number, o.daily_seq,
            o.total_amount AS first_total, o.payment_mode AS first_mode, o.settled_by AS first_by
       FROM orders d JOIN orders o ON o.id = d.duplicate_of
      WHERE d.duplicate_of IS NOT NULL AND d.deleted_at IS NULL AND d.restaurant_id = ?
      ORDER BY d.created_at, d.id`,
    [getActiveRestaurantId()],
  )) as Row[];
  const dishes = await dishesPaidTwice();
  const told = announced();
  const fresh = records.filter((row) => !told.has(text(row.id)));
  const freshDishes = dishes.filter((row) => !told.has(text(row.id)));
  if (fresh.length === 0 && freshDishes.length === 0) return;
  const messages = [
    ...fresh.filter((row) => text(row.status).toUpperCase() === 'PAID').map(paidTwiceMessage),
    ...freshDishes.map(dishPaidTwiceMessage),
  ].filter((message): message is string => message !== null);
  for (const row of [...fresh, ...freshDishes]) told.add(text(row.id));
  remember(told);
  showNotice(PAID_TWICE_TITLE, messages);
}

export const HAND_BACK_REFUSED_TITLE = 'Payment Already Handed Back';

export interface RefusedHandBack {
  orderId: string;
  closedBy: string;
}

/** The well-formed entries of an answer's "handBacksRefused". */
export function handBacksRefusedOf(listed: unknown): RefusedHandBack[] {
  if (!Array.isArray(listed)) return [];
  return listed
    .filter((entry): entry is Row => entry !== null && typeof entry === 'object')
    .map((entry) => ({ orderId: text(entry.order_id), closedBy: text(entry.closed_by) }))
    .filter((entry) => entry.orderId !== '');
}

/**
 * Tells the cashier that the second payments she handed back had already been handed back on
 * another terminal, by whom: the hub kept that hand-back, so the guest is owed nothing more.
 */
export async function tellHandBacksRefused(refused: readonly RefusedHandBack[]): Promise<void> {
  if (refused.length === 0) return;
  const records = (await database.executeRaw(
    `SELECT d.id, o.order_number, o.daily_seq FROM orders d LEFT JOIN orders o ON o.id = d.duplicate_of
      WHERE d.id IN (${placeholders(refused.length)})`,
    refused.map((entry) => entry.orderId),
  )) as Row[];
  const messages = refused.map((entry) => {
    const record = records.find((row) => text(row.id) === entry.orderId);
    const named = record && record.order_number !== null ? `Second payment of ${numberOf(record)}` : 'A second payment';
    const by = entry.closedBy ? ` by ${entry.closedBy}` : ' on another terminal';
    return `${named} was already handed back${by}. Your hand-back did not go through: the guest has had that money back once.`;
  });
  showNotice(HAND_BACK_REFUSED_TITLE, messages);
}
