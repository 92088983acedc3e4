/*
 * Sign-in and restaurant keys live in web storage, the reference copy; writes are mirrored into
 * the native key-value store so the core and a reinstalled page can find them. The mirror is
 * best effort: the native store refuses keys outside its allow-list, and that is fine.
 */

function nativeStore() {
  return typeof window === 'undefined' ? undefined : window.electronAPI?.store;
}

function mirror(action: (store: NonNullable<ReturnType<typeof nativeStore>>) => Promise<unknown>): void {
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
  mirror((store) => store.delete(key));
}

export const authStorage = {
  /** The stored text; undefined when the key is missing or holds the empty string. */
  getString(key: string): string | undefined {
    const value = localStorage.getItem(key);
    return value === null || value === '' ? undefined : value;
  },
  set(key: string, value: string): void {
    localStorage.setItem(key, value);
    mirror((store) => store.set(key, value));
  },
  delete: remove,
  remove,
};
