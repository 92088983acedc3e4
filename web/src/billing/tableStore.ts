/*
 * The dining tables as the floor screens show them.
 *
 * Stand-in until the table service arrives: `fetchTables` resolves at once and leaves the list
 * as it is. It reads no database table and sends nothing over the network.
 */
import { create } from 'zustand';

export type DiningTable = Record<string, unknown> & { id: string };

export interface TableState {
  tables: DiningTable[];
  error: string | null;
  /** Never rejects: a failure keeps the cached list and records the message in `error`. */
  fetchTables: () => Promise<void>;
  /** Forgets the list (the owner's sign-out). */
  reset: () => void;
}

export const useTableStore = create<TableState>((set) => ({
  tables: [],
  error: null,
  fetchTables: async () => undefined,
  reset: () => set({ tables: [], error: null }),
}));
