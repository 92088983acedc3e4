/*
 * Pulls the synchronised tables from the cloud and pushes the local sync queue to it.
 *
 * Stand-in until the sync services arrive: it behaves as the real service does without a usable
 * cloud sign-in, so nothing is sent over the network and no row changes.
 */

export type FeatureFlagSet = Record<string, unknown>;

export interface PullResult {
  success: boolean;
  [key: string]: unknown;
}

export const syncService = {
  /** Never rejects; without a cloud sign-in the answer is an empty object. */
  fetchFeatureFlags: async (_restaurantId?: string): Promise<FeatureFlagSet> => ({}),
  /** Without a usable cloud sign-in the answer is {success: true} at once. */
  fullSync: async (_force = false): Promise<PullResult> => ({ success: true }),
  /** Single-flight in the real service; without a cloud sign-in it does nothing. */
  pushPendingChanges: async (): Promise<void> => undefined,
  /** A push, then an incremental pull; without a cloud sign-in {success: true} at once. */
  bidirectionalSync: async (): Promise<PullResult> => ({ success: true }),
  /** Reads the restaurant's record from the cloud into the "restaurant." keys; nothing here. */
  fetchAndStoreRestaurantInfo: async (): Promise<void> => undefined,
  /** Gives local records without a restaurant id this one; the stand-in leaves them as they are. */
  ensureLocalDataRestaurantId: async (_restaurantId: string): Promise<void> => undefined,
  /** Sends the restaurant settings to the cloud; nothing here. */
  saveRestaurantConfig: async (_config: Record<string, unknown>): Promise<void> => undefined,
};

export default syncService;
