/*
 * One-shot manager override grants, held in page memory only. The manager override hands one to
 * its caller once the MANAGER_OVERRIDE audit row is written; the protected action consumes it, so
 * a grant authorises exactly one action and cannot be made up or reused.
 */
export interface OverrideAuthoriser {
  id: string;
  name: string;
  role: string;
}

export interface OverrideGrant {
  authoriser: OverrideAuthoriser;
  /** The heading of the prompt that granted it: the action it was given for. */
  action: string;
  grantedAt: number;
}

const grants = new Map<string, OverrideGrant>();

/** Issues a grant; only the manager override calls this, after its audit row is written. */
export function issueOverrideGrant(authoriser: OverrideAuthoriser, action: string): string {
  const token = Array.from(crypto.getRandomValues(new Uint8Array(16)), (byte) => byte.toString(16).padStart(2, '0')).join('');
  grants.set(token, { authoriser: { ...authoriser }, action, grantedAt: Date.now() });
  return token;
}

/** The grant behind a token, exactly once; unknown and used tokens give null. */
export function consumeOverrideGrant(token: unknown): OverrideGrant | null {
  if (typeof token !== 'string') return null;
  const grant = grants.get(token);
  if (!grant) return null;
  grants.delete(token);
  return grant;
}
