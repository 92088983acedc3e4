/*
 * What the sync worker client does with a final answer that is not ok. A refusal about the clock
 * gets one more attempt, re-signed with the drift the refusing answer just recorded; any other
 * 401 or 403 marks the cloud session expired (when the refused token is still the signed-in one),
 * which pauses every cloud sync until the owner signs in again. Other statuses become the
 * "D1 error" text.
 */
import type { FetchResponse } from '../shell/net/fetchWithTimeout';
import { describeFailedResponse } from './responseErrors';
import { isSignedInWith, markSessionExpired } from '../session/sessionExpiry';
import { sleep } from './transientRetry';

export const CLOCK_RETRY_DELAY_MS = 150;

const CLOCK_WORDS = ['signature expired', 'timestamp', 'drift', 'clock'];

function isAuthStatus(status: number): boolean {
  return status === 401 || status === 403;
}

/** Answers an ok answer (the given one or the clock retry's); otherwise fails with the error text. */
export async function handleWorkerAuthFailure(
  response: FetchResponse,
  attempt: () => Promise<FetchResponse>,
  path: string,
  sentToken: string,
): Promise<FetchResponse> {
  if (response.ok) return response;
  // Read the body once: a platform response cannot be read twice.
  const text = await describeFailedResponse('D1 error', response);
  const status = response.status;

  if (isAuthStatus(status) && CLOCK_WORDS.some((word) => text.toLowerCase().includes(word))) {
    console.warn(
      `[d1Client] Received ${status} (${text}) on ${path}. Attempting clock drift auto-correction & single retry...`,
    );
    await sleep(CLOCK_RETRY_DELAY_MS);
    // A retry that throws (timeout, network) counts as a refused retry: the first answer stands.
    let retried: FetchResponse | null = null;
    try {
      retried = await attempt();
    } catch (error) {
      console.warn(`[d1Client] Auto-correction retry failed for ${path}:`, error);
    }
    if (retried?.ok) {
      console.info(`[d1Client] Auto-correction retry succeeded for ${path}!`);
      return retried;
    }
  }

  if (isAuthStatus(status)) {
    // A late refusal of an earlier sign-in pauses nothing; `markSessionExpired` says so instead.
    if (isSignedInWith(sentToken)) console.error(`[d1Client] Persistent ${status} authentication failure for restaurant on ${path}. Pausing cloud sync.`);
    markSessionExpired(sentToken);
    throw new Error(
      `Authentication failed (${status}): ${text}. Your session token may be invalid or expired on this machine.`,
    );
  }
  throw new Error(text);
}
