/*
 * Retries a sync worker request through passing failures: the statuses 408, 500 and 503, the
 * platform's network failure (a TypeError) and time-outs, after 500, 1000 and 2000 ms. Every
 * attempt is run afresh, so a signed request is signed again with a new timestamp.
 */
import type { FetchResponse } from '../shell/net/fetchWithTimeout';

export const MAX_RETRIES = 3;
export const BASE_DELAY_MS = 500;

const TRANSIENT_STATUSES = new Set([408, 500, 503]);

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function isTransientError(error: unknown): boolean {
  if (error instanceof TypeError) return true;
  const message = errorMessage(error);
  return message.includes('timeout') || message.includes('aborted');
}

/** Runs `attempt` up to four times; answers the first ok answer or the last failing one. */
export async function withTransientRetry(attempt: () => Promise<FetchResponse>): Promise<FetchResponse> {
  let retries = 0;
  for (;;) {
    let response: FetchResponse;
    try {
      response = await attempt();
    } catch (error) {
      if (retries >= MAX_RETRIES || !isTransientError(error)) throw error;
      retries += 1;
      const wait = BASE_DELAY_MS * 2 ** (retries - 1);
      console.warn(
        `[d1Client] Network or timeout error: ${errorMessage(error)}. Retrying in ${wait}ms (attempt ${retries}/${MAX_RETRIES})...`,
      );
      await sleep(wait);
      continue;
    }
    if (response.ok || !TRANSIENT_STATUSES.has(response.status) || retries >= MAX_RETRIES) return response;
    retries += 1;
    const wait = BASE_DELAY_MS * 2 ** (retries - 1);
    console.warn(
      `[d1Client] Transient error ${response.status} returned. Retrying in ${wait}ms (attempt ${retries}/${MAX_RETRIES})...`,
    );
    await sleep(wait);
  }
}
