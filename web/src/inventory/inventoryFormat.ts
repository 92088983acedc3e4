// Money and date texts of the purchasing screens.

/** "₹" and the amount in Indian digit grouping with at most two decimals. */
export function formatRupees(amount: number): string {
  return `₹${amount.toLocaleString('en-IN', { maximumFractionDigits: 2 })}`;
}

/** "₹" and the amount with exactly two decimals. */
export function formatRupees2(amount: number): string {
  return `₹${amount.toFixed(2)}`;
}

/** Day, short month and year in the Indian English form, e.g. "13 Dec 2026". */
export function formatShortDate(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '-';
  return new Date(value).toLocaleDateString('en-IN', { day: '2-digit', month: 'short', year: 'numeric' });
}
