// The ingredient choice of the add-stock and waste forms, with the chosen item's current stock.
import type { StockItem } from './inventoryRecords';
import { formatQuantity } from './stockFigures';

interface Props {
  items: readonly StockItem[];
  value: string;
  onChange: (item: StockItem | undefined) => void;
}

export function StockItemPicker({ items, value, onChange }: Props) {
  const chosen = items.find((item) => item.id === value);
  return (
    <>
      <label className="tx-inv-field">
        SELECT RAW SKU INGREDIENT *
        <select autoFocus required value={value} onChange={(e) => onChange(items.find((item) => item.id === e.target.value))}>
          <option value="">Choose item...</option>
          {items.map((item) => (
            <option key={item.id} value={item.id}>
              {`${item.name} (${item.unit})`}
            </option>
          ))}
        </select>
      </label>
      {chosen && (
        <p className="tx-stock-current">
          Current Stock Level: <strong>{`${formatQuantity(chosen.currentStock)} ${chosen.unit}`}</strong>
        </p>
      )}
    </>
  );
}
