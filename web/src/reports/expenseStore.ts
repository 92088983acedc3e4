/*
 * The restaurant's manual operating expenses (rent, electricity, salaries) for the
 * profit-and-loss statement.
 *
 * The list lives in web storage under "expenses.<restaurant>" (the older unscoped "expenses" is
 * read when that is absent) and is what the screens and reports use. The store is created at
 * start-up, before anyone signs in, and a page can see several sign-ins: so it remembers the key
 * its list was read under and reads the list again whenever the current restaurant's key differs,
 * before the list is shown or changed. A list read under one key is never written under another.
 * Every change is also copied
 * into the local `expenses` table, after a zero delay and inside one database write, so backups
 * hold it too; expenses are never synchronised (no `sync_queue` row). A failed table write is
 * only logged: it never undoes the change in the list.
 */
import { create } from 'zustand';
import { database, expenseCollection, type WriteScope } from '../shell/bridge/dbBridge';
import { currentSyncRestaurantId } from '../sync/syncQueue';
import { getBusinessDayRange, localDateText } from './reportWindows';
import { registerSignOutReset } from '../session/sessionLinks';

export interface Expense {
  id: string;
  label: string;
  amount: number;
  /** "YYYY-MM-DD": the business date the expense belongs to. */
  date: string;
  /** Epoch ms; the report window selects expenses by it. */
  createdAt: number;
  [field: string]: unknown;
}

export interface ExpenseInput {
  label: string;
  amount: number;
  date?: string;
  createdAt?: number;
  id?: string;
  [field: string]: unknown;
}

export interface ExpenseState {
  expenses: Expense[];
  /** Adds one expense; throws on a blank label or an amount that is not a number above 0. */
  addExpense: (input: ExpenseInput) => Expense;
  /** Removes the entry at a position, or the entries matching a record. */
  removeExpense: (target: number | Partial<Expense>) => void;
  /** Empties the list in memory (the owner's sign-out); web storage and the table keep theirs. */
  reset: () => void;
  /** Reads the list again when the current restaurant is not the one it was read for. */
  followRestaurant: () => void;
}

export const EXPENSE_LABEL_EMPTY = 'Expense label cannot be empty.';
export const EXPENSE_AMOUNT_INVALID = 'Expense amount must be greater than zero.';
const LEGACY_KEY = 'expenses';

/** Sign-in writes both restaurant keys with one value; this list reads "auth.restaurant_id" first. */
const restaurantId = () => currentSyncRestaurantId();
const storageKey = () => `expenses.${restaurantId() || 'default'}`;

/** The key the list in memory was read under; null once a sign-out has emptied it. */
let listKey: string | null = null;

function loadExpenses(): Expense[] {
  const key = storageKey();
  listKey = key;
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(key) ?? localStorage.getItem(LEGACY_KEY);
  } catch {
    return [];
  }
  if (stored === null) return [];
  try {
    const parsed: unknown = JSON.parse(stored);
    if (!Array.isArray(parsed)) throw new Error('the stored expenses are not a list');
    return parsed as Expense[];
  } catch (error) {
    console.error('Failed to parse expenses from storage:', error);
    return [];
  }
}

function saveExpenses(expenses: Expense[]): void {
  try {
    localStorage.setItem(storageKey(), JSON.stringify(expenses));
  } catch (error) {
    console.error('Failed to save expenses to storage:', error);
  }
}

/** The local calendar date of the current business day's 06:00 start. */
function businessDate(now: number): string {
  return localDateText(getBusinessDayRange(now).from);
}

/** Runs `work` after a zero delay inside one database write; a failure goes to the console. */
function copyToTable(work: (tx: WriteScope) => Promise<unknown>, failure: string): void {
  setTimeout(() => {
    database.write(work).catch((error: unknown) => console.error(failure, error));
  }, 0);
}

function writeExpenseRow(expense: Expense): void {
  const restaurant = restaurantId();
  copyToTable(
    (tx) =>
      expenseCollection.create((row) => {
        Object.assign(row, {
          id: expense.id,
          restaurant_id: restaurant,
          restaurantId: restaurant,
          label: expense.label,
          amount: expense.amount,
          date: expense.date,
          created_at: expense.createdAt,
          createdAt: expense.createdAt,
          updated_at: expense.createdAt,
          updatedAt: expense.createdAt,
        });
      }, tx),
    '[ExpenseStore] Failed to write expense to SQLite:',
  );
}

function markRowDeleted(id: string): void {
  copyToTable(async (tx) => {
    const row = await expenseCollection.find(id);
    await row.markAsDeleted(tx);
  }, '[ExpenseStore] Failed to mark expense as deleted in SQLite:');
}

const hasId = (expense: Partial<Expense> | undefined) => expense?.id !== undefined && expense.id !== null && expense.id !== '';

function matches(entry: Expense, target: Partial<Expense>): boolean {
  if (hasId(entry) && hasId(target)) return entry.id === target.id;
  return entry.label === target.label && entry.amount === target.amount && entry.createdAt === target.createdAt;
}

export const useExpenseStore = create<ExpenseState>((set, get) => {
  /** The current restaurant's list, read again first when the restaurant changed since. */
  const currentList = (): Expense[] => {
    if (listKey !== storageKey()) set({ expenses: loadExpenses() });
    return get().expenses;
  };

  return {
    expenses: loadExpenses(),

    addExpense: (input) => {
      const label = typeof input?.label === 'string' ? input.label.trim() : '';
      if (label === '') throw new Error(EXPENSE_LABEL_EMPTY);
      const { amount } = input;
      if (typeof amount !== 'number' || Number.isNaN(amount) || amount <= 0) throw new Error(EXPENSE_AMOUNT_INVALID);

      const now = Date.now();
      const expense: Expense = {
        ...input,
        id: input.id ?? `exp_${now}_${Math.floor(Math.random() * 10000)}`,
        date: input.date ?? businessDate(now),
        createdAt: input.createdAt ?? now,
        label,
        amount,
      };
      const expenses = [...currentList(), expense];
      set({ expenses });
      saveExpenses(expenses);
      writeExpenseRow(expense);
      return expense;
    },

    removeExpense: (target) => {
      const current = currentList();
      let removed: Partial<Expense> | undefined;
      let expenses: Expense[];
      if (typeof target === 'number') {
        removed = current[target];
        expenses = current.filter((_, position) => position !== target);
      } else {
        removed = target;
        expenses = current.filter((entry) => !matches(entry, target));
      }
      set({ expenses });
      saveExpenses(expenses);
      if (removed && hasId(removed)) markRowDeleted(String(removed.id));
    },

    reset: () => {
      listKey = null;
      set({ expenses: [] });
    },

    followRestaurant: () => {
      currentList();
    },
  };
});

registerSignOutReset('expense', () => useExpenseStore.getState().reset());
