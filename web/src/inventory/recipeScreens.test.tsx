// The recipe margin list and the recipe editor, rendered through the routes against the real core:
// what they read, the manual cost, the three modes, the checks before a save and what is stored.
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAlertStore } from '../shell/kit/alertStore';
import { renderRoutesAt } from '../test/renderRoutes';
import { startRealCore, type RealCore } from '../test/realCore';
import { inventoryService } from './inventoryService';
import { useInventoryStore } from './inventoryStore';
// The routes load these screens lazily; loaded with the file, a case's waits are for the screen and
// its data, never for the first compile of its module on a busy machine.
import './InventoryLayout';
import './InventoryDashboardScreen';
import './RecipeListScreen';
import './RecipeMappingsScreen';

vi.setConfig({ testTimeout: 30000 });

let core: RealCore;
let restaurant = 0;
let restaurantId = '';
const manager = { role: 'MANAGER' as const, name: 'Asha', permissions: { inventory: true } };

beforeAll(async () => {
  core = await startRealCore();
}, 30000);

afterAll(async () => {
  await core?.stop();
});

beforeEach(() => {
  restaurant += 1;
  restaurantId = `rest_recipe_${restaurant}`;
  localStorage.setItem('auth.restaurant_id', restaurantId);
  localStorage.setItem('restaurant.id', restaurantId);
  useInventoryStore.getState().reset();
  useAlertStore.getState().hideAlert();
});

afterEach(() => {
  window.location.hash = '';
  vi.restoreAllMocks();
});

async function seedMenu(dishes: Array<{ id: string; name: string; price: number; category: string }>) {
  const categories = [...new Set(dishes.map((dish) => dish.category))];
  for (const name of categories) {
    await core.invoke('db_insert', { table: 'categories', data: { id: `${restaurantId}-${name}`, name, restaurant_id: restaurantId } });
  }
  for (const dish of dishes) {
    await core.invoke('db_insert', {
      table: 'menu_items',
      data: { id: dish.id, name: dish.name, price: dish.price, category_id: `${restaurantId}-${dish.category}`, restaurant_id: restaurantId },
    });
  }
}

const activeLines = (dishId: string) =>
  core.query<Record<string, unknown>>(
    'SELECT inventory_item_id, quantity_consumed, custom_name, custom_cost, input_mode, recipe_unit, conversion_factor, last_modified_by FROM consumption_mappings WHERE menu_item_id = ? AND is_active = 1',
    [dishId],
  );

async function alertShows(title: string, message?: string) {
  await waitFor(() => expect(useAlertStore.getState()).toMatchObject({ visible: true, title, ...(message === undefined ? {} : { message }) }));
}

const pressAlert = (button: string) => fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: button }));
const closeAlert = () => act(() => useAlertStore.getState().hideAlert());
/** A save is over once the recipe and the menu list are read again. */
const saveSettled = () =>
  waitFor(() => expect(screen.getByRole('button', { name: 'Save Recipe' }).getAttribute('aria-busy')).toBeNull());

describe('recipe margin list', () => {
  it('says so without dishes', async () => {
    renderRoutesAt('/inventory/recipes', manager);
    await screen.findByText('No dishes found in menu catalog. Set up your menu in the Menu Editor first.');
  });

  it('costs, colours, searches and sorts, and a manual cost replaces the whole recipe', async () => {
    const dish = `dish-${restaurant}`;
    await seedMenu([
      { id: dish, name: 'Paneer Tikka', price: 200, category: 'Starters' },
      { id: `${dish}-b`, name: 'Lassi', price: 80, category: 'Drinks' },
      { id: `${dish}-c`, name: 'Free Water', price: 0, category: 'Drinks' },
    ]);
    const paneer = await inventoryService.createOrUpdateItem({ name: 'Paneer', unit: 'kg', currentStock: 5, costPerUnit: 300 });
    const oil = await inventoryService.createOrUpdateItem({ name: 'Oil', unit: 'ltr', currentStock: 5, costPerUnit: 150 });
    const curd = await inventoryService.createOrUpdateItem({ name: 'Curd', unit: 'kg', currentStock: 5, costPerUnit: 100 });
    await inventoryService.saveConsumptionMappings(dish, [
      { inventoryItemId: paneer.id, quantityConsumed: 2, conversionFactor: 0.125, inputMode: 'YIELD:2:8', recipeUnit: 'kg' },
      { inventoryItemId: oil.id, quantityConsumed: 0.1, recipeUnit: 'ltr' },
      { customName: 'Kewra Water', customCost: 5, quantityConsumed: 1 },
    ]);
    // 500 "gm" of curd kept in kg: the list converts nothing, so the lassi costs 50,000.
    await inventoryService.saveConsumptionMappings(`${dish}-b`, [{ inventoryItemId: curd.id, quantityConsumed: 500, recipeUnit: 'gm' }]);
    renderRoutesAt('/inventory/recipes', manager);

    const tikka = await screen.findByTestId(`margin-${dish}`);
    // 300 × 2 × 0.125 + 150 × 0.1 + 5 = 95
    expect(within(tikka).getByText('Starters · 3 ingredients linked')).toBeTruthy();
    expect(within(tikka).getByText('₹95.00')).toBeTruthy();
    expect(within(tikka).getByText('₹105.00')).toBeTruthy();
    expect(within(tikka).getByText('52.5%').className).toContain('tx-recipes--success');
    const lassi = screen.getByTestId(`margin-${dish}-b`);
    expect(within(lassi).getByText('Drinks · 1 ingredient linked')).toBeTruthy();
    expect(within(lassi).getByText('₹-49920.00').className).toContain('tx-recipes--danger');
    expect(within(screen.getByTestId(`margin-${dish}-c`)).getByText('0.0%').className).toContain('tx-recipes--danger');

    const names = () => screen.getAllByRole('row').slice(1).map((row) => row.querySelector('strong')!.textContent);
    fireEvent.click(screen.getByRole('button', { name: 'Sort by Lowest Margin' }));
    expect(names()).toEqual(['Lassi', 'Free Water', 'Paneer Tikka']);
    fireEvent.change(screen.getByPlaceholderText('Search recipes by dish name...'), { target: { value: 'drink' } });
    expect(names()).toEqual(['Lassi', 'Free Water']);
    fireEvent.change(screen.getByPlaceholderText('Search recipes by dish name...'), { target: { value: 'tIKka' } });
    expect(names()).toEqual(['Paneer Tikka']);

    fireEvent.click(within(screen.getByTestId(`margin-${dish}`)).getByRole('button', { name: 'Set Cost' }));
    const dialog = await screen.findByRole('dialog', { name: 'Set Manual Recipe Cost' });
    expect(within(dialog).getByText('Category: Starters')).toBeTruthy();
    const field = within(dialog).getByLabelText('MANUAL RAW COST OVERRIDE (₹) *') as HTMLInputElement;
    expect(field.value).toBe('');
    for (const bad of ['abc', '-5', '']) {
      fireEvent.change(field, { target: { value: bad } });
      fireEvent.submit(field.closest('form')!);
      await alertShows('Invalid Cost', 'Please enter a valid recipe cost.');
      closeAlert();
    }
    fireEvent.change(field, { target: { value: '45' } });
    fireEvent.submit(field.closest('form')!);
    await alertShows('Success', 'Manual override cost saved for "Paneer Tikka".');
    closeAlert();

    // One custom line is all the dish has left, so billing it consumes no stock.
    expect(await activeLines(dish)).toEqual([
      expect.objectContaining({ inventory_item_id: null, custom_name: 'Manual Cost', custom_cost: 45, quantity_consumed: 1, last_modified_by: 'Asha' }),
    ]);
    const overridden = await screen.findByTestId(`margin-${dish}`);
    await within(overridden).findByText('Override');
    expect(within(overridden).getByText('Starters · 1 ingredient linked')).toBeTruthy();
    expect(within(overridden).getByText('₹45.00')).toBeTruthy();
    fireEvent.click(within(overridden).getByRole('button', { name: 'Set Cost' }));
    expect((within(await screen.findByRole('dialog')).getByLabelText('MANUAL RAW COST OVERRIDE (₹) *') as HTMLInputElement).value).toBe('45');
  });

  it('costs a line of an inactive stock item at its price', async () => {
    const dish = `dish-${restaurant}`;
    await seedMenu([{ id: dish, name: 'Old Curry', price: 100, category: 'Mains' }]);
    const ghee = await inventoryService.createOrUpdateItem({ name: 'Ghee', unit: 'kg', currentStock: 1, costPerUnit: 400 });
    await inventoryService.saveConsumptionMappings(dish, [{ inventoryItemId: ghee.id, quantityConsumed: 0.1, recipeUnit: 'kg' }]);
    await inventoryService.deactivateItem(ghee.id);
    renderRoutesAt('/inventory/recipes', manager);
    const row = await screen.findByTestId(`margin-${dish}`);
    await within(row).findByText('₹40.00');
    expect(within(row).getByText('60.0%')).toBeTruthy();
  });
});

describe('recipe editor', () => {
  it('shows the empty states', async () => {
    renderRoutesAt('/inventory/recipe-mappings', manager);
    await screen.findByText('No menu items found.');
    expect(screen.getByText('No Menu Item Selected')).toBeTruthy();
  });

  it('edits the three modes live and stores their quantity, mode string and factor', async () => {
    const dish = `dish-${restaurant}`;
    await seedMenu([{ id: dish, name: 'Club Sandwich', price: 200, category: 'Snacks' }]);
    const paneer = await inventoryService.createOrUpdateItem({ name: 'Paneer', unit: 'kg', currentStock: 5, costPerUnit: 300, category: 'Dairy' });
    await inventoryService.createOrUpdateItem({ name: 'Bread', unit: 'pcs', currentStock: 24, costPerUnit: 60, category: 'Bakery' });
    await inventoryService.saveConsumptionMappings(dish, [{ inventoryItemId: paneer.id, quantityConsumed: 0.05, recipeUnit: 'kg' }]);
    renderRoutesAt('/inventory/recipe-mappings', manager);

    await screen.findByText('Recipe: Club Sandwich');
    expect(screen.getByText('Selling Price: ₹200.00 · Map raw materials for auto-deduction')).toBeTruthy();
    const paneerRow = await screen.findByTestId('recipe-row-Paneer');
    expect(within(paneerRow).getByText('₹300.00/kg · Cost Contribution: ₹15.00')).toBeTruthy();
    fireEvent.click(within(paneerRow).getByRole('button', { name: 'Yield Servings' }));
    fireEvent.change(within(paneerRow).getByLabelText('Paneer used'), { target: { value: '2' } });
    fireEvent.change(within(paneerRow).getByLabelText('Paneer servings'), { target: { value: '8' } });
    expect(within(paneerRow).getByText('= 0.2500 kg/dish')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Add Raw Ingredient' }));
    const dialog = await screen.findByRole('dialog', { name: 'Add Recipe Ingredient' });
    expect(within(dialog).queryByText('Paneer')).toBeNull();
    expect(within(dialog).getByText('Bakery · Stock: 24 pcs')).toBeTruthy();
    fireEvent.click(within(dialog).getByText('Bread'));
    const breadRow = await screen.findByTestId('recipe-row-Bread');
    fireEvent.click(within(breadRow).getByRole('button', { name: 'Conversion' }));
    fireEvent.change(within(breadRow).getByLabelText('Bread pack size'), { target: { value: '12' } });
    fireEvent.change(within(breadRow).getByLabelText('Bread sub-unit'), { target: { value: 'slice' } });
    fireEvent.change(within(breadRow).getByLabelText('Bread portion'), { target: { value: '2' } });
    expect(within(breadRow).getByText('= 0.1667 pcs/dish')).toBeTruthy();
    // 0.25 × 300 + 0.1667 × 60 = 85
    expect(screen.getByTestId('recipe-cost').textContent).toContain('₹85.00');
    expect(screen.getByTestId('recipe-margin').textContent).toContain('57.5%');

    fireEvent.click(screen.getByRole('button', { name: 'Save Recipe' }));
    await alertShows('Recipe Saved', 'Recipe mappings for Club Sandwich updated successfully.');
    closeAlert();
    await saveSettled();
    const lines = await activeLines(dish);
    expect(lines).toHaveLength(2);
    expect(lines).toEqual(
      expect.arrayContaining([
        expect.objectContaining({ inventory_item_id: paneer.id, quantity_consumed: 2, input_mode: 'YIELD:2:8', conversion_factor: 0.125, recipe_unit: 'kg', last_modified_by: 'Asha' }),
        expect.objectContaining({ quantity_consumed: 2, input_mode: 'CONVERSION:12:2:slice', recipe_unit: 'pcs' }),
      ]),
    );
    expect(Number(lines.find((line) => line.recipe_unit === 'pcs')!.conversion_factor)).toBeCloseTo(1 / 12, 10);

    // Read back in their modes; a pack size of 0 then stores factor 1.
    const reread = await screen.findByTestId('recipe-row-Bread');
    expect((within(reread).getByLabelText('Bread pack size') as HTMLInputElement).value).toBe('12');
    fireEvent.change(within(reread).getByLabelText('Bread pack size'), { target: { value: '0' } });
    expect(within(reread).getByText('= 2.0000 pcs/dish')).toBeTruthy();
    fireEvent.change(within(await screen.findByTestId('recipe-row-Paneer')).getByLabelText('Paneer servings'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Recipe' }));
    // 2 × 300 + 2 × 60 = 720 against a price of 200.
    await alertShows('Recipe Warnings', '• Recipe cost (₹720.00) exceeds selling price (₹200.00). You are losing money on this item!\n\nDo you want to save anyway?');
    pressAlert('Save Anyway');
    await alertShows('Recipe Saved');
    closeAlert();
    await saveSettled();
    expect((await activeLines(dish)).map((line) => [line.input_mode, line.conversion_factor]).sort()).toEqual([
      ['CONVERSION:0:2:slice', 1],
      ['YIELD:2:', 1],
    ]);

    // Rows at 0 are dropped; a recipe left empty deactivates the dish's lines.
    fireEvent.click(within(await screen.findByTestId('recipe-row-Bread')).getByRole('button', { name: 'Remove Bread' }));
    const last = screen.getByTestId('recipe-row-Paneer');
    fireEvent.click(within(last).getByRole('button', { name: 'Direct Qty' }));
    fireEvent.change(within(last).getByLabelText('Paneer quantity'), { target: { value: '0' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save Recipe' }));
    await alertShows('Recipe Saved');
    closeAlert();
    expect(await activeLines(dish)).toEqual([]);
    await screen.findByText('No ingredients mapped to this dish.');
  });

  it('adds a custom ingredient after its confirmation, counts it once, and blocks a save on errors', async () => {
    const dish = `dish-${restaurant}`;
    await seedMenu([{ id: dish, name: 'Kulfi', price: 30, category: 'Desserts' }]);
    await inventoryService.saveConsumptionMappings(dish, [{ inventoryItemId: 'item-gone', quantityConsumed: 1, customName: 'Pista' }]);
    renderRoutesAt('/inventory/recipe-mappings', manager);
    await screen.findByTestId('recipe-row-Pista');

    fireEvent.click(screen.getByRole('button', { name: 'Add Raw Ingredient' }));
    let dialog = await screen.findByRole('dialog', { name: 'Add Recipe Ingredient' });
    expect(within(dialog).getByText('No raw items available to add.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Custom Item' }));
    fireEvent.change(within(dialog).getByPlaceholderText('e.g., Rock Salt, Kewra Water'), { target: { value: 'Rock Salt' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add Custom Item' }));
    await alertShows('Error', 'Please provide both Item Name and Total Cost.');
    closeAlert();
    fireEvent.change(within(dialog).getByPlaceholderText('e.g., 5'), { target: { value: '2' } });
    fireEvent.change(within(dialog).getByPlaceholderText('e.g., 20.00'), { target: { value: '20' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add Custom Item' }));
    await alertShows('Item Not in Inventory', 'This item is not in your inventory. We recommend adding it to the inventory first for better tracking.');
    pressAlert('Use Custom Anyway');
    const custom = await screen.findByTestId('recipe-row-Rock Salt');
    expect(within(custom).getByText('Custom')).toBeTruthy();
    expect(within(custom).getByText('Total Cost Contribution: ₹20.00')).toBeTruthy();
    expect(screen.getByTestId('recipe-cost').textContent).toContain('₹20.00');

    // The dialog opens again on its first tab with empty fields.
    fireEvent.click(screen.getByRole('button', { name: 'Add Raw Ingredient' }));
    dialog = await screen.findByRole('dialog', { name: 'Add Recipe Ingredient' });
    expect(within(dialog).getByRole('button', { name: 'From Inventory' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.keyDown(document, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Add Recipe Ingredient' })).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Save Recipe' }));
    await alertShows('Validation Error', '• Linked inventory item not found in database.');
    closeAlert();
    expect(await activeLines(dish)).toEqual([expect.objectContaining({ inventory_item_id: 'item-gone' })]);

    fireEvent.click(within(screen.getByTestId('recipe-row-Pista')).getByRole('button', { name: 'Remove Pista' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save Recipe' }));
    // The validation counts the custom row as 2 × 20 = 40 against a price of 30.
    await alertShows('Recipe Warnings', '• Recipe cost (₹40.00) exceeds selling price (₹30.00). You are losing money on this item!\n\nDo you want to save anyway?');
    pressAlert('Cancel');
    expect(await activeLines(dish)).toEqual([expect.objectContaining({ inventory_item_id: 'item-gone' })]);
  });
});
