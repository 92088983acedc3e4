/*
 * Logs every uncaught error and unhandled rejection and keeps it in the runtime-error list that
 * the reporter sends to the cloud. Recording never throws: a full or broken list only loses the
 * entry, the console line is still written.
 */
import { recordFromErrorEvent, recordFromRejection, recordRuntimeError } from './runtimeErrorReporter';

function keep(record: Parameters<typeof recordRuntimeError>[0]): void {
  try {
    recordRuntimeError(record);
  } catch {
    // the console line above is all that is left of it
  }
}

/** Starts listening on `target`; answers the function that stops. */
export function captureUncaughtErrors(target: Window = window): () => void {
  const onError = (event: ErrorEvent) => {
    const record = recordFromErrorEvent(event);
    console.error('[Global Error]:', record.message, record.stack);
    keep(record);
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    const record = recordFromRejection(event);
    console.error('[Unhandled Rejection]:', record.message, record.stack);
    keep(record);
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
