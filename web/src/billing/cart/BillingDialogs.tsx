// The billing screen's two dialogs: choosing a dish's size, and recalling a held order.
import type { MenuItem, PriceVariant } from '../../menu/menuRecords';
import { formatOrderNumber } from '../../shell/kit/formatting';
import { Modal } from '../../shell/kit/Modal';
import type { HeldOrder } from '../../model/orderTypes';

export function VariantPicker({
  item,
  variants,
  onPick,
  onClose,
}: {
  item: MenuItem | null;
  variants: PriceVariant[];
  onPick: (variant: PriceVariant) => void;
  onClose: () => void;
}) {
  return (
    <Modal isOpen={item !== null} onClose={onClose} title={`Select Size for ${item?.name ?? ''}`} size="sm">
      <p className="pos-dialog__text">Choose a price variant/size to add to your order.</p>
      <div className="pos-variants">
        {variants.map((variant, index) => (
          <button key={`${variant.name}-${index}`} type="button" className="pos-variant" onClick={() => onPick(variant)}>
            <span>{variant.name}</span>
            <strong>₹{(Number(variant.price) || 0).toFixed(2)}</strong>
          </button>
        ))}
      </div>
    </Modal>
  );
}

const twoDigits = (value: number) => String(value).padStart(2, '0');

function createdTime(order: HeldOrder): string {
  const at = new Date(order.createdAt);
  return Number.isNaN(at.getTime()) ? '' : `${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}`;
}

export function RecallDialog({
  isOpen,
  orders,
  onRecall,
  onClose,
}: {
  isOpen: boolean;
  orders: HeldOrder[];
  onRecall: (order: HeldOrder) => void;
  onClose: () => void;
}) {
  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Recall Held Orders" size="md">
      {orders.length === 0 ? (
        <p className="pos-dialog__text">No orders currently on hold.</p>
      ) : (
        <ul className="pos-held">
          {orders.map((order) => (
            <li key={order.id}>
              <button type="button" className="pos-held__order" onClick={() => onRecall(order)}>
                <span className="pos-held__number">Bill {formatOrderNumber(order)}</span>
                <span>{order.tableName && order.tableName !== 'TAKEAWAY' ? `🍽️ Table ${order.tableName}` : '🛍️ Takeaway'}</span>
                <strong>₹{(Number(order.totalAmount) || 0).toFixed(2)}</strong>
                <span>{order.lineCount} items</span>
                <span>{createdTime(order)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
