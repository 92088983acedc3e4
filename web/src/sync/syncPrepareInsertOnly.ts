/*
 * The pull's preparation of the ledger-like tables, whose rows are written once and never
 * changed or removed by a pull: loyalty transactions, stock transactions, feedback and audit
 * logs. A cloud row whose id is already known here (as id or server_id, in any restaurant) is
 * skipped, so a row is never rewritten. Reads those tables and, for feedback, `orders`.
 */
import { database, getActiveRestaurantId, type PreparedOperation, type WriteScope } from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { getTimestamp } from './syncConflict';
import { chunked, placeholders } from './syncQueue';
import {
  copyColumns,
  createStep,
  ensureIdsHaveRestaurantId,
  idsOf,
  isBlank,
  pullContext,
  readLocalRows,
  type CloudRow,
  type PrepareContext,
} from './syncPrepareCommon';
import type { SyncedTable } from './syncTypes';

type Fields = (cloud: CloudRow, context: PrepareContext) => Row | Promise<Row>;

async function knownIds(table: SyncedTable, ids: string[], hasServerId: boolean): Promise<Set<string>> {
  const rows = await readLocalRows(table, { ids, includeDeleted: true, anyRestaurant: true, matchServerId: hasServerId });
  const known = new Set<string>();
  for (const row of rows) {
    known.add(String(row.id));
    if (!isBlank(row.server_id)) known.add(String(row.server_id));
  }
  return known;
}

async function prepareInsertOnly(
  table: SyncedTable,
  rows: readonly CloudRow[],
  fields: Fields,
  { reown = false, hasServerId = true } = {},
  tx?: WriteScope,
): Promise<PreparedOperation[]> {
  if (!rows || rows.length === 0) return [];
  const context = pullContext();
  const ids = idsOf(rows);
  if (reown) await ensureIdsHaveRestaurantId(table, ids, context.restaurantId, tx);
  const known = await knownIds(table, ids, hasServerId);

  const steps: PreparedOperation[] = [];
  for (const cloud of rows) {
    if (isBlank(cloud.id) || known.has(String(cloud.id))) continue;
    const id = String(cloud.id);
    known.add(id);
    steps.push(createStep(table, id, { ...(await fields(cloud, context)), ...(hasServerId ? { server_id: id } : {}) }));
  }
  return steps;
}

export function prepareLoyaltyTransactions(rows: readonly CloudRow[], tx?: WriteScope): Promise<PreparedOperation[]> {
  return prepareInsertOnly(
    'loyalty_transactions',
    rows,
    (cloud, context) => ({
      ...(context.restaurantId ? { restaurant_id: isBlank(cloud.restaurant_id) ? context.restaurantId : cloud.restaurant_id } : {}),
      ...copyColumns(cloud, ['customer_id', 'order_id', 'points_delta', 'reason', 'created_at']),
    }),
    { reown: true },
    tx,
  );
}

export function prepareStockTransactions(rows: readonly CloudRow[]): Promise<PreparedOperation[]> {
  return prepareInsertOnly('stock_transactions', rows, (cloud, context) => ({
    ...copyColumns(cloud, [
      'inventory_item_id',
      'transaction_type',
      'quantity_delta',
      'note',
      'staff_id',
      'order_id',
      'unit_cost',
      'supplier_invoice_no',
      'adjusted_by',
    ]),
    created_at: getTimestamp(cloud.created_at, context.now),
  }));
}

/** The pulled feedback's orders that exist here, belong to this restaurant and are not cancelled. */
async function linkableOrders(rows: readonly CloudRow[]): Promise<Set<string>> {
  const orderIds = [...new Set(rows.map((row) => row.order_id).filter((id) => !isBlank(id)).map(String))];
  const restaurantId = getActiveRestaurantId();
  const linkable = new Set<string>();
  for (const slice of chunked(orderIds)) {
    const answer = await database.executeRaw(
      `SELECT id, restaurant_id, status FROM orders WHERE deleted_at IS NULL AND id IN (${placeholders(slice.length)})`,
      slice,
    );
    for (const order of Array.isArray(answer) ? (answer as Row[]) : []) {
      if (String(order.restaurant_id ?? '') === restaurantId && String(order.status ?? '').toUpperCase() !== 'CANCELLED') {
        linkable.add(String(order.id));
      }
    }
  }
  return linkable;
}

export async function prepareFeedback(rows: readonly CloudRow[]): Promise<PreparedOperation[]> {
  if (!rows || rows.length === 0) return [];
  const linkable = await linkableOrders(rows);
  return prepareInsertOnly('feedback', rows, (cloud) => ({
    order_id: !isBlank(cloud.order_id) && linkable.has(String(cloud.order_id)) ? cloud.order_id : null,
    ...copyColumns(cloud, ['customer_phone', 'rating', 'food_rating', 'service_rating', 'ambiance_rating', 'comment', 'source', 'created_at']),
  }));
}

function payloadText(value: unknown): string {
  if (value === undefined || value === null) return '{}';
  return typeof value === 'string' ? value : JSON.stringify(value);
}

export function prepareAuditLogs(rows: readonly CloudRow[]): Promise<PreparedOperation[]> {
  return prepareInsertOnly(
    'audit_logs',
    rows,
    (cloud, context) => {
      const createdAt = getTimestamp(cloud.created_at, context.now);
      return {
        restaurant_id: isBlank(cloud.restaurant_id) ? getActiveRestaurantId() : cloud.restaurant_id,
        action: cloud.action,
        entity_type: cloud.entity_type ?? '',
        entity_id: cloud.entity_id ?? '',
        payload: payloadText(cloud.payload),
        user_id: cloud.user_id ?? null,
        user_name: cloud.user_name ?? null,
        created_at: createdAt,
        updated_at: getTimestamp(cloud.updated_at, createdAt),
      };
    },
    { hasServerId: false },
  );
}
