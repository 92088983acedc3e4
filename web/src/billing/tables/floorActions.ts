/*
 * What the floor map's buttons do: opening a table (its live order, looked up in the database when
 * the floor drew none, or an unsaved dine-in order for an empty one), freeing a table with the
 * cashier's say before a live order is cancelled, and the takeaway hub's new order, KOT and
 * cancellation.
 *
 * Goes through the cart store (the order the billing screen opens), the live-order lookup of
 * `tableResolution`, `tableService.freeTable` and `updateTableStatus`, `orderService.updateStatus`
 * and the printer store's `printKOT`; tells the cashier with toasts and the alert dialog.
 */
import { authorizeOrderCancel } from '../../session/voidOrderAuthorization';
import { showCustomAlert } from '../../shell/kit/alertStore';
import { toast } from '../../shell/kit/toastStore';
import { printOrderKot } from '../orders/orderBoard';
import { useOrderStore } from '../cart/cartStore';
import { FLOOR_PATH, findLiveOrderOnTable, hubOrderLabel, type FloorTab } from './floorMap';
import { orderService } from '../orders/orderService';
import type { Order } from '../../model/orderTypes';
import { tableService, type Table } from './tableService';
import { findActiveOrderForTable } from './tableResolution';
import { isStaleOrder } from './tableRelease';

type Navigate = (path: string) => void;

/** Where an order opened from the floor's `tab` sends the cashier back to once it is closed elsewhere. */
const fromFloor = (tab: FloorTab) => ({ path: FLOOR_PATH, tab });

export interface FloorRefreshes {
  quiet(): Promise<void>;
  full(): Promise<void>;
}

/** Moves the keyboard onto the open question's button, so Enter answers it and not the button that asked. */
export function focusAlertButton(text: string, attemptsLeft = 40): void {
  // The dialog draws on a later render: look again for a short while.
  setTimeout(() => {
    const buttons = document.querySelectorAll<HTMLButtonElement>('[role="alertdialog"] button');
    const button = [...buttons].find((candidate) => candidate.textContent === text);
    if (button) button.focus();
    else if (attemptsLeft > 1) focusAlertButton(text, attemptsLeft - 1);
  }, 25);
}

/**
 * The id of the order live on a table as the database has it now, for a tap the floor drew
 * without one: the floor's orders are read after the tables, so a table another terminal just
 * took (the hub's exchange, a pull) can show taken before its order is on the card. A day-old
 * order no longer holds a card, and does not hold the tap either.
 */
async function liveOrderIdOnTable(table: Table, now: number): Promise<string | null> {
  const live = await findActiveOrderForTable({
    id: table.id,
    name: table.name,
    section_name: table.sectionName ?? '',
    current_order_id: table.currentOrderId ?? '',
  });
  return live && !isStaleOrder(live, now) ? live.id : null;
}

/** Opens the table's order on the billing screen, or starts an unsaved one there for an empty table. */
export async function openTable(table: Table, order: Order | undefined, navigate: Navigate): Promise<void> {
  const store = useOrderStore.getState();
  const orderId = order?.id ?? (await liveOrderIdOnTable(table, Date.now()));
  if (orderId) {
    try {
      await store.loadOrder(orderId, fromFloor('DINE_IN'));
      navigate('/billing');
    } catch (error) {
      console.error('Failed to load order:', error);
    }
    return;
  }
  store.clearCart();
  const unsaved = {
    id: '',
    orderNumber: 0,
    orderType: 'DINE_IN',
    status: 'ACTIVE',
    items: [],
    subtotal: 0,
    gstRate: 5,
    gstAmount: 0,
    discountAmount: 0,
    totalAmount: 0,
    createdAt: new Date().toISOString(),
    tableId: table.id,
    tableName: table.name,
    sectionName: table.sectionName,
  };
  store.setActiveOrder(unsaved, fromFloor('DINE_IN'));
  navigate('/billing');
}

/** Opens a stored order (the cards of the hub on `tab`) on the billing screen. */
export async function openOrder(orderId: string, tab: FloorTab, navigate: Navigate, failure: string): Promise<void> {
  try {
    await useOrderStore.getState().loadOrder(orderId, fromFloor(tab));
    navigate('/billing');
  } catch (error) {
    console.error(failure, error);
  }
}

export function startTakeawayOrder(navigate: Navigate): void {
  const store = useOrderStore.getState();
  store.clearCart();
  store.setActiveOrder(null, fromFloor('TAKEAWAY'));
  navigate('/billing');
}

async function cancelAndFree(table: Table, orderNumber: number, refresh: FloorRefreshes): Promise<void> {
  if (!(await authorizeOrderCancel(`#${orderNumber}`))) return;
  try {
    const outcome = await tableService.freeTable(table.id, { cancelLiveOrders: true });
    // A table gone meanwhile frees nothing: that is no success to report.
    if (!outcome.freed) throw new Error(`Table ${table.id} not found`);
    await refresh.quiet();
    toast.success(`Cancelled order #${orderNumber} & freed Table ${table.name}.`);
  } catch (error) {
    console.error('[TablesScreen] Cancel & free failed:', error);
    toast.error(`Could not free Table ${table.name}.`);
  }
}

/**
 * "Free Table": frees at once when nothing live sits there, asks before cancelling a live order,
 * and for a table the service does not know frees it only when no live order names it.
 */
export async function freeTableFromFloor(table: Table, liveOrders: readonly Order[], refresh: FloorRefreshes): Promise<void> {
  try {
    const outcome = await tableService.freeTable(table.id, { cancelLiveOrders: false });
    if (outcome.freed) {
      await refresh.quiet();
      toast.success(`Table ${table.name} is now free.`);
      return;
    }
    const blocking = outcome.blockingLiveOrder;
    if (blocking) {
      const confirm = 'Cancel & Free Table';
      showCustomAlert(
        `Free Table ${table.name}?`,
        `Active Order #${blocking.orderNumber} (₹${Math.round(blocking.totalAmount)}) is currently linked to this table. Cancel it and free ${table.name}?`,
        [
          { text: 'Keep Active', style: 'cancel' },
          {
            text: confirm,
            style: 'destructive',
            onPress: () => void cancelAndFree(table, blocking.orderNumber, refresh),
          },
        ],
        'warning',
      );
      focusAlertButton(confirm);
      return;
    }
  } catch (error) {
    console.error('[TablesScreen] freeTable quick path failed, falling back:', error);
  }

  const onTable = findLiveOrderOnTable(liveOrders, table);
  if (onTable) {
    toast.info(`Active order #${onTable.orderNumber} found on Table ${table.name}.`);
    return;
  }
  try {
    await tableService.updateTableStatus(table.id, 'EMPTY');
    await refresh.full();
    toast.success(`Table ${table.name} is now available.`);
  } catch (error) {
    console.error('[TablesScreen] Could not mark the table available:', error);
    toast.error(`Could not free Table ${table.name}.`);
  }
}

export async function printTakeawayKot(order: Order): Promise<void> {
  try {
    if (await printOrderKot(order)) toast.success(`KOT printed for Takeaway #${hubOrderLabel(order)}!`);
  } catch (error) {
    console.error('KOT print failed:', error);
  }
}

export function askCancelTakeaway(order: Order, refresh: FloorRefreshes): void {
  const confirm = 'Yes, Cancel';
  showCustomAlert(
    'Cancel Takeaway Order?',
    `Are you sure you want to cancel Takeaway #${hubOrderLabel(order)}?`,
    [
      { text: 'No', style: 'cancel' },
      {
        text: confirm,
        style: 'destructive',
        onPress: () => {
          void (async () => {
            if (!(await authorizeOrderCancel(`#${hubOrderLabel(order)}`))) return;
            try {
              await orderService.updateStatus(order.id, 'CANCELLED');
              await refresh.full();
            } catch (error) {
              console.error('[TablesScreen] Cancel takeaway failed:', error);
            }
          })();
        },
      },
    ],
    'warning',
  );
  focusAlertButton(confirm);
}
