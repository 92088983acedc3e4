// The Orders Manager: running, incoming and settled orders with a detail panel and their dispatch actions.
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { useAuthStore } from '../session/authStore';
import { ManagerAuthModal } from '../session/ManagerAuthModal';
import { authorizeOrderCancel } from '../session/voidOrderAuthorization';
import { usePermissions } from '../session/permissions';
import { useOrderStore } from '../billing/cart/cartStore';
import { handBackStanding, handedBackElsewhereMessage, handedBackMark, orderService, type Order } from '../billing/orders/orderService';
import { showCustomAlert } from '../shell/kit/alertStore';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { formatOrderNumber } from '../shell/kit/formatting';
import { OrderOrigin } from './OrderOrigin';
import { syncService } from '../sync/syncService';
// Loaded when its tab opens: the Orders Manager is warmed up at start, the incoming queue is not.
import { DELETION_REFUSED, DELETION_WITHDRAWN, deletionAllowedNow, deletionSummary, selectionTotal } from './billDeletion';
import { BILL_PRINTED_STATUS_FAILED, markAllItemsPrinted, minutesSince, printOrderBill, printOrderKot, relativeAge, wholeRupees } from '../billing/orders/orderBoard';
import {
  filterManagerList,
  itemStatusLabel,
  notifyIncomingOrder,
  orderTimeline,
  pendingToAnnounce,
  playNewOrderChime,
  secondPaymentLabel,
  sourceLabel,
  type ManagerTab,
  type TypeFilter,
} from './ordersManager';
import { OwnerPinDialog } from './OwnerPinDialog';
import { SettledBillEditor } from './SettledBillEditor';
import { editNeedsOverride } from './settledBillDraft';
import { messageOr } from '../shell/kit/errorText';
import './orders.css';
import './settledBill.css';

// The incoming-orders panel is its own module, fetched when the panel first opens.
const IncomingOrdersScreen = lazy(async () => ({ default: (await import('./IncomingOrdersScreen')).IncomingOrdersScreen }));

export const MANAGER_RELOAD_MS = 15_000;
const RELOAD_EVENTS = ['new-qr-order', 'table-status-changed', 'table_status_update', 'cloud-data-refreshed'];

const STATUS_VARIANT: Record<string, string> = {
  PAID: 'success',
  ACTIVE: 'success',
  BILLED: 'warning',
  ON_HOLD: 'warning',
  CANCELLED: 'danger',
};

const money = (value: number) => `₹${(Number(value) || 0).toFixed(2)}`;
const stamp = (value?: string | number) => (value ? new Date(value).toLocaleString('en-IN', { dateStyle: 'medium', timeStyle: 'short' }) : '');

export function ActiveOrdersScreen() {
  const navigate = useNavigate();
  const permissions = usePermissions();
  const deletionAllowed = permissions.delete_order === true;
  const [lists, setLists] = useState<Record<ManagerTab, Order[]>>({ ACTIVE: [], PENDING: [], HISTORY: [] });
  const [tab, setTab] = useState<ManagerTab>('ACTIVE');
  const [search, setSearch] = useState('');
  const [typeFilter, setTypeFilter] = useState<TypeFilter>('ALL');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const [selection, setSelection] = useState<string[]>([]);
  const [editing, setEditing] = useState<{ order: Order; grant?: string } | null>(null);
  const [overrideFor, setOverrideFor] = useState<Order | null>(null);
  const [pinOpen, setPinOpen] = useState(false);
  // The ids waiting for the owner's PIN: none, one bill, or the bulk selection.
  const waitingIds = useRef<string[]>([]);
  const previousPending = useRef(0);
  const listsRef = useRef(lists);
  listsRef.current = lists;
  const tabRef = useRef(tab);
  tabRef.current = tab;
  const alive = useRef(true);

  const load = useCallback(async (silent = false) => {
    try {
      const openTab = tabRef.current;
      const [active, pending] = await Promise.all([orderService.getActiveOrders(), orderService.getPendingOrders()]);
      const history = !silent || openTab === 'HISTORY' ? await orderService.getLastMonthHistoryOrders() : null;
      if (!alive.current) return;
      const announced = pendingToAnnounce(pending, previousPending.current);
      if (announced.length > 0) {
        playNewOrderChime();
        notifyIncomingOrder(announced[0]);
      }
      previousPending.current = pending.length;
      const next = { ACTIVE: active, PENDING: pending, HISTORY: history ?? listsRef.current.HISTORY };
      listsRef.current = next;
      setLists(next);
      const open = next[openTab];
      setSelectedId((current) => (current && open.some((order) => order.id === current) ? current : (open[0]?.id ?? null)));
    } catch (error) {
      console.error('[OrdersManager] load failed:', error);
    }
  }, []);

  // Each tab switch starts over: flags when online, a full load and a fresh 15-second period.
  useEffect(() => {
    alive.current = true;
    if (typeof navigator === 'undefined' || navigator.onLine)
      Promise.resolve()
        .then(() => syncService.fetchFeatureFlags())
        .catch((error) => console.error('[OrdersManager] feature flags failed:', error));
    void load();
    const interval = setInterval(() => void load(true), MANAGER_RELOAD_MS);
    const clock = setInterval(() => setNow(Date.now()), MANAGER_RELOAD_MS);
    const onEvent = () => void load(true);
    for (const name of RELOAD_EVENTS) window.addEventListener(name, onEvent);
    return () => {
      alive.current = false;
      clearInterval(interval);
      clearInterval(clock);
      for (const name of RELOAD_EVENTS) window.removeEventListener(name, onEvent);
    };
  }, [load, tab]);

  const visible = useMemo(() => filterManagerList(lists[tab], search, typeFilter), [lists, tab, search, typeFilter]);
  const selected = useMemo(() => lists[tab].find((order) => order.id === selectedId) ?? null, [lists, tab, selectedId]);

  const switchTab = (next: ManagerTab) => {
    tabRef.current = next;
    setTab(next);
    setSelectedId(lists[next][0]?.id ?? null);
    setSelection([]);
  };

  const refreshOne = async (orderId: string): Promise<Order | null> => {
    let fresh: Order | null = null;
    try {
      const read = await orderService.getOrder(orderId);
      fresh = read;
      setLists((old) => {
        const swap = (list: Order[]) => list.map((order) => (order.id === orderId ? read : order));
        return { ACTIVE: swap(old.ACTIVE), PENDING: swap(old.PENDING), HISTORY: swap(old.HISTORY) };
      });
    } catch (error) {
      console.error('[OrdersManager] order refresh failed:', error);
    }
    await load(true);
    return fresh;
  };

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const accept = (order: Order) =>
    run(async () => {
      try {
        await orderService.acceptOrder(order.id);
        showCustomAlert('Order Accepted', 'Order accepted successfully.');
        await refreshOne(order.id);
      } catch (error) {
        console.error('[OrdersManager] accept failed:', error);
        showCustomAlert('Error', 'Failed to accept order.');
      }
    });

  const cancel = (order: Order) =>
    showCustomAlert('Cancel/Decline Order', `Are you sure you want to cancel/decline Order #${order.orderNumber}?`, [
      { text: 'No', style: 'cancel' },
      {
        text: 'Yes, Cancel',
        style: 'destructive',
        onPress: async () => {
          if (!(await authorizeOrderCancel(`#${order.orderNumber}`))) return;
          await run(async () => {
            try {
              await orderService.updateStatus(order.id, 'CANCELLED');
              showCustomAlert('Order Cancelled', `Order #${order.orderNumber} cancelled successfully.`);
              await refreshOne(order.id);
            } catch (error) {
              showCustomAlert('Error', messageOr(error, 'Failed to cancel order.'));
            }
          });
        },
      },
    ]);

  const printKot = (order: Order): Promise<void> =>
    run(async () => {
      const retry = [{ text: 'Cancel', style: 'cancel' as const }, { text: 'Retry', onPress: () => void printKot(order) }];
      let printed: boolean;
      try {
        printed = await printOrderKot(order);
      } catch (error) {
        console.error('[OrdersManager] KOT print failed:', error);
        showCustomAlert('Print Error', 'Failed to print KOT. Check printer connection.', retry);
        return;
      }
      if (!printed) {
        showCustomAlert('Printing Failed', 'Could not print KOT. Ensure the printer is ON, has paper, and is connected.', retry);
        return;
      }
      try {
        await markAllItemsPrinted(order);
      } catch (error) {
        console.error('[OrdersManager] KOT marks failed:', error);
      }
      showCustomAlert('Success', 'KOT printed successfully.');
      await refreshOne(order.id);
    });

  // Only the status write is retried here: the bill is already on paper.
  const markBilled = (order: Order): Promise<void> =>
    run(async () => {
      try {
        await orderService.updateStatus(order.id, 'BILLED');
        showCustomAlert('Success', 'Table status set to Billed.');
      } catch (error) {
        billedStatusFailed(order, error);
      }
      await refreshOne(order.id);
    });

  const billedStatusFailed = (order: Order, error: unknown) => {
    console.error('[OrdersManager] BILLED status write failed:', error);
    const retry = [{ text: 'Cancel', style: 'cancel' as const }, { text: 'Retry', onPress: () => void markBilled(order) }];
    showCustomAlert('Error', `${BILL_PRINTED_STATUS_FAILED} ${messageOr(error, '')}`.trim(), retry);
  };

  const printBill = (order: Order): Promise<void> =>
    run(async () => {
      const retry = [{ text: 'Cancel', style: 'cancel' as const }, { text: 'Retry', onPress: () => void printBill(order) }];
      let printed: boolean;
      try {
        printed = await printOrderBill(order);
      } catch (error) {
        console.error('[OrdersManager] bill print failed:', error);
        showCustomAlert('Error', 'Failed to print bill.', retry);
        await refreshOne(order.id);
        return;
      }
      const failedPrint = () =>
        showCustomAlert('Receipt Print Failed', 'Could not print receipt bill. Ensure the printer is ON and connected.', retry);
      try {
        // The order is billed even when the printer reported a failure.
        if (order.status === 'ACTIVE') await orderService.updateStatus(order.id, 'BILLED');
        if (printed) showCustomAlert('Success', 'Bill printed and table status set to Billed.');
        else failedPrint();
      } catch (error) {
        if (printed) billedStatusFailed(order, error);
        else failedPrint();
      }
      await refreshOne(order.id);
    });

  const editBill = (order: Order) => {
    // Another terminal's second payment is handed back there: the note in its detail says by whom.
    if (handBackStanding(order).kind === 'elsewhere') return;
    if (editNeedsOverride(order, useAuthStore.getState().currentStaffRole)) setOverrideFor(order);
    else setEditing({ order });
  };

  const billSaved = async (order: Order, reprint: boolean, handedBack: boolean) => {
    setEditing(null);
    // A second payment's record is named by the number the cashier knows for its order.
    const secondPayment = secondPaymentLabel(order, lists[tab]);
    if (handedBack) {
      showCustomAlert(
        'Payment Handed Back',
        `${secondPayment ?? `Bill ${formatOrderNumber(order)}`} (${wholeRupees(order.totalAmount)}${order.paymentMode ? `, ${order.paymentMode}` : ''}) is handed back to the guest and no longer counts in the day's takings.`,
      );
    } else {
      showCustomAlert('Bill Updated', `${secondPayment ?? `Bill ${formatOrderNumber(order)}`} updated successfully.`);
    }
    const fresh = await refreshOne(order.id);
    if (reprint) await printBill(fresh ?? order);
  };

  const askOwnerPin = (ids: string[]) => {
    waitingIds.current = ids;
    setPinOpen(true);
  };

  const deleteBill = (order: Order) => {
    if (!deletionAllowedNow()) {
      showCustomAlert('Permission Denied', DELETION_REFUSED);
      return;
    }
    showCustomAlert(
      'Delete Bill Confirmation',
      `Are you sure you want to delete Bill/Order #${order.orderNumber}? Entering Owner PIN will be required.`,
      [
        { text: 'Cancel', style: 'cancel' },
        {
          text: 'Proceed to PIN Verification',
          style: 'destructive',
          onPress: () => {
            if (!deletionAllowedNow()) showCustomAlert('Permission Denied', DELETION_REFUSED);
            else askOwnerPin([order.id]);
          },
        },
      ],
    );
  };

  const deleteSelected = () => {
    if (!deletionAllowedNow()) {
      showCustomAlert('Permission Denied', DELETION_REFUSED);
      return;
    }
    askOwnerPin([...selection]);
  };

  const cancelPin = () => {
    setPinOpen(false);
    waitingIds.current = [];
  };

  const ownerVerified = () => {
    setPinOpen(false);
    const ids = waitingIds.current;
    waitingIds.current = [];
    if (ids.length === 0) return;
    if (!deletionAllowedNow()) {
      showCustomAlert('Permission Denied', DELETION_WITHDRAWN);
      return;
    }
    void run(async () => {
      try {
        const outcome = await orderService.deleteOrders(ids);
        const summary = deletionSummary(outcome);
        showCustomAlert(summary.title, summary.message);
        if (outcome.successCount > 0) {
          setSelection((old) => old.filter((id) => !ids.includes(id)));
          setSelectedId(null);
          await load(true);
        }
      } catch (error) {
        console.error('[OrdersManager] deletion failed:', error);
        showCustomAlert('Error', 'An error occurred while deleting bill(s).');
      }
    });
  };

  const checkout = async (order: Order) => {
    const cart = useOrderStore.getState();
    cart.clearCart();
    // Closed elsewhere while open, it sends the cashier back to this list.
    await cart.loadOrder(order.id, { path: '/orders/active' });
    navigate('/billing', { state: { orderId: order.id } });
  };

  const openBilling = () => {
    useOrderStore.getState().clearCart();
    navigate('/billing');
  };

  const allVisibleSelected = visible.length > 0 && visible.every((order) => selection.includes(order.id));
  const toggleSelectAll = () => setSelection(allVisibleSelected ? [] : visible.map((order) => order.id));

  const tabs: { key: ManagerTab; label: string }[] = [
    { key: 'ACTIVE', label: `Active (${lists.ACTIVE.length})` },
    { key: 'PENDING', label: `Incoming (${lists.PENDING.length})` },
    { key: 'HISTORY', label: `History (${lists.HISTORY.length})` },
  ];

  return (
    <div className="orders-manager-screen">
      <div className="orders-screen__header">
        <div>
          <h2>Orders Manager</h2>
        </div>
        <div className="order-card__actions">
          <Button variant="secondary" onClick={() => void load()}>
            Refresh Orders
          </Button>
          <Button onClick={openBilling}>+ Open POS Billing Screen</Button>
        </div>
      </div>
      <div className="orders-manager">
        <section aria-label="Orders list">
          <div className="orders-manager__tabs" role="tablist">
            {tabs.map((entry) => (
              <Button
                key={entry.key}
                role="tab"
                aria-selected={tab === entry.key}
                variant={tab === entry.key ? 'primary' : 'secondary'}
                size="sm"
                onClick={() => switchTab(entry.key)}
              >
                {entry.label}
              </Button>
            ))}
          </div>
          <input
            className="orders-search"
            type="search"
            placeholder="Search order #, table, phone..."
            aria-label="Search orders"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
          <select aria-label="Order type" value={typeFilter} onChange={(event) => setTypeFilter(event.target.value as TypeFilter)}>
            <option value="ALL">All types</option>
            <option value="DINE_IN">Dine-In</option>
            <option value="TAKEAWAY">Takeaway</option>
          </select>
          {deletionAllowed && visible.length > 0 && (
            <Button size="sm" variant="ghost" title="Select All Bills" onClick={toggleSelectAll}>
              {allVisibleSelected ? 'Deselect' : 'Select All'}
            </Button>
          )}
          {deletionAllowed && selection.length > 0 && (
            <div className="orders-bulk-bar" role="region" aria-label="Selected bills">
              <span>{selection.length} Selected</span>
              <span className="orders-bulk-bar__sum">(₹{selectionTotal(lists[tab], selection)})</span>
              <Button size="sm" variant="danger" disabled={busy} onClick={deleteSelected}>
                Delete All ({selection.length})
              </Button>
              <Button size="sm" variant="ghost" aria-label="Clear selection" onClick={() => setSelection([])}>
                ✕
              </Button>
            </div>
          )}
          <div className="orders-list">
            {visible.length === 0 ? (
              <p className="orders-empty">No {tabs.find((entry) => entry.key === tab)!.key.toLowerCase()} orders found</p>
            ) : (
              visible.map((order) => {
                const secondPayment = secondPaymentLabel(order, lists[tab]);
                const minutes = minutesSince(order.createdAt, now);
                const ageClass = minutes < 8 ? 'fresh' : minutes < 15 ? 'slow' : 'late';
                const itemCount = order.items.reduce((sum, item) => sum + item.quantity, 0);
                return (
                  <div key={order.id} className="orders-list__check">
                    {deletionAllowed && (
                      <input
                        type="checkbox"
                        aria-label={`Select order ${order.orderNumber}`}
                        checked={selection.includes(order.id)}
                        onChange={(event) =>
                          setSelection((old) => (event.target.checked ? [...old, order.id] : old.filter((id) => id !== order.id)))
                        }
                      />
                    )}
                    <button
                      type="button"
                      className={`orders-list__entry${order.id === selectedId ? ' orders-list__entry--selected' : ''}`}
                      onClick={() => setSelectedId(order.id)}
                      data-testid="manager-entry"
                      style={{ flex: 1 }}
                    >
                      <span>
                        <strong>{formatOrderNumber(order)}</strong> <OrderOrigin order={order} /> {order.tableName ?? ''} {order.paymentMode ?? ''}{' '}
                        <Badge variant={STATUS_VARIANT[order.status] ?? 'default'} pulse={order.status === 'ACTIVE' && order.source === 'APP'}>
                          {order.status}
                        </Badge>
                        {secondPayment && (
                          <>
                            {' '}
                            <Badge variant="warning" size="sm">
                              {secondPayment}
                            </Badge>
                          </>
                        )}
                        {secondPayment && order.status === 'VOIDED' && (
                          <>
                            {' '}
                            <Badge variant="success" size="sm">
                              Handed back
                            </Badge>
                          </>
                        )}
                      </span>
                      <span>
                        {wholeRupees(order.totalAmount)} • {itemCount} {itemCount === 1 ? 'item' : 'items'} • {sourceLabel(order)}
                      </span>
                      <span>
                        {tab === 'HISTORY' ? (
                          new Date(order.createdAt).toLocaleString('en-IN', { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' })
                        ) : (
                          <span className={`orders-age--${ageClass}`}>{relativeAge(order.createdAt, now)}</span>
                        )}
                        {order.staffName ? ` • By: ${order.staffName}` : ''}
                        {order.settledBy ? ` • Paid by: ${order.settledBy}` : ''}
                        {order.duplicateOf && order.closedBy ? ` • Handed back by: ${order.closedBy}` : ''}
                      </span>
                    </button>
                  </div>
                );
              })
            )}
          </div>
        </section>
        <section className="orders-detail" aria-label="Order detail">
          {tab === 'PENDING' ? (
            <>
              <Button variant="ghost" size="sm" onClick={() => switchTab('ACTIVE')}>
                ← Back to active orders
              </Button>
              <Suspense fallback={null}>
                <IncomingOrdersScreen />
              </Suspense>
            </>
          ) : selected ? (
            <OrderDetail
              order={selected}
              secondPayment={secondPaymentLabel(selected, lists[tab])}
              busy={busy}
              onAccept={accept}
              onCancel={cancel}
              onPrintKot={printKot}
              onPrintBill={printBill}
              onCheckout={checkout}
              onEdit={editBill}
              onDelete={deletionAllowed ? deleteBill : undefined}
            />
          ) : (
            <div className="orders-empty">
              <h3>No Order Selected</h3>
              <p>Select an order from the list on the left side to view detailed receipt lines and dispatch commands.</p>
            </div>
          )}
        </section>
      </div>
      <ManagerAuthModal
        isOpen={overrideFor !== null}
        actionTitle={`Authorize Edit of Bill #${overrideFor?.orderNumber ?? ''}`}
        reason="This bill is already settled. A Manager / Owner PIN is required to change its items, discount or payment mode."
        onSuccess={(_authoriser, grant) => {
          if (overrideFor) setEditing({ order: overrideFor, grant });
          setOverrideFor(null);
        }}
        onCancel={() => setOverrideFor(null)}
      />
      {editing && (
        <SettledBillEditor
          key={editing.order.id}
          order={editing.order}
          overrideGrant={editing.grant}
          onClose={() => setEditing(null)}
          secondPayment={secondPaymentLabel(editing.order, lists[tab])}
          onSaved={(reprint, handedBack) => void billSaved(editing.order, reprint, handedBack)}
        />
      )}
      <OwnerPinDialog isOpen={pinOpen} onVerified={ownerVerified} onCancel={cancelPin} />
    </div>
  );
}

interface DetailProps {
  order: Order;
  /** The mark of the hub's record of a second payment, null for any other order. */
  secondPayment: string | null;
  busy: boolean;
  onAccept: (order: Order) => void;
  onCancel: (order: Order) => void;
  onPrintKot: (order: Order) => void;
  onPrintBill: (order: Order) => void;
  onCheckout: (order: Order) => void;
  onEdit: (order: Order) => void;
  /** Given only while bill deletion is allowed. */
  onDelete?: (order: Order) => void;
}

function OrderDetail({ order, secondPayment, busy, onAccept, onCancel, onPrintKot, onPrintBill, onCheckout, onEdit, onDelete }: DetailProps) {
  const { status } = order;
  // A second payment is handed back on the terminal that took it: another is told who does, not offered Edit Bill.
  const handBack = handBackStanding(order);
  const editable = handBack.kind !== 'elsewhere';
  const live = status === 'ACTIVE' || status === 'BILLED';
  const settled = status === 'PAID' || status === 'CANCELLED';
  const unprinted = status === 'ACTIVE' && order.items.some((item) => !item.kotPrinted);
  return (
    <>
      <header className="order-card__head">
        <h3>
          Order {formatOrderNumber(order)} <OrderOrigin order={order} />
        </h3>
        <Badge variant={STATUS_VARIANT[status] ?? 'default'}>{status}</Badge>
        {secondPayment && <Badge variant="warning">{secondPayment}</Badge>}
        {handBack.kind === 'handedBack' && <Badge variant="success">Handed back</Badge>}
        <div className="order-card__actions">
          {status === 'ACTIVE' && (
            <>
              <Button size="sm" disabled={busy} onClick={() => onPrintKot(order)}>
                Print KOT
              </Button>
              <Button size="sm" disabled={busy} onClick={() => onPrintBill(order)}>
                Print Bill
              </Button>
            </>
          )}
          {(status === 'BILLED' || status === 'PAID') && (
            <Button size="sm" disabled={busy} onClick={() => onPrintBill(order)}>
              Re-print Bill
            </Button>
          )}
          {status === 'PAID' && editable && (
            <Button size="sm" variant="secondary" disabled={busy} onClick={() => onEdit(order)}>
              Edit Bill
            </Button>
          )}
        </div>
      </header>
      {handBack.kind === 'elsewhere' && (
        <p className="orders-detail__hand-back" role="note">
          {handedBackElsewhereMessage(handBack)}
        </p>
      )}
      {handBack.kind === 'handedBack' && (
        <p className="orders-detail__hand-back" role="note">
          {handedBackMark(handBack.by)}
        </p>
      )}
      <div className="order-card__meta">
        Table: {order.tableName ?? '—'} • Source: {sourceLabel(order)} • Server: {order.staffName ?? '—'} • {stamp(order.createdAt)}
        {order.paymentMode ? ` • Payment: ${order.paymentMode}` : ''}
      </div>
      <ol className="orders-timeline">
        {orderTimeline(order).map((step) => (
          <li key={step.label} className={`${step.done ? 'is-done' : ''}${step.current ? ' is-current' : ''}`}>
            <strong>{step.label}</strong>
            {step.done && step.at ? <div>{stamp(step.at)}</div> : null}
          </li>
        ))}
      </ol>
      <table>
        <thead>
          <tr>
            <th>Item Details</th>
            <th>Qty</th>
            <th>Price</th>
            <th>Total</th>
            <th>Item Status</th>
          </tr>
        </thead>
        <tbody>
          {order.items.map((item) => (
            <tr key={item.id}>
              <td>
                {item.name}
                {item.notes ? <div className="order-card__meta">Note: {item.notes}</div> : null}
              </td>
              <td>{item.quantity}</td>
              <td>{money(item.price)}</td>
              <td>{money(item.price * item.quantity)}</td>
              <td>{itemStatusLabel(order, item)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {order.customerPhone && (
        <div>
          <strong>Customer Details</strong>
          <div>Loyalty Guest {order.customerPhone}</div>
        </div>
      )}
      <dl className="orders-detail__summary">
        <strong>Billing Summary</strong>
        <div>Subtotal {money(order.subtotal)}</div>
        {order.discountAmount > 0 && <div>Discount {money(order.discountAmount)}</div>}
        {order.gstAmount > 0 && (
          <div>
            GST ({order.gstRate}%) {money(order.gstAmount)}
          </div>
        )}
        {order.paymentMode && <div>Payment Mode {order.paymentMode}</div>}
        <div>
          <strong>Total Amount {money(order.totalAmount)}</strong>
        </div>
      </dl>
      {unprinted && <p className="orders-detail__warning">There are unprinted items. Please reprint KOT.</p>}
      <div className="order-card__actions">
        {status === 'PENDING_ACCEPTANCE' && (
          <>
            <Button variant="danger" disabled={busy} onClick={() => onCancel(order)}>
              Decline
            </Button>
            <Button variant="success" disabled={busy} onClick={() => onAccept(order)}>
              Accept
            </Button>
          </>
        )}
        {live && (
          <>
            <Button variant="danger" disabled={busy} onClick={() => onCancel(order)}>
              Cancel Order
            </Button>
            <Button disabled={busy} onClick={() => onPrintBill(order)}>
              Print Bill
            </Button>
            <Button variant="success" disabled={busy} onClick={() => onCheckout(order)}>
              Collect Payment & Checkout
            </Button>
          </>
        )}
        {settled && (
          <>
            <Button disabled={busy} onClick={() => onPrintBill(order)}>
              Re-print Bill
            </Button>
            {editable && (
              <Button variant="secondary" disabled={busy} onClick={() => onEdit(order)}>
                Edit Bill
              </Button>
            )}
            {onDelete && (
              <Button variant="danger" disabled={busy} onClick={() => onDelete(order)}>
                Delete Bill
              </Button>
            )}
          </>
        )}
      </div>
    </>
  );
}

export default ActiveOrdersScreen;
