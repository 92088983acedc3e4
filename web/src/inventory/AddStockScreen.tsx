// Manual stock entry: a purchase of one ingredient, optionally at a new unit cost.
import { useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { useInventoryStore } from './inventoryStore';
import { StockItemPicker } from './StockItemPicker';
import { messageOr } from '../shell/kit/errorText';
import './inventory.css';
import './stockScreens.css';

export function AddStockScreen() {
  const navigate = useNavigate();
  const items = useInventoryStore((state) => state.items);
  const [itemId, setItemId] = useState('');
  const [quantity, setQuantity] = useState('');
  const [cost, setCost] = useState('');
  const [notes, setNotes] = useState('');
  const [saving, setSaving] = useState(false);

  const save = async (event: FormEvent) => {
    event.preventDefault();
    const item = items.find((entry) => entry.id === itemId);
    if (!item) return showCustomAlert('Required', 'Please select an ingredient.');
    const amount = parseFloat(quantity);
    if (Number.isNaN(amount) || amount <= 0) return showCustomAlert('Invalid Qty', 'Please enter a valid positive quantity.');
    // An empty cost keeps the item's cost; a typed one (0 included) replaces it.
    const newCost = cost.trim() === '' ? undefined : parseFloat(cost);
    if (newCost !== undefined && (Number.isNaN(newCost) || newCost < 0)) {
      return showCustomAlert('Invalid Cost', 'Please enter a valid unit cost.');
    }
    setSaving(true);
    try {
      const store = useInventoryStore.getState();
      await store.addStock(item.id, amount, notes.trim() || 'Manual stock update', newCost);
      showCustomAlert('Success', `Stock added successfully to "${item.name}".`);
      setItemId('');
      setQuantity('');
      setCost('');
      setNotes('');
      await store.loadItems();
      await store.checkLowStock();
      navigate('/inventory');
    } catch (error) {
      showCustomAlert('Error', messageOr(error, 'Failed to add stock.'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="tx-stock-movement">
      <form className="tx-inv-panel tx-inv-form" onSubmit={save}>
        <h2 className="tx-inv-panel__title">Manual Stock Entry</h2>
        <StockItemPicker
          items={items}
          value={itemId}
          onChange={(item) => {
            setItemId(item?.id ?? '');
            if (item) setCost(String(item.costPerUnit));
          }}
        />
        <label className="tx-inv-field">
          ADD QUANTITY *
          <input type="number" step="any" required value={quantity} onChange={(e) => setQuantity(e.target.value)} />
        </label>
        <label className="tx-inv-field">
          UNIT PURCHASE COST (₹)
          <input type="number" step="any" value={cost} onChange={(e) => setCost(e.target.value)} />
        </label>
        <label className="tx-inv-field">
          TRANSACTION NOTES
          <textarea rows={2} value={notes} onChange={(e) => setNotes(e.target.value)} />
        </label>
        <p className="tx-stock-note">
          This adjustment logs a Stock transaction of type PURCHASE in the audit ledger and syncs the changes.
        </p>
        <div className="tx-inv-actions">
          <Button type="submit" isLoading={saving}>
            Save Stock Entry
          </Button>
        </div>
      </form>
    </div>
  );
}

export default AddStockScreen;
