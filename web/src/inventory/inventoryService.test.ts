// The inventory service against the real core: savepoints, batches, scoping and deletion behave
// as shipped. One program serves the file; each case works on items of its own.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { database, inventoryCollection, stockTransactionCollection } from '../shell/bridge/dbBridge';
import { useRealCore } from '../test/realCore';
import { inventoryService, type InventoryItemForm } from './inventoryService';

const RESTAURANT = 'rest_inventory';

// Every case makes dozens of round trips to the program; a busy machine stretches them.
vi.setConfig({ testTimeout: 20000 });

const core = useRealCore();

function signIn(restaurantId = RESTAURANT, authRestaurantId = restaurantId): void {
  localStorage.setItem('auth.restaurant_id', authRestaurantId);
  localStorage.setItem('restaurant.id', restaurantId);
}

beforeEach(() => signIn());

interface QueueRow {
  restaurant_id: string;
  entity_type: string;
  entity_id: string;
  operation: string;
  payload: Record<string, unknown>;
  synced: number;
}

async function queueRows(entityId: string): Promise<QueueRow[]> {
  const rows = await core.query<QueueRow & { payload: string }>(
    'SELECT restaurant_id, entity_type, entity_id, operation, payload, synced FROM sync_queue WHERE entity_id = ? ORDER BY rowid',
    [entityId],
  );
  return rows.map((row) => ({ ...row, payload: JSON.parse(row.payload) }));
}

async function itemRow(id: string) {
  const [row] = await core.query<Record<string, unknown>>('SELECT * FROM inventory_items WHERE id = ?', [id]);
  return row;
}

async function transactionsOf(itemId: string) {
  return core.query<Record<string, unknown>>(
    'SELECT * FROM stock_transactions WHERE inventory_item_id = ? ORDER BY rowid',
    [itemId],
  );
}

let counter = 0;
async function newItem(form: Partial<InventoryItemForm> = {}) {
  counter += 1;
  return inventoryService.createOrUpdateItem({ name: `Item ${counter}`, unit: 'kg', ...form });
}

describe('stock transactions', () => {
  it('lets waste reach zero, refuses more with nothing written, and lets an adjustment go below zero', async () => {
    const item = await newItem({ name: 'Paneer', currentStock: 2, costPerUnit: 300 });
    const queuedBefore = (await queueRows(item.id)).length;

    await inventoryService.addStockTransaction({ inventoryItemId: item.id, type: 'WASTE', quantityDelta: -2, note: 'spoilt' });
    expect((await itemRow(item.id)).current_stock).toBe(0);

    for (const type of ['WASTE', 'CONSUMPTION'] as const) {
      await expect(
        inventoryService.addStockTransaction({ inventoryItemId: item.id, type, quantityDelta: -0.5 }),
      ).rejects.toThrow('Insufficient stock for Paneer');
    }
    await inventoryService.addStockTransaction({ inventoryItemId: item.id, type: 'ADJUSTMENT', quantityDelta: -3, note: '' });

    expect((await itemRow(item.id)).current_stock).toBe(-3);
    const ledger = await transactionsOf(item.id);
    expect(ledger.map((row) => [row.transaction_type, row.quantity_delta, row.note])).toEqual([
      ['OPENING_STOCK', 2, 'Initial Opening Stock Entry'],
      ['WASTE', -2, 'spoilt'],
      ['ADJUSTMENT', -3, null],
    ]);
    // Two movements, two item updates: the refusals queued nothing.
    const itemQueue = (await queueRows(item.id)).slice(queuedBefore);
    expect(itemQueue.map((row) => [row.operation, row.payload.current_stock])).toEqual([
      ['UPDATE', 0],
      ['UPDATE', -3],
    ]);
  });

  it('queues the item change and the movement with exactly their fields', async () => {
    const item = await newItem({ name: 'Rice', currentStock: 10, costPerUnit: 60 });
    await inventoryService.addStockTransaction({
      inventoryItemId: item.id,
      type: 'PURCHASE',
      quantityDelta: 5,
      note: 'market',
      staffId: 'staff_1',
      orderId: 'ord_1',
    });
    const stored = await itemRow(item.id);
    const [movement] = (await transactionsOf(item.id)).filter((row) => row.transaction_type === 'PURCHASE');
    const [itemUpdate] = (await queueRows(item.id)).filter((row) => row.operation === 'UPDATE');

    expect(stored).toMatchObject({ current_stock: 15, cost_per_unit: 60 });
    expect(itemUpdate).toEqual({
      restaurant_id: RESTAURANT,
      entity_type: 'inventory_items',
      entity_id: item.id,
      operation: 'UPDATE',
      payload: { current_stock: 15, updated_at: stored.updated_at },
      synced: 0,
    });
    expect(movement).toMatchObject({ restaurant_id: RESTAURANT, unit_cost: 60, staff_id: 'staff_1', order_id: 'ord_1' });
    expect(await queueRows(String(movement.id))).toEqual([
      {
        restaurant_id: RESTAURANT,
        entity_type: 'stock_transactions',
        entity_id: movement.id,
        operation: 'CREATE',
        payload: {
          inventory_item_id: item.id,
          transaction_type: 'PURCHASE',
          quantity_delta: 5,
          note: 'market',
          staff_id: 'staff_1',
          order_id: 'ord_1',
          unit_cost: 60,
          created_at: movement.created_at,
        },
        synced: 0,
      },
    ]);
  });

  it('replaces the cost with a purchase price and records the old cost without one', async () => {
    const item = await newItem({ costPerUnit: 40 });
    await inventoryService.addStockTransaction({ inventoryItemId: item.id, type: 'PURCHASE', quantityDelta: 4, newCostPerUnit: 55 });
    await inventoryService.addStockTransaction({ inventoryItemId: item.id, type: 'PURCHASE', quantityDelta: 1 });

    expect((await itemRow(item.id)).cost_per_unit).toBe(55);
    expect((await transactionsOf(item.id)).map((row) => row.unit_cost)).toEqual([55, 55]);
    const updates = (await queueRows(item.id)).filter((row) => row.operation === 'UPDATE');
    expect(updates.map((row) => row.payload.cost_per_unit)).toEqual([55, undefined]);
  });

  it('refuses a quantity that is not a number', async () => {
    const item = await newItem({ name: 'Salt', currentStock: 1 });
    await expect(
      inventoryService.addStockTransaction({ inventoryItemId: item.id, type: 'PURCHASE', quantityDelta: 'two' as unknown as number }),
    ).rejects.toThrow('Invalid quantity for Salt');
    expect((await itemRow(item.id)).current_stock).toBe(1);
  });

  it('leaves neither change nor queue row when the batch fails', async () => {
    const item = await newItem({ currentStock: 3 });
    const queuedBefore = await queueRows(item.id);
    // Inside a write the bridge sends a command once: a retry could run outside the write.
    core.failOnce('db_batch');
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    await expect(
      inventoryService.addStockTransaction({ inventoryItemId: item.id, type: 'PURCHASE', quantityDelta: 2 }),
    ).rejects.toBe('Database error: injected failure');

    vi.restoreAllMocks();
    expect((await itemRow(item.id)).current_stock).toBe(3);
    expect(await transactionsOf(item.id)).toHaveLength(1);
    expect(await queueRows(item.id)).toEqual(queuedBefore);
  });

  it.each([
    ['addStockTransaction', () => inventoryService.addStockTransaction({ inventoryItemId: 'nope', type: 'PURCHASE', quantityDelta: 1 })],
    ['deactivateItem', () => inventoryService.deactivateItem('nope')],
    ['an edit', () => inventoryService.createOrUpdateItem({ id: 'nope', name: 'Ghost', unit: 'kg' })],
  ])('%s of an unknown id is refused with the data bridge message', async (_name, run) => {
    await expect(run()).rejects.toThrow('Record not found in inventory_items for id nope');
    expect(await queueRows('nope')).toEqual([]);
  });
});

describe('items', () => {
  it('creates an item with defaults and an opening entry only for stock above zero', async () => {
    const empty = await newItem({ name: '  Cumin ', unit: 'grams' });
    expect(empty).toMatchObject({ name: 'Cumin', unit: 'grams', currentStock: 0, category: 'general', isActive: true, isLowStock: true });
    expect(await transactionsOf(empty.id)).toEqual([]);

    const stocked = await newItem({
      name: 'Milk',
      unit: 'ltr',
      currentStock: 5,
      minStockLevel: 2,
      costPerUnit: 56,
      category: 'Dairy',
      barcode: '8901',
      supplierName: '',
      outletId: 'outlet_9',
    });
    const stored = await itemRow(stocked.id);
    expect(stored).toMatchObject({
      restaurant_id: RESTAURANT,
      name: 'Milk',
      current_stock: 5,
      min_stock_level: 2,
      cost_per_unit: 56,
      category: 'Dairy',
      is_active: 1,
      barcode: '8901',
      supplier_name: null,
      max_stock_level: null,
    });
    expect(stocked).toEqual({
      id: stocked.id,
      name: 'Milk',
      unit: 'ltr',
      currentStock: 5,
      minStockLevel: 2,
      costPerUnit: 56,
      category: 'Dairy',
      isActive: true,
      isLowStock: false,
      updatedAt: stored.updated_at,
      barcode: '8901',
    });

    const [opening] = await transactionsOf(stocked.id);
    expect(opening).toMatchObject({ transaction_type: 'OPENING_STOCK', quantity_delta: 5, unit_cost: 56, note: 'Initial Opening Stock Entry' });
    expect(await queueRows(stocked.id)).toEqual([
      {
        restaurant_id: RESTAURANT,
        entity_type: 'inventory_items',
        entity_id: stocked.id,
        operation: 'CREATE',
        payload: {
          name: 'Milk',
          unit: 'ltr',
          current_stock: 5,
          min_stock_level: 2,
          cost_per_unit: 56,
          category: 'Dairy',
          is_active: true,
          barcode: '8901',
          expiry_date: null,
          max_stock_level: null,
          reorder_quantity: null,
          supplier_id: null,
          supplier_name: null,
          supplier_phone: null,
          updated_at: stored.updated_at,
        },
        synced: 0,
      },
    ]);
    expect((await queueRows(String(opening.id))).map((row) => [row.operation, row.payload])).toEqual([
      [
        'CREATE',
        {
          inventory_item_id: stocked.id,
          transaction_type: 'OPENING_STOCK',
          quantity_delta: 5,
          unit_cost: 56,
          note: 'Initial Opening Stock Entry',
          created_at: opening.created_at,
          restaurant_id: RESTAURANT,
        },
      ],
    ]);
  });

  it('an edit never moves stock and stores only the fields the form carries', async () => {
    const item = await newItem({ name: 'Butter', currentStock: 4, minStockLevel: 1, costPerUnit: 500, category: 'Dairy', barcode: 'B-1' });
    const edited = await inventoryService.createOrUpdateItem({
      id: item.id,
      name: ' Butter (salted) ',
      unit: 'kg',
      currentStock: 99,
      category: '',
      barcode: '',
      supplierName: 'Amul Depot',
      isActive: true,
    });

    const stored = await itemRow(item.id);
    expect(stored).toMatchObject({
      name: 'Butter (salted)',
      current_stock: 4,
      min_stock_level: 1,
      cost_per_unit: 500,
      category: 'Dairy',
      barcode: null,
      supplier_name: 'Amul Depot',
      is_active: 1,
    });
    expect(edited).toMatchObject({ currentStock: 4, supplierName: 'Amul Depot' });
    expect(edited.barcode).toBeUndefined();
    expect(await transactionsOf(item.id)).toHaveLength(1);
    const update = (await queueRows(item.id)).at(-1)!;
    expect(update.operation).toBe('UPDATE');
    expect(update.payload).toEqual({
      name: 'Butter (salted)',
      unit: 'kg',
      current_stock: 4,
      min_stock_level: 1,
      cost_per_unit: 500,
      category: 'Dairy',
      is_active: true,
      barcode: null,
      expiry_date: null,
      max_stock_level: null,
      reorder_quantity: null,
      supplier_id: null,
      supplier_name: 'Amul Depot',
      supplier_phone: null,
      updated_at: stored.updated_at,
    });
  });

  it('refuses a form without a name or unit', async () => {
    await expect(inventoryService.createOrUpdateItem({ name: '   ', unit: 'kg' })).rejects.toThrow('Item name is required');
    await expect(inventoryService.createOrUpdateItem({ name: 'Jaggery', unit: '' })).rejects.toThrow('Item unit is required');
  });

  it('deactivates an item out of the lists and queues is_active as a boolean', async () => {
    const item = await newItem({ name: 'Old Stock', currentStock: 0, minStockLevel: 1 });
    await inventoryService.deactivateItem(item.id);

    const stored = await itemRow(item.id);
    expect(stored.is_active).toBe(0);
    expect((await queueRows(item.id)).at(-1)).toMatchObject({
      operation: 'UPDATE',
      payload: { is_active: false, updated_at: stored.updated_at },
    });
    expect((await inventoryService.getAllItems()).map((i) => i.id)).not.toContain(item.id);
    expect((await inventoryService.getLowStockItems()).map((i) => i.inventoryItemId)).not.toContain(item.id);
  });
});

describe('reads', () => {
  it('lists the restaurant active items by name and the low ones at or below their minimum', async () => {
    signIn('rest_reads');
    await newItem({ name: 'Tomato', currentStock: 3, minStockLevel: 3 });
    await newItem({ name: 'Onion', currentStock: 10, minStockLevel: 2 });
    await newItem({ name: 'Garlic', currentStock: 0.5, minStockLevel: 1 });
    signIn('rest_elsewhere');
    await newItem({ name: 'Alien', currentStock: 0, minStockLevel: 5 });

    signIn('rest_reads');
    expect((await inventoryService.getAllItems()).map((i) => i.name)).toEqual(['Garlic', 'Onion', 'Tomato']);
    expect(await inventoryService.getLowStockItems()).toEqual([
      { inventoryItemId: expect.any(String), name: 'Tomato', currentStock: 3, minStockLevel: 3, unit: 'kg' },
      { inventoryItemId: expect.any(String), name: 'Garlic', currentStock: 0.5, minStockLevel: 1, unit: 'kg' },
    ]);
  });

  it('reads by the sign-in key first; a placeholder id leaves the data bridge scope in force', async () => {
    signIn('rest_reads');
    await newItem({ name: 'Chilli' });

    signIn('rest_elsewhere', 'rest_reads');
    expect((await inventoryService.getAllItems()).map((i) => i.name)).toContain('Chilli');

    signIn('rest_reads', 'restaurant_1700000000');
    expect((await inventoryService.getAllItems()).map((i) => i.name)).toContain('Chilli');
    signIn('rest_elsewhere', 'restaurant_1700000000');
    expect((await inventoryService.getAllItems()).map((i) => i.name)).toEqual(['Alien']);
  });
});

describe('recipes', () => {
  const MENU_ITEM = 'menu_masala_dosa';

  async function recipeRows() {
    return core.query<Record<string, unknown>>(
      'SELECT * FROM consumption_mappings WHERE menu_item_id = ? ORDER BY rowid',
      [MENU_ITEM],
    );
  }

  it('replaces the recipe: only the second set stays active, sent as one change with its audit', async () => {
    const rice = await newItem({ name: 'Dosa Batter' });
    const potato = await newItem({ name: 'Potato' });
    const first = [
      { inventoryItemId: rice.id, quantityConsumed: 0.2 },
      { inventoryItemId: potato.id, quantityConsumed: 80, recipeUnit: 'gm' },
    ];
    await inventoryService.saveConsumptionMappings(MENU_ITEM, first);
    const firstRows = await recipeRows();

    const second = [
      { inventoryItemId: rice.id, quantityConsumed: 1, inputMode: 'YIELD:1:5', recipeUnit: 'kg', conversionFactor: 0.2 },
      { customName: 'Chutney', customUnit: 'bowl', customCost: 6, quantityConsumed: 1 },
    ];
    await inventoryService.saveConsumptionMappings(MENU_ITEM, second, 'Chef Anu');

    const rows = await recipeRows();
    expect(rows.map((row) => [row.is_active, row.inventory_item_id, row.quantity_consumed])).toEqual([
      [0, rice.id, 0.2],
      [0, potato.id, 80],
      [1, rice.id, 1],
      [1, null, 1],
    ]);
    expect(rows[2]).toMatchObject({
      restaurant_id: RESTAURANT,
      input_mode: 'YIELD:1:5',
      recipe_unit: 'kg',
      conversion_factor: 0.2,
      last_modified_by: 'Chef Anu',
      custom_name: null,
    });
    expect(rows[3]).toMatchObject({ custom_name: 'Chutney', custom_unit: 'bowl', custom_cost: 6, conversion_factor: 1 });

    const queued = await queueRows(MENU_ITEM);
    expect(queued.map((row) => [row.entity_type, row.operation])).toEqual([
      ['consumption_mappings', 'UPDATE'],
      ['consumption_mapping_audit', 'CREATE'],
      ['consumption_mappings', 'UPDATE'],
      ['consumption_mapping_audit', 'CREATE'],
    ]);
    expect(queued[2].payload).toEqual({
      menu_item_id: MENU_ITEM,
      mappings: [
        {
          inventory_item_id: rice.id,
          quantity_consumed: 1,
          custom_name: null,
          custom_unit: null,
          custom_cost: null,
          input_mode: 'YIELD:1:5',
          recipe_unit: 'kg',
          conversion_factor: 0.2,
          last_modified_by: 'Chef Anu',
        },
        {
          inventory_item_id: null,
          quantity_consumed: 1,
          custom_name: 'Chutney',
          custom_unit: 'bowl',
          custom_cost: 6,
          input_mode: null,
          recipe_unit: null,
          conversion_factor: 1,
          last_modified_by: 'Chef Anu',
        },
      ],
    });
    expect(queued[1].payload).toMatchObject({ changed_by: 'system', old_mappings: [] });
    expect(queued[3].payload).toEqual({
      action: 'RECIPE_UPDATED',
      menu_item_id: MENU_ITEM,
      old_mappings: firstRows.map((row) => ({
        id: row.id,
        inventory_item_id: row.inventory_item_id,
        quantity_consumed: row.quantity_consumed,
        custom_name: null,
        custom_unit: null,
        custom_cost: null,
        input_mode: null,
        recipe_unit: row.recipe_unit,
        conversion_factor: 1,
      })),
      new_mappings: second,
      changed_by: 'Chef Anu',
      changed_at: queued[3].payload.changed_at,
    });
    expect(queued[3].payload.changed_at).toEqual(expect.any(Number));

    // An empty recipe deactivates every line.
    await inventoryService.saveConsumptionMappings(MENU_ITEM, []);
    expect((await recipeRows()).every((row) => row.is_active === 0)).toBe(true);
    expect((await queueRows(MENU_ITEM)).at(-2)!.payload).toEqual({ menu_item_id: MENU_ITEM, mappings: [] });
  });
});

describe('deletion', () => {
  it('deletes the row for good, keeps its ledger and recipe lines, and resolves for a missing item', async () => {
    const item = await newItem({ name: 'Cheese', currentStock: 2 });
    await inventoryService.saveConsumptionMappings('menu_pizza', [{ inventoryItemId: item.id, quantityConsumed: 0.1 }]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    await inventoryService.deleteItemPermanent(item.id);
    await inventoryService.deleteItemPermanent(item.id);
    await inventoryService.deleteItemPermanent('never_there');

    expect(warn).toHaveBeenCalledWith('Item already deleted or not found', expect.anything());
    warn.mockRestore();
    expect(await core.query('SELECT id FROM inventory_items WHERE id = ?', [item.id])).toEqual([]);
    expect(await transactionsOf(item.id)).toHaveLength(1);
    expect(await core.query('SELECT id FROM consumption_mappings WHERE inventory_item_id = ?', [item.id])).toHaveLength(1);
    expect((await queueRows(item.id)).filter((row) => row.operation === 'DELETE')).toEqual([
      { restaurant_id: RESTAURANT, entity_type: 'inventory_items', entity_id: item.id, operation: 'DELETE', payload: { id: item.id }, synced: 0 },
    ]);
  });

  it('reports a deletion the database refuses and keeps the item', async () => {
    const item = await newItem({ name: 'Counted Flour' });
    await database.getCollection('stock_takes').create((row) => {
      row.id = 'st_counted01';
      row.reference_no = 'ST-TEST-1';
      row.scope = 'FULL';
      row.status = 'IN_PROGRESS';
      row.started_at = Date.now();
    });
    await database.getCollection('stock_take_items').create((row) => {
      row.stock_take_id = 'st_counted01';
      row.inventory_item_id = item.id;
      row.status = 'PENDING';
    });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    await expect(inventoryService.deleteItemPermanent(item.id)).rejects.toMatch(/FOREIGN KEY/);

    vi.restoreAllMocks();
    expect(await itemRow(item.id)).toMatchObject({ name: 'Counted Flour' });
    expect((await queueRows(item.id)).filter((row) => row.operation === 'DELETE')).toEqual([]);
  });

  it('cleans up invoice leftovers, counts the selection and goes on past a failing item', async () => {
    signIn('rest_cleanup');
    const names = ['Total Amount', 'GST 5%', 'ab', 'Totally Fresh Cream', 'Paneer', 'Sugar'];
    const ids: Record<string, string> = {};
    for (const name of names) ids[name] = (await newItem({ name })).id;
    await inventoryService.deactivateItem(ids['GST 5%']); // inactive items are cleaned too

    // The first selected item's deletion fails (inside its write it is sent once).
    core.failOnce('db_delete');
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);

    expect(await inventoryService.cleanupJunkInventory()).toBe(4);

    expect(error).toHaveBeenCalledWith(`Failed to permanently destroy item ${ids['Total Amount']}:`, 'Database error: injected failure');
    vi.restoreAllMocks();
    const left = await core.query<{ name: string }>('SELECT name FROM inventory_items WHERE restaurant_id = ? ORDER BY name', ['rest_cleanup']);
    expect(left.map((row) => row.name)).toEqual(['Paneer', 'Sugar', 'Total Amount']);
    for (const name of ['GST 5%', 'ab', 'Totally Fresh Cream']) {
      expect((await queueRows(ids[name])).at(-1)).toMatchObject({ operation: 'DELETE', payload: { id: ids[name] } });
    }
    expect((await queueRows(ids['Total Amount'])).some((row) => row.operation === 'DELETE')).toBe(false);
  });
});

describe('daily summary', () => {
  async function movement(itemId: string, type: string, delta: number, at: Date) {
    await stockTransactionCollection.create((row) => {
      row.inventory_item_id = itemId;
      row.transaction_type = type;
      row.quantity_delta = delta;
      row.created_at = row.createdAt = at.getTime();
    });
  }

  it('sums the absolute quantities per type and item over the local day', async () => {
    signIn('rest_summary');
    const flour = await newItem({ name: 'Flour', unit: 'kg', minStockLevel: 1 });
    const oil = await newItem({ name: 'Oil', unit: 'ltr', currentStock: 8, minStockLevel: 1 });
    const gone = await inventoryCollection.create((row) => {
      row.name = 'Gone';
      row.unit = 'kg';
    });
    await gone.destroyPermanently();

    // Local (Asia/Kolkata) times of 10 March 2026.
    await movement(flour.id, 'SALE', -0.25, new Date(2026, 2, 10, 0, 0, 0, 0));
    await movement(flour.id, 'SALE', -0.5, new Date(2026, 2, 10, 23, 59, 59, 999));
    await movement(flour.id, 'SALE', -9, new Date(2026, 2, 9, 23, 59, 59, 999));
    await movement(flour.id, 'SALE', -9, new Date(2026, 2, 11, 0, 0, 0, 0));
    await movement(flour.id, 'ADJUSTMENT', 2, new Date(2026, 2, 10, 9));
    await movement(flour.id, 'ADJUSTMENT', -1, new Date(2026, 2, 10, 10));
    await movement(oil.id, 'PURCHASE', 4, new Date(2026, 2, 10, 11));
    await movement(oil.id, 'TRANSFER', -1.5, new Date(2026, 2, 10, 12));
    await movement(gone.id, 'WASTE', -0.3, new Date(2026, 2, 10, 13));
    await movement(oil.id, 'CONSUMPTION', -0.5, new Date(2026, 2, 10, 14));
    await movement(oil.id, 'OPENING_STOCK', 8, new Date(2026, 2, 10, 15));

    const day = new Date(2026, 2, 10, 18, 30);
    expect(await inventoryService.getDailySummary(day)).toEqual({
      date: day.toISOString(),
      totalSales: [{ itemId: flour.id, name: 'Flour', quantity: 0.75, unit: 'kg' }],
      totalAdjusted: [{ itemId: flour.id, name: 'Flour', quantity: 3, unit: 'kg' }],
      totalPurchased: [{ itemId: oil.id, name: 'Oil', quantity: 4, unit: 'ltr' }],
      totalTransferred: [{ itemId: oil.id, name: 'Oil', quantity: 1.5, unit: 'ltr' }],
      totalWasted: [{ itemId: gone.id, name: 'Unknown', quantity: 0.3, unit: 'pcs' }],
      totalConsumed: [{ itemId: oil.id, name: 'Oil', quantity: 0.5, unit: 'ltr' }],
      totalOpeningStock: [{ itemId: oil.id, name: 'Oil', quantity: 8, unit: 'ltr' }],
      lowStockItems: [{ inventoryItemId: flour.id, name: 'Flour', currentStock: 0, minStockLevel: 1, unit: 'kg' }],
    });
  });
});
