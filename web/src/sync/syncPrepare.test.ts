// The preparation of pulled rows on the real core: matching local rows, the conflict rule in
// practice, table and order specifics, insert-only tables and staff permissions. Each case
// prepares cloud rows, writes the steps as the pull does (one batch in one write) and reads the
// tables back.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/authStore';
import { djb2Hash } from '../model/djb2Hash';
import { database, type PreparedOperation } from '../shell/bridge/dbBridge';
import { startRealCore, type RealCore } from '../test/realCore';
import { syncService } from './syncService';

const R = 'rest_pull';
const OTHER = 'rest_other';
const NOW = Date.UTC(2027, 4, 10, 6, 30);
const DAY = 86_400_000;

let core: RealCore;
let logged: string[];

const insert = (table: string, data: Record<string, unknown>) => core.invoke('db_insert', { table, data: { restaurant_id: R, ...data } });
const raw = (sql: string, params: unknown[] = []) => core.invoke('db_execute_raw', { sql, params });
const apply = async (steps: PreparedOperation[]) => {
  if (steps.length > 0) await database.write(() => database.batch(steps));
};
const rowsOf = <T = Record<string, unknown>>(sql: string, params: unknown[] = []) => core.query<T>(sql, params);

beforeAll(async () => {
  core = await startRealCore();
}, 30000);

afterAll(async () => {
  await core?.stop();
});

beforeEach(async () => {
  for (const table of [
    'categories',
    'menu_items',
    'staff',
    'tables',
    'orders',
    'order_items',
    'customers',
    'loyalty_transactions',
    'feedback',
    'audit_logs',
    'consumption_mappings',
  ]) {
    await raw(`DELETE FROM ${table} WHERE rowid >= 0`);
  }
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  core.clearCalls();
  logged = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('menu', () => {
  it('matches categories by id or by trimmed lower-case name, revives and deletes', async () => {
    await insert('categories', { id: 'local_starters', name: '  starters ', sort_order: 1 });
    await insert('categories', { id: 'c_gone', name: 'Old', deleted_at: 5, server_id: 'c_gone' });
    await insert('categories', { id: 'c_drop', name: 'Drinks', server_id: 'c_drop' });
    await syncService._applyCategories([
      { id: 'cloud_starters', name: 'Starters', sort_order: 3, updated_at: NOW },
      { id: 'c_gone', name: 'Back', updated_at: 1_800_000_000 },
      { id: 'c_drop', name: 'Drinks', deleted_at: NOW },
      { id: 'c_new', name: 'Mains' },
    ]);
    const rows = await rowsOf('SELECT id, name, sort_order, server_id, deleted_at IS NOT NULL AS gone, updated_at FROM categories ORDER BY id');
    expect(rows).toEqual([
      { id: 'c_drop', name: 'Drinks', sort_order: 0, server_id: 'c_drop', gone: 1, updated_at: expect.any(Number) },
      { id: 'c_gone', name: 'Back', sort_order: 0, server_id: 'c_gone', gone: 0, updated_at: 1_800_000_000_000 },
      { id: 'c_new', name: 'Mains', sort_order: 0, server_id: 'c_new', gone: 0, updated_at: NOW },
      { id: 'local_starters', name: 'Starters', sort_order: 3, server_id: 'cloud_starters', gone: 0, updated_at: NOW },
    ]);
  });

  it('maps menu items onto local categories and finds unlinked twins by category and name', async () => {
    await insert('categories', { id: 'cat_local', name: 'Tea', server_id: 'cat_cloud' });
    await insert('menu_items', { id: 'mi_local', category_id: 'cat_local', name: 'Masala Chai ', price: 20 });
    await insert('menu_items', { id: 'mi_raw', category_id: 'cat_unknown', name: 'lassi', price: 40 });
    const steps = await syncService._prepareMenuItems([
      { id: 'm1', category_id: 'cat_cloud', name: 'masala chai', price: 25, is_veg: 0, media_url: 'https://img/1.png', description: '' },
      { id: 'm2', category_id: 'cat_unknown', name: 'Lassi', price: 45, imageUrl: 'https://img/2.png', price_variants: [{ name: 'Large', price: 60 }] },
      { id: 'm3', name: 'Orphan', price: 5, is_available: 'false' },
    ]);
    expect(steps.map((step) => [step.action, step.id])).toEqual([
      ['update', 'mi_local'],
      ['update', 'mi_raw'],
      ['create', 'm3'],
    ]);
    await apply(steps);
    const rows = await rowsOf('SELECT id, category_id, category_server_id, name, price, is_veg, is_available, image_url, description, price_variants, server_id FROM menu_items ORDER BY id');
    expect(rows).toEqual([
      { id: 'm3', category_id: '', category_server_id: null, name: 'Orphan', price: 5, is_veg: 1, is_available: 0, image_url: null, description: null, price_variants: '[]', server_id: 'm3' },
      { id: 'mi_local', category_id: 'cat_local', category_server_id: 'cat_cloud', name: 'masala chai', price: 25, is_veg: 0, is_available: 1, image_url: 'https://img/1.png', description: null, price_variants: '[]', server_id: 'm1' },
      { id: 'mi_raw', category_id: 'cat_unknown', category_server_id: 'cat_unknown', name: 'Lassi', price: 45, is_veg: 1, is_available: 1, image_url: 'https://img/2.png', description: null, price_variants: '[{"name":"Large","price":60}]', server_id: 'm2' },
    ]);
  });

  it('keeps a menu item with a pending change under its local id', async () => {
    await insert('categories', { id: 'cat', name: 'Tea' });
    await insert('menu_items', { id: 'mi', category_id: 'cat', name: 'Chai', price: 20, updated_at: NOW });
    const cloud = { id: 'm_cloud', category_id: 'cat', name: 'chai', price: 99, updated_at: NOW - 1000 };
    expect(await syncService._prepareMenuItems([cloud], new Set(['mi']))).toEqual([]);
    expect(await syncService._prepareMenuItems([cloud], new Set())).toHaveLength(1);
  });
});

describe('tables', () => {
  it('matches by name and room, keeps local occupancy, drops cloud duplicates and test tables', async () => {
    await insert('tables', { id: 'tbl_5', name: 'Table 5', section_name: 'terrace', status: 'OCCUPIED', current_order_id: 'o_live', capacity: 2 });
    await insert('tables', { id: 'table_test_1', name: 'Test', status: 'EMPTY' });
    await insert('tables', { id: 'tbl_gone', name: 'Patio 1', server_id: 'cloud_gone' });
    await syncService._applyTables([
      { id: 'cloud_t5_old', name: 'T5', section_name: 'Terrace', capacity: 4, updated_at: NOW - 5000 },
      { id: 'cloud_t5', name: 'T-5', section_name: 'Terrace', capacity: 6, updated_at: NOW },
      { id: 'cloud_r1', name: 'T1', sectionName: 'room_1', capacity: 4, status: 'OCCUPIED', current_order_id: 'cloud_order' },
      { id: 'cloud_gone', name: 'Patio 1', deleted_at: NOW },
    ]);
    expect(logged).toContain('[SyncService] _prepareTables: dropped duplicate cloud table row "T5" (same name+section as a newer row).');
    const rows = await rowsOf('SELECT id, name, capacity, status, current_order_id, section_name, section_id, server_id, deleted_at IS NOT NULL AS gone FROM tables ORDER BY id');
    expect(rows).toEqual([
      { id: 'cloud_r1', name: 'T1', capacity: 4, status: 'EMPTY', current_order_id: null, section_name: 'ROOM NO. 1', section_id: 'room_no._1', server_id: 'cloud_r1', gone: 0 },
      { id: 'table_test_1', name: 'Test', capacity: 4, status: 'EMPTY', current_order_id: null, section_name: null, section_id: null, server_id: null, gone: 1 },
      { id: 'tbl_5', name: 'T-5', capacity: 6, status: 'OCCUPIED', current_order_id: 'o_live', section_name: 'Terrace', section_id: 'terrace', server_id: 'cloud_t5', gone: 0 },
      { id: 'tbl_gone', name: 'Patio 1', capacity: 4, status: 'EMPTY', current_order_id: null, section_name: null, section_id: null, server_id: 'cloud_gone', gone: 1 },
    ]);
  });
});

describe('orders', () => {
  const order = (data: Record<string, unknown>) => insert('orders', { created_at: NOW - 1000, updated_at: NOW, ...data });
  const derivedStart = (id: string) => 98_000_000_000 + (djb2Hash(id) % 1_000_000_000);

  it('applies the conflict rule to local orders', async () => {
    await order({ id: 'o_paid', order_number: 1, status: 'PAID', total_amount: 100 });
    await order({ id: 'o_paid_pending', order_number: 2, status: 'PAID', total_amount: 100 });
    await order({ id: 'o_edited', order_number: 3, status: 'ACTIVE', total_amount: 50, updated_at: NOW + 1000 });
    await order({ id: 'o_stale', order_number: 4, status: 'ACTIVE', total_amount: 50 });
    const cloud = (id: string, updated: number, extra: Record<string, unknown> = {}) => ({
      id, status: 'ACTIVE', total_amount: 999, order_number: 0, updated_at: updated, ...extra,
    });
    const steps = await syncService._prepareOrders(
      [
        cloud('o_paid', NOW + 60_000),
        cloud('o_paid_pending', NOW + 60_000),
        cloud('o_edited', NOW),
        cloud('o_stale', NOW + 11_000, { payment_mode: 'SPLIT_PAYMENT', split_cash_amount: '40', split_upi_amount: 'x', gstRate: 5 }),
      ],
      new Set(['o_paid_pending', 'o_edited', 'o_stale']),
    );
    expect(steps.map((step) => step.id)).toEqual(['o_stale']);
    await apply(steps);
    const [stale] = await rowsOf('SELECT status, total_amount, subtotal, payment_mode, split_cash_amount, split_upi_amount, gst_rate, order_number, daily_seq, server_id FROM orders WHERE id = ?', ['o_stale']);
    expect(stale).toEqual({
      status: 'ACTIVE', total_amount: 999, subtotal: 999, payment_mode: 'SPLIT_PAYMENT', split_cash_amount: 40, split_upi_amount: 0,
      gst_rate: 5, order_number: 4, daily_seq: 4, server_id: 'o_stale',
    });
    expect((await rowsOf<{ status: string }>('SELECT status FROM orders WHERE id = ?', ['o_paid']))[0].status).toBe('PAID');
  });

  it('deletes old cancelled orders and never creates them, and skips rows without or with repeated ids', async () => {
    await order({ id: 'o_old_cancel', order_number: 5, status: 'ACTIVE' });
    const eightDays = NOW - 8 * DAY;
    const steps = await syncService._prepareOrders([
      { id: 'o_old_cancel', status: 'CANCELLED', created_at: eightDays, order_number: 5 },
      { id: 'o_never', status: 'CANCELLED', createdAt: eightDays, order_number: 6 },
      { id: 'o_recent_cancel', status: 'CANCELLED', created_at: NOW - DAY, order_number: 7 },
      { status: 'ACTIVE', order_number: 8 },
      { id: 'o_recent_cancel', status: 'PAID', order_number: 9 },
    ]);
    expect(steps.map((step) => [step.action, step.id])).toEqual([
      ['delete', 'o_old_cancel'],
      ['create', 'o_recent_cancel'],
    ]);
  });

  it('gives every order a number no other live order holds', async () => {
    await order({ id: 'o_local', order_number: 270510_00001, status: 'ACTIVE' });
    const steps = await syncService._prepareOrders([
      { id: 'new_a', status: 'ACTIVE', order_number: 270510_00007, created_at: NOW, totalAmount: 80 },
      { id: 'new_b', status: 'ACTIVE', order_number: 270510_00007, created_at: NOW },
      { id: 'new_c', status: 'ACTIVE', order_number: 270510_00001, created_at: NOW, dailySeq: 12 },
      { id: 'new_d', status: 'ACTIVE', created_at: NOW },
    ]);
    await apply(steps);
    const rows = await rowsOf<{ id: string; order_number: number; daily_seq: number | null }>(
      'SELECT id, order_number, daily_seq, subtotal, order_type FROM orders ORDER BY id',
    );
    expect(rows).toEqual([
      { id: 'new_a', order_number: 270510_00007, daily_seq: 7, subtotal: 80, order_type: 'DINE_IN' },
      { id: 'new_b', order_number: derivedStart('new_b'), daily_seq: derivedStart('new_b') % 100_000, subtotal: 0, order_type: 'DINE_IN' },
      { id: 'new_c', order_number: derivedStart('new_c'), daily_seq: 12, subtotal: 0, order_type: 'DINE_IN' },
      { id: 'new_d', order_number: derivedStart('new_d'), daily_seq: derivedStart('new_d') % 100_000, subtotal: 0, order_type: 'DINE_IN' },
      { id: 'o_local', order_number: 270510_00001, daily_seq: null, subtotal: 0, order_type: 'DINE_IN' },
    ]);
  });

  it('moves a derived number past the ones already taken', async () => {
    const start = derivedStart('new_x');
    await order({ id: 'holder_1', order_number: start, status: 'PAID' });
    await order({ id: 'holder_2', order_number: start + 1, status: 'PAID' });
    const [step] = await syncService._prepareOrders([{ id: 'new_x', status: 'ACTIVE', order_number: -3, created_at: NOW }]);
    expect((step.record as Record<string, unknown>).order_number).toBe(start + 2);
  });

  it('takes pulled orders of another or no restaurant over and reads id lists in slices', async () => {
    await insert('orders', { id: 'o_unowned', restaurant_id: '', order_number: 11, status: 'ACTIVE', created_at: NOW, updated_at: NOW });
    const ids = Array.from({ length: 1200 }, (_, n) => `bulk_${n}`);
    const rows = [{ id: 'o_unowned', status: 'BILLED', updated_at: NOW + 1, order_number: 11 }, ...ids.map((id) => ({ id, deleted_at: NOW }))];
    const steps = await syncService._prepareOrders(rows);
    expect(steps.map((step) => [step.action, step.id])).toEqual([['update', 'o_unowned']]);
    await apply(steps);
    expect(await rowsOf('SELECT restaurant_id, status FROM orders WHERE id = ?', ['o_unowned'])).toEqual([{ restaurant_id: R, status: 'BILLED' }]);
    const reads = core.argsOf('db_execute_raw').filter((args) => /IN \(/.test(String(args.sql)));
    expect(reads.length).toBeGreaterThanOrEqual(6);
    expect(Math.max(...reads.map((args) => (args.params as unknown[]).length))).toBeLessThanOrEqual(1001);
  });
});

describe('order items', () => {
  it('leaves pending lines alone, matches by order, item and name, keeps the kitchen status local and takes the printed marks', async () => {
    const line = (data: Record<string, unknown>) =>
      insert('order_items', { order_id: 'o1', menu_item_id: 'm1', price: 20, quantity: 1, created_at: NOW, kot_status: 'READY', printed_quantity: 1, ...data });
    await line({ id: 'l_pending', name: 'Chai', quantity: 3 });
    await line({ id: 'l_by_key', name: 'Lassi', menu_item_id: 'm2', kot_printed: 1 });
    await line({ id: 'l_same', name: 'Vada', menu_item_id: 'm3', notes: null, kot_printed: 1, updated_at: 7 });
    const steps = await syncService._prepareOrderItems(
      [
        { id: 'l_pending', order_id: 'o1', menu_item_id: 'm1', name: 'Chai', price: 20, quantity: 1 },
        { id: 'cloud_lassi', order_id: 'o1', menu_item_id: 'm2', name: 'Lassi', price: 25, quantity: 2, kotPrinted: true, notes: '' },
        { id: 'l_same', order_id: 'o1', menu_item_id: 'm3', name: 'Vada', price: 20, quantity: 1, kot_printed: 0 },
        { id: 'cloud_new', order_id: 'o1', menu_item_id: 'm4', name: 'Dosa', price: 60, quantity: 1 },
      ],
      new Set(['l_pending']),
    );
    // The cloud's Vada says nothing was sent: it never lowers what this terminal knows, so nothing differs.
    expect(steps.map((step) => [step.action, step.id])).toEqual([
      ['update', 'l_by_key'],
      ['create', 'cloud_new'],
    ]);
    await apply(steps);
    const rows = await rowsOf('SELECT id, quantity, price, notes, kot_printed, kot_status, printed_quantity FROM order_items ORDER BY id');
    expect(rows).toEqual([
      { id: 'cloud_new', quantity: 1, price: 60, notes: null, kot_printed: 0, kot_status: null, printed_quantity: 0 },
      { id: 'l_by_key', quantity: 2, price: 25, notes: null, kot_printed: 1, kot_status: 'READY', printed_quantity: 2 },
      { id: 'l_pending', quantity: 3, price: 20, notes: null, kot_printed: 0, kot_status: 'READY', printed_quantity: 1 },
      { id: 'l_same', quantity: 1, price: 20, notes: null, kot_printed: 1, kot_status: 'READY', printed_quantity: 1 },
    ]);
  });
});

describe('insert-only tables', () => {
  it('never rewrites a known row and links feedback only to live local orders of this restaurant', async () => {
    await insert('loyalty_transactions', { id: 'lt_local', server_id: 'lt_cloud', customer_id: 'c1', points_delta: 10, created_at: 1 });
    await insert('audit_logs', { id: 'audit_1', restaurant_id: OTHER, action: 'KEEP', entity_type: 'orders', entity_id: 'o1', created_at: 1 });
    await insert('orders', { id: 'o_live', order_number: 1, status: 'PAID', created_at: NOW });
    await insert('orders', { id: 'o_cancelled', order_number: 2, status: 'CANCELLED', created_at: NOW });
    await insert('orders', { id: 'o_elsewhere', restaurant_id: OTHER, order_number: 3, status: 'PAID', created_at: NOW });

    await apply(await syncService._prepareLoyaltyTransactions([
      { id: 'lt_cloud', customer_id: 'c1', points_delta: 999 },
      { id: 'lt_new', customer_id: 'c1', points_delta: 5, reason: 'visit', created_at: 9 },
    ]));
    await apply(await syncService._prepareAuditLogs([
      { id: 'audit_1', action: 'OVERWRITE', entity_type: 'orders', entity_id: 'o1' },
      { id: 'audit_2', action: 'APPLY_DISCOUNT', payload: { amount: 5 } },
      { action: 'NO_ID' },
    ]));
    await apply(await syncService._prepareFeedback([
      { id: 'f1', order_id: 'o_live', rating: 5 },
      { id: 'f2', order_id: 'o_cancelled', rating: 1 },
      { id: 'f3', order_id: 'o_elsewhere', rating: 3 },
      { id: 'f4', order_id: 'o_missing', rating: 4 },
    ]));

    expect(await rowsOf('SELECT id, points_delta, server_id FROM loyalty_transactions ORDER BY id')).toEqual([
      { id: 'lt_local', points_delta: 10, server_id: 'lt_cloud' },
      { id: 'lt_new', points_delta: 5, server_id: 'lt_new' },
    ]);
    expect(await rowsOf('SELECT id, restaurant_id, action, entity_type, entity_id, payload, created_at, updated_at FROM audit_logs ORDER BY id')).toEqual([
      { id: 'audit_1', restaurant_id: OTHER, action: 'KEEP', entity_type: 'orders', entity_id: 'o1', payload: null, created_at: 1, updated_at: expect.any(Number) },
      { id: 'audit_2', restaurant_id: R, action: 'APPLY_DISCOUNT', entity_type: '', entity_id: '', payload: '{"amount":5}', created_at: NOW, updated_at: NOW },
    ]);
    expect(await rowsOf('SELECT id, order_id FROM feedback ORDER BY id')).toEqual([
      { id: 'f1', order_id: 'o_live' },
      { id: 'f2', order_id: null },
      { id: 'f3', order_id: null },
      { id: 'f4', order_id: null },
    ]);
  });
});

describe('staff and other records', () => {
  it('stores pulled permissions and applies them to the staff member signed in here', async () => {
    await insert('staff', { id: 'st_local', server_id: 'st_cloud', name: 'Ravi', role: 'WAITER', pin_hash: 'h1' });
    useAuthStore.setState({ currentStaffId: 'st_local', currentStaffPermissions: { reports: false } });
    await syncService._applyStaff([
      { id: 'st_cloud', name: 'Ravi K', role: 'MANAGER', is_active: 1, permissions: { reports: true } },
      { id: 'st_new', name: 'Meena', role: 'WAITER', permissions: '{"crm":true}' },
    ]);
    expect(localStorage.getItem('staff_perms.st_cloud')).toBe('{"reports":true}');
    expect(localStorage.getItem('staff_perms.st_new')).toBe('{"crm":true}');
    expect(useAuthStore.getState().currentStaffPermissions).toEqual({ reports: true });
    expect(await rowsOf('SELECT id, name, role, pin_hash, is_active, permissions FROM staff ORDER BY id')).toEqual([
      { id: 'st_local', name: 'Ravi K', role: 'MANAGER', pin_hash: 'h1', is_active: 1, permissions: '{"reports":true}' },
      { id: 'st_new', name: 'Meena', role: 'WAITER', pin_hash: '', is_active: 1, permissions: '{"crm":true}' },
    ]);
  });

  it('takes customers over from another restaurant and copies recipe conversion columns', async () => {
    await insert('customers', { id: 'cu_1', restaurant_id: '', name: 'Asha', phone: '9999999999', loyalty_points: 4 });
    await apply(await syncService._prepareCustomers([{ id: 'cu_1', name: 'Asha K', phone: '9999999999', loyalty_points: 9 }]));
    expect(await rowsOf('SELECT id, restaurant_id, name, loyalty_points, due_amount, server_id FROM customers')).toEqual([
      { id: 'cu_1', restaurant_id: R, name: 'Asha K', loyalty_points: 9, due_amount: 0, server_id: 'cu_1' },
    ]);

    await apply(await syncService._prepareConsumptionMappings([
      { id: 'cm_1', menu_item_id: 'm1', inventory_item_id: 'i1', quantity_consumed: 2, conversion_factor: 0.25, recipe_unit: 'g', last_modified_by: 'Ravi' },
    ]));
    expect(await rowsOf('SELECT quantity_consumed, conversion_factor, recipe_unit, last_modified_by, is_active FROM consumption_mappings')).toEqual([
      { quantity_consumed: 2, conversion_factor: 0.25, recipe_unit: 'g', last_modified_by: 'Ravi', is_active: 1 },
    ]);
  });
});
