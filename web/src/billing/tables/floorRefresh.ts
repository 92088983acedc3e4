/*
 * Keeps the floor map's tables and live orders current. A full refresh (opening, "Refresh Floor",
 * change of restaurant) marks the screen busy, brings table statuses in line with the live orders,
 * lists both and then, online and at most once per 15 s, pulls the table arrangement from the
 * cloud. A quiet refresh does the local part without the busy mark; bursts of the window events
 * that announce order and table changes give one quiet refresh 50 ms after the last of them.
 *
 * Reads and writes through `tableService` (reconciliation), the table store (listing),
 * `orderService.getActiveOrders` and `syncService.forceFetchTableArrangement`.
 */
import { debounced } from '../orders/orderBoard';
import { syncService } from '../../sync/syncService';
import { buildTableOrderIndex, type TableOrderIndex } from './floorMap';
import { orderService } from '../orders/orderService';
import type { Order } from '../../model/orderTypes';
import { tableService } from './tableService';
import { useTableStore } from './tableStore';

export const FLOOR_QUIET_REFRESH_MS = 50;
export const FLOOR_CLOUD_PULL_INTERVAL_MS = 15_000;
export const FLOOR_CLOCK_MS = 15_000;

/** The window events after which the floor is read again. */
export const FLOOR_REFRESH_EVENTS = ['new-qr-order', 'table-status-changed', 'table_status_update', 'cloud-data-refreshed'] as const;

/** When the floor map last pulled the tables from the cloud (ms); shared by every opening of the screen. */
export const floorCloudPull = { lastAt: 0 };

export interface FloorSnapshot {
  orders: Order[];
  index: TableOrderIndex;
}

export interface FloorRefresher {
  full(): Promise<void>;
  quiet(): Promise<void>;
  /** Restarts the 50 ms wait; the quiet refresh runs when a burst ends. */
  scheduleQuiet(): void;
  /** Stops a pending quiet refresh; answers still arriving are dropped. */
  dispose(): void;
}

export interface FloorRefreshHandlers {
  onLoaded(snapshot: FloorSnapshot): void;
  onBusy(busy: boolean): void;
}

async function readFloor(): Promise<FloorSnapshot> {
  await tableService.cleanupStuckTables();
  await useTableStore.getState().fetchTables();
  const orders = await orderService.getActiveOrders();
  return { orders, index: buildTableOrderIndex(orders) };
}

const isOnline = () => typeof navigator === 'undefined' || navigator.onLine !== false;

export function createFloorRefresher({ onLoaded, onBusy }: FloorRefreshHandlers): FloorRefresher {
  let alive = true;

  const publish = (snapshot: FloorSnapshot) => {
    if (alive) onLoaded(snapshot);
  };

  const pullTablesFromCloud = async () => {
    if (!isOnline() || Date.now() - floorCloudPull.lastAt <= FLOOR_CLOUD_PULL_INTERVAL_MS) return;
    floorCloudPull.lastAt = Date.now();
    try {
      await syncService.forceFetchTableArrangement();
      await useTableStore.getState().fetchTables();
    } catch {
      // the local tables stay on screen; the next full refresh tries again
    }
  };

  const quiet = async () => {
    try {
      publish(await readFloor());
    } catch (error) {
      console.error('[TablesScreen] Local refresh failed:', error);
    }
  };

  const burst = debounced(() => void quiet(), FLOOR_QUIET_REFRESH_MS);

  return {
    async full() {
      onBusy(true);
      try {
        publish(await readFloor());
      } catch (error) {
        console.error('Failed to load active floor orders:', error);
      } finally {
        if (alive) onBusy(false);
      }
      if (alive) await pullTablesFromCloud();
    },
    quiet,
    scheduleQuiet: burst.call,
    dispose() {
      alive = false;
      burst.cancel();
    },
  };
}
