/*
 * The cloud clients learn that the owner's token was refused before the sign-in state exists as
 * a module they may import, so the sign-in store registers itself here and the clients only call
 * `markSessionExpired`, with the token the refused request carried.
 */
import { authStorage } from './authStorage';

type SessionExpiredHandler = (expired: boolean) => void;

let handler: SessionExpiredHandler | undefined;

export function setSessionExpiredHandler(next: SessionExpiredHandler | undefined): void {
  handler = next;
}

/** Whether `token` is the owner's current sign-in (a refusal of any other speaks of an earlier one). */
export function isSignedInWith(token: string): boolean {
  return authStorage.getString('auth.token') === token;
}

/**
 * Marks the cloud sign-in expired when the refused token is still the signed-in one. A request
 * sent before the owner signed out or in again can be answered afterwards; its refusal speaks of
 * the old token, not of the session now open. A failing handler is only logged.
 */
export function markSessionExpired(refusedToken: string): void {
  if (!isSignedInWith(refusedToken)) {
    console.warn('[Auth] A refusal for an earlier sign-in arrived late; the current session stays open.');
    return;
  }
  try {
    handler?.(true);
  } catch (error) {
    console.warn('[Auth] Could not mark the cloud session expired:', error);
  }
}
