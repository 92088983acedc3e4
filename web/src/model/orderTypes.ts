/*
 * What an order is in the terminal: the records every screen, store and formatter receives, and
 * the fixed vocabularies of its columns (statuses and their sets, order types, sources, payment
 * modes, discount types, kitchen item statuses).
 */

export const ORDER_STATUS = {
  PENDING_ACCEPTANCE: 'PENDING_ACCEPTANCE',
  ACTIVE: 'ACTIVE',
  ON_HOLD: 'ON_HOLD',
  BILLED: 'BILLED',
  PAID: 'PAID',
  CANCELLED: 'CANCELLED',
  MERGED: 'MERGED',
  // These two arrive only from the cloud and close an order like CANCELLED.
  VOIDED: 'VOIDED',
  CLOSED: 'CLOSED',
} as const;

export type OrderStatus = (typeof ORDER_STATUS)[keyof typeof ORDER_STATUS];

/** An order in one of these holds its table. */
export const LIVE_TABLE_STATUSES: readonly OrderStatus[] = ['ACTIVE', 'ON_HOLD', 'BILLED'];

export const OPEN_ORDER_STATUSES: readonly OrderStatus[] = ['ACTIVE', 'BILLED', 'ON_HOLD', 'PENDING_ACCEPTANCE'];

/** Any of these releases the order's tables. */
export const CLOSED_ORDER_STATUSES: readonly OrderStatus[] = ['PAID', 'CANCELLED', 'VOIDED', 'MERGED', 'CLOSED'];

/** Decided on this terminal: an online order's status from the cloud never overwrites these. */
export const LOCALLY_SETTLED_STATUSES: readonly OrderStatus[] = [
  'ACTIVE',
  'BILLED',
  'PAID',
  'CANCELLED',
  'MERGED',
  'ON_HOLD',
];

export const ORDER_TYPE = { DINE_IN: 'DINE_IN', TAKEAWAY: 'TAKEAWAY', DELIVERY: 'DELIVERY' } as const;

export type OrderType = (typeof ORDER_TYPE)[keyof typeof ORDER_TYPE];

export const ORDER_TYPES: readonly OrderType[] = ['DINE_IN', 'TAKEAWAY', 'DELIVERY'];

/** Pseudo table ids of orders without a table: no table operation ever acts on them. */
export const NO_TABLE_IDS: readonly string[] = ['TAKEAWAY', 'DIRECT'];

export const ORDER_SOURCE = { DIRECT: 'DIRECT', QR: 'QR', ONLINE: 'ONLINE' } as const;

/** Cloud sources whose status changes are pushed back to the cloud. */
export const ONLINE_PUSH_SOURCES: readonly string[] = ['APP', 'WEB', 'WHATSAPP', 'QR', 'NEW_QR_ORDER'];

/** Exactly the modes an order may be marked PAID with; the cloud's own texts (such as SPLIT_PAYMENT) are read but not accepted here. */
export const PAID_PAYMENT_MODES: readonly string[] = [
  'CASH',
  'UPI',
  'CARD',
  'NET_BANKING',
  'LOYALTY_POINTS',
  'DUES',
  'DUE',
  'PHONEPE',
  'PAYTM',
  'SPLIT',
];

export const DISCOUNT_TYPE = { PERCENT: 'PERCENT', FLAT: 'FLAT', FIXED: 'FIXED' } as const;

export type DiscountType = (typeof DISCOUNT_TYPE)[keyof typeof DISCOUNT_TYPE];

export const DISCOUNT_TYPES: readonly DiscountType[] = ['PERCENT', 'FLAT', 'FIXED'];

export const KITCHEN_STATUS = { PENDING: 'PENDING', PREPARING: 'PREPARING', READY: 'READY', SERVED: 'SERVED' } as const;

export type KitchenStatus = (typeof KITCHEN_STATUS)[keyof typeof KITCHEN_STATUS];

export const KITCHEN_STATUSES: readonly KitchenStatus[] = ['PENDING', 'PREPARING', 'READY', 'SERVED'];

const isIn = (list: readonly string[], value: unknown) => typeof value === 'string' && list.includes(value);

export const isOpenStatus = (status: unknown) => isIn(OPEN_ORDER_STATUSES, status);
export const isClosedStatus = (status: unknown) => isIn(CLOSED_ORDER_STATUSES, status);
export const isLiveTableStatus = (status: unknown) => isIn(LIVE_TABLE_STATUSES, status);

/**
 * Refuses an action on an order that is already closed (paid, cancelled, voided, merged or
 * closed): such an order must never come back as a sale. `action` reads "hold", "recall", …
 */
export function refuseClosedOrder(status: unknown, action: string): void {
  const current = String(status ?? '').toUpperCase();
  if (isClosedStatus(current)) throw new Error(`Cannot ${action} an order that is ${current}.`);
}
export const isPaidPaymentMode = (mode: unknown) => isIn(PAID_PAYMENT_MODES, mode);
export const isNoTableId = (tableId: unknown) => isIn(NO_TABLE_IDS, tableId);

/** One line of an order (cart lines have the same shape, with "cart_…" ids until saved). */
export interface OrderItem {
  id: string;
  menuItemId: string;
  name: string;
  price: number;
  quantity: number;
  notes?: string;
  /** How many of `quantity` have gone to the kitchen on a KOT. */
  printedQuantity: number;
  kotPrinted: boolean;
  /** Filled by the list reads only. */
  kotStatus?: string | null;
}

/**
 * An order as screens read it. Statuses, types and modes are kept as text: records from the cloud
 * may carry values outside the lists above.
 */
/** A held order as the recall list draws it: its number, table, total, time and how many lines it has. */
export type HeldOrder = Pick<Order, 'id' | 'orderNumber' | 'dailySeq' | 'status' | 'tableName' | 'totalAmount' | 'createdAt'> & {
  lineCount: number;
};

export interface Order {
  id: string;
  orderNumber: number;
  dailySeq?: number;
  orderType: string;
  tokenNumber?: string;
  status: string;
  items: OrderItem[];
  subtotal: number;
  gstRate: number;
  gstAmount: number;
  discountAmount: number;
  totalAmount: number;
  splitCashAmount?: number;
  splitUpiAmount?: number;
  discountType?: string;
  discountReason?: string;
  paymentMode?: string;
  staffId?: string;
  staffName?: string;
  customerPhone?: string;
  customerId?: string;
  parentOrderId?: string;
  tableId?: string;
  tableName?: string;
  sectionName?: string;
  /** The terminal that took the order, when it came through the LAN hub from another one. */
  originTerminal?: string;
  /**
   * On the LAN hub's record of a second payment of an order (two cashiers settled it between
   * exchanges): the id of the order the first payment stays on.
   */
  duplicateOf?: string;
  /** Who collected the payment, on which terminal ("<cashier> on <terminal>"). */
  settledBy?: string;
  /** Who cancelled or voided the order, or handed a second payment back ("<cashier> on <terminal>"). */
  closedBy?: string;
  source?: string;
  covers?: number;
  /** ISO text from `getOrder`; the stored milliseconds in the lists. */
  kotPrintedAt?: string | number;
  billPrintedAt?: string | number;
  createdAt: string;
  gstMode?: string;
  crmSettled?: boolean;
}
