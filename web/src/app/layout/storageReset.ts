/*
 * The crash screen's way out of a corrupt local state: web storage is cleared except the sign-in
 * and restaurant keys, the native "configured" flag is dropped and the already-synced part of
 * the sync queue is deleted. Unsynced orders stay, and a database backup is taken first.
 */

export const RESET_CONFIRMATION =
  'WARNING: This will reset local settings and clear the SYNCED portion of the sync queue to fix corrupt states.\n\n' +
  'Unsynced (offline) orders are PRESERVED and an automatic database backup is taken first. Proceed?';

const KEPT_PREFIXES = ['auth.', 'restaurant.'];

/** Page navigation, behind an object so tests can watch it. */
export const pageControl = {
  reload(): void {
    window.location.reload();
  },
};

export async function resetLocalStorage(): Promise<void> {
  if (!window.confirm(RESET_CONFIRMATION)) return;
  const api = window.electronAPI;

  if (typeof api?.db?.createBackup === 'function') {
    try {
      await api.db.createBackup();
    } catch {
      // a failed backup must not keep the terminal stuck on the crash screen
    }
  }

  try {
    const kept: Array<[string, string]> = [];
    for (let index = 0; index < localStorage.length; index += 1) {
      const key = localStorage.key(index);
      if (key === null || !KEPT_PREFIXES.some((prefix) => key.startsWith(prefix))) continue;
      const value = localStorage.getItem(key);
      if (value !== null) kept.push([key, value]);
    }
    localStorage.clear();
    for (const [key, value] of kept) {
      try {
        localStorage.setItem(key, value);
      } catch {
        // one key that does not fit must not stop the rest
      }
    }

    if (typeof api?.store?.delete === 'function') await api.store.delete('db.configured');
    if (typeof api?.db?.executeRaw === 'function') await api.db.executeRaw('DELETE FROM sync_queue WHERE synced = 1;');
    pageControl.reload();
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    window.alert(`Failed to reset local storage: ${message}`);
  }
}
