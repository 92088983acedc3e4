// The batch expiry tracker: active batches expiring within the chosen lookahead, expired ones first.
import { useEffect, useState } from 'react';
import { Badge } from '../shell/kit/Badge';
import { formatDate } from '../shell/kit/formatting';
import { useInventoryStore } from './inventoryStore';
import { expiryStatus } from './inventoryInsightsDisplay';
import './inventory.css';
import './inventoryInsights.css';

const LOOKAHEAD_CHOICES: ReadonlyArray<{ days: number; label: string }> = [
  { days: 7, label: '7 Days (Urgent)' },
  { days: 15, label: '15 Days' },
  { days: 30, label: '30 Days (Standard)' },
  { days: 90, label: '90 Days (Quarterly)' },
];

export function ExpiryTrackerScreen() {
  const [days, setDays] = useState(30);
  const batches = useInventoryStore((state) => state.expiringBatches);

  useEffect(() => {
    void useInventoryStore.getState().loadExpiringBatches(days);
  }, [days]);

  return (
    <div className="tx-insight">
      <div className="tx-insight-toolbar">
        <div>
          <h2 className="tx-insight-title">Batch Expiry Tracker</h2>
          <p className="tx-insight-subtitle">Monitor expiring ingredient batches to prevent kitchen waste</p>
        </div>
        <label>
          Lookahead Window:
          <select value={days} onChange={(event) => setDays(Number(event.target.value))}>
            {LOOKAHEAD_CHOICES.map((choice) => (
              <option key={choice.days} value={choice.days}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
      </div>
      <section className="tx-inv-panel">
        {batches.length === 0 ? (
          <p className="tx-inv-empty">No expiring batches found within the selected lookahead window.</p>
        ) : (
          <table className="tx-inv-table">
            <thead>
              <tr>
                <th>Ingredient Name</th>
                <th>Batch Number</th>
                <th>Quantity</th>
                <th>Expiry Date</th>
                <th>Status Badge</th>
                <th>Days Remaining</th>
              </tr>
            </thead>
            <tbody>
              {batches.map((batch) => {
                const status = expiryStatus(batch.daysToExpiry);
                return (
                  <tr key={batch.id}>
                    <td>
                      <strong>{batch.itemName}</strong>
                      <div className="tx-inv-muted">SKU: {batch.inventoryItemId}</div>
                    </td>
                    <td>{batch.batchNumber}</td>
                    <td>
                      {batch.quantity.toFixed(2)} {batch.unit}
                    </td>
                    <td>{formatDate(new Date(batch.expiryDate))}</td>
                    <td>
                      <Badge variant={status.tone} size="sm">
                        {status.badge}
                      </Badge>
                    </td>
                    <td className={`tx-insight-tone--${status.tone}`}>{status.remaining}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}

export default ExpiryTrackerScreen;
