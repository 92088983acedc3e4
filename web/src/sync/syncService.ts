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
  /** The fast order pull; without a cloud sign-in it answers {success: true} and pulls nothing. */
  fastSyncOrders: async (_force = false): Promise<PullResult> => ({ success: true }),
  /** Pulls the restaurant's tables; without a cloud sign-in it does nothing. */
  forceFetchTableArrangement: async (): Promise<void> => undefined,
  /** Pushes the queue when rows of these types wait; without a cloud sign-in it answers {success: true}. */
  saveAndSyncEntities: async (_entityTypes: string[] = []): Promise<PullResult> => ({ success: true }),
};

export default syncService;
