// A small restaurant for the report tests (Vitest on the real core, and the same rows seeded in the
// program's page by the end-to-end spec): orders in every status around the fixture's business
// day of 2026-03-10, lines by menu id and by server id, recipes of both kinds, stock rows with and
// without their own unit cost. Times are local, so the hand-checked hours hold in any zone.

export const REPORT_FIXTURE_RESTAURANT = 'rest_reports';

/** Local time on 2026-03-10 plus `dayOffset` days. */
export function reportFixtureTime(hour: number, minute: number, dayOffset = 0): number {
  return new Date(2026, 2, 10 + dayOffset, hour, minute, 0, 0).getTime();
}

type Fields = Record<string, unknown>;

/** [table, row] pairs in insertion order (the order the core returns them in). */
export function reportFixtureRows(): Array<[string, Fields]> {
  const at = reportFixtureTime;
  const rows: Array<[string, Fields]> = [];
  const add = (table: string, id: string, fields: Fields) =>
    rows.push([table, { id, restaurant_id: REPORT_FIXTURE_RESTAURANT, created_at: at(8, 0, -30), updated_at: at(8, 0, -30), ...fields }]);

  add('categories', 'cat_main', { name: 'Mains' });
  add('categories', 'cat_bev', { name: 'Beverages' });
  add('categories', 'cat_blank', { name: '' });

  const dish = (id: string, name: string, category: string, fields: Fields = {}) =>
    add('menu_items', id, { name, category_id: category, price: 100, is_available: 1, ...fields });
  dish('m_paneer', 'Paneer Tikka', 'cat_main', { server_id: 'srv_paneer' });
  dish('m_dal', 'Dal Fry', 'cat_main');
  dish('m_tea', 'Masala Tea', 'cat_bev');
  dish('m_lassi', 'Lassi', 'cat_bev');
  dish('m_papad', 'Papad', 'cat_blank');
  dish('m_old', 'Old Special', 'cat_main', { is_available: 0 });

  const stock = (id: string, name: string, unit: string, cost: number, current: number, min: number, reorder: number, fields: Fields = {}) =>
    add('inventory_items', id, { name, unit, cost_per_unit: cost, current_stock: current, min_stock_level: min, reorder_quantity: reorder, is_active: 1, ...fields });
  stock('inv_paneer', 'Paneer', 'kg', 400, 1, 2, 5);
  stock('inv_milk', 'Milk', 'ltr', 50, 10, 3, 0);
  stock('inv_tea', 'Tea leaves', 'kg', 800, 0.5, 1, 0);
  stock('inv_oil', 'Oil', 'ltr', 150, 5, 1, 0);
  stock('inv_retired', 'Retired Spice', 'kg', 10, 0, 1, 0, { is_active: 0 });

  // Quantities are taken as stored: 0.25 kg paneer at 400 is 100 a dish.
  const recipe = (id: string, menuItem: string, inventoryItem: string | null, quantity: number, fields: Fields = {}) =>
    add('consumption_mappings', id, { menu_item_id: menuItem, inventory_item_id: inventoryItem, quantity_consumed: quantity, is_active: 1, ...fields });
  recipe('map_paneer_paneer', 'm_paneer', 'inv_paneer', 0.25);
  recipe('map_paneer_custom', 'm_paneer', null, 1, { custom_cost: 20 });
  recipe('map_paneer_milk', 'm_paneer', 'inv_milk', 0.05);
  recipe('map_tea_milk', 'm_tea', 'inv_milk', 0.1);
  recipe('map_tea_leaves', 'm_tea', 'inv_tea', 0.01);
  recipe('map_lassi_milk', 'm_lassi', 'inv_milk', 0.3);
  recipe('map_dal_oil_retired', 'm_dal', 'inv_oil', 1, { is_active: 0 });

  const order = (id: string, createdAt: number, status: string, fields: Fields) =>
    add('orders', id, { order_number: rows.length, status, created_at: createdAt, updated_at: createdAt, ...fields });
  const line = (id: string, orderId: string, menuItem: string, name: string, price: number, quantity: number) =>
    add('order_items', id, { order_id: orderId, menu_item_id: menuItem, name, price, quantity });

  order('o1', at(9, 15), 'PAID', {
    subtotal: 500, gst_amount: 25, discount_amount: 50, total_amount: 475, payment_mode: 'CASH', order_type: 'DINE_IN', staff_id: 's1', staff_name: 'Asha',
  });
  line('l1', 'o1', 'm_paneer', 'Paneer Tikka', 250, 2);
  order('o2', at(13, 40), 'BILLED', { subtotal: 300, gst_amount: 15, discount_amount: 0, total_amount: 315 });
  line('l2', 'o2', 'srv_paneer', 'Paneer Tikka (cloud)', 160, 1);
  line('l3', 'o2', 'm_dal', 'Dal Fry', 140, 1);
  order('o3', at(20, 5), 'PAID', {
    subtotal: 1000, gst_amount: 50, discount_amount: 0, total_amount: 1050, payment_mode: 'SPLIT', order_type: 'TAKEAWAY',
    staff_id: 's2', staff_name: 'Ravi', split_cash_amount: 630.125, split_upi_amount: 419.875,
  });
  line('l4', 'o3', 'm_tea', 'Masala Tea', 30, 10);
  line('l5', 'o3', 'm_dal', 'Dal Fry', 140, 5);
  order('o4', at(23, 30), 'PAID', {
    subtotal: 200, gst_amount: 10, discount_amount: 0, total_amount: 210, payment_mode: 'SPLIT_PAYMENT', order_type: 'DELIVERY',
    staff_id: 's1', staff_name: 'Asha K', split_cash_amount: 0, split_upi_amount: 0,
  });
  line('l6', 'o4', 'm_tea', 'Masala Tea', 30, 2);
  line('l7', 'o4', 'm_gone', 'Chef Special', 140, 1);
  // After midnight, still the same business day; the discount exceeds the subtotal.
  order('o5', at(1, 10, 1), 'PAID', {
    subtotal: 30, gst_amount: 1.5, discount_amount: 40, total_amount: 1.5, payment_mode: 'UPI', order_type: 'DINE_IN', staff_id: 's2', staff_name: 'Ravi',
  });
  line('l8', 'o5', 'm_tea', 'Masala Tea', 30, 1);

  // Never counted: before 06:00, from 06:00 the next day, and every other status.
  order('o_early', at(5, 50), 'PAID', { subtotal: 140, total_amount: 147 });
  line('l9', 'o_early', 'm_dal', 'Dal Fry', 140, 1);
  order('o_next_day', at(6, 0, 1), 'PAID', { subtotal: 140, total_amount: 147 });
  ['ACTIVE', 'ON_HOLD', 'CANCELLED', 'MERGED', 'PENDING_ACCEPTANCE', 'VOIDED', 'CLOSED'].forEach((status, n) => {
    order(`o_${status.toLowerCase()}`, at(11, n), status, { subtotal: 240, total_amount: 252, payment_mode: 'CASH' });
    line(`l_${status.toLowerCase()}`, `o_${status.toLowerCase()}`, 'm_lassi', 'Lassi', 80, 3);
  });

  const move = (id: string, createdAt: number, type: string, item: string, delta: number, unitCost?: number) =>
    add('stock_transactions', id, {
      inventory_item_id: item, transaction_type: type, quantity_delta: delta, created_at: createdAt, updated_at: createdAt,
      ...(unitCost === undefined ? {} : { unit_cost: unitCost }),
    });
  move('st_paneer_sale', at(9, 20), 'SALE', 'inv_paneer', -0.5); // 0.5 × item cost 400 = 200
  move('st_milk_use', at(20, 10), 'CONSUMPTION', 'inv_milk', -2, 45); // own cost: 90
  move('st_tea_sale', at(20, 10), 'SALE', 'inv_tea', -0.1, 0); // a stored 0 counts: 0
  move('st_oil_use', at(21, 0), 'CONSUMPTION', 'inv_oil', -1); // no active recipe: "Unmapped" 150
  move('st_gone_sale', at(21, 0), 'SALE', 'inv_gone', -3, 10); // item unreadable: skipped
  move('st_milk_waste', at(22, 0), 'WASTE', 'inv_milk', -1); // 50
  move('st_paneer_waste', at(22, 0), 'WASTE', 'inv_paneer', -0.25, 420); // 105
  move('st_paneer_buy', at(10, 0), 'PURCHASE', 'inv_paneer', 5, 380);
  move('st_milk_early', at(5, 0), 'CONSUMPTION', 'inv_milk', -4);

  // 2026-03-12: no orders, one SALE row (0.1 kg paneer at 400 = 40).
  move('st_day2_sale', at(12, 0, 2), 'SALE', 'inv_paneer', -0.1);
  // 2026-03-13: dishes without recipes, one CONSUMPTION row at its own 60.
  order('o_day3', at(12, 0, 3), 'PAID', { subtotal: 180, gst_amount: 9, discount_amount: 0, total_amount: 189, payment_mode: 'CASH', order_type: 'DINE_IN' });
  line('l_day3_dal', 'o_day3', 'm_dal', 'Dal Fry', 140, 1);
  line('l_day3_papad', 'o_day3', 'm_papad', 'Papad', 20, 2);
  move('st_day3_use', at(12, 5, 3), 'CONSUMPTION', 'inv_milk', -1, 60);

  // Another restaurant's paid order in the window is never read.
  rows.push(['orders', { id: 'o_elsewhere', restaurant_id: 'rest_other', order_number: 1, status: 'PAID', subtotal: 999, total_amount: 999, created_at: at(12, 0), updated_at: at(12, 0) }]);
  return rows;
}
