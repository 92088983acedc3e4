/*
 * The inventory area's state: stock items, low-stock list, suppliers, purchase orders, stock
 * takes, expiring batches and analytics.
 *
 * Stand-in until the inventory store arrives: it holds the state the sign-out empties and
 * nothing else. It reads and writes no database row and sends nothing over the network.
 */
import { create } from 'zustand';

type Row = Record<string, unknown>;

export interface InventoryState {
  items: Row[];
  lowStockItems: Row[];
  suppliers: Row[];
  purchaseOrders: Row[];
  isLoading: boolean;
  isSuppliersLoading: boolean;
  isPOsLoading: boolean;
  error: string | null;
  lastCheckedAt: number | null;
  stockTakes: Row[];
  activeStockTake: Row | null;
  activeStockTakeItems: Row[];
  expiringBatches: Row[];
  cogsReport: Row | null;
  runoutForecast: Row[];
  /** Empties every list and clears the loading flags and the error (the owner's sign-out). */
  reset: () => void;
}

const initialState = {
  items: [],
  lowStockItems: [],
  suppliers: [],
  purchaseOrders: [],
  isLoading: false,
  isSuppliersLoading: false,
  isPOsLoading: false,
  error: null,
  lastCheckedAt: null,
  stockTakes: [],
  activeStockTake: null,
  activeStockTakeItems: [],
  expiringBatches: [],
  cogsReport: null,
  runoutForecast: [],
};

export const useInventoryStore = create<InventoryState>((set) => ({
  ...initialState,
  reset: () => set(initialState),
}));
