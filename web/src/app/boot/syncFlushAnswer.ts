/*
 * When the window closes, the core asks the page to push its sync queue ("flush-sync-queue") and
 * waits up to 3 seconds for the answer before it shuts down. Every request gets exactly one
 * answer, sent once the push has ended, failed, or could not even be loaded, so the core is
 * never kept waiting by a broken push.
 */

const RECEIVED_MESSAGE = '[App] Received flush-sync-queue IPC signal. Flushing sync queue...';

function sendAnswer(): void {
  try {
    window.electronAPI?.app?.sendSyncQueueFlushed();
  } catch (error) {
    console.warn('[App] Could not answer the sync flush request:', error);
  }
}

async function flushThenAnswer(): Promise<void> {
  console.log(RECEIVED_MESSAGE);
  let push: () => Promise<unknown>;
  try {
    const { syncService } = await import('../../sync/syncService');
    push = () => syncService.pushPendingChanges();
  } catch {
    sendAnswer();
    return;
  }
  try {
    await push();
  } catch (error) {
    console.warn('[App] Exit sync flush failed:', error);
  }
  sendAnswer();
}

/** Subscribes when the bridge offers it; answers the function that ends the subscription. */
export function answerSyncQueueFlushRequests(): () => void {
  const app = typeof window === 'undefined' ? undefined : window.electronAPI?.app;
  if (typeof app?.onFlushSyncQueue !== 'function') return () => undefined;
  try {
    return app.onFlushSyncQueue(() => void flushThenAnswer());
  } catch (error) {
    console.warn('[App] Could not subscribe to flush-sync-queue:', error);
    return () => undefined;
  }
}
