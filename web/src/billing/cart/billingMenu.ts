/*
 * The billing screen's view of the menu: filtering the grid, an item's size variants and price
 * label, the category icons, the per-item cart counters, the search highlight, the screen's
 * web-storage settings and the short sound played when a dish is added.
 */
import { getAudioContext } from '../../shell/kit/notificationService';
import type { MenuItem, PriceVariant } from '../../menu/menuRecords';
import { readPriceVariants } from '../../menu/menuRecords';
import type { CartLine } from './cartStore';

export type DisplayMode = 'GRID_IMAGE' | 'GRID_CARD' | 'LIST';
export type CategoryPosition = 'vertical' | 'horizontal';
export type CategoryShape = 'pill' | 'circle';

export const DISPLAY_MODE_KEY = 'billing-item-display-mode';
export const CATEGORY_POSITION_KEY = 'pos.category_position';
export const CATEGORY_SHAPE_KEY = 'pos.category_shape';
export const CATEGORY_CONFIG_EVENT = 'pos-category-config-changed';
export const ALL_CATEGORIES = 'ALL';

const DISPLAY_MODES: DisplayMode[] = ['GRID_IMAGE', 'GRID_CARD', 'LIST'];

export function readDisplayMode(): DisplayMode {
  const stored = localStorage.getItem(DISPLAY_MODE_KEY);
  return DISPLAY_MODES.includes(stored as DisplayMode) ? (stored as DisplayMode) : 'GRID_IMAGE';
}

export function readCategoryPosition(): CategoryPosition {
  return localStorage.getItem(CATEGORY_POSITION_KEY) === 'vertical' ? 'vertical' : 'horizontal';
}

export function readCategoryShape(): CategoryShape {
  return localStorage.getItem(CATEGORY_SHAPE_KEY) === 'circle' ? 'circle' : 'pill';
}

/** Writes a category setting and tells every mounted billing screen to read both again. */
export function writeCategoryConfig(key: typeof CATEGORY_POSITION_KEY | typeof CATEGORY_SHAPE_KEY, value: string): void {
  localStorage.setItem(key, value);
  window.dispatchEvent(new Event(CATEGORY_CONFIG_EVENT));
}

/** The item's sizes; a lone "Half" gains "Full" at the item's own price. */
export function itemVariants(item: Pick<MenuItem, 'price'> & { priceVariants?: unknown }): PriceVariant[] {
  const variants = readPriceVariants(item.priceVariants);
  if (variants.length === 1 && String(variants[0]?.name ?? '').toLowerCase() === 'half') {
    return [...variants, { name: 'Full', price: item.price }];
  }
  return variants;
}

const rupees = (value: number) => `₹${Math.round(value)}`;

/** "₹120" or, with several sizes, "₹80-₹120" ("₹80 - ₹120" in the list). */
export function priceLabel(item: Pick<MenuItem, 'price'> & { priceVariants?: unknown }, separator = '-'): string {
  const variants = itemVariants(item);
  if (variants.length > 1) {
    const prices = variants.map((v) => Number(v.price)).filter((p) => Number.isFinite(p));
    if (prices.length > 0) return `${rupees(Math.min(...prices))}${separator}${rupees(Math.max(...prices))}`;
  }
  return rupees(Number(item.price) || 0);
}

/** The strip's label: a range as in the grid, else the price to two decimals. */
export function suggestionPriceLabel(item: Pick<MenuItem, 'price'> & { priceVariants?: unknown }): string {
  return itemVariants(item).length > 1 ? priceLabel(item) : `₹${(Number(item.price) || 0).toFixed(2)}`;
}

export interface MenuFilter {
  vegOnly: boolean;
  search: string;
  categoryId: string;
}

/** Veg first; a search looks across every category; otherwise the chosen category (or all). */
export function filterMenuItems<T extends Pick<MenuItem, 'isVeg' | 'name' | 'categoryId'>>(items: T[], filter: MenuFilter): T[] {
  const term = filter.search.trim().toLowerCase();
  return items.filter((item) => {
    if (filter.vegOnly && !item.isVeg) return false;
    if (term !== '') return item.name.toLowerCase().includes(term);
    return filter.categoryId === ALL_CATEGORIES || filter.categoryId === '' || item.categoryId === filter.categoryId;
  });
}

const CATEGORY_ICONS: Array<[string[], string]> = [
  [['all'], '🍽️'],
  [['bev', 'drink', 'juice', 'can'], '🍹'],
  [['coffee'], '☕'],
  [['tea', 'chai'], '🍵'],
  [['pizza'], '🍕'],
  [['burger'], '🍔'],
  [['chinese', 'noodle', 'momo'], '🥢'],
  [['snack', 'fries', 'starter'], '🍟'],
  [['sweet', 'dessert', 'cake', 'choc'], '🍫'],
  [['biryani', 'rice', 'meal'], '🍛'],
  [['shake', 'smoothie'], '🥤'],
  [['bread', 'roti', 'naan'], '🫓'],
];

export function categoryIcon(name: string): string {
  const lower = name.toLowerCase();
  return CATEGORY_ICONS.find(([words]) => words.some((word) => lower.includes(word)))?.[1] ?? '🍴';
}

/** Quantity in the cart per menu item, sizes of one dish counted together. */
export function cartCounts(cart: CartLine[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const line of cart) {
    if (!line.menuItemId) continue;
    counts.set(line.menuItemId, (counts.get(line.menuItemId) ?? 0) + (Number(line.quantity) || 0));
  }
  return counts;
}

/** The name cut at every case-insensitive occurrence of the term, matches flagged; plain text search. */
export function highlightParts(text: string, term: string): Array<{ text: string; match: boolean }> {
  const needle = term.trim().toLowerCase();
  if (needle === '') return [{ text, match: false }];
  const lower = text.toLowerCase();
  const parts: Array<{ text: string; match: boolean }> = [];
  let from = 0;
  for (let at = lower.indexOf(needle); at !== -1; at = lower.indexOf(needle, from)) {
    if (at > from) parts.push({ text: text.slice(from, at), match: false });
    parts.push({ text: text.slice(at, at + needle.length), match: true });
    from = at + needle.length;
  }
  if (from < text.length) parts.push({ text: text.slice(from), match: false });
  return parts;
}

/** The item's picture: the first present of the fields the menu has used. */
export function itemPicture(item: object): string | undefined {
  const record = item as Record<string, unknown>;
  for (const key of ['imageUrl', 'image', 'image_url', 'media_url']) {
    const value = record[key];
    if (typeof value === 'string' && value !== '') return value;
  }
  return undefined;
}

/** A short rising blip on the shared audio context; silent without one. */
export function playAddSound(): void {
  try {
    const context = getAudioContext();
    if (!context) return;
    const now = context.currentTime;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'sine';
    oscillator.frequency.setValueAtTime(600, now);
    oscillator.frequency.exponentialRampToValueAtTime(900, now + 0.06);
    gain.gain.setValueAtTime(0.08, now);
    gain.gain.exponentialRampToValueAtTime(0.001, now + 0.1);
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start(now);
    oscillator.stop(now + 0.1);
  } catch (error) {
    console.warn('Audio feedback failed:', error);
  }
}
