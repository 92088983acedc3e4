// Waits for a condition outside the page (database rows, recorded calls, spies) on real time. The
// Testing Library's waitFor re-checks on setInterval, so under fake intervals it only re-checks
// when the DOM changes; this one polls on setTimeout and lets React settle between checks.
import { act } from '@testing-library/react';

export async function untilReal(check: () => unknown, timeout = 10_000): Promise<void> {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      await check();
      return;
    } catch (error) {
      if (Date.now() > end) throw error;
      await act(() => new Promise((resolve) => setTimeout(resolve, 25)));
    }
  }
}
