/*
 * What runs after the page has rendered its loading ring: the signed-in state first (screens wait
 * for it) and the warm-up of the first screens at idle time (their modules, then the billing
 * screen's rehearsal once a cashier has signed in), then the local stores, the cloud
 * pull and push when online with a valid owner sign-in, and the background services. Apart from the
 * signed-in state, each step may fail on its own: it is logged and the next one runs, so a broken
 * service never keeps the terminal from billing.
 */
import { useAuthStore } from '../../session/authStore';
import { fcmService } from '../../orders/fcmService';
import { usePrinterStore } from '../../print/printerStore';
import { useSyncStore } from '../../sync/syncStore';
import { runtimeErrorReporter } from '../../telemetry/runtimeErrorReporter';
import { rehearseBillingOnSignIn, warmUpScreens, whenIdle } from './screenWarmup';

/** Starts the sequence; the answer undoes what it started (the start-up component's unmount). */
export function startStartupSequence(): () => void {
  let cancelled = false;
  let stopScheduler: (() => void) | undefined;
  let stopReporter: (() => void) | undefined;
  let cancelWarmUp: (() => void) | undefined;
  let cancelRehearsal: (() => void) | undefined;

  async function run(): Promise<void> {
    await useAuthStore.getState().loadSession();
    // Scheduled before anything that may reach the cloud (an empty floor's table fetch, the pull),
    // which retries for many seconds with the cloud out of reach: the first opening of a screen
    // after the sign-in must not wait for those to give up. The billing rehearsal draws the
    // screen from its loaded module, so it starts once the modules are in.
    if (!cancelled) {
      cancelWarmUp = whenIdle(() => {
        if (cancelled) return;
        void warmUpScreens().then(() => {
          if (!cancelled) cancelRehearsal = rehearseBillingOnSignIn();
        });
      });
    }
    await usePrinterStore.getState().loadConfig();

    const [{ useTableStore }, { notificationService }] = await Promise.all([
      import('../../billing/tables/tableStore'),
      import('../../shell/kit/notificationService'),
    ]);
    // Not waited for: the permission question stays open until someone answers it, and sync
    // and the order stream must not wait on the person at the counter.
    void notificationService.init();
    await Promise.allSettled([useTableStore.getState().fetchTables(), useSyncStore.getState().refreshQueueCount()]);
    if (cancelled) return;

    if (navigator.onLine && !useAuthStore.getState().sessionExpired) {
      try {
        const { syncService } = await import('../../sync/syncService');
        await syncService.fetchFeatureFlags();
        const pulled = await syncService.fullSync();
        // The pull reports most failures in its answer rather than by throwing.
        if (pulled && pulled.success === false) console.warn('[Boot] Cloud pull failed, using local data:', pulled.error);
        else console.log('[Boot] Cloud data & dining table arrangement pulled successfully.');
      } catch (error) {
        console.warn('[Boot] Cloud pull failed, using local data:', error);
      }
      useSyncStore
        .getState()
        .processQueue()
        .catch((error: unknown) => console.warn('[Boot] Sync queue push failed:', error));
    }
    // The pull can take long; services started after an unmount would never be stopped.
    if (cancelled) return;

    try {
      const { syncScheduler } = await import('../../sync/syncScheduler');
      if (cancelled) return;
      syncScheduler.start();
      stopScheduler = () => syncScheduler.stop();
    } catch (error) {
      console.error('Failed to start syncScheduler:', error);
    }

    try {
      const { socketService } = await import('../../orders/socketService');
      if (cancelled) return;
      socketService.init();
    } catch (error) {
      console.error('Failed to start socketService:', error);
    }

    try {
      stopReporter = runtimeErrorReporter.startReporting();
    } catch (error) {
      console.error('Failed to start error telemetry:', error);
    }

    try {
      fcmService.init();
    } catch (error) {
      console.error('Failed to start fcmService:', error);
    }
  }

  run().catch((error: unknown) => console.warn('[Boot] Start-up sequence stopped:', error));

  return () => {
    cancelled = true;
    cancelWarmUp?.();
    cancelRehearsal?.();
    stopScheduler?.();
    try {
      fcmService.destroy();
    } catch (error) {
      console.warn('[Boot] Failed to stop fcmService:', error);
    }
    stopReporter?.();
  };
}
