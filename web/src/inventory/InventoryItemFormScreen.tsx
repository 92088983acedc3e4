// Creating or editing one stock item: name, category, unit, safety level, cost from a purchase,
// opening stock (new items only), barcode, expiry, maximum level and preferred supplier.
import { useEffect, useState, type FormEvent } from 'react';
import { useNavigate, useParams } from 'react-router';
import { ArrowLeft } from 'lucide-react';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { formatRupees2 } from './inventoryFormat';
import { inventoryService } from './inventoryService';
import { useInventoryStore } from './inventoryStore';
import type { Supplier } from './purchasingService';
import {
  computeCostPerUnit,
  draftFromItem,
  findDraftProblem,
  ITEM_CATEGORIES,
  ITEM_UNITS,
  itemFormFromDraft,
  NEW_ITEM_DRAFT,
  type ItemDraft,
} from './itemFormDraft';
import { messageOr } from '../shell/kit/errorText';
import './inventory.css';
import './stockScreens.css';

export function InventoryItemFormScreen() {
  const { id } = useParams();
  const navigate = useNavigate();
  const items = useInventoryStore((state) => state.items);
  const [draft, setDraft] = useState<ItemDraft>(NEW_ITEM_DRAFT);
  const [loadedId, setLoadedId] = useState<string | null>(null);
  const [suppliers, setSuppliers] = useState<Supplier[]>([]);
  const [saving, setSaving] = useState(false);
  const editing = id !== undefined;

  useEffect(() => {
    inventoryService
      .getAllSuppliers()
      .then(setSuppliers)
      .catch((error: unknown) => console.warn('Failed to read suppliers for the item form', error));
  }, []);

  // The edited item comes from the loaded list; its values are taken once, when it first shows.
  const edited = editing ? items.find((item) => item.id === id) : undefined;
  useEffect(() => {
    if (edited && loadedId !== edited.id) {
      setDraft(draftFromItem(edited));
      setLoadedId(edited.id);
    }
  }, [edited, loadedId]);

  const setField = <K extends keyof ItemDraft>(field: K, value: ItemDraft[K]) =>
    setDraft((current) => ({ ...current, [field]: value }));
  const cost = computeCostPerUnit(draft.purchaseAmount, draft.quantityReceived);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    const problem = findDraftProblem(draft, items, id);
    if (problem) return showCustomAlert(problem.title, problem.message);
    const form = itemFormFromDraft(draft, suppliers, id);
    setSaving(true);
    try {
      const store = useInventoryStore.getState();
      await store.saveItem(form);
      showCustomAlert('Success', `Raw material "${form.name}" saved successfully.`);
      await store.loadItems();
      await store.checkLowStock();
      navigate('/inventory');
    } catch (error) {
      showCustomAlert('Error', messageOr(error, 'Failed to save item properties.'));
    } finally {
      setSaving(false);
    }
  };

  const unit = draft.unit;
  return (
    <div className="tx-stock-form-page">
      <div className="tx-stock-form-head">
        <Button variant="ghost" size="icon" aria-label="Back to inventory" onClick={() => navigate('/inventory')}>
          <ArrowLeft size={18} />
        </Button>
        <div>
          <h2>{editing ? 'Modify Raw Ingredient' : 'Create Custom Inventory Item'}</h2>
          <p>{editing ? 'Update stock specifications and supplier metadata' : 'Add custom raw materials, ingredients, and tracked items'}</p>
        </div>
      </div>

      <form className="tx-inv-panel tx-inv-form" onSubmit={save}>
        <div className="tx-stock-grid">
          <label className="tx-inv-field tx-stock-span">
            Raw Item / Ingredient Name *
            <input autoFocus required value={draft.name} onChange={(e) => setField('name', e.target.value)} />
          </label>
          <label className="tx-inv-field">
            Category *
            <select value={draft.category} onChange={(e) => setField('category', e.target.value)}>
              {/* An edited item may carry a category the list does not offer; keep it choosable. */}
              {!(ITEM_CATEGORIES as readonly string[]).includes(draft.category) && <option value={draft.category}>{draft.category}</option>}
              {ITEM_CATEGORIES.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          </label>
          <label className="tx-inv-field">
            Measurement Unit *
            <select value={draft.unit} onChange={(e) => setField('unit', e.target.value)}>
              {!ITEM_UNITS.some((entry) => entry.value === draft.unit) && <option value={draft.unit}>{draft.unit}</option>}
              {ITEM_UNITS.map((entry) => (
                <option key={entry.value} value={entry.value}>
                  {entry.label}
                </option>
              ))}
            </select>
          </label>
          <label className="tx-inv-field">
            {`Min Safety Stock (${unit})`}
            <input type="number" min={0} step="any" value={draft.minStockLevel} onChange={(e) => setField('minStockLevel', e.target.value)} />
          </label>
          {!editing && (
            <label className="tx-inv-field">
              {`Initial Opening Stock (${unit})`}
              <input type="number" min={0} step="any" value={draft.openingStock} onChange={(e) => setField('openingStock', e.target.value)} />
            </label>
          )}

          <div className="tx-stock-cost tx-stock-span">
            <h3>Cost Valuation</h3>
            <div className="tx-stock-grid">
              <label className="tx-inv-field">
                Purchase Amount (₹)
                <input type="number" min={0} step="any" value={draft.purchaseAmount} onChange={(e) => setField('purchaseAmount', e.target.value)} />
              </label>
              <label className="tx-inv-field">
                {`Quantity Received (${unit})`}
                <input type="number" min={0.001} step="any" value={draft.quantityReceived} onChange={(e) => setField('quantityReceived', e.target.value)} />
              </label>
            </div>
            <div className="tx-stock-cost__result" data-testid="computed-cost">{`${formatRupees2(cost)} / ${unit}`}</div>
          </div>

          <label className="tx-inv-field">
            Barcode / SKU (Optional)
            <input value={draft.barcode} onChange={(e) => setField('barcode', e.target.value)} />
          </label>
          <label className="tx-inv-field">
            Expiry Date (Optional)
            <input type="date" value={draft.expiryDate} onChange={(e) => setField('expiryDate', e.target.value)} />
          </label>
          <label className="tx-inv-field">
            {`Max Stock Level (${unit})`}
            <input type="number" min={0} step="any" value={draft.maxStockLevel} onChange={(e) => setField('maxStockLevel', e.target.value)} />
          </label>
          <label className="tx-inv-field">
            Preferred Supplier
            <select value={draft.supplierId} onChange={(e) => setField('supplierId', e.target.value)}>
              <option value="">None / General Market</option>
              {suppliers.map((supplier) => (
                <option key={supplier.id} value={supplier.id}>
                  {supplier.name}
                </option>
              ))}
            </select>
          </label>
        </div>
        <div className="tx-inv-actions">
          <Button type="submit" isLoading={saving} disabled={draft.name === ''}>
            {editing ? 'Update Inventory SKU' : 'Save Custom Inventory Item'}
          </Button>
        </div>
        <p className="tx-stock-note">
          All custom inventory items are immediately available for BOM recipe linking, POS automatic consumption
          deductions, and cloud sync across your mobile and desktop apps.
        </p>
      </form>
    </div>
  );
}

export default InventoryItemFormScreen;
