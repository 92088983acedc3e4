/*
 * The persistent queue of KOTs and bills that failed to print and wait for the printer.
 *
 * Stand-in until the print queue arrives: the queue is always empty; subscribers hear 0 once.
 */

type QueueListener = (pendingCount: number) => void;

export const printQueueService = {
  getPendingCount(): number {
    return 0;
  },
  /** Calls `listener` at once with the current count; answers the unsubscribe function. */
  subscribe(listener: QueueListener): () => void {
    listener(0);
    return () => undefined;
  },
  clearQueue(): void {
    // nothing is ever queued
  },
};

export default printQueueService;
