// The health monitor: its probe texts over small tables, then the screen over stubbed probes: the
// cards, failing probes, the error log, the three actions and the 5-second timer.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../shell/kit/alertStore';
import { database, syncQueueCollection, type Query } from '../shell/bridge/dbBridge';
import { RUNTIME_ERRORS_KEY } from '../telemetry/runtimeErrorReporter';
import { useToastStore } from '../shell/kit/toastStore';
import { REQUEST_BUDGET_KEY } from '../sync/requestBudget';
import { useSyncStore } from '../sync/syncStore';
import {
  databaseSizeText,
  heapText,
  lastSyncText,
  runtimeErrorsNewestFirst,
  sourceLineText,
} from './healthProbes';

const probes = vi.hoisted(() => ({ isConnected: vi.fn(), getPendingCount: vi.fn(), retryAll: vi.fn() }));

vi.mock('../orders/socketService', () => ({ socketService: { isConnected: probes.isConnected } }));
vi.mock('../print/printQueueService', () => ({
  printQueueService: { getPendingCount: probes.getPendingCount, retryAll: probes.retryAll },
}));

import { HEALTH_REFRESH_MS, HealthCheckScreen } from './HealthCheckScreen';

const toasts = () => useToastStore.getState().toasts.map((t) => `${t.type}: ${t.title ?? ''}: ${t.message}`);

describe('probe texts', () => {
  it.each([
    [[{ bytes: 4096 * 4096 }], '16.00 MB'],
    [[{ bytes: 1234567 }], '1.18 MB'],
    [[], 'Unknown'],
    [null, 'Unknown'],
  ])('database size from %o → %s', (rows, text) => {
    expect(databaseSizeText(rows)).toBe(text);
  });

  it.each([null, '', 'yesterday', '1.5', '-5', '12abc'])('last sync %o → Never', (stored) => {
    expect(lastSyncText(stored)).toBe('Never');
  });

  it('a stored whole number is that moment in en-IN form', () => {
    const at = Date.UTC(2026, 11, 14, 10, 30);
    expect(lastSyncText(String(at))).toBe(new Date(at).toLocaleString('en-IN'));
  });

  it.each([
    [undefined, 'N/A (Browser restricted)'],
    [{ usedJSHeapSize: 52428800, jsHeapSizeLimit: 4294705152 }, '50.0 MB / 4096 MB'],
    [{ usedJSHeapSize: 1572864, jsHeapSizeLimit: 2197815296 }, '1.5 MB / 2096 MB'],
  ])('heap %o → %s', (memory, text) => {
    expect(heapText(memory)).toBe(text);
  });

  it('runtime errors: newest first; unreadable or non-list text gives none', () => {
    expect(runtimeErrorsNewestFirst('[{"message":"a"},{"message":"b"}]').map((e) => e.message)).toEqual(['b', 'a']);
    for (const stored of [null, 'not json', '{"message":"a"}', '"text"']) expect(runtimeErrorsNewestFirst(stored)).toEqual([]);
  });

  it.each([
    [{ source: 'app.js', line: 10 }, 'Source: app.js :10'],
    [{ source: 'app.js', line: 10, col: 4 }, 'Source: app.js :10:4'],
    [{ source: 'app.js', line: 0, col: 0 }, 'Source: app.js '],
    [{ message: 'no source' }, null],
  ])('source line of %o → %o', (entry, text) => {
    expect(sourceLineText(entry)).toBe(text);
  });
});

let executeRaw: ReturnType<typeof vi.fn>;
let fetchCount: ReturnType<typeof vi.fn>;
const processQueue = vi.fn();

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useAlertStore.setState({ visible: false });
  executeRaw = vi.fn().mockResolvedValue([{ bytes: 4096 * 4096 }]);
  fetchCount = vi.fn().mockResolvedValue(7);
  vi.spyOn(database, 'executeRaw').mockImplementation(executeRaw as never);
  vi.spyOn(syncQueueCollection, 'query').mockReturnValue({ fetchCount } as unknown as Query);
  probes.isConnected.mockReset().mockReturnValue(true);
  probes.getPendingCount.mockReset().mockReturnValue(0);
  probes.retryAll.mockReset();
  processQueue.mockReset().mockResolvedValue(undefined);
  useSyncStore.setState({ isOnline: true, isSyncing: false, error: null, processQueue });
  const today = new Date().toISOString().slice(0, 10);
  localStorage.setItem(REQUEST_BUDGET_KEY, JSON.stringify({ date: today, pullCount: 2000, pushCount: 10000, lastReset: 0 }));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function open() {
  const view = render(<HealthCheckScreen />);
  await screen.findByText('16.00 MB');
  return view;
}

describe('HealthCheckScreen', () => {
  it('fills every card on mount', async () => {
    localStorage.setItem('tamrix.last_successful_sync', String(Date.UTC(2026, 11, 14, 10, 30)));
    probes.getPendingCount.mockReturnValue(2);
    await open();
    expect(executeRaw).toHaveBeenCalledWith('SELECT page_count * page_size as bytes FROM pragma_page_count(), pragma_page_size();');
    expect(screen.getByText('7 Pending')).toBeTruthy();
    expect(screen.getByTestId('health-last-sync').textContent).toBe(new Date(Date.UTC(2026, 11, 14, 10, 30)).toLocaleString('en-IN'));
    expect(screen.getByText('Online')).toBeTruthy();
    expect(screen.getByText('12000 / 100000 (12%)')).toBeTruthy();
    expect(screen.getByText('Pulls: 2000 | Pushes: 10000')).toBeTruthy();
    expect(screen.getByText('2 Queued')).toBeTruthy();
    expect(screen.getByText('Connected')).toBeTruthy();
    expect(screen.getByText('N/A (Browser restricted)')).toBeTruthy(); // jsdom gives no heap figures
    expect(screen.getByText('https://tamrix-sync.tamrix.workers.dev/sse')).toBeTruthy();
    expect(screen.getByText('Client Runtime Errors Log (0)')).toBeTruthy();
    expect(screen.getByText('0 Runtime Errors Detected')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Clear Logs' })).toBeNull();
  });

  it('each probe fails alone: size shows N/A, the queue keeps its count, the rest still refresh', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await open();
    executeRaw.mockRejectedValueOnce(new Error('Database error: locked'));
    fetchCount.mockRejectedValueOnce(new Error('Database error: locked'));
    probes.isConnected.mockReturnValue(false);
    useSyncStore.setState({ isOnline: false });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(await screen.findByText('N/A')).toBeTruthy();
    expect(screen.getByText('7 Pending')).toBeTruthy();
    expect(screen.getByText('Disconnected')).toBeTruthy();
    expect(screen.getByText('Offline')).toBeTruthy();
    await waitFor(() => expect((screen.getByRole('button', { name: 'Refresh' }) as HTMLButtonElement).disabled).toBe(false));

    executeRaw.mockResolvedValueOnce([]);
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(await screen.findByText('Unknown')).toBeTruthy();
  });

  it('lists runtime errors newest first as text, with the source line and a collapsible stack', async () => {
    localStorage.setItem(
      RUNTIME_ERRORS_KEY,
      JSON.stringify([
        { type: 'error', message: '<img src=x onerror=alert(1)>', stack: 'TypeError\n    at render (app.js:10)', source: 'app.js', line: 10, timestamp: 1 },
        { type: 'rejection', message: 'Network down', stack: '', timestamp: 2 },
      ]),
    );
    await open();
    expect(screen.getByText('Client Runtime Errors Log (2)')).toBeTruthy();
    const entries = screen.getAllByRole('listitem');
    expect(within(entries[0]).getByText('Network down')).toBeTruthy();
    expect(within(entries[0]).queryByText('View Stacktrace')).toBeNull();
    expect(within(entries[1]).getByText('<img src=x onerror=alert(1)>')).toBeTruthy();
    expect(document.querySelector('img')).toBeNull();
    expect(within(entries[1]).getByText('Source: app.js :10')).toBeTruthy();
    const details = within(entries[1]).getByText('View Stacktrace').closest('details') as HTMLDetailsElement;
    expect(details.open).toBe(false);
    expect(details.querySelector('pre')?.textContent).toBe('TypeError\n    at render (app.js:10)');
  });

  it('Clear Logs asks first; confirming removes the key and empties the list', async () => {
    localStorage.setItem(RUNTIME_ERRORS_KEY, JSON.stringify([{ type: 'error', message: 'boom', timestamp: 1 }]));
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Clear Logs' }));
    const alert = useAlertStore.getState();
    expect([alert.title, alert.message]).toEqual([
      'Clear Logs',
      'Are you sure you want to permanently delete all local client runtime error logs?',
    ]);
    expect(alert.buttons.map((b) => `${b.text}/${b.style}`)).toEqual(['Cancel/cancel', 'Clear Logs/destructive']);
    expect(localStorage.getItem(RUNTIME_ERRORS_KEY)).not.toBeNull();

    act(() => alert.buttons[1].onPress?.());
    expect(localStorage.getItem(RUNTIME_ERRORS_KEY)).toBeNull();
    expect(screen.getByText('0 Runtime Errors Detected')).toBeTruthy();
    expect(toasts()).toEqual(['success: : Error logs cleared.']);
  });

  it.each([
    ['offline', { isOnline: false }, null, ['error: Network Offline: Cannot sync while offline. Please check network connection.']],
    [
      'online',
      { isOnline: true },
      null,
      ['info: Sync Started: Initiating background sync synchronization...', 'success: Sync Finished: Sync queue processed successfully!'],
    ],
    [
      'online, a sync already running',
      { isOnline: true, isSyncing: true },
      null,
      ['info: Sync In Progress: A sync is already running. Please wait for it to finish.'],
    ],
    [
      'online, push fails',
      { isOnline: true },
      'HTTP 503',
      ['info: Sync Started: Initiating background sync synchronization...', 'error: Sync Error: Sync failed: HTTP 503'],
    ],
  ] as const)('Force Sync Now %s', async (_case, state, failure, expected) => {
    await open();
    useSyncStore.setState(state);
    processQueue.mockImplementation(async () => useSyncStore.setState({ error: failure }));
    const sizeQueries = executeRaw.mock.calls.length;
    fireEvent.click(screen.getByRole('button', { name: 'Force Sync Now' }));
    await waitFor(() => expect(toasts()).toEqual(expected));
    const runs = state.isOnline && !('isSyncing' in state && state.isSyncing);
    expect(processQueue).toHaveBeenCalledTimes(runs ? 1 : 0);
    // a finished sync refreshes the cards; a refused or failed one leaves them
    await waitFor(() => expect(executeRaw.mock.calls.length).toBe(sizeQueries + (runs && !failure ? 1 : 0)));
  });

  it('Retry Pending Prints: nothing pending says so; pending jobs are retried', async () => {
    await open();
    fireEvent.click(screen.getByRole('button', { name: 'Retry Pending Prints' }));
    expect(probes.retryAll).not.toHaveBeenCalled();
    probes.getPendingCount.mockReturnValue(3);
    fireEvent.click(screen.getByRole('button', { name: 'Retry Pending Prints' }));
    expect(probes.retryAll).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual(['info: : No pending print jobs in queue.', 'success: : Re-triggering print spooler spool queue.']);
  });

  it('refreshes every 5 s and stops when it unmounts', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const view = await open();
    expect(executeRaw).toHaveBeenCalledTimes(1);
    await act(async () => {
      vi.advanceTimersByTime(HEALTH_REFRESH_MS * 2);
    });
    expect(executeRaw).toHaveBeenCalledTimes(3);
    view.unmount();
    vi.advanceTimersByTime(HEALTH_REFRESH_MS * 3);
    expect(executeRaw).toHaveBeenCalledTimes(3);
  });
});
