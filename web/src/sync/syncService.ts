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

// Stand-in for the fast order pull the cloud event stream asks for: each call is recorded (time
// and force flag) and nothing is pulled, as without a cloud sign-in.
export const fastSyncOrdersCalls: Array<{ force: boolean; at: number }> = [];

async function recordFastSyncOrders(force = false): Promise<PullResult> {
  fastSyncOrdersCalls.push({ force, at: Date.now() });
  return { success: true };
}

export const syncService = {
  /** Never rejects; without a cloud sign-in the answer is an empty object. */
  fetchFeatureFlags: async (_restaurantId?: string): Promise<FeatureFlagSet> => ({}),
  /** Without a usable cloud sign-in the answer is {success: true} at once. */
  fullSync: async (_force = false): Promise<PullResult> => ({ success: true }),
  /** Single-flight in the real service; without a cloud sign-in it does nothing. */
  pushPendingChanges: async (): Promise<void> => undefined,
  /** The fast order pull: the stand-in records the call, and answers {success: true} as without a cloud sign-in. */
  fastSyncOrders: recordFastSyncOrders,
  /** Pulls the restaurant's tables; without a cloud sign-in it does nothing. */
  forceFetchTableArrangement: async (): Promise<void> => undefined,
  /** Pushes the queue when rows of these types wait; without a cloud sign-in it answers {success: true}. */
  saveAndSyncEntities: async (_entityTypes: string[] = []): Promise<PullResult> => ({ success: true }),
};

export default syncService;
