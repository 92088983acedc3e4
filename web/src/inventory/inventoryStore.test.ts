// The inventory store against the real core: loading flags, the error rules, the transfer and
// the sign-out reset.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRealCore } from '../test/realCore';
import { inventoryService } from './inventoryService';
import { useInventoryStore } from './inventoryStore';

vi.setConfig({ testTimeout: 20000 });

const RESTAURANT = 'rest_store';
const core = useRealCore();

beforeEach(() => {
  localStorage.setItem('auth.restaurant_id', RESTAURANT);
  localStorage.setItem('restaurant.id', RESTAURANT);
  useInventoryStore.getState().reset();
});

afterEach(() => vi.restoreAllMocks());

let counter = 0;
async function newItem(stock: number, minimum = 0) {
  counter += 1;
  return inventoryService.createOrUpdateItem({
    name: `Store item ${counter}`,
    unit: 'kg',
    currentStock: stock,
    minStockLevel: minimum,
    costPerUnit: 40,
  });
}

async function stockOf(id: string): Promise<number> {
  const [row] = await core.query<{ current_stock: number }>('SELECT current_stock FROM inventory_items WHERE id = ?', [id]);
  return row.current_stock;
}

describe('loads and changes', () => {
  it('raises the flag while loading and keeps the old list with the message when a load fails', async () => {
    const item = await newItem(3);
    const loading = useInventoryStore.getState().loadItems();
    expect(useInventoryStore.getState().isLoading).toBe(true);
    await loading;
    const state = useInventoryStore.getState();
    expect(state.isLoading).toBe(false);
    expect(state.items.map((i) => i.id)).toContain(item.id);

    vi.spyOn(inventoryService, 'getAllItems').mockRejectedValueOnce(new Error('read failed'));
    await expect(useInventoryStore.getState().loadItems()).resolves.toBeUndefined();
    expect(useInventoryStore.getState().error).toBe('read failed');
    expect(useInventoryStore.getState().items.map((i) => i.id)).toContain(item.id);

    useInventoryStore.getState().clearError();
    expect(useInventoryStore.getState().error).toBeNull();
  });

  it('shares one read between loads asked in the same turn; a load asked later reads afresh', async () => {
    const first = await newItem(3);
    const getAll = vi.spyOn(inventoryService, 'getAllItems');
    const store = useInventoryStore.getState();
    await Promise.all([store.loadItems(), store.loadItems()]);
    expect(getAll).toHaveBeenCalledTimes(1);

    const second = await newItem(4);
    await store.loadItems();
    expect(getAll).toHaveBeenCalledTimes(2);
    expect(useInventoryStore.getState().items.map((i) => i.id)).toEqual(expect.arrayContaining([first.id, second.id]));
  });

  it('hands a read begun ahead to the first loads of the opening screens; a change since, or a later load, reads afresh', async () => {
    const item = await newItem(3);
    const getAll = vi.spyOn(inventoryService, 'getAllItems');
    const store = useInventoryStore.getState();

    store.readItemsAhead();
    await new Promise((resolve) => setTimeout(resolve, 0)); // the screens open in a later turn
    await Promise.all([store.loadItems(), store.loadItems()]);
    expect(getAll).toHaveBeenCalledTimes(1);
    expect(useInventoryStore.getState().items.map((i) => i.id)).toContain(item.id);
    await store.loadItems();
    expect(getAll).toHaveBeenCalledTimes(2);

    // A change between the read ahead and the loads: the loads do not take a read sent before it.
    store.readItemsAhead();
    const calls = getAll.mock.calls.length;
    await store.addStock(item.id, 2, 'delivery');
    expect(getAll).toHaveBeenCalledTimes(calls + 1);
    expect(useInventoryStore.getState().items.find((i) => i.id === item.id)?.currentStock).toBe(5);

    // Dropped (the area went before its screens opened): the next load reads afresh.
    const drop = store.readItemsAhead();
    drop();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const before = getAll.mock.calls.length;
    await store.loadItems();
    expect(getAll).toHaveBeenCalledTimes(before + 1);
  });

  it('refuses waste beyond the stock: rejects with the message, sets error, reloads nothing', async () => {
    const item = await newItem(3);
    await useInventoryStore.getState().loadItems();
    const reload = vi.spyOn(useInventoryStore.getState(), 'loadItems');
    const getAll = vi.spyOn(inventoryService, 'getAllItems');

    await expect(useInventoryStore.getState().recordWaste(item.id, 5, 'spoilt')).rejects.toThrow(
      `Insufficient stock for ${item.name}`,
    );
    const state = useInventoryStore.getState();
    expect(state.error).toBe(`Insufficient stock for ${item.name}`);
    expect(state.isLoading).toBe(false);
    expect(await stockOf(item.id)).toBe(3);
    expect(getAll).not.toHaveBeenCalled();
    expect(reload).not.toHaveBeenCalled();
  });

  it('adds stock keeping the cost when none is given, and replaces it when one is', async () => {
    const item = await newItem(2);
    await useInventoryStore.getState().addStock(item.id, 3, 'delivery');
    let stored = useInventoryStore.getState().items.find((i) => i.id === item.id)!;
    expect([stored.currentStock, stored.costPerUnit]).toEqual([5, 40]);

    await useInventoryStore.getState().addStock(item.id, 1, null, 55);
    stored = useInventoryStore.getState().items.find((i) => i.id === item.id)!;
    expect([stored.currentStock, stored.costPerUnit]).toEqual([6, 55]);
  });
});

describe('stock transfer', () => {
  it('allows a transfer beyond the stock, writes a txn_ TRANSFER row and its queue rows', async () => {
    const item = await newItem(3);
    await useInventoryStore.getState().recordStockTransfer(item.id, 5, 'Branch 2');

    expect(await stockOf(item.id)).toBe(-2);
    const [transfer] = await core.query<Record<string, unknown>>(
      "SELECT * FROM stock_transactions WHERE inventory_item_id = ? AND transaction_type = 'TRANSFER'",
      [item.id],
    );
    expect(transfer.id).toMatch(/^txn_[0-9a-z]{9}$/);
    expect(transfer.quantity_delta).toBe(-5);
    expect(transfer.note).toBe('Transfer to Branch 2. Note: ');
    expect(transfer.restaurant_id).toBe(RESTAURANT);

    const queued = await core.query<{ entity_type: string; operation: string; payload: string }>(
      'SELECT entity_type, operation, payload FROM sync_queue WHERE entity_id = ?',
      [transfer.id],
    );
    expect(queued).toHaveLength(1);
    expect(queued[0]).toMatchObject({ entity_type: 'stock_transactions', operation: 'CREATE' });
    expect(JSON.parse(queued[0].payload)).not.toHaveProperty('id');
    expect(useInventoryStore.getState().items.find((i) => i.id === item.id)?.currentStock).toBe(-2);
  });

  it('rejects a missing item with the bridge message and writes nothing', async () => {
    await expect(useInventoryStore.getState().recordStockTransfer('missing-item', 1, 'X', 'n')).rejects.toThrow(
      'Record not found in inventory_items for id missing-item',
    );
    expect(useInventoryStore.getState().error).toBe('Record not found in inventory_items for id missing-item');
  });
});

describe('low stock and sign-out', () => {
  it('stores the low list and hands it to the desktop notification', async () => {
    const low = await newItem(1, 5);
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);

    const list = await useInventoryStore.getState().checkLowStock();
    expect(list.map((entry) => entry.inventoryItemId)).toContain(low.id);
    expect(useInventoryStore.getState().lowStockItems).toEqual(list);
    expect(useInventoryStore.getState().lastCheckedAt).toBeGreaterThan(0);
    const alerts = log.mock.calls.map((call) => String(call[0])).filter((line) => line.startsWith('[Notification Alert]'));
    expect(alerts).toHaveLength(1);
    expect(alerts[0]).toContain(`${low.name}: 1 kg`);
  });

  it('answers [] and stores the message when the check fails', async () => {
    vi.spyOn(inventoryService, 'getLowStockItems').mockRejectedValueOnce(new Error('no db'));
    await expect(useInventoryStore.getState().checkLowStock()).resolves.toEqual([]);
    expect(useInventoryStore.getState().error).toBe('no db');
  });

  it('reset empties every list and sets the report to null', async () => {
    await newItem(1, 5);
    await useInventoryStore.getState().loadItems();
    await useInventoryStore.getState().checkLowStock();
    useInventoryStore.setState({ cogsReport: { totalCOGS: 1, totalRevenue: 2, foodCostPercentage: 50, itemBreakdown: [] }, error: 'x', isPOsLoading: true });

    useInventoryStore.getState().reset();
    const state = useInventoryStore.getState();
    expect(state.items).toEqual([]);
    expect(state.lowStockItems).toEqual([]);
    expect(state.cogsReport).toBeNull();
    expect(state.error).toBeNull();
    expect(state.isPOsLoading).toBe(false);
    expect(state.lastCheckedAt).toBeNull();
  });
});
