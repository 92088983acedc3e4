/*
 * The restaurant's manual operating expenses for the profit-and-loss statement.
 *
 * Stand-in until the expense store arrives: it holds the list the sign-out empties and nothing
 * else. It reads and writes neither web storage nor the database.
 */
import { create } from 'zustand';

export type Expense = Record<string, unknown>;

export interface ExpenseState {
  expenses: Expense[];
  /** Empties the list in memory (the owner's sign-out). */
  reset: () => void;
}

export const useExpenseStore = create<ExpenseState>((set) => ({
  expenses: [],
  reset: () => set({ expenses: [] }),
}));
