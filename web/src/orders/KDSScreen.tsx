// The kitchen's screen: one card per live order with the dishes still to serve, moved through the
// kitchen statuses line by line or all at once, with a chime for new cards and beeps for late ones.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAuthStore } from '../session/authStore';
import { showCustomAlert } from '../shell/kit/alertStore';
import { Button } from '../shell/kit/Button';
import { formatOrderNumber } from '../shell/kit/formatting';
import { settingsStorage } from '../shell/kit/webStorage';
import { prefersReducedMotion } from '../shell/kit/reducedMotion';
import {
  cardUrgency,
  formatAge,
  isVegName,
  kindLabel,
  KDS_FILTERS,
  minutesBetween,
  unservedItems,
  visibleCards,
  type CardUrgency,
  type KdsCard,
  type KdsFilter,
  type KdsItem,
} from './kdsBoard';
import { kdsService } from './kdsService';
import { playNewCardChime, playUrgentTone } from './kdsSounds';
import './kds.css';
import './orders.css';

export const KDS_MUTED_KEY = 'kds-muted';
export const KDS_RELOAD_MS = 10_000;
export const KDS_SCROLL_DELAY_MS = 120;
/** Window events after which the board reloads quietly. */
export const KDS_RELOAD_EVENTS = ['new-qr-order', 'table-status-changed', 'table_status_update', 'cloud-data-refreshed'];

type OrderAction = 'PREPARING' | 'READY' | 'SERVED';

const FAILURE_TEXT: Record<OrderAction, string> = {
  PREPARING: 'Failed to update order status.',
  READY: 'Failed to update order status.',
  SERVED: 'Failed to serve order.',
};

const SWITCH_POSITION: Record<string, number> = { PENDING: 0, PREPARING: 1, READY: 2, SERVED: 2 };

export function KDSScreen() {
  const restaurantName = useAuthStore((state) => state.restaurantName);
  const [cards, setCards] = useState<KdsCard[]>([]);
  const [loading, setLoading] = useState(true);
  const [loaded, setLoaded] = useState(false);
  const [filter, setFilter] = useState<KdsFilter>('ALL');
  const [muted, setMuted] = useState(() => settingsStorage.getString(KDS_MUTED_KEY) === 'true');
  const [now, setNow] = useState(() => Date.now());
  const [busyOrders, setBusyOrders] = useState<ReadonlySet<string>>(new Set());

  const alive = useRef(true);
  const cardsRef = useRef<KdsCard[]>([]);
  const lastLoadAt = useRef(0);
  const loadChain = useRef<Promise<void>>(Promise.resolve());
  const lastVisibleCount = useRef(0);
  const urgentPlayed = useRef(new Set<string>());
  const mutedRef = useRef(muted);
  const gridRef = useRef<HTMLDivElement>(null);
  mutedRef.current = muted;

  // Loads run one after another, so each folds its rows into the cards the one before left.
  const load = useCallback((silent: boolean) => {
    const run = async () => {
      if (!alive.current) return;
      if (!silent) setLoading(true);
      try {
        const result = await kdsService.loadKdsCards(cardsRef.current, lastLoadAt.current);
        if (!alive.current) return;
        cardsRef.current = result.cards;
        lastLoadAt.current = result.startedAt;
        setCards(result.cards);
        setNow(Date.now());
      } catch (error) {
        console.error('[KDS] Failed to load kitchen orders:', error);
      } finally {
        if (alive.current) setLoaded(true);
        if (!silent && alive.current) setLoading(false);
      }
    };
    const next = loadChain.current.then(run);
    loadChain.current = next;
    return next;
  }, []);

  useEffect(() => {
    alive.current = true;
    void load(false);
    const reload = () => void load(true);
    const poll = setInterval(reload, KDS_RELOAD_MS);
    const tick = setInterval(() => setNow(Date.now()), 1000);
    for (const name of KDS_RELOAD_EVENTS) window.addEventListener(name, reload);
    return () => {
      alive.current = false;
      clearInterval(poll);
      clearInterval(tick);
      for (const name of KDS_RELOAD_EVENTS) window.removeEventListener(name, reload);
    };
  }, [load]);

  const visible = useMemo(() => visibleCards(cards, filter), [cards, filter]);
  const onBoard = useMemo(() => visibleCards(cards, 'ALL'), [cards]);

  // A new card chimes and brings the end of the grid into view.
  useEffect(() => {
    const grew = visible.length > lastVisibleCount.current;
    lastVisibleCount.current = visible.length;
    if (!grew) return;
    if (!mutedRef.current) playNewCardChime();
    const scroll = setTimeout(() => {
      const grid = gridRef.current;
      grid?.scrollTo?.({ top: grid.scrollHeight, behavior: prefersReducedMotion() ? 'auto' : 'smooth' });
    }, KDS_SCROLL_DELAY_MS);
    return () => clearTimeout(scroll);
  }, [visible.length]);

  // A card that turns red beeps once; orders whose cards left the board are forgotten.
  useEffect(() => {
    const played = urgentPlayed.current;
    for (const card of onBoard) {
      if (played.has(card.orderId) || cardUrgency(minutesBetween(card.createdAt, now)) !== 'urgent') continue;
      played.add(card.orderId);
      if (!mutedRef.current) playUrgentTone();
    }
    const present = new Set(onBoard.map((card) => card.orderId));
    for (const orderId of played) if (!present.has(orderId)) played.delete(orderId);
  }, [onBoard, now]);

  const toggleMute = () => {
    const next = !muted;
    setMuted(next);
    settingsStorage.set(KDS_MUTED_KEY, next ? 'true' : 'false');
  };

  const runOrderAction = useCallback(
    async (orderId: string, status: OrderAction) => {
      setBusyOrders((busy) => new Set(busy).add(orderId));
      try {
        await kdsService.setOrderKitchenStatus(orderId, status);
        await load(true);
      } catch (error) {
        console.error(`[KDS] Failed to set order ${orderId} to ${status}:`, error);
        showCustomAlert('Error', FAILURE_TEXT[status]);
      } finally {
        if (alive.current)
          setBusyOrders((busy) => {
            const rest = new Set(busy);
            rest.delete(orderId);
            return rest;
          });
      }
    },
    [load],
  );

  const cycleItem = useCallback(
    async (item: KdsItem) => {
      try {
        await kdsService.cycleItemStatus(item.id, item.status);
        await load(true);
      } catch (error) {
        console.error(`[KDS] Failed to cycle item ${item.id}:`, error);
      }
    },
    [load],
  );

  return (
    <div className="kds">
      <header className="kds__header">
        <div>
          <h2>Kitchen Display System (KDS)</h2>
          <p>Active Outlet: {restaurantName || 'Main Kitchen'}</p>
        </div>
        <div className="kds__controls">
          <div className="kds__filters" role="group" aria-label="Filter">
            {KDS_FILTERS.map((option) => (
              <button
                key={option}
                type="button"
                className={`kds__filter${filter === option ? ' kds__filter--active' : ''}`}
                aria-pressed={filter === option}
                onClick={() => setFilter(option)}
              >
                {option === 'ALL' ? `All (${onBoard.length})` : option}
              </button>
            ))}
          </div>
          <Button variant="secondary" size="sm" onClick={toggleMute} title={muted ? 'Unmute sound alerts' : 'Mute sound alerts'}>
            {muted ? 'Muted' : 'Alerts ON'}
          </Button>
          <Button variant="secondary" size="sm" onClick={() => void load(false)} disabled={loading} isLoading={loading} title="Refresh KDS grid" aria-label="Refresh KDS grid">
            Refresh
          </Button>
        </div>
      </header>
      {!loaded ? (
        <div className="orders-spinner" role="status" aria-label="Loading" />
      ) : visible.length === 0 ? (
        <div className="kds__empty">
          <div className="kds__empty-icon" aria-hidden="true">
            👨🍳
          </div>
          <h3>Kitchen is Clear!</h3>
          <p>No orders waiting in queue. Fresh orders entered from POS billing counters will appear here automatically.</p>
        </div>
      ) : (
        <div className="kds__grid" ref={gridRef} data-testid="kds-grid">
          {visible.map((card) => {
            const minutes = minutesBetween(card.createdAt, now);
            return (
              <KdsOrderCard
                key={card.orderId}
                card={card}
                urgency={cardUrgency(minutes)}
                age={formatAge(card.createdAt, now)}
                busy={busyOrders.has(card.orderId)}
                onOrderAction={runOrderAction}
                onCycleItem={cycleItem}
              />
            );
          })}
        </div>
      )}
    </div>
  );
}

interface KdsOrderCardProps {
  card: KdsCard;
  urgency: CardUrgency;
  age: string;
  busy: boolean;
  onOrderAction: (orderId: string, status: OrderAction) => void;
  onCycleItem: (item: KdsItem) => void;
}

const KdsOrderCard = memo(function KdsOrderCard({ card, urgency, age, busy, onOrderAction, onCycleItem }: KdsOrderCardProps) {
  return (
    <article className={`kds-card kds-card--${urgency}`} data-testid="kds-card" data-urgency={urgency} aria-label={`Order ${formatOrderNumber(card)}`}>
      <header className="kds-card__head">
        <strong className="kds-card__number">{formatOrderNumber(card)}</strong>
        <span className="kds-card__kind">{kindLabel(card)}</span>
        <span className="kds-card__age" aria-label="Age">
          {age}
        </span>
      </header>
      <KdsItemList items={card.items} onCycleItem={onCycleItem} />
      <div className="kds-card__actions">
        <Button size="sm" variant="secondary" disabled={busy} onClick={() => onOrderAction(card.orderId, 'PREPARING')}>
          Prep
        </Button>
        <Button size="sm" variant="success" disabled={busy} onClick={() => onOrderAction(card.orderId, 'READY')}>
          Ready
        </Button>
        <Button size="sm" disabled={busy} onClick={() => onOrderAction(card.orderId, 'SERVED')} title="Clear card from KDS display">
          Serve
        </Button>
      </div>
    </article>
  );
});

const KdsItemList = memo(function KdsItemList({ items, onCycleItem }: { items: KdsItem[]; onCycleItem: (item: KdsItem) => void }) {
  return (
    <ul className="kds-card__items">
      {unservedItems(items).map((item) => {
        const title = `Status: ${item.status}. Click to cycle.`;
        return (
          <li key={item.id} className={`kds-item kds-item--${item.status.toLowerCase()}`}>
            <input type="checkbox" checked={item.status === 'READY'} onChange={() => onCycleItem(item)} title={title} aria-label={`${item.name}: ${title}`} />
            <span className={`kds-item__marker${isVegName(item.name) ? ' kds-item__marker--veg' : ''}`} aria-hidden="true">
              {item.name.charAt(0).toUpperCase()}
            </span>
            <span className="kds-item__qty">x{item.quantity}</span>
            <span className="kds-item__body">
              <span className="kds-item__name">{item.name}</span>
              {item.notes ? <small className="kds-item__notes">📝 {item.notes}</small> : null}
            </span>
            <button
              type="button"
              className={`kds-switch kds-switch--${SWITCH_POSITION[item.status] ?? 0}`}
              title={title}
              aria-label={title}
              onClick={() => onCycleItem(item)}
            >
              <span className="kds-switch__knob" />
            </button>
          </li>
        );
      })}
    </ul>
  );
});

export default KDSScreen;
