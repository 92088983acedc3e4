// The recipe editor: a dish's ingredients in one of three modes (direct quantity, yield, pack
// conversion) with their live per-serving quantity and the dish's cost, profit and margin, saved
// after the recipe checks.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Plus, Trash2 } from 'lucide-react';
import { useAuthStore } from '../session/authStore';
import { menuService } from '../menu/menuService';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { formatRupees2 } from './inventoryFormat';
import { useInventoryStore } from './inventoryStore';
import { validateRecipeMappings } from './recipeArithmetic';
import {
  bulletList,
  editorFigures,
  editorMarginTone,
  linesFromRows,
  perServingText,
  refreshRows,
  rowCost,
  rowFromStoredLine,
  updateRow,
  validationItems,
  type EditorMode,
  type RecipeRow,
  type RowFields,
} from './recipeCosting';
import { RecipeIngredientDialog } from './RecipeIngredientDialog';
import { getDishLines } from './recipeReads';
import { messageOr } from '../shell/kit/errorText';
import './inventory.css';
import './recipeScreens.css';

interface Dish {
  id: string;
  name: string;
  price: number;
  categoryName: string;
}

const MODES: ReadonlyArray<{ mode: EditorMode; label: string }> = [
  { mode: 'DIRECT', label: 'Direct Qty' },
  { mode: 'YIELD', label: 'Yield Servings' },
  { mode: 'CONVERSION', label: 'Conversion' },
];

/** Every dish of the menu, category by category, with its category's name. */
async function loadDishes(): Promise<Dish[]> {
  const categories = await menuService.getCategories();
  const perCategory = await Promise.all(
    categories.map(async (category) =>
      (await menuService.getMenuItems(category.id)).map((dish) => ({ id: dish.id, name: dish.name, price: dish.price, categoryName: category.name })),
    ),
  );
  return perCategory.flat();
}

export function RecipeMappingsScreen() {
  const items = useInventoryStore((state) => state.items);
  const [dishes, setDishes] = useState<Dish[]>([]);
  const [search, setSearch] = useState('');
  const [selected, setSelected] = useState<Dish | null>(null);
  const [rows, setRows] = useState<RecipeRow[]>([]);
  const [adding, setAdding] = useState(false);
  const [saving, setSaving] = useState(false);
  const itemsById = useMemo(() => new Map(items.map((item) => [item.id, item])), [items]);

  // The dish and its rows change together, so the editor never shows one dish with another's rows.
  const selectDish = useCallback(async (dish: Dish | null) => {
    const lines = dish ? await getDishLines(dish.id) : [];
    const byId = new Map(useInventoryStore.getState().items.map((item) => [item.id, item]));
    setSelected(dish);
    setRows(lines.map((line) => rowFromStoredLine(line, byId)));
  }, []);

  const reloadMenu = useCallback(async () => {
    const list = await loadDishes();
    setDishes(list);
    await selectDish(list[0] ?? null);
  }, [selectDish]);

  useEffect(() => {
    void useInventoryStore.getState().loadItems();
    void reloadMenu();
  }, [reloadMenu]);

  // Stock-linked rows follow their item's current name, unit and cost.
  useEffect(() => {
    setRows((current) => refreshRows(current, itemsById));
  }, [itemsById]);

  const shownDishes = useMemo(() => {
    const text = search.trim().toLowerCase();
    return dishes.filter((dish) => dish.name.toLowerCase().includes(text) || dish.categoryName.toLowerCase().includes(text));
  }, [dishes, search]);

  const available = useMemo(() => {
    const used = new Set(rows.map((row) => row.inventoryItemId));
    return items.filter((item) => !used.has(item.id));
  }, [items, rows]);

  const change = (key: string, fields: Partial<RowFields>) =>
    setRows((current) => current.map((row) => (row.key === key ? updateRow(row, fields) : row)));

  const store = async (dish: Dish) => {
    setSaving(true);
    try {
      const modifier = useAuthStore.getState().currentStaffName || 'Admin';
      await useInventoryStore.getState().saveMappings(dish.id, linesFromRows(rows), modifier);
      showCustomAlert('Recipe Saved', `Recipe mappings for ${dish.name} updated successfully.`);
      await selectDish(dish);
      await reloadMenu();
    } catch (error) {
      showCustomAlert('Error', messageOr(error, 'Failed to save mappings.'));
    } finally {
      setSaving(false);
    }
  };

  const save = () => {
    if (!selected) return;
    const issues = validateRecipeMappings(linesFromRows(rows), selected.price, validationItems(items));
    const errors = issues.filter((issue) => issue.type === 'ERROR').map((issue) => issue.message);
    if (errors.length > 0) return showCustomAlert('Validation Error', bulletList(errors));
    const warnings = issues.filter((issue) => issue.type === 'WARNING').map((issue) => issue.message);
    if (warnings.length > 0) {
      return showCustomAlert('Recipe Warnings', `${bulletList(warnings)}\n\nDo you want to save anyway?`, [
        { text: 'Cancel', style: 'cancel' },
        { text: 'Save Anyway', onPress: () => void store(selected) },
      ]);
    }
    void store(selected);
  };

  const figures = selected ? editorFigures(rows, selected.price) : null;

  return (
    <div className="tx-recipe-editor">
      <aside className="tx-inv-panel">
        <h2 className="tx-inv-panel__title">Menu Recipes</h2>
        <input
          className="tx-inv-search"
          type="search"
          aria-label="Search dishes"
          placeholder="Search dishes..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="tx-recipe-dishes">
          {shownDishes.length === 0 ? (
            <p className="tx-inv-empty">No menu items found.</p>
          ) : (
            shownDishes.map((dish) => (
              <button key={dish.id} type="button" className="tx-recipe-dish" aria-pressed={selected?.id === dish.id} onClick={() => void selectDish(dish)}>
                <span>
                  <strong>{dish.name}</strong>
                  <span className="tx-recipes__sub">{dish.categoryName}</span>
                </span>
                <span>{formatRupees2(dish.price)}</span>
              </button>
            ))
          )}
        </div>
      </aside>

      <section className="tx-inv-panel tx-recipes">
        {!selected || !figures ? (
          <div className="tx-inv-empty">
            <strong>No Menu Item Selected</strong>
            <p>Select a dish from the sidebar list to modify its raw material composition list.</p>
          </div>
        ) : (
          <>
            <div className="tx-recipe-head">
              <div>
                <h2>{`Recipe: ${selected.name}`}</h2>
                <span className="tx-recipes__sub">{`Selling Price: ${formatRupees2(selected.price)} · Map raw materials for auto-deduction`}</span>
              </div>
              <div className="tx-recipe-figures">
                <div className="tx-recipe-figure" data-testid="recipe-cost">
                  <span>Cost</span>
                  <span>{formatRupees2(figures.cost)}</span>
                </div>
                <div className="tx-recipe-figure" data-testid="recipe-profit">
                  <span>Profit</span>
                  <span className={figures.profit >= 0 ? 'tx-recipes--success' : 'tx-recipes--danger'}>{`₹${figures.profit.toFixed(2)}`}</span>
                </div>
                <div className="tx-recipe-figure" data-testid="recipe-margin">
                  <span>Margin</span>
                  <span className={`tx-recipes--${editorMarginTone(figures.margin)}`}>{`${figures.margin.toFixed(1)}%`}</span>
                </div>
              </div>
            </div>

            {rows.length === 0 ? (
              <div className="tx-inv-empty">
                <strong>No ingredients mapped to this dish.</strong>
                <p>Deductions won&apos;t happen for this item until you configure its raw ingredients.</p>
                <Button variant="outline" onClick={() => setAdding(true)}>
                  + Add First Ingredient
                </Button>
              </div>
            ) : (
              <div className="tx-recipe-rows">
                {rows.map((row) => (
                  <RecipeRowCard key={row.key} row={row} onChange={(fields) => change(row.key, fields)} onRemove={() => setRows((current) => current.filter((entry) => entry.key !== row.key))} />
                ))}
              </div>
            )}

            <div className="tx-recipe-actions">
              <Button variant="secondary" leftIcon={<Plus size={15} />} onClick={() => setAdding(true)}>
                Add Raw Ingredient
              </Button>
              <Button onClick={save} disabled={rows.length === 0} isLoading={saving}>
                Save Recipe
              </Button>
            </div>
          </>
        )}
      </section>

      <RecipeIngredientDialog
        isOpen={adding}
        available={available}
        onAdd={(row) => setRows((current) => [...current, row])}
        onClose={() => setAdding(false)}
      />
    </div>
  );
}

interface RowProps {
  row: RecipeRow;
  onChange: (fields: Partial<RowFields>) => void;
  onRemove: () => void;
}

function RecipeRowCard({ row, onChange, onRemove }: RowProps) {
  const custom = row.inventoryItemId === null;
  const field = (name: keyof RowFields, label: string, placeholder?: string) => (
    <input aria-label={`${row.name} ${label}`} placeholder={placeholder} value={row[name]} onChange={(e) => onChange({ [name]: e.target.value })} />
  );
  const perDish = <span className="tx-recipe-row__result">{`= ${perServingText(row.shownQuantity)} ${row.unit}/dish`}</span>;
  return (
    <div className="tx-recipe-row" data-testid={`recipe-row-${row.name}`}>
      <div className="tx-recipe-row__top">
        <div>
          <strong>{row.name}</strong> {custom && <Badge variant="warning">Custom</Badge>}
          <span className="tx-recipes__sub">
            {custom
              ? `Total Cost Contribution: ${formatRupees2(row.cost)}`
              : `${formatRupees2(row.cost)}/${row.unit} · Cost Contribution: ${formatRupees2(rowCost(row))}`}
          </span>
        </div>
        <Button variant="ghost" size="icon" aria-label={`Remove ${row.name}`} onClick={onRemove}>
          <Trash2 size={15} />
        </Button>
      </div>
      <div className="tx-inv-switch" role="group" aria-label={`${row.name} mode`}>
        {MODES.map(({ mode, label }) => (
          <button key={mode} type="button" aria-pressed={row.mode === mode} onClick={() => onChange({ mode })}>
            {label}
          </button>
        ))}
      </div>
      <div className="tx-recipe-row__fields">
        {row.mode === 'DIRECT' && (
          <>
            Consume: {field('quantity', 'quantity')} {row.unit} <span className="tx-inv-muted">(Per serving deduction)</span>
          </>
        )}
        {row.mode === 'YIELD' && (
          <>
            Using {field('used', 'used')} {`${row.unit} yields`} {field('servings', 'servings')} servings. {perDish}
          </>
        )}
        {row.mode === 'CONVERSION' && (
          <>
            Pack has {field('pack', 'pack size')} {field('subunit', 'sub-unit', 'slices')}. Portion uses {field('portion', 'portion')}{' '}
            {row.subunit || 'units'} {perDish}
          </>
        )}
      </div>
    </div>
  );
}

export default RecipeMappingsScreen;
