/**
 * How the session reaches the areas built on top of it without importing them. The session sits low:
 * sync, billing, inventory and the rest read who is signed in. Going the other way (start a sync after
 * sign-in, push and reset every store at sign-out) goes through this module instead: the sync service
 * connects its calls when it loads, and each store registers the reset it needs. The app loads every
 * participant at start-up (app/boot/areaLinks.ts), so the links are in place before anyone
 * signs in or out.
 */

/** The cloud work a session starts, provided by the sync area. */
export interface CloudSessionCalls {
  fetchAndStoreRestaurantInfo(): Promise<unknown>;
  ensureLocalDataRestaurantId(restaurantId: string): Promise<unknown>;
  bidirectionalSync(): Promise<unknown>;
  saveRestaurantConfig(config: Record<string, unknown>): Promise<unknown>;
  pushPendingChanges(): Promise<unknown>;
  refreshPendingCount(): void;
  stopBackgroundSync(): void;
  /** Starts the background sync again after a sign-out stopped it (nothing before start-up has). */
  resumeBackgroundSync(): void;
}

const cloudCalls: Partial<CloudSessionCalls> = {};

/** Called by the sync area's modules as they load; each provides the calls it owns. */
export function connectCloudSession(calls: Partial<CloudSessionCalls>): void {
  Object.assign(cloudCalls, calls);
}

/** The connected call, or an error naming the missing link (callers already catch and log failures). */
export function cloudSession<K extends keyof CloudSessionCalls>(name: K): CloudSessionCalls[K] {
  const call = cloudCalls[name];
  if (!call) throw new Error(`The sync service is not loaded (${name})`);
  return call;
}

type SignOutReset = () => void | Promise<void>;
const signOutResets = new Map<string, SignOutReset>();

/** A store's own reset, run at sign-out. `name` appears in the warning when the reset fails. */
export function registerSignOutReset(name: string, reset: SignOutReset): void {
  signOutResets.set(name, reset);
}

/** Runs every registered reset; one failing does not stop the others. */
export async function runSignOutResets(onFailure: (name: string, error: unknown) => void): Promise<void> {
  for (const [name, reset] of signOutResets) {
    try {
      await reset();
    } catch (error) {
      onFailure(name, error);
    }
  }
}
