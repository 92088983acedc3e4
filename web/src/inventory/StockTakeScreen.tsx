// The stock audit: launch a count sheet, count it item by item, then apply or cancel it; the
// history tab lists finished takes. One take runs at a time: the most recently started open one.
import { useEffect, useState, type KeyboardEvent } from 'react';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { messageOf } from '../shell/kit/errorText';
import { formatDateTime } from '../shell/kit/formatting';
import { syncService } from '../sync/syncService';
import type { StockTakeRow, StockTakeScope } from './inventoryRecords';
import { useInventoryStore } from './inventoryStore';
import { signedFixed2, varianceTone } from './inventoryInsightsDisplay';
import type { StockTakeLine } from './stockTakeService';
import './inventory.css';
import './inventoryInsights.css';

type Tab = 'active' | 'history';

const SCOPES: ReadonlyArray<{ scope: StockTakeScope; label: string }> = [
  { scope: 'FULL', label: 'All SKUs' },
  { scope: 'CATEGORY', label: 'By Category' },
  { scope: 'CUSTOM', label: 'Selected SKUs' },
];

const COUNT_NOTE = 'Manual audit count';

/** Started without waiting: the take is stored locally whatever the cloud answers. */
function startPush(): void {
  try {
    syncService.pushPendingChanges().catch((error: unknown) => console.warn('[StockTake] Sync push failed:', error));
  } catch (error) {
    console.warn('[StockTake] Sync push failed:', error);
  }
}

/** The typed count as a number, or null for text, a blank or a negative figure (ignored silently). */
export function parseCount(typed: string): number | null {
  if (typed.trim() === '') return null;
  const value = Number(typed);
  return Number.isFinite(value) && value >= 0 ? value : null;
}

const toneClass = (value: number) => {
  const tone = varianceTone(value);
  return tone ? `tx-insight-tone--${tone}` : undefined;
};

function LaunchForm() {
  const [scope, setScope] = useState<StockTakeScope>('FULL');
  const [notes, setNotes] = useState('');
  const [launching, setLaunching] = useState(false);

  const launch = async () => {
    setLaunching(true);
    try {
      // Every scope counts all active items from here; the starter is left to the service default.
      await useInventoryStore.getState().initiateStockTake(scope, undefined, notes.trim() || null);
      setNotes('');
      startPush();
    } catch (error) {
      console.error('[StockTake] Failed to launch stock take:', error);
      showCustomAlert('Stock Take Not Started', `The stock take could not be started: ${messageOf(error)}`, undefined, 'error');
    } finally {
      setLaunching(false);
    }
  };

  return (
    <section className="tx-inv-panel tx-insight-launch">
      <h2 className="tx-inv-panel__title">Initiate Stock Take</h2>
      <p className="tx-inv-muted">
        Create a physical stock count sheet. Active counts will baseline your current stock levels and record discrepancies
        when completed.
      </p>
      <div className="tx-inv-switch" role="group" aria-label="Audit scope">
        {SCOPES.map((option) => (
          <button key={option.scope} type="button" aria-pressed={scope === option.scope} onClick={() => setScope(option.scope)}>
            {option.label}
          </button>
        ))}
      </div>
      <label className="tx-inv-field">
        Audit Notes / Directives
        <textarea rows={3} value={notes} onChange={(event) => setNotes(event.target.value)} />
      </label>
      <div className="tx-inv-actions">
        <Button onClick={() => void launch()} disabled={launching}>
          {launching ? 'Initializing...' : 'Launch Count Sheet'}
        </Button>
      </div>
    </section>
  );
}

function CountSheet({ take, lines }: { take: StockTakeRow; lines: StockTakeLine[] }) {
  const [typed, setTyped] = useState<Record<string, string>>({});

  const saveCount = async (line: StockTakeLine) => {
    const value = parseCount(typed[line.inventoryItemId] ?? String(line.physicalQuantity));
    if (value === null) return;
    try {
      await useInventoryStore.getState().submitItemCount(take.id, line.inventoryItemId, value, COUNT_NOTE);
      setTyped(({ [line.inventoryItemId]: _saved, ...rest }) => rest);
    } catch (error) {
      console.error('[StockTake] Failed to save count:', error);
    }
  };

  const confirmFinish = (apply: boolean) => {
    const word = apply ? 'APPLY' : 'CANCEL';
    showCustomAlert(
      apply ? 'Apply Audit' : 'Cancel Audit',
      `Are you sure you want to ${word} this inventory audit? This will adjust system stock levels.`,
      [
        { text: 'No', style: 'cancel' },
        {
          text: 'Yes',
          style: apply ? undefined : 'destructive',
          onPress: () => {
            useInventoryStore
              .getState()
              .finalizeStockTake(take.id, apply)
              .then(() => {
                setTyped({});
                startPush();
              })
              .catch((error: unknown) => console.error('[StockTake] Failed to finalize stock take:', error));
          },
        },
      ],
    );
  };

  const onCountKey = (event: KeyboardEvent<HTMLInputElement>, line: StockTakeLine) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      void saveCount(line);
    }
  };

  return (
    <section className="tx-inv-panel">
      <div className="tx-insight-head">
        <div>
          <h2 className="tx-inv-panel__title">
            In Progress Audit <span className="tx-insight-ref">{take.reference_no}</span>
          </h2>
          <p className="tx-inv-muted">
            Started by: {take.started_by ?? ''} | Scope: {take.scope}
          </p>
        </div>
        <div className="tx-inv-actions">
          <Button variant="danger" onClick={() => confirmFinish(false)}>
            Cancel Audit
          </Button>
          <Button variant="success" onClick={() => confirmFinish(true)}>
            Approve &amp; Adjust Stock
          </Button>
        </div>
      </div>
      <table className="tx-inv-table">
        <thead>
          <tr>
            <th>Item Name</th>
            <th>System Qty</th>
            <th>Physical Count</th>
            <th>Variance</th>
            <th>Actions</th>
          </tr>
        </thead>
        <tbody>
          {lines.map((line) => (
            <tr key={line.id}>
              <td>
                <strong>{line.itemName}</strong>
                <div className="tx-inv-muted">Unit: {line.unit}</div>
              </td>
              <td>{line.systemQuantity.toFixed(2)}</td>
              <td>
                <input
                  className="tx-inv-search tx-insight-count"
                  type="number"
                  min={0}
                  step="any"
                  aria-label={`Physical count of ${line.itemName}`}
                  value={typed[line.inventoryItemId] ?? String(line.physicalQuantity)}
                  onChange={(event) => setTyped((current) => ({ ...current, [line.inventoryItemId]: event.target.value }))}
                  onKeyDown={(event) => onCountKey(event, line)}
                />
              </td>
              <td className={toneClass(line.variance)}>{signedFixed2(line.variance)}</td>
              <td>
                {/* Out of the tab order: Enter in the count saves it, so Tab goes straight to the next count. */}
                <Button size="sm" variant="outline" tabIndex={-1} onClick={() => void saveCount(line)}>
                  Save Count
                </Button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

function AuditHistory({ takes }: { takes: StockTakeRow[] }) {
  if (takes.length === 0) return <p className="tx-inv-empty">No completed audits yet.</p>;
  return (
    <section className="tx-inv-panel">
      <table className="tx-inv-table">
        <thead>
          <tr>
            <th>Ref No</th>
            <th>Scope</th>
            <th>Status</th>
            <th>Items Audited</th>
            <th>Variance Value</th>
          </tr>
        </thead>
        <tbody>
          {takes.map((take) => {
            const value = Number(take.total_variance_value) || 0;
            return (
              <tr key={take.id}>
                <td>
                  <strong>{take.reference_no}</strong>
                  <div className="tx-inv-muted">{take.started_at ? formatDateTime(new Date(take.started_at)) : ''}</div>
                </td>
                <td>{take.scope}</td>
                <td>{take.status}</td>
                <td>{take.total_items} items</td>
                <td className={toneClass(value)}>₹{value.toFixed(2)}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </section>
  );
}

export function StockTakeScreen() {
  const [tab, setTab] = useState<Tab>('active');
  const stockTakes = useInventoryStore((state) => state.stockTakes);
  const activeStockTake = useInventoryStore((state) => state.activeStockTake);
  const activeLines = useInventoryStore((state) => state.activeStockTakeItems);
  const openTake = stockTakes.find((take) => take.status === 'IN_PROGRESS') ?? null;
  const openTakeId = openTake?.id;

  useEffect(() => {
    void useInventoryStore.getState().loadStockTakes();
  }, []);

  useEffect(() => {
    if (openTakeId) void useInventoryStore.getState().loadActiveStockTakeDetails(openTakeId);
  }, [openTakeId]);

  const finished = stockTakes.filter((take) => take.status !== 'IN_PROGRESS');
  const sheetLoaded = openTake !== null && activeStockTake?.id === openTake.id;

  return (
    <div className="tx-insight">
      <div className="tx-inv-switch" role="tablist" aria-label="Stock audit">
        <button type="button" role="tab" aria-selected={tab === 'active'} aria-pressed={tab === 'active'} onClick={() => setTab('active')}>
          Active Stock Take
        </button>
        <button type="button" role="tab" aria-selected={tab === 'history'} aria-pressed={tab === 'history'} onClick={() => setTab('history')}>
          Audit History Log
        </button>
      </div>
      {tab === 'history' ? (
        <AuditHistory takes={finished} />
      ) : openTake === null ? (
        <LaunchForm />
      ) : (
        <CountSheet take={openTake} lines={sheetLoaded ? activeLines : []} />
      )}
    </div>
  );
}

export default StockTakeScreen;
