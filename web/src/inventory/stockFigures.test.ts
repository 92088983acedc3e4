// The dashboard's figures and filters, the item form's cost and checks, and the bulk import's cost.
import { describe, expect, it } from 'vitest';
import { proposedImportCost, rowsFromMenu } from './bulkCatalog';
import type { StockItem } from './inventoryRecords';
import { computeCostPerUnit, draftFromItem, findDraftProblem, itemFormFromDraft, NEW_ITEM_DRAFT, readExpiryDate } from './itemFormDraft';
import { formatRupees } from './inventoryFormat';
import {
  ALL_CATEGORIES,
  assetWorth,
  categoryChoices,
  FALLBACK_CATEGORIES,
  filterStockItems,
  stockBarPercent,
  withRunningBalance,
} from './stockFigures';

function item(fields: Partial<StockItem> & { name: string }): StockItem {
  const currentStock = fields.currentStock ?? 0;
  const minStockLevel = fields.minStockLevel ?? 0;
  return {
    id: fields.name.toLowerCase(),
    unit: 'kg',
    costPerUnit: 0,
    category: 'general',
    isActive: true,
    updatedAt: 0,
    ...fields,
    currentStock,
    minStockLevel,
    isLowStock: currentStock <= minStockLevel,
  };
}

describe('stock bar', () => {
  it.each([
    [5, 4, 50],
    [20, 4, 100],
    [0, 4, 0],
    [-3, 4, 0],
    [0, 0, 100],
    [-5, 0, 100],
  ])('stock %d with minimum %d fills %d %%', (currentStock, minStockLevel, percent) => {
    expect(stockBarPercent({ currentStock, minStockLevel })).toBe(percent);
  });
});

describe('asset worth', () => {
  it('sums stock × cost and shows it in Indian grouping with at most two decimals', () => {
    const items = [item({ name: 'Paneer', currentStock: 250, costPerUnit: 320 }), item({ name: 'Salt', currentStock: 3, costPerUnit: 12.345 })];
    expect(assetWorth(items)).toBeCloseTo(80037.035);
    expect(formatRupees(assetWorth(items))).toBe('₹80,037.04');
    expect(formatRupees(1234567)).toBe('₹12,34,567');
    expect(formatRupees(assetWorth([]))).toBe('₹0');
  });
});

describe('dashboard filters', () => {
  const items = [
    item({ name: 'Milk', category: 'Dairy', currentStock: 2, minStockLevel: 5 }),
    item({ name: 'Buttermilk', category: 'Dairy', currentStock: 0, minStockLevel: 0 }),
    item({ name: 'Paneer', category: 'Dairy', currentStock: 10, minStockLevel: 2 }),
    item({ name: 'Chicken', category: 'Non-Veg', currentStock: -1, minStockLevel: 3 }),
  ];
  it.each([
    ['', ALL_CATEGORIES, 'all', ['Milk', 'Buttermilk', 'Paneer', 'Chicken']],
    ['MILK', ALL_CATEGORIES, 'all', ['Milk', 'Buttermilk']],
    ['', 'Dairy', 'low', ['Milk', 'Buttermilk']],
    ['', ALL_CATEGORIES, 'out', ['Buttermilk', 'Chicken']],
    ['milk', 'Dairy', 'out', ['Buttermilk']],
    ['butter', 'Non-Veg', 'all', []],
  ] as const)('search "%s", %s, %s', (search, category, stock, names) => {
    expect(filterStockItems(items, { search, category, stock }).map((i) => i.name)).toEqual(names);
  });

  it('offers the sorted categories of the items, or the fixed list when none names one', () => {
    expect(categoryChoices(items)).toEqual(['Dairy', 'Non-Veg']);
    expect(categoryChoices([])).toEqual([...FALLBACK_CATEGORIES]);
    expect(categoryChoices([item({ name: 'x', category: '' })])).toEqual([...FALLBACK_CATEGORIES]);
  });
});

describe('running balance', () => {
  it('runs back from the current stock: the newest row at the stock, older rows less the newer deltas', () => {
    const ledger = withRunningBalance([{ delta: -2 }, { delta: 5 }, { delta: 7 }], 10);
    expect(ledger.map((entry) => entry.balance)).toEqual([10, 12, 7]);
  });
});

describe('item form', () => {
  it.each([
    ['500', '10', 50],
    ['', '10', 0],
    ['abc', '4', 0],
    ['90', '', 90],
    ['90', '0', 90],
    ['90', 'x', 90],
    ['7.5', '2.5', 3],
  ])('amount "%s" for quantity "%s" costs %d per unit', (amount, quantity, cost) => {
    expect(computeCostPerUnit(amount, quantity)).toBe(cost);
  });

  const stored = [item({ name: 'Paneer', barcode: '8901' }), item({ name: 'Milk', barcode: '8902' })];
  it.each([
    [{ name: '   ' }, 'Required', 'Please enter a valid item name.'],
    [{ name: ' ', minStockLevel: '-1' }, 'Required', 'Please enter a valid item name.'],
    [{ minStockLevel: '' }, 'Invalid Level', 'Please enter a valid safety warning level.'],
    [{ minStockLevel: '-1', purchaseAmount: '-5' }, 'Invalid Level', 'Please enter a valid safety warning level.'],
    [{ purchaseAmount: '-5', barcode: '8901' }, 'Invalid Cost', 'Cost per unit cannot be negative.'],
    [{ barcode: ' 8901 ' }, 'Barcode Exists', 'This barcode is already assigned to "Paneer". Please use a unique barcode.'],
  ])('checks %o in order', (fields, title, message) => {
    expect(findDraftProblem({ ...NEW_ITEM_DRAFT, name: 'Ghee', ...fields }, stored)).toEqual({ title, message });
  });

  it("accepts the edited item's own barcode and a fresh one", () => {
    expect(findDraftProblem({ ...NEW_ITEM_DRAFT, name: 'Paneer', barcode: '8901' }, stored, 'paneer')).toBeNull();
    expect(findDraftProblem({ ...NEW_ITEM_DRAFT, name: 'Ghee', barcode: '9999' }, stored)).toBeNull();
  });

  it('reads an expiry "YYYY-MM-DD" as local midnight and drops any other text', () => {
    expect(readExpiryDate('2026-12-20')).toBe(new Date(2026, 11, 20).getTime());
    expect(readExpiryDate('20/12/2026')).toBeUndefined();
    expect(readExpiryDate('')).toBeUndefined();
  });

  it('builds a new item with its opening stock and leaves empty optional fields out', () => {
    const supplier = { id: 'sup-1', name: 'Agro', serverId: null, contactPerson: null, phone: null, email: null, address: null, gstNumber: null, isActive: false, createdAt: 0 };
    const draft = { ...NEW_ITEM_DRAFT, name: '  Ghee ', purchaseAmount: '500', quantityReceived: '10', openingStock: 'x', supplierId: 'sup-1', expiryDate: '2026-12-20' };
    expect(itemFormFromDraft(draft, [supplier])).toEqual({
      name: 'Ghee',
      category: 'Grocery',
      unit: 'kg',
      minStockLevel: 0,
      costPerUnit: 50,
      currentStock: 0,
      barcode: undefined,
      expiryDate: new Date(2026, 11, 20).getTime(),
      maxStockLevel: undefined,
      reorderQuantity: undefined,
      supplierId: 'sup-1',
      supplierName: 'Agro',
      isActive: true,
    });
  });

  it('preloads an edit so that saving it unchanged keeps cost, expiry and reorder quantity, and sends no stock', () => {
    const expiry = new Date(2026, 11, 20).getTime();
    const edited = item({ name: 'Ghee', costPerUnit: 512.5, expiryDate: expiry, reorderQuantity: 8, maxStockLevel: 40, currentStock: 6 });
    const draft = draftFromItem(edited);
    expect(draft).toMatchObject({ purchaseAmount: '512.5', quantityReceived: '1', expiryDate: '2026-12-20', maxStockLevel: '40' });
    const form = itemFormFromDraft(draft, [], edited.id);
    expect(form).toMatchObject({ id: 'ghee', costPerUnit: 512.5, expiryDate: expiry, reorderQuantity: 8, maxStockLevel: 40 });
    expect(form).not.toHaveProperty('currentStock');
  });
});

describe('bulk import from the menu', () => {
  it.each([
    [125, 75],
    [99, 59],
    [0, 0],
    [null, 0],
  ])('a dish priced %s proposes unit cost %d', (price, cost) => {
    expect(proposedImportCost(price)).toBe(cost);
  });

  it('proposes ready-to-sell pieces with minimum 5 and no stock', () => {
    expect(rowsFromMenu([{ name: 'Gulab Jamun', price: 125 }])).toEqual([
      expect.objectContaining({ name: 'Gulab Jamun', category: 'Ready-to-Sell', unit: 'pcs', stock: '0', minimum: '5', unitCost: '75' }),
    ]);
  });
});
