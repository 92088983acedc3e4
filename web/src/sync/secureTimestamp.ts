/*
 * The terminal's clock corrected by the drift the last cloud answer reported ("sync.clock_drift",
 * recorded by `fetchWithTimeout` from the "Date" header), so signed sync requests carry the
 * cloud's idea of now even when the local clock is wrong.
 */
import { CLOCK_DRIFT_KEY } from '../shell/net/fetchWithTimeout';

// Ten years: anything larger is a corrupt value, not a wrong clock.
const MAX_DRIFT_MS = 315_360_000_000;

/** Epoch milliseconds corrected by the stored clock drift. */
export function getSecureTimestamp(): number {
  const now = Date.now();
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(CLOCK_DRIFT_KEY);
  } catch {
    return now;
  }
  if (stored === null) return now;
  const drift = Number.parseInt(stored, 10);
  if (Number.isNaN(drift)) return now;
  if (Math.abs(drift) > MAX_DRIFT_MS) {
    try {
      localStorage.removeItem(CLOCK_DRIFT_KEY);
    } catch {
      // the next answer overwrites it anyway
    }
    return now;
  }
  return now + drift;
}
