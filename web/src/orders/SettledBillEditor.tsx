/*
 * The editor of a settled bill in the Orders Manager: its lines (with dishes added from the menu),
 * order type and table, payment mode and discount, the recomputed totals, and the save through
 * `orderService.updateSettledOrder`. A billed or paid bill is saved with the one-shot grant of the
 * manager override that opened the editor; an elevated role needs none (the service checks it).
 */
import { useEffect, useMemo, useState } from 'react';
import { handBackStanding, orderService, type Order } from '../billing/orders/orderService';
import { tableService, type Table } from '../billing/tables/tableService';
import { menuService, type MenuCategory, type MenuItem } from '../menu/menuService';
import { Button } from '../shell/kit/Button';
import { formatDate, formatOrderNumber, formatTime } from '../shell/kit/formatting';
import { Modal } from '../shell/kit/Modal';
import { showCustomAlert } from '../shell/kit/alertStore';
import {
  addMenuItem,
  changeQuantity,
  draftChanges,
  draftFromOrder,
  draftTotals,
  groupMenuItems,
  PAYMENT_MODES,
  readDiscount,
  type BillDraft,
} from './settledBillDraft';
import { messageOr } from '../shell/kit/errorText';
import './settledBill.css';

/** How long the menu search waits after the last change of category or text. */
export const MENU_SEARCH_DEBOUNCE_MS = 150;
const ALL = 'ALL';

const money = (value: number) => `₹${value.toFixed(2)}`;

export interface SettledBillEditorProps {
  order: Order;
  /** The manager override's one-shot grant, when the editor was opened through one. */
  overrideGrant?: string;
  onClose: () => void;
  /** The mark of a second payment's record ("Second payment of #12"), which can be handed back. */
  secondPayment?: string | null;
  /**
   * After a successful save; `reprint` for "Save & Re-Print Bill", `handedBack` when a second
   * payment was handed back (saved with no dishes).
   */
  onSaved: (reprint: boolean, handedBack: boolean) => void;
}

export function SettledBillEditor({ order, overrideGrant, secondPayment, onClose, onSaved }: SettledBillEditorProps) {
  const [draft, setDraft] = useState<BillDraft>(() => draftFromOrder(order));
  const [tables, setTables] = useState<Table[]>([]);
  const [saving, setSaving] = useState(false);
  const [menuShown, setMenuShown] = useState(false);
  const [categories, setCategories] = useState<MenuCategory[]>([]);
  const [categoryId, setCategoryId] = useState(ALL);
  const [search, setSearch] = useState('');
  const [found, setFound] = useState<MenuItem[]>([]);
  const [loadingMenu, setLoadingMenu] = useState(false);

  useEffect(() => {
    let alive = true;
    tableService
      .getTables()
      .then((list) => alive && setTables(list))
      .catch((error) => console.error('[SettledBillEditor] tables load failed:', error));
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    if (!menuShown) return;
    let alive = true;
    menuService
      .getCategories()
      .then((list) => alive && setCategories(list))
      .catch((error) => console.error('[SettledBillEditor] categories load failed:', error));
    return () => {
      alive = false;
    };
  }, [menuShown]);

  useEffect(() => {
    if (!menuShown) return;
    let alive = true;
    setLoadingMenu(true);
    const timer = window.setTimeout(() => {
      menuService
        .getAvailableItems(categoryId === ALL ? undefined : categoryId, search)
        .then((list) => alive && setFound(list))
        .catch((error) => console.error('[SettledBillEditor] menu search failed:', error))
        .finally(() => alive && setLoadingMenu(false));
    }, MENU_SEARCH_DEBOUNCE_MS);
    return () => {
      alive = false;
      window.clearTimeout(timer);
    };
  }, [menuShown, categoryId, search]);

  const totals = useMemo(() => draftTotals(draft, order.gstRate), [draft, order.gstRate]);
  const grouped = categoryId === ALL && search.trim() === '';
  const change = (patch: Partial<BillDraft>) => setDraft((old) => ({ ...old, ...patch }));

  // A second payment still held, taken on this terminal, is handed back by saving it with every dish removed.
  const canHandBack = Boolean(secondPayment) && order.status === 'PAID' && !order.closedBy && handBackStanding(order).kind === 'here';
  const handsBack = canHandBack && draft.lines.length === 0;

  const save = async (reprint: boolean) => {
    setSaving(true);
    try {
      if (handsBack) await orderService.handBackSecondPayment(order.id, { authorizedByManager: overrideGrant });
      else await orderService.updateSettledOrder(order.id, { ...draftChanges(draft), editedFromTotal: order.totalAmount }, { authorizedByManager: overrideGrant });
      onSaved(reprint && !handsBack, handsBack);
    } catch (error) {
      console.error('[SettledBillEditor] save failed:', error);
      showCustomAlert('Error', messageOr(error, 'Failed to update bill.'));
    } finally {
      setSaving(false);
    }
  };

  const itemButton = (item: MenuItem) => (
    <button key={item.id} type="button" className="bill-editor__menu-item" onClick={() => setDraft((old) => ({ ...old, lines: addMenuItem(old.lines, item) }))}>
      <span>{item.name}</span>
      <strong>₹{item.price}</strong>
    </button>
  );

  const noLines = draft.lines.length === 0;
  return (
    <Modal
      isOpen
      onClose={onClose}
      size="xl"
      title={secondPayment ? `Edit Settled Bill (${secondPayment})` : `Edit Settled Bill ${formatOrderNumber(order)}`}
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={saving || (noLines && !handsBack)} onClick={() => void save(false)}>
            Save Changes
          </Button>
          <Button variant="success" disabled={saving || noLines} onClick={() => void save(true)}>
            Save & Re-Print Bill
          </Button>
        </>
      }
    >
      <div className="bill-editor">
        <div className="bill-editor__meta">
          <span>Date: {formatDate(order.createdAt)}</span>
          <span>Time: {formatTime(order.createdAt)}</span>
          <span>Table: {order.tableName || '—'}</span>
        </div>
        {canHandBack && (
          <p className="bill-editor__hand-back" role="note">
            {handsBack
              ? 'Press Save Changes to hand this payment back to the guest: it is kept on record at ₹0 and leaves the day\'s takings.'
              : 'To hand this second payment back to the guest, remove every dish with Remove Item and press Save Changes.'}
          </p>
        )}

        <div className="bill-editor__menu-toggle">
          <Button size="sm" variant="secondary" onClick={() => setMenuShown((shown) => !shown)}>
            {menuShown ? 'Hide Menu Search' : '+ Add Item from Menu'}
          </Button>
        </div>
        {menuShown && (
          <section className="bill-editor__menu" aria-label="Menu">
            <input
              type="search"
              placeholder="Search dish or item name..."
              aria-label="Search dish or item name"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
            <div className="bill-editor__filters">
              <Button size="sm" variant={categoryId === ALL ? 'primary' : 'secondary'} onClick={() => setCategoryId(ALL)}>
                All Categories
              </Button>
              {categories.map((category) => (
                <Button
                  key={category.id}
                  size="sm"
                  variant={categoryId === category.id ? 'primary' : 'secondary'}
                  onClick={() => setCategoryId(category.id)}
                >
                  {category.name}
                </Button>
              ))}
            </div>
            {loadingMenu ? (
              <p className="bill-editor__note">Loading menu items...</p>
            ) : found.length === 0 ? (
              <p className="bill-editor__note">No menu items found.</p>
            ) : grouped ? (
              groupMenuItems(found, categories).map((group) => (
                <div key={group.name} className="bill-editor__group">
                  <h4>
                    📁 {group.name} ({group.items.length})
                  </h4>
                  <div className="bill-editor__menu-grid">{group.items.map(itemButton)}</div>
                </div>
              ))
            ) : (
              <div className="bill-editor__menu-grid">{found.map(itemButton)}</div>
            )}
          </section>
        )}

        <table className="bill-editor__lines">
          <thead>
            <tr>
              <th>Item Details</th>
              <th>Price</th>
              <th>Qty</th>
              <th>Total</th>
              <th>Action</th>
            </tr>
          </thead>
          <tbody>
            {noLines ? (
              <tr>
                <td colSpan={5} className="bill-editor__note">
                  No items in bill. Please add items from menu.
                </td>
              </tr>
            ) : (
              draft.lines.map((line) => (
                <tr key={line.id} data-testid="bill-editor-line">
                  <td>{line.name}</td>
                  <td>{money(line.price)}</td>
                  <td>
                    <span className="bill-editor__qty">
                      <Button size="sm" variant="secondary" aria-label={`Less ${line.name}`} onClick={() => change({ lines: changeQuantity(draft.lines, line.id, -1) })}>
                        −
                      </Button>
                      <span data-testid="bill-editor-qty">{line.quantity}</span>
                      <Button size="sm" variant="secondary" aria-label={`More ${line.name}`} onClick={() => change({ lines: changeQuantity(draft.lines, line.id, 1) })}>
                        +
                      </Button>
                    </span>
                  </td>
                  <td>{money(line.price * line.quantity)}</td>
                  <td>
                    <Button size="sm" variant="ghost" onClick={() => change({ lines: draft.lines.filter((other) => other.id !== line.id) })}>
                      Remove Item
                    </Button>
                  </td>
                </tr>
              ))
            )}
          </tbody>
        </table>

        <div className="bill-editor__columns">
          <fieldset className="bill-editor__box">
            <legend>Order Type & Table / Room Selection</legend>
            <div className="bill-editor__choices">
              <Button
                size="sm"
                variant={draft.orderType === 'TAKEAWAY' ? 'primary' : 'secondary'}
                aria-pressed={draft.orderType === 'TAKEAWAY'}
                onClick={() => change({ orderType: 'TAKEAWAY', tableName: '' })}
              >
                🛍️ Takeaway
              </Button>
              <Button
                size="sm"
                variant={draft.orderType === 'DINE_IN' ? 'primary' : 'secondary'}
                aria-pressed={draft.orderType === 'DINE_IN'}
                onClick={() => change({ orderType: 'DINE_IN' })}
              >
                🍽️ Dine-In (Table / Room)
              </Button>
            </div>
            {draft.orderType === 'DINE_IN' && (
              <div className="bill-editor__table">
                <input
                  type="text"
                  placeholder="Table / Room # (e.g. T-4)"
                  aria-label="Table / Room #"
                  value={draft.tableName}
                  onChange={(event) => change({ tableName: event.target.value })}
                />
                {tables.length > 0 && (
                  <select aria-label="Select Table" value={draft.tableName} onChange={(event) => change({ tableName: event.target.value })}>
                    <option value="">Select Table</option>
                    {tables.map((table) => (
                      <option key={table.id} value={table.name}>
                        {table.sectionName ? `${table.name} (${table.sectionName})` : table.name}
                      </option>
                    ))}
                  </select>
                )}
              </div>
            )}
          </fieldset>

          <fieldset className="bill-editor__box">
            <legend>Payment Mode</legend>
            <div className="bill-editor__choices">
              {PAYMENT_MODES.map((mode) => (
                <Button
                  key={mode.value}
                  size="sm"
                  variant={draft.paymentMode === mode.value ? 'primary' : 'secondary'}
                  aria-pressed={draft.paymentMode === mode.value}
                  onClick={() => change({ paymentMode: mode.value })}
                >
                  {mode.label}
                </Button>
              ))}
            </div>
            <label className="bill-editor__discount">
              Discount (₹):
              <input type="number" min={0} max={totals.subtotal} step={1} value={draft.discount} onChange={(event) => change({ discount: readDiscount(event.target.value) })} />
            </label>
          </fieldset>

          <div className="bill-editor__box bill-editor__totals" aria-label="Updated Bill Calculation">
            <h4>Updated Bill Calculation</h4>
            <div>
              <span>Subtotal</span>
              <span>{money(totals.subtotal)}</span>
            </div>
            {totals.discount > 0 && (
              <div>
                <span>Discount</span>
                <span>-{money(totals.discount)}</span>
              </div>
            )}
            {totals.gstRate > 0 && (
              <div>
                <span>GST ({totals.gstRate}%)</span>
                <span>{money(totals.gstAmount)}</span>
              </div>
            )}
            <div className="bill-editor__grand">
              <span>Total Amount</span>
              <strong data-testid="bill-editor-total">{money(totals.total)}</strong>
            </div>
          </div>
        </div>
      </div>
    </Modal>
  );
}

export default SettledBillEditor;
