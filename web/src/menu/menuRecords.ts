/*
 * The menu as every screen receives it: the record shapes of a category, an item and a price
 * variant, how they are read from their rows, and the one menu name order of every list.
 */
import type { Row } from '../shell/bridge/nativeTypes';

/** One size or portion of a dish with its own price (a half and a full plate). */
export interface PriceVariant {
  name: string;
  price: number;
}

export interface MenuCategory {
  id: string;
  name: string;
  sortOrder: number;
}

export interface MenuItem {
  id: string;
  categoryId: string;
  name: string;
  price: number;
  isVeg: boolean;
  isAvailable: boolean;
  /** Both carry the stored picture (a web address or a data URL); absent when there is none. */
  image?: string;
  imageUrl?: string;
  description?: string;
  priceVariants: PriceVariant[];
}

// One collator for the life of the page: case and accents are ignored, digit runs compare by value.
const menuNameCollator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

/** Sorts in menu name order; the sort is stable, so equal names keep the order they came in. */
export function sortByMenuName<T extends { name?: unknown }>(list: T[]): T[] {
  return list.sort((a, b) => menuNameCollator.compare(String(a.name ?? ''), String(b.name ?? '')));
}

/** A stored variant list: JSON text or a list; anything else reads as no variants. */
export function readPriceVariants(value: unknown): PriceVariant[] {
  if (value === undefined || value === null || value === '') return [];
  let parsed: unknown = value;
  if (typeof value === 'string') {
    try {
      parsed = JSON.parse(value);
    } catch {
      return [];
    }
  }
  return Array.isArray(parsed) ? (parsed as PriceVariant[]) : [];
}

export const isEmpty = (value: unknown) => value === undefined || value === null || value === '';

/** The first present of the picture fields the cloud has used over time, else null. */
export function cloudPicture(record: Record<string, unknown>): string | null {
  for (const key of ['media_url', 'image_url', 'imageUrl', 'image']) {
    if (!isEmpty(record[key])) return String(record[key]);
  }
  return null;
}

/** Two menu names are the same dish or category when these agree. */
export const menuNameKey = (name: unknown): string => String(name ?? '').trim().toLowerCase();

export const isSetFlag = (value: unknown): boolean => value === 1 || value === true;

export function toMenuCategory(row: Row): MenuCategory {
  return { id: String(row.id), name: String(row.name ?? ''), sortOrder: Number(row.sort_order) || 0 };
}

/** The columns `toMenuItem` reads: the only ones a read that draws dishes asks the core for. */
export const MENU_ITEM_COLUMNS = ['id', 'category_id', 'name', 'price', 'is_veg', 'is_available', 'price_variants', 'image_url', 'description'];

export function toMenuItem(row: Row): MenuItem {
  const item: MenuItem = {
    id: String(row.id),
    categoryId: String(row.category_id ?? ''),
    name: String(row.name ?? ''),
    price: Number(row.price) || 0,
    isVeg: isSetFlag(row.is_veg),
    isAvailable: isSetFlag(row.is_available),
    priceVariants: readPriceVariants(row.price_variants),
  };
  if (!isEmpty(row.image_url)) {
    item.image = String(row.image_url);
    item.imageUrl = String(row.image_url);
  }
  if (!isEmpty(row.description)) item.description = String(row.description);
  return item;
}
