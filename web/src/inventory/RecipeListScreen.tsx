// The recipe margin list: every dish with its raw-material cost and margin, and a manual cost that
// replaces a dish's recipe with one "Manual Cost" line.
import { useCallback, useEffect, useMemo, useState, type FormEvent } from 'react';
import { ArrowDownWideNarrow } from 'lucide-react';
import { useAuthStore } from '../session/authStore';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { showCustomAlert } from '../shell/kit/alertStore';
import { formatRupees2 } from './inventoryFormat';
import { useInventoryStore } from './inventoryStore';
import { inventoryService } from './inventoryService';
import { listMarginTone, manualCostLines, marginPercent, rawRecipeCost, readManualCost } from './recipeCosting';
import { getDishRecipes } from './recipeReads';
import { messageOr } from '../shell/kit/errorText';
import './inventory.css';
import './recipeScreens.css';

interface MarginRow {
  id: string;
  name: string;
  categoryName: string;
  price: number;
  lineCount: number;
  cost: number;
  overridden: boolean;
  margin: number;
}

const ingredientCount = (count: number) => `${count} ingredient${count === 1 ? '' : 's'} linked`;

export function RecipeListScreen() {
  const [rows, setRows] = useState<MarginRow[]>([]);
  const [search, setSearch] = useState('');
  const [lowestFirst, setLowestFirst] = useState(false);
  const [editing, setEditing] = useState<MarginRow | null>(null);
  const [costText, setCostText] = useState('');
  const [saving, setSaving] = useState(false);

  const build = useCallback(async () => {
    try {
      const dishes = await getDishRecipes();
      // Every stock item, inactive ones too: a recipe line of a retired item still costs its price.
      const costs = new Map((await inventoryService.getAllItemsWithInactive()).map((item) => [item.id, item.costPerUnit]));
      setRows(
        dishes.map((dish) => {
          const { cost, overridden } = rawRecipeCost(dish.lines, costs);
          return { ...dish, lineCount: dish.lines.length, cost, overridden, margin: marginPercent(dish.price, cost) };
        }),
      );
    } catch (error) {
      console.error('[RecipeList] Failed to build the margin list:', error);
    }
  }, []);

  useEffect(() => {
    void useInventoryStore.getState().loadItems().then(build);
  }, [build]);

  const shown = useMemo(() => {
    const text = search.trim().toLowerCase();
    const matching = rows.filter(
      (row) => text === '' || row.name.toLowerCase().includes(text) || row.categoryName.toLowerCase().includes(text),
    );
    return lowestFirst ? [...matching].sort((a, b) => a.margin - b.margin) : matching;
  }, [rows, search, lowestFirst]);

  const openEditor = (row: MarginRow) => {
    setEditing(row);
    setCostText(row.overridden ? String(row.cost) : '');
  };

  const saveOverride = async (event: FormEvent) => {
    event.preventDefault();
    if (!editing) return;
    const cost = readManualCost(costText);
    if (cost === null) return showCustomAlert('Invalid Cost', 'Please enter a valid recipe cost.');
    setSaving(true);
    try {
      const modifier = useAuthStore.getState().currentStaffName || 'Admin';
      await useInventoryStore.getState().saveMappings(editing.id, manualCostLines(cost), modifier);
      setEditing(null);
      await build();
      showCustomAlert('Success', `Manual override cost saved for "${editing.name}".`);
    } catch (error) {
      showCustomAlert('Error', messageOr(error, 'Failed to save manual cost.'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="tx-recipes">
      <div className="tx-inv-toolbar">
        <input
          className="tx-inv-search"
          type="search"
          aria-label="Search recipes"
          placeholder="Search recipes by dish name..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <Button
          variant={lowestFirst ? 'primary' : 'secondary'}
          size="sm"
          aria-pressed={lowestFirst}
          leftIcon={<ArrowDownWideNarrow size={15} />}
          onClick={() => setLowestFirst((value) => !value)}
        >
          Sort by Lowest Margin
        </Button>
      </div>

      {rows.length === 0 ? (
        <p className="tx-inv-empty">No dishes found in menu catalog. Set up your menu in the Menu Editor first.</p>
      ) : (
        <div className="tx-inv-panel">
          <table className="tx-inv-table tx-recipes__table">
            <thead>
              <tr>
                <th>DISH &amp; CATEGORY</th>
                <th>SELLING PRICE</th>
                <th>RAW MATERIAL COST</th>
                <th>GROSS PROFIT</th>
                <th>PROFIT MARGIN</th>
                <th>OVERRIDE COST</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((row) => {
                const profit = row.price - row.cost;
                return (
                  <tr key={row.id} data-testid={`margin-${row.id}`}>
                    <td>
                      <strong>{row.name}</strong>
                      <span className="tx-recipes__sub">{`${row.categoryName} · ${ingredientCount(row.lineCount)}`}</span>
                    </td>
                    <td>{formatRupees2(row.price)}</td>
                    <td>
                      {formatRupees2(row.cost)} {row.overridden && <Badge variant="info">Override</Badge>}
                    </td>
                    <td className={profit < 0 ? 'tx-recipes--danger' : undefined}>{`₹${profit.toFixed(2)}`}</td>
                    <td className={`tx-recipes--${listMarginTone(row.margin)}`}>{`${row.margin.toFixed(1)}%`}</td>
                    <td>
                      <Button size="sm" variant="outline" onClick={() => openEditor(row)}>
                        Set Cost
                      </Button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}

      <Modal isOpen={editing !== null} onClose={() => setEditing(null)} title="Set Manual Recipe Cost" size="sm">
        {editing && (
          <form className="tx-inv-form" onSubmit={saveOverride}>
            <div>
              <span className="tx-recipes__label">Dish Name</span>
              <strong className="tx-recipes__dish">{editing.name}</strong>
              <span className="tx-recipes__sub">{`Category: ${editing.categoryName}`}</span>
            </div>
            <label className="tx-inv-field">
              MANUAL RAW COST OVERRIDE (₹) *
              <input inputMode="decimal" value={costText} onChange={(e) => setCostText(e.target.value)} />
            </label>
            <p className="tx-inv-muted">
              Entering a cost here will override dynamic ingredient cost calculations in margins reporting. Perfect for custom
              or outsourced items.
            </p>
            <div className="tx-inv-actions">
              <Button type="button" variant="secondary" onClick={() => setEditing(null)}>
                Cancel
              </Button>
              <Button type="submit" isLoading={saving}>
                Save Override
              </Button>
            </div>
          </form>
        )}
      </Modal>
    </div>
  );
}

export default RecipeListScreen;
