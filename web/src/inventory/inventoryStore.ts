/*
 * The inventory area's state: stock items, low-stock list, suppliers, purchase orders, stock
 * takes, expiring batches and analytics, with the actions screens call.
 *
 * Every action raises its group's loading flag and lowers it when done. A failed load keeps the
 * previous list, stores the message in `error` and resolves; a failed change stores it and
 * rejects, reloading nothing. The store also owns the transfer of stock out of the restaurant.
 */
import { create } from 'zustand';
import { database, inventoryCollection, stockTransactionCollection } from '../shell/bridge/dbBridge';
import { notificationService } from '../shell/kit/notificationService';
import {
  getInventoryWriteRestaurantId,
  newTransactionId,
  toLowStockEntry,
  type LowStockEntry,
  type StockItem,
  type StockTakeRow,
  type StockTakeScope,
} from './inventoryRecords';
import { inventoryAnalyticsService, type COGSReport, type ExpiringBatch, type RunoutForecastLine } from './inventoryAnalyticsService';
import { inventoryService, type InventoryItemForm, type RecipeLineInput } from './inventoryService';
import { createQueueRow, stampChange } from './inventorySyncQueue';
import { numberOr } from './numbers';
import type { PurchaseOrder, PurchaseOrderHeader, PurchaseOrderLine, Supplier, SupplierForm } from './purchasingService';
import { transferNote } from './stockMovements';
import { stockTakeService, type StockTakeLine } from './stockTakeService';
import { messageOf } from '../shell/kit/errorText';
import { registerSignOutReset } from '../session/sessionLinks';

/** The approver recorded when a take is closed from the stock-audit screen. */
export const FINALIZED_BY = 'Manager POS';

export interface InventoryState {
  items: StockItem[];
  lowStockItems: LowStockEntry[];
  suppliers: Supplier[];
  purchaseOrders: PurchaseOrder[];
  isLoading: boolean;
  isSuppliersLoading: boolean;
  isPOsLoading: boolean;
  error: string | null;
  lastCheckedAt: number | null;
  stockTakes: StockTakeRow[];
  activeStockTake: StockTakeRow | null;
  activeStockTakeItems: StockTakeLine[];
  expiringBatches: ExpiringBatch[];
  cogsReport: COGSReport | null;
  runoutForecast: RunoutForecastLine[];

  loadItems: () => Promise<void>;
  /** Reads the item list for screens still being fetched, whose first loads take this read; answers the function that drops it. */
  readItemsAhead: () => () => void;
  checkLowStock: () => Promise<LowStockEntry[]>;
  addStock: (itemId: string, quantity: number, note?: string | null, newCostPerUnit?: number | null) => Promise<void>;
  recordWaste: (itemId: string, quantity: number, reason?: string | null) => Promise<void>;
  recordAdjustment: (itemId: string, delta: number, note?: string | null) => Promise<void>;
  saveItem: (form: InventoryItemForm) => Promise<StockItem>;
  saveMappings: (menuItemId: string, lines: RecipeLineInput[], modifiedBy?: string | null) => Promise<void>;
  deleteItemPermanent: (itemId: string) => Promise<void>;
  recordStockTransfer: (itemId: string, quantity: number, destination: string, note?: string | null) => Promise<void>;

  loadSuppliers: () => Promise<void>;
  saveSupplier: (supplier: SupplierForm) => Promise<void>;
  deactivateSupplier: (id: string) => Promise<void>;
  loadPurchaseOrders: () => Promise<void>;
  createPurchaseOrder: (header: PurchaseOrderHeader, lines: PurchaseOrderLine[]) => Promise<void>;
  receivePOStock: (orderId: string) => Promise<void>;

  loadStockTakes: () => Promise<void>;
  initiateStockTake: (scope: StockTakeScope, scopeFilter?: string[] | null, notes?: string | null) => Promise<string>;
  submitItemCount: (stockTakeId: string, itemId: string, physicalQty: number, note?: string | null) => Promise<void>;
  finalizeStockTake: (stockTakeId: string, apply: boolean) => Promise<void>;
  loadActiveStockTakeDetails: (stockTakeId: string) => Promise<void>;
  loadExpiringBatches: (days?: number) => Promise<void>;
  loadAnalytics: (from: number, to: number) => Promise<void>;

  clearError: () => void;
  /** Every field back to its initial value (the sign-out). */
  reset: () => void;
}

type DataFields = Omit<InventoryState, { [K in keyof InventoryState]: InventoryState[K] extends (...args: never[]) => unknown ? K : never }[keyof InventoryState]>;

const initialState: DataFields = {
  items: [],
  lowStockItems: [],
  suppliers: [],
  purchaseOrders: [],
  isLoading: false,
  isSuppliersLoading: false,
  isPOsLoading: false,
  error: null,
  lastCheckedAt: null,
  stockTakes: [],
  activeStockTake: null,
  activeStockTakeItems: [],
  expiringBatches: [],
  cogsReport: null,
  runoutForecast: [],
};

type LoadingFlag = 'isLoading' | 'isSuppliersLoading' | 'isPOsLoading';

/** The TRANSFER row: four writes of the data bridge in one savepoint, so all or none are stored. */
async function writeStockTransfer(itemId: string, quantity: number, destination: string, note: string | null | undefined) {
  await database.write(async (tx) => {
    const id = newTransactionId();
    const now = Date.now();
    const item = await inventoryCollection.find(itemId);
    // No floor: stock sent away beyond what is held leaves a negative stock to be corrected.
    const newStock = numberOr(item.current_stock, 0) - quantity;
    await item.update((row) => {
      row.current_stock = newStock;
      stampChange(row, now);
    }, tx);
    await createQueueRow('inventory_items', itemId, 'UPDATE', { current_stock: newStock, updated_at: now }, now, tx);

    const restaurantId = getInventoryWriteRestaurantId();
    const transfer = {
      inventory_item_id: itemId,
      transaction_type: 'TRANSFER',
      quantity_delta: -quantity,
      note: transferNote(destination, note ?? ''),
      created_at: now,
      restaurant_id: restaurantId,
      updated_at: now,
    };
    await stockTransactionCollection.create((row) => {
      Object.assign(row, transfer);
      row.id = id;
      row.restaurantId = restaurantId;
      row.createdAt = now;
      row.updatedAt = now;
    }, tx);
    await createQueueRow('stock_transactions', id, 'CREATE', transfer, now, tx);
  });
}

export const useInventoryStore = create<InventoryState>((set, get) => {
  /**
   * The read of the item list asked for in this same turn of the event loop. Callers that ask
   * together (the inventory layout and its dashboard as they open) share it: two reads sent at the
   * same moment could see nothing different, and thousands of items are not read twice. A call in
   * a later turn reads afresh. It resolves true when the list it read is stored.
   */
  let itemsReadThisTurn: Promise<boolean> | null = null;
  /**
   * The read begun ahead for screens still being fetched, with the count of change steps when it
   * was sent. Their first loads take it instead of reading again, unless a change of the store has
   * begun or ended since.
   */
  let itemsReadAhead: { done: Promise<boolean>; changeSteps: number } | null = null;
  let changeSteps = 0;

  /** A load: keeps the old state on failure, stores the message and resolves. */
  async function load(flag: LoadingFlag, work: () => Promise<Partial<DataFields>>, clearError = true): Promise<void> {
    set((clearError ? { [flag]: true, error: null } : { [flag]: true }) as Partial<DataFields>);
    try {
      set(await work());
    } catch (error) {
      set({ error: messageOf(error) });
    } finally {
      set({ [flag]: false } as Partial<DataFields>);
    }
  }

  /** The item list's load; true once the list read is stored. */
  async function readItemList(): Promise<boolean> {
    let stored = false;
    await load('isLoading', async () => {
      const items = await inventoryService.getAllItems();
      stored = true;
      return { items };
    });
    return stored;
  }

  /**
   * The active items at or under their minimum. The area opens by loading the item list and
   * checking low stock together: the check then takes its entries from that one read of every
   * active item instead of reading them all a second time.
   */
  async function readLowStock(): Promise<LowStockEntry[]> {
    if (itemsReadThisTurn && (await itemsReadThisTurn)) {
      return get().items.filter((item) => item.isLowStock).map(toLowStockEntry);
    }
    return inventoryService.getLowStockItems();
  }

  /** A change: stores the message and rethrows on failure, so the screen can show it. */
  async function change<T>(flag: LoadingFlag, work: () => Promise<T>, clearError = true): Promise<T> {
    changeSteps += 1;
    set((clearError ? { [flag]: true, error: null } : { [flag]: true }) as Partial<DataFields>);
    try {
      return await work();
    } catch (error) {
      set({ error: messageOf(error) });
      throw error;
    } finally {
      changeSteps += 1;
      set({ [flag]: false } as Partial<DataFields>);
    }
  }

  return {
    ...initialState,

    loadItems: () => {
      if (!itemsReadThisTurn) {
        const ahead = itemsReadAhead;
        itemsReadAhead = null;
        itemsReadThisTurn = ahead && ahead.changeSteps === changeSteps ? ahead.done : readItemList();
        queueMicrotask(() => (itemsReadThisTurn = null));
      }
      return itemsReadThisTurn.then(() => undefined);
    },

    readItemsAhead: () => {
      const ahead = { done: readItemList(), changeSteps };
      itemsReadAhead = ahead;
      return () => {
        if (itemsReadAhead === ahead) itemsReadAhead = null;
      };
    },

    checkLowStock: async () => {
      set({ isLoading: true, error: null });
      try {
        const list = await readLowStock();
        set({ lowStockItems: list, lastCheckedAt: Date.now() });
        if (list.length > 0) notificationService.sendLowStockAlert(list.map((entry) => ({ ...entry })));
        return list;
      } catch (error) {
        set({ error: messageOf(error) });
        return [];
      } finally {
        set({ isLoading: false });
      }
    },

    addStock: (itemId, quantity, note, newCostPerUnit) =>
      change('isLoading', async () => {
        await inventoryService.addStockTransaction({
          inventoryItemId: itemId,
          type: 'PURCHASE',
          quantityDelta: quantity,
          note,
          newCostPerUnit,
        });
        await get().loadItems();
      }),

    recordWaste: (itemId, quantity, reason) =>
      change('isLoading', async () => {
        await inventoryService.addStockTransaction({ inventoryItemId: itemId, type: 'WASTE', quantityDelta: -quantity, note: reason });
        await get().loadItems();
      }),

    recordAdjustment: (itemId, delta, note) =>
      change('isLoading', async () => {
        await inventoryService.addStockTransaction({ inventoryItemId: itemId, type: 'ADJUSTMENT', quantityDelta: delta, note });
        await get().loadItems();
      }),

    saveItem: (form) =>
      change('isLoading', async () => {
        const item = await inventoryService.createOrUpdateItem(form);
        await get().loadItems();
        return item;
      }),

    saveMappings: (menuItemId, lines, modifiedBy) =>
      change('isLoading', () => inventoryService.saveConsumptionMappings(menuItemId, lines, modifiedBy)),

    deleteItemPermanent: (itemId) =>
      change('isLoading', async () => {
        await inventoryService.deleteItemPermanent(itemId);
        await get().loadItems();
      }),

    recordStockTransfer: (itemId, quantity, destination, note) =>
      change(
        'isLoading',
        async () => {
          await writeStockTransfer(itemId, quantity, destination, note);
          await get().loadItems();
        },
        false,
      ),

    loadSuppliers: () => load('isSuppliersLoading', async () => ({ suppliers: await inventoryService.getAllSuppliers() })),

    saveSupplier: (supplier) =>
      change('isSuppliersLoading', async () => {
        await inventoryService.createOrUpdateSupplier(supplier);
        await get().loadSuppliers();
      }),

    deactivateSupplier: (id) =>
      change('isSuppliersLoading', async () => {
        await inventoryService.deactivateSupplier(id);
        await get().loadSuppliers();
      }),

    loadPurchaseOrders: () =>
      load('isPOsLoading', async () => ({ purchaseOrders: await inventoryService.getAllPurchaseOrders() })),

    createPurchaseOrder: (header, lines) =>
      change('isPOsLoading', async () => {
        await inventoryService.createPurchaseOrder(header, lines);
        await get().loadPurchaseOrders();
      }),

    receivePOStock: (orderId) =>
      change('isPOsLoading', async () => {
        await inventoryService.receivePurchaseOrder(orderId);
        await get().loadPurchaseOrders();
        await get().loadItems();
      }),

    // Stock takes: the take list keeps an earlier error, as do launching and closing a take.
    loadStockTakes: () => load('isLoading', async () => ({ stockTakes: await stockTakeService.getStockTakes() }), false),

    initiateStockTake: (scope, scopeFilter, notes) =>
      change(
        'isLoading',
        async () => {
          const id = await stockTakeService.createStockTake({ scope, scopeFilter, notes });
          await get().loadStockTakes();
          return id;
        },
        false,
      ),

    submitItemCount: (stockTakeId, itemId, physicalQty, note) =>
      change('isLoading', async () => {
        await stockTakeService.recordStockTakeCount({ stockTakeId, itemId, physicalQty, note });
        if (get().activeStockTake?.id === stockTakeId) await get().loadActiveStockTakeDetails(stockTakeId);
      }),

    finalizeStockTake: (stockTakeId, apply) =>
      change(
        'isLoading',
        async () => {
          await stockTakeService.completeStockTake(stockTakeId, apply, FINALIZED_BY);
          await get().loadStockTakes();
          await get().loadItems();
        },
        false,
      ),

    loadActiveStockTakeDetails: (stockTakeId) =>
      load('isLoading', async () => {
        const { stockTake, lines } = await stockTakeService.getStockTakeDetails(stockTakeId);
        return { activeStockTake: stockTake, activeStockTakeItems: lines };
      }),

    loadExpiringBatches: (days = 30) =>
      load('isLoading', async () => ({ expiringBatches: await inventoryAnalyticsService.getExpiringBatches(days) })),

    loadAnalytics: (from, to) =>
      load('isLoading', async () => {
        set({ cogsReport: await inventoryAnalyticsService.getCOGSReport(from, to) });
        return { runoutForecast: await inventoryAnalyticsService.getRunoutForecast() };
      }),

    clearError: () => set({ error: null }),
    reset: () => {
      itemsReadAhead = null;
      set(initialState);
    },
  };
});

registerSignOutReset('inventory', () => useInventoryStore.getState().reset());
