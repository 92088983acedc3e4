// Stock takes against the real core: the reference and ids, the scopes, counting, applying and
// cancelling, the refusals, a reference collision, the store's wrappers and the discrepancy log.
// Each case signs in to a restaurant of its own, so its takes and items stay apart.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useRealCore } from '../test/realCore';
import { drawStockTakeReferencesInTurn } from '../test/stockTakeReferences';
import { inventoryService, type InventoryItemForm } from './inventoryService';
import { useInventoryStore } from './inventoryStore';
import { stockTakeService } from './stockTakeService';

vi.setConfig({ testTimeout: 30000 });

const core = useRealCore();

drawStockTakeReferencesInTurn();

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

let restaurantCounter = 0;
function signInFresh(): string {
  restaurantCounter += 1;
  const id = `rest_take_${restaurantCounter}`;
  localStorage.setItem('auth.restaurant_id', id);
  localStorage.setItem('restaurant.id', id);
  useInventoryStore.getState().reset();
  return id;
}

const newItem = (form: Partial<InventoryItemForm> & { name: string }) =>
  inventoryService.createOrUpdateItem({ unit: 'kg', costPerUnit: 10, ...form });

type Rows = Record<string, unknown>[];
const takeRow = async (id: string) => (await core.query('SELECT * FROM stock_takes WHERE id = ?', [id]))[0];
const linesOf = (id: string) => core.query('SELECT * FROM stock_take_items WHERE stock_take_id = ? ORDER BY rowid', [id]);
const stockOf = async (itemId: string) =>
  (await core.query<{ current_stock: number }>('SELECT current_stock FROM inventory_items WHERE id = ?', [itemId]))[0].current_stock;
const adjustmentsOf = (itemIds: string[]) =>
  core.query(
    `SELECT * FROM stock_transactions WHERE transaction_type = 'ADJUSTMENT' AND inventory_item_id IN (${itemIds.map(() => '?').join(',')}) ORDER BY rowid`,
    itemIds,
  );
const queueOf = async (entityId: string) =>
  (await core.query<{ entity_type: string; operation: string; payload: string }>(
    'SELECT entity_type, operation, payload FROM sync_queue WHERE entity_id = ? ORDER BY rowid',
    [entityId],
  )).map((row) => ({ ...row, payload: JSON.parse(row.payload) as Record<string, unknown> }));
const exec = (sql: string, params: unknown[]) => core.invoke('db_execute_raw', { sql, params });
const count = async (sql: string) => (await core.query<{ n: number }>(sql))[0].n;

describe('opening a take', () => {
  it('carries the UTC date in its reference: a take opened at 01:00 in Kolkata carries the day before', async () => {
    const restaurant = signInFresh();
    const butter = await newItem({ name: 'Butter', currentStock: 3 });
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-05T01:00:00+05:30'));

    const id = await stockTakeService.createStockTake({ scope: 'FULL', notes: '' });
    const take = await takeRow(id);
    expect(id).toMatch(/^st_[0-9a-z]{9}$/);
    expect(take.reference_no).toMatch(/^ST-\d{8}-\d{3}$/);
    expect(String(take.reference_no).slice(0, 12)).toBe('ST-20260304-');
    expect(take).toMatchObject({
      restaurant_id: restaurant,
      scope: 'FULL',
      scope_filter: null,
      status: 'IN_PROGRESS',
      total_items: 1,
      started_by: 'POS Cashier',
      started_at: Date.parse('2026-03-04T19:30:00Z'),
      notes: null,
    });

    const [line] = await linesOf(id);
    expect(line.id).toMatch(/^sti_[0-9a-z]{9}$/);
    expect(line).toMatchObject({ inventory_item_id: butter.id, system_quantity: 3, physical_quantity: 3, variance: 0, status: 'PENDING' });
    // Queue rows carry the fields but not the id.
    const [takeQueue] = await queueOf(id);
    expect(takeQueue).toMatchObject({ entity_type: 'stock_takes', operation: 'CREATE' });
    expect(takeQueue.payload).not.toHaveProperty('id');
    expect(takeQueue.payload).toMatchObject({ reference_no: take.reference_no, status: 'IN_PROGRESS', total_items: 1 });
    const [lineQueue] = await queueOf(String(line.id));
    expect(lineQueue).toMatchObject({ entity_type: 'stock_take_items', operation: 'CREATE' });
    expect(lineQueue.payload).toMatchObject({ stock_take_id: id, system_quantity: 3, status: 'PENDING' });
  });

  it('picks the items of its scope and never an inactive one', async () => {
    signInFresh();
    const milk = await newItem({ name: 'Milk', category: 'Dairy', currentStock: 4 });
    const curd = await newItem({ name: 'Curd', category: 'Dairy', currentStock: 2 });
    const rice = await newItem({ name: 'Rice', category: 'Grains', currentStock: 9 });
    const ghee = await newItem({ name: 'Ghee', category: 'Dairy', currentStock: 1 });
    await inventoryService.deactivateItem(ghee.id);

    const cases: Array<[Parameters<typeof stockTakeService.createStockTake>[0], string[]]> = [
      [{ scope: 'FULL' }, [curd.id, milk.id, rice.id]],
      [{ scope: 'CATEGORY', scopeFilter: ['Dairy'] }, [curd.id, milk.id]],
      [{ scope: 'CUSTOM', scopeFilter: [rice.id, ghee.id] }, [rice.id]],
      [{ scope: 'CATEGORY' }, [curd.id, milk.id, rice.id]],
    ];
    for (const [input, expected] of cases) {
      const id = await stockTakeService.createStockTake(input);
      const lines = await linesOf(id);
      expect(lines.map((line) => line.inventory_item_id).sort(), JSON.stringify(input)).toEqual([...expected].sort());
      expect((await takeRow(id)).total_items).toBe(expected.length);
    }
    expect((await core.query("SELECT scope_filter FROM stock_takes WHERE scope = 'CUSTOM' AND restaurant_id = ?", [`rest_take_${restaurantCounter}`]))[0].scope_filter).toBe(
      JSON.stringify([rice.id, ghee.id]),
    );
  });

  it('draws another reference when the drawn one is taken, so a second take of the day saves', async () => {
    signInFresh();
    const pepper = await newItem({ name: 'Pepper', currentStock: 2 });
    const random = vi.spyOn(Math, 'random').mockReturnValue(0.25);
    const first = await stockTakeService.createStockTake({ scope: 'FULL' });
    // The next take draws the stored reference twice, then a free one.
    random.mockReturnValueOnce(0.25).mockReturnValueOnce(0.25).mockReturnValue(0.75);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const second = await useInventoryStore.getState().initiateStockTake('FULL', null, 'evening count');

    expect(String((await takeRow(first)).reference_no)).toMatch(/^ST-\d{8}-325$/);
    expect(await takeRow(second)).toMatchObject({ reference_no: expect.stringMatching(/^ST-\d{8}-775$/), notes: 'evening count' });
    expect((await linesOf(second)).map((line) => line.inventory_item_id)).toEqual([pepper.id]);
    expect((await queueOf(second)).map((row) => row.payload.reference_no)).toEqual([(await takeRow(second)).reference_no]);
    expect(warn).toHaveBeenCalledWith(expect.stringMatching(/^\[StockTake\] Reference ST-\d{8}-325 is taken; drawing another\.$/));
    expect(useInventoryStore.getState().error).toBeNull();
  });

  it('fails as a whole when the reference repeats a stored one, deleted ones included', async () => {
    signInFresh();
    await newItem({ name: 'Salt', currentStock: 1 });
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    const first = await stockTakeService.createStockTake({ scope: 'FULL' });
    await exec('UPDATE stock_takes SET deleted_at = 1 WHERE id = ?', [first]);
    expect(await count(`SELECT COUNT(*) AS n FROM stock_takes WHERE deleted_at = 1`)).toBe(1);
    const before = await Promise.all(
      ['stock_takes', 'stock_take_items', 'sync_queue'].map((table) => count(`SELECT COUNT(*) AS n FROM ${table}`)),
    );

    await expect(useInventoryStore.getState().initiateStockTake('FULL', null, 'again')).rejects.toThrow(/UNIQUE/);
    expect(useInventoryStore.getState().error).toMatch(/UNIQUE/);
    const after = await Promise.all(
      ['stock_takes', 'stock_take_items', 'sync_queue'].map((table) => count(`SELECT COUNT(*) AS n FROM ${table}`)),
    );
    expect(after).toEqual(before);
  });
});

describe('counting and closing', () => {
  async function threeItemTake() {
    signInFresh();
    const a = await newItem({ name: 'A Flour', currentStock: 5, costPerUnit: 40 });
    const b = await newItem({ name: 'B Sugar', currentStock: 5, costPerUnit: 30 });
    const c = await newItem({ name: 'C Oil', currentStock: 7, costPerUnit: 120 });
    const id = await stockTakeService.createStockTake({ scope: 'FULL', startedBy: 'Asha' });
    return { id, a, b, c };
  }

  it('keeps the last count of a line and refuses an unknown line', async () => {
    const { id, a } = await threeItemTake();
    await stockTakeService.recordStockTakeCount({ stockTakeId: id, itemId: a.id, physicalQty: 2, note: 'first' });
    await stockTakeService.recordStockTakeCount({ stockTakeId: id, itemId: a.id, physicalQty: 6.5, note: 'recount' });
    const line = (await linesOf(id)).find((row) => row.inventory_item_id === a.id)!;
    expect(line).toMatchObject({ physical_quantity: 6.5, variance: 1.5, variance_value: 60, status: 'COUNTED', note: 'recount' });
    expect(typeof line.counted_at).toBe('number');
    const updates = (await queueOf(String(line.id))).filter((row) => row.operation === 'UPDATE');
    expect(updates.at(-1)!.payload).toEqual({
      physical_quantity: 6.5,
      variance: 1.5,
      variance_value: 60,
      status: 'COUNTED',
      note: 'recount',
      counted_at: line.counted_at,
      updated_at: line.updated_at,
    });

    await expect(stockTakeService.recordStockTakeCount({ stockTakeId: id, itemId: 'no-such-item', physicalQty: 1 })).rejects.toThrow(
      'Stock take item not found',
    );
  });

  it('applies: counts matched, short and excess, sets every stock to its count and writes one ADJUSTMENT per line', async () => {
    const { id, a, b, c } = await threeItemTake();
    await stockTakeService.recordStockTakeCount({ stockTakeId: id, itemId: a.id, physicalQty: 5, note: 'ok' });
    await stockTakeService.recordStockTakeCount({ stockTakeId: id, itemId: b.id, physicalQty: 4 });
    // Sold after the take began: applying puts the uncounted line back to its captured quantity.
    await inventoryService.addStockTransaction({ inventoryItemId: c.id, type: 'ADJUSTMENT', quantityDelta: -2 });
    const { reference_no: reference } = await takeRow(id);

    await stockTakeService.completeStockTake(id, true);
    expect(await takeRow(id)).toMatchObject({
      status: 'COMPLETED',
      matched_count: 2,
      short_count: 1,
      excess_count: 0,
      total_variance_value: -30,
      approved_by: 'Admin Manager',
    });
    expect([await stockOf(a.id), await stockOf(b.id), await stockOf(c.id)]).toEqual([5, 4, 7]);
    const adjustments: Rows = await adjustmentsOf([a.id, b.id, c.id]);
    const fromTake = adjustments.filter((row) => String(row.note).startsWith('Stock Take Audit'));
    expect(fromTake.map((row) => [row.inventory_item_id, row.quantity_delta, row.unit_cost, row.note])).toEqual([
      [a.id, 0, 40, `Stock Take Audit: ${reference}. Note: ok`],
      [b.id, -1, 30, `Stock Take Audit: ${reference}. Note: `],
      [c.id, 0, 120, `Stock Take Audit: ${reference}. Note: `],
    ]);
    expect(fromTake.every((row) => /^txn_[0-9a-z]{9}$/.test(String(row.id)))).toBe(true);
    const [adjustmentQueue] = await queueOf(String(fromTake[1].id));
    expect(adjustmentQueue).toMatchObject({ entity_type: 'stock_transactions', operation: 'CREATE' });
    expect(adjustmentQueue.payload).toMatchObject({ transaction_type: 'ADJUSTMENT', quantity_delta: -1 });
    const takeUpdate = (await queueOf(id)).find((row) => row.operation === 'UPDATE')!;
    expect(takeUpdate.payload).toMatchObject({ status: 'COMPLETED', matched_count: 2, short_count: 1, approved_by: 'Admin Manager' });

    await expect(stockTakeService.completeStockTake(id, false)).rejects.toThrow('Audit is not in progress');
    await expect(stockTakeService.completeStockTake('st_missing00', true)).rejects.toThrow(
      'Stock take audit not found (ID: st_missing00)',
    );
  });

  it('cancels: stores the counters and the variance value but moves no stock', async () => {
    const { id, a, b } = await threeItemTake();
    await stockTakeService.recordStockTakeCount({ stockTakeId: id, itemId: a.id, physicalQty: 8 });
    await stockTakeService.recordStockTakeCount({ stockTakeId: id, itemId: b.id, physicalQty: 1 });

    await stockTakeService.completeStockTake(id, false, 'Ravi');
    expect(await takeRow(id)).toMatchObject({
      status: 'CANCELLED',
      matched_count: 1,
      short_count: 1,
      excess_count: 1,
      total_variance_value: 3 * 40 - 4 * 30,
      approved_by: 'Ravi',
    });
    expect([await stockOf(a.id), await stockOf(b.id)]).toEqual([5, 5]);
    expect((await adjustmentsOf([a.id, b.id])).length).toBe(0);
  });
});

describe('the store over stock takes', () => {
  it('lists takes newest first, loads the active one with names, reloads it after a count and closes as "Manager POS"', async () => {
    signInFresh();
    const paneer = await newItem({ name: 'Paneer', currentStock: 2, costPerUnit: 300 });
    const store = useInventoryStore.getState;
    const older = await store().initiateStockTake('FULL', null, 'weekly');
    await new Promise((resolve) => setTimeout(resolve, 5));
    const newer = await store().initiateStockTake('FULL', null, null);
    expect(store().stockTakes.map((take) => take.id)).toEqual([newer, older]);

    await store().loadActiveStockTakeDetails(newer);
    expect(store().activeStockTake?.id).toBe(newer);
    expect(store().activeStockTakeItems).toEqual([
      expect.objectContaining({ inventoryItemId: paneer.id, itemName: 'Paneer', unit: 'kg', systemQuantity: 2, status: 'PENDING' }),
    ]);
    await store().submitItemCount(newer, paneer.id, 1.5, 'Manual audit count');
    expect(store().activeStockTakeItems[0]).toMatchObject({ physicalQuantity: 1.5, variance: -0.5, varianceValue: -150, status: 'COUNTED' });

    await store().finalizeStockTake(newer, true);
    expect(await takeRow(newer)).toMatchObject({ status: 'COMPLETED', approved_by: 'Manager POS' });
    expect(store().stockTakes[0]).toMatchObject({ id: newer, status: 'COMPLETED' });
    expect(store().items.find((item) => item.id === paneer.id)?.currentStock).toBe(1.5);
    expect(store().isLoading).toBe(false);
  });
});

describe('the discrepancy log', () => {
  it('lists counted lines with a variance, falling back to "ST-Legacy" and "Unknown SKU"', async () => {
    signInFresh();
    const tea = await newItem({ name: 'Tea', unit: 'pkt', currentStock: 10 });
    const jam = await newItem({ name: 'Jam', currentStock: 4 });
    const egg = await newItem({ name: 'Egg', unit: 'pcs', currentStock: 30 });
    const kept = await stockTakeService.createStockTake({ scope: 'FULL' });
    await stockTakeService.recordStockTakeCount({ stockTakeId: kept, itemId: tea.id, physicalQty: 8 });
    await stockTakeService.recordStockTakeCount({ stockTakeId: kept, itemId: jam.id, physicalQty: 4 });
    const gone = await stockTakeService.createStockTake({ scope: 'CUSTOM', scopeFilter: [egg.id] });
    await stockTakeService.recordStockTakeCount({ stockTakeId: gone, itemId: egg.id, physicalQty: 33 });
    const { reference_no: reference } = await takeRow(kept);
    await exec('UPDATE stock_takes SET deleted_at = 1 WHERE id = ?', [gone]);
    await exec('UPDATE inventory_items SET deleted_at = 1 WHERE id = ?', [egg.id]);

    const log = await stockTakeService.getDiscrepancyLog();
    expect(log.map((entry) => [entry.referenceNo, entry.itemName, entry.unit, entry.systemQuantity, entry.physicalQuantity, entry.variance])).toEqual([
      [reference, 'Tea', 'pkt', 10, 8, -2],
      ['ST-Legacy', 'Unknown SKU', 'unit', 30, 33, 3],
    ]);
    expect(log.every((entry) => typeof entry.countedAt === 'number')).toBe(true);
  });
});
