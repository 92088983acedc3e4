/*
 * Rules of the captain's order pad that need no screen: the cart lines, the totals under the
 * restaurant's GST rate and the terminal's GST mode, the attending captain (an automatic one when
 * no staff profile exists) and the order the pad sends.
 */
import type { CreateOrderInput } from '../billing/orders/orderService';
import { calculateGST, DEFAULT_GST_RATE, getGSTCalculationMode, lineAmount, round2 } from '../model/gstCalculator';
import type { Table } from '../billing/tables/tableStore';
import type { MenuItem } from '../menu/menuService';

export interface CaptainCartLine {
  item: MenuItem;
  quantity: number;
}

export interface Captain {
  id: string;
  name: string;
  role: string;
}

/** Who takes the order when the restaurant has no staff profile to choose. */
export const AUTO_CAPTAIN: Captain = { id: 'captain-ai', name: 'AI Auto-Captain', role: '' };

/** One more of the item: its line grows, or a line of 1 is added. */
export function addToCart(cart: CaptainCartLine[], item: MenuItem): CaptainCartLine[] {
  if (!cart.some((line) => line.item.id === item.id)) return [...cart, { item, quantity: 1 }];
  return cart.map((line) => (line.item.id === item.id ? { ...line, quantity: line.quantity + 1 } : line));
}

/** Changes a line by `delta`; a line that reaches 0 leaves the cart. */
export function changeLine(cart: CaptainCartLine[], itemId: string, delta: number): CaptainCartLine[] {
  return cart
    .map((line) => (line.item.id === itemId ? { ...line, quantity: line.quantity + delta } : line))
    .filter((line) => line.quantity > 0);
}

/** The restaurant's rate, with 5 standing in for an unset or zero one. */
export function captainGstRate(restaurantRate: number | null | undefined): number {
  const rate = Number(restaurantRate);
  return Number.isFinite(rate) && rate > 0 ? rate : DEFAULT_GST_RATE;
}

export interface CaptainTotals {
  subtotal: number;
  gstRate: number;
  gstAmount: number;
  total: number;
}

export function captainTotals(cart: CaptainCartLine[], restaurantRate: number | null | undefined): CaptainTotals {
  const subtotal = round2(cart.reduce((sum, line) => sum + lineAmount(line.item.price, line.quantity), 0));
  const gstRate = captainGstRate(restaurantRate);
  const result = calculateGST(subtotal, gstRate, 0, getGSTCalculationMode());
  return { subtotal, gstRate, gstAmount: result.gstAmount, total: result.total };
}

/** The order the pad sends for a table: unsent lines under the attending captain. */
export function captainOrderInput(
  table: Table,
  cart: CaptainCartLine[],
  captain: Captain | null,
  restaurantRate: number | null | undefined,
  now = Date.now(),
): CreateOrderInput {
  const attending = captain ?? AUTO_CAPTAIN;
  const totals = captainTotals(cart, restaurantRate);
  const items = cart.map((line) => ({
    id: `oi-${now}-${line.item.id}`,
    orderId: '',
    menuItemId: line.item.id,
    name: line.item.name,
    quantity: line.quantity,
    price: line.item.price,
    kotPrinted: false,
  }));
  return {
    tableId: table.id,
    tableName: table.name,
    sectionName: table.sectionName ?? null,
    items,
    subtotal: totals.subtotal,
    gstRate: totals.gstRate,
    gstAmount: totals.gstAmount,
    discountAmount: 0,
    totalAmount: totals.total,
    staffId: attending.id,
    staffName: attending.name,
  };
}
