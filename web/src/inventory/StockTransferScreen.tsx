// Sending stock out to another area: the quantity leaves the item's stock (no floor) and a
// TRANSFER movement records where it went. Reports through toasts.
import { useState, type FormEvent } from 'react';
import { Button } from '../shell/kit/Button';
import { toast } from '../shell/kit/toastStore';
import { useInventoryStore } from './inventoryStore';
import { formatQuantity } from './stockFigures';
import { messageOf } from '../shell/kit/errorText';
import './inventory.css';
import './stockScreens.css';

export const TRANSFER_AREAS = ['Main Kitchen', 'Front Bar', 'Storage B'] as const;

export function StockTransferScreen() {
  const items = useInventoryStore((state) => state.items);
  const [itemId, setItemId] = useState('');
  const [quantity, setQuantity] = useState('');
  const [area, setArea] = useState<string>(TRANSFER_AREAS[0]);
  const [notes, setNotes] = useState('');
  const [processing, setProcessing] = useState(false);

  const execute = async (event: FormEvent) => {
    event.preventDefault();
    const amount = parseFloat(quantity);
    if (!itemId || Number.isNaN(amount) || amount <= 0) return;
    setProcessing(true);
    try {
      await useInventoryStore.getState().recordStockTransfer(itemId, amount, area, notes);
      toast.success('Stock transfer logged successfully.');
      // Item and area stay chosen for the next movement.
      setQuantity('');
      setNotes('');
    } catch (error) {
      toast.error(`Transfer failed: ${messageOf(error)}`);
    } finally {
      setProcessing(false);
    }
  };

  return (
    <div className="tx-stock-movement">
      <form className="tx-inv-panel tx-inv-form" onSubmit={(event) => void execute(event)}>
        <div>
          <h2 className="tx-inv-panel__title" style={{ marginBottom: 2 }}>Record Stock Transfer</h2>
          <p className="tx-inv-muted" style={{ margin: 0 }}>Deduct inventory quantities to move them to kitchen outlets</p>
        </div>
        <label className="tx-inv-field">
          Select Ingredient SKU *
          <select autoFocus required value={itemId} onChange={(e) => setItemId(e.target.value)}>
            <option value="">-- Choose Item --</option>
            {items.map((item) => (
              <option key={item.id} value={item.id}>
                {`${item.name} (Stock: ${formatQuantity(item.currentStock)} ${item.unit})`}
              </option>
            ))}
          </select>
        </label>
        <label className="tx-inv-field">
          Quantity *
          <input type="number" step="any" required value={quantity} onChange={(e) => setQuantity(e.target.value)} />
        </label>
        <label className="tx-inv-field">
          Target Area *
          <select required value={area} onChange={(e) => setArea(e.target.value)}>
            {TRANSFER_AREAS.map((entry) => (
              <option key={entry} value={entry}>
                {entry}
              </option>
            ))}
          </select>
        </label>
        <label className="tx-inv-field">
          Notes / Reason
          <input value={notes} onChange={(e) => setNotes(e.target.value)} />
        </label>
        <div className="tx-inv-actions">
          <Button type="submit" disabled={processing}>
            {processing ? 'Processing...' : 'Execute Movement'}
          </Button>
        </div>
      </form>
    </div>
  );
}

export default StockTransferScreen;
