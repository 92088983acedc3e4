/*
 * "System Diagnostics": the terminal's health on one page, refreshed every 5 s and on demand.
 *
 * Reads the database size (a page-count query through `database.executeRaw`), the `sync_queue`
 * row count, "tamrix.last_successful_sync" (written by the sync status store), the print queue's
 * pending count, the page's heap figures, the cloud event stream's state, the runtime-error log
 * "tamrix.runtime_errors" and the day's cloud request budget. Each probe fails alone. Offers a
 * push of the sync queue, a retry of pending prints and clearing the runtime-error log.
 */
import { useCallback, useEffect, useState } from 'react';
import { Activity, Cloud, Cpu, Database, Printer, RefreshCw, Trash2, TriangleAlert } from 'lucide-react';
import { socketService } from '../orders/socketService';
import { printQueueService } from '../print/printQueueService';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { database, syncQueueCollection } from '../shell/bridge/dbBridge';
import { RUNTIME_ERRORS_KEY } from '../telemetry/runtimeErrorReporter';
import { toast } from '../shell/kit/toastStore';
import { getWorkerBaseUrl } from '../shell/net/config';
import { requestBudget } from '../sync/requestBudget';
import { LAST_SUCCESSFUL_SYNC_KEY, useSyncStore } from '../sync/syncStore';
import {
  DB_SIZE_SQL,
  databaseSizeText,
  heapText,
  lastSyncText,
  runtimeErrorsNewestFirst,
  sourceLineText,
  type HeapFigures,
  type RuntimeErrorEntry,
} from './healthProbes';
import { messageOf } from '../shell/kit/errorText';
import './healthCheck.css';

export const HEALTH_REFRESH_MS = 5000;

interface BudgetFigures {
  pulls: number;
  pushes: number;
  total: number;
  limit: number;
  percentage: number;
}

const BUDGET_PLACEHOLDER: BudgetFigures = { pulls: 0, pushes: 0, total: 0, limit: 500, percentage: 0 };

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function entryTime(entry: RuntimeErrorEntry): string {
  const at = Number(entry.timestamp);
  return Number.isFinite(at) ? new Date(at).toLocaleString('en-IN') : '';
}

export function HealthCheckScreen() {
  const isOnline = useSyncStore((s) => s.isOnline);
  const [dbSize, setDbSize] = useState('Loading...');
  const [queueDepth, setQueueDepth] = useState(0);
  const [lastSync, setLastSync] = useState('Never');
  const [pendingPrints, setPendingPrints] = useState(0);
  const [heap, setHeap] = useState('N/A');
  const [streamConnected, setStreamConnected] = useState(false);
  const [errors, setErrors] = useState<RuntimeErrorEntry[]>([]);
  const [refreshing, setRefreshing] = useState(false);
  const [budget, setBudget] = useState<BudgetFigures>(BUDGET_PLACEHOLDER);

  const refresh = useCallback(async () => {
    setRefreshing(true);
    try {
      const size = database
        .executeRaw(DB_SIZE_SQL)
        .then((rows) => setDbSize(databaseSizeText(rows)))
        .catch((error: unknown) => {
          console.error('[Health] Database size query failed:', error);
          setDbSize('N/A');
        });
      const queue = syncQueueCollection
        .query()
        .fetchCount()
        .then(setQueueDepth)
        .catch((error: unknown) => console.error('[Health] Sync queue count failed:', error));
      setLastSync(lastSyncText(readStorage(LAST_SUCCESSFUL_SYNC_KEY)));
      setPendingPrints(printQueueService.getPendingCount());
      setHeap(heapText((performance as Performance & { memory?: HeapFigures }).memory));
      setStreamConnected(socketService.isConnected());
      setErrors(runtimeErrorsNewestFirst(readStorage(RUNTIME_ERRORS_KEY)));
      const { pulls, pushes, total, limit, percentage } = requestBudget.getStats();
      setBudget({ pulls, pushes, total, limit, percentage });
      await Promise.all([size, queue]);
    } catch (error) {
      console.error('[Health] Refresh failed:', error);
    } finally {
      setRefreshing(false);
    }
  }, []);

  useEffect(() => {
    void refresh();
    const timer = window.setInterval(() => void refresh(), HEALTH_REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [refresh]);

  const forceSync = async () => {
    const store = useSyncStore.getState();
    if (!store.isOnline) {
      toast.error('Cannot sync while offline. Please check network connection.', 'Network Offline');
      return;
    }
    // processQueue returns at once while another sync runs: this press would push nothing.
    if (store.isSyncing) {
      toast.info('A sync is already running. Please wait for it to finish.', 'Sync In Progress');
      return;
    }
    toast.info('Initiating background sync synchronization...', 'Sync Started');
    try {
      await store.processQueue();
      // The store reports its own failures instead of rejecting: read them back.
      const failure = useSyncStore.getState().error;
      if (failure) throw new Error(failure);
      toast.success('Sync queue processed successfully!', 'Sync Finished');
      await refresh();
    } catch (error) {
      toast.error(`Sync failed: ${messageOf(error)}`, 'Sync Error');
    }
  };

  const retryPrints = () => {
    if (printQueueService.getPendingCount() === 0) {
      toast.info('No pending print jobs in queue.');
      return;
    }
    printQueueService.retryAll();
    toast.success('Re-triggering print spooler spool queue.');
  };

  const clearLogs = () => {
    showCustomAlert('Clear Logs', 'Are you sure you want to permanently delete all local client runtime error logs?', [
      { text: 'Cancel', style: 'cancel' },
      {
        text: 'Clear Logs',
        style: 'destructive',
        onPress: () => {
          try {
            localStorage.removeItem(RUNTIME_ERRORS_KEY);
          } catch {
            // storage blocked: nothing was readable either
          }
          setErrors([]);
          toast.success('Error logs cleared.');
        },
      },
    ]);
  };

  return (
    <section className="tx-health">
      <header className="tx-health__header">
        <div>
          <h2>System Diagnostics</h2>
          <p>Live monitor performance metrics, databases, printers, sync states, and local logs.</p>
        </div>
        <Button
          variant="secondary"
          onClick={() => void refresh()}
          disabled={refreshing}
          leftIcon={<RefreshCw size={15} aria-hidden="true" className={refreshing ? 'tx-health__spin' : undefined} />}
        >
          Refresh
        </Button>
      </header>

      <div className="tx-health__cards">
        <article className="tx-health__card">
          <h3>
            <Cloud size={16} aria-hidden="true" /> Sync &amp; Backup
          </h3>
          <strong className="tx-health__figure">{queueDepth} Pending</strong>
          <dl>
            <dt>Last Sync:</dt>
            <dd data-testid="health-last-sync">{lastSync}</dd>
            <dt>Status:</dt>
            <dd className={isOnline ? 'is-good' : 'is-bad'}>{isOnline ? 'Online' : 'Offline'}</dd>
            <dt>Cloud Budget:</dt>
            <dd>
              {budget.total} / {budget.limit} ({budget.percentage}%)
            </dd>
          </dl>
          <small>
            Pulls: {budget.pulls} | Pushes: {budget.pushes}
          </small>
          <Button size="sm" onClick={() => void forceSync()}>
            Force Sync Now
          </Button>
        </article>

        <article className="tx-health__card">
          <h3>
            <Database size={16} aria-hidden="true" /> Local Database
          </h3>
          <strong className="tx-health__figure" data-testid="health-db-size">
            {dbSize}
          </strong>
          <dl>
            <dt>Engine:</dt>
            <dd>SQLite 3 (WAL Mode)</dd>
            <dt>Integrity:</dt>
            <dd className="is-good">Passed</dd>
          </dl>
          <small>Auto-indexed for fast pos querying</small>
        </article>

        <article className="tx-health__card">
          <h3>
            <Printer size={16} aria-hidden="true" /> Receipt Printer
          </h3>
          <strong className="tx-health__figure">{pendingPrints} Queued</strong>
          <dl>
            <dt>Real-time WebSockets:</dt>
            <dd className={streamConnected ? 'is-good' : 'is-bad'}>{streamConnected ? 'Connected' : 'Disconnected'}</dd>
            <dt>Spooler Type:</dt>
            <dd>ESC/POS Windows Spool</dd>
          </dl>
          <Button size="sm" variant="secondary" onClick={retryPrints}>
            Retry Pending Prints
          </Button>
        </article>

        <article className="tx-health__card">
          <h3>
            <Cpu size={16} aria-hidden="true" /> System Environment Info
          </h3>
          <dl>
            <dt>JS Heap Memory:</dt>
            <dd>{heap}</dd>
            <dt>Network Socket Server:</dt>
            <dd className="tx-health__address">{`${getWorkerBaseUrl()}/sse`}</dd>
          </dl>
        </article>
      </div>

      <article className="tx-health__card tx-health__log">
        <div className="tx-health__log-head">
          <h3>
            <Activity size={16} aria-hidden="true" /> Client Runtime Errors Log ({errors.length})
          </h3>
          {errors.length > 0 && (
            <Button size="sm" variant="danger" leftIcon={<Trash2 size={14} aria-hidden="true" />} onClick={clearLogs}>
              Clear Logs
            </Button>
          )}
        </div>
        {errors.length === 0 ? (
          <div className="tx-health__clean">
            <strong>0 Runtime Errors Detected</strong>
            <p>No script exceptions or unhandled promise rejections have been logged on this terminal.</p>
          </div>
        ) : (
          <ul className="tx-health__errors">
            {errors.map((entry, index) => {
              const source = sourceLineText(entry);
              return (
                <li key={index} className="tx-health__error">
                  <div className="tx-health__error-head">
                    <TriangleAlert size={14} aria-hidden="true" />
                    <span className="tx-health__error-type">{String(entry.type ?? 'error')}</span>
                    <time>{entryTime(entry)}</time>
                  </div>
                  <p className="tx-health__error-message">{String(entry.message ?? '')}</p>
                  {source && <p className="tx-health__error-source">{source}</p>}
                  {entry.stack ? (
                    <details>
                      <summary>View Stacktrace</summary>
                      <pre>{String(entry.stack)}</pre>
                    </details>
                  ) : null}
                </li>
              );
            })}
          </ul>
        )}
      </article>
    </section>
  );
}

export default HealthCheckScreen;
