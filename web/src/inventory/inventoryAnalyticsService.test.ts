// Expiry, COGS and the run-out forecast over small fixtures on the real core, and the texts and
// tones the screens give their figures. Each case seeds a restaurant of its own.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useRealCore } from '../test/realCore';
import { DAY_MS, inventoryAnalyticsService } from './inventoryAnalyticsService';
import { expiryStatus, foodCostVerdict, isRunoutUrgent, runoutText, signedFixed2, varianceTone } from './inventoryInsightsDisplay';

vi.setConfig({ testTimeout: 30000 });

const core = useRealCore();

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

let restaurantCounter = 0;
function signInFresh(): string {
  restaurantCounter += 1;
  const id = `rest_insight_${restaurantCounter}`;
  localStorage.setItem('auth.restaurant_id', id);
  localStorage.setItem('restaurant.id', id);
  return id;
}

let rowCounter = 0;
async function insert(table: string, data: Record<string, unknown>): Promise<string> {
  rowCounter += 1;
  const id = String(data.id ?? `${table}_${rowCounter}`);
  const now = Date.now();
  await core.invoke('db_insert', { table, data: { id, created_at: now, updated_at: now, ...data } });
  return id;
}

const item = (restaurant: string, fields: Record<string, unknown>) =>
  insert('inventory_items', { restaurant_id: restaurant, unit: 'kg', current_stock: 0, cost_per_unit: 0, is_active: 1, ...fields });

describe('expiring batches', () => {
  it('computes ceiling days, includes expired batches, sorts by expiry and honours the window', async () => {
    const restaurant = signInFresh();
    const now = Date.parse('2026-06-10T12:00:00Z');
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
    const milk = await item(restaurant, { name: 'Milk', unit: 'ltr' });
    const gone = await item(restaurant, { name: 'Old Cheese' });
    const batch = (days: number, fields: Record<string, unknown> = {}) =>
      insert('stock_batches', {
        restaurant_id: restaurant,
        inventory_item_id: milk,
        batch_number: `B${days}`,
        quantity: 2.5,
        unit_cost: 48,
        expiry_date: now + days * DAY_MS,
        status: 'ACTIVE',
        ...fields,
      });
    for (const days of [8, 7.01, 7, 0.2, 0, -2.5]) await batch(days);
    await batch(1, { status: 'CONSUMED' });
    await batch(2, { inventory_item_id: gone, batch_number: 'BX' });
    await core.invoke('db_execute_raw', { sql: 'UPDATE inventory_items SET deleted_at = 1 WHERE id = ?', params: [gone] });
    await batch(3, { restaurant_id: 'rest_elsewhere' });

    const month = await inventoryAnalyticsService.getExpiringBatches();
    expect(month.map((b) => [b.batchNumber, b.daysToExpiry, b.itemName])).toEqual([
      ['B-2.5', -2, 'Milk'],
      ['B0', 0, 'Milk'],
      ['B0.2', 1, 'Milk'],
      ['BX', 2, 'Unknown Item'],
      ['B7', 7, 'Milk'],
      ['B7.01', 8, 'Milk'],
      ['B8', 8, 'Milk'],
    ]);
    expect(month[0]).toMatchObject({ inventoryItemId: milk, unit: 'ltr', quantity: 2.5, unitCost: 48, expiryDate: now - 2.5 * DAY_MS });
    expect(month[3].unit).toBe('unit');
    expect((await inventoryAnalyticsService.getExpiringBatches(7)).map((b) => b.batchNumber)).toEqual(['B-2.5', 'B0', 'B0.2', 'BX', 'B7']);

    localStorage.clear();
    expect(await inventoryAnalyticsService.getExpiringBatches(90)).toEqual([]);
  });

  it.each([
    [-2, 'EXPIRED', 'danger', 'Expired 2d ago'],
    [0, 'EXPIRED', 'danger', 'Expired 0d ago'],
    [1, 'CRITICAL', 'warning', '1 days'],
    [7, 'CRITICAL', 'warning', '7 days'],
    [8, 'OK / SAFE', 'success', '8 days'],
  ])('a batch %i days from expiry is %s', (days, badge, tone, remaining) => {
    expect(expiryStatus(days)).toEqual({ badge, tone, remaining });
  });
});

describe('cost of goods sold', () => {
  async function order(restaurant: string, status: string, total: number, createdAt: number, lines: Array<[string, string, number]>) {
    const orderId = await insert('orders', { restaurant_id: restaurant, order_number: rowCounter, status, total_amount: total, created_at: createdAt });
    for (const [menuItemId, name, quantity] of lines) {
      await insert('order_items', { restaurant_id: restaurant, order_id: orderId, menu_item_id: menuItemId, name, price: 100, quantity, created_at: createdAt });
    }
  }
  const recipe = (restaurant: string, menuItemId: string, fields: Record<string, unknown>) =>
    insert('consumption_mappings', { restaurant_id: restaurant, menu_item_id: menuItemId, is_active: 1, conversion_factor: 1, ...fields });

  it('counts PAID orders of the period, costs servings by today\'s recipes and sorts by cost', async () => {
    const restaurant = signInFresh();
    const t = Date.parse('2026-06-10T09:00:00Z');
    const cheese = await item(restaurant, { name: 'Cheese', cost_per_unit: 50 });
    const flour = await item(restaurant, { name: 'Flour', cost_per_unit: 40 });
    await recipe(restaurant, 'dish-pizza', { inventory_item_id: cheese, quantity_consumed: 0.2, recipe_unit: 'kg' });
    await recipe(restaurant, 'dish-pizza', { inventory_item_id: null, quantity_consumed: 1, custom_name: 'Garnish', custom_cost: 5 });
    await recipe(restaurant, 'dish-pizza', { inventory_item_id: 'item-missing', quantity_consumed: 3 });
    await recipe(restaurant, 'dish-pizza', { inventory_item_id: flour, quantity_consumed: 9, is_active: 0 });
    await recipe(restaurant, 'dish-roti', { inventory_item_id: flour, quantity_consumed: 100, recipe_unit: 'gm' });

    await order(restaurant, 'PAID', 900, t, [['dish-pizza', 'Pizza', 2], ['dish-roti', 'Roti', 4], ['dish-lassi', 'Lassi', 1]]);
    await order(restaurant, 'PAID', 300.005, t + 1000, [['dish-pizza', 'Pizza Large', 1]]);
    await order(restaurant, 'BILLED', 500, t, [['dish-pizza', 'Pizza', 5]]);
    await order(restaurant, 'PAID', 700, t - DAY_MS, [['dish-pizza', 'Pizza', 5]]);

    const report = await inventoryAnalyticsService.getCOGSReport(t - 1000, t + 1000);
    // Pizza: 0.2 kg × ₹50 + ₹5 garnish = ₹15 a serving, 3 sold. Roti: 0.1 kg × ₹40 = ₹4, 4 sold.
    expect(report.itemBreakdown).toEqual([
      { itemId: 'dish-pizza', name: 'Pizza', quantitySold: 3, cost: 45 },
      { itemId: 'dish-roti', name: 'Roti', quantitySold: 4, cost: 16 },
      { itemId: 'dish-lassi', name: 'Lassi', quantitySold: 1, cost: 0 },
    ]);
    expect(report).toMatchObject({ totalCOGS: 61, totalRevenue: 1200.01, foodCostPercentage: 5.08 });
  });

  it('rounds the total from unrounded costs, gives 0 % without revenue and an empty report without orders', async () => {
    const restaurant = signInFresh();
    const t = Date.parse('2026-06-11T09:00:00Z');
    const spice = await item(restaurant, { name: 'Spice', cost_per_unit: 0.04 });
    for (const dish of ['dish-a', 'dish-b']) await recipe(restaurant, dish, { inventory_item_id: spice, quantity_consumed: 0.1 });
    await order(restaurant, 'PAID', 0, t, [['dish-a', 'A', 1], ['dish-b', 'B', 1]]);

    const report = await inventoryAnalyticsService.getCOGSReport(t, t);
    // Each dish costs ₹0.004 (0.00 rounded); together ₹0.008, which rounds to 0.01.
    expect(report.itemBreakdown.map((line) => line.cost)).toEqual([0, 0]);
    expect(report).toMatchObject({ totalCOGS: 0.01, totalRevenue: 0, foodCostPercentage: 0 });
    expect(await inventoryAnalyticsService.getCOGSReport(t + 1, t + 2)).toEqual({
      totalCOGS: 0,
      totalRevenue: 0,
      foodCostPercentage: 0,
      itemBreakdown: [],
    });
  });

  it.each([
    [35, 'success', '✓ Normal'],
    [35.01, 'danger', '⚠️ High'],
  ])('a food cost of %f %% is %s', (percentage, tone, label) => {
    expect(foodCostVerdict(percentage)).toEqual({ tone, label });
  });
});

describe('run-out forecast', () => {
  it('reads the SALE and CONSUMPTION rows of the window and gives 999 without use', async () => {
    const restaurant = signInFresh();
    const now = Date.now();
    const rice = await item(restaurant, { name: 'Rice', current_stock: 10 });
    const dal = await item(restaurant, { name: 'Dal', current_stock: 2.345 });
    const salt = await item(restaurant, { name: 'Salt', current_stock: 4 });
    await item(restaurant, { name: 'Retired', current_stock: 1, is_active: 0 });
    const move = (itemId: string, type: string, delta: number, age: number) =>
      insert('stock_transactions', {
        restaurant_id: restaurant,
        inventory_item_id: itemId,
        transaction_type: type,
        quantity_delta: delta,
        created_at: now - age,
      });
    await move(rice, 'SALE', -3, DAY_MS);
    await move(rice, 'CONSUMPTION', -4, 6 * DAY_MS);
    await move(rice, 'SALE', -50, 8 * DAY_MS);
    await move(rice, 'WASTE', -9, DAY_MS);
    await move(rice, 'PURCHASE', 20, DAY_MS);
    await move(dal, 'SALE', -7, 2 * DAY_MS);
    await move(salt, 'ADJUSTMENT', -1, DAY_MS);

    const forecast = await inventoryAnalyticsService.getRunoutForecast();
    expect(forecast).toEqual([
      { itemId: dal, name: 'Dal', currentStock: 2.35, dailyVelocity: 1, runoutDays: 2.3 },
      { itemId: rice, name: 'Rice', currentStock: 10, dailyVelocity: 1, runoutDays: 10 },
      { itemId: salt, name: 'Salt', currentStock: 4, dailyVelocity: 0, runoutDays: 999 },
    ]);
    expect(forecast.map((line) => [runoutText(line.runoutDays), isRunoutUrgent(line.runoutDays)])).toEqual([
      ['2.3 days', true],
      ['10 days', false],
      ['N/A', false],
    ]);
  });

  it('shows variances signed and toned', () => {
    expect([signedFixed2(1.5), signedFixed2(0), signedFixed2(-2)]).toEqual(['+1.50', '0.00', '-2.00']);
    expect([varianceTone(-0.01), varianceTone(0), varianceTone(3)]).toEqual(['danger', null, 'success']);
  });
});
