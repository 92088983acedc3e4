// Queue of online and QR orders waiting for the restaurant's decision: accept (with a KOT) or decline with a reason.
import { useCallback, useEffect, useRef, useState } from 'react';
import { DEFAULT_REJECTION_REASON, orderService } from '../billing/orders/orderService';
import { showCustomAlert } from '../shell/kit/alertStore';
import { Button } from '../shell/kit/Button';
import { formatOrderNumber } from '../shell/kit/formatting';
import { Modal } from '../shell/kit/Modal';
import { debounced, printOrderKot, relativeAge, wholeRupees } from '../billing/orders/orderBoard';
import { DECLINE_REASONS, loadIncomingOrders, needsItemRepair, repairOrderItems, sourceBadge, type IncomingOrder } from './incomingQueue';
import { socketService } from './socketService';
import './orders.css';

export const INCOMING_EVENT_DEBOUNCE_MS = 600;
export const INCOMING_CLOCK_MS = 10_000;

const announceChange = () => window.dispatchEvent(new Event('new-qr-order'));

export function IncomingOrdersScreen() {
  const [orders, setOrders] = useState<IncomingOrder[]>([]);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const [declining, setDeclining] = useState<IncomingOrder | null>(null);
  const [reason, setReason] = useState<string>(DECLINE_REASONS[0]);
  const [otherReason, setOtherReason] = useState('');
  const alive = useRef(true);
  const repairing = useRef(new Set<string>());

  const load = useCallback(async (silent = false) => {
    if (!silent) setLoading(true);
    try {
      const list = await loadIncomingOrders();
      if (!alive.current) return;
      setOrders(list);
      for (const order of list) {
        if (!needsItemRepair(order) || repairing.current.has(order.id)) continue;
        repairing.current.add(order.id);
        void repairOrderItems(order.id).then((repaired) => {
          repairing.current.delete(order.id);
          if (repaired && alive.current) void load(true);
        });
      }
    } catch (error) {
      console.error('[IncomingOrders] load failed:', error);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    socketService.subscribeToOrderStream('qr_and_mobile_orders_screen');
    void load();
    const burst = debounced(() => void load(true), INCOMING_EVENT_DEBOUNCE_MS);
    const clock = setInterval(() => setNow(Date.now()), INCOMING_CLOCK_MS);
    window.addEventListener('new-qr-order', burst.call);
    return () => {
      alive.current = false;
      socketService.unsubscribeFromOrderStream('qr_and_mobile_orders_screen');
      burst.cancel();
      clearInterval(clock);
      window.removeEventListener('new-qr-order', burst.call);
    };
  }, [load]);

  const afterDecision = () => {
    void load(true);
    announceChange();
  };

  const accept = async (order: IncomingOrder) => {
    setBusy(true);
    try {
      let accepted = await orderService.acceptOrder(order.id);
      if (accepted.items.length === 0) {
        try {
          if (await repairOrderItems(accepted.id)) accepted = await orderService.getOrder(accepted.id);
        } catch (error) {
          console.error('[IncomingOrders] item repair after accept failed:', error);
        }
      }
      showCustomAlert('Order Accepted', 'Order has been successfully accepted. Do you want to print the Kitchen Order Ticket (KOT)?', [
        { text: 'Skip KOT', style: 'cancel', onPress: afterDecision },
        {
          text: 'Print KOT',
          onPress: () => {
            printOrderKot(accepted)
              .catch((error) => console.error('[IncomingOrders] KOT print failed:', error))
              .finally(afterDecision);
          },
        },
      ]);
    } catch (error) {
      console.error('[IncomingOrders] accept failed:', error);
      showCustomAlert('Error', 'Failed to accept order.');
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const openDecline = (order: IncomingOrder) => {
    setReason(DECLINE_REASONS[0]);
    setOtherReason('');
    setDeclining(order);
  };

  const confirmDecline = async () => {
    if (!declining) return;
    const order = declining;
    const finalReason = reason === 'Other' ? otherReason.trim() || DEFAULT_REJECTION_REASON : reason;
    setBusy(true);
    try {
      await orderService.rejectOrder(order.id, finalReason);
      setDeclining(null);
      showCustomAlert('Order Declined', `Order #${order.orderNumber} declined: ${finalReason}`);
      afterDecision();
    } catch (error) {
      console.error('[IncomingOrders] decline failed:', error);
      showCustomAlert('Error', `Failed to decline order: ${error instanceof Error ? error.message : String(error)}`);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return (
    <div className="incoming-orders">
      <div className="orders-screen__header">
        <div>
          <h2>Incoming Orders Queue</h2>
          <p>Approve or reject remote table QR orders below</p>
        </div>
        <strong>{orders.length} New Orders!</strong>
      </div>
      {loading && orders.length === 0 ? (
        <div className="orders-spinner" role="status" aria-label="Loading" />
      ) : orders.length === 0 ? (
        <div className="orders-empty">
          <h3>No Pending Orders</h3>
          <p>When customers place remote orders or QR table orders, they will appear here instantly.</p>
          <small>Real-time WebSocket Listening active</small>
        </div>
      ) : (
        <div className="incoming-orders__grid">
          {orders.map((order) => (
            <article key={order.id} className="order-card" data-testid="incoming-card">
              <header className="order-card__head">
                <strong>Order {formatOrderNumber(order)}</strong>
                <span className="incoming-orders__source">{sourceBadge(order)}</span>
              </header>
              {order.tableName && (
                <div>
                  🪑 {order.tableName}
                  {order.isTableOccupied && ` • ACTIVE TAB (#${order.activeOrderNumber ?? 'RUNNING'})`}
                </div>
              )}
              <div className="order-card__meta">{relativeAge(order.createdAt, now)}</div>
              {(order.customerName || order.customerPhone) && (
                <div className="order-card__meta">
                  {order.customerName ? `${order.customerName} (${order.customerPhone || 'N/A'})` : order.customerPhone}
                </div>
              )}
              <div className="order-card__meta">Items list</div>
              <ul className="order-card__items">
                {order.items.map((item) => (
                  <li key={item.id}>
                    {item.quantity}x {item.name} {wholeRupees(item.price * item.quantity)}
                  </li>
                ))}
              </ul>
              {order.discountReason && <div>📝 Note: {order.discountReason}</div>}
              <div className="order-card__foot">
                <span>Total amount</span>
                <strong>{wholeRupees(order.totalAmount)}</strong>
              </div>
              <div className="order-card__actions">
                <Button size="sm" variant="danger" disabled={busy} onClick={() => openDecline(order)}>
                  Decline
                </Button>
                <Button size="sm" variant="success" disabled={busy} onClick={() => void accept(order)}>
                  {order.isTableOccupied ? 'Add to Active Tab' : 'Accept'}
                </Button>
              </div>
            </article>
          ))}
        </div>
      )}
      <Modal
        isOpen={declining !== null}
        onClose={() => setDeclining(null)}
        title={declining ? `Decline Order #${declining.orderNumber}` : ''}
        footer={
          <>
            <Button variant="secondary" onClick={() => setDeclining(null)}>
              Cancel
            </Button>
            <Button variant="danger" disabled={busy} onClick={() => void confirmDecline()}>
              {busy ? 'Declining...' : 'Confirm Decline'}
            </Button>
          </>
        }
      >
        <p>Please select or enter the reason for rejection</p>
        <fieldset className="orders-dialog__reasons">
          <legend>Select Reason</legend>
          {DECLINE_REASONS.map((choice) => (
            <label key={choice}>
              <input type="radio" name="decline-reason" value={choice} checked={reason === choice} onChange={() => setReason(choice)} /> {choice}
            </label>
          ))}
          {reason === 'Other' && (
            <textarea
              aria-label="Enter specific rejection reason..."
              placeholder="Enter specific rejection reason..."
              value={otherReason}
              onChange={(event) => setOtherReason(event.target.value)}
            />
          )}
        </fieldset>
      </Modal>
    </div>
  );
}

export default IncomingOrdersScreen;
