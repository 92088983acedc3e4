/*
 * Lines that reached a bill another terminal had already settled. The LAN hub leaves such a line
 * off the settled bill and tells the terminal that pushed it; here that terminal bills the lines
 * on a new order for the same table (or the table's live order, as any new order would), takes
 * them off its own copy of the settled bill, and tells the cashier which order and which dishes.
 * The settled bill keeps the figures it was paid with.
 *
 * Reads the settled order and its lines through the data bridge, creates the order with
 * `createOrder` and shows the notice with `showCustomAlert`.
 */
import { Q, database, orderItemCollection } from '../../shell/bridge/dbBridge';
import { showCustomAlert } from '../../shell/kit/alertStore';
import { formatOrderNumber } from '../../shell/kit/formatting';
import { useAuthStore } from '../../session/authStore';
import { computeOrderTotals, linesSubtotal } from '../../model/gstCalculator';
import { createOrder } from './orderCreation';
import { getOrder } from './orderLookup';
import type { LineInput } from './orderLines';
import { mapOrderItemRow } from './orderMapper';

export interface UnbilledLine {
  id: string;
  orderId: string;
}

export const UNBILLED_TITLE = 'Dishes Not Billed';

function placeOf(order: { tableName?: string | null; orderType?: string }): string {
  const table = order.tableName?.trim();
  return table && table !== 'TAKEAWAY' && table !== 'DIRECT' ? `Table ${table}` : 'a takeaway';
}

/** Bills the lines of one settled order on a new order of its table and says so. */
async function billLinesOfOrder(orderId: string, lineIds: string[]): Promise<void> {
  const rows = await orderItemCollection.query(Q.where('id', Q.oneOf(lineIds)), Q.where('order_id', orderId)).fetch();
  if (rows.length === 0) return;
  const settled = await getOrder(orderId);
  const items: LineInput[] = rows.map((row) => {
    const line = mapOrderItemRow(row);
    return {
      menuItemId: line.menuItemId,
      name: line.name,
      price: line.price,
      quantity: line.quantity,
      notes: line.notes ?? null,
      kotPrinted: line.kotPrinted,
      printedQuantity: line.printedQuantity,
      kotStatus: typeof row.kot_status === 'string' ? row.kot_status : null,
    };
  });
  const subtotal = linesSubtotal(items);
  const totals = computeOrderTotals(subtotal, settled.gstRate, 0, settled.gstMode);
  const { currentStaffId, currentStaffName } = useAuthStore.getState();
  // The new order first: the lines leave the settled bill only once they are billed elsewhere.
  const created = await createOrder({
    items,
    subtotal,
    gstRate: settled.gstRate,
    gstAmount: totals.gstAmount,
    discountAmount: 0,
    totalAmount: totals.totalAmount,
    gstMode: settled.gstMode,
    staffId: currentStaffId ?? settled.staffId ?? null,
    staffName: currentStaffName ?? settled.staffName ?? null,
    tableId: settled.tableId ?? null,
    tableName: settled.tableName ?? null,
    sectionName: settled.sectionName ?? null,
    orderType: settled.orderType,
    covers: settled.covers ?? null,
  });
  // The hub never took these rows, so nothing about them travels: they only leave this copy.
  await database.write(async (tx) => {
    for (const row of rows) await row.destroyPermanently(tx);
  });
  const names = items.map((line) => `${line.name} x${line.quantity}`).join(', ');
  console.warn(`[Billing] ${names} reached order ${orderId} after it was settled elsewhere; billed on order ${created.id}.`);
  showCustomAlert(
    UNBILLED_TITLE,
    `Order ${formatOrderNumber(settled)} was already ${settled.status === 'PAID' ? 'settled' : 'closed'} on another terminal, so ${names} did not go on its bill. ` +
      `${items.length === 1 ? 'It is' : 'They are'} now on order ${formatOrderNumber(created)} for ${placeOf(settled)}.`,
    undefined,
    'warning',
  );
}

/** Bills every line the hub left off a settled bill, order by order. */
export async function billUnbilledLines(lines: readonly UnbilledLine[]): Promise<void> {
  const byOrder = new Map<string, string[]>();
  for (const line of lines) byOrder.set(line.orderId, [...(byOrder.get(line.orderId) ?? []), line.id]);
  for (const [orderId, ids] of byOrder) await billLinesOfOrder(orderId, ids);
}
