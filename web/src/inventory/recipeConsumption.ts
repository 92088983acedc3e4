/*
 * Stock consumption by recipes for orders: consuming when an order is billed or paid, giving the
 * stock back when it is cancelled, deleted or loses lines, and catching up on orders whose
 * consumption never completed.
 *
 * Stand-in until recipe consumption arrives: every call is recorded in `recordedConsumptionCalls`
 * (in call order, with its arguments) and resolves at once; nothing is read or written. The order
 * service already calls these at the moments consumption will happen.
 */

export interface ConsumptionLine {
  menuItemId: string;
  quantity: number;
  [field: string]: unknown;
}

export type ConsumptionCall =
  | { operation: 'consumeForOrder'; orderId: string; lines: ConsumptionLine[]; force: boolean }
  | { operation: 'reverseConsumptionForOrder'; orderId: string }
  | { operation: 'reverseConsumeForOrder'; orderId: string }
  | { operation: 'reverseItemConsumption'; orderId: string; menuItemId: string; quantity: number; mappings: unknown[] }
  | { operation: 'reconcilePendingStockConsumption' };

/** What the stand-in was asked to do, oldest first. */
export const recordedConsumptionCalls: ConsumptionCall[] = [];

/** Deducts the recipe ingredients of the lines from stock; `force` skips the double-consumption guard. */
export async function consumeForOrder(orderId: string, lines: ConsumptionLine[], force = false): Promise<void> {
  recordedConsumptionCalls.push({ operation: 'consumeForOrder', orderId, lines: lines.map((line) => ({ ...line })), force });
}

/** Gives back what a cancelled or rejected order consumed. */
export async function reverseConsumptionForOrder(orderId: string): Promise<void> {
  recordedConsumptionCalls.push({ operation: 'reverseConsumptionForOrder', orderId });
}

/** Gives back what a deleted order consumed. */
export async function reverseConsumeForOrder(orderId: string): Promise<void> {
  recordedConsumptionCalls.push({ operation: 'reverseConsumeForOrder', orderId });
}

/** Gives back `quantity` units of one dish of the order by the dish's active recipe lines. */
export async function reverseItemConsumption(orderId: string, menuItemId: string, quantity: number, mappings: unknown[]): Promise<void> {
  recordedConsumptionCalls.push({ operation: 'reverseItemConsumption', orderId, menuItemId, quantity, mappings: [...mappings] });
}

/** Consumes stock for billed and paid orders that have not consumed yet; answers how many were handled. */
export async function reconcilePendingStockConsumption(): Promise<number> {
  recordedConsumptionCalls.push({ operation: 'reconcilePendingStockConsumption' });
  return 0;
}

export const recipeConsumption = {
  consumeForOrder,
  reverseConsumptionForOrder,
  reverseConsumeForOrder,
  reverseItemConsumption,
  reconcilePendingStockConsumption,
};
