// Recipe consumption on the real core: what one consumption writes (ledger, stock, mark and their
// queue rows), the guards against a second consumption, the partial, cancel and delete reversals,
// clamping, failures and retries, the reconciler (which passes over the hub's records of second
// payments), and the command count of one consumption.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useOrderHarness } from '../test/orderFixtures';

vi.mock('../sync/syncStore', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../sync/syncStore')>()),
  scheduleQueueCountRefresh: vi.fn(),
}));

const NAAN = { menuItemId: 'm_naan', quantity: 1 };
const ROTI = { menuItemId: 'm_roti', quantity: 1 };
const SPECIAL = { menuItemId: 'm_special', quantity: 1 };

describe('recipe consumption on the real core', { timeout: 60000 }, () => {
  const h = useOrderHarness();
  const inventory = () => h.modules.inventoryService;
  const stock = async (id: string) => Number((await h.row('inventory_items', id))?.current_stock);
  const ledger = async (orderId = 'o1') =>
    h.rows('SELECT id, inventory_item_id, transaction_type, quantity_delta, note, unit_cost, deleted_at FROM stock_transactions WHERE order_id = ? ORDER BY rowid', [orderId]);
  const queuedOf = async (entityType: string) => (await h.queued()).filter((row) => row.entity_type === entityType);
  const mark = async (orderId = 'o1') => (await h.row('orders', orderId))?.consumption_applied;

  beforeEach(async () => {
    localStorage.removeItem('settings.allowNegativeInventory');
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await h.insert('inventory_items', [
      { id: 'flour', name: 'Flour', unit: 'kg', current_stock: 10, min_stock_level: 1, cost_per_unit: 40, is_active: 1 },
      { id: 'ghee', name: 'Ghee', unit: 'kg', current_stock: 2, min_stock_level: 0, cost_per_unit: 500, is_active: 1 },
    ], { updated_at: 1 });
    await h.insert('consumption_mappings', [
      { id: 'map_naan', menu_item_id: 'm_naan', inventory_item_id: 'flour', quantity_consumed: 100, recipe_unit: 'gm', is_active: 1 },
      { id: 'map_naan_ghee', menu_item_id: 'm_naan', inventory_item_id: 'ghee', quantity_consumed: 0.01, is_active: 1 },
      { id: 'map_roti', menu_item_id: 'm_roti', inventory_item_id: 'flour', quantity_consumed: 150, recipe_unit: 'gm', is_active: 1 },
      { id: 'map_special', menu_item_id: 'm_special', inventory_item_id: '', custom_name: 'Saffron', quantity_consumed: 1, is_active: 1 },
    ], { updated_at: 1 });
    await h.orders([{ id: 'o1', status: 'BILLED' }]);
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  describe('consumeForOrder', () => {
    it('writes one SALE row per recipe and order line, one stock update per item and the mark', async () => {
      await inventory().consumeForOrder('o1', [NAAN, ROTI, SPECIAL]);

      const rows = await ledger();
      expect(rows.map((row) => [row.inventory_item_id, row.transaction_type, row.quantity_delta, row.note, row.unit_cost])).toEqual([
        ['flour', 'SALE', -0.1, '100 gm converted to 0.1000 kg', 40],
        ['ghee', 'SALE', -0.01, null, 500],
        ['flour', 'SALE', -0.15, '150 gm converted to 0.1500 kg', 40],
      ]);
      expect(await stock('flour')).toBeCloseTo(9.75, 9);
      expect(await stock('ghee')).toBeCloseTo(1.99, 9);
      expect(await mark()).toBe(1);

      const items = await queuedOf('inventory_items');
      expect(items.map((row) => [row.entity_id, row.payload.current_stock])).toEqual([
        ['flour', 9.75],
        ['ghee', 1.99],
      ]);
      expect(items[0].payload.notes).toBe('100 gm converted to 0.1000 kg | 150 gm converted to 0.1500 kg');
      expect(items[1].payload).not.toHaveProperty('notes');
      expect((await queuedOf('orders')).map((row) => row.payload)).toEqual([{ consumption_applied: 1 }]);
      const sales = await queuedOf('stock_transactions');
      expect(sales.map((row) => row.entity_id)).toEqual(rows.map((row) => row.id));
      expect(Object.keys(sales[0].payload).sort()).toEqual(
        ['created_at', 'inventory_item_id', 'note', 'order_id', 'quantity_delta', 'transaction_type', 'unit_cost'],
      );
      // One timestamp for everything the call wrote.
      const stamps = await h.rows("SELECT DISTINCT created_at FROM stock_transactions WHERE order_id = 'o1'");
      expect(stamps).toHaveLength(1);
      expect((await h.row('inventory_items', 'flour'))?.updated_at).toBe(stamps[0].created_at);
    });

    it('consumes once: by the mark, then by the SALE rows when the mark was cleared', async () => {
      await inventory().consumeForOrder('o1', [NAAN]);
      const queued = (await h.queued()).length;
      await inventory().consumeForOrder('o1', [NAAN]);
      expect(await h.queued()).toHaveLength(queued);

      await h.core.invoke('db_execute_raw', { sql: "UPDATE orders SET consumption_applied = 0 WHERE id = 'o1'", params: [] });
      await inventory().consumeForOrder('o1', [NAAN]);
      expect(await ledger()).toHaveLength(2);
      expect(await stock('flour')).toBeCloseTo(9.9, 9);
      // Marked again, with its queue row, so the reconciler leaves it.
      expect(await mark()).toBe(1);
      expect((await queuedOf('orders')).map((row) => row.payload)).toEqual([{ consumption_applied: 1 }, { consumption_applied: 1 }]);
    });

    it('two calls started together write one set', async () => {
      await Promise.all([inventory().consumeForOrder('o1', [NAAN, ROTI]), inventory().consumeForOrder('o1', [NAAN, ROTI])]);
      expect(await ledger()).toHaveLength(3);
      expect(await stock('flour')).toBeCloseTo(9.75, 9);
    });

    it('marks an order whose dishes move no stock, and moves nothing for a custom ingredient', async () => {
      await inventory().consumeForOrder('o1', [SPECIAL, { menuItemId: 'm_unknown', quantity: 2 }]);
      expect(await ledger()).toEqual([]);
      expect(await mark()).toBe(1);
      expect((await h.queued()).map((row) => [row.entity_type, row.payload])).toEqual([['orders', { consumption_applied: 1 }]]);
    });

    // The texts carry the stock as computed (0.2 - 0.25 in binary floating point).
    const overdrawn = 0.2 + -0.25;
    const negative = `[NEGATIVE_STOCK] Ghee: 0.2 → ${overdrawn}`;
    const clamped = `[STOCK_CLAMPED] Clamped negative stock for Ghee from ${overdrawn} to 0.`;
    it.each([
      ['clamps overdrawn stock at 0 with both notes', null, 0, [negative, clamped]],
      ['goes below 0 only when allowed', 'true', -0.05, [negative]],
      ['clamps for any other setting', 'TRUE', 0, [negative, clamped]],
    ])('%s', async (_name, setting, expected, notes) => {
      if (setting !== null) localStorage.setItem('settings.allowNegativeInventory', setting);
      await h.core.invoke('db_execute_raw', { sql: "UPDATE inventory_items SET current_stock = 0.2 WHERE id = 'ghee'", params: [] });
      await h.insert('consumption_mappings', [{ id: 'map_halwa', menu_item_id: 'm_halwa', inventory_item_id: 'ghee', quantity_consumed: 250, recipe_unit: 'g', is_active: 1 }], { updated_at: 1 });
      await inventory().consumeForOrder('o1', [{ menuItemId: 'm_halwa', quantity: 1 }]);
      expect(await stock('ghee')).toBeCloseTo(expected, 9);
      const [queued] = await queuedOf('inventory_items');
      expect(String(queued.payload.notes).split(' | ').slice(1)).toEqual(notes);
    });
  });

  describe('failures', () => {
    /** Fails the next `count` batches (inside a write the data bridge sends each command once). */
    const failBatches = (count: number) => {
      let left = count;
      return h.core.failWhere('db_batch', () => left-- > 0, 'Database error: disk busy');
    };

    it('retries a failed attempt and writes one set', async () => {
      const warn = vi.mocked(console.warn);
      failBatches(1);
      await inventory().consumeForOrder('o1', [NAAN]);
      expect(warn).toHaveBeenCalledWith('Retry consuming inventory for order o1. Retries left: 2. Error:', 'Database error: disk busy');
      expect(await ledger()).toHaveLength(2);
      expect(await stock('flour')).toBeCloseTo(9.9, 9);
    });

    it('rejects with the last error after three failed attempts, leaving nothing', async () => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      const stop = failBatches(Infinity);
      await expect(inventory().consumeForOrder('o1', [NAAN])).rejects.toBe('Database error: disk busy');
      stop();
      expect(error).toHaveBeenCalledWith('Failed to consume inventory for order o1 after 3 attempts:', 'Database error: disk busy');
      expect(await ledger()).toEqual([]);
      expect(await stock('flour')).toBe(10);
      expect(await h.queued()).toEqual([]);
    });

    it('rejects for an order it does not have', async () => {
      vi.spyOn(console, 'error').mockImplementation(() => undefined);
      await expect(inventory().consumeForOrder('ghost', [NAAN])).rejects.toThrow('Record not found in orders for id ghost');
    });

    it('hands the low-stock list to the alert, and a failing alert does not fail consumption', async () => {
      const { notificationService } = await import('../shell/kit/notificationService');
      const alert = vi.spyOn(notificationService, 'sendLowStockAlert').mockImplementation(() => undefined);
      await h.core.invoke('db_execute_raw', { sql: "UPDATE inventory_items SET current_stock = 1.05 WHERE id = 'flour'", params: [] });
      await inventory().consumeForOrder('o1', [NAAN]);
      expect(alert).toHaveBeenCalledWith([expect.objectContaining({ inventoryItemId: 'flour', name: 'Flour' })]);

      const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      alert.mockImplementation(() => {
        throw new Error('no notifications');
      });
      await h.orders([{ id: 'o2', status: 'BILLED' }]);
      await expect(inventory().consumeForOrder('o2', [NAAN])).resolves.toBeUndefined();
      expect(error).toHaveBeenCalledWith('Failed to send low stock alert:', expect.any(Error));
      expect(await mark('o2')).toBe(1);
    });
  });

  describe('reversals', () => {
    const adjustments = async (orderId = 'o1') =>
      (await ledger(orderId)).filter((row) => row.transaction_type === 'ADJUSTMENT').map((row) => [row.inventory_item_id, row.quantity_delta, row.note]);

    it('cancel gives back each SALE row once, at its cost, and clears the mark', async () => {
      await inventory().consumeForOrder('o1', [NAAN, ROTI]);
      const sales = await ledger();
      await h.core.invoke('db_execute_raw', { sql: "UPDATE inventory_items SET cost_per_unit = 99 WHERE id = 'flour'", params: [] });
      await inventory().reverseConsumptionForOrder('o1');

      const rows = (await ledger()).filter((row) => row.transaction_type === 'ADJUSTMENT');
      expect(rows.map((row) => [row.quantity_delta, row.note, row.unit_cost])).toEqual(
        sales.map((sale) => [-Number(sale.quantity_delta), `[REVERSAL_SOURCE:${sale.id}] Cancelled order o1`, sale.unit_cost]),
      );
      expect(await stock('flour')).toBeCloseTo(10, 9);
      expect(await stock('ghee')).toBeCloseTo(2, 9);
      expect(await mark()).toBe(0);
      expect((await queuedOf('orders')).map((row) => row.payload)).toEqual([{ consumption_applied: 1 }, { consumption_applied: 0 }]);
      expect((await queuedOf('inventory_items')).slice(2).map((row) => Object.keys(row.payload).sort())).toEqual([
        ['current_stock', 'updated_at'],
        ['current_stock', 'updated_at'],
      ]);

      // A second cancel, a deletion and an unforced consumption afterwards move nothing; the SALE rows stay.
      const queued = await h.queued();
      await inventory().reverseConsumptionForOrder('o1');
      await inventory().reverseConsumeForOrder('o1');
      expect(await h.queued()).toEqual(queued);
      await inventory().consumeForOrder('o1', [NAAN]);
      expect((await ledger()).filter((row) => row.transaction_type === 'SALE' && row.deleted_at === null)).toHaveLength(3);
      expect(await stock('flour')).toBeCloseTo(10, 9);
      expect((await h.queued()).filter((row) => row.entity_type !== 'orders')).toEqual(queued.filter((row) => row.entity_type !== 'orders'));
    });

    it('line edits of a consumed order follow the current recipe, and a later cancel returns only the rest', async () => {
      await inventory().consumeForOrder('o1', [{ menuItemId: 'm_naan', quantity: 3 }]);
      const recipe = await h.rows("SELECT * FROM consumption_mappings WHERE menu_item_id = 'm_naan' AND is_active = 1 ORDER BY id");
      await inventory().reverseItemConsumption('o1', 'm_naan', 1, recipe);
      expect(await adjustments()).toEqual([
        ['flour', 0.1, '[REVERSAL_PARTIAL] Cancelled 1 of menu_item m_naan in order o1'],
        ['ghee', 0.01, '[REVERSAL_PARTIAL] Cancelled 1 of menu_item m_naan in order o1'],
      ]);
      expect(await stock('flour')).toBeCloseTo(9.8, 9);

      await inventory().consumeForOrder('o1', [{ menuItemId: 'm_roti', quantity: 2 }], true);
      expect(await stock('flour')).toBeCloseTo(9.5, 9);

      await inventory().reverseConsumptionForOrder('o1');
      expect((await adjustments()).slice(2).map(([item, amount]) => [item, amount])).toEqual([
        ['flour', 0.2],
        ['ghee', 0.02],
        ['flour', 0.3],
      ]);
      expect(await stock('flour')).toBeCloseTo(10, 9);
      expect(await stock('ghee')).toBeCloseTo(2, 9);
    });

    it('an order whose only line was removed gives back nothing more on cancel', async () => {
      await inventory().consumeForOrder('o1', [ROTI]);
      const recipe = await h.rows("SELECT * FROM consumption_mappings WHERE menu_item_id = 'm_roti'");
      await inventory().reverseItemConsumption('o1', 'm_roti', 1, recipe);
      await inventory().reverseConsumptionForOrder('o1');
      expect(await adjustments()).toHaveLength(1);
      expect(await stock('flour')).toBeCloseTo(10, 9);
    });

    it('edits of an order never consumed move nothing', async () => {
      const recipe = await h.rows("SELECT * FROM consumption_mappings WHERE menu_item_id = 'm_naan'");
      await inventory().reverseItemConsumption('o1', 'm_naan', 1, recipe);
      await inventory().consumeForOrder('o1', [ROTI], true);
      expect(await ledger()).toEqual([]);
      expect(await h.queued()).toEqual([]);
      expect(await stock('flour')).toBe(10);
    });

    it('deletion restores stock, soft-deletes the SALE rows with DELETE rows and keeps the mark', async () => {
      await inventory().consumeForOrder('o1', [NAAN, { menuItemId: 'm_naan', quantity: 2 }]);
      const sales = await ledger();
      await inventory().reverseConsumeForOrder('o1');

      expect(await adjustments()).toEqual([
        ['flour', 0.1, '[REVERSAL] Deleted Order #o1 - Restored Stock'],
        ['ghee', 0.01, '[REVERSAL] Deleted Order #o1 - Restored Stock'],
        ['flour', 0.2, '[REVERSAL] Deleted Order #o1 - Restored Stock'],
        ['ghee', 0.02, '[REVERSAL] Deleted Order #o1 - Restored Stock'],
      ]);
      const after = await h.rows("SELECT id, deleted_at FROM stock_transactions WHERE transaction_type = 'SALE'");
      expect(after.every((row) => Number(row.deleted_at) > 0)).toBe(true);
      const deletes = (await queuedOf('stock_transactions')).filter((row) => row.operation === 'DELETE');
      expect(deletes.map((row) => [row.entity_id, row.payload])).toEqual(sales.map((sale) => [sale.id, { id: sale.id }]));
      // One stock update per item, of the summed amounts.
      expect((await queuedOf('inventory_items')).slice(2).map((row) => row.entity_id)).toEqual(['flour', 'ghee']);
      expect(await stock('flour')).toBeCloseTo(10, 9);
      expect(await mark()).toBe(1);
    });
  });

  describe('reconcilePendingStockConsumption', () => {
    const reconcile = () => inventory().reconcilePendingStockConsumption();

    it('marks orders without lines silently, and marks orders it cannot move so that newer ones get their turn', async () => {
      const old = Date.now() - 3_600_000;
      await h.orders([
        { id: 'o1', status: 'PAID', created_at: old - 2 },
        { id: 'o_empty', status: 'BILLED', created_at: old - 1 },
        ...Array.from({ length: 48 }, (_, i) => ({ id: `o_plain_${i}`, status: 'BILLED', created_at: old + i })),
        { id: 'o_new', status: 'BILLED', created_at: Date.now() },
        { id: 'o_other', status: 'BILLED', restaurant_id: 'rest_other', created_at: old - 5 },
        { id: 'o_active', status: 'ACTIVE', created_at: old - 5 },
      ]);
      // o1 already has its SALE rows (as when it arrived from the cloud with them).
      await h.insert('stock_transactions', [{ id: 'sale_cloud', inventory_item_id: 'flour', transaction_type: 'SALE', quantity_delta: -0.1, order_id: 'o1', created_at: old }]);
      await h.lines([
        { id: 'l1', order_id: 'o1', menu_item_id: 'm_naan' },
        ...Array.from({ length: 48 }, (_, i) => ({ id: `lp_${i}`, order_id: `o_plain_${i}`, menu_item_id: 'm_special' })),
        { id: 'l_new', order_id: 'o_new', menu_item_id: 'm_roti', quantity: 2 },
        { id: 'l_other', order_id: 'o_other', menu_item_id: 'm_roti', restaurant_id: 'rest_other' },
      ]);

      // The 50 oldest: o1, o_empty (not counted) and the 48 plain ones.
      expect(await reconcile()).toBe(49);
      expect(await mark('o_empty')).toBe(1);
      expect((await h.queued()).some((row) => row.entity_id === 'o_empty')).toBe(false);
      expect(await mark('o1')).toBe(1);
      expect(await mark('o_new')).toBe(0);
      expect(await stock('flour')).toBe(10);

      expect(await reconcile()).toBe(1);
      expect(await mark('o_new')).toBe(1);
      expect(await stock('flour')).toBeCloseTo(9.7, 9);
      expect(await reconcile()).toBe(0);
      expect(await mark('o_other')).toBe(0);
      expect(await mark('o_active')).toBe(0);
    });

    it("never consumes for the hub's record of a second payment, by the reconciler or a direct call", async () => {
      // Two cashiers settled o1; the hub's record of the second payment copies its line.
      await h.orders([{ id: 'dup_o1', status: 'PAID', duplicate_of: 'o1', created_at: Date.now() - 3_600_000 }]);
      await h.lines([
        { id: 'l1', order_id: 'o1', menu_item_id: 'm_naan' },
        { id: 'dup_o1_l1', order_id: 'dup_o1', menu_item_id: 'm_naan' },
      ]);
      expect(await reconcile()).toBe(1);
      expect(await reconcile()).toBe(0);
      await inventory().consumeForOrder('dup_o1', [NAAN]);
      await inventory().consumeForOrder('dup_o1', [NAAN], true);

      expect(await stock('flour')).toBeCloseTo(9.9, 9);
      expect(await ledger('dup_o1')).toEqual([]);
      expect(await mark('dup_o1')).toBe(0);
      expect((await h.queued()).filter((row) => row.entity_id === 'dup_o1')).toEqual([]);
    });

    it('consumes a billed order edited before it was ever consumed from its edited lines', async () => {
      await h.lines([{ id: 'l1', order_id: 'o1', menu_item_id: 'm_naan', quantity: 3 }]);
      await h.modules.orderService.syncItems('o1', [{ id: 'l1', menuItemId: 'm_naan', name: 'Naan', price: 100, quantity: 1 }]);
      expect(await ledger()).toEqual([]);
      expect(await reconcile()).toBe(1);
      expect((await ledger()).map((row) => [row.transaction_type, row.quantity_delta])).toEqual([
        ['SALE', -0.1],
        ['SALE', -0.01],
      ]);
      expect(await stock('flour')).toBeCloseTo(9.9, 9);
    });

    it('logs a failing order and goes on; answers 0 when the selection fails', async () => {
      const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      await h.orders([{ id: 'o2', status: 'PAID', created_at: Date.now() }]);
      await h.lines([
        { id: 'l1', order_id: 'o1', menu_item_id: 'm_naan' },
        { id: 'l2', order_id: 'o2', menu_item_id: 'm_naan' },
      ]);
      const stop = h.core.failWhere('db_query', (args) => args.table === 'orders' && JSON.stringify(args).includes('"o1"'));
      expect(await reconcile()).toBe(1);
      stop();
      expect(error).toHaveBeenCalledWith('[InventoryReconciler] Failed to reconcile order o1:', expect.anything());
      expect(await mark('o2')).toBe(1);

      const stopRaw = h.core.failWhere('db_execute_raw', (args) => String(args.sql).startsWith('SELECT id, restaurant_id'));
      expect(await reconcile()).toBe(0);
      stopRaw();
      expect(error).toHaveBeenCalledWith('[InventoryReconciler] Error during pending stock consumption reconciliation:', expect.anything());
    });
  });

  it('one consumption sends as many commands for 40 lines as for 1', async () => {
    const commandsFor = async (orderId: string, count: number) => {
      await h.orders([{ id: orderId, status: 'BILLED' }]);
      h.core.clearCalls();
      await inventory().consumeForOrder(orderId, Array.from({ length: count }, (_, i) => (i % 2 ? NAAN : ROTI)));
      return h.core.calls.map((call) => call.cmd);
    };
    const one = await commandsFor('o_one', 1);
    const forty = await commandsFor('o_forty', 40);
    expect(forty).toEqual(one);
    expect((await ledger('o_forty'))).toHaveLength(60);
  });

  it('the order service retries a failed consumption and then runs the reconciler, consuming once', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await h.lines([{ id: 'l1', order_id: 'o2', menu_item_id: 'm_naan', quantity: 2 }]);
    await h.orders([{ id: 'o2', status: 'ACTIVE', payment_mode: 'CASH', created_at: Date.now() }]);
    // The consumption batch fails for the first call's 3 attempts and the retry's (each sent once
    // inside its write).
    let failures = 6;
    const stop = h.core.failWhere('db_batch', (args) => JSON.stringify(args).includes('"consumption_applied":1') && failures-- > 0);
    vi.useFakeTimers({ toFake: ['setTimeout'], shouldAdvanceTime: true });
    await h.modules.orderService.updateStatus('o2', 'PAID');
    expect(await ledger('o2')).toEqual([]);
    await vi.advanceTimersByTimeAsync(5000);
    await vi.waitFor(async () => expect(await mark('o2')).toBe(1), { timeout: 15000 });
    stop();
    expect(console.error).toHaveBeenCalledWith('[OrderService] CRITICAL: Inventory consumption failed for order o2 (PAID). Triggering reconciler...');
    expect(h.consumptionCalls.map((call) => call.operation)).toEqual(['consumeForOrder', 'consumeForOrder', 'reconcilePendingStockConsumption']);
    expect(await ledger('o2')).toHaveLength(2);
    expect(await stock('flour')).toBeCloseTo(9.8, 9);
  });
});
