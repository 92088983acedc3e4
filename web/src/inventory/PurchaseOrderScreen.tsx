// Purchase orders: a draft of ingredient lines saved as an order, and the history with receipts.
import { Fragment, useEffect, useMemo, useState, type FormEvent } from 'react';
import { Button } from '../shell/kit/Button';
import { showCustomAlert } from '../shell/kit/alertStore';
import { formatRupees, formatRupees2, formatShortDate } from './inventoryFormat';
import { inventoryService } from './inventoryService';
import { useInventoryStore } from './inventoryStore';
import type { PurchaseOrder, PurchaseOrderItem } from './purchasingService';
import { messageOr } from '../shell/kit/errorText';
import './inventory.css';

interface DraftLine {
  itemId: string;
  name: string;
  unit: string;
  quantity: number;
  unitCost: number;
}

type View = 'generate' | 'history';

const shortId = (id: string) => id.slice(0, 8).toUpperCase();

/** Why a draft cannot be saved ([title, message]), or null; the save button is also disabled then. */
export function purchaseOrderRefusal(supplierId: string, lineCount: number): [string, string] | null {
  if (!supplierId) return ['Required', 'Please select a supplier.'];
  if (lineCount === 0) return ['Empty PO', 'Please add at least one ingredient item.'];
  return null;
}

export function PurchaseOrderScreen() {
  const [view, setView] = useState<View>('generate');

  useEffect(() => {
    void useInventoryStore.getState().loadPurchaseOrders();
  }, []);

  return (
    <div>
      <div className="tx-inv-switch" role="group" aria-label="Purchase order view">
        <button type="button" aria-pressed={view === 'generate'} onClick={() => setView('generate')}>
          Generate PO
        </button>
        <button type="button" aria-pressed={view === 'history'} onClick={() => setView('history')}>
          PO History
        </button>
      </div>
      {view === 'generate' ? <GeneratePurchaseOrder onSaved={() => setView('history')} /> : <PurchaseOrderHistory />}
    </div>
  );
}

function GeneratePurchaseOrder({ onSaved }: { onSaved: () => void }) {
  const suppliers = useInventoryStore((state) => state.suppliers);
  const items = useInventoryStore((state) => state.items);
  const activeSuppliers = useMemo(() => suppliers.filter((s) => s.isActive), [suppliers]);
  const [supplierId, setSupplierId] = useState('');
  const [invoiceNo, setInvoiceNo] = useState('');
  const [notes, setNotes] = useState('');
  const [itemId, setItemId] = useState('');
  const [quantity, setQuantity] = useState('');
  const [unitCost, setUnitCost] = useState('');
  const [lines, setLines] = useState<DraftLine[]>([]);

  const total = lines.reduce((sum, line) => sum + line.quantity * line.unitCost, 0);

  const chooseItem = (id: string) => {
    setItemId(id);
    const item = items.find((i) => i.id === id);
    if (item) setUnitCost(String(item.costPerUnit));
  };

  const addLine = (event?: FormEvent) => {
    event?.preventDefault();
    const item = items.find((i) => i.id === itemId);
    if (!item) return;
    const qty = Number(quantity);
    if (quantity.trim() === '' || !Number.isFinite(qty) || qty <= 0) {
      return showCustomAlert('Invalid Quantity', 'Please enter a valid positive quantity.');
    }
    const cost = Number(unitCost);
    if (unitCost.trim() === '' || !Number.isFinite(cost) || cost < 0) {
      return showCustomAlert('Invalid Cost', 'Please enter a valid unit cost.');
    }
    if (lines.some((line) => line.itemId === item.id)) {
      return showCustomAlert('Duplicate Item', 'This raw material is already added to the draft list.');
    }
    setLines((current) => [...current, { itemId: item.id, name: item.name, unit: item.unit, quantity: qty, unitCost: cost }]);
    setItemId('');
    setQuantity('');
    setUnitCost('');
  };

  const save = async () => {
    const refusal = purchaseOrderRefusal(supplierId, lines.length);
    if (refusal) return showCustomAlert(...refusal);
    try {
      await useInventoryStore.getState().createPurchaseOrder(
        {
          supplierId,
          invoiceNo: invoiceNo.trim() === '' ? undefined : invoiceNo.trim(),
          notes: notes.trim() === '' ? 'PO created via Desktop client' : notes.trim(),
        },
        lines.map(({ itemId: id, quantity: qty, unitCost: cost }) => ({ itemId: id, quantity: qty, unitCost: cost })),
      );
      showCustomAlert('Success', 'Purchase order generated successfully.');
      setSupplierId('');
      setInvoiceNo('');
      setNotes('');
      setLines([]);
      onSaved();
    } catch (error) {
      showCustomAlert('Error', messageOr(error, 'Failed to generate purchase order.'));
    }
  };

  return (
    <div className="tx-inv-split">
      <div className="tx-inv-form">
        <section className="tx-inv-panel">
          <h2 className="tx-inv-panel__title">PO Settings</h2>
          <div className="tx-inv-form">
            <label className="tx-inv-field">
              SELECT SUPPLIER *
              <select autoFocus value={supplierId} onChange={(e) => setSupplierId(e.target.value)}>
                <option value="">Select Vendor...</option>
                {activeSuppliers.map((supplier) => (
                  <option key={supplier.id} value={supplier.id}>
                    {supplier.name}
                  </option>
                ))}
              </select>
            </label>
            <label className="tx-inv-field">
              INVOICE/CHALLAN NO
              <input value={invoiceNo} onChange={(e) => setInvoiceNo(e.target.value)} />
            </label>
          </div>
        </section>
        <section className="tx-inv-panel">
          <h2 className="tx-inv-panel__title">Add Ingredient Row</h2>
          <form className="tx-inv-form" onSubmit={addLine} noValidate>
            <label className="tx-inv-field">
              SELECT INGREDIENT
              <select value={itemId} onChange={(e) => chooseItem(e.target.value)}>
                <option value="">Select Raw Item...</option>
                {items.map((item) => (
                  <option key={item.id} value={item.id}>
                    {`${item.name} (${item.unit})`}
                  </option>
                ))}
              </select>
            </label>
            <label className="tx-inv-field">
              QTY
              <input inputMode="decimal" value={quantity} onChange={(e) => setQuantity(e.target.value)} />
            </label>
            <label className="tx-inv-field">
              UNIT COST (₹)
              <input inputMode="decimal" value={unitCost} onChange={(e) => setUnitCost(e.target.value)} />
            </label>
            <Button type="submit" variant="secondary">
              + Add Ingredient
            </Button>
          </form>
        </section>
        <section className="tx-inv-panel">
          <label className="tx-inv-field">
            PURCHASE NOTES
            <textarea rows={2} value={notes} onChange={(e) => setNotes(e.target.value)} />
          </label>
        </section>
      </div>

      <section className="tx-inv-panel">
        {lines.length === 0 ? (
          <p className="tx-inv-empty">Your Purchase Order draft is empty. Add ingredients from the left panel.</p>
        ) : (
          <table className="tx-inv-table">
            <thead>
              <tr>
                <th>MATERIAL INGREDIENT</th>
                <th>ORDER QUANTITY</th>
                <th>UNIT COST</th>
                <th>ROW TOTAL</th>
                <th>REMOVE</th>
              </tr>
            </thead>
            <tbody>
              {lines.map((line) => (
                <tr key={line.itemId}>
                  <td>{line.name}</td>
                  <td>{`${line.quantity} ${line.unit}`}</td>
                  <td>{formatRupees2(line.unitCost)}</td>
                  <td>{formatRupees2(line.quantity * line.unitCost)}</td>
                  <td>
                    <Button
                      size="sm"
                      variant="ghost"
                      aria-label={`Remove ${line.name}`}
                      onClick={() => setLines((current) => current.filter((l) => l.itemId !== line.itemId))}
                    >
                      ✕
                    </Button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <div className="tx-inv-total">
          <span>
            Estimated PO Total <span data-testid="po-total">{formatRupees(total)}</span>
          </span>
          <Button onClick={() => void save()} disabled={!supplierId || lines.length === 0}>
            Settle &amp; Save PO
          </Button>
        </div>
      </section>
    </div>
  );
}

function PurchaseOrderHistory() {
  const orders = useInventoryStore((state) => state.purchaseOrders);
  const suppliers = useInventoryStore((state) => state.suppliers);
  const items = useInventoryStore((state) => state.items);
  const [openId, setOpenId] = useState<string | null>(null);
  const [openLines, setOpenLines] = useState<PurchaseOrderItem[]>([]);

  const supplierName = (id: string) => suppliers.find((s) => s.id === id)?.name ?? 'Unknown Supplier';

  const toggle = async (order: PurchaseOrder) => {
    if (openId === order.id) {
      setOpenId(null);
      return;
    }
    setOpenId(order.id);
    setOpenLines([]);
    try {
      setOpenLines(await inventoryService.getPurchaseOrderItems(order.id));
    } catch (error) {
      console.warn('Failed to read purchase order lines', error);
    }
  };

  const receive = (order: PurchaseOrder) => {
    showCustomAlert(
      'Receive Purchase Order Stock?',
      `Confirm receiving stock for PO #${shortId(order.id)}. This will automatically add quantities to SQLite inventories, log stock history ledger entries, and sync changes.`,
      [
        { text: 'Cancel', style: 'cancel' },
        {
          text: 'Receive Stock',
          onPress: () => {
            void (async () => {
              try {
                await useInventoryStore.getState().receivePOStock(order.id);
                showCustomAlert('Success', 'Stock inventory levels updated.');
                await useInventoryStore.getState().loadPurchaseOrders();
              } catch (error) {
                showCustomAlert('Error', messageOr(error, 'Failed to receive purchase order.'));
              }
            })();
          },
        },
      ],
    );
  };

  if (orders.length === 0) return <p className="tx-inv-empty tx-inv-panel">No purchase orders generated yet.</p>;

  return (
    <section className="tx-inv-panel">
      <table className="tx-inv-table">
        <thead>
          <tr>
            <th>ORDER REFERENCE</th>
            <th>SUPPLIER</th>
            <th>INVOICE NO</th>
            <th>TOTAL AMOUNT</th>
            <th>STATUS</th>
            <th>ACTION</th>
          </tr>
        </thead>
        <tbody>
          {orders.map((order) => (
            <Fragment key={order.id}>
              <tr className="tx-inv-row--clickable" onClick={() => void toggle(order)}>
                <td>
                  <strong>{`PO-#${shortId(order.id)}`}</strong>
                  <div className="tx-inv-muted">{formatShortDate(order.orderDate)}</div>
                </td>
                <td>{supplierName(order.supplierId)}</td>
                <td>{order.invoiceNo ?? '-'}</td>
                <td>{formatRupees(order.totalAmount)}</td>
                <td className={order.status === 'RECEIVED' ? 'tx-inv-status--received' : 'tx-inv-status--pending'}>
                  {order.status}
                </td>
                <td>
                  {order.status === 'PENDING' && (
                    <Button
                      size="sm"
                      variant="success"
                      onClick={(event) => {
                        event.stopPropagation();
                        receive(order);
                      }}
                    >
                      Receive Stock
                    </Button>
                  )}
                </td>
              </tr>
              {openId === order.id && (
                <tr>
                  <td colSpan={6}>
                    <div className="tx-inv-lines">
                      <h3 className="tx-inv-panel__title">Invoice Line Items Ledger</h3>
                      {openLines.length === 0 ? (
                        <p className="tx-inv-muted">No items found for this purchase order.</p>
                      ) : (
                        <table className="tx-inv-table">
                          <thead>
                            <tr>
                              <th>Ingredient</th>
                              <th>Quantity</th>
                              <th>Cost Per Unit</th>
                              <th>Total</th>
                            </tr>
                          </thead>
                          <tbody>
                            {openLines.map((line) => {
                              const item = items.find((i) => i.id === line.inventoryItemId);
                              return (
                                <tr key={line.id}>
                                  <td>{item?.name ?? 'Unknown Raw SKU'}</td>
                                  <td>{`${line.quantity} ${item?.unit ?? ''}`.trim()}</td>
                                  <td>{formatRupees2(line.unitCost)}</td>
                                  <td>{formatRupees2(line.quantity * line.unitCost)}</td>
                                </tr>
                              );
                            })}
                          </tbody>
                        </table>
                      )}
                      {order.notes && <p className="tx-inv-muted">{`Notes: ${order.notes}`}</p>}
                    </div>
                  </td>
                </tr>
              )}
            </Fragment>
          ))}
        </tbody>
      </table>
    </section>
  );
}

export default PurchaseOrderScreen;
