/*
 * The invoice scanner's work outside the screen: shrinking the photo before it is sent, reading
 * the numbers of a scanned line, matching a line to a stock item by its exact name, the unit cost
 * a line would be bought at, and the import that turns the lines into stock purchases.
 *
 * The import writes only through the inventory store (`saveItem`, `addStock`), so every line
 * becomes a PURCHASE row of the stock ledger; each line commits on its own, and a failure stops
 * at that line leaving the earlier ones stored. Scanned names, units and categories are untrusted
 * text: they are stored as bound values and shown as React text.
 */
import { decode, readAsDataUrl } from '../menu/imageCompression';
import type { StockItem } from './inventoryRecords';
import type { InventoryState } from './inventoryStore';
import { roundTo } from './numbers';
import { areUnitsCompatible, convertUnitQuantity } from './units';

/** Pictures within this many pixels a side and bytes go out as they are. */
export const INVOICE_MAX_SIDE = 1400;
export const INVOICE_MAX_BYTES = 350 * 1024;
export const INVOICE_JPEG_QUALITY = 0.82;
/** The smallest quantity a preview divides by, so a zero quantity still shows a price. */
const PREVIEW_MIN_QUANTITY = 0.0001;

export const MATCHED_NOTE = 'Imported from AI Invoice Scanner';
export const CREATED_NOTE = 'Initial import from AI Invoice Scanner';
const DEFAULT_CATEGORY = 'Grocery';
const DEFAULT_UNIT = 'pcs';

// ---- Preparing the photo -----------------------------------------------------------------

/**
 * The size to draw the picture at, or null when the file goes as it is. A wide picture is capped
 * by its width, a tall or square one by its height; a small but heavy picture keeps its size and
 * is only encoded again.
 */
export function invoiceTargetSize(width: number, height: number, bytes: number): { width: number; height: number } | null {
  if (width <= INVOICE_MAX_SIDE && height <= INVOICE_MAX_SIDE && bytes <= INVOICE_MAX_BYTES) return null;
  if (width > height && width > INVOICE_MAX_SIDE) {
    return { width: INVOICE_MAX_SIDE, height: Math.round((height * INVOICE_MAX_SIDE) / width) };
  }
  if (height > INVOICE_MAX_SIDE) {
    return { width: Math.round((width * INVOICE_MAX_SIDE) / height), height: INVOICE_MAX_SIDE };
  }
  return { width, height };
}

const afterComma = (dataUrl: string) => dataUrl.slice(dataUrl.indexOf(',') + 1);

/** The Base64 text (no data-URL prefix) to send; any failure after reading sends the file's own. */
export async function prepareInvoiceImage(file: File): Promise<string> {
  const source = await readAsDataUrl(file, 'Failed to read image file');
  const own = afterComma(source);
  let picture: HTMLImageElement;
  try {
    picture = await decode(source, 'Failed to load image');
  } catch {
    return own;
  }
  const target = invoiceTargetSize(picture.naturalWidth || picture.width, picture.naturalHeight || picture.height, file.size);
  if (target === null) return own;
  try {
    const canvas = document.createElement('canvas');
    canvas.width = target.width;
    canvas.height = target.height;
    const context = canvas.getContext('2d');
    if (!context) return own;
    context.drawImage(picture, 0, 0, target.width, target.height);
    return afterComma(canvas.toDataURL('image/jpeg', INVOICE_JPEG_QUALITY));
  } catch {
    return own;
  }
}

// ---- Reading lines -----------------------------------------------------------------------

/** A scanned line as the reader answers it and the review edits it: numbers may be text. */
export interface InvoiceLine {
  name: string;
  quantity?: unknown;
  unit?: unknown;
  /** The line's total on the invoice, not a price per unit. */
  cost?: unknown;
  category?: unknown;
}

/** A number as it is; any other value with everything but digits, "." and "-" removed. */
export function readLineNumber(value: unknown, fallback: number): number {
  if (typeof value === 'number') return Number.isNaN(value) ? fallback : value;
  const digits = String(value ?? '').replace(/[^0-9.-]/g, '');
  const n = parseFloat(digits);
  return Number.isNaN(n) ? fallback : n;
}

/** The first stock item whose trimmed name equals the line's, ignoring case; no fuzzy matching. */
export function matchStockItem(line: Pick<InvoiceLine, 'name'>, items: readonly StockItem[]): StockItem | undefined {
  const name = String(line.name ?? '').trim().toLowerCase();
  return items.find((item) => item.name.trim().toLowerCase() === name);
}

/** The line's quantity in the item's unit when the two units differ but belong to one family. */
function inItemUnit(quantity: number, lineUnit: string, item: StockItem | undefined): number | null {
  if (!item || item.unit.toLowerCase() === lineUnit.toLowerCase() || !areUnitsCompatible(lineUnit, item.unit)) return null;
  const converted = convertUnitQuantity(quantity, lineUnit, item.unit);
  return converted !== null && converted > 0 ? converted : null;
}

/** The unit cost shown while reviewing: cost ÷ quantity in the item's unit (matched) or the line's. */
export function previewUnitCost(line: InvoiceLine, item: StockItem | undefined): { unitCost: number; unit: string } {
  let quantity = Math.max(readLineNumber(line.quantity, 1), PREVIEW_MIN_QUANTITY);
  const cost = Math.max(readLineNumber(line.cost, 0), 0);
  const unit = String(line.unit ?? '').trim() || DEFAULT_UNIT;
  quantity = inItemUnit(quantity, unit, item) ?? quantity;
  return { unitCost: quantity === 0 ? 0 : cost / quantity, unit: item ? item.unit : unit };
}

// ---- Importing ---------------------------------------------------------------------------

export interface InvoiceImportCounts {
  created: number;
  updated: number;
}

type ImportStore = Pick<InventoryState, 'addStock' | 'saveItem'>;

/**
 * Buys each line's stock in turn: a matched line into its item, an unmatched one into a new item.
 * Matching uses the items as they were when the import began, so two unmatched lines of one name
 * make two items. Rejects at the first failed line; the lines before it stay imported.
 */
export async function importInvoiceLines(
  lines: readonly InvoiceLine[],
  items: readonly StockItem[],
  store: ImportStore,
): Promise<InvoiceImportCounts> {
  const counts: InvoiceImportCounts = { created: 0, updated: 0 };
  for (const line of lines) {
    const name = String(line.name ?? '').trim();
    if (name === '') continue;
    const read = readLineNumber(line.quantity, 1);
    const quantity = read > 0 ? read : 1;
    const cost = Math.max(readLineNumber(line.cost, 0), 0);
    const unit = String(line.unit ?? '').trim().toLowerCase() || DEFAULT_UNIT;
    const item = matchStockItem(line, items);
    if (item) {
      const converted = inItemUnit(quantity, unit, item);
      const stockQuantity = converted === null ? quantity : roundTo(converted, 4) || quantity;
      await store.addStock(item.id, stockQuantity, MATCHED_NOTE, cost / stockQuantity);
      counts.updated += 1;
    } else {
      const unitCost = cost / quantity;
      const category = String(line.category ?? '').trim() || DEFAULT_CATEGORY;
      const created = await store.saveItem({ name, unit, category, minStockLevel: 0, costPerUnit: unitCost, isActive: true });
      await store.addStock(created.id, quantity, CREATED_NOTE, unitCost);
      counts.created += 1;
    }
  }
  return counts;
}

export function importSummary({ created, updated }: InvoiceImportCounts): string {
  return `Successfully imported invoice. Created ${created} new raw materials and added stock to ${updated} existing items.`;
}
