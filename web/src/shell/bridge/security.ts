/*
 * The clearance token that `db.clearAll` must carry: SHA-256 over the core's current nonce and
 * the clearance salt. The salt comes from the shell's runtime configuration, which hands the page
 * exactly the value the core checks against (PIN_SALT / VITE_PIN_SALT when set, even empty);
 * outside the shell the built-in default applies, the same default the core ships with.
 */
import { getRuntimeConfig } from './runtimeConfig';

export const DEFAULT_CLEARANCE_SALT = 'TamrixClear@12';

/** The clearance salt, also the PIN salt of the older staff PIN hashes. Never log it. */
export function getPinSalt(): string {
  const salt = getRuntimeConfig().pinSalt;
  return typeof salt === 'string' ? salt : DEFAULT_CLEARANCE_SALT;
}

function toHex(digest: ArrayBuffer): string {
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** The token for the current nonce, or "" when there is no nonce or it cannot be hashed. */
export async function getDbClearanceToken(): Promise<string> {
  try {
    const db = typeof window === 'undefined' ? undefined : window.electronAPI?.db;
    if (typeof db?.getClearanceNonce !== 'function') return '';
    const nonce = await db.getClearanceNonce();
    if (typeof nonce !== 'string' || nonce === '') return '';
    const bytes = new TextEncoder().encode(nonce + getPinSalt());
    return toHex(await crypto.subtle.digest('SHA-256', bytes));
  } catch (error) {
    console.warn('[Security] Failed to generate clearance token:', error);
    return '';
  }
}
