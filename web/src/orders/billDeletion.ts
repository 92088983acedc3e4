/*
 * Rules of deleting bills from the Orders Manager that need no screen: whether the signed-in staff
 * member may delete right now (the `delete_order` permission under the `billDelete` flag, read
 * afresh before each step) and the message that sums up a deletion.
 */
import { useAuthStore } from '../session/authStore';
import { resolvePermissions } from '../session/permissions';
import type { DeleteOrdersOutcome, Order } from '../billing/orders/orderService';

export const DELETION_REFUSED = 'Bill deletion is disabled by administrator or not permitted for your account.';
export const DELETION_WITHDRAWN = 'Bill deletion is disabled by administrator.';

export function deletionAllowedNow(): boolean {
  const { currentStaffId, currentStaffRole, ownerToken } = useAuthStore.getState();
  return resolvePermissions(currentStaffId, currentStaffRole, ownerToken).delete_order === true;
}

export function deletionSummary({ successCount, failCount }: DeleteOrdersOutcome): { title: string; message: string } {
  if (successCount < 1) return { title: 'Error', message: 'Failed to delete selected bill(s).' };
  const failed = failCount > 0 ? ` (${failCount} failed)` : '';
  return { title: 'Bill(s) Deleted', message: `Successfully deleted ${successCount} bill(s) and restored inventory stock.${failed}` };
}

/** The selected orders' totals in whole rupees. */
export function selectionTotal(orders: Order[], selection: string[]): number {
  const chosen = new Set(selection);
  return Math.round(orders.filter((order) => chosen.has(order.id)).reduce((sum, order) => sum + (Number(order.totalAmount) || 0), 0));
}
