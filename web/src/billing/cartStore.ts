/*
 * The order being rung up on the billing screen and its cart lines.
 *
 * Stand-in until the cart store arrives: it holds the state the sign-out clears and nothing
 * else. It reads and writes no database row and sends nothing over the network.
 */
import { create } from 'zustand';

export type CartLine = Record<string, unknown> & { id: string };

export interface OrderStoreState {
  activeOrder: (Record<string, unknown> & { id: string }) | null;
  cart: CartLine[];
  localDiscount: number;
  error: string | null;
  /** Every field back to its initial value. */
  reset: () => void;
}

const initialState = { activeOrder: null, cart: [], localDiscount: 0, error: null };

export const useOrderStore = create<OrderStoreState>((set) => ({
  ...initialState,
  reset: () => set(initialState),
}));
