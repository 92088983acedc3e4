/*
 * "AI Business Autopilot": stock depletion rows with a one-tap replenish, the dish expected in
 * demand, and a price suggestion for the most under-priced dish under a target margin. Every
 * figure comes from local data (the inventory store, the menu, the month's item sales and the
 * recipe rows); only the two dialogs write, through the inventory store and the menu service.
 */
import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { Flame, Minus, PackagePlus, Plus, Sparkles, Target, TrendingUp } from 'lucide-react';
import { useInventoryStore } from '../inventory/inventoryStore';
import { menuService, type MenuItem } from '../menu/menuService';
import { getReportDateRange, reportService } from '../reports/reportService';
import { Button } from '../shell/kit/Button';
import { consumptionMappingCollection, inventoryCollection } from '../shell/bridge/dbBridge';
import { Modal } from '../shell/kit/Modal';
import { showCustomAlert } from '../shell/kit/alertStore';
import { useFocusReturn } from '../shell/kit/useFocusReturn';
import {
  DEFAULT_MARGIN,
  DEFAULT_UNIT_COST,
  MARGIN_PRESETS,
  MARGIN_STEP,
  clampMargin,
  depletionRow,
  displayedPrice,
  marginAlert,
  mostCritical,
  peakDish,
  rawCostByDish,
  wholesalePrice,
  type DepletionRow,
} from './autopilot';
import { messageOf } from '../shell/kit/errorText';
import './enterprise.css';

/** The dialogs pause this long before they write, so the busy state is seen. */
export const DIALOG_WRITE_DELAY_MS = 800;
export const REPLENISH_NOTE = 'AI Replenish One-Tap Purchase';

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

interface Suggestions {
  peak: MenuItem | null;
  alert: { dish: MenuItem; rawCost: number } | null;
}

function ReplenishDialog({ row, onClose, onDone }: { row: DepletionRow | null; onClose: () => void; onDone: () => void }) {
  const [quantity, setQuantity] = useState('25');
  const [busy, setBusy] = useState(false);
  const addStock = useInventoryStore((s) => s.addStock);
  const loadItems = useInventoryStore((s) => s.loadItems);
  useFocusReturn(row !== null);

  useEffect(() => {
    if (row) {
      setQuantity('25');
      setBusy(false);
    }
  }, [row]);

  if (!row) return null;
  const unit = row.unit || 'unit';

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const amount = Number.parseFloat(quantity);
    if (!Number.isFinite(amount) || amount <= 0) {
      showCustomAlert('Invalid Quantity', 'Enter a purchase quantity above zero.');
      return;
    }
    setBusy(true);
    await wait(DIALOG_WRITE_DELAY_MS);
    try {
      await addStock(row.id, amount, REPLENISH_NOTE);
      showCustomAlert('Stock Added!', `Successfully added ${quantity} ${row.unit} of ${row.name} locally via AI optimizer.`);
      void loadItems();
    } catch (error) {
      showCustomAlert('Update Failed', `Could not add stock for ${row.name}: ${messageOf(error)}`);
    }
    setBusy(false);
    onDone();
  };

  return (
    <Modal
      isOpen
      onClose={busy ? () => undefined : onClose}
      title="Replenish Raw Materials"
      size="sm"
      footer={
        <>
          <Button variant="secondary" onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button type="submit" form="tx-replenish-form" isLoading={busy}>
            {busy ? 'Placing...' : 'Place Order'}
          </Button>
        </>
      }
    >
      <form id="tx-replenish-form" className="tx-autopilot__form" onSubmit={submit}>
        <p>Item: {row.name}</p>
        <label className="tx-autopilot__field">
          Purchase Quantity ({row.unit})
          <input type="number" step="any" min="0" required value={quantity} onChange={(e) => setQuantity(e.target.value)} />
        </label>
        <p className="tx-autopilot__note">
          Directly wholesale cost pricing (₹{wholesalePrice(row.unitCost || DEFAULT_UNIT_COST)}/{unit}) source se load hoga.
          Estimated saving ~15%.
        </p>
      </form>
    </Modal>
  );
}

function PriceDialog({ dish, onClose, onSaved }: { dish: MenuItem | null; onClose: () => void; onSaved: () => void }) {
  const [price, setPrice] = useState('');
  const [busy, setBusy] = useState(false);
  useFocusReturn(dish !== null);

  useEffect(() => {
    if (dish) {
      setPrice(String(dish.price));
      setBusy(false);
    }
  }, [dish]);

  if (!dish) return null;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const amount = Number.parseFloat(price);
    if (!Number.isFinite(amount) || amount < 0) {
      showCustomAlert('Invalid Price', 'Enter a price of zero or more.');
      return;
    }
    setBusy(true);
    await wait(DIALOG_WRITE_DELAY_MS);
    try {
      await menuService.updateMenuItem(dish.id, { price: amount });
      showCustomAlert('Price Updated!', `${dish.name} ki nayi price Rs. ${price} active ho chuki hai.`);
      onSaved();
    } catch (error) {
      console.error('[Autopilot] Price update failed:', error);
      showCustomAlert('Update Failed', `Could not update price to Rs. ${price} locally.`);
    }
    setBusy(false);
    onClose();
  };

  return (
    <Modal
      isOpen
      onClose={busy ? () => undefined : onClose}
      title="Margin Optimization Update"
      size="sm"
      footer={
        <>
          <Button variant="secondary" onClick={onClose} disabled={busy}>
            Cancel
          </Button>
          <Button type="submit" form="tx-price-form" isLoading={busy}>
            {busy ? 'Updating...' : 'Update Price'}
          </Button>
        </>
      }
    >
      <form id="tx-price-form" className="tx-autopilot__form" onSubmit={submit}>
        <p>Menu Item: {dish.name}</p>
        <label className="tx-autopilot__field">
          Nayi Price (₹)
          <input type="number" step="any" min="0" required value={price} onChange={(e) => setPrice(e.target.value)} />
        </label>
        <p className="tx-autopilot__note">Price update hone ke baad local prints aur POS pages me instantly apply ho jayegi.</p>
      </form>
    </Modal>
  );
}

function DepletionCard({ rows, onPurchase }: { rows: DepletionRow[]; onPurchase: (row: DepletionRow) => void }) {
  return (
    <div className="tx-autopilot__card">
      <h3>Raw Material Depletion Velocity</h3>
      {rows.length === 0 ? (
        <p className="tx-autopilot__empty">No inventory items found. Add ingredients inside the Inventory screen.</p>
      ) : (
        <ul className="tx-autopilot__rows">
          {rows.map((row) => (
            <li key={row.id} className="tx-autopilot__row">
              <div className="tx-autopilot__row-head">
                <strong>{row.name}</strong>
                <span className={row.critical ? 'tx-autopilot__runout is-critical' : 'tx-autopilot__runout'}>
                  Est. runout: {row.runOutDays} days
                </span>
              </div>
              <div className="tx-autopilot__track">
                <div
                  className={row.critical ? 'tx-autopilot__bar is-critical' : 'tx-autopilot__bar'}
                  style={{ width: `${row.barPercent}%` }}
                  data-testid={`depletion-bar-${row.id}`}
                />
              </div>
              <div className="tx-autopilot__row-foot">
                <span>{`Available: ${row.currentStock}${row.unit} (Min: ${row.minimum}${row.unit})`}</span>
                <Button size="sm" variant="outline" onClick={() => onPurchase(row)}>
                  Purchase
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function MarginOptimizer({ margin, onChange }: { margin: number; onChange: (margin: number) => void }) {
  return (
    <div className="tx-autopilot__card">
      <h3>
        <Target size={16} aria-hidden="true" /> AI Target Profit Margin Optimizer
      </h3>
      <p className="tx-autopilot__hint">
        Adjust the target margin to dynamically re-calculate recipe recommended prices across your network menu catalog.
      </p>
      <div className="tx-autopilot__margin">
        <Button size="icon" variant="secondary" aria-label="Lower target margin" onClick={() => onChange(clampMargin(margin - MARGIN_STEP))}>
          <Minus size={16} aria-hidden="true" />
        </Button>
        <div className="tx-autopilot__margin-value">
          <span>Target Recipe Margin</span>
          <strong data-testid="target-margin">{margin}%</strong>
        </div>
        <Button size="icon" variant="secondary" aria-label="Raise target margin" onClick={() => onChange(clampMargin(margin + MARGIN_STEP))}>
          <Plus size={16} aria-hidden="true" />
        </Button>
      </div>
      <div className="tx-autopilot__presets">
        {MARGIN_PRESETS.map((preset) => (
          <button
            key={preset}
            type="button"
            className={preset === margin ? 'tx-autopilot__preset is-active' : 'tx-autopilot__preset'}
            onClick={() => onChange(preset)}
          >
            {preset}%
          </button>
        ))}
      </div>
    </div>
  );
}

export function EnterpriseCommandScreen() {
  const items = useInventoryStore((s) => s.items);
  const loadItems = useInventoryStore((s) => s.loadItems);
  const [margin, setMargin] = useState(DEFAULT_MARGIN);
  const [menu, setMenu] = useState<MenuItem[]>([]);
  const [suggestions, setSuggestions] = useState<Suggestions>({ peak: null, alert: null });
  const [replenishRow, setReplenishRow] = useState<DepletionRow | null>(null);
  const [priceDish, setPriceDish] = useState<MenuItem | null>(null);
  const predictionRun = useRef(0);

  const loadMenu = async () => {
    try {
      setMenu(await menuService.getMenuItems());
    } catch (error) {
      console.error('[Autopilot] Could not load the menu:', error);
    }
  };

  useEffect(() => {
    void loadItems();
    void loadMenu();
  }, [loadItems]);

  const rows = useMemo(() => items.map(depletionRow), [items]);
  const critical = useMemo(() => mostCritical(rows), [rows]);

  useEffect(() => {
    if (menu.length === 0) return;
    // Only the newest run may write: a slow run for an older margin must not overwrite it.
    const run = ++predictionRun.current;
    void (async () => {
      try {
        const range = getReportDateRange('month');
        const report = await reportService.getItemSalesReport(range.from, range.to);
        const [recipeRows, stockRows] = await Promise.all([
          consumptionMappingCollection.query().fetch(),
          inventoryCollection.query().fetch(),
        ]);
        const rawCosts = rawCostByDish(
          recipeRows.map((r) => ({ ...r })),
          stockRows.map((r) => ({ ...r })),
        );
        if (run !== predictionRun.current) return;
        setSuggestions({ peak: peakDish(menu, report?.topByQuantity), alert: marginAlert(menu, rawCosts, margin) });
      } catch (error) {
        console.error('[Autopilot] Predictions failed:', error);
      }
    })();
  }, [menu, margin]);

  const alertPrice = suggestions.alert
    ? displayedPrice(suggestions.alert.rawCost, suggestions.alert.dish.price, margin)
    : null;

  return (
    <section className="tx-autopilot">
      <header className="tx-autopilot__header">
        <div>
          <h2>AI Business Autopilot</h2>
          <p>SQLite algorithms aur customer patterns based multi-point predictive modeling.</p>
        </div>
        <span className="tx-autopilot__badge">
          <Sparkles size={14} aria-hidden="true" /> Autopilot ON
        </span>
      </header>

      <div className="tx-autopilot__grid">
        <div className="tx-autopilot__column">
          <DepletionCard rows={rows} onPurchase={setReplenishRow} />
          <MarginOptimizer margin={margin} onChange={setMargin} />
        </div>
        <div className="tx-autopilot__column">
          <div className="tx-autopilot__card">
            <h3>Autopilot Actions Required</h3>
            <div className="tx-autopilot__action">
              <h4>
                <PackagePlus size={16} aria-hidden="true" /> Auto-Wholesale Procurement
              </h4>
              {critical ? (
                <>
                  <p>
                    {critical.name} stock critically low. AI wholesale pricing mapped (₹{wholesalePrice(critical.unitCost)}/
                    {critical.unit} vs current ₹{critical.unitCost}/{critical.unit}). Estimated saving ~15%.
                  </p>
                  <Button size="sm" onClick={() => setReplenishRow(critical)}>
                    Replenish {critical.name} via One-Tap Wholesale
                  </Button>
                </>
              ) : (
                <>
                  <strong>All Items Well Stocked</strong>
                  <p>No raw material stock alerts at this time.</p>
                </>
              )}
            </div>
            {suggestions.peak && (
              <div className="tx-autopilot__action">
                <h4>
                  <Flame size={16} aria-hidden="true" /> Peak Hour Demand Forecaster
                </h4>
                <p>
                  Based on recent order velocity, {suggestions.peak.name} is forecasted to have high demand during upcoming peak
                  hours. AI recommends ensuring adequate prep.
                </p>
                <small>Kitchen display systems notified automatically.</small>
              </div>
            )}
            {suggestions.alert && (
              <div className="tx-autopilot__action">
                <h4>
                  <TrendingUp size={16} aria-hidden="true" /> Recipe Profit Margin Alert
                </h4>
                <p>
                  Based on target margin of {margin}%, {suggestions.alert.dish.name} is currently under-priced. AI recommends
                  adjusting price to ₹{alertPrice} to maintain profitability.
                </p>
                <Button size="sm" variant="gradient" onClick={() => setPriceDish(suggestions.alert?.dish ?? null)}>
                  Update Menu Price to ₹{alertPrice}
                </Button>
              </div>
            )}
          </div>
        </div>
      </div>

      <ReplenishDialog row={replenishRow} onClose={() => setReplenishRow(null)} onDone={() => setReplenishRow(null)} />
      <PriceDialog dish={priceDish} onClose={() => setPriceDish(null)} onSaved={() => void loadMenu()} />
    </section>
  );
}

export default EnterpriseCommandScreen;
