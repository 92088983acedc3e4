import { afterEach, describe, expect, it } from 'vitest';
import {
  getInventoryReadRestaurantId,
  getInventoryWriteRestaurantId,
  inventoryRestaurantClause,
  newStockTakeId,
  newStockTakeItemId,
  newTransactionId,
  toLowStockEntry,
  toStockItem,
} from './inventoryRecords';
import {
  deletedOrderReversalNote,
  OPENING_STOCK_NOTE,
  partialReversalNote,
  readReversalSource,
  reversalSourceNote,
  stockTakeNote,
  TRANSACTION_SIGNS,
  transferNote,
} from './stockMovements';

afterEach(() => localStorage.clear());

describe('stock item shape', () => {
  it('fills defaults, flags low stock at the threshold and leaves out empty or zero optional fields', () => {
    const item = toStockItem({
      id: 'i1',
      name: 'Flour',
      unit: 'kg',
      current_stock: 5,
      min_stock_level: 5,
      cost_per_unit: null,
      category: null,
      is_active: 1,
      updated_at: 1700000000000,
      barcode: '',
      expiry_date: 0,
      max_stock_level: 20,
      reorder_quantity: null,
      supplier_id: 'sup1',
      supplier_name: '',
      supplier_phone: '98450',
    });
    expect(item).toEqual({
      id: 'i1',
      name: 'Flour',
      unit: 'kg',
      currentStock: 5,
      minStockLevel: 5,
      costPerUnit: 0,
      category: 'general',
      isActive: true,
      isLowStock: true,
      updatedAt: 1700000000000,
      maxStockLevel: 20,
      supplierId: 'sup1',
      supplierPhone: '98450',
    });
    expect(toLowStockEntry(item)).toEqual({ inventoryItemId: 'i1', name: 'Flour', currentStock: 5, minStockLevel: 5, unit: 'kg' });
  });

  it.each([
    [{ current_stock: 5.01, min_stock_level: 5 }, false],
    [{ current_stock: -1 }, true],
    [{ current_stock: null, min_stock_level: null }, true],
  ])('%o is low: %s', (row, low) => {
    expect(toStockItem({ id: 'x', name: 'x', unit: 'pcs', ...row }).isLowStock).toBe(low);
  });

  it('counts only 1 or true as active and takes the current time when the row has none', () => {
    const before = Date.now();
    const item = toStockItem({ id: 'x', name: 'x', unit: 'pcs', is_active: 0 });
    expect(item.isActive).toBe(false);
    expect(item.updatedAt).toBeGreaterThanOrEqual(before);
    expect(toStockItem({ id: 'x', name: 'x', unit: 'pcs', is_active: true }).isActive).toBe(true);
  });
});

describe('restaurant rules', () => {
  it.each([
    [{ 'auth.restaurant_id': ' r_auth ', 'restaurant.id': 'r_local' }, 'r_auth'],
    [{ 'auth.restaurant_id': '  ', 'restaurant.id': 'r_local ' }, 'r_local'],
    [{ 'restaurant.id': 'r_local' }, 'r_local'],
    [{ 'auth.restaurant_id': 'restaurant_1700', 'restaurant.id': 'r_local' }, null],
    [{}, null],
  ])('reads with %o filter on %s', (keys, expected) => {
    for (const [key, value] of Object.entries(keys)) localStorage.setItem(key, value);
    expect(getInventoryReadRestaurantId()).toBe(expected);
    expect(inventoryRestaurantClause()).toEqual(
      expected === null ? null : { type: 'where', field: 'restaurant_id', operator: 'eq', value: expected },
    );
  });

  it('writes for the sign-in key first, then the local key, else the empty id', () => {
    expect(getInventoryWriteRestaurantId()).toBe('');
    localStorage.setItem('restaurant.id', 'r_local');
    expect(getInventoryWriteRestaurantId()).toBe('r_local');
    localStorage.setItem('auth.restaurant_id', 'r_auth');
    expect(getInventoryWriteRestaurantId()).toBe('r_auth');
  });
});

describe('prefixed ids', () => {
  it.each([
    ['txn_', newTransactionId],
    ['st_', newStockTakeId],
    ['sti_', newStockTakeItemId],
  ])('%s and 9 base-36 characters, fresh each time', (prefix, make) => {
    const ids = new Set(Array.from({ length: 50 }, make));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(new RegExp(`^${prefix}[0-9a-z]{9}$`));
  });
});

describe('stock movements', () => {
  it('gives every type its sign', () => {
    expect(TRANSACTION_SIGNS).toEqual({
      SALE: 'negative',
      CONSUMPTION: 'negative',
      PURCHASE: 'positive',
      WASTE: 'negative',
      ADJUSTMENT: 'either',
      OPENING_STOCK: 'positive',
      TRANSFER: 'negative',
    });
  });

  it('writes the marked notes and reads back only the reversal source', () => {
    const source = reversalSourceNote('st-42', 'ord-7');
    expect(source).toBe('[REVERSAL_SOURCE:st-42] Cancelled order ord-7');
    expect(partialReversalNote(2, 'm1', 'ord-7')).toBe('[REVERSAL_PARTIAL] Cancelled 2 of menu_item m1 in order ord-7');
    expect(deletedOrderReversalNote('ord-7')).toBe('[REVERSAL] Deleted Order #ord-7 - Restored Stock');
    expect(transferNote('Branch 2', 'weekly')).toBe('Transfer to Branch 2. Note: weekly');
    expect(stockTakeNote('ST-20261213-01', 'night count')).toBe('Stock Take Audit: ST-20261213-01. Note: night count');
    expect(OPENING_STOCK_NOTE).toBe('Initial Opening Stock Entry');

    expect(readReversalSource(source)).toBe('st-42');
    expect(readReversalSource('Note [REVERSAL_SOURCE:a:b] then [REVERSAL_SOURCE:c]')).toBe('a:b');
    for (const other of [partialReversalNote(1, 'm', 'o'), deletedOrderReversalNote('o'), '[REVERSAL_SOURCE:]', null, undefined]) {
      expect(readReversalSource(other)).toBeNull();
    }
  });
});
