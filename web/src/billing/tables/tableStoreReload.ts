/*
 * The table services change tables underneath the store the floor screens draw from. The store hands
 * them its reload here when it loads, so a service asks for a reload without importing the store (the
 * store imports the services). Before the store has loaded there is nothing on screen to refresh.
 */

let reloadTableStore: (() => Promise<void>) | null = null;

export function provideTableStoreReload(reload: () => Promise<void>): void {
  reloadTableStore = reload;
}

/** Reloads the table store's tables; never rejects. */
export async function refreshTableStore(): Promise<void> {
  try {
    await reloadTableStore?.();
  } catch (error) {
    console.error('[OrderService] Failed to refresh table store:', error);
  }
}
