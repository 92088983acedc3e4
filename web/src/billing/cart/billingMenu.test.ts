// The billing grid's menu rules: filtering, sizes, price labels, counters, the search highlight and the stored settings.
import { describe, expect, it } from 'vitest';
import type { MenuItem } from '../../menu/menuRecords';
import {
  CATEGORY_CONFIG_EVENT,
  CATEGORY_POSITION_KEY,
  cartCounts,
  categoryIcon,
  filterMenuItems,
  highlightParts,
  itemVariants,
  priceLabel,
  readCategoryPosition,
  readCategoryShape,
  readDisplayMode,
  suggestionPriceLabel,
  writeCategoryConfig,
} from './billingMenu';

const dish = (id: string, name: string, extra: Partial<MenuItem> = {}): MenuItem => ({
  id, categoryId: 'c1', name, price: 100, isVeg: true, isAvailable: true, priceVariants: [], ...extra,
});

const MENU = [
  dish('paneer', 'Paneer Tikka', { categoryId: 'starters' }),
  dish('chicken', 'Chicken Tikka', { categoryId: 'starters', isVeg: false }),
  dish('dal', 'Dal Makhani', { categoryId: 'mains' }),
  dish('butter', 'Butter Chicken (Boneless)', { categoryId: 'mains', isVeg: false }),
  dish('naan', 'Naan [Butter]*', { categoryId: 'breads' }),
];

describe('grid filter', () => {
  it.each([
    // veg, search, category → ids
    [false, '', 'ALL', ['paneer', 'chicken', 'dal', 'butter', 'naan']],
    [false, '', '', ['paneer', 'chicken', 'dal', 'butter', 'naan']],
    [false, '', 'starters', ['paneer', 'chicken']],
    [true, '', 'starters', ['paneer']],
    [true, '', 'ALL', ['paneer', 'dal', 'naan']],
    [false, 'tikka', 'mains', ['paneer', 'chicken']], // search ignores the category
    [true, 'TIKKA', 'mains', ['paneer']], // but honours veg only, case-insensitively
    [false, '  chicken ', 'breads', ['chicken', 'butter']], // trimmed
    [false, '(', 'ALL', ['butter']],
    [false, '[', 'ALL', ['naan']],
    [false, '*', 'ALL', ['naan']],
    [false, '   ', 'mains', ['dal', 'butter']], // blank search is no search
    [false, 'nothing', 'ALL', []],
  ])('veg %s, search %j, category %s', (vegOnly, search, categoryId, ids) => {
    expect(filterMenuItems(MENU, { vegOnly, search, categoryId }).map((item) => item.id)).toEqual(ids);
  });
});

describe('sizes and price labels', () => {
  it.each([
    ['a lone Half gains Full at the item price', [{ name: 'Half', price: 60 }], ['Half 60', 'Full 100']],
    ['any case of half', [{ name: 'HALF', price: 60 }], ['HALF 60', 'Full 100']],
    ['a lone other size stays alone', [{ name: 'Regular', price: 80 }], ['Regular 80']],
    ['two sizes stay two', [{ name: 'Half', price: 60 }, { name: 'Full', price: 110 }], ['Half 60', 'Full 110']],
    ['JSON text is read', '[{"name":"Small","price":40},{"name":"Large","price":90}]', ['Small 40', 'Large 90']],
    ['JSON text with a lone half', '[{"name":"half","price":55}]', ['half 55', 'Full 100']],
    ['unparseable text gives none', '[{name:', []],
    ['a non-list gives none', '{"name":"Half"}', []],
    ['nothing gives none', undefined, []],
  ])('%s', (_what, priceVariants, expected) => {
    const item = { price: 100, priceVariants: priceVariants as unknown };
    expect(itemVariants(item).map((v) => `${v.name} ${v.price}`)).toEqual(expected);
  });

  it.each([
    [{ price: 149.6, priceVariants: [] }, '₹150', '₹150', '₹149.60'],
    [{ price: 100, priceVariants: [{ name: 'Half', price: 59.5 }] }, '₹60-₹100', '₹60 - ₹100', '₹60-₹100'],
    [{ price: 100, priceVariants: [{ name: 'S', price: 80 }, { name: 'L', price: 'x' }, { name: 'M', price: 120 }] }, '₹80-₹120', '₹80 - ₹120', '₹80-₹120'],
    [{ price: 70, priceVariants: [{ name: 'Regular', price: 90 }] }, '₹70', '₹70', '₹70.00'],
  ])('%j reads %s in the grid, %s in the list and %s in the strip', (item, grid, list, strip) => {
    expect(priceLabel(item as never)).toBe(grid);
    expect(priceLabel(item as never, ' - ')).toBe(list);
    expect(suggestionPriceLabel(item as never)).toBe(strip);
  });
});

describe('cart counters, highlight and icons', () => {
  it('adds up the lines of one dish across its sizes', () => {
    const counts = cartCounts([
      { id: 'a', menuItemId: 'dal', quantity: 2, name: 'Dal (Half)' },
      { id: 'b', menuItemId: 'dal', quantity: 3, name: 'Dal (Full)' },
      { id: 'c', menuItemId: 'naan', quantity: 1 },
      { id: 'd', quantity: 4 },
    ]);
    expect(Object.fromEntries(counts)).toEqual({ dal: 5, naan: 1 });
  });

  it('splits a name at every case-insensitive match and treats pattern characters as text', () => {
    expect(highlightParts('Tikka Masala tikka', 'TIKKA')).toEqual([
      { text: 'Tikka', match: true },
      { text: ' Masala ', match: false },
      { text: 'tikka', match: true },
    ]);
    expect(highlightParts('Naan [Butter]*', ' [b')).toEqual([
      { text: 'Naan ', match: false },
      { text: '[B', match: true },
      { text: 'utter]*', match: false },
    ]);
    expect(highlightParts('Dal (Half)', '(')).toEqual([
      { text: 'Dal ', match: false },
      { text: '(', match: true },
      { text: 'Half)', match: false },
    ]);
    expect(highlightParts('Dal', '')).toEqual([{ text: 'Dal', match: false }]);
  });

  it.each([
    ['All Day Breakfast', '🍽️'],
    ['Cold Drinks', '🍹'],
    ['Filter Coffee', '☕'],
    ['Masala Chai', '🍵'],
    ['Momos', '🥢'],
    ['Desserts', '🍫'],
    ['Veg Biryani', '🍛'],
    ['Naan & Roti', '🫓'],
    ['Specials', '🍴'],
  ])('%s shows %s', (name, icon) => expect(categoryIcon(name)).toBe(icon));
});

describe('stored screen settings', () => {
  it('reads unknown values as the defaults and announces category changes', () => {
    expect([readDisplayMode(), readCategoryPosition(), readCategoryShape()]).toEqual(['GRID_IMAGE', 'horizontal', 'pill']);
    localStorage.setItem('billing-item-display-mode', 'TILES');
    localStorage.setItem('pos.category_position', 'left');
    localStorage.setItem('pos.category_shape', 'square');
    expect([readDisplayMode(), readCategoryPosition(), readCategoryShape()]).toEqual(['GRID_IMAGE', 'horizontal', 'pill']);
    localStorage.setItem('billing-item-display-mode', 'LIST');
    localStorage.setItem('pos.category_shape', 'circle');
    let heard = 0;
    const listener = () => heard++;
    window.addEventListener(CATEGORY_CONFIG_EVENT, listener);
    writeCategoryConfig(CATEGORY_POSITION_KEY, 'vertical');
    window.removeEventListener(CATEGORY_CONFIG_EVENT, listener);
    expect([readDisplayMode(), readCategoryPosition(), readCategoryShape(), heard]).toEqual(['LIST', 'vertical', 'circle', 1]);
  });
});
