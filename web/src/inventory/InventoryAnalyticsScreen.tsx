// Inventory cost analytics (behind the route's PIN gate): revenue, COGS and food-cost share for a
// rolling period, and the run-out forecast from the last week's use.
import { useEffect, useState } from 'react';
import { AlertTriangle } from 'lucide-react';
import { DAY_MS } from './inventoryAnalyticsService';
import { useInventoryStore } from './inventoryStore';
import { foodCostVerdict, isRunoutUrgent, runoutText } from './inventoryInsightsDisplay';
import './inventory.css';
import './inventoryInsights.css';

/** Rolling windows up to now, not business days. */
const PERIODS: ReadonlyArray<{ days: number; label: string }> = [
  { days: 1, label: 'Today' },
  { days: 7, label: '7 Days' },
  { days: 30, label: 'Month' },
];

export function InventoryAnalyticsScreen() {
  const [days, setDays] = useState(7);
  const report = useInventoryStore((state) => state.cogsReport);
  const forecast = useInventoryStore((state) => state.runoutForecast);

  useEffect(() => {
    const now = Date.now();
    void useInventoryStore.getState().loadAnalytics(now - days * DAY_MS, now);
  }, [days]);

  const verdict = report ? foodCostVerdict(report.foodCostPercentage) : null;

  return (
    <div className="tx-insight">
      <div className="tx-insight-toolbar">
        <div>
          <h2 className="tx-insight-title">Inventory Cost Analytics</h2>
          <p className="tx-insight-subtitle">Reconcile Cost of Goods Sold (COGS), food margins, and ingredient velocity</p>
        </div>
        <div className="tx-inv-switch" role="group" aria-label="Period">
          {PERIODS.map((period) => (
            <button key={period.days} type="button" aria-pressed={days === period.days} onClick={() => setDays(period.days)}>
              {period.label}
            </button>
          ))}
        </div>
      </div>

      {report && verdict && (
        <div className="tx-insight-cards">
          <div className="tx-insight-card" data-testid="card-revenue">
            <span className="tx-insight-card__label">Total Revenue</span>
            <span className="tx-insight-card__value">₹{report.totalRevenue.toFixed(2)}</span>
          </div>
          <div className="tx-insight-card" data-testid="card-cogs">
            <span className="tx-insight-card__label">Total COGS (Ingredients Cost)</span>
            <span className="tx-insight-card__value">₹{report.totalCOGS.toFixed(2)}</span>
          </div>
          <div className="tx-insight-card" data-testid="card-food-cost">
            <span className="tx-insight-card__label">Food Cost Percentage</span>
            <span className={`tx-insight-card__value tx-insight-tone--${verdict.tone}`}>{report.foodCostPercentage.toFixed(1)}%</span>
            <span className={`tx-insight-tone--${verdict.tone}`}>{verdict.label}</span>
          </div>
        </div>
      )}

      <section className="tx-inv-panel">
        <h3 className="tx-inv-panel__title">Runout Forecast &amp; Usage Velocity</h3>
        <table className="tx-inv-table">
          <thead>
            <tr>
              <th>Ingredient Name</th>
              <th>Current Stock</th>
              <th>Daily Consumption Velocity</th>
              <th>Est. Runout Days</th>
            </tr>
          </thead>
          <tbody>
            {forecast.map((line) => {
              const urgent = isRunoutUrgent(line.runoutDays);
              return (
                <tr key={line.itemId} className={urgent ? 'tx-insight-row--urgent' : undefined}>
                  <td>
                    <span className="tx-insight-warning">
                      {urgent && <AlertTriangle size={14} aria-label="Runs out soon" />}
                      {line.name}
                    </span>
                  </td>
                  <td>{line.currentStock.toFixed(2)}</td>
                  <td>{line.dailyVelocity.toFixed(3)} / day</td>
                  <td>{runoutText(line.runoutDays)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </section>
    </div>
  );
}

export default InventoryAnalyticsScreen;
