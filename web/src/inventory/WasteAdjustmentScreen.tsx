// Recording raw material waste: the quantity lost, why, and optional notes. Waste beyond the
// stock is asked about first; the ledger then refuses it, so the stock never goes below zero.
import { useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import type { StockItem } from './inventoryRecords';
import { useInventoryStore } from './inventoryStore';
import { formatQuantity } from './stockFigures';
import { StockItemPicker } from './StockItemPicker';
import { messageOr } from '../shell/kit/errorText';
import './inventory.css';
import './stockScreens.css';

export const WASTE_REASONS = [
  'Spoiled / Expired',
  'Spilled / Dropped',
  'Prep Waste',
  'Customer Return',
  'Theft / Shrinkage',
  'Other',
] as const;

/** "Reason: <reason>", then " | Note: <notes>" when notes were typed. */
export function wasteNote(reason: string, notes: string): string {
  const typed = notes.trim();
  return typed === '' ? `Reason: ${reason}` : `Reason: ${reason} | Note: ${typed}`;
}

export function WasteAdjustmentScreen() {
  const navigate = useNavigate();
  const items = useInventoryStore((state) => state.items);
  const [itemId, setItemId] = useState('');
  const [quantity, setQuantity] = useState('');
  const [reason, setReason] = useState<string>(WASTE_REASONS[0]);
  const [notes, setNotes] = useState('');
  const [saving, setSaving] = useState(false);

  const record = async (item: StockItem, amount: number) => {
    setSaving(true);
    try {
      const store = useInventoryStore.getState();
      await store.recordWaste(item.id, amount, wasteNote(reason, notes));
      showCustomAlert('Success', `Waste deduction recorded successfully for "${item.name}".`);
      setItemId('');
      setQuantity('');
      setReason(WASTE_REASONS[0]);
      setNotes('');
      await store.loadItems();
      await store.checkLowStock();
      navigate('/inventory');
    } catch (error) {
      showCustomAlert('Error', messageOr(error, 'Failed to record waste.'));
    } finally {
      setSaving(false);
    }
  };

  const save = (event: FormEvent) => {
    event.preventDefault();
    const item = items.find((entry) => entry.id === itemId);
    if (!item) return showCustomAlert('Required', 'Please select an ingredient.');
    const amount = parseFloat(quantity);
    if (Number.isNaN(amount) || amount <= 0) return showCustomAlert('Invalid Qty', 'Please enter a valid positive quantity.');
    if (amount > item.currentStock) {
      const stock = formatQuantity(item.currentStock);
      return showCustomAlert(
        'Exceeds Stock',
        `You are recording ${amount} ${item.unit} of waste, which exceeds current stock (${stock} ${item.unit}). This will cause negative stock. Proceed?`,
        [
          { text: 'Cancel', style: 'cancel' },
          { text: 'Proceed', onPress: () => void record(item, amount) },
        ],
        'warning',
      );
    }
    void record(item, amount);
  };

  return (
    <div className="tx-stock-movement">
      <form className="tx-inv-panel tx-inv-form" onSubmit={save}>
        <h2 className="tx-inv-panel__title">Record Raw Material Waste</h2>
        <StockItemPicker items={items} value={itemId} onChange={(item) => setItemId(item?.id ?? '')} />
        <label className="tx-inv-field">
          WASTED QUANTITY *
          <input type="number" step="any" required value={quantity} onChange={(e) => setQuantity(e.target.value)} />
        </label>
        <label className="tx-inv-field">
          WASTE REASON
          <select value={reason} onChange={(e) => setReason(e.target.value)}>
            {WASTE_REASONS.map((entry) => (
              <option key={entry} value={entry}>
                {entry}
              </option>
            ))}
          </select>
        </label>
        <label className="tx-inv-field">
          ADDITIONAL NOTES
          <textarea rows={2} value={notes} onChange={(e) => setNotes(e.target.value)} />
        </label>
        <p className="tx-stock-note">
          This adjustment logs a transaction of type WASTE in the SQLite audit ledger, deducting the values from active stock.
        </p>
        <div className="tx-inv-actions">
          <Button type="submit" variant="danger" isLoading={saving}>
            Log Waste Deduction
          </Button>
        </div>
      </form>
    </div>
  );
}

export default WasteAdjustmentScreen;
