/*
 * Rules of the settled-bill editor that need no screen: who needs a manager's override to open
 * it, the working copy of the bill (lines, payment mode, discount, order type and table), its
 * changes, its totals, the menu's grouping by category and the changes handed to the order service.
 */
import { calculateGST, getGSTCalculationMode, lineAmount, round2 } from '../model/gstCalculator';
import type { Order, SettledOrderChanges } from '../billing/orders/orderService';
import type { MenuCategory, MenuItem } from '../menu/menuService';

const ELEVATED_ROLES = ['OWNER', 'MANAGER', 'ADMIN'];

export const PAYMENT_MODES: readonly { value: string; label: string }[] = [
  { value: 'CASH', label: 'Cash' },
  { value: 'UPI', label: 'UPI / QR' },
  { value: 'CARD', label: 'Card' },
  { value: 'PHONEPE', label: 'PhonePe' },
  { value: 'PAYTM', label: 'Paytm' },
  { value: 'DUE', label: 'Due / Credit' },
];

const isSettled = (order: Order) => order.status === 'PAID' || order.status === 'BILLED';

/** A billed or paid bill needs a manager's override unless the signed-in role is elevated. */
export function editNeedsOverride(order: Order, role: string | null | undefined): boolean {
  return isSettled(order) && !ELEVATED_ROLES.includes(String(role ?? '').toUpperCase());
}

export interface DraftLine {
  id: string;
  menuItemId: string;
  name: string;
  price: number;
  quantity: number;
  kotPrinted: boolean;
  printedQuantity: number;
}

export type DraftOrderType = 'DINE_IN' | 'TAKEAWAY';

export interface BillDraft {
  lines: DraftLine[];
  paymentMode: string;
  discount: number;
  orderType: DraftOrderType;
  tableName: string;
}

export function draftFromOrder(order: Order): BillDraft {
  return {
    lines: order.items.map((item) => ({
      id: item.id,
      menuItemId: item.menuItemId,
      name: item.name,
      price: item.price,
      quantity: item.quantity,
      kotPrinted: Boolean(item.kotPrinted),
      printedQuantity: Number(item.printedQuantity) || 0,
    })),
    paymentMode: order.paymentMode || 'CASH',
    discount: Number(order.discountAmount) || 0,
    orderType: order.orderType === 'DINE_IN' || order.tableName ? 'DINE_IN' : 'TAKEAWAY',
    tableName: order.tableName ?? '',
  };
}

/** A temporary id the order service stores as a new line. */
export function newLineId(now = Date.now()): string {
  return `edit_${now}_${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`;
}

/** One more of a menu item: the line with the same item and name grows, else a new line of 1. */
export function addMenuItem(lines: DraftLine[], item: MenuItem, id = newLineId()): DraftLine[] {
  const same = (line: DraftLine) => line.menuItemId === item.id && line.name === item.name;
  if (lines.some(same)) return lines.map((line) => (same(line) ? { ...line, quantity: line.quantity + 1 } : line));
  return [...lines, { id, menuItemId: item.id, name: item.name, price: item.price, quantity: 1, kotPrinted: false, printedQuantity: 0 }];
}

/** Changes a line by `delta`; the quantity never goes below 1 (removing is its own action). */
export function changeQuantity(lines: DraftLine[], lineId: string, delta: number): DraftLine[] {
  return lines.map((line) => (line.id === lineId ? { ...line, quantity: Math.max(1, line.quantity + delta) } : line));
}

/** The discount field's value in rupees: never below 0, unreadable input counts as 0. */
export function readDiscount(input: string): number {
  const value = Number.parseFloat(input);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

export interface DraftTotals {
  subtotal: number;
  discount: number;
  gstRate: number;
  gstAmount: number;
  total: number;
}

const draftSubtotal = (draft: BillDraft) => round2(draft.lines.reduce((sum, line) => sum + lineAmount(line.price, line.quantity), 0));

/** The discount the bill takes: never more than its subtotal, so a bill never goes below ₹0. */
const appliedDiscount = (draft: BillDraft) => Math.min(draft.discount, draftSubtotal(draft));

export function draftTotals(draft: BillDraft, orderGstRate: number | null | undefined): DraftTotals {
  const subtotal = draftSubtotal(draft);
  const discount = appliedDiscount(draft);
  const gstRate = Number(orderGstRate) || 0;
  const result = calculateGST(subtotal, gstRate, discount, getGSTCalculationMode());
  return { subtotal, discount, gstRate, gstAmount: result.gstAmount, total: result.total };
}

/** What the order service is asked to store for the draft. */
export function draftChanges(draft: BillDraft): SettledOrderChanges {
  return {
    items: draft.lines,
    paymentMode: draft.paymentMode,
    discountAmount: appliedDiscount(draft),
    orderType: draft.orderType,
    tableName: draft.orderType === 'TAKEAWAY' ? '' : draft.tableName,
  };
}

export interface MenuGroup {
  name: string;
  items: MenuItem[];
}

/** Items under their categories in category order; the rest under "Other Items". Empty groups are left out. */
export function groupMenuItems(items: MenuItem[], categories: MenuCategory[]): MenuGroup[] {
  const known = new Set(categories.map((category) => category.id));
  const groups = categories.map((category) => ({ name: category.name, items: items.filter((item) => item.categoryId === category.id) }));
  groups.push({ name: 'Other Items', items: items.filter((item) => !item.categoryId || !known.has(item.categoryId)) });
  return groups.filter((group) => group.items.length > 0);
}
