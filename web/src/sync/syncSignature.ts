/*
 * Signs the sync worker's pull and push requests. Reads the owner's session token ("auth.token")
 * and the corrected clock; gives the "X-Sync-Timestamp" and "X-Sync-Signature" headers:
 * HMAC-SHA-256 over "<timestamp>:<path without query>:<body>", keyed with the lower-case hex
 * SHA-256 of the token. The key is derived for each request and never kept or logged.
 */
import { authStorage } from '../session/authStorage';
import { getSecureTimestamp } from './secureTimestamp';

export type SyncSignatureHeaders = Record<string, string>;

const SIGNED_PATHS = ['/sync/pull', '/sync/push'];

export function isSignedSyncPath(path: string): boolean {
  return SIGNED_PATHS.some((prefix) => path.startsWith(prefix));
}

function toHex(buffer: ArrayBuffer): string {
  return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

const utf8 = (text: string) => new TextEncoder().encode(text);

/** The signature headers for one attempt; empty without a session token or when signing fails. */
export async function signSyncRequest(path: string, body: string): Promise<SyncSignatureHeaders> {
  const token = authStorage.getString('auth.token');
  if (!token) return {};
  try {
    const timestamp = String(getSecureTimestamp());
    const signedPath = path.split('?')[0];
    const subtle = globalThis.crypto.subtle;
    const keyText = toHex(await subtle.digest('SHA-256', utf8(token)));
    const key = await subtle.importKey('raw', utf8(keyText), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    const signature = toHex(await subtle.sign('HMAC', key, utf8(`${timestamp}:${signedPath}:${body}`)));
    return { 'X-Sync-Timestamp': timestamp, 'X-Sync-Signature': signature };
  } catch (error) {
    console.error('[d1Client] Failed to generate sync signature:', error instanceof Error ? error.message : String(error));
    return {};
  }
}
