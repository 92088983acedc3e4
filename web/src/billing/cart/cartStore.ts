/*
 * The order being rung up on the billing screen (`activeOrder`), its lines as the cashier edits
 * them (`cart`) and a discount shown before the order carries it.
 *
 * Edits change the cart at once and reach the database through a debounced write-back
 * (`syncCartToOrder` → `orderService.syncItems`): one write per 400 ms pause, never two at the
 * same time, and an answer that arrives after a newer edit is dropped so a slow write never
 * replaces what the cashier typed since. The first action that needs a stored order creates it
 * (`createOrder`, one at a time); every operation that depends on the stored lines flushes
 * pending edits first. Reads the GST rate from the auth store and the GST mode from settings;
 * everything else goes through the order service.
 *
 * The store also keeps where the shown order was opened from (`origin`). When that order is closed
 * elsewhere (settled or cancelled on another terminal, merged into another bill) it is dropped and
 * `returnTo` names the view the cashier goes back to, which the billing screen follows: she is never
 * left on an empty cart as if she had started a new takeaway order.
 */
import { create } from 'zustand';
import { useAuthStore } from '../../session/authStore';
import { calculateGST, getGSTCalculationMode, lineAmount, round2 } from '../../model/gstCalculator';
import { kitchenQuantity } from '../../model/kitchenMarks';
import type { LineInput } from '../orders/orderLines';
import { fetchAndSyncOnlineOrderItems, orderService } from '../orders/orderService';
import type { Order, OrderItem } from '../../model/orderTypes';
import { registerSignOutReset } from '../../session/sessionLinks';
import { connectPrintParticipant } from '../../print/printLinks';
import { FLOOR_PATH, isDeliveryHubOrder, isTakeawayHubOrder, type FloorTab } from '../tables/floorMap';

/** A cart line: an `OrderItem`, with "cart_…" ids until it is written. Lines set by callers may lack fields. */
export type CartLine = Partial<OrderItem> & { id: string };

/** The active order; `billPrintedAt` and `kotPrintedAt` are ISO texts once set here. */
export type ActiveOrder = Omit<Partial<Order>, 'items'> & { id: string; items?: CartLine[] };

/** A view an order is opened from: a route, and on the floor the tab that lists the order. */
export interface CartOrigin {
  path: string;
  tab?: FloorTab;
}

/** The floor's tab that lists the order: its hub for a delivery or takeaway, else the dine-in tables. */
export function floorOriginOf(order: ActiveOrder): CartOrigin {
  const listed = order as Order;
  const tab: FloorTab = isDeliveryHubOrder(listed) ? 'DELIVERY' : isTakeawayHubOrder(listed) ? 'TAKEAWAY' : 'DINE_IN';
  return { path: FLOOR_PATH, tab };
}

export interface MenuItemLike {
  id: string;
  name: string;
  price: number;
}

export interface OrderStoreState {
  activeOrder: ActiveOrder | null;
  cart: CartLine[];
  isLoading: boolean;
  error: string | null;
  localDiscount: number;
  /** Where the shown order was opened from; null when its opener did not say (the floor is then assumed). */
  origin: CartOrigin | null;
  /** Set when the shown order was closed elsewhere and dropped: the view to go back to. */
  returnTo: CartOrigin | null;

  addItem: (menuItem: MenuItemLike, variantName?: string, variantPrice?: number) => void;
  removeItem: (lineId: string) => void;
  updateQuantity: (lineId: string, quantity: number) => void;
  setItemNote: (lineId: string, notes: string) => void;

  syncCartToOrder: (options?: { force?: boolean }) => Promise<void>;
  flushPendingSync: () => Promise<void>;

  createOrder: (
    staffId: string | null | undefined,
    staffName: string | null | undefined,
    tableId: string | null | undefined,
    tableName: string | null | undefined,
    sectionName: string | null | undefined,
    options?: CreateOrderOptions,
  ) => Promise<Order>;
  /** Shows a stored order; `origin` (kept from the shown order when not given) is where it was opened from. */
  loadOrder: (orderId: string, origin?: CartOrigin) => Promise<void>;
  setActiveOrder: (order: ActiveOrder | null, origin?: CartOrigin) => void;
  /** Empties the lines and detaches the order, forgetting where it was opened from. */
  clearCart: () => void;
  /**
   * Drops the shown order when it is `orderId` (closed elsewhere) and sets `returnTo` to where it
   * was opened from; true when it did. Another order shown meanwhile is left as it is.
   */
  leaveClosedOrder: (orderId: string) => boolean;
  /** The screen went back: `returnTo` is done with. */
  returned: () => void;
  /** Every field back to its initial value. */
  reset: () => void;
  /**
   * Reloads the shown order's stored lines, keeping unsaved ones; answers how many dishes the
   * stored lines hold beyond what the cart showed of them (0 when nothing was merged).
   */
  mergeIncomingItems: (orderId: string) => Promise<number>;

  updateOrderStatus: (orderId: string, status: string) => Promise<void>;
  attachCustomer: (orderId: string, customerId: string | null, phone?: string | null) => Promise<void>;
  applyLoyaltyRedemption: (orderId: string, points: number, discountAmount: number) => Promise<void>;
  applyDiscount: (orderId: string, amount: number) => Promise<void>;
  applyCustomDiscount: (orderId: string, value: number, discountType: string, reason: string) => Promise<void>;
  holdOrder: (orderId: string) => Promise<void>;
  recallOrder: (orderId: string, tableId?: string) => Promise<void>;
  changeTable: (orderId: string, newTableId: string, newTableName: string) => Promise<void>;
  splitBill: (orderId: string, lines: Parameters<typeof orderService.splitBill>[1]) => Promise<Order>;

  /** Lines the snapshot names (all lines without one) as sent to the kitchen, up to the snapshot's quantity. */
  markKOTPrinted: (snapshot?: Record<string, number>) => Promise<void>;
  setPaymentMode: (mode: string) => void;

  getSubtotal: () => number;
  getGSTAmount: () => number;
  getTotal: () => number;
}

export interface CreateOrderOptions {
  /**
   * Runs as soon as the new order is committed, before the store shows it (a KOT goes to the
   * printer before the screen redraws). Not called when this call joined a creation already
   * running, nor when the lines joined the table's live order.
   */
  onCommitted?: (order: Order) => void;
}

export const CART_SYNC_DEBOUNCE_MS = 400;

const initialState = { activeOrder: null, cart: [], isLoading: false, error: null, localDiscount: 0, origin: null, returnTo: null };

const amount = (value: unknown) => {
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
};

function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

function newCartLineId(): string {
  return `cart_${Date.now()}_${Math.random().toString(36).slice(2, 7).padEnd(5, '0')}`;
}

/** How many of the line's quantity went to the kitchen already. */
export function printedQuantityOf(line: CartLine): number {
  return kitchenQuantity(line);
}

function withQuantity(line: CartLine, quantity: number): CartLine {
  const printed = printedQuantityOf(line);
  return { ...line, quantity, printedQuantity: printed, kotPrinted: quantity <= printed };
}

function markLine(line: CartLine, snapshot?: Record<string, number>): CartLine {
  const quantity = amount(line.quantity);
  if (!snapshot) return { ...line, kotPrinted: true, printedQuantity: quantity };
  if (!(line.id in snapshot)) return line;
  const printed = Math.min(quantity, amount(snapshot[line.id]));
  return { ...line, kotPrinted: printed >= quantity, printedQuantity: printed };
}

function subtotalOf(lines: unknown): number {
  if (!Array.isArray(lines)) return 0;
  return round2(lines.reduce<number>((sum, line: CartLine) => sum + lineAmount(amount(line?.price), amount(line?.quantity)), 0));
}

function toLineInput(line: CartLine): LineInput {
  return {
    id: line.id,
    menuItemId: line.menuItemId ?? '',
    name: line.name ?? '',
    price: amount(line.price),
    quantity: amount(line.quantity),
    notes: line.notes ?? null,
    kotPrinted: line.kotPrinted ?? false,
    printedQuantity: line.printedQuantity ?? null,
  };
}

const gstRate = () => amount(useAuthStore.getState().gstRate);

/** The store's view of a stored order: its lines become the cart, its discount the local one. */
function orderState(order: Order | ActiveOrder) {
  return { activeOrder: order as ActiveOrder, cart: (order.items ?? []) as CartLine[], localDiscount: amount(order.discountAmount) };
}

/**
 * Dishes the stored lines hold beyond what the cart showed of each line: what was added
 * elsewhere. A copy of a shown line (re-stamped, its server id or kitchen flag set, pulled again)
 * adds none.
 */
function addedElsewhere(stored: readonly CartLine[], shown: readonly CartLine[]): number {
  const had = new Map(shown.map((line) => [line.id, amount(line.quantity)]));
  return stored.reduce((sum, line) => sum + Math.max(0, amount(line.quantity) - (had.get(line.id) ?? 0)), 0);
}

/**
 * The stored lines a write-back made of the cart's unsaved lines, by cart id: for each "cart_" line
 * it sent, the newest stored line of the same dish, name, price and quantity that is none of the
 * lines it sent under their own ids. Read from its answer when a newer edit came meanwhile and the
 * answer is not shown, so the next write-back updates those lines instead of making them again.
 */
function linesMadeOf(sent: readonly CartLine[], stored: readonly CartLine[]): Map<string, string> {
  const taken = new Set(sent.map((line) => line.id));
  const made = new Map<string, string>();
  for (const line of sent) {
    if (!line.id.startsWith('cart_')) continue;
    const twin = [...stored]
      .reverse()
      .find(
        (candidate) =>
          !taken.has(candidate.id) &&
          candidate.menuItemId === line.menuItemId &&
          candidate.name === line.name &&
          amount(candidate.price) === amount(line.price) &&
          amount(candidate.quantity) === amount(line.quantity),
      );
    if (!twin) continue;
    taken.add(twin.id);
    made.set(line.id, twin.id);
  }
  return made;
}

/** The line write does not store the print times: a mark set here stays until the order carries one. */
function keepPrintMarks(order: Order, shown: ActiveOrder): Order {
  return {
    ...order,
    kotPrintedAt: order.kotPrintedAt ?? shown.kotPrintedAt,
    billPrintedAt: order.billPrintedAt ?? shown.billPrintedAt,
  };
}

// The order creation running now (one at a time), until the store shows its order or its failure.
let creation: Promise<Order> | null = null;

export const useOrderStore = create<OrderStoreState>((set, get) => {
  // Write-back machinery, private to the store.
  let debounceTimer: ReturnType<typeof setTimeout> | null = null;
  let chainTail: Promise<void> | null = null;
  let generation = 0;
  let rerunNeeded = false;
  // Lines this cart changed or removed since its last write-back: only those are written, so a
  // second cart on the same order (another tab or terminal) keeps its own lines.
  let changedIds = new Set<string>();
  let removedIds = new Set<string>();
  // Of each stored line whose quantity this cart changed since its last write-back, the quantity it
  // showed before: another terminal's change of it landing meanwhile is not written over unseen.
  let startedFrom = new Map<string, number>();

  /** Notes lines about to change, with the quantity each showed before its first change. */
  function noteChanged(...ids: string[]): void {
    for (const id of ids) {
      changedIds.add(id);
      const line = get().cart.find((shown) => shown.id === id);
      if (line && !id.startsWith('cart_') && !startedFrom.has(id)) startedFrom.set(id, amount(line.quantity));
    }
  }

  function forgetEdits(): void {
    changedIds = new Set();
    removedIds = new Set();
    startedFrom = new Map();
  }

  function noteRemoved(id: string): void {
    changedIds.delete(id);
    removedIds.add(id);
  }

  async function writeBack(): Promise<void> {
    const { activeOrder, cart } = get();
    if (!activeOrder?.id) return;
    const mine = generation;
    const starts = startedFrom;
    const edits = {
      changed: [...changedIds],
      removed: [...removedIds],
      startedFrom: Object.fromEntries([...changedIds].flatMap((id) => (starts.has(id) ? [[id, starts.get(id)!]] : []))),
    };
    forgetEdits();
    try {
      const order = await orderService.syncItems(activeOrder.id, cart.map(toLineInput), edits);
      if (generation !== mine) {
        // A newer edit was requested meanwhile: its cart is written by the next write-back. The
        // lines this one made keep their stored ids there, so that write never makes them twice.
        const made = linesMadeOf(cart, order.items);
        if (made.size > 0) {
          const stored = (id: string) => made.get(id) ?? id;
          changedIds = new Set([...changedIds].map(stored));
          removedIds = new Set([...removedIds].map(stored));
          set((state) => ({ cart: state.cart.map((line) => (made.has(line.id) ? { ...line, id: stored(line.id) } : line)) }));
        }
        rerunNeeded = true;
        return;
      }
      set({ ...orderState(keepPrintMarks(order, activeOrder)), error: null });
    } catch (error) {
      // Not written: the next write-back carries these edits again.
      for (const id of edits.changed) if (!removedIds.has(id)) changedIds.add(id);
      for (const id of edits.removed) if (!changedIds.has(id)) removedIds.add(id);
      for (const [id, quantity] of starts) if (!startedFrom.has(id)) startedFrom.set(id, quantity);
      console.error('[orderStore] syncCartToOrder failed:', error);
      set({ error: messageOf(error, 'Failed to sync cart to order') });
    }
  }

  /** Appends one write-back to the chain: it starts when the previous one has finished. */
  function runWriteBack(): Promise<void> {
    const link = (chainTail ?? Promise.resolve()).then(writeBack);
    chainTail = link;
    void link.then(() => {
      if (chainTail === link) chainTail = null;
    });
    return link;
  }

  function cancelTimer(): boolean {
    if (debounceTimer === null) return false;
    clearTimeout(debounceTimer);
    debounceTimer = null;
    return true;
  }

  function requestSync(): void {
    void get().syncCartToOrder();
  }

  /** Runs a forwarder: clears `error`, stores a failure's message, and rethrows it when asked. */
  async function forward<T>(work: () => Promise<T>, rethrow: boolean): Promise<T | undefined> {
    set({ error: null });
    try {
      return await work();
    } catch (error) {
      set({ error: messageOf(error, 'Unknown error') });
      if (rethrow) throw error;
      return undefined;
    }
  }

  return {
    ...initialState,

    addItem: (menuItem, variantName, variantPrice) => {
      const name = variantName ? `${menuItem.name} (${variantName})` : menuItem.name;
      const price = variantPrice ?? menuItem.price;
      set((state) => {
        const existing = state.cart.find((line) => line.menuItemId === menuItem.id && line.name === name);
        if (existing) {
          noteChanged(existing.id);
          return {
            cart: state.cart.map((line) => (line === existing ? withQuantity(line, amount(line.quantity) + 1) : line)),
          };
        }
        const line: CartLine = {
          id: newCartLineId(),
          menuItemId: menuItem.id,
          name,
          price,
          quantity: 1,
          kotPrinted: false,
          printedQuantity: 0,
        };
        return { cart: [...state.cart, line] };
      });
      requestSync();
    },

    removeItem: (lineId) => {
      noteRemoved(lineId);
      set((state) => ({ cart: state.cart.filter((line) => line.id !== lineId) }));
      requestSync();
    },

    updateQuantity: (lineId, quantity) => {
      if (quantity <= 0) noteRemoved(lineId);
      else noteChanged(lineId);
      set((state) => ({
        cart:
          quantity <= 0
            ? state.cart.filter((line) => line.id !== lineId)
            : state.cart.map((line) => (line.id === lineId ? withQuantity(line, quantity) : line)),
      }));
      requestSync();
    },

    setItemNote: (lineId, notes) => {
      noteChanged(lineId);
      set((state) => ({ cart: state.cart.map((line) => (line.id === lineId ? { ...line, notes } : line)) }));
      requestSync();
    },

    syncCartToOrder: ({ force = false } = {}) => {
      cancelTimer();
      generation += 1;
      if (force) return runWriteBack();
      debounceTimer = setTimeout(() => {
        debounceTimer = null;
        void runWriteBack();
      }, CART_SYNC_DEBOUNCE_MS);
      return Promise.resolve();
    },

    flushPendingSync: async () => {
      const timerWasPending = cancelTimer();
      if (chainTail) await chainTail;
      if (timerWasPending || rerunNeeded) {
        rerunNeeded = false;
        await get().syncCartToOrder({ force: true });
      }
    },

    createOrder: (staffId, staffName, tableId, tableName, sectionName, options = {}) => {
      if (creation) return creation;
      const running = (async () => {
        set({ isLoading: true, error: null });
        try {
          const items = get().cart.map(toLineInput);
          const subtotal = subtotalOf(items);
          const rate = gstRate();
          const mode = getGSTCalculationMode();
          const { gstAmount, total } = calculateGST(subtotal, rate, 0, mode);
          // Without a room the order service takes it from the table record it reads anyway.
          const room = sectionName ?? '';
          const order = await orderService.createOrder({
            items,
            subtotal,
            gstRate: rate,
            gstAmount,
            discountAmount: 0,
            totalAmount: total,
            gstMode: mode,
            staffId,
            staffName,
            tableId,
            tableName,
            sectionName: room,
            onCommitted: options.onCommitted,
          });
          // The stored lines are now the cart: a write-back still waiting would only write them again.
          cancelTimer();
          set({ activeOrder: order as ActiveOrder, cart: order.items, localDiscount: 0, isLoading: false });
          return order;
        } catch (error) {
          console.error('[orderStore] createOrder failed:', error);
          set({ error: messageOf(error, 'Unknown error'), isLoading: false });
          throw error;
        }
      })();
      creation = running;
      const forget = () => {
        if (creation === running) creation = null;
      };
      running.then(forget, forget);
      return running;
    },

    loadOrder: async (orderId, origin) => {
      set({ isLoading: true, error: null });
      try {
        let order = await orderService.getOrder(orderId);
        if (order.items.length === 0) {
          try {
            await fetchAndSyncOnlineOrderItems(orderId);
            order = await orderService.getOrder(orderId);
          } catch (error) {
            console.warn('[orderStore] loadOrder self-healing sync error:', error);
          }
        }
        set((state) => ({ ...orderState(order), isLoading: false, origin: origin ?? state.origin, returnTo: null }));
      } catch (error) {
        set({ error: messageOf(error, 'Unknown error'), isLoading: false });
        throw error;
      }
    },

    setActiveOrder: (order, origin) =>
      set((state) => ({
        ...(order ? orderState(order) : { activeOrder: null, cart: [], localDiscount: 0 }),
        origin: origin ?? state.origin,
        returnTo: null,
      })),

    clearCart: () => {
      forgetEdits();
      set({ cart: [], activeOrder: null, localDiscount: 0, origin: null, returnTo: null });
    },

    leaveClosedOrder: (orderId) => {
      const { activeOrder, origin } = get();
      if (!orderId || activeOrder?.id !== orderId) return false;
      // Edits of a closed order can no longer land: a waiting write-back is dropped, and one
      // under way does not show its answer.
      cancelTimer();
      generation += 1;
      forgetEdits();
      set({ cart: [], activeOrder: null, localDiscount: 0, origin: null, returnTo: origin ?? floorOriginOf(activeOrder) });
      return true;
    },

    returned: () => set({ returnTo: null }),

    reset: () => {
      forgetEdits();
      set(initialState);
    },

    mergeIncomingItems: async (orderId) => {
      const { activeOrder } = get();
      if (!activeOrder || (activeOrder.id && activeOrder.id !== orderId)) return 0;
      try {
        // The cashier's pending edit is written first: read before it lands, the stored lines
        // would put the old quantity back in the cart and the next write-back would store it.
        await get().flushPendingSync();
        const readAt = generation;
        const order = await orderService.getOrder(orderId || activeOrder.id);
        // Edited again while reading: merging now would revert that edit (or drop a line just
        // added). Its own write-back answers with the stored lines, the incoming ones included.
        if (generation !== readAt) return 0;
        // Compared with the cart as it is now: merges of one burst of events answer the
        // dishes once, in the first of them to land.
        const shown = get().cart;
        const unsaved = shown.filter((line) => line.id.startsWith('cart_'));
        const lines: CartLine[] = [...order.items, ...unsaved];
        const subtotal = subtotalOf(lines);
        const rate = gstRate() || amount(order.gstRate);
        const mode = order.gstMode || getGSTCalculationMode();
        const { gstAmount, total } = calculateGST(subtotal, rate, amount(order.discountAmount), mode);
        set({
          activeOrder: { ...order, items: lines, subtotal, gstAmount, totalAmount: total },
          cart: lines,
          localDiscount: amount(order.discountAmount),
        });
        return addedElsewhere(order.items as CartLine[], shown);
      } catch (error) {
        console.error('[orderStore] mergeIncomingItems failed:', error);
        return 0;
      }
    },

    updateOrderStatus: async (orderId, status) => {
      await forward(async () => {
        await get().flushPendingSync();
        await orderService.updateStatus(orderId, status);
        const { activeOrder } = get();
        if (activeOrder) set({ activeOrder: { ...activeOrder, status } });
      }, true);
    },

    attachCustomer: async (orderId, customerId, phone) => {
      await forward(async () => {
        await get().flushPendingSync();
        const order = await orderService.attachCustomer(orderId, customerId, phone);
        set({ activeOrder: order as ActiveOrder });
      }, false);
    },

    applyLoyaltyRedemption: async (orderId, _points, discountAmount) => {
      await get().applyDiscount(orderId, discountAmount);
    },

    applyDiscount: async (orderId, discount) => {
      await forward(async () => {
        await get().flushPendingSync();
        set({ localDiscount: discount });
        const order = await orderService.applyDiscount(orderId, discount);
        set({ activeOrder: order as ActiveOrder, localDiscount: amount(order.discountAmount) });
      }, false);
    },

    applyCustomDiscount: async (orderId, value, discountType, reason) => {
      await forward(async () => {
        await get().flushPendingSync();
        const order = await orderService.applyCustomDiscount(orderId, value, discountType, reason);
        set({ activeOrder: order as ActiveOrder, localDiscount: amount(order.discountAmount) });
      }, true);
    },

    holdOrder: async (orderId) => {
      await forward(async () => {
        await get().flushPendingSync();
        await orderService.holdOrder(orderId);
        set({ activeOrder: null, cart: [], localDiscount: 0, origin: null });
      }, true);
    },

    recallOrder: async (orderId, tableId) => {
      await forward(async () => {
        const order = await orderService.recallOrder(orderId, tableId);
        set(orderState(order));
      }, true);
    },

    changeTable: async (orderId, newTableId, newTableName) => {
      await forward(async () => {
        const order = await orderService.changeTable(orderId, newTableId, newTableName);
        set({ activeOrder: order as ActiveOrder });
      }, true);
    },

    splitBill: async (orderId, lines) => (await forward(() => orderService.splitBill(orderId, lines), true)) as Order,

    markKOTPrinted: async (snapshot) => {
      noteChanged(...get().cart.filter((line) => !snapshot || line.id in snapshot).map((line) => line.id));
      set((state) => ({
        cart: state.cart.map((line) => markLine(line, snapshot)),
        activeOrder: state.activeOrder && {
          ...state.activeOrder,
          items: (state.activeOrder.items ?? []).map((line) => markLine(line, snapshot)),
          kotPrintedAt: new Date().toISOString(),
        },
      }));
      await get().syncCartToOrder({ force: true });
    },

    setPaymentMode: (mode) => {
      const { activeOrder } = get();
      if (activeOrder) set({ activeOrder: { ...activeOrder, paymentMode: mode } });
    },

    getSubtotal: () => subtotalOf(get().cart),

    getGSTAmount: () => totals(get()).gstAmount,

    getTotal: () => totals(get()).total,
  };
});

/** GST and total of the cart with the larger of the two discounts, in the order's mode else the stored one. */
function totals(state: OrderStoreState) {
  const discount = Math.max(amount(state.localDiscount), amount(state.activeOrder?.discountAmount));
  const mode = state.activeOrder?.gstMode || getGSTCalculationMode();
  const result = calculateGST(state.getSubtotal(), gstRate(), discount, mode);
  return { gstAmount: amount(result.gstAmount), total: amount(result.total) };
}

registerSignOutReset('cart', () => useOrderStore.getState().reset());
// The open cart follows what the printer did with its order.
connectPrintParticipant({
  kotPrinted: (orderId, snapshot) => {
    const mark = () => {
      const cart = useOrderStore.getState();
      if (cart.activeOrder?.id === orderId) void cart.markKOTPrinted(snapshot);
    };
    // A KOT sent the moment its order was committed can be out before the store shows that order.
    if (creation) creation.then(mark, mark);
    else mark();
  },
  billPrinted: (orderId, printedAt) => {
    const { activeOrder } = useOrderStore.getState();
    if (activeOrder?.id === orderId) {
      useOrderStore.setState({ activeOrder: { ...activeOrder, billPrintedAt: new Date(printedAt).toISOString() } });
    }
  },
});
