// The push's pure helpers: folding one entity's queued rows, delta sums, snake_case keys, the
// priority order of entity types, and the restaurant and columns a change row carries.
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  buildChangeRow,
  coalesceQueueRows,
  deepConvertKeysToSnakeCase,
  finalPayload,
  mergePayloadsWithDeltaSum,
  orderChangesByPriority,
  safeParseSyncPayload,
} from './syncPayload';
import { SYNCED_TABLES, syncPriority } from './syncTypes';

type Op = 'CREATE' | 'UPDATE' | 'DELETE';
const row = (n: number, operation: Op, payload: unknown, entityId = 'e1', entityType = 'menu_items') => ({
  id: `q${n}`,
  restaurant_id: 'R',
  entity_type: entityType,
  entity_id: entityId,
  operation,
  payload: typeof payload === 'string' ? payload : JSON.stringify(payload),
  created_at: n,
  synced: 0,
});

afterEach(() => vi.restoreAllMocks());

describe('coalescing one entity', () => {
  it('folds each operation pair as the push sends it', () => {
    // [rows as written, expected operation, expected payload]
    const cases: Array<[string, Array<[Op, unknown]>, Op, unknown]> = [
      ['CREATE then UPDATE merges into a CREATE', [['CREATE', { name: 'A', price: 10 }], ['UPDATE', { price: 12 }]], 'CREATE', { name: 'A', price: 12 }],
      ['UPDATE then UPDATE merges', [['UPDATE', { a: 1 }], ['UPDATE', { b: 2 }]], 'UPDATE', { a: 1, b: 2 }],
      ['CREATE then DELETE keeps only the deletion', [['CREATE', { name: 'A' }], ['DELETE', { deleted_at: 5 }]], 'DELETE', { deleted_at: 5 }],
      ['UPDATE then DELETE', [['UPDATE', { a: 1 }], ['DELETE', {}]], 'DELETE', {}],
      ['DELETE then UPDATE takes the update alone', [['DELETE', {}], ['UPDATE', { price: 3 }]], 'UPDATE', { price: 3 }],
      ['DELETE then CREATE', [['DELETE', {}], ['CREATE', { name: 'B' }]], 'CREATE', { name: 'B' }],
      ['CREATE then CREATE replaces', [['CREATE', { name: 'A', x: 1 }], ['CREATE', { name: 'B' }]], 'CREATE', { name: 'B' }],
      ['UPDATE then CREATE replaces', [['UPDATE', { a: 1 }], ['CREATE', { name: 'C' }]], 'CREATE', { name: 'C' }],
      ['CREATE, UPDATE, UPDATE stays a CREATE', [['CREATE', { name: 'A' }], ['UPDATE', { price: 1 }], ['UPDATE', { price: 2 }]], 'CREATE', { name: 'A', price: 2 }],
    ];
    for (const [name, rows, operation, payload] of cases) {
      const [entry, ...rest] = coalesceQueueRows(rows.map(([op, body], n) => row(n, op, body)));
      expect([name, rest.length, entry.operation, finalPayload(entry), entry.rowIds.length]).toEqual([name, 0, operation, payload, rows.length]);
    }
  });

  it('keeps entities apart by type and id, in the order first met, with the first row restaurant', () => {
    const entries = coalesceQueueRows([
      row(1, 'CREATE', { a: 1 }, 'x', 'orders'),
      { ...row(2, 'UPDATE', { a: 2 }, 'x', 'order_items'), restaurant_id: 'R2' },
      { ...row(3, 'UPDATE', { b: 1 }, 'x', 'orders'), restaurant_id: 'R9' },
      { ...row(4, 'UPDATE', { c: 1 }, 'y', 'orders'), entity_id: '', entityId: 'y' }, // camelCase twin
    ]);
    expect(entries.map((e) => [e.entityType, e.entityId, e.operation, e.restaurantId, e.rowIds])).toEqual([
      ['orders', 'x', 'CREATE', 'R', ['q1', 'q3']],
      ['order_items', 'x', 'UPDATE', 'R2', ['q2']],
      ['orders', 'y', 'UPDATE', 'R', ['q4']],
    ]);
  });

  it('sums the counter deltas across several rows; null and non-numeric sides count 0', () => {
    const rows = [
      row(1, 'UPDATE', { loyalty_points_delta: 5, total_spent_delta: 100.5, name: 'Asha' }, 'c1', 'customers'),
      row(2, 'UPDATE', { loyalty_points_delta: 3, total_visits_delta: null }, 'c1', 'customers'),
      row(3, 'UPDATE', { total_spent_delta: '7', total_visits_delta: 1 }, 'c1', 'customers'),
      row(4, 'UPDATE', { name: 'Asha K' }, 'c1', 'customers'),
    ];
    expect(finalPayload(coalesceQueueRows(rows)[0])).toEqual({
      name: 'Asha K',
      loyalty_points_delta: 8,
      total_spent_delta: 100.5,
      total_visits_delta: 1,
    });
    expect(mergePayloadsWithDeltaSum(null, { loyalty_points_delta: null })).toEqual({ loyalty_points_delta: null });
    expect(mergePayloadsWithDeltaSum({ total_visits_delta: 'x' }, { total_visits_delta: 2 })).toEqual({ total_visits_delta: 2 });
  });

  it('counts a corrupt payload as empty inside a merge and as null when it is final', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const merged = coalesceQueueRows([row(1, 'CREATE', '{broken'), row(2, 'UPDATE', { price: 4 })]);
    expect(finalPayload(merged[0])).toEqual({ price: 4 });
    const alone = coalesceQueueRows([row(1, 'UPDATE', 'not json', 'bad')]);
    expect(finalPayload(alone[0])).toBeNull();
    expect(safeParseSyncPayload('[1,2]', 'arr')).toBeNull();
    expect(error.mock.calls.map((call) => call[0])).toContain('[SyncService] Corrupt sync payload for entity ID bad:');
  });
});

describe('snake_case conversion', () => {
  it('converts keys at every depth, inside arrays too, and the later twin wins', () => {
    expect(
      deepConvertKeysToSnakeCase({
        tableId: 't1',
        priceVariants: [{ variantName: 'Half', extraInfo: { isDefault: true } }, 'plainText'],
        table_name: 'early',
        tableName: 'late',
        gst_rate: 5,
        gstRate: 18,
        nested: { aB: 1, a_b: 2 },
        nothing: null,
      }),
    ).toEqual({
      table_id: 't1',
      price_variants: [{ variant_name: 'Half', extra_info: { is_default: true } }, 'plainText'],
      table_name: 'late',
      gst_rate: 18,
      nested: { a_b: 2 },
      nothing: null,
    });
    expect(deepConvertKeysToSnakeCase([{ aB: 1 }, 2])).toEqual([{ a_b: 1 }, 2]);
  });
});

describe('change rows and their order', () => {
  const entry = (restaurantId: string) => coalesceQueueRows([{ ...row(1, 'UPDATE', {}), restaurant_id: restaurantId }])[0];

  it('takes the restaurant from the payload, its camelCase twin, the first row, then the current one', () => {
    // [payload, first row's restaurant, expected]
    const cases: Array<[Record<string, unknown>, string, string]> = [
      [{ restaurant_id: 'P', restaurantId: 'Q' }, 'E', 'P'],
      [{ restaurantId: 'Q' }, 'E', 'Q'],
      [{ restaurant_id: null, restaurantId: 'Q' }, 'E', 'Q'],
      [{}, 'E', 'E'],
      [{ restaurant_id: '' }, '', 'CUR'],
    ];
    for (const [payload, first, expected] of cases) {
      expect([payload, buildChangeRow(entry(first), payload, 'CUR').restaurant_id]).toEqual([payload, expected]);
    }
  });

  it('puts id and operation in front and lets the payload win', () => {
    const change = buildChangeRow(entry('E'), { tableId: 't', operation: 'SHOULD_WIN' }, 'CUR');
    expect(change).toEqual({ id: 'e1', operation: 'SHOULD_WIN', restaurant_id: 'E', table_id: 't' });
    expect(Object.keys(change).slice(0, 3)).toEqual(['id', 'operation', 'restaurant_id']);
  });

  it("leaves out of an order what only the shop's terminals keep, in either spelling", () => {
    // The hub's record of a second payment, queued as the hub makes it: an ordinary paid order for the cloud.
    const secondPayment = coalesceQueueRows([
      row(1, 'CREATE', { status: 'PAID', total_amount: 210, payment_mode: 'UPI', settle_id: 'settle-b', settled_by: 'Ravi', duplicate_of: 'o1' }, 'dup_1', 'orders'),
      row(2, 'UPDATE', { settleId: 'settle-b', settledBy: 'Ravi', duplicateOf: 'o1', originTerminal: 'Till 2', billedLines: [{ id: 'l1', quantity: 1 }], base_discount: 0 }, 'dup_1', 'orders'),
    ])[0];
    expect(buildChangeRow(secondPayment, finalPayload(secondPayment)!, 'CUR')).toEqual({
      id: 'dup_1',
      operation: 'CREATE',
      restaurant_id: 'R',
      status: 'PAID',
      total_amount: 210,
      payment_mode: 'UPI',
    });
    // Where a line's change started from is for the hub only.
    const line = coalesceQueueRows([row(1, 'UPDATE', { quantity: 4, base_quantity: 3 }, 'l1', 'order_items')])[0];
    expect(buildChangeRow(line, finalPayload(line)!, 'CUR')).toEqual({ id: 'l1', operation: 'UPDATE', restaurant_id: 'R', quantity: 4 });
  });

  it('orders entity types by priority with unknown types last, in the order met', () => {
    const met = ['zz_unknown', 'audit_logs', 'order_items', 'aa_unknown', 'staff', 'orders', 'categories'];
    const ordered = orderChangesByPriority(new Map(met.map((type) => [type, [{ id: type }]])));
    expect(Object.keys(ordered)).toEqual(['staff', 'categories', 'orders', 'order_items', 'audit_logs', 'zz_unknown', 'aa_unknown']);
    expect(SYNCED_TABLES).toHaveLength(22);
    expect(SYNCED_TABLES.every((table) => syncPriority(table) < 99)).toBe(true);
    expect([syncPriority('expenses'), syncPriority('toString')]).toEqual([99, 99]);
  });
});
