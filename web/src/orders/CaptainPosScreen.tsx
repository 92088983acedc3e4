/*
 * The captain's order pad (a waiter's tablet at the tables, simulated on the owner's screen): pick
 * a table, add dishes, name the attending captain and send the order. Sending creates an ACTIVE
 * order on the table and marks the table occupied; no KOT is printed here, the order's lines stay
 * unsent for the billing, tables and orders screens.
 */
import { useEffect, useMemo, useState } from 'react';
import { useAuthStore } from '../session/authStore';
import { orderService } from '../billing/orders/orderService';
import { seedService } from '../billing/seedService';
import { useTableStore } from '../billing/tables/tableStore';
import { menuService, type MenuCategory, type MenuItem } from '../menu/menuService';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { staffCollection } from '../shell/bridge/dbBridge';
import { toast } from '../shell/kit/toastStore';
import { addToCart, captainOrderInput, captainTotals, changeLine, type Captain, type CaptainCartLine } from './captainOrder';
import { messageOr } from '../shell/kit/errorText';
import './captain.css';

/** Why an order cannot be sent yet, as the warning toast shows it; null when it can. */
export function sendRefusal(hasTable: boolean, cartSize: number): { title: string; message: string } | null {
  if (!hasTable) return { title: 'Table Required', message: 'Please select a DINE-IN table to place the KOT order.' };
  if (cartSize === 0) return { title: 'Cart Empty', message: 'Please add dishes to the cart first.' };
  return null;
}

/** Every stored staff profile, active or not, in stored order. */
async function readCaptains(): Promise<Captain[]> {
  const rows = await staffCollection.query().fetch();
  return rows.map((row) => ({ id: String(row.id), name: String(row.name ?? ''), role: String(row.role ?? '') }));
}

export function CaptainPosScreen() {
  const tables = useTableStore((s) => s.tables);
  const gstRate = useAuthStore((s) => s.gstRate);
  const [captainMode, setCaptainMode] = useState(false);
  const [tableId, setTableId] = useState<string | null>(null);
  const [categories, setCategories] = useState<MenuCategory[]>([]);
  const [categoryId, setCategoryId] = useState<string | null>(null);
  const [items, setItems] = useState<MenuItem[]>([]);
  const [cart, setCart] = useState<CaptainCartLine[]>([]);
  const [placing, setPlacing] = useState(false);
  const [captains, setCaptains] = useState<Captain[]>([]);
  const [captainId, setCaptainId] = useState<string | null>(null);
  const [databaseEmpty, setDatabaseEmpty] = useState(false);

  useEffect(() => {
    let alive = true;
    void useTableStore.getState().fetchTables();
    seedService
      .hasData()
      .then(async (presence) => {
        if (!alive) return;
        setDatabaseEmpty(!presence.all);
        if (!presence.categories) {
          setCategories([]);
          setItems([]);
          return;
        }
        const loaded = await menuService.getCategories();
        if (!alive) return;
        setCategories(loaded);
        setCategoryId(loaded[0]?.id ?? null);
      })
      .catch((error) => console.error('[CaptainPOS] menu load failed:', error));
    readCaptains()
      .then((list) => {
        if (!alive) return;
        setCaptains(list);
        setCaptainId(list[0]?.id ?? null);
      })
      .catch((error) => console.error('[CaptainPOS] captains load failed:', error));
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    if (!categoryId) return;
    let alive = true;
    menuService
      .getAvailableItems(categoryId)
      .then((list) => alive && setItems(list))
      .catch((error) => console.error('[CaptainPOS] items load failed:', error));
    return () => {
      alive = false;
    };
  }, [categoryId]);

  const table = tables.find((entry) => entry.id === tableId) ?? null;
  const captain = captains.find((entry) => entry.id === captainId) ?? null;
  const totals = useMemo(() => captainTotals(cart, gstRate), [cart, gstRate]);
  const occupied = tables.filter((entry) => entry.status === 'OCCUPIED').length;

  const send = async () => {
    const refusal = sendRefusal(table !== null, cart.length);
    if (refusal || !table) {
      if (refusal) toast.warning(refusal.message, refusal.title);
      return;
    }
    setPlacing(true);
    try {
      const order = await orderService.createOrder(captainOrderInput(table, cart, captain, gstRate));
      await useTableStore.getState().updateTableStatus(table.id, 'OCCUPIED', order.id);
      toast.success(`Kitchen Order Ticket logged for Table ${table.name}.`, 'KOT Placed!');
      setCart([]);
      setTableId(null);
      void useTableStore.getState().fetchTables();
    } catch (error) {
      console.error('[CaptainPOS] send failed:', error);
      toast.error(messageOr(error, 'SQLite connection error.'), 'Order Failed');
    } finally {
      setPlacing(false);
    }
  };

  if (databaseEmpty) {
    return (
      <div className="captain-screen captain-screen__empty">
        <h2>Demo Database Empty</h2>
        <p>
          It looks like your SQLite local database doesn't have any table configs, waiter staff profiles, or menu items mapped. Link
          your POS to Cloud Sync in Settings or seed a mock database to test Captain mode.
        </p>
      </div>
    );
  }

  return (
    <div className="captain-screen">
      <header className="captain-screen__header">
        <div>
          <h2>Wireless Captain POS System</h2>
          <p>Simulate waiter-tablet screens to place KOTs directly from table sides.</p>
        </div>
        <Button variant={captainMode ? 'danger' : 'primary'} aria-pressed={captainMode} onClick={() => setCaptainMode((on) => !on)}>
          {captainMode ? 'Disable Captain Mode' : 'Enable Captain Mode'}
        </Button>
      </header>

      {!captainMode ? (
        <div className="captain-screen__offline">
          <h3>Captain Mode Offline</h3>
          <p>Enable Captain mode to test the wireless kitchen order dispatch system and simulate cashier counter logs.</p>
        </div>
      ) : (
        <div className="captain-screen__panels">
          <section className="captain-panel" aria-label="Tables">
            <div className="captain-panel__head">
              <h3>1. Select Table</h3>
              <Badge variant={occupied > 0 ? 'warning' : 'default'}>{occupied} Occupied</Badge>
            </div>
            <div className="captain-tables">
              {tables.map((entry) => (
                <button
                  key={entry.id}
                  type="button"
                  className={`captain-table${entry.id === tableId ? ' is-selected' : ''}${entry.status === 'OCCUPIED' ? ' is-occupied' : ''}`}
                  aria-pressed={entry.id === tableId}
                  onClick={() => setTableId(entry.id)}
                >
                  <strong>{entry.name}</strong>
                  <span>{entry.status === 'OCCUPIED' ? 'Occupied' : 'Vacant'}</span>
                </button>
              ))}
            </div>
            <p className="captain-panel__note" data-testid="captain-selected-table">
              {table ? `Selected: ${table.name} (${table.status})` : 'No Table Selected'}
            </p>
          </section>

          <section className="captain-panel" aria-label="Menu items">
            <h3>2. Add Menu items</h3>
            <div className="captain-categories">
              {categories.map((category) => (
                <Button
                  key={category.id}
                  size="sm"
                  variant={category.id === categoryId ? 'primary' : 'secondary'}
                  aria-pressed={category.id === categoryId}
                  onClick={() => setCategoryId(category.id)}
                >
                  {category.name}
                </Button>
              ))}
            </div>
            {items.length === 0 ? (
              <p className="captain-panel__note">No available items in this category.</p>
            ) : (
              <ul className="captain-items">
                {items.map((item) => (
                  <li key={item.id} className="captain-item">
                    <span>
                      <strong>{item.name}</strong>
                      <span>₹{item.price}</span>
                    </span>
                    <Button size="sm" aria-label={`Add ${item.name}`} onClick={() => setCart((old) => addToCart(old, item))}>
                      Add
                    </Button>
                  </li>
                ))}
              </ul>
            )}
          </section>

          <section className="captain-panel" aria-label="Order cart">
            <label className="captain-field">
              Attending Order Captain
              <select value={captainId ?? ''} onChange={(event) => setCaptainId(event.target.value || null)}>
                {captains.map((entry) => (
                  <option key={entry.id} value={entry.id}>
                    {entry.name} ({entry.role})
                  </option>
                ))}
              </select>
            </label>
            <h3>Order Cart</h3>
            {cart.length === 0 ? (
              <p className="captain-panel__note">Cart is empty.</p>
            ) : (
              <ul className="captain-cart">
                {cart.map((line) => (
                  <li key={line.item.id} className="captain-cart__line" data-testid="captain-cart-line">
                    <span>
                      <strong>{line.item.name}</strong>
                      <small>₹{line.item.price} each</small>
                    </span>
                    <span className="captain-cart__qty">
                      <Button size="sm" variant="secondary" aria-label={`Less ${line.item.name}`} onClick={() => setCart((old) => changeLine(old, line.item.id, -1))}>
                        −
                      </Button>
                      <span aria-label={`Quantity of ${line.item.name}`}>{line.quantity}</span>
                      <Button size="sm" variant="secondary" aria-label={`More ${line.item.name}`} onClick={() => setCart((old) => changeLine(old, line.item.id, 1))}>
                        +
                      </Button>
                    </span>
                  </li>
                ))}
              </ul>
            )}
            <div className="captain-total">
              <span>Total Amount:</span>
              <strong data-testid="captain-total">₹{totals.total.toFixed(2)}</strong>
            </div>
            <Button variant="success" isLoading={placing} disabled={cart.length === 0 || !table || placing} onClick={() => void send()}>
              Send KOT Order
            </Button>
          </section>
        </div>
      )}
    </div>
  );
}

export default CaptainPosScreen;
