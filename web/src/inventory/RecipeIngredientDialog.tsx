// "Add Recipe Ingredient": a stock item not yet in the recipe, or a custom ingredient that is not
// kept in stock (after a confirmation). Closing resets it to the first tab and empty fields.
import { useMemo, useState, type FormEvent } from 'react';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { showCustomAlert } from '../shell/kit/alertStore';
import type { StockItem } from './inventoryRecords';
import { customRow, rowFromStockItem, type RecipeRow } from './recipeCosting';
import { formatQuantity } from './stockFigures';

const CUSTOM_UNITS = ['gm', 'ml', 'pcs', 'kg', 'ltr'] as const;

interface Props {
  isOpen: boolean;
  /** Stock items the recipe does not use yet. */
  available: readonly StockItem[];
  onAdd: (row: RecipeRow) => void;
  onClose: () => void;
}

export function RecipeIngredientDialog({ isOpen, available, onAdd, onClose }: Props) {
  const [tab, setTab] = useState<'inventory' | 'custom'>('inventory');
  const [search, setSearch] = useState('');
  const [name, setName] = useState('');
  const [unit, setUnit] = useState<string>('gm');
  const [quantity, setQuantity] = useState('');
  const [cost, setCost] = useState('');

  const close = () => {
    setTab('inventory');
    setSearch('');
    setName('');
    setUnit('gm');
    setQuantity('');
    setCost('');
    onClose();
  };

  const matching = useMemo(() => {
    const text = search.trim().toLowerCase();
    return available.filter((item) => item.name.toLowerCase().includes(text));
  }, [available, search]);

  const addStockItem = (item: StockItem) => {
    onAdd(rowFromStockItem(item));
    close();
  };

  const addCustom = (event: FormEvent) => {
    event.preventDefault();
    if (name.trim() === '' || cost.trim() === '') {
      return showCustomAlert('Error', 'Please provide both Item Name and Total Cost.');
    }
    showCustomAlert(
      'Item Not in Inventory',
      'This item is not in your inventory. We recommend adding it to the inventory first for better tracking.',
      [
        { text: 'Cancel', style: 'cancel' },
        {
          text: 'Use Custom Anyway',
          onPress: () => {
            onAdd(customRow(name.trim(), unit, quantity, cost));
            close();
          },
        },
      ],
    );
  };

  return (
    <Modal isOpen={isOpen} onClose={close} title="Add Recipe Ingredient" size="md">
      <div className="tx-inv-switch" role="group" aria-label="Ingredient source">
        <button type="button" aria-pressed={tab === 'inventory'} onClick={() => setTab('inventory')}>
          From Inventory
        </button>
        <button type="button" aria-pressed={tab === 'custom'} onClick={() => setTab('custom')}>
          Custom Item
        </button>
      </div>

      {tab === 'inventory' ? (
        <div>
          <input
            className="tx-inv-search"
            type="search"
            aria-label="Search inventory ingredients"
            placeholder="Search inventory ingredients..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <div className="tx-recipe-picklist">
            {matching.length === 0 ? (
              <p className="tx-inv-empty">No raw items available to add.</p>
            ) : (
              matching.map((item) => (
                <button key={item.id} type="button" className="tx-recipe-dish" onClick={() => addStockItem(item)}>
                  <strong>{item.name}</strong>
                  <span className="tx-recipes__sub">{`${item.category} · Stock: ${formatQuantity(item.currentStock)} ${item.unit}`}</span>
                </button>
              ))
            )}
          </div>
        </div>
      ) : (
        <form className="tx-inv-form" onSubmit={addCustom}>
          <label className="tx-inv-field">
            Item Name
            <input placeholder="e.g., Rock Salt, Kewra Water" value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="tx-inv-field">
            Unit
            <select value={unit} onChange={(e) => setUnit(e.target.value)}>
              {CUSTOM_UNITS.map((choice) => (
                <option key={choice} value={choice}>
                  {choice}
                </option>
              ))}
            </select>
          </label>
          <label className="tx-inv-field">
            Qty Used (per serving)
            <input inputMode="decimal" placeholder="e.g., 5" value={quantity} onChange={(e) => setQuantity(e.target.value)} />
          </label>
          <label className="tx-inv-field">
            Total Cost (₹)
            <input inputMode="decimal" placeholder="e.g., 20.00" value={cost} onChange={(e) => setCost(e.target.value)} />
          </label>
          <div className="tx-inv-actions">
            <Button type="submit">Add Custom Item</Button>
          </div>
        </form>
      )}
    </Modal>
  );
}

export default RecipeIngredientDialog;
