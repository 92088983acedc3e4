/*
 * The sign-in state's web-storage wrapper. A few keys are kept per restaurant, stored as
 * "<restaurant id>::<key>", so each restaurant a terminal has served keeps its own last staff
 * member and local audit trail; every other key is stored under its bare name. Writes and
 * removals are repeated in the native key-value store under the bare key (best effort: web
 * storage stays the page's reference copy).
 */
import { mirrorToNativeStore } from './authStorage';

const SCOPED_KEYS: ReadonlySet<string> = new Set([
  'auth.current_staff_id',
  'auth.current_staff_role',
  'auth.current_staff_name',
  'tamrix.audit_logs',
]);

const DEFAULT_SCOPE = 'default';

function readRaw(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function currentScope(): string {
  return readRaw('auth.restaurant_id') || readRaw('restaurant.id') || DEFAULT_SCOPE;
}

/** The key as stored: under the current restaurant for the scoped keys, unchanged otherwise. */
export function scopedStorageKey(key: string): string {
  return SCOPED_KEYS.has(key) ? `${currentScope()}::${key}` : key;
}

export const scopedStorage = {
  /**
   * The stored text. A scoped key with no value under the current restaurant falls back to the
   * "default::" form, then to the bare key (both written before a restaurant was known).
   */
  getString(key: string): string | undefined {
    const value = readRaw(scopedStorageKey(key));
    if (value !== null) return value;
    if (!SCOPED_KEYS.has(key)) return undefined;
    return readRaw(`${DEFAULT_SCOPE}::${key}`) ?? readRaw(key) ?? undefined;
  },

  set(key: string, value: string | number | boolean): void {
    const text = String(value);
    localStorage.setItem(scopedStorageKey(key), text);
    mirrorToNativeStore((store) => store.set(key, text));
  },

  getBoolean(key: string): boolean | undefined {
    const value = scopedStorage.getString(key);
    return value === undefined ? undefined : value === 'true';
  },

  /** Removes every stored form of the key, here and in the native store. */
  remove(key: string): void {
    for (const stored of new Set([scopedStorageKey(key), `${DEFAULT_SCOPE}::${key}`, key])) {
      localStorage.removeItem(stored);
    }
    mirrorToNativeStore((store) => store.delete(key));
  },
};
