// CSV text and download for the tables' "Export CSV" button.
import type { ReactNode } from 'react';

export interface CsvColumn<T> {
  header: ReactNode;
  accessor: string | ((row: T) => ReactNode);
}

const FORMULA_START = /^[=+\-@\t\r]/;
const PLAIN_NUMBER = /^[+-]?\d+(\.\d+)?%?$/;

/**
 * A spreadsheet runs a text cell that starts with "=", "+", "-", "@", tab or CR as a formula, so
 * such text gets a leading "'"; numbers (negative amounts and signed percentages such as a loss's
 * "-50%" included) stay as they are: a spreadsheet reads those as numbers, never as formulas.
 */
export function guardCsvFormula(value: unknown): string {
  const text = String(value);
  if (typeof value === 'number' || PLAIN_NUMBER.test(text)) return text;
  return FORMULA_START.test(text) ? `'${text}` : text;
}

function csvCell(value: unknown): string {
  // Absent, null, false, 0 and empty all export as an empty cell.
  const text = value ? guardCsvFormula(value) : '';
  return `"${text.replace(/"/g, '""')}"`;
}

/** Heading line unquoted, then every row in the given order; cells of computed columns stay empty. */
export function buildCsv<T extends object>(columns: readonly CsvColumn<T>[], rows: readonly T[]): string {
  const lines = [columns.map((c) => String(c.header)).join(',')];
  for (const row of rows) {
    const fields = row as Record<string, unknown>;
    lines.push(columns.map((c) => (typeof c.accessor === 'function' ? csvCell('') : csvCell(fields[c.accessor]))).join(','));
  }
  return lines.join('\n');
}

/** "<name>_<UTC date YYYY-MM-DD>.csv". */
export function csvFileName(baseName: string, now: Date = new Date()): string {
  return `${baseName}_${now.toISOString().slice(0, 10)}.csv`;
}

export function downloadCsv(text: string, fileName: string): void {
  const blob = new Blob([text], { type: 'text/csv;charset=utf-8;' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}
