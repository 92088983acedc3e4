// The scanner dialog's review list: scan results turned into editable rows, later pages merged
// into it, and the reviewed list turned into what the import takes.
import type { ScannedCategory } from './aiService';
import type { PriceVariant } from './menuRecords';

export interface ReviewDish {
  tempId: string;
  name: string;
  price: number;
  isVeg: boolean;
  description: string;
  priceVariants: PriceVariant[];
  selected: boolean;
}

export interface ReviewCategory {
  tempId: string;
  name: string;
  items: ReviewDish[];
}

const newId = () => crypto.randomUUID();

/** A number, or 0 for anything that is not one. */
export const priceOf = (value: unknown): number => {
  const number = typeof value === 'number' ? value : Number.parseFloat(String(value ?? ''));
  return Number.isFinite(number) ? number : 0;
};

/** Two scanned category names are one category when these agree. */
export const scanNameKey = (name: string) => name.trim().toLowerCase().replace(/[/\-_]/g, '').replace(/\s+/g, '');

export function toReviewCategories(scanned: ScannedCategory[]): ReviewCategory[] {
  return scanned.map((category) => ({
    tempId: newId(),
    name: category.name || 'General',
    items: (category.items ?? []).map((item) => ({
      tempId: newId(),
      name: item.name ?? '',
      price: priceOf(item.price),
      isVeg: Boolean(item.isVeg),
      description: item.description ?? '',
      priceVariants: item.priceVariants ?? [],
      selected: true,
    })),
  }));
}

export function mergeReview(current: ReviewCategory[], incoming: ReviewCategory[]): ReviewCategory[] {
  if (current.length === 0) return incoming;
  const merged = current.map((category) => ({ ...category, items: [...category.items] }));
  for (const category of incoming) {
    const match = merged.find((existing) => scanNameKey(existing.name) === scanNameKey(category.name));
    if (!match) {
      merged.push(category);
      continue;
    }
    const known = new Set(match.items.map((dish) => dish.name.trim().toLowerCase()));
    for (const dish of category.items) {
      if (known.has(dish.name.trim().toLowerCase())) continue;
      known.add(dish.name.trim().toLowerCase());
      match.items.push(dish);
    }
  }
  return merged;
}

export function toImportList(review: ReviewCategory[]): ScannedCategory[] {
  const list: ScannedCategory[] = [];
  for (const category of review) {
    const items = category.items
      .filter((dish) => dish.selected && dish.name.trim() !== '')
      .map((dish) => {
        const item: ScannedCategory['items'][number] = {
          name: dish.name.trim(),
          price: priceOf(dish.price),
          isVeg: dish.isVeg,
          priceVariants: dish.priceVariants ?? [],
        };
        if (dish.description.trim() !== '') item.description = dish.description.trim();
        return item;
      });
    if (items.length > 0) list.push({ name: category.name.trim() || 'General', items });
  }
  return list;
}
