import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { useTableStore } from '../../billing/tables/tableStore';
import { fcmService } from '../../orders/fcmService';
import { notificationService } from '../../shell/kit/notificationService';
import { socketService } from '../../orders/socketService';
import { usePrinterStore } from '../../print/printerStore';
import { syncScheduler } from '../../sync/syncScheduler';
import { syncService } from '../../sync/syncService';
import { useSyncStore } from '../../sync/syncStore';
import { installFakeShell, removeShell, type FakeShell } from '../../test/fakeShell';
import { AppInitializer } from './AppInitializer';
import { RUNTIME_ERRORS_KEY, runtimeErrorReporter } from '../../telemetry/runtimeErrorReporter';
import { WARM_UP_SCREENS } from './screenWarmup';
import { rehearseBillingScreen } from '../../billing/cart/billingRehearsal';
import { useThemeStore } from '../../shell/kit/themeStore';

vi.mock('../../billing/cart/billingRehearsal', () => ({ rehearseBillingScreen: vi.fn(async () => undefined) }));

const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

let order: string[];
let stopReporter: ReturnType<typeof vi.fn>;
let shell: FakeShell;
const authInitial = useAuthStore.getState();
const printerInitial = usePrinterStore.getState();
const syncInitial = useSyncStore.getState();
const tableInitial = useTableStore.getState();

/** Replaces every neighbour the start-up calls with a recorder; `overrides` change single steps. */
function recordNeighbours(overrides: Partial<Record<string, () => unknown>> = {}) {
  const step =
    (name: string, result: () => unknown = () => undefined) =>
    () => {
      order.push(name);
      return (overrides[name] ?? result)();
    };
  useAuthStore.setState({
    loadSession: step('loadSession', async () => useAuthStore.setState({ isInitialized: true })) as () => Promise<void>,
  });
  usePrinterStore.setState({ loadConfig: step('loadConfig', async () => undefined) as () => Promise<void> });
  useTableStore.setState({ fetchTables: step('fetchTables', async () => undefined) as () => Promise<void> });
  useSyncStore.setState({
    refreshQueueCount: step('refreshQueueCount', async () => undefined) as () => Promise<void>,
    processQueue: step('processQueue', async () => undefined) as () => Promise<void>,
  });
  vi.spyOn(notificationService, 'init').mockImplementation(step('notifications', async () => undefined) as () => Promise<void>);
  vi.spyOn(syncService, 'fetchFeatureFlags').mockImplementation(step('fetchFeatureFlags', async () => ({})) as never);
  vi.spyOn(syncService, 'fullSync').mockImplementation(step('fullSync', async () => ({ success: true })) as never);
  vi.spyOn(syncScheduler, 'start').mockImplementation(step('syncScheduler.start') as () => void);
  vi.spyOn(syncScheduler, 'stop').mockImplementation(step('syncScheduler.stop') as () => void);
  vi.spyOn(socketService, 'init').mockImplementation(step('socketService.init') as () => void);
  vi.spyOn(runtimeErrorReporter, 'startReporting').mockImplementation(
    step('errorReporter.start', () => stopReporter) as () => () => void,
  );
  vi.spyOn(fcmService, 'init').mockImplementation(step('fcmService.init') as () => void);
  vi.spyOn(fcmService, 'destroy').mockImplementation(step('fcmService.destroy') as () => void);
}

function setOnline(online: boolean) {
  vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(online);
}

function renderInitializer() {
  return render(
    <AppInitializer>
      <p>first screen</p>
    </AppInitializer>,
  );
}

const LOCAL_STEPS = ['loadSession', 'loadConfig'];
const TOGETHER = ['fetchTables', 'notifications', 'refreshQueueCount'];
const SERVICES = ['syncScheduler.start', 'socketService.init', 'errorReporter.start', 'fcmService.init'];

beforeEach(() => {
  order = [];
  stopReporter = vi.fn();
  shell = installFakeShell();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  removeShell();
  vi.restoreAllMocks();
  useAuthStore.setState(authInitial, true);
  usePrinterStore.setState(printerInitial, true);
  useSyncStore.setState(syncInitial, true);
  useTableStore.setState(tableInitial, true);
});

/** The recorded order with the three concurrent loads sorted, since they start together. */
function normalised(): string[] {
  const start = order.indexOf(TOGETHER[0]) >= 0 ? Math.min(...TOGETHER.map((n) => order.indexOf(n))) : -1;
  if (start < 0) return order;
  return [...order.slice(0, start), ...order.slice(start, start + 3).sort(), ...order.slice(start + 3)];
}

describe('start-up sequence', () => {
  const scenarios: Array<[string, boolean, boolean, string[]]> = [
    ['online', true, false, ['fetchFeatureFlags', 'fullSync', 'processQueue']],
    ['offline', false, false, []],
    ['online with an expired owner sign-in', true, true, []],
  ];

  it.each(scenarios)('runs the steps in order when %s', async (_name, online, expired, cloudSteps) => {
    setOnline(online);
    recordNeighbours({
      loadSession: async () => useAuthStore.setState({ isInitialized: true, sessionExpired: expired }),
    });

    renderInitializer();
    await settle();

    expect(normalised()).toEqual([...LOCAL_STEPS, ...TOGETHER, ...cloudSteps, ...SERVICES]);
    expect(screen.getByText('first screen')).toBeTruthy();
  });

  it('shows only the loading ring until the signed-in state is loaded', async () => {
    setOnline(false);
    let finishLoading = () => undefined as void;
    recordNeighbours({
      loadSession: () =>
        new Promise<void>((resolve) => {
          finishLoading = () => {
            useAuthStore.setState({ isInitialized: true });
            resolve();
          };
        }),
    });

    renderInitializer();
    await settle();
    expect(screen.getByRole('status', { name: 'Loading Tamrix POS' })).toBeTruthy();
    expect(screen.queryByText('first screen')).toBeNull();
    expect(order).toEqual(['loadSession']);

    await act(async () => finishLoading());
    await settle();
    expect(screen.queryByRole('status', { name: 'Loading Tamrix POS' })).toBeNull();
    expect(screen.getByText('first screen')).toBeTruthy();
  });

  it('stops at the signed-in state when it cannot be loaded', async () => {
    setOnline(true);
    recordNeighbours({ loadSession: async () => Promise.reject(new Error('store unreadable')) });

    renderInitializer();
    await settle();

    expect(order).toEqual(['loadSession']);
    expect(screen.getByRole('status', { name: 'Loading Tamrix POS' })).toBeTruthy();
    expect(console.warn).toHaveBeenCalled();
  });

  it('goes on with local data and still pushes when the pull fails; each service fails alone', async () => {
    setOnline(true);
    recordNeighbours({
      fullSync: async () => Promise.reject(new Error('HTTP 503')),
      fetchTables: async () => Promise.reject(new Error('no tables')),
      'syncScheduler.start': () => {
        throw new Error('scheduler broke');
      },
      'socketService.init': () => {
        throw new Error('stream broke');
      },
    });

    renderInitializer();
    await settle();

    expect(normalised()).toEqual([...LOCAL_STEPS, ...TOGETHER, 'fetchFeatureFlags', 'fullSync', 'processQueue', ...SERVICES]);
    expect(console.warn).toHaveBeenCalledWith('[Boot] Cloud pull failed, using local data:', expect.any(Error));
    expect(console.error).toHaveBeenCalledWith('Failed to start syncScheduler:', expect.any(Error));
    expect(console.error).toHaveBeenCalledWith('Failed to start socketService:', expect.any(Error));
  });

  it('logs the failure line for a pull that answers success:false', async () => {
    setOnline(true);
    recordNeighbours({ fullSync: async () => ({ success: false, error: 'HTTP 503' }) });
    renderInitializer();
    await settle();
    expect(console.warn).toHaveBeenCalledWith('[Boot] Cloud pull failed, using local data:', 'HTTP 503');
    expect(console.log).not.toHaveBeenCalledWith('[Boot] Cloud data & dining table arrangement pulled successfully.');
    expect(order).toContain('processQueue');
  });

  it('logs a successful pull', async () => {
    setOnline(true);
    recordNeighbours();
    renderInitializer();
    await settle();
    expect(console.log).toHaveBeenCalledWith('[Boot] Cloud data & dining table arrangement pulled successfully.');
  });

  it('stops what it started on unmount, and starts nothing after it', async () => {
    setOnline(false);
    recordNeighbours();
    const view = renderInitializer();
    await settle();
    order = [];

    view.unmount();
    expect(order).toEqual(['syncScheduler.stop', 'fcmService.destroy']);
    expect(stopReporter).toHaveBeenCalledTimes(1);
    expect(shell.subscriptions()).toEqual([]);

    // Unmounted while the signed-in state loads: the later steps never run.
    order = [];
    let finishLoading = () => undefined as void;
    recordNeighbours({ loadSession: () => new Promise<void>((resolve) => (finishLoading = resolve)) });
    const early = renderInitializer();
    await settle();
    early.unmount();
    await act(async () => finishLoading());
    await settle();
    expect(order).not.toContain('syncScheduler.start');
    expect(order).not.toContain('fcmService.init');
  });

  it('warms up the screen modules once the page is idle', async () => {
    vi.useFakeTimers();
    try {
      setOnline(false);
      recordNeighbours();
      const loadScreen = vi.fn(async () => ({}));
      WARM_UP_SCREENS.push(loadScreen);
      renderInitializer();
      await act(() => vi.advanceTimersByTimeAsync(10));
      expect(order).toContain('fcmService.init');
      expect(loadScreen).not.toHaveBeenCalled();

      await act(() => vi.advanceTimersByTimeAsync(800));
      expect(loadScreen).toHaveBeenCalledTimes(1);
    } finally {
      WARM_UP_SCREENS.length = 0;
      vi.useRealTimers();
    }
  });

  it('rehearses the billing screen at idle after the warm-up, once a staff member who may bill has signed in', async () => {
    vi.useFakeTimers();
    try {
      vi.mocked(rehearseBillingScreen).mockClear();
      setOnline(false);
      recordNeighbours();
      let finishLoading = () => undefined as void;
      WARM_UP_SCREENS.push(() => new Promise<void>((resolve) => (finishLoading = resolve)));
      useAuthStore.setState({ ownerToken: 'owner-token', restaurantId: 'r-1', currentStaffRole: 'MANAGER' });
      renderInitializer();
      // Signed in, but the screen modules are still loading.
      await act(() => vi.advanceTimersByTimeAsync(810 * 3));
      expect(rehearseBillingScreen).not.toHaveBeenCalled();

      await act(async () => finishLoading());
      await act(() => vi.advanceTimersByTimeAsync(810));
      expect(rehearseBillingScreen).toHaveBeenCalledTimes(1);
    } finally {
      WARM_UP_SCREENS.length = 0;
      vi.useRealTimers();
    }
  });

  it.each([
    ['the pull', 'fullSync'],
    ["an empty floor's table fetch", 'fetchTables'],
  ])('warms up the screen modules while %s still waits for an unreachable cloud', async (_name, hanging) => {
    vi.useFakeTimers();
    try {
      setOnline(true);
      recordNeighbours({ [hanging]: () => new Promise(() => undefined) });
      const loadScreen = vi.fn(async () => ({}));
      WARM_UP_SCREENS.push(loadScreen);
      renderInitializer();
      await act(() => vi.advanceTimersByTimeAsync(810));
      expect(order).not.toContain('syncScheduler.start');
      expect(order).toContain(hanging);
      expect(loadScreen).toHaveBeenCalledTimes(1);
    } finally {
      WARM_UP_SCREENS.length = 0;
      vi.useRealTimers();
    }
  });
});

describe('flush answer', () => {
  function answers() {
    return shell.calls.filter((call) => call.cmd === 'app_send_sync_queue_flushed').length;
  }

  it('answers once after the push, also when the push fails', async () => {
    setOnline(false);
    recordNeighbours();
    const push = vi.spyOn(syncService, 'pushPendingChanges');
    renderInitializer();
    await settle();
    expect(shell.subscriptions().map((s) => s.event)).toEqual(['flush-sync-queue']);

    push.mockRejectedValueOnce(new Error('cloud unreachable'));
    await act(async () => shell.emit('flush-sync-queue'));
    await settle();
    expect(answers()).toBe(1);
    expect(console.warn).toHaveBeenCalledWith('[App] Exit sync flush failed:', expect.any(Error));
    expect(console.log).toHaveBeenCalledWith('[App] Received flush-sync-queue IPC signal. Flushing sync queue...');

    push.mockResolvedValueOnce(undefined);
    await act(async () => shell.emit('flush-sync-queue'));
    await settle();
    expect(answers()).toBe(2);
  });

  it('answers each of two requests only after the push they wait for has ended', async () => {
    setOnline(false);
    recordNeighbours();
    let endPush = () => undefined as void;
    const running = new Promise<void>((resolve) => (endPush = resolve));
    vi.spyOn(syncService, 'pushPendingChanges').mockReturnValue(running);
    renderInitializer();
    await settle();

    await act(async () => {
      shell.emit('flush-sync-queue');
      shell.emit('flush-sync-queue');
    });
    await settle();
    expect(answers()).toBe(0);

    await act(async () => endPush());
    await settle();
    expect(answers()).toBe(2);
  });

  it('is listening before the signed-in state is loaded', async () => {
    recordNeighbours({ loadSession: () => new Promise<void>(() => undefined) });
    renderInitializer();
    await settle();
    await act(async () => shell.emit('flush-sync-queue'));
    await settle();
    expect(answers()).toBe(1);
  });
});

describe('error capture and theme', () => {
  it('records uncaught errors and rejections, keeping the newest 50', async () => {
    setOnline(false);
    recordNeighbours();
    const old = Array.from({ length: 50 }, (_, i) => ({ type: 'rejection', message: `old ${i}`, stack: '', timestamp: i }));
    localStorage.setItem(RUNTIME_ERRORS_KEY, JSON.stringify(old));
    const view = renderInitializer();
    await settle();

    window.dispatchEvent(new ErrorEvent('error', { message: '' }));
    const list = JSON.parse(localStorage.getItem(RUNTIME_ERRORS_KEY) ?? '[]');
    expect(list).toHaveLength(50);
    expect(list[0].message).toBe('old 1');
    expect(list[49]).toMatchObject({ type: 'error', source: 'unknown' });
    expect(list[49].message).not.toBe('');
    expect(console.error).toHaveBeenCalledWith('[Global Error]:', list[49].message, '');

    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.defineProperty(rejection, 'reason', { value: new Error('lost write') });
    window.dispatchEvent(rejection);
    const after = JSON.parse(localStorage.getItem(RUNTIME_ERRORS_KEY) ?? '[]');
    expect(after.at(-1)).toMatchObject({ type: 'rejection', message: 'lost write' });

    view.unmount();
    window.dispatchEvent(new ErrorEvent('error', { message: 'after unmount' }));
    expect(JSON.parse(localStorage.getItem(RUNTIME_ERRORS_KEY) ?? '[]').at(-1).message).toBe('lost write');
  });

  it('loads the theme and keeps the dark class in step with it', async () => {
    setOnline(false);
    recordNeighbours();
    localStorage.setItem('theme.darkMode', 'false');
    renderInitializer();
    await settle();
    expect(document.documentElement.classList.contains('dark')).toBe(false);

    await act(async () => useThemeStore.getState().toggleTheme());
    expect(document.documentElement.classList.contains('dark')).toBe(true);
  });
});
