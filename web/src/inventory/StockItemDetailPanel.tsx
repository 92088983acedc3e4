// The dashboard's detail panel for one stock item: its ledger with running balances and the
// recipes that use it. Escape closes it (an alert over it takes Escape first).
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { X } from 'lucide-react';
import { Button } from '../shell/kit/Button';
import { DIALOG_LAYER_MODAL, openDialog } from '../shell/kit/dialogStack';
import { formatRupees2 } from './inventoryFormat';
import type { StockItem } from './inventoryRecords';
import {
  formatLedgerTime,
  formatQuantity,
  ITEM_LEDGER_CHIPS,
  itemLedgerLabel,
  signedQuantity,
  withRunningBalance,
  type LedgerEntry,
} from './stockFigures';
import { getItemTransactions, getLinkedRecipes, type LinkedRecipe } from './stockLedgerReads';
import './stockScreens.css';

type DetailTab = 'ledger' | 'recipes';

interface Props {
  item: StockItem;
  onClose: () => void;
}

export function StockItemDetailPanel({ item, onClose }: Props) {
  const navigate = useNavigate();
  const [tab, setTab] = useState<DetailTab>('ledger');
  const [chip, setChip] = useState<string | null>(null);
  const [ledger, setLedger] = useState<LedgerEntry[]>([]);
  const [recipes, setRecipes] = useState<LinkedRecipe[]>([]);
  const onCloseRef = useRef(onClose);
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  });

  useEffect(() => openDialog(DIALOG_LAYER_MODAL, () => onCloseRef.current()).close, []);

  // Read again when the item's stock moves, so the newest balance is the current stock.
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const [entries, links] = await Promise.all([getItemTransactions(item.id), getLinkedRecipes(item.id)]);
        if (!live) return;
        setLedger(entries);
        setRecipes(links);
      } catch (error) {
        console.warn('Failed to read the stock item details', error);
      }
    })();
    return () => {
      live = false;
    };
  }, [item.id, item.currentStock]);

  const shown = useMemo(() => {
    const balanced = withRunningBalance(ledger, item.currentStock);
    return chip === null ? balanced : balanced.filter((entry) => entry.type === chip);
  }, [ledger, item.currentStock, chip]);

  return (
    <>
      <div className="tx-stock-drawer-backdrop" onClick={onClose} data-testid="detail-backdrop" />
      <aside className="tx-stock-drawer" role="dialog" aria-modal="true" aria-label={`${item.name} details`}>
        <div className="tx-stock-drawer__head">
          <div style={{ flex: 1 }}>
            <h2>{item.name}</h2>
            <div className="tx-stock-drawer__facts">
              <span>
                Stock: <strong>{`${formatQuantity(item.currentStock)} ${item.unit}`}</strong>
              </span>
              <span>
                Cost: <strong>{`${formatRupees2(item.costPerUnit)}/${item.unit}`}</strong>
              </span>
              {item.barcode && <span>{`#${item.barcode}`}</span>}
              {item.supplierName && <span>{item.supplierName}</span>}
            </div>
          </div>
          <Button variant="ghost" size="icon" aria-label="Close details" onClick={onClose}>
            <X size={18} />
          </Button>
        </div>
        <div className="tx-inv-switch tx-stock-drawer__tabs" role="tablist">
          <button type="button" role="tab" aria-pressed={tab === 'ledger'} aria-selected={tab === 'ledger'} onClick={() => setTab('ledger')}>
            Stock Ledger
          </button>
          <button type="button" role="tab" aria-pressed={tab === 'recipes'} aria-selected={tab === 'recipes'} onClick={() => setTab('recipes')}>
            Linked Recipes
          </button>
        </div>
        <div className="tx-stock-drawer__body">
          {tab === 'ledger' ? (
            <>
              <div className="tx-stock-chips">
                {ITEM_LEDGER_CHIPS.map((entry) => (
                  <button
                    key={entry.label}
                    type="button"
                    className="tx-stock-chip"
                    aria-pressed={chip === entry.type}
                    onClick={() => setChip(entry.type)}
                  >
                    {entry.label}
                  </button>
                ))}
              </div>
              {shown.length === 0 ? (
                <p className="tx-inv-empty">No transactions match the selected filter.</p>
              ) : (
                shown.map((entry) => (
                  <div key={entry.id} className="tx-stock-entry" data-testid="ledger-entry">
                    <span className="tx-stock-entry__label">{itemLedgerLabel(entry.type)}</span>
                    <span className={`tx-stock-entry__delta ${entry.delta > 0 ? 'tx-stock-plus' : 'tx-stock-minus'}`}>
                      {`${signedQuantity(entry.delta)} ${item.unit}`}
                    </span>
                    <span className="tx-stock-entry__meta">{formatLedgerTime(entry.createdAt)}</span>
                    <span className="tx-stock-entry__balance">{`Bal: ${formatQuantity(entry.balance)} ${item.unit}`}</span>
                    <span className="tx-stock-entry__meta">{entry.note ?? '-'}</span>
                    <span className="tx-stock-entry__balance">
                      {entry.unitCost > 0 &&
                        `Cost: ${formatRupees2(entry.unitCost * Math.abs(entry.delta))} (₹${entry.unitCost}/${item.unit})`}
                    </span>
                  </div>
                ))
              )}
            </>
          ) : recipes.length === 0 ? (
            <div className="tx-stock-empty">
              <p>This ingredient is not mapped to any recipes yet.</p>
              <Button size="sm" variant="outline" onClick={() => navigate('/inventory/recipe-mappings')}>
                Create recipe mapping
              </Button>
            </div>
          ) : (
            <>
              <h3 className="tx-inv-panel__title">{`Dishes using this raw material (${recipes.length})`}</h3>
              {recipes.map((recipe) => (
                <div key={recipe.id} className="tx-stock-recipe" data-testid="linked-recipe">
                  <div className="tx-stock-recipe__head">
                    <span>{recipe.dishName}</span>
                    <span>{formatRupees2(recipe.price)}</span>
                  </div>
                  <div className="tx-inv-muted">
                    {`Deduction: ${recipe.perServing.toFixed(4)} ${recipe.recipeUnit || item.unit}`}
                  </div>
                  <div className="tx-inv-muted">
                    {`Cost Contribution: ₹${(recipe.perServing * item.costPerUnit).toFixed(2)}`}
                  </div>
                  <Button size="sm" variant="ghost" onClick={() => navigate('/inventory/recipe-mappings')}>
                    Edit Map{' '}
                  </Button>
                </div>
              ))}
            </>
          )}
        </div>
      </aside>
    </>
  );
}

export default StockItemDetailPanel;
