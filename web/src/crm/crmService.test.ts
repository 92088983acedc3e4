// The customer service on the real core, with the cloud stand-in as the sync worker: points,
// the visit and due guards, redemptions, dues and their walk over DUE bills, the queue rows each
// change leaves (and how the push merges them), the cloud lookup and the copy of a cloud guest,
// segments, search, the directory's pages and the guest's bills.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, seedSync, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';
import type { Customer, CustomerListing } from './crmService';
import type { LoyaltyConfig } from './loyaltyConfig';

const TOKEN = 'owner-token-crm';
const R = 'rest_crm';
const DAY = 86_400_000;

type CrmModule = typeof import('./crmService');
type SyncModule = typeof import('../sync/syncService');
type AuthModule = typeof import('../session/authStore');

let cloud: CloudFake;
let core: RealCore;
let crm: CrmModule['crmService'];
let sync: SyncModule['syncService'];
let auth: AuthModule['useAuthStore'];
let logged: string[];
let nextId = 1;

type Row = Record<string, unknown>;

async function insert(table: string, row: Row): Promise<string> {
  const id = String(row.id ?? `${table.slice(0, 4)}_${nextId++}`);
  await core.invoke('db_insert', { table, data: { restaurant_id: R, created_at: Date.now(), updated_at: Date.now(), ...row, id } });
  return id;
}

const guest = (row: Row = {}) => insert('customers', { name: 'Asha', phone: `98${String(nextId).padStart(8, '0')}`, ...row });
const profile = async (id: string) => (await core.query<Row>('SELECT * FROM customers WHERE id = ?', [id]))[0];
const ledger = (customerId: string) =>
  core.query<Row>('SELECT order_id, points_delta, reason FROM loyalty_transactions WHERE customer_id = ? ORDER BY rowid', [customerId]);

interface QueueEntry {
  entity_type: string;
  entity_id: string;
  operation: string;
  payload: Row;
}

async function queueRows(entityType?: string): Promise<QueueEntry[]> {
  const rows = await core.query<Row>(
    `SELECT entity_type, entity_id, operation, payload FROM sync_queue ${entityType ? 'WHERE entity_type = ?' : ''} ORDER BY rowid`,
    entityType ? [entityType] : [],
  );
  return rows.map((row) => ({ ...row, payload: JSON.parse(String(row.payload)) }) as QueueEntry);
}

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
  core = await startRealCore({
    config: { syncUrl: cloud.url, apiUrl: cloud.url },
    env: { TAMRIX_SYNC_URL: cloud.url, TAMRIX_API_URL: cloud.url },
  });
  // Loaded once the shell is installed: the sync worker's address is read when the modules load.
  crm = (await import('./crmService')).crmService;
  sync = (await import('../sync/syncService')).syncService;
  auth = (await import('../session/authStore')).useAuthStore;
}, 30000);

afterAll(async () => {
  await core?.stop();
  await cloud?.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  await seedSync(cloud, { tokens: { [TOKEN]: R } });
  for (const table of ['sync_queue', 'customers', 'loyalty_transactions', 'orders', 'order_items']) {
    await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE rowid >= 0`, params: [] });
  }
  localStorage.clear();
  localStorage.setItem('auth.token', TOKEN);
  localStorage.setItem('auth.restaurant_id', R);
  localStorage.setItem('restaurant.id', R);
  localStorage.setItem('sync.reconciled_v1', 'true');
  auth.setState({ sessionExpired: false });
  core.clearCalls();
  logged = [];
  for (const level of ['log', 'warn', 'error', 'info'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logged.push(args.map(String).join(' ')));
  }
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('recordVisit', () => {
  it('earns points to two decimals from the exact double, halves up, for amounts and custom points', async () => {
    // [bill amount, custom points, points expected, reason expected]
    const cases: Array<[number, number | undefined, number, string]> = [
      [1234.56, undefined, 123.46, 'Earned from order (₹1235)'],
      [0, undefined, 0, 'Earned from order (₹0)'],
      [10.05, undefined, 1.01, 'Earned from order (₹10)'], // 10.05 × 0.1 is 1.0050000000000001
      [12.5, undefined, 1.25, 'Earned from order (₹13)'],
      [500, 1.005, 1, 'Custom points from order (₹500)'], // the double of 1.005 lies below the half
      [500, 0.125, 0.13, 'Custom points from order (₹500)'], // an exact half goes up
      [500, 2.675, 2.67, 'Custom points from order (₹500)'],
      [99.4, 7, 7, 'Custom points from order (₹99)'],
    ];
    for (const [amount, custom, points, reason] of cases) {
      const id = await guest({ loyalty_points: 10, total_visits: 2, total_spent: 100 });
      const before = Date.now();
      await expect(crm.recordVisit(id, amount, undefined, custom)).resolves.toEqual({ pointsEarned: points });
      const row = await profile(id);
      expect(row).toMatchObject({ loyalty_points: Number((10 + points).toFixed(2)), total_visits: 3, total_spent: 100 + amount });
      expect(Number(row.last_visit_at)).toBeGreaterThanOrEqual(before);
      expect(await ledger(id)).toEqual([{ order_id: null, points_delta: points, reason }]);
    }
  });

  it('posts a visit once per order, answers the points again, and does not count the due row as a visit', async () => {
    const id = await guest();
    await insert('loyalty_transactions', { customer_id: id, order_id: 'o-due', points_delta: 0, reason: 'Order DUE: ₹300.00' });
    await crm.recordVisit(id, 300, undefined, undefined, 'o-due');
    await insert('loyalty_transactions', { customer_id: id, order_id: 'o-old', points_delta: 0, reason: 'Custom points from ORDER (₹5)' });

    core.clearCalls();
    await expect(crm.recordVisit(id, 300, undefined, undefined, 'o-due')).resolves.toEqual({ pointsEarned: 30 });
    await expect(crm.recordVisit(id, 50, undefined, undefined, 'o-old')).resolves.toEqual({ pointsEarned: 5 });
    expect(core.argsOf('db_batch')).toHaveLength(0);
    expect(await profile(id)).toMatchObject({ total_visits: 1, loyalty_points: 30, total_spent: 300 });
    expect(logged).toContain('[crmService] Visit already recorded for order o-due, skipping duplicate.');
    expect(logged).toContain('[crmService] Visit already recorded for order o-old, skipping duplicate.');
  });

  it('fails for a missing guest and leaves nothing behind', async () => {
    await expect(crm.recordVisit('ghost', 100)).rejects.toThrow('Customer profile not found (ID: ghost)');
    expect(await queueRows()).toEqual([]);
  });
});

describe('redeemPoints', () => {
  it('refuses below the minimum before reading anything, and above the balance', async () => {
    const id = await guest({ loyalty_points: 240 });
    core.clearCalls();
    await expect(crm.redeemPoints(id, 199)).rejects.toThrow(new Error('Minimum 200 points required to redeem'));
    await expect(crm.redeemPoints(id, Number.NaN)).rejects.toThrow('Minimum 200 points required to redeem');
    expect(core.calls).toHaveLength(0);
    await expect(crm.redeemPoints(id, 250)).rejects.toThrow(new Error('Insufficient points. Available: 240'));
    await expect(crm.redeemPoints('ghost', 250)).rejects.toThrow('Customer profile not found (ID: ghost)');
    expect(await profile(id)).toMatchObject({ loyalty_points: 240 });
    expect(await ledger(id)).toEqual([]);
  });

  it('turns points into an unrounded discount, keeps the decimals of the balance, and queues the change', async () => {
    const id = await guest({ loyalty_points: 523.46 });
    await expect(crm.redeemPoints(id, 205)).resolves.toEqual({ discountAmount: 205 * 0.1 });
    expect(await profile(id)).toMatchObject({ loyalty_points: 318.46 });
    expect(await ledger(id)).toEqual([{ order_id: null, points_delta: -205, reason: 'Redeemed for ₹21 discount' }]);
    const [update, created] = await queueRows();
    expect(update).toMatchObject({ entity_type: 'customers', entity_id: id, operation: 'UPDATE', payload: { loyalty_points: 318.46, loyalty_points_delta: -205 } });
    expect(created).toMatchObject({ entity_type: 'loyalty_transactions', operation: 'CREATE' });
    expect(Object.keys(created.payload)).toEqual(['customer_id', 'points_delta', 'reason', 'created_at']);
  });

  it('accepts a minimum of 0 and takes the rules given', async () => {
    const id = await guest({ loyalty_points: 50 });
    const rules: LoyaltyConfig = { earnRate: 0.1, redeemRate: 0.5, minRedeemPoints: 0, expiryMonths: 6 };
    await expect(crm.redeemPoints(id, 0, rules)).resolves.toEqual({ discountAmount: 0 });
    await expect(crm.redeemPoints(id, 50, rules)).resolves.toEqual({ discountAmount: 25 });
    expect(await profile(id)).toMatchObject({ loyalty_points: 0 });
  });
});

describe('dues', () => {
  async function dueBill(customerId: string, total: number, createdAt: number, mode = 'DUE') {
    return insert('orders', { customer_id: customerId, total_amount: total, payment_mode: mode, status: 'PAID', created_at: createdAt, order_number: '1' });
  }
  const modes = async (ids: string[]) =>
    (await core.query<Row>(`SELECT id, payment_mode FROM orders WHERE id IN (${ids.map(() => '?').join(',')}) ORDER BY created_at`, ids)).map(
      (row) => row.payment_mode,
    );

  it('adds a due once per order, then clears the oldest bills the payment covers', async () => {
    const id = await guest();
    const t = Date.now() - 10 * DAY;
    const older = await dueBill(id, 200, t);
    const newer = await dueBill(id, 300, t + DAY);
    const paidCash = await dueBill(id, 50, t - DAY, 'CASH');
    await crm.addCustomerDue(id, 200, older);
    await crm.addCustomerDue(id, 300.004, newer);
    await crm.addCustomerDue(id, 300, newer);
    expect(logged).toContain(`[crmService] Due already recorded for order ${newer}, skipping duplicate.`);
    expect(await profile(id)).toMatchObject({ due_amount: 500 });

    await crm.clearCustomerDue(id, 250);
    expect(await profile(id)).toMatchObject({ due_amount: 250 });
    expect(await modes([paidCash, older, newer])).toEqual(['CASH', 'CASH', 'DUE']);
    expect(await ledger(id)).toEqual([
      { order_id: older, points_delta: 0, reason: 'Order DUE: ₹200.00' },
      { order_id: newer, points_delta: 0, reason: 'Order DUE: ₹300.00' },
      { order_id: null, points_delta: 0, reason: 'Paid due amount: ₹250.00' },
    ]);
    const orderUpdates = await queueRows('orders');
    expect(orderUpdates).toEqual([{ entity_type: 'orders', entity_id: older, operation: 'UPDATE', payload: { payment_mode: 'CASH' } }]);
    const dueChanges = (await queueRows('customers')).map((row) => row.payload);
    expect(dueChanges).toEqual([{ due_amount: 200 }, { due_amount: 500 }, { due_amount: 250 }]);
  });

  it('walks the bills within the 0.01 tolerance and stops at the first bill the rest does not cover', async () => {
    // [bill totals oldest first, payment, modes expected, due left of the sum]
    const cases: Array<[number[], number, string[]]> = [
      [[100, 50], 99.995, ['CASH', 'DUE']], // short by less than 0.01: still settled
      [[100, 50], 99.98, ['DUE', 'DUE']], // smaller than the oldest: no bill changes
      [[100, 50, 20], 170, ['CASH', 'CASH', 'CASH']],
      [[100, 80, 20], 130, ['CASH', 'DUE', 'DUE']], // stops at 80 although 20 would fit
    ];
    for (const [totals, payment, expected] of cases) {
      const id = await guest();
      const sum = totals.reduce((a, b) => a + b, 0);
      await core.invoke('db_update', { table: 'customers', id, data: { due_amount: sum } });
      const t = Date.now() - 30 * DAY;
      const bills: string[] = [];
      for (const [index, total] of totals.entries()) bills.push(await dueBill(id, total, t + index * DAY));
      await crm.clearCustomerDue(id, payment);
      expect(await modes(bills)).toEqual(expected);
      expect(Number((await profile(id)).due_amount)).toBeCloseTo(Math.max(0, sum - payment), 2);
    }
  });

  it('keeps the lowered due when turning the bills fails, and never goes below zero', async () => {
    const id = await guest({ due_amount: 80 });
    const bill = await dueBill(id, 80, Date.now() - DAY);
    const stop = core.failWhere('db_query', (args) => args.table === 'orders', 'Database error: orders unreadable');
    await crm.clearCustomerDue(id, 100);
    stop();
    expect(logged.some((line) => line.startsWith('Failed to update due orders to CASH:'))).toBe(true);
    expect(await profile(id)).toMatchObject({ due_amount: 0 });
    expect(await modes([bill])).toEqual(['DUE']);
    expect(await ledger(id)).toEqual([{ order_id: null, points_delta: 0, reason: 'Paid due amount: ₹100.00' }]);
  });

  it('fails with the data bridge message for a missing guest', async () => {
    await expect(crm.addCustomerDue('ghost', 10)).rejects.toThrow('Record not found in customers for id ghost');
    await expect(crm.clearCustomerDue('ghost', 10)).rejects.toThrow('Record not found in customers for id ghost');
  });

  it('reconciles bills that add up to more than the due kept on the profile', async () => {
    const id = await guest({ due_amount: 150 });
    const settled = await guest({ due_amount: 40 });
    const t = Date.now() - 5 * DAY;
    const bills = [await dueBill(id, 100, t), await dueBill(id, 150, t + DAY), await dueBill(settled, 40, t)];
    await crm.reconcileAllDues();
    expect(await modes(bills.slice(0, 2))).toEqual(['CASH', 'DUE']);
    expect(await modes([bills[2]])).toEqual(['DUE']);
  });
});

describe('profiles and their queue rows', () => {
  it('creates a new guest as "Guest" with a CREATE row, returns a known one unchanged, and copies no name over it', async () => {
    const created = await crm.findOrCreateCustomer('9000000001');
    expect(created).toMatchObject({ name: 'Guest', phone: '9000000001', totalVisits: 0, loyaltyPoints: 0, dueAmount: 0 });
    expect(created).not.toHaveProperty('email');
    const again = await crm.findOrCreateCustomer('9000000001', 'Ravi');
    expect(again).toEqual(created);
    const [create] = await queueRows();
    expect(create).toMatchObject({ entity_type: 'customers', entity_id: created.id, operation: 'CREATE' });
    expect(create.payload).toEqual({
      name: 'Guest',
      phone: '9000000001',
      email: null,
      total_visits: 0,
      total_spent: 0,
      loyalty_points: 0,
      birthday: null,
      anniversary: null,
      notes: null,
      last_visit_at: null,
      created_at: created.createdAt,
      due_amount: 0,
    });
    expect((await profile(created.id)).restaurant_id).toBe(R);
  });

  it('returns a softly deleted profile found by the re-check inside the write, unchanged', async () => {
    const id = await guest({ phone: '9000000002', name: 'Old', deleted_at: Date.now() });
    expect(await crm.findByPhone('9000000002')).toBeNull();
    const found = await crm.findOrCreateCustomer('9000000002', 'New');
    expect(found).toMatchObject({ id, name: 'Old' });
    expect(await queueRows()).toEqual([]);
  });

  it('updates the given fields only, blank remarks as null, and queues exactly those', async () => {
    const id = await guest({ email: 'a@x.in', notes: 'window seat', birthday: '1990-05-01' });
    const updated = await crm.updateCustomer(id, { name: 'Asha K', email: '', notes: '' });
    expect(updated).toMatchObject({ id, name: 'Asha K', birthday: '1990-05-01' });
    expect(updated).not.toHaveProperty('email');
    expect(await profile(id)).toMatchObject({ name: 'Asha K', email: null, notes: null, birthday: '1990-05-01' });
    expect((await queueRows())[0]).toMatchObject({ operation: 'UPDATE', payload: { name: 'Asha K', email: null, notes: null } });
    expect(Object.keys((await queueRows())[0].payload)).toEqual(['name', 'email', 'notes']);
    await expect(crm.updateCustomer('ghost', { name: 'x' })).rejects.toThrow('Customer profile not found (ID: ghost)');
  });

  it('deletes a guest for good with a DELETE row "{}" and keeps the ledger', async () => {
    const id = await guest();
    await insert('loyalty_transactions', { customer_id: id, points_delta: 5, reason: 'Earned from order (₹50)' });
    await crm.deleteCustomer(id);
    expect(await core.query('SELECT id FROM customers WHERE id = ?', [id])).toEqual([]);
    expect(await ledger(id)).toHaveLength(1);
    const [row] = await core.query<Row>("SELECT operation, payload FROM sync_queue WHERE entity_type = 'customers'");
    expect(row).toEqual({ operation: 'DELETE', payload: '{}' });
    await expect(crm.deleteCustomer(id)).rejects.toThrow(`Customer profile not found (ID: ${id})`);
  });

  it('queues visit deltas that the push adds up across two visits', async () => {
    const id = await guest({ loyalty_points: 1, total_visits: 1, total_spent: 10 });
    await crm.recordVisit(id, 100.5, undefined, undefined, 'o1');
    await crm.recordVisit(id, 20.25, undefined, undefined, 'o2');
    const visits = (await queueRows('customers')).map((row) => row.payload);
    expect(visits[0]).toMatchObject({ total_visits: 2, total_visits_delta: 1, total_spent: 110.5, total_spent_delta: 100.5, loyalty_points_delta: 10.05 });
    expect(Object.keys(visits[0])).toEqual([
      'total_visits',
      'total_spent',
      'loyalty_points',
      'total_visits_delta',
      'total_spent_delta',
      'loyalty_points_delta',
      'last_visit_at',
    ]);
    const [ledgerCreate] = await queueRows('loyalty_transactions');
    expect(ledgerCreate.payload).toMatchObject({ customer_id: id, order_id: 'o1', points_delta: 10.05, reason: 'Earned from order (₹101)' });

    await sync.pushPendingChanges();
    const changes = (cloud.requests('/sync/push')[0].body as { changes: Record<string, Row[]> }).changes;
    expect(changes.customers).toHaveLength(1);
    expect(changes.customers[0]).toMatchObject({ id, operation: 'UPDATE', total_visits: 3, total_visits_delta: 2, total_spent_delta: 120.75, loyalty_points_delta: 10.05 + 2.02 });
    expect(changes.loyalty_transactions).toHaveLength(2);
  });
});

describe('cloud lookup', () => {
  const cloudGuest = {
    id: 'cloud-cust-1',
    restaurant_id: R,
    name: 'Meera',
    phone: '9123456789',
    email: 'meera@x.in',
    total_visits: 7,
    total_spent: 5400.5,
    loyalty_points: 540.05,
    due_amount: 120,
    birthday: '1991-02-03',
    created_at: 1_700_000_000_000,
    last_visit_at: 1_710_000_000_000,
  };

  it('gives the cloud record for a known phone, with the phone reaching the cloud as given', async () => {
    await seedSync(cloud, { rows: { customers: [cloudGuest, { ...cloudGuest, id: 'other', restaurant_id: 'rest_other', phone: '9000000009' }] } });
    await expect(crm.fetchCustomerByPhoneFromCloud('9123456789')).resolves.toMatchObject({ id: 'cloud-cust-1', name: 'Meera' });
    await expect(crm.fetchCustomerByPhoneFromCloud('9000000009')).resolves.toBeNull(); // another restaurant's guest
    await expect(crm.fetchCustomerByPhoneFromCloud('12&phone=9123456789')).resolves.toBeNull();
    expect(cloud.requests('/crm/customer-lookup').map((entry) => entry.rawQuery)).toEqual([
      'phone=9123456789',
      'phone=9000000009',
      'phone=12%26phone%3D9123456789',
    ]);
  });

  it('gives null for an unknown phone, a refusal, a server failure, no session and an offline account', async () => {
    await expect(crm.fetchCustomerByPhoneFromCloud('9999999999')).resolves.toBeNull();
    await controlCloud(cloud, 'fault', { path: '/crm/customer-lookup', status: 500, body: { message: 'boom' } });
    await expect(crm.fetchCustomerByPhoneFromCloud('9999999999')).resolves.toBeNull();
    await controlCloud(cloud, 'faults', undefined, 'DELETE');
    localStorage.setItem('auth.token', 'not-known');
    await expect(crm.fetchCustomerByPhoneFromCloud('9999999999')).resolves.toBeNull();
    auth.setState({ sessionExpired: false });
    const asked = cloud.requests('/crm/customer-lookup').length;
    localStorage.setItem('auth.token', 'offline_owner_7');
    await expect(crm.fetchCustomerByPhoneFromCloud('9999999999')).resolves.toBeNull();
    localStorage.removeItem('auth.token');
    await expect(crm.fetchCustomerByPhoneFromCloud('9999999999')).resolves.toBeNull();
    expect(cloud.requests('/crm/customer-lookup')).toHaveLength(asked); // neither reached the cloud
    expect(cloud.requests('/crm/customer-lookup').map((entry) => entry.status)).toEqual([200, 500, 500, 500, 500, 401]);
    expect(logged.filter((line) => line.startsWith('[crmService] Failed to query customer lookup from D1 cloud:'))).toHaveLength(2);
  });

  it('copies a cloud-only guest under the cloud id with its counters and queues no CREATE row', async () => {
    await seedSync(cloud, { rows: { customers: [cloudGuest] } });
    const copied = await crm.findOrCreateCustomer('9123456789', 'Typed Name');
    expect(copied).toEqual({
      id: 'cloud-cust-1',
      name: 'Meera',
      phone: '9123456789',
      email: 'meera@x.in',
      totalVisits: 7,
      totalSpent: 5400.5,
      loyaltyPoints: 540.05,
      birthday: '1991-02-03',
      createdAt: 1_700_000_000_000,
      lastVisitAt: 1_710_000_000_000,
      dueAmount: 120,
    });
    expect(await crm.findByPhone('9123456789')).toEqual(copied);
    expect(await queueRows()).toEqual([]);
  });
});

describe('lists and segments', () => {
  it('finds the vip and frequent bounds and the lapsed guests, never-visited ones left out', async () => {
    const now = Date.now();
    const ids = {
      spent4999: await guest({ total_spent: 4999.99 }),
      spent5000: await guest({ total_spent: 5000 }),
      visits4: await guest({ total_visits: 4 }),
      visits5: await guest({ total_visits: 5 }),
      recent: await guest({ last_visit_at: now - 29 * DAY }),
      lapsed: await guest({ last_visit_at: now - 31 * DAY }),
      never: await guest({ last_visit_at: null }),
    };
    const idsOf = async (key: string) => (await crm.getSegment(key)).map((c) => c.id).sort();
    expect(await idsOf('vip')).toEqual([ids.spent5000]);
    expect(await idsOf('frequent')).toEqual([ids.visits5]);
    expect(await idsOf('lapsed')).toEqual([ids.lapsed]);
    const all = (await crm.getAllCustomers()).map((c) => c.id);
    expect(all.slice(0, 2)).toEqual([ids.recent, ids.lapsed]);
  });

  it('lists birthdays of the next eight days across the year end, numbers in ms and s included', async () => {
    const local = (y: number, m: number, d: number) => new Date(y, m - 1, d, 12).getTime();
    const inside = [
      await guest({ birthday: '1990-12-28' }),
      await guest({ birthday: '1985-01-04' }),
      await guest({ birthday: local(2000, 12, 31) }), // milliseconds, stored as digits by the text column
      await guest({ birthday: local(1995, 1, 2) / 1000 }), // seconds
      await guest({ birthday: '1999-12-30T10:00:00' }), // a date text with a time
    ];
    await guest({ birthday: '1990-12-27' });
    await guest({ birthday: '1985-01-05' });
    await guest({ birthday: 'not a date' });
    await guest({ birthday: null });
    vi.spyOn(Date, 'now').mockReturnValue(new Date(2026, 11, 28, 9).getTime());
    const found = (await crm.getSegment('birthday')).map((c) => c.id).sort();
    expect(found).toEqual([...inside].sort());
  });

  it('searches phone and name with "%" and "_" matched literally', async () => {
    const percent = await guest({ name: '50% Club', phone: '9000000100' });
    await guest({ name: '500 Club', phone: '9000000101' });
    const underscore = await guest({ name: 'a_b', phone: '9000000102' });
    await guest({ name: 'axb', phone: '9000000103' });
    const ids = async (text: string) => (await crm.searchCustomers(text)).map((c) => c.id).sort();
    expect(await ids('%')).toEqual([percent]);
    expect(await ids('_')).toEqual([underscore]);
    expect(await ids('0000001')).toHaveLength(4);
  });

  it("reads the directory's lists a page at a time: the same guests as the whole lists, each once, and their counts", async () => {
    const now = Date.now();
    await guest({ name: 'Rohan', total_spent: 6000, total_visits: 7, last_visit_at: now - DAY });
    await guest({ name: 'Rohit', total_spent: 5000, last_visit_at: now - 40 * DAY });
    await guest({ name: '50% Club', total_visits: 5, last_visit_at: now - 2 * DAY });
    await guest({ name: '500 Club', last_visit_at: null });
    await guest({ name: 'Meera', last_visit_at: null });
    await guest({ name: 'Roshni', total_spent: 9000, last_visit_at: now - 31 * DAY });
    const gone = await guest({ name: 'Rohan Gone', total_spent: 9000, deleted_at: now });
    const elsewhere = await insert('customers', { name: 'Rohan Elsewhere', phone: '9777777777', restaurant_id: 'rest_other', total_spent: 9000 });
    const listings: Array<[CustomerListing, () => Promise<Customer[]>]> = [
      [{ search: '', segment: 'all' }, () => crm.getAllCustomers()],
      [{ search: '', segment: 'vip' }, () => crm.getSegment('vip')],
      [{ search: '', segment: 'frequent' }, () => crm.getSegment('frequent')],
      [{ search: '', segment: 'lapsed' }, () => crm.getSegment('lapsed')],
      [{ search: ' Roh ', segment: 'vip' }, () => crm.searchCustomers('Roh')],
      [{ search: '0%', segment: 'all' }, () => crm.searchCustomers('0%')],
    ];
    for (const [listing, whole] of listings) {
      const paged: Customer[] = [];
      for (let offset = 0; ; offset += 2) {
        const page = await crm.getCustomerPage(listing, offset, 2);
        paged.push(...page);
        if (page.length < 2) break;
      }
      const expected = (await whole()).map((c) => c.id);
      const label = JSON.stringify(listing);
      expect(paged.map((c) => c.id).sort(), label).toEqual([...expected].sort());
      expect(new Set(paged.map((c) => c.id)).size, label).toBe(paged.length);
      expect(await crm.countCustomers(listing), label).toBe(expected.length);
      if (listing.segment === 'all' && listing.search === '') expect(paged.map((c) => c.name).slice(0, 4)).toEqual(['Rohan', '50% Club', 'Roshni', 'Rohit']);
    }
    const roh = { search: 'Roh', segment: 'all' } as const;
    const rohit = (await crm.searchCustomers('Rohit'))[0];
    expect(await crm.getListedCustomer(roh, rohit.id)).toEqual(rohit);
    for (const id of [gone, elsewhere]) expect(await crm.getListedCustomer(roh, id)).toBeNull();
    expect(await crm.getListedCustomer({ search: '', segment: 'vip' }, (await crm.searchCustomers('Meera'))[0].id)).toBeNull();
  });

  it('a search lists, page by page, the guests whose name or phone holds its text (ASCII case aside), by phone then as added', async () => {
    const rows: Row[] = [
      { name: 'Asha Verma', phone: '9800004321' },
      { name: 'Ravi', phone: '9811112222' },
      { name: 'asha k', phone: '9800004321' },
      { name: 'Zoya 04321', phone: null },
      { name: 'ASHA', phone: '9700000001' },
      { name: 'Élodie', phone: '9600000000' },
      { name: 'Asha Kapoor', phone: '9800004321' },
      { name: 'Gone Asha', phone: '9800004321', deleted_at: Date.now() },
      { name: 'Asha Elsewhere', phone: '9800004321', restaurant_id: 'rest_other' },
    ];
    const ids: string[] = [];
    for (const row of rows) ids.push(await guest(row));
    const lowered = (text: string) => text.replace(/[A-Z]/g, (letter) => letter.toLowerCase());
    // Who the search lists, worked out from the rows above: a phone of none sorts first.
    const expected = (text: string) =>
      rows
        .map((row, at) => ({ row, id: ids[at], at }))
        .filter(({ row }) => row.restaurant_id === undefined && row.deleted_at === undefined)
        .filter(({ row }) => [row.name, row.phone].some((value) => typeof value === 'string' && lowered(value).includes(lowered(text.trim()))))
        .sort((a, b) =>
          a.row.phone === b.row.phone ? a.at - b.at : a.row.phone === null ? -1 : b.row.phone === null ? 1 : String(a.row.phone) < String(b.row.phone) ? -1 : 1,
        )
        .map(({ id }) => id);
    const searches = ['04321', 'ASHA', ' ravi ', '1', 'zzz', 'élodie', 'Élodie'];
    for (const search of searches) {
      const listing: CustomerListing = { search, segment: 'all' };
      const paged: string[] = [];
      for (let offset = 0; ; offset += 2) {
        const page = await crm.getCustomerPage(listing, offset, 2);
        paged.push(...page.map((c) => c.id));
        if (page.length < 2) break;
      }
      expect(paged, search).toEqual(expected(search));
      expect(await crm.countCustomers(listing), search).toBe(paged.length);
    }
    // The worked-out lists are the ones meant: the tie on one phone, the phone of none, no match.
    expect(expected('04321')).toEqual([ids[3], ids[0], ids[2], ids[6]]);
    expect(expected('ASHA')).toEqual([ids[4], ids[0], ids[2], ids[6]]);
    expect(expected('zzz')).toEqual([]);
    expect(expected('élodie')).toEqual([]);
  });

  it("lists a guest's bills by id or phone, newest first, and their lines at the stored price", async () => {
    const id = await guest({ phone: '9000000200' });
    const t = Date.now() - DAY;
    const byId = await insert('orders', { customer_id: id, total_amount: 120, created_at: t, order_number: 'A1', payment_mode: null });
    const byPhone = await insert('orders', { customer_phone: '9000000200', total_amount: 80, created_at: t + 1000, status: 'CANCELLED', order_number: '' });
    await insert('orders', { customer_phone: '9000000299', total_amount: 5, created_at: t, order_number: '9' });
    expect((await crm.getCustomerOrders(id, '9000000200')).map((o) => o.id)).toEqual([byPhone, byId]);
    expect((await crm.getCustomerOrders(id)).map((o) => o.id)).toEqual([byId]);
    expect(await crm.getCustomerOrders()).toEqual([]);
    const [summary] = await crm.getCustomerOrders(undefined, '9000000200');
    expect(summary).toMatchObject({ id: byPhone, orderNumber: '—', paymentMode: 'CASH', totalAmount: 80, subtotal: 0, status: 'CANCELLED' });

    await insert('order_items', { order_id: byId, menu_item_id: 'm1', name: 'Masala Dosa', price: 60, quantity: 2 });
    await insert('order_items', { order_id: byId, menu_item_id: 'm2', name: 'Filter Coffee', price: 35.5, quantity: 3 });
    const lines = await crm.getOrderItems(byId);
    expect(lines.map(({ name, quantity, unitPrice, totalPrice }) => ({ name, quantity, unitPrice, totalPrice }))).toEqual([
      { name: 'Masala Dosa', quantity: 2, unitPrice: 60, totalPrice: 120 },
      { name: 'Filter Coffee', quantity: 3, unitPrice: 35.5, totalPrice: 106.5 },
    ]);
    expect(await crm.getLoyaltyHistory(id)).toEqual([]);
  });
});
