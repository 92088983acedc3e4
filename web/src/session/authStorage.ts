/*
 * Sign-in and restaurant keys live in web storage, the reference copy; writes are mirrored into
 * the native key-value store so the core and a reinstalled page can find them. The mirror is
 * best effort: the native store refuses keys outside its allow-list, and that is fine.
 */

export type NativeStore = NonNullable<NonNullable<Window['electronAPI']>['store']>;

export function nativeStore(): NativeStore | undefined {
  return typeof window === 'undefined' ? undefined : window.electronAPI?.store;
}

/** Repeats a change in the native store without waiting; a refusal or failure changes nothing here. */
export function mirrorToNativeStore(action: (store: NativeStore) => Promise<unknown>): void {
  const store = nativeStore();
  if (!store) return;
  try {
    action(store).catch(() => undefined);
  } catch {
    // a bridge that throws instead of rejecting changes nothing here
  }
}

function remove(key: string): void {
  localStorage.removeItem(key);
  mirrorToNativeStore((store) => store.delete(key));
}

// What an owner sign-out takes off the terminal: the session, the restaurant, the sync cursors
// and every key, in both stores.
const SIGN_OUT_KEYS = [
  'auth.token',
  'auth.token_expires_at',
  'auth.owner_user',
  'auth.current_staff_id',
  'auth.current_staff_role',
  'auth.current_staff_name',
  'restaurant.id',
  'restaurant.name',
  'restaurant.address',
  'restaurant.gstNumber',
  'auth.restaurant_id',
  'd1.lastPullAt',
  'sync.lastCleanup',
  'auth.bot_api_key',
  'seen_pending_order_ids',
  'auth.gemini_key',
  'auth.groq_key',
] as const;

export const authStorage = {
  /** The stored text; undefined when the key is missing or holds the empty string. */
  getString(key: string): string | undefined {
    const value = localStorage.getItem(key);
    return value === null || value === '' ? undefined : value;
  },
  set(key: string, value: string): void {
    localStorage.setItem(key, value);
    mirrorToNativeStore((store) => store.set(key, value));
  },
  delete: remove,
  remove,
  clearAll(): void {
    SIGN_OUT_KEYS.forEach(remove);
  },
};
