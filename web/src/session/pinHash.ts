/*
 * Staff PINs: the stored hash form, checking a typed PIN against every form a staff row may still
 * carry, when a row's hash must be replaced, and the lockout after repeated wrong PINs. Also the
 * two helpers that tidy the active staff list.
 *
 * Current form: "$pbkdf2$100000$<32 hex salt>$<64 hex hash>", PBKDF2-HMAC-SHA-256 over the PIN with
 * the salt text "<salt hex>_<staff id>". Older forms are accepted when checking and replaced by the
 * staff service at the next successful sign-in. Web Crypto only.
 *
 * Reads: the PIN salt, the legacy salt suffix and the demo PIN from the runtime configuration (all
 * secrets: never logged), and once at start the lockout set from web storage "tamrix.pin_lockout"
 * (neither scoped by restaurant nor mirrored). Gives: hashes, answers and the written-back set.
 */
import { getDemoPinSetting, getPinLegacySuffixSetting } from '../shell/bridge/runtimeConfig';
import { getPinSalt } from '../shell/bridge/security';

export const PIN_HASH_PREFIX = '$pbkdf2$';
export const PIN_HASH_ITERATIONS = 100000;
// Hashes arrive by sync: a larger count would freeze the page, so such a hash never verifies.
export const MAX_PIN_HASH_ITERATIONS = 10_000_000;
const LEGACY_SALTED_ITERATIONS = [600000, 100000] as const;
const ITERATED_DIGEST_ROUNDS = 1000;

export const PIN_LOCKOUT_KEY = 'tamrix.pin_lockout';
export const PIN_LOCKOUT_MAX_ATTEMPTS = 5;
export const PIN_LOCKOUT_DURATION_MS = 60_000;

const encoder = new TextEncoder();

function toHex(bytes: ArrayBuffer | Uint8Array): string {
  return Array.from(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

async function pbkdf2Hex(pin: string, saltText: string, iterations: number): Promise<string> {
  const key = await crypto.subtle.importKey('raw', encoder.encode(pin), 'PBKDF2', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits(
    { name: 'PBKDF2', hash: 'SHA-256', salt: encoder.encode(saltText), iterations },
    key,
    256,
  );
  return toHex(bits);
}

async function sha256Hex(text: string): Promise<string> {
  return toHex(await crypto.subtle.digest('SHA-256', encoder.encode(text)));
}

/** Lower-cases both texts, then compares every position so the time does not tell where they differ. */
function constantTimeEquals(a: string, b: string): boolean {
  const left = a.toLowerCase();
  const right = b.toLowerCase();
  if (left.length !== right.length) return false;
  let difference = 0;
  for (let i = 0; i < left.length; i++) difference |= left.charCodeAt(i) ^ right.charCodeAt(i);
  return difference === 0;
}

/** A stored iteration count as a usable number, or null when it must never verify. */
function usableIterations(text: string): number | null {
  const count = Number.parseInt(text, 10);
  if (!Number.isFinite(count) || count <= 0 || count > MAX_PIN_HASH_ITERATIONS) return null;
  return count;
}

/** A fresh current-form hash of the PIN for this staff member. */
export async function hashPin(staffId: string, pin: string): Promise<string> {
  const salt = toHex(crypto.getRandomValues(new Uint8Array(16)));
  const hash = await pbkdf2Hex(pin, `${salt}_${staffId}`, PIN_HASH_ITERATIONS);
  return `${PIN_HASH_PREFIX}${PIN_HASH_ITERATIONS}$${salt}$${hash}`;
}

async function verifyPbkdf2Form(staffId: string, pin: string, parts: string[]): Promise<boolean> {
  if (parts.length === 5) {
    const [, , iterationText, salt, hash] = parts;
    const iterations = usableIterations(iterationText);
    if (iterations === null || salt === '' || hash === '') return false;
    return constantTimeEquals(await pbkdf2Hex(pin, `${salt}_${staffId}`, iterations), hash);
  }
  if (parts.length === 4) {
    const [, , iterationText, hash] = parts;
    const iterations = usableIterations(iterationText);
    if (iterations === null || hash === '') return false;
    const legacySalt = `${getPinSalt()}_${staffId}${getPinLegacySuffixSetting()}`;
    return constantTimeEquals(await pbkdf2Hex(pin, legacySalt, iterations), hash);
  }
  return false;
}

/** "$salt$hash": the salt with the staff id, then the salt alone, each at 600000 then 100000 iterations. */
async function verifySaltHashForm(staffId: string, pin: string, salt: string, hash: string): Promise<boolean> {
  for (const saltText of [`${salt}_${staffId}`, salt]) {
    for (const iterations of LEGACY_SALTED_ITERATIONS) {
      if (constantTimeEquals(await pbkdf2Hex(pin, saltText, iterations), hash)) return true;
    }
  }
  return false;
}

async function iteratedDigest(staffId: string, pin: string): Promise<string> {
  let value = `${getPinSalt()}_${staffId}_${pin}`;
  for (let round = 0; round < ITERATED_DIGEST_ROUNDS; round++) value = await sha256Hex(value);
  return `$v2$${value}`;
}

/** Whether the PIN matches the stored hash in any of the forms a staff row may carry. */
export async function verifyPinHash(staffId: string, pin: string, stored: string): Promise<boolean> {
  if (!stored) return false;
  if (stored.startsWith(PIN_HASH_PREFIX)) return verifyPbkdf2Form(staffId, pin, stored.split('$'));
  if (stored.startsWith('$v2$')) return constantTimeEquals(await iteratedDigest(staffId, pin), stored);
  if (stored.startsWith('$')) {
    const parts = stored.split('$');
    if (parts.length === 3 && parts[1] !== '' && parts[2] !== '' && (await verifySaltHashForm(staffId, pin, parts[1], parts[2]))) {
      return true;
    }
  }
  if (constantTimeEquals(await sha256Hex(`${getPinSalt()}_${staffId}_${pin}`), stored)) return true;
  if (/^[0-9a-fA-F]{64}$/.test(stored) && constantTimeEquals(await sha256Hex(pin), stored)) return true;
  if (/^\d{4,6}$/.test(stored) && constantTimeEquals(pin, stored)) {
    console.warn(`[pinHash] Staff ${staffId} still has a plaintext PIN stored. Upgrading to PBKDF2.`);
    return true;
  }
  return false;
}

/** Whether a stored hash must be replaced by the current form after a successful check. */
export function needsPinRehash(stored: string): boolean {
  if (!stored || !stored.startsWith(PIN_HASH_PREFIX)) return true;
  const parts = stored.split('$');
  if (parts.length !== 5) return true;
  const count = Number.parseInt(parts[2], 10);
  return !(Number.isFinite(count) && count >= PIN_HASH_ITERATIONS);
}

// ---- Lockout ----------------------------------------------------------------------------------

export interface PinLockoutRecord {
  failedAttempts: number;
  lockedUntil: number;
}

export interface PinLockoutStatus {
  locked: boolean;
  remainingSeconds: number;
}

function loadLockouts(): Map<string, PinLockoutRecord> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(PIN_LOCKOUT_KEY) ?? '');
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return new Map();
    return new Map(Object.entries(parsed as Record<string, PinLockoutRecord>));
  } catch {
    return new Map();
  }
}

// Read once when the page starts; every change writes the whole set back.
const lockouts = loadLockouts();

function saveLockouts(): void {
  try {
    localStorage.setItem(PIN_LOCKOUT_KEY, JSON.stringify(Object.fromEntries(lockouts)));
  } catch {
    // The in-memory set stays in force for this page.
  }
}

export function checkPinLockout(scope = 'global'): PinLockoutStatus {
  const record = lockouts.get(scope);
  if (!record || !record.lockedUntil) return { locked: false, remainingSeconds: 0 };
  const now = Date.now();
  if (now < record.lockedUntil) return { locked: true, remainingSeconds: Math.ceil((record.lockedUntil - now) / 1000) };
  lockouts.delete(scope);
  saveLockouts();
  return { locked: false, remainingSeconds: 0 };
}

export function recordFailedPinAttempt(scope = 'global'): PinLockoutStatus {
  const record = lockouts.get(scope) ?? { failedAttempts: 0, lockedUntil: 0 };
  const failedAttempts = (Number(record.failedAttempts) || 0) + 1;
  const locked = failedAttempts >= PIN_LOCKOUT_MAX_ATTEMPTS;
  lockouts.set(scope, { failedAttempts, lockedUntil: locked ? Date.now() + PIN_LOCKOUT_DURATION_MS : 0 });
  saveLockouts();
  return locked ? { locked: true, remainingSeconds: PIN_LOCKOUT_DURATION_MS / 1000 } : { locked: false, remainingSeconds: 0 };
}

export function clearPinLockout(scope = 'global'): void {
  lockouts.delete(scope);
  saveLockouts();
}

// ---- Active staff list --------------------------------------------------------------------------

export type StaffRowLike = Record<string, unknown>;

const asText = (value: unknown): string => (value === null || value === undefined ? '' : String(value));

/** The placeholder owner an empty terminal starts with: no PIN, or the demo PIN in plain digits. */
export function isDefaultOwnerStub(row: StaffRowLike): boolean {
  if (!asText(row.id).startsWith('staff_owner_')) return false;
  const hash = asText(row.pin_hash ?? row.pinHash).trim();
  return hash === '' || hash === getDemoPinSetting();
}

const updatedAtOf = (row: StaffRowLike): number => Number(row.updated_at ?? row.updatedAt ?? 0) || 0;

/** One row per role and name (case and blanks ignored); placeholder owners give way to real ones. */
export function deduplicateActiveStaff<T extends StaffRowLike>(rows: T[]): T[] {
  const hasRealOwner = rows.some((row) => asText(row.role).toUpperCase() === 'OWNER' && !isDefaultOwnerStub(row));
  const kept = new Map<string, T>();
  for (const row of rows) {
    const stub = isDefaultOwnerStub(row);
    if (hasRealOwner && stub) continue;
    const key = `${asText(row.role).toUpperCase()}:${asText(row.name).trim().toLowerCase()}`;
    const taken = kept.get(key);
    if (!taken) {
      kept.set(key, row);
      continue;
    }
    const takenIsStub = isDefaultOwnerStub(taken);
    if (takenIsStub && !stub) kept.set(key, row);
    else if (takenIsStub === stub && updatedAtOf(row) > updatedAtOf(taken)) kept.set(key, row);
  }
  return [...kept.values()];
}
