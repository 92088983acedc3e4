// The dining floor map and the order hubs: where the cashier opens a table's bill, frees tables,
// and works the live takeaway and delivery orders.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { useAuthStore } from '../../session/authStore';
import { Button } from '../../shell/kit/Button';
import { useSyncStore } from '../../sync/syncStore';
import { askCancelTakeaway, freeTableFromFloor, openOrder, openTable, printTakeawayKot, startTakeawayOrder } from './floorActions';
import { chooseRoom, floorTabOf, isDeliveryHubOrder, isTakeawayHubOrder, roomsOf, visibleTables, type FloorTab, type TableOrderIndex } from './floorMap';
import { createFloorRefresher, FLOOR_CLOCK_MS, FLOOR_REFRESH_EVENTS, type FloorRefresher } from './floorRefresh';
import { FloorDineIn, type FloorViewMode } from './FloorDineIn';
import { DeliveryHub, TakeawayHub } from './FloorHubs';
import type { Order } from '../../model/orderTypes';
import { useTableStore } from './tableStore';
import type { Table } from './tableService';
import './tablesScreen.css';
import { watchOrderStream } from '../../sync/syncLinks';

export const FLOOR_VIEW_MODE_KEY = 'floor-view-mode';
export const SELECTED_ROOM_KEY = 'tables.selected_room';

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key: string, value: string): void {
  try {
    if (value) localStorage.setItem(key, value);
    else localStorage.removeItem(key);
  } catch {
    // the choice then lasts only while the screen is open
  }
}

const pageVisible = () => typeof document === 'undefined' || document.visibilityState !== 'hidden';

export function TablesScreen() {
  const navigate = useNavigate();
  // A screen sending the cashier back here may name the tab she came from.
  const arrival = useLocation().state as unknown;
  const restaurantId = useAuthStore((s) => s.restaurantId);
  const tables = useTableStore((s) => s.tables);
  const filter = useTableStore((s) => s.filter);
  const setFilter = useTableStore((s) => s.setFilter);
  const queueLength = useSyncStore((s) => s.queueLength);
  const isSyncing = useSyncStore((s) => s.isSyncing);

  const [orders, setOrders] = useState<Order[]>([]);
  const [index, setIndex] = useState<TableOrderIndex>(() => new Map());
  const [busy, setBusy] = useState(false);
  const [tab, setTab] = useState<FloorTab>(() => floorTabOf(arrival));
  const [view, setView] = useState<FloorViewMode>(() => (stored(FLOOR_VIEW_MODE_KEY) === 'LIST' ? 'LIST' : 'GRID'));
  const [storedRoom, setStoredRoom] = useState<string | null>(() => stored(SELECTED_ROOM_KEY));
  const [clock, setClock] = useState(() => Date.now());
  const refresher = useRef<FloorRefresher | null>(null);

  useEffect(() => {
    const current = createFloorRefresher({
      onLoaded: (snapshot) => {
        setOrders(snapshot.orders);
        setIndex(snapshot.index);
      },
      onBusy: setBusy,
    });
    refresher.current = current;
    void current.full();
    return () => current.dispose();
  }, [restaurantId]);

  useEffect(() => {
    const releaseStream = watchOrderStream('dining_tables_screen');
    const onEvent = () => refresher.current?.scheduleQuiet();
    const onVisibility = () => {
      if (pageVisible()) void refresher.current?.quiet();
    };
    for (const name of FLOOR_REFRESH_EVENTS) window.addEventListener(name, onEvent);
    document.addEventListener('visibilitychange', onVisibility);
    const clockTimer = setInterval(() => {
      if (pageVisible()) setClock(Date.now());
    }, FLOOR_CLOCK_MS);
    return () => {
      releaseStream();
      for (const name of FLOOR_REFRESH_EVENTS) window.removeEventListener(name, onEvent);
      document.removeEventListener('visibilitychange', onVisibility);
      clearInterval(clockTimer);
    };
  }, []);

  const refreshes = useMemo(
    () => ({
      quiet: () => refresher.current?.quiet() ?? Promise.resolve(),
      full: () => refresher.current?.full() ?? Promise.resolve(),
    }),
    [],
  );

  const rooms = useMemo(() => roomsOf(tables), [tables]);
  const room = chooseRoom(rooms, storedRoom);
  const shown = useMemo(() => visibleTables(tables, filter, room), [tables, filter, room]);
  const takeaway = useMemo(() => orders.filter(isTakeawayHubOrder), [orders]);
  const delivery = useMemo(() => orders.filter(isDeliveryHubOrder), [orders]);

  const chooseView = (mode: FloorViewMode) => {
    setView(mode);
    store(FLOOR_VIEW_MODE_KEY, mode);
  };
  const chooseStoredRoom = (name: string) => {
    setStoredRoom(name);
    store(SELECTED_ROOM_KEY, name);
  };

  const tableHandlers = useMemo(
    () => ({
      open: (table: Table, order: Order | undefined) => void openTable(table, order, navigate),
      free: (table: Table) => void freeTableFromFloor(table, orders, refreshes),
    }),
    [navigate, orders, refreshes],
  );

  const settle = useCallback((order: Order) => navigate(`/billing/settle/${order.id}`), [navigate]);

  const pullCloud = async () => {
    await useSyncStore.getState().pullCloudToLocal();
    await refreshes.full();
  };

  const tabs: { value: FloorTab; label: string }[] = [
    { value: 'DINE_IN', label: `Dine-In Tables (${tables.length})` },
    { value: 'TAKEAWAY', label: takeaway.length > 0 ? `Takeaway Hub (${takeaway.length})` : 'Takeaway Hub' },
    { value: 'DELIVERY', label: delivery.length > 0 ? `Delivery Hub (${delivery.length})` : 'Delivery Hub' },
  ];

  return (
    <div className="floor-screen">
      <header className="floor-header">
        <div>
          <h1>Order Management Hub</h1>
          <p>Organized Dine-In Tables, Takeaway Orders, and Delivery Queue</p>
        </div>
        <div className="floor-header__actions">
          <div className="floor-chips" role="group" aria-label="View">
            {(['GRID', 'LIST'] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                className={`floor-chip${view === mode ? ' floor-chip--active' : ''}`}
                aria-pressed={view === mode}
                onClick={() => chooseView(mode)}
              >
                {mode === 'GRID' ? 'Grid' : 'List'}
              </button>
            ))}
          </div>
          <Button
            size="sm"
            variant={queueLength > 0 ? 'gradient' : 'secondary'}
            disabled={busy || isSyncing}
            onClick={() => void useSyncStore.getState().pushLocalToCloud()}
          >
            {isSyncing ? 'Saving to Cloud...' : 'Save to Cloud'}
            {queueLength > 0 && <span className="floor-header__queue">{queueLength}</span>}
          </Button>
          <Button size="sm" variant="secondary" disabled={busy || isSyncing} onClick={() => void pullCloud()}>
            Refresh Cloud Data
          </Button>
          <Button size="sm" variant="secondary" disabled={busy} onClick={() => void refreshes.full()}>
            Refresh Floor
          </Button>
        </div>
      </header>

      <div className="floor-tabs" role="tablist" aria-label="Order kinds">
        {tabs.map((entry) => (
          <button
            key={entry.value}
            type="button"
            role="tab"
            aria-selected={tab === entry.value}
            className={`floor-tab${tab === entry.value ? ' floor-tab--active' : ''}`}
            onClick={() => setTab(entry.value)}
          >
            {entry.label}
          </button>
        ))}
      </div>

      <div className="floor-body" role="tabpanel">
        {tab === 'DINE_IN' && (
          <FloorDineIn
            allTables={tables}
            tables={shown}
            orders={orders}
            index={index}
            filter={filter}
            onFilter={setFilter}
            rooms={rooms}
            room={room}
            onRoom={chooseStoredRoom}
            view={view}
            busy={busy}
            clock={clock}
            handlers={tableHandlers}
          />
        )}
        {tab === 'TAKEAWAY' && (
          <TakeawayHub
            orders={takeaway}
            clock={clock}
            actions={{
              startNew: () => startTakeawayOrder(navigate),
              edit: (order) => void openOrder(order.id, 'TAKEAWAY', navigate, 'Failed to edit order:'),
              printKot: (order) => void printTakeawayKot(order),
              settle,
              cancel: (order) => askCancelTakeaway(order, refreshes),
            }}
          />
        )}
        {tab === 'DELIVERY' && (
          <DeliveryHub
            orders={delivery}
            clock={clock}
            actions={{ view: (order) => void openOrder(order.id, 'DELIVERY', navigate, 'Failed to load order:'), settle }}
          />
        )}
      </div>
    </div>
  );
}

export default TablesScreen;
