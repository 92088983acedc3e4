// The vocabulary of the stock ledger: the seven transaction types with the sign of their
// `quantity_delta`, and the marked notes that say what a row reverses or where stock went.

export type StockTransactionType =
  | 'SALE'
  | 'CONSUMPTION'
  | 'PURCHASE'
  | 'WASTE'
  | 'ADJUSTMENT'
  | 'OPENING_STOCK'
  | 'TRANSFER';

export type TransactionSign = 'negative' | 'positive' | 'either';

/** SALE comes from recipe consumption; CONSUMPTION only arrives through sync and is read like SALE. */
export const TRANSACTION_SIGNS: Readonly<Record<StockTransactionType, TransactionSign>> = {
  SALE: 'negative',
  CONSUMPTION: 'negative',
  PURCHASE: 'positive',
  WASTE: 'negative',
  ADJUSTMENT: 'either',
  OPENING_STOCK: 'positive',
  TRANSFER: 'negative',
};

export const STOCK_TRANSACTION_TYPES = Object.keys(TRANSACTION_SIGNS) as StockTransactionType[];

// ---- Marked notes ------------------------------------------------------------------------

export const OPENING_STOCK_NOTE = 'Initial Opening Stock Entry';

/** A cancellation gave back the named SALE or CONSUMPTION row. */
export function reversalSourceNote(sourceTransactionId: string, orderId: string): string {
  return `[REVERSAL_SOURCE:${sourceTransactionId}] Cancelled order ${orderId}`;
}

/** Part of an order's consumption given back when a line was removed or reduced. */
export function partialReversalNote(quantity: number, menuItemId: string, orderId: string): string {
  return `[REVERSAL_PARTIAL] Cancelled ${quantity} of menu_item ${menuItemId} in order ${orderId}`;
}

/** Consumption given back when the order was deleted. */
export function deletedOrderReversalNote(orderId: string): string {
  return `[REVERSAL] Deleted Order #${orderId} - Restored Stock`;
}

export function transferNote(destination: string, note: string): string {
  return `Transfer to ${destination}. Note: ${note}`;
}

export function stockTakeNote(referenceNo: string, note: string): string {
  return `Stock Take Audit: ${referenceNo}. Note: ${note}`;
}

const REVERSAL_SOURCE_PATTERN = /\[REVERSAL_SOURCE:([^\]]+)\]/;

/** The id of the row a cancellation reversal names, or null for any other note. */
export function readReversalSource(note: string | null | undefined): string | null {
  if (!note) return null;
  return REVERSAL_SOURCE_PATTERN.exec(note)?.[1] ?? null;
}
