// Reading numbers from stored rows, forms and synced payloads, which may carry numbers as text.

/** A number as it stands, a non-blank text as a number, anything else NaN. */
export function readNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return Number.NaN;
}

/** The value as a finite number, else the fallback (absent, empty and non-numeric values). */
export function numberOr(value: unknown, fallback: number): number {
  const n = readNumber(value);
  return Number.isFinite(n) ? n : fallback;
}

/** Rounds to the given number of decimals (halves away from zero for positive figures). */
export function roundTo(value: number, places: number): number {
  const scale = 10 ** places;
  return Math.round(value * scale) / scale;
}
