// The checks of the editor's two dialogs, in the order the user meets their messages.
import type { NewMenuItem } from './menuService';

/** The dish dialog's fields as typed. */
export interface ItemForm {
  name: string;
  priceText: string;
  categoryId: string;
  isVeg: boolean;
  isAvailable: boolean;
  picture: string;
  description: string;
}

export type FormCheck<T> = { ok: true; value: T } | { ok: false; title: string; message: string };

const refuse = (message: string) => ({ ok: false as const, title: 'Required', message });

/** A leading decimal number counts ("12abc" is 12); anything else is not a price. */
export function readPrice(text: string): number {
  return Number.parseFloat(text.trim());
}

export function checkItemForm(form: ItemForm): FormCheck<NewMenuItem> {
  if (form.name.trim() === '') return refuse('Please enter a item name.');
  const price = readPrice(form.priceText);
  if (Number.isNaN(price) || price < 0) return refuse('Please enter a valid price.');
  if (form.categoryId === '') return refuse('Please select a category.');
  const value: NewMenuItem = {
    categoryId: form.categoryId,
    name: form.name.trim(),
    price,
    isVeg: form.isVeg,
    isAvailable: form.isAvailable,
  };
  // Absent, not empty: an edit then keeps the stored picture and description.
  if (form.picture.trim() !== '') value.imageUrl = form.picture.trim();
  if (form.description.trim() !== '') value.description = form.description.trim();
  return { ok: true, value };
}

/** Sort order text that is not a number counts as 0. */
export function readSortOrder(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isNaN(value) ? 0 : value;
}
