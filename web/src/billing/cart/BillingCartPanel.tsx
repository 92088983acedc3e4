// The billing screen's cart panel: order type and table, the lines with notes and quantities, the total and the actions.
import { useEffect, useRef, useState } from 'react';
import { Trash2 } from 'lucide-react';
import { Button } from '../../shell/kit/Button';
import { toast } from '../../shell/kit/toastStore';
import { useOrderStore, type ActiveOrder, type CartLine } from './cartStore';
import type { Table } from '../tables/tableService';
import { useTableStore } from '../tables/tableStore';
import { messageOf } from '../../shell/kit/errorText';
import { changeLineQuantity } from './billingActions';

export interface CartActions {
  onPrintKot: () => void;
  onHold: () => void;
  onRecall: () => void;
  onGenerateBill: () => void;
  onCancel: () => void;
}

/** Replaces an unsaved order and keeps the lines already rung up. */
function replaceUnsavedOrder(order: ActiveOrder): void {
  const { cart, setActiveOrder } = useOrderStore.getState();
  setActiveOrder(order);
  useOrderStore.setState({ cart });
}

async function changeSavedTable(orderId: string, tableId: string, tableName: string): Promise<void> {
  try {
    await useOrderStore.getState().changeTable(orderId, tableId, tableName);
    await useTableStore.getState().fetchTables();
  } catch (error) {
    toast.error(messageOf(error));
  }
}

export function chooseTakeaway(): void {
  const order = useOrderStore.getState().activeOrder;
  if (order?.id) void changeSavedTable(order.id, 'TAKEAWAY', 'TAKEAWAY');
  else replaceUnsavedOrder({ ...(order ?? {}), id: order?.id ?? '', orderType: 'TAKEAWAY', tableId: undefined, tableName: undefined, sectionName: undefined });
}

export function chooseDineIn(): void {
  const order = useOrderStore.getState().activeOrder;
  if (order?.id) void changeSavedTable(order.id, '', '');
  else replaceUnsavedOrder({ ...(order ?? {}), id: order?.id ?? '', orderType: 'DINE_IN' });
}

export function chooseTable(table: Table): void {
  const order = useOrderStore.getState().activeOrder;
  if (order?.id) void changeSavedTable(order.id, table.id, table.name);
  else
    replaceUnsavedOrder({
      ...(order ?? {}),
      id: order?.id ?? '',
      orderType: 'DINE_IN',
      tableId: table.id,
      tableName: table.name,
      sectionName: table.sectionName ?? undefined,
    });
}

/** A table other than the order's own that already runs an order cannot be chosen. */
export function isTableBlocked(table: Table, order: ActiveOrder | null): boolean {
  return table.status === 'OCCUPIED' && table.id !== order?.tableId;
}

function tableLabel(table: Table, blocked: boolean): string {
  return `${table.name}${table.sectionName ? ` (${table.sectionName})` : ''}${blocked ? '(Occupied)' : ''}`;
}

/** Only whole numbers above 0 are taken; anything else puts back the shown quantity. */
function QuantityBox({ line }: { line: CartLine }) {
  const quantity = Number(line.quantity) || 0;
  const [text, setText] = useState(String(quantity));
  useEffect(() => setText(String(quantity)), [quantity]);
  // Enter and the blur that the manager's prompt causes would otherwise ask twice.
  const committing = useRef(false);
  const commit = async () => {
    if (committing.current) return;
    committing.current = true;
    try {
      const value = text.trim();
      if (/^\d+$/.test(value) && Number(value) > 0 && Number(value) !== quantity && (await changeLineQuantity(line.id, Number(value)))) return;
      setText(String(quantity));
    } finally {
      committing.current = false;
    }
  };
  return (
    <input
      className="pos-line__qty"
      aria-label={`Quantity of ${line.name ?? ''}`}
      inputMode="numeric"
      value={text}
      onChange={(event) => setText(event.target.value)}
      onBlur={() => void commit()}
      onKeyDown={(event) => {
        if (event.key === 'Enter') void commit();
      }}
    />
  );
}

function CartLineRow({ line }: { line: CartLine }) {
  const { setItemNote } = useOrderStore.getState();
  const price = Number(line.price) || 0;
  const quantity = Number(line.quantity) || 0;
  const sent = Boolean(line.kotPrinted);
  return (
    <li className={`pos-line${sent ? ' is-sent' : ''}`} data-line-id={line.id}>
      <div className="pos-line__top">
        <span className={`pos-line__kitchen${sent ? ' is-sent' : ''}`} title={sent ? 'Sent to kitchen' : 'Pending KOT'} />
        <span className="pos-line__name">{line.name}</span>
        <span className="pos-line__price">(₹{price})</span>
        {!sent && <span className="pos-line__new">NEW</span>}
        <span className="pos-line__total">₹{(price * quantity).toFixed(2)}</span>
        <button type="button" className="pos-line__remove" title="Remove item" aria-label="Remove item" onClick={() => void changeLineQuantity(line.id, 0)}>
          ✕
        </button>
      </div>
      <div className="pos-line__bottom">
        <input
          className="pos-line__note"
          placeholder="Add note..."
          value={line.notes ?? ''}
          onChange={(event) => setItemNote(line.id, event.target.value)}
        />
        <button type="button" className="pos-line__step" aria-label="Decrease" onClick={() => void changeLineQuantity(line.id, quantity - 1)}>
          −
        </button>
        <QuantityBox line={line} />
        <button type="button" className="pos-line__step" aria-label="Increase" onClick={() => void changeLineQuantity(line.id, quantity + 1)}>
          +
        </button>
      </div>
    </li>
  );
}

export function BillingCartPanel({ actions, heldCount }: { actions: CartActions; heldCount: number }) {
  const cart = useOrderStore((s) => s.cart);
  const activeOrder = useOrderStore((s) => s.activeOrder);
  // Subscribed to every input of the total, so it follows lines, discount and order alike.
  const total = useOrderStore((s) => s.getTotal());
  const tables = useTableStore((s) => s.tables);
  const isDineIn = activeOrder?.orderType === 'DINE_IN';
  const empty = cart.length === 0;

  return (
    <aside className="pos-cart" aria-label="Cart">
      <header className="pos-cart__header">
        <div>
          <h2>Cart</h2>
          <span className="pos-cart__count">{cart.length} item(s) selected</span>
        </div>
        <button type="button" className="pos-cart__clear" disabled={empty} title="Clear cart" aria-label="Clear cart" onClick={() => useOrderStore.getState().clearCart()}>
          <Trash2 size={16} />
        </button>
      </header>

      <div className="pos-cart__type" role="group" aria-label="Order type">
        <button type="button" className={isDineIn ? 'is-active' : ''} onClick={chooseDineIn}>
          🍽️ Dine-In
        </button>
        <button type="button" className={!isDineIn ? 'is-active' : ''} onClick={chooseTakeaway}>
          🛍️ Takeaway
        </button>
      </div>

      {isDineIn ? (
        <label className="pos-cart__table">
          <span>Table:</span>
          <select
            value={activeOrder?.tableId ?? ''}
            onChange={(event) => {
              const table = tables.find((t) => t.id === event.target.value);
              if (table && !isTableBlocked(table, activeOrder)) chooseTable(table);
            }}
          >
            <option value="">Select Table...</option>
            {tables.map((table) => {
              const blocked = isTableBlocked(table, activeOrder);
              return (
                <option key={table.id} value={table.id} disabled={blocked}>
                  {tableLabel(table, blocked)}
                </option>
              );
            })}
          </select>
        </label>
      ) : (
        <div className="pos-cart__takeaway">
          <span>{activeOrder?.orderNumber ? `Takeaway #${activeOrder.orderNumber}` : 'Takeaway Order'}</span>
          <Button
            size="sm"
            variant="outline"
            title="Start a new Takeaway order"
            onClick={() => {
              useOrderStore.getState().clearCart();
              useOrderStore.getState().setActiveOrder(null);
            }}
          >
            + New Takeaway
          </Button>
        </div>
      )}

      {empty ? (
        <div className="pos-cart__empty">
          <strong>Your cart is empty</strong>
          <span>Select dishes from the menu grid to add items to this order.</span>
        </div>
      ) : (
        <ul className="pos-cart__lines">
          {cart.map((line) => (
            <CartLineRow key={line.id} line={line} />
          ))}
        </ul>
      )}

      <footer className="pos-cart__footer">
        <div className="pos-cart__total">
          <span>Total</span>
          <strong>₹{total.toFixed(2)}</strong>
        </div>
        <div className="pos-cart__actions">
          <Button variant="danger" title="Cancel current order and go back" onClick={actions.onCancel}>
            Cancel Order
          </Button>
          <Button variant="secondary" title="Print KOT (F3 / Ctrl+K)" disabled={empty} onClick={actions.onPrintKot}>
            Print KOT (F3)
          </Button>
          <Button variant="outline" title="Hold Order (F5) — park it and serve the next table" disabled={empty} onClick={actions.onHold}>
            Hold (F5)
          </Button>
          <Button variant="outline" title="Recall a held order" disabled={heldCount === 0} onClick={actions.onRecall}>
            {heldCount > 0 ? `Recall (${heldCount})` : 'Recall'}
          </Button>
          <Button variant="success" className="pos-cart__bill" title="Generate Bill and Settle Payment" disabled={empty} onClick={actions.onGenerateBill}>
            Generate Bill
          </Button>
        </div>
      </footer>
    </aside>
  );
}
