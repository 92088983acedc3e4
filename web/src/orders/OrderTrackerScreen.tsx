// Dispatch board of the running orders: each order's way from KOT to bill, with the actions that move it on.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { orderService } from '../billing/orders/orderService';
import { showCustomAlert } from '../shell/kit/alertStore';
import { Badge } from '../shell/kit/Badge';
import { Button } from '../shell/kit/Button';
import { formatOrderNumber } from '../shell/kit/formatting';
import { BILL_PRINTED_STATUS_FAILED, debounced, markAllItemsPrinted, printOrderBill, printOrderKot, wholeRupees } from '../billing/orders/orderBoard';
import { OrderOrigin } from './OrderOrigin';
import { socketService } from './socketService';
import { filterTrackerEntries, toTrackerEntries, trackerCounts, type TrackerEntry, type TrackerFilter } from './trackerEntries';
import { messageOr } from '../shell/kit/errorText';
import './orders.css';

export const TRACKER_RELOAD_MS = 10_000;
export const TRACKER_EVENT_DEBOUNCE_MS = 300;

const STATUS_BADGE = { READY: 'success', PREPARING: 'warning', PENDING: 'info' } as const;

export function OrderTrackerScreen() {
  const [entries, setEntries] = useState<TrackerEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [filter, setFilter] = useState<TrackerFilter>('ALL');
  const [search, setSearch] = useState('');
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);

  const load = useCallback(async (silent = false) => {
    if (!silent) setRefreshing(true);
    try {
      const orders = await orderService.getActiveOrders();
      if (alive.current) setEntries(toTrackerEntries(orders, Date.now()));
    } catch (error) {
      console.error('[OrderTracker] load failed:', error);
    } finally {
      if (alive.current) {
        setLoading(false);
        setRefreshing(false);
      }
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    socketService.subscribeToOrderStream('order_tracker_screen');
    void load();
    const interval = setInterval(() => void load(true), TRACKER_RELOAD_MS);
    const burst = debounced(() => void load(true), TRACKER_EVENT_DEBOUNCE_MS);
    window.addEventListener('new-qr-order', burst.call);
    window.addEventListener('table_status_update', burst.call);
    return () => {
      alive.current = false;
      socketService.unsubscribeFromOrderStream('order_tracker_screen');
      clearInterval(interval);
      burst.cancel();
      window.removeEventListener('new-qr-order', burst.call);
      window.removeEventListener('table_status_update', burst.call);
    };
  }, [load]);

  const counts = useMemo(() => trackerCounts(entries), [entries]);
  const visible = useMemo(() => filterTrackerEntries(entries, filter, search), [entries, filter, search]);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const setStatus = (entry: TrackerEntry, status: 'ACTIVE' | 'BILLED') =>
    run(async () => {
      try {
        await orderService.updateStatus(entry.orderId, status);
        await load(true);
        showCustomAlert('Status Updated', `Order status set to ${status}.`);
      } catch (error) {
        console.error('[OrderTracker] status update failed:', error);
        showCustomAlert('Error', 'Failed to update order status.');
      }
    });

  const printKot = (entry: TrackerEntry) =>
    run(async () => {
      try {
        if (!(await printOrderKot(entry.fullOrder))) return;
        await markAllItemsPrinted(entry.fullOrder);
        await load(true);
        showCustomAlert('Success', 'KOT printed successfully.');
      } catch (error) {
        console.error('[OrderTracker] KOT print failed:', error);
        showCustomAlert('Error', 'Failed to print KOT.');
      }
    });

  const printBill = (entry: TrackerEntry) =>
    run(async () => {
      let printed: boolean;
      try {
        printed = await printOrderBill(entry.fullOrder);
      } catch (error) {
        console.error('[OrderTracker] bill print failed:', error);
        showCustomAlert('Error', 'Failed to print bill.');
        return;
      }
      try {
        // The order is billed even when the printer reported a failure.
        if (entry.fullOrder.status === 'ACTIVE') await orderService.updateStatus(entry.orderId, 'BILLED');
      } catch (error) {
        console.error('[OrderTracker] BILLED status write failed:', error);
        if (printed) showCustomAlert('Error', `${BILL_PRINTED_STATUS_FAILED} ${messageOr(error, '')}`.trim());
        await load(true);
        return;
      }
      await load(true);
      if (printed) showCustomAlert('Success', 'Bill printed.');
    });

  const share = (part: number) => (counts.total ? `${(part / counts.total) * 100}%` : '0%');
  const tiles: { label: string; value: number; filter: TrackerFilter }[] = [
    { label: 'Total Active', value: counts.total, filter: 'ALL' },
    { label: 'Pending', value: counts.pending, filter: 'PENDING' },
    { label: 'Preparing', value: counts.preparing, filter: 'PREPARING' },
    { label: 'Ready / Billed', value: counts.ready, filter: 'READY' },
  ];

  return (
    <div className="order-tracker">
      <div className="orders-screen__header">
        <div>
          <h2>Order Live Tracker</h2>
          <p>
            {counts.total} Active Orders • {counts.ready} Ready to Serve • Listening live
          </p>
        </div>
        <Button variant="secondary" onClick={() => void load()} disabled={refreshing} title="Refresh list" aria-label="Refresh list">
          Refresh list
        </Button>
      </div>
      <div className="order-tracker__tiles">
        {tiles.map((tile) => (
          <button
            key={tile.filter}
            type="button"
            className={`order-tracker__tile${filter === tile.filter ? ' order-tracker__tile--active' : ''}`}
            aria-pressed={filter === tile.filter}
            onClick={() => setFilter(tile.filter)}
          >
            <span>{tile.label}</span>
            <strong>{tile.value}</strong>
          </button>
        ))}
      </div>
      <div className="order-tracker__share" aria-hidden="true">
        <span className="order-tracker__share--pending" style={{ width: share(counts.pending) }} />
        <span className="order-tracker__share--preparing" style={{ width: share(counts.preparing) }} />
        <span className="order-tracker__share--ready" style={{ width: share(counts.ready) }} />
      </div>
      <input
        className="orders-search"
        type="search"
        placeholder="Search order #, table..."
        aria-label="Search order #, table..."
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      {loading && entries.length === 0 ? (
        <div className="orders-spinner" role="status" aria-label="Loading" />
      ) : visible.length === 0 ? (
        <div className="orders-empty">
          <h3>No Tracker Orders</h3>
          <p>
            {filter === 'ALL'
              ? 'There are no active or billed orders currently in the kitchen queue.'
              : `No orders currently match the ${filter.toLowerCase()} pipeline status.`}
          </p>
        </div>
      ) : (
        <div className="order-tracker__grid">
          {visible.map((entry) => {
            const age = entry.elapsedMinutes >= 20 ? 'late' : entry.elapsedMinutes >= 10 ? 'slow' : 'fresh';
            return (
              <article key={entry.orderId} className={`order-card order-card--${age}`} data-testid="tracker-card">
                <header className="order-card__head">
                  <strong>
                    Order {formatOrderNumber(entry.fullOrder)} <OrderOrigin order={entry.fullOrder} />
                  </strong>
                  <Badge variant={STATUS_BADGE[entry.status]}>{entry.status}</Badge>
                </header>
                <div>📍 {entry.tableName}</div>
                <ul className="order-card__items">
                  {entry.items.map((item) => (
                    <li key={item.id}>
                      <span>x{item.quantity}</span> {item.name}
                      {item.notes ? <small> Note: {item.notes}</small> : null}
                    </li>
                  ))}
                </ul>
                <div className="order-card__foot">
                  <span className={age === 'fresh' ? '' : 'order-card__clock--slow'}>Elapsed: {entry.elapsedMinutes} mins</span>
                  <strong>{wholeRupees(entry.totalAmount)}</strong>
                </div>
                <div className="order-card__actions">
                  {entry.status === 'PENDING' && (
                    <>
                      <Button size="sm" disabled={busy} onClick={() => void printKot(entry)}>
                        Print KOT
                      </Button>
                      <Button size="sm" variant="secondary" disabled={busy} onClick={() => void setStatus(entry, 'ACTIVE')}>
                        Set Preparing
                      </Button>
                    </>
                  )}
                  {entry.status === 'PREPARING' && (
                    <>
                      <Button size="sm" disabled={busy} onClick={() => void printBill(entry)}>
                        Print Bill
                      </Button>
                      <Button size="sm" variant="success" disabled={busy} onClick={() => void setStatus(entry, 'BILLED')}>
                        Mark Ready
                      </Button>
                    </>
                  )}
                  {entry.status === 'READY' && <span className="order-card__ready">Ready to Serve (Billed)</span>}
                </div>
              </article>
            );
          })}
        </div>
      )}
    </div>
  );
}

export default OrderTrackerScreen;
