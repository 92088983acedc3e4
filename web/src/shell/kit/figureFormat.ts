/** Figures on cards and chart tooltips: whole numbers grouped the Indian way (2,50,000), fractions to two decimals. */
export function formatFigure(value: unknown): string {
  if (typeof value === 'number') {
    return Number.isInteger(value) ? value.toLocaleString('en-IN') : value.toFixed(2);
  }
  return String(value);
}
