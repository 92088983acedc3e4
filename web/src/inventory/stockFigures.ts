// The figures and filters of the inventory dashboard and the movement screens: the stock bar,
// the asset worth, the three combined list filters, the running balance of an item's ledger and
// the labels each ledger gives the transaction types.
import type { StockItem } from './inventoryRecords';
import { numberOr } from './numbers';

// ---- Stock bar and worth ---------------------------------------------------------------------

/** Stock at 2.5 × the minimum fills the bar; a minimum of 0 (nothing to warn about) is always full. */
export function stockBarPercent(item: Pick<StockItem, 'currentStock' | 'minStockLevel'>): number {
  if (item.minStockLevel <= 0) return 100;
  const percent = (item.currentStock / (item.minStockLevel * 2.5)) * 100;
  return Math.max(0, Math.min(percent, 100));
}

/** What the loaded stock is worth: the sum of stock × cost per unit. */
export function assetWorth(items: ReadonlyArray<Pick<StockItem, 'currentStock' | 'costPerUnit'>>): number {
  return items.reduce((sum, item) => sum + item.currentStock * item.costPerUnit, 0);
}

// ---- Filters ---------------------------------------------------------------------------------

/** Offered when no loaded item names a category. */
export const FALLBACK_CATEGORIES = [
  'Dairy',
  'Non-Veg',
  'Vegetables',
  'Spices',
  'Grocery',
  'Oils',
  'Beverages',
  'General',
  'Ready-to-Sell',
] as const;

export const ALL_CATEGORIES = 'All Categories';

export type StockFilter = 'all' | 'low' | 'out';

export const STOCK_FILTERS: ReadonlyArray<{ value: StockFilter; label: string }> = [
  { value: 'all', label: 'All Items' },
  { value: 'low', label: 'Low Stock' },
  { value: 'out', label: 'Out of Stock' },
];

export function categoryChoices(items: ReadonlyArray<Pick<StockItem, 'category'>>): string[] {
  const named = [...new Set(items.map((item) => item.category).filter((category) => category !== ''))].sort();
  return named.length > 0 ? named : [...FALLBACK_CATEGORIES];
}

export interface DashboardFilters {
  search: string;
  category: string;
  stock: StockFilter;
}

/** The search (part of the name, any case), the category and the stock filter, all at once. */
export function filterStockItems<T extends Pick<StockItem, 'name' | 'category' | 'currentStock' | 'isLowStock'>>(
  items: readonly T[],
  { search, category, stock }: DashboardFilters,
): T[] {
  const text = search.trim().toLowerCase();
  return items.filter(
    (item) =>
      (text === '' || item.name.toLowerCase().includes(text)) &&
      (category === ALL_CATEGORIES || item.category === category) &&
      (stock === 'all' || (stock === 'low' ? item.isLowStock : item.currentStock <= 0)),
  );
}

// ---- Ledgers ---------------------------------------------------------------------------------

export interface LedgerEntry {
  id: string;
  inventoryItemId: string;
  type: string;
  delta: number;
  note: string | null;
  unitCost: number;
  createdAt: number;
}

export function toLedgerEntry(row: Record<string, unknown>): LedgerEntry {
  const note = row.note;
  return {
    id: String(row.id),
    inventoryItemId: String(row.inventory_item_id ?? ''),
    type: String(row.transaction_type ?? ''),
    delta: numberOr(row.quantity_delta, 0),
    note: typeof note === 'string' && note !== '' ? note : null,
    unitCost: numberOr(row.unit_cost, 0),
    createdAt: numberOr(row.created_at, 0),
  };
}

/**
 * Balances of an item's ledger, newest first: the newest row stands at the current stock and each
 * older row at the next newer balance less that newer row's delta (the stock just after it).
 */
export function withRunningBalance<T extends { delta: number }>(
  newestFirst: readonly T[],
  currentStock: number,
): Array<T & { balance: number }> {
  let balance = currentStock;
  return newestFirst.map((entry, index) => {
    if (index > 0) balance -= newestFirst[index - 1].delta;
    return { ...entry, balance };
  });
}

/** The detail panel's chips; "All" also shows the types without a chip. */
export const ITEM_LEDGER_CHIPS: ReadonlyArray<{ label: string; type: string | null }> = [
  { label: 'All', type: null },
  { label: 'Buy', type: 'PURCHASE' },
  { label: 'Waste', type: 'WASTE' },
  { label: 'Sales', type: 'SALE' },
  { label: 'Fix', type: 'ADJUSTMENT' },
];

/** The stock ledger screen's chips, as above. */
export const STOCK_LEDGER_CHIPS: ReadonlyArray<{ label: string; type: string | null }> = [
  { label: 'All Logs', type: null },
  { label: 'Sales', type: 'SALE' },
  { label: 'Purchases', type: 'PURCHASE' },
  { label: 'Waste', type: 'WASTE' },
  { label: 'Corrections', type: 'ADJUSTMENT' },
];

// Each ledger keeps its own wording; other types show their own name.
const ITEM_LEDGER_LABELS: Readonly<Record<string, string>> = {
  SALE: 'Sale Deduct',
  PURCHASE: 'Purchase PO',
  WASTE: 'Waste Log',
  ADJUSTMENT: 'Correction',
};

const STOCK_LEDGER_LABELS: Readonly<Record<string, string>> = {
  SALE: 'Sale Deduction',
  PURCHASE: 'Purchase PO',
  WASTE: 'Waste Adjustment',
  ADJUSTMENT: 'Correction',
};

export const itemLedgerLabel = (type: string) => ITEM_LEDGER_LABELS[type] ?? type;
export const stockLedgerLabel = (type: string) => STOCK_LEDGER_LABELS[type] ?? type;

/** A stock quantity without the float noise of sums (0.1 + 0.2), at most 4 decimals. */
export const formatQuantity = (quantity: number) => String(Number(quantity.toFixed(4)));

/** A delta with "+" when positive. */
export const signedQuantity = (delta: number) => (delta > 0 ? `+${formatQuantity(delta)}` : formatQuantity(delta));

/** "13 Dec, 09:05 pm": the detail panel's time. */
export function formatLedgerTime(time: number): string {
  return new Date(time).toLocaleString('en-IN', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' });
}

/** "13 Dec 2026, 09:05 pm": the stock ledger screen's time. */
export function formatLedgerDateTime(time: number): string {
  return new Date(time).toLocaleString('en-IN', {
    day: '2-digit',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}
