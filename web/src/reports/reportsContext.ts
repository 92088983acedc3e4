// What the reports layout hands to its tab screens through the router's outlet.
import { useOutletContext } from 'react-router';
import type { Expense, ExpenseState } from './expenseStore';
import type { HeldReports } from './reportCsv';

export interface ReportsContext extends HeldReports {
  loading: boolean;
  /** The expenses of the selected window. */
  expenses: Expense[];
  addExpense: ExpenseState['addExpense'];
  removeExpense: ExpenseState['removeExpense'];
}

export function useReportsContext(): ReportsContext {
  return useOutletContext<ReportsContext>();
}
