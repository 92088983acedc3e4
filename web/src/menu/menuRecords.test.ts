// Reading menu rows: the menu name order and the variant reading rule.
import { describe, expect, it } from 'vitest';
import { readPriceVariants, sortByMenuName, toMenuItem } from './menuRecords';

describe('menu name order', () => {
  it.each([
    ['case, accents and digit runs', ['Item 10', 'item 2', 'Ítem 3'], ['item 2', 'Ítem 3', 'Item 10']],
    ['accents at base strength', ['Crème brûlée', 'creme Brulee', 'Chai'], ['Chai', 'Crème brûlée', 'creme Brulee']],
    ['digit runs by value, not text', ['Table 100', 'Table 9', 'Table 20'], ['Table 9', 'Table 20', 'Table 100']],
    ['a missing name sorts as empty text', ['Dal', undefined, 'Aloo'], [undefined, 'Aloo', 'Dal']],
  ])('%s', (_case, names, expected) => {
    expect(sortByMenuName(names.map((name) => ({ name }))).map((entry) => entry.name)).toEqual(expected);
  });

  it('keeps the incoming order between names that compare equal', () => {
    // As read: sort order 1 before sort order 2.
    const rows = [
      { name: 'drinks', sortOrder: 1 },
      { name: 'Drinks', sortOrder: 2 },
      { name: 'Beverages', sortOrder: 3 },
    ];
    expect(sortByMenuName(rows).map((row) => `${row.name}/${row.sortOrder}`)).toEqual(['Beverages/3', 'drinks/1', 'Drinks/2']);
  });
});

describe('price variants as stored', () => {
  const half = [{ name: 'Half', price: 90 }];
  it.each([
    ['no value', undefined, []],
    ['null', null, []],
    ['empty text', '', []],
    ['JSON of an empty list', '[]', []],
    ['text that is not JSON', 'half=90', []],
    ['JSON of an object', '{"name":"Half","price":90}', []],
    ['JSON null', 'null', []],
    ['JSON of a list with one variant', '[{"name":"Half","price":90}]', half],
    ['a list as given', half, half],
    ['an object as given', { name: 'Half' }, []],
  ])('%s', (_case, stored, expected) => {
    expect(readPriceVariants(stored)).toEqual(expected);
  });
});

describe('item rows', () => {
  it('map to menu items with both picture names, flags only for 1 or true, and no empty fields', () => {
    const row = {
      id: 'm1',
      category_id: 'c1',
      name: 'Paneer Tikka',
      price: 240.5,
      is_veg: 1,
      is_available: null,
      image_url: 'https://img/p.jpg',
      description: '',
      price_variants: '[{"name":"Half","price":130}]',
    };
    expect(toMenuItem(row)).toEqual({
      id: 'm1',
      categoryId: 'c1',
      name: 'Paneer Tikka',
      price: 240.5,
      isVeg: true,
      isAvailable: false,
      image: 'https://img/p.jpg',
      imageUrl: 'https://img/p.jpg',
      priceVariants: [{ name: 'Half', price: 130 }],
    });
    const bare = toMenuItem({ ...row, is_veg: 0, is_available: true, image_url: null, description: 'Smoky' });
    expect(bare).toMatchObject({ isVeg: false, isAvailable: true, description: 'Smoky' });
    expect('image' in bare || 'imageUrl' in bare).toBe(false);
  });
});
