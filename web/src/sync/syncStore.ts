/*
 * Sync status for the header bar and the start-up: online state, a sync in progress and the
 * number of changes still waiting for the cloud.
 *
 * Stand-in until the sync services arrive: every action resolves at once and changes nothing.
 * Nothing is counted, pushed or pulled, and nothing is sent over the network.
 */
import { create } from 'zustand';

export interface SyncState {
  isOnline: boolean;
  isSyncing: boolean;
  queueLength: number;
  /** Never rejects. */
  refreshQueueCount: () => Promise<void>;
  processQueue: (pull?: boolean) => Promise<void>;
  pushLocalToCloud: () => Promise<void>;
  pullCloudToLocal: () => Promise<void>;
  /** Back to online, not syncing, an empty queue count (the owner's sign-out). */
  reset: () => void;
}

export const useSyncStore = create<SyncState>((set) => ({
  isOnline: true,
  isSyncing: false,
  queueLength: 0,
  refreshQueueCount: async () => undefined,
  processQueue: async () => undefined,
  pushLocalToCloud: async () => undefined,
  pullCloudToLocal: async () => undefined,
  reset: () => set({ isOnline: true, isSyncing: false, queueLength: 0 }),
}));

const QUEUE_COUNT_REFRESH_DELAY_MS = 50;

/** Recounts the unsynced rows 50 ms after a queued write; a failure is only logged. */
export function scheduleQueueCountRefresh(): void {
  setTimeout(() => {
    useSyncStore
      .getState()
      .refreshQueueCount()
      .catch((error: unknown) => console.error('[SyncStore] Queue count refresh failed:', error));
  }, QUEUE_COUNT_REFRESH_DELAY_MS);
}
