/*
 * The order being rung up on the billing screen and its cart lines.
 *
 * Stand-in until the cart store arrives: it holds the state the sign-out clears and takes the
 * printer store's KOT marks (`markKOTPrinted`). It reads and writes no database row and sends
 * nothing over the network.
 */
import { create } from 'zustand';

export type CartLine = Record<string, unknown> & { id: string };

/** The active order as the printer store reads it; `billPrintedAt` and `kotPrintedAt` are ISO texts. */
export type ActiveOrder = Record<string, unknown> & { id: string; items?: CartLine[]; billPrintedAt?: string | number; kotPrintedAt?: string | number };

export interface OrderStoreState {
  activeOrder: ActiveOrder | null;
  cart: CartLine[];
  localDiscount: number;
  error: string | null;
  /** Lines the snapshot names (all lines without one) as sent to the kitchen, up to the snapshot's quantity. */
  markKOTPrinted: (snapshot?: Record<string, number>) => void;
  /** Every field back to its initial value. */
  reset: () => void;
}

const initialState = { activeOrder: null, cart: [], localDiscount: 0, error: null };

function markLine(line: CartLine, snapshot?: Record<string, number>): CartLine {
  const quantity = Number(line.quantity) || 0;
  if (!snapshot) return { ...line, kotPrinted: true, printedQuantity: quantity };
  if (!(line.id in snapshot)) return line;
  const printed = Math.min(quantity, snapshot[line.id]);
  return { ...line, kotPrinted: printed >= quantity, printedQuantity: printed };
}

export const useOrderStore = create<OrderStoreState>((set) => ({
  ...initialState,
  markKOTPrinted: (snapshot) =>
    set((state) => ({
      cart: state.cart.map((line) => markLine(line, snapshot)),
      activeOrder: state.activeOrder && {
        ...state.activeOrder,
        items: (state.activeOrder.items ?? []).map((line) => markLine(line, snapshot)),
        kotPrintedAt: new Date().toISOString(),
      },
    })),
  reset: () => set(initialState),
}));
