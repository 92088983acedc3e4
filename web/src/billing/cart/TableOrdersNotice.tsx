// Beside the open order's table: the table's other live orders (two terminals may each have opened
// it between their exchanges), each with a way to open it or to fold it into the open bill.
import { useEffect, useState } from 'react';
import { Button } from '../../shell/kit/Button';
import { formatOrderNumber, formatOrderOrigin } from '../../shell/kit/formatting';
import { toast } from '../../shell/kit/toastStore';
import { messageOf } from '../../shell/kit/errorText';
import type { Order } from '../../model/orderTypes';
import { useOrderStore } from './cartStore';
import { mergeIntoOpenOrder, openOtherOrder, otherLiveOrdersOnTable } from './tableOrders';

/** The events after which the table's orders may have changed (sync pulls, merges, other screens). */
const REFRESH_EVENTS = ['table-status-changed', 'cloud-data-refreshed', 'new-qr-order'] as const;

export function TableOrdersNotice() {
  const orderId = useOrderStore((s) => s.activeOrder?.id ?? '');
  const tableId = useOrderStore((s) => s.activeOrder?.tableId);
  const tableName = useOrderStore((s) => s.activeOrder?.tableName);
  const sectionName = useOrderStore((s) => s.activeOrder?.sectionName);
  const [others, setOthers] = useState<Order[]>([]);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let current = true;
    const refresh = () => {
      otherLiveOrdersOnTable({ id: orderId, tableId, tableName, sectionName })
        .then((found) => current && setOthers(found))
        .catch((error) => console.warn('[Billing] Could not read the table orders:', error));
    };
    refresh();
    REFRESH_EVENTS.forEach((name) => window.addEventListener(name, refresh));
    return () => {
      current = false;
      REFRESH_EVENTS.forEach((name) => window.removeEventListener(name, refresh));
    };
  }, [orderId, tableId, tableName, sectionName]);

  if (others.length === 0) return null;
  const run = async (work: () => Promise<void>, done: string) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
      toast.success(done);
    } catch (error) {
      toast.error(messageOf(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="pos-table-orders" role="status">
      <strong>
        Table {tableName} holds {others.length + 1} live orders
      </strong>
      <ul>
        {others.map((other) => (
          <li key={other.id}>
            <span>
              Order {formatOrderNumber(other)} {formatOrderOrigin(other)} · ₹{(Number(other.totalAmount) || 0).toFixed(2)}
            </span>
            <Button size="sm" variant="outline" disabled={busy} onClick={() => void run(() => openOtherOrder(other.id), `Opened order ${formatOrderNumber(other)}.`)}>
              Open
            </Button>
            <Button
              size="sm"
              variant="secondary"
              disabled={busy}
              onClick={() => void run(() => mergeIntoOpenOrder(other.id), `Order ${formatOrderNumber(other)} merged into this bill.`)}
            >
              Merge into this bill
            </Button>
          </li>
        ))}
      </ul>
    </div>
  );
}
