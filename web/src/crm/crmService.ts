/*
 * The customer service: one profile per guest phone with visits, spending, loyalty points and
 * dues ("Udhaar"), the ledger of every points and dues movement, the loyalty rules, the cloud
 * lookup of a number this terminal does not know, the lists and segments of the customer and
 * campaign screens, and the directory's list a page at a time.
 *
 * Reads and writes `customers`, `loyalty_transactions`, `orders` (DUE bills turned CASH) and
 * `order_items` (read only) through the data bridge, always scoped to the current restaurant;
 * every change runs inside `database.write` with its `sync_queue` rows in the same write (inside
 * the caller's write when given its `tx`). Reads
 * the loyalty rules from web storage "restaurant.loyalty_config". Asks the sync worker
 * GET "/crm/customer-lookup?phone=" (through `d1Client`, with the owner's session token) and
 * gives its `customer` record or null. Throws "Customer profile not found (ID: <id>)",
 * "Minimum <n> points required to redeem", "Insufficient points. Available: <n>" and the data
 * bridge's "Record not found in customers for id <id>"; the lookup and the rules never throw, and
 * a list read that fails passes on the data bridge's error.
 */
import {
  customerCollection,
  database,
  getActiveRestaurantId,
  loyaltyTransactionCollection,
  orderCollection,
  orderItemCollection,
  Q,
  type ModelRecord,
  type PreparedOperation,
  type QueryClause,
  type WriteScope,
} from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { createQueueRow, prepareQueueRow, stampChange, stampNewRow, type QueuePayload } from '../inventory/inventorySyncQueue';
import { numberOr } from '../inventory/numbers';
import { d1Client } from '../sync/d1Client';
import { hasCloudToken } from '../sync/cloudSession';
import {
  CUSTOMER_COLUMNS,
  PROFILE_COLUMNS,
  customersOfTable,
  roundToHundredths,
  rupeesWithPaise,
  toCustomer,
  toOrderItem,
  toOrderSummary,
  wholeRupees,
  type Customer,
  type CustomerOrderItem,
  type CustomerOrderSummary,
} from './customerRecords';
import { countCustomers, getCustomerPage, getListedCustomer } from './customerListing';
import { birthdayWindow, hasBirthdayWithin, segmentCondition } from './customerSegments';
import { DEFAULT_LOYALTY_CONFIG, getLoyaltyConfig, saveLoyaltyConfig, type LoyaltyConfig } from './loyaltyConfig';

export type { Customer, CustomerOrderItem, CustomerOrderSummary } from './customerRecords';
export type { CustomerListing, ListingSegment } from './customerListing';
export { DEFAULT_LOYALTY_CONFIG, getLoyaltyConfig, saveLoyaltyConfig, type LoyaltyConfig };

export interface CustomerChanges {
  name?: string;
  phone?: string;
  email?: string;
  birthday?: string;
  anniversary?: string;
  notes?: string;
}

/** What the cloud keeps of a guest: the snake_case columns of a `customers` row. */
export type CloudCustomer = Row;

export const CUSTOMER_LOOKUP_PATH = '/crm/customer-lookup';
/** A DUE bill counts as paid when the payment left falls short of its total by no more than this. */
export const DUE_TOLERANCE = 0.01;

const notFound = (id: string) => new Error(`Customer profile not found (ID: ${id})`);

const isBlank = (value: unknown) => value === undefined || value === null || value === '';

/** The profile with this id, or the "profile not found" error (the caller is inside its write). */
async function readProfile(id: string): Promise<ModelRecord> {
  try {
    return await customerCollection.find(id);
  } catch (error) {
    // Only a missing row is the guest's fault; a failing database keeps its own message.
    if (String((error as Error)?.message ?? error).startsWith('Record not found')) throw notFound(id);
    throw error;
  }
}

function ledgerRow(customerId: string, orderId: string | null, pointsDelta: number, reason: string, now: number): PreparedOperation {
  return loyaltyTransactionCollection.prepareCreate((row) => {
    stampNewRow(row, now);
    row.customer_id = customerId;
    row.order_id = orderId;
    row.points_delta = pointsDelta;
    row.reason = reason;
  });
}

/**
 * The ledger row and its CREATE queue row, which carries the row without its bookkeeping columns
 * (a redemption and a dues payment name no order, so their payload has no `order_id`).
 */
function ledgerSteps(
  customerId: string,
  orderId: string | null,
  pointsDelta: number,
  reason: string,
  now: number,
  withOrder = true,
): [PreparedOperation, PreparedOperation] {
  const row = ledgerRow(customerId, orderId, pointsDelta, reason, now);
  const payload: QueuePayload = withOrder
    ? { customer_id: customerId, order_id: orderId, points_delta: pointsDelta, reason, created_at: now }
    : { customer_id: customerId, points_delta: pointsDelta, reason, created_at: now };
  return [row, prepareQueueRow('loyalty_transactions', row.id, 'CREATE', payload, now)];
}

async function orderLedger(orderId: string): Promise<Row[]> {
  const rows = await loyaltyTransactionCollection.query(Q.where('order_id', orderId)).fetch();
  return rows as unknown as Row[];
}

// A visit already posted for an order shows as a ledger row with points, or one whose reason
// speaks of the order; the order's due row ("Order DUE: …") is not a visit.
function isVisitRow(row: Row): boolean {
  const reason = String(row.reason ?? '');
  if (numberOr(row.points_delta, 0) > 0) return true;
  return reason.toLowerCase().includes('order') && !reason.startsWith('Order DUE:');
}

const isDueRow = (row: Row) => String(row.reason ?? '').toLowerCase().includes('due');

/**
 * The steps that turn the guest's oldest DUE bills into CASH while `amount` covers them (within
 * the tolerance), oldest first, stopping at the first bill it does not cover.
 */
async function settleOldestDueOrders(customerId: string, amount: number, now: number): Promise<PreparedOperation[]> {
  const orders = await orderCollection
    .query(Q.where('customer_id', customerId), Q.where('payment_mode', 'DUE'), Q.sortBy('created_at', Q.asc))
    .fetch();
  const steps: PreparedOperation[] = [];
  let remaining = amount;
  for (const order of orders) {
    if (remaining <= 0) break;
    const total = numberOr(order.total_amount, 0);
    if (total > remaining + DUE_TOLERANCE) break;
    steps.push(
      order.prepareUpdate((row) => {
        stampChange(row, now);
        row.payment_mode = 'CASH';
      }),
      prepareQueueRow('orders', order.id, 'UPDATE', { payment_mode: 'CASH' }, now),
    );
    remaining -= total;
  }
  return steps;
}

async function fetchCustomerByPhoneFromCloud(phone: string): Promise<CloudCustomer | null> {
  // An account created offline has no cloud session; asking would only be refused.
  if (!hasCloudToken()) return null;
  try {
    const answer = await d1Client.get<{ success?: unknown; customer?: unknown }>(
      `${CUSTOMER_LOOKUP_PATH}?phone=${encodeURIComponent(phone)}`,
    );
    const customer = answer?.customer;
    if (answer?.success === true && customer !== null && typeof customer === 'object') return customer as CloudCustomer;
    return null;
  } catch (error) {
    console.error('[crmService] Failed to query customer lookup from D1 cloud:', error);
    return null;
  }
}

async function findByPhone(phone: string): Promise<Customer | null> {
  const [row] = await customerCollection.query(Q.where('phone', phone), Q.take(1)).fetch();
  return row ? toCustomer(row as unknown as Row) : null;
}

async function getCustomerById(id: string): Promise<Customer | null> {
  try {
    return toCustomer((await customerCollection.find(id)) as unknown as Row);
  } catch {
    return null;
  }
}

const cloudNumber = (value: unknown) => numberOr(value, 0);

function fillFromCloud(row: Row, cloud: CloudCustomer, name: string | undefined, now: number): void {
  row.id = String(cloud.id);
  row.name = isBlank(cloud.name) ? name || 'Guest' : cloud.name;
  row.email = cloud.email ?? null;
  row.notes = cloud.notes ?? null;
  row.total_visits = cloudNumber(cloud.total_visits);
  row.total_spent = cloudNumber(cloud.total_spent);
  row.loyalty_points = cloudNumber(cloud.loyalty_points);
  row.due_amount = cloudNumber(cloud.due_amount);
  row.birthday = cloud.birthday ?? null;
  row.anniversary = cloud.anniversary ?? null;
  const createdAt = isBlank(cloud.created_at) ? now : cloud.created_at;
  row.created_at = createdAt;
  row.createdAt = createdAt;
  row.last_visit_at = isBlank(cloud.last_visit_at) ? null : cloud.last_visit_at;
}

function fillNew(row: Row, name: string | undefined, now: number): void {
  row.name = name || 'Guest';
  row.email = null;
  row.notes = null;
  row.total_visits = 0;
  row.total_spent = 0;
  row.loyalty_points = 0;
  row.due_amount = 0;
  row.birthday = null;
  row.anniversary = null;
  row.last_visit_at = null;
  stampNewRow(row, now);
}

async function findOrCreateCustomer(phone: string, name?: string, tx?: WriteScope): Promise<Customer> {
  const local = await findByPhone(phone);
  if (local) return local;
  const cloud = await fetchCustomerByPhoneFromCloud(phone);

  return database.write(async (write) => {
    const restaurantId = getActiveRestaurantId();
    // Written meanwhile, or softly deleted: either way the stored profile is the answer.
    const raced = await database.executeRaw('SELECT * FROM customers WHERE phone = ? AND restaurant_id = ? LIMIT 1', [phone, restaurantId]);
    if (Array.isArray(raced) && raced.length > 0) return toCustomer(raced[0]);

    const now = Date.now();
    const create = customerCollection.prepareCreate((row) => {
      if (cloud) fillFromCloud(row, cloud, name, now);
      else fillNew(row, name, now);
      row.phone = phone;
      row.restaurant_id = restaurantId;
      row.restaurantId = restaurantId;
    });
    const record = create.record as Row;
    const steps: PreparedOperation[] = [create];
    // A profile copied from the cloud already exists there and is not sent back.
    if (!cloud) {
      const payload = Object.fromEntries(PROFILE_COLUMNS.map((field) => [field, record[field] ?? null]));
      steps.push(prepareQueueRow('customers', create.id, 'CREATE', payload, now));
    }
    await write.batch(steps);
    return toCustomer(record);
  }, tx);
}

const EDITABLE_FIELDS = ['name', 'phone', 'email', 'birthday', 'anniversary', 'notes'] as const;
// An emptied optional remark is stored as no value.
const NULL_WHEN_EMPTY: ReadonlySet<string> = new Set(['email', 'notes']);

async function updateCustomer(id: string, changes: CustomerChanges, tx?: WriteScope): Promise<Customer> {
  return database.write(async (write) => {
    const profile = await readProfile(id);
    const now = Date.now();
    const changed: QueuePayload = {};
    for (const field of EDITABLE_FIELDS) {
      if (!(field in changes) || changes[field] === undefined) continue;
      const value = changes[field];
      changed[field] = NULL_WHEN_EMPTY.has(field) && isBlank(value) ? null : value;
    }
    const update = profile.prepareUpdate((row) => {
      stampChange(row, now);
      Object.assign(row, changed);
    });
    await write.batch(update, prepareQueueRow('customers', id, 'UPDATE', changed, now));
    return toCustomer(update.record as unknown as Row);
  }, tx);
}

async function deleteCustomer(id: string, tx?: WriteScope): Promise<void> {
  await database.write(async (write) => {
    const profile = await readProfile(id);
    await profile.destroyPermanently(write);
    await createQueueRow('customers', id, 'DELETE', {}, Date.now(), write);
  }, tx);
}

/** Points for a bill: the amount at the earn rate, or the custom points, to two decimals. */
export function pointsForVisit(amount: number, config: LoyaltyConfig, customPoints?: number): number {
  const points = customPoints !== undefined && customPoints !== null ? customPoints : amount * config.earnRate;
  return roundToHundredths(points);
}

async function recordVisit(
  customerId: string,
  amount: number,
  config: LoyaltyConfig = getLoyaltyConfig(),
  customPoints?: number,
  orderId?: string,
  tx?: WriteScope,
): Promise<{ pointsEarned: number }> {
  const points = pointsForVisit(amount, config, customPoints);
  const custom = customPoints !== undefined && customPoints !== null;
  await database.write(async (write) => {
    if (orderId) {
      const ledger = await orderLedger(orderId);
      if (ledger.some(isVisitRow)) {
        console.log(`[crmService] Visit already recorded for order ${orderId}, skipping duplicate.`);
        return;
      }
    }
    const profile = await readProfile(customerId);
    const now = Date.now();
    const totalVisits = numberOr(profile.total_visits, 0) + 1;
    const totalSpent = numberOr(profile.total_spent, 0) + amount;
    // Both terms carry two decimals; rounding only takes off the noise of binary fractions.
    const loyaltyPoints = roundToHundredths(numberOr(profile.loyalty_points, 0) + points);
    const reason = `${custom ? 'Custom points' : 'Earned'} from order (₹${wholeRupees(amount)})`;
    const [entry, entryQueueRow] = ledgerSteps(customerId, orderId ?? null, points, reason, now);
    await write.batch(
      profile.prepareUpdate((row) => {
        stampChange(row, now);
        row.total_visits = totalVisits;
        row.total_spent = totalSpent;
        row.loyalty_points = loyaltyPoints;
        row.last_visit_at = now;
      }),
      entry,
      prepareQueueRow(
        'customers',
        customerId,
        'UPDATE',
        {
          total_visits: totalVisits,
          total_spent: totalSpent,
          loyalty_points: loyaltyPoints,
          // The push adds these up across changes, so the cloud can apply increments.
          total_visits_delta: 1,
          total_spent_delta: amount,
          loyalty_points_delta: points,
          last_visit_at: now,
        },
        now,
      ),
      entryQueueRow,
    );
  }, tx);
  return { pointsEarned: points };
}

async function redeemPoints(
  customerId: string,
  points: number,
  config: LoyaltyConfig = getLoyaltyConfig(),
  tx?: WriteScope,
): Promise<{ discountAmount: number }> {
  // Written as "not at least" so that a value that is no number is refused too.
  if (!(points >= config.minRedeemPoints)) throw new Error(`Minimum ${config.minRedeemPoints} points required to redeem`);
  const discount = points * config.redeemRate;
  await database.write(async (write) => {
    const profile = await readProfile(customerId);
    const balance = numberOr(profile.loyalty_points, 0);
    if (balance < points) throw new Error(`Insufficient points. Available: ${balance}`);
    const now = Date.now();
    const left = Math.max(0, roundToHundredths(balance - points));
    const [entry, entryQueueRow] = ledgerSteps(customerId, null, -points, `Redeemed for ₹${wholeRupees(discount)} discount`, now, false);
    await write.batch(
      profile.prepareUpdate((row) => {
        stampChange(row, now);
        row.loyalty_points = left;
      }),
      entry,
      prepareQueueRow('customers', customerId, 'UPDATE', { loyalty_points: left, loyalty_points_delta: -points }, now),
      entryQueueRow,
    );
  }, tx);
  return { discountAmount: discount };
}

async function addCustomerDue(customerId: string, amount: number, orderId?: string, tx?: WriteScope): Promise<void> {
  await database.write(async (write) => {
    if (orderId) {
      const ledger = await orderLedger(orderId);
      if (ledger.some(isDueRow)) {
        console.log(`[crmService] Due already recorded for order ${orderId}, skipping duplicate.`);
        return;
      }
    }
    const profile = await customerCollection.find(customerId);
    const now = Date.now();
    const due = roundToHundredths(numberOr(profile.due_amount, 0) + amount);
    const [entry, entryQueueRow] = ledgerSteps(customerId, orderId ?? null, 0, `Order DUE: ₹${rupeesWithPaise(amount)}`, now);
    await write.batch(
      profile.prepareUpdate((row) => {
        stampChange(row, now);
        row.due_amount = due;
      }),
      entry,
      prepareQueueRow('customers', customerId, 'UPDATE', { due_amount: due }, now),
      entryQueueRow,
    );
  }, tx);
}

async function clearCustomerDue(customerId: string, amountPaid: number, tx?: WriteScope): Promise<void> {
  await database.write(async (write) => {
    const profile = await customerCollection.find(customerId);
    const now = Date.now();
    const due = Math.max(0, roundToHundredths(numberOr(profile.due_amount, 0) - amountPaid));
    await write.batch(
      profile.prepareUpdate((row) => {
        stampChange(row, now);
        row.due_amount = due;
      }),
      prepareQueueRow('customers', customerId, 'UPDATE', { due_amount: due }, now),
    );
    // The due is lowered even when the bills cannot be turned; the walk can be repeated later.
    try {
      const steps = await settleOldestDueOrders(customerId, amountPaid, now);
      if (steps.length > 0) await write.batch(steps);
    } catch (error) {
      console.error('Failed to update due orders to CASH:', error);
    }
    await write.batch(...ledgerSteps(customerId, null, 0, `Paid due amount: ₹${rupeesWithPaise(amountPaid)}`, now, false));
  }, tx);
}

/** Turns DUE bills into CASH where a guest's DUE bills add up to more than the due kept on the profile. */
async function reconcileAllDues(): Promise<void> {
  try {
    const profiles = await customerCollection.query().fetch();
    for (const profile of profiles) {
      const dueOrders = await orderCollection.query(Q.where('customer_id', profile.id), Q.where('payment_mode', 'DUE')).fetch();
      const owed = dueOrders.reduce((sum, order) => sum + numberOr(order.total_amount, 0), 0);
      const excess = owed - numberOr(profile.due_amount, 0);
      if (excess <= 0) continue;
      await database.write(async (tx) => {
        const steps = await settleOldestDueOrders(profile.id, excess, Date.now());
        if (steps.length > 0) await tx.batch(steps);
      });
    }
  } catch (error) {
    console.error('Failed to reconcile customer dues:', error);
  }
}

/**
 * The guests a list's clauses pick, as `Customer`s. A directory holds tens of thousands of guests:
 * they are read as one table of the profile's columns, and no record or row object is built per guest.
 */
async function readCustomers(...clauses: QueryClause[]): Promise<Customer[]> {
  return customersOfTable(await customerCollection.query(...clauses, Q.columns(...CUSTOMER_COLUMNS)).fetchTable());
}

async function getAllCustomers(): Promise<Customer[]> {
  // Descending order puts the never-visited guests (no last visit) at the end.
  return readCustomers(Q.sortBy('last_visit_at', Q.desc));
}

async function searchCustomers(text: string): Promise<Customer[]> {
  const pattern = `%${Q.sanitizeLikeString(text)}%`;
  return readCustomers(Q.or(Q.where('phone', Q.like(pattern)), Q.where('name', Q.like(pattern))));
}

async function getLoyaltyHistory(customerId: string): Promise<Row[]> {
  const rows = await loyaltyTransactionCollection.query(Q.where('customer_id', customerId), Q.sortBy('created_at', Q.desc)).fetch();
  return rows as unknown as Row[];
}

async function getSegment(key: string): Promise<Customer[]> {
  const now = Date.now();
  const condition = segmentCondition(key, now);
  if (condition) return readCustomers(condition);
  const window = birthdayWindow(now);
  const withBirthday = await readCustomers(Q.where('birthday', Q.notEq(null)));
  return withBirthday.filter((guest) => hasBirthdayWithin(window, guest.birthday));
}

async function getCustomerOrders(customerId?: string, phone?: string): Promise<CustomerOrderSummary[]> {
  const byId = customerId ? Q.where('customer_id', customerId) : null;
  const byPhone = phone ? Q.where('customer_phone', phone) : null;
  const condition = byId && byPhone ? Q.or(byId, byPhone) : (byId ?? byPhone);
  if (!condition) return [];
  try {
    const orders = await orderCollection.query(condition, Q.sortBy('created_at', Q.desc)).fetch();
    return orders.map((order) => toOrderSummary(order as unknown as Row));
  } catch (error) {
    console.error('[crmService] Failed to load customer orders:', error);
    return [];
  }
}

async function getOrderItems(orderId: string): Promise<CustomerOrderItem[]> {
  try {
    const lines = await orderItemCollection.query(Q.where('order_id', orderId)).fetch();
    return lines.map((line) => toOrderItem(line as unknown as Row));
  } catch (error) {
    console.error('[crmService] Failed to load order items:', error);
    return [];
  }
}

export const crmService = {
  getLoyaltyConfig,
  saveLoyaltyConfig,
  fetchCustomerByPhoneFromCloud,
  findByPhone,
  getCustomerById,
  findOrCreateCustomer,
  updateCustomer,
  deleteCustomer,
  recordVisit,
  redeemPoints,
  addCustomerDue,
  clearCustomerDue,
  reconcileAllDues,
  getAllCustomers,
  searchCustomers,
  getLoyaltyHistory,
  getSegment,
  countCustomers,
  getCustomerPage,
  getListedCustomer,
  getCustomerOrders,
  getOrderItems,
};

export default crmService;
