/*
 * The cloud clients learn that the owner's token was refused before the sign-in state exists as
 * a module they may import, so the sign-in store registers itself here and the clients only call
 * `markSessionExpired`.
 */

type SessionExpiredHandler = (expired: boolean) => void;

let handler: SessionExpiredHandler | undefined;

export function setSessionExpiredHandler(next: SessionExpiredHandler | undefined): void {
  handler = next;
}

/** Marks the cloud sign-in expired; a failing handler is only logged. */
export function markSessionExpired(): void {
  try {
    handler?.(true);
  } catch (error) {
    console.warn('[Auth] Could not mark the cloud session expired:', error);
  }
}
