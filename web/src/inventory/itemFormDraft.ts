// The stock item form as typed: its choices and defaults, the cost per unit worked out from a
// purchase, the checks made before saving, and the form the store saves.
import type { InventoryItemForm } from './inventoryService';
import type { StockItem } from './inventoryRecords';
import type { Supplier } from './purchasingService';

export const ITEM_CATEGORIES = [
  'Dairy',
  'Non-Veg',
  'Vegetables',
  'Spices',
  'Grocery',
  'Oils',
  'Beverages',
  'Bakery',
  'Packaging',
  'General',
  'Ready-to-Sell',
] as const;

export const ITEM_UNITS: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'kg', label: 'Kilograms (kg)' },
  { value: 'grams', label: 'Grams (g)' },
  { value: 'ltr', label: 'Liters (ltr)' },
  { value: 'ml', label: 'Milliliters (ml)' },
  { value: 'pcs', label: 'Pieces (pcs)' },
  { value: 'bottles', label: 'Bottles' },
  { value: 'cans', label: 'Cans' },
  { value: 'packet', label: 'Packets' },
  { value: 'box', label: 'Boxes' },
];

/** Every field as the inputs hold it: text. */
export interface ItemDraft {
  name: string;
  category: string;
  unit: string;
  minStockLevel: string;
  purchaseAmount: string;
  quantityReceived: string;
  openingStock: string;
  barcode: string;
  expiryDate: string;
  maxStockLevel: string;
  supplierId: string;
  /** Carried from the edited item; the form has no field for it. */
  reorderQuantity?: number;
}

export const NEW_ITEM_DRAFT: ItemDraft = {
  name: '',
  category: 'Grocery',
  unit: 'kg',
  minStockLevel: '0',
  purchaseAmount: '0',
  quantityReceived: '1',
  openingStock: '0',
  barcode: '',
  expiryDate: '',
  maxStockLevel: '',
  supplierId: '',
};

const twoDigits = (n: number) => String(n).padStart(2, '0');

/**
 * The stored expiry as "YYYY-MM-DD" of the local day. (The day of its UTC form would be the day
 * before east of Greenwich, and every save of the form would move the expiry a day earlier.)
 */
function localDateText(time: number): string {
  const date = new Date(time);
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
}

/** The edited item's values; its cost becomes the amount for a quantity of 1, so it stays unless changed. */
export function draftFromItem(item: StockItem): ItemDraft {
  return {
    name: item.name,
    category: item.category,
    unit: item.unit,
    minStockLevel: String(item.minStockLevel),
    purchaseAmount: String(item.costPerUnit),
    quantityReceived: '1',
    openingStock: '0',
    barcode: item.barcode ?? '',
    expiryDate: item.expiryDate ? localDateText(item.expiryDate) : '',
    maxStockLevel: item.maxStockLevel ? String(item.maxStockLevel) : '',
    supplierId: item.supplierId ?? '',
    reorderQuantity: item.reorderQuantity,
  };
}

/** Amount ÷ quantity; an unreadable amount counts 0, an unreadable or zero quantity counts 1. */
export function computeCostPerUnit(amount: string, quantity: string): number {
  const paid = parseFloat(amount);
  const received = parseFloat(quantity);
  return (Number.isNaN(paid) ? 0 : paid) / (Number.isNaN(received) || received === 0 ? 1 : received);
}

export interface DraftProblem {
  title: string;
  message: string;
}

/** The first failed check in the order the form makes them, or null. */
export function findDraftProblem(draft: ItemDraft, items: readonly StockItem[], editingId?: string): DraftProblem | null {
  if (draft.name.trim() === '') return { title: 'Required', message: 'Please enter a valid item name.' };
  const minimum = parseFloat(draft.minStockLevel);
  if (Number.isNaN(minimum) || minimum < 0) {
    return { title: 'Invalid Level', message: 'Please enter a valid safety warning level.' };
  }
  if (computeCostPerUnit(draft.purchaseAmount, draft.quantityReceived) < 0) {
    return { title: 'Invalid Cost', message: 'Cost per unit cannot be negative.' };
  }
  const barcode = draft.barcode.trim();
  const holder = barcode === '' ? undefined : items.find((item) => item.barcode === barcode && item.id !== editingId);
  if (holder) {
    return {
      title: 'Barcode Exists',
      message: `This barcode is already assigned to "${holder.name}". Please use a unique barcode.`,
    };
  }
  return null;
}

/** "YYYY-MM-DD" as local midnight of that day; any other text is dropped. */
export function readExpiryDate(text: string): number | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!match) return undefined;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3])).getTime();
}

/** A number only when it is above zero: empty and zero fields send nothing, so an edit keeps the stored value. */
function positiveOrAbsent(value: string | number | undefined): number | undefined {
  const n = typeof value === 'number' ? value : parseFloat(value ?? '');
  return Number.isFinite(n) && n !== 0 ? n : undefined;
}

/** What the store saves. Empty optional fields are left out rather than cleared. */
export function itemFormFromDraft(draft: ItemDraft, suppliers: readonly Supplier[], editingId?: string): InventoryItemForm {
  const supplier = suppliers.find((entry) => entry.id === draft.supplierId);
  const barcode = draft.barcode.trim();
  const openingStock = parseFloat(draft.openingStock);
  const form: InventoryItemForm = {
    name: draft.name.trim(),
    category: draft.category,
    unit: draft.unit,
    minStockLevel: parseFloat(draft.minStockLevel),
    costPerUnit: computeCostPerUnit(draft.purchaseAmount, draft.quantityReceived),
    barcode: barcode === '' ? undefined : barcode,
    expiryDate: readExpiryDate(draft.expiryDate),
    maxStockLevel: positiveOrAbsent(draft.maxStockLevel),
    reorderQuantity: positiveOrAbsent(draft.reorderQuantity),
    supplierId: supplier?.id,
    supplierName: supplier?.name,
    isActive: true,
  };
  if (editingId) form.id = editingId;
  else form.currentStock = Number.isNaN(openingStock) ? 0 : openingStock;
  return form;
}
