/*
 * The stock a change moved on this terminal when the hub did not let the change stand. A quantity
 * change of a billed or paid bill consumes the difference from stock here, or gives it back, as it is
 * written (an Edit Bill, a raise on a billed bill). When the hub answers that another terminal's
 * change came first (a line change overruled, an Edit Bill refused), the bill comes back as the hub
 * holds it, and what the change moved is moved back, so this terminal's stock is as if it never was.
 *
 * From the push's answer, its lines and their queued rows, this works out what each refused change
 * moved: from the quantity its first queued change started from (none for a line it added) to what it
 * sent (none for a line it removed). A change whose start is not known (a row of an earlier release)
 * is left as it is.
 */
import { BASE_QUANTITY_KEY, REMOVED_DISH_KEY, type SyncQueueRow } from './syncTypes';
import type { OverruledChange } from './crossedChanges';

type Row = Record<string, unknown>;

/** What one refused change took from stock for one dish of a bill (given back when negative). */
export interface RefusedStockMove {
  orderId: string;
  menuItemId: string;
  quantity: number;
}

const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));

function payloadOf(row: SyncQueueRow): Row {
  try {
    const payload = JSON.parse(String(row.payload)) as unknown;
    return payload !== null && typeof payload === 'object' ? (payload as Row) : {};
  } catch {
    return {};
  }
}

/** The lines whose change the hub refused whole: their quantity is back to what the hub holds. */
function refusedLineIds(overruled: readonly OverruledChange[], pushedLines: readonly Row[]): Set<string> {
  const ids = new Set<string>();
  const refusedBills = new Set(overruled.filter((change) => change.billEdit).map((change) => change.orderId));
  for (const change of overruled) {
    // A note that did not stand leaves the quantity sent with it standing; a refused move moves no stock.
    if (change.lineId !== '' && !change.movedOnto && change.note === undefined) ids.add(change.lineId);
  }
  for (const line of pushedLines) if (refusedBills.has(text(line.order_id))) ids.add(text(line.id));
  return ids;
}

export function refusedStockMoves(overruled: readonly OverruledChange[], pushedLines: readonly Row[], queued: readonly SyncQueueRow[]): RefusedStockMove[] {
  const ids = refusedLineIds(overruled, pushedLines);
  if (ids.size === 0) return [];
  const moves: RefusedStockMove[] = [];
  for (const line of pushedLines) {
    const id = text(line.id);
    if (!ids.has(id)) continue;
    const rows = queued.filter((row) => row.entity_type === 'order_items' && String(row.entity_id) === id);
    if (rows.length === 0) continue;
    const payloads = rows.map(payloadOf);
    const first = String(rows[0].operation).toUpperCase();
    const from = first === 'CREATE' ? 0 : Number(payloads[0][BASE_QUANTITY_KEY]);
    const sent = line.deleted_at !== null && line.deleted_at !== undefined ? 0 : Number(line.quantity);
    const menuItemId =
      text(line.menu_item_id) || text(payloads.map((payload) => payload.menu_item_id ?? payload[REMOVED_DISH_KEY]).find((dish) => text(dish) !== ''));
    const quantity = sent - from;
    if (!Number.isFinite(quantity) || quantity === 0 || menuItemId === '') continue;
    moves.push({ orderId: text(line.order_id) || text(payloads[0].order_id), menuItemId, quantity });
  }
  return moves;
}
