// The discrepancy log: every counted stock-take line whose count differed from the system
// quantity, in the order stored.
import { useEffect, useState } from 'react';
import { formatDateTime } from '../shell/kit/formatting';
import { stockTakeService, type DiscrepancyEntry } from './stockTakeService';
import './inventory.css';
import './inventoryInsights.css';

export function DiscrepancyReportScreen() {
  const [entries, setEntries] = useState<DiscrepancyEntry[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let live = true;
    stockTakeService
      .getDiscrepancyLog()
      .then((log) => live && setEntries(log))
      .catch((error: unknown) => console.error('[Discrepancies] Failed to load discrepancy log:', error))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="tx-insight">
      <div>
        <h2 className="tx-insight-title">Stock Discrepancy &amp; Variance Log</h2>
        <p className="tx-insight-subtitle">Historical logs of items with variance between system stock and physical count</p>
      </div>
      <section className="tx-inv-panel">
        {loading ? (
          <p className="tx-inv-empty">Loading discrepancy report log...</p>
        ) : entries.length === 0 ? (
          <p className="tx-inv-empty">No discrepancy variances logged in the system.</p>
        ) : (
          <table className="tx-inv-table">
            <thead>
              <tr>
                <th>Audit sheet</th>
                <th>Item Name</th>
                <th>System Qty</th>
                <th>Physical Qty</th>
                <th>Variance</th>
                <th>Variance Value</th>
              </tr>
            </thead>
            <tbody>
              {entries.map((entry) => (
                <tr key={entry.id}>
                  <td>
                    <span className="tx-insight-ref">{entry.referenceNo}</span>
                  </td>
                  <td>
                    <strong>{entry.itemName}</strong>
                    <div className="tx-inv-muted">{entry.countedAt !== null ? formatDateTime(new Date(entry.countedAt)) : 'N/A'}</div>
                  </td>
                  <td>
                    {entry.systemQuantity.toFixed(2)} {entry.unit}
                  </td>
                  <td>
                    {entry.physicalQuantity.toFixed(2)} {entry.unit}
                  </td>
                  <td>{entry.variance.toFixed(2)}</td>
                  <td>₹{entry.varianceValue.toFixed(2)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </section>
    </div>
  );
}

export default DiscrepancyReportScreen;
