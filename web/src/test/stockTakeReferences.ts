// Stock-take references are unique across the whole table and end in a random number from 100 to
// 999. A suite whose takes share one database has each draw the next number instead, so no case
// fails on a chance repeat of an earlier case's reference.
import { beforeEach, vi } from 'vitest';

/** Call at the top level of a test file: every case's `Math.random` steps on from the last. */
export function drawStockTakeReferencesInTurn(): void {
  let draws = 0;
  beforeEach(() => {
    vi.spyOn(Math, 'random').mockImplementation(() => ((draws++ % 900) + 0.5) / 900);
  });
}
