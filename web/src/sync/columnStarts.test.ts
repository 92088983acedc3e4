// Which column starts a LAN push hands the hub for each order and line: of each column, the start its
// first unsent change kept; none for an entity made or removed here or changed by a row that kept
// none, unless that row held kitchen marks alone; none of the starting members for an older hub,
// and never any for the cloud.
import { describe, expect, it } from 'vitest';
import { forHubOfExchange, pushedColumnStarts, withColumnStarts } from './columnStarts';
import { buildChangeRow, coalesceQueueRows, finalPayload } from './syncPayload';
import type { SyncQueueRow } from './syncTypes';

let next = 0;
const row = (entity_type: string, entity_id: string, operation: string, payload: Record<string, unknown> | string) =>
  ({ id: `q${++next}`, entity_type, entity_id, operation, payload: typeof payload === 'string' ? payload : JSON.stringify(payload), synced: 0 }) as unknown as SyncQueueRow;
const raised = (from: number, to: number) => row('order_items', 'l', 'UPDATE', { quantity: to, notes: null, base_quantity: from, base_columns: { quantity: from, notes: null } });

describe('the column starts a push hands the hub', () => {
  it.each([
    ['one change', [raised(1, 2)], { quantity: 1, notes: null }],
    ['the first change of each column wins', [raised(1, 2), raised(2, 3), row('order_items', 'l', 'UPDATE', { order_id: 'o2', quantity: 3, base_columns: { order_id: 'o1', quantity: 3 } })], { quantity: 1, notes: null, order_id: 'o1' }],
    ['a print between two changes', [raised(1, 2), row('order_items', 'l', 'UPDATE', { kot_printed: 1, printed_quantity: 2, updated_at: 9 }), raised(2, 3)], { quantity: 1, notes: null }],
    ['kitchen marks alone, in either spelling: nothing started elsewhere', [row('order_items', 'l', 'UPDATE', { kotPrinted: 1, printedQuantity: 2, updatedAt: 9 })], {}],
    ['a line made here', [row('order_items', 'l', 'CREATE', { quantity: 1 }), raised(1, 2)], undefined],
    ['a line removed here', [raised(1, 2), row('order_items', 'l', 'DELETE', { id: 'l', order_id: 'o1', base_quantity: 2 })], undefined],
    ['a change that kept none, after one that did', [raised(1, 2), row('order_items', 'l', 'UPDATE', { kot_status: 'READY' })], undefined],
    ['a change that kept none, before one that did', [row('order_items', 'l', 'UPDATE', { quantity: 2 }), raised(2, 3)], undefined],
    ['a row that cannot be read', [raised(1, 2), row('order_items', 'l', 'UPDATE', '{')], undefined],
    ['a change that sent nothing', [raised(1, 2), row('order_items', 'l', 'UPDATE', {})], undefined],
  ])('of a line: %s', (_, queued, expected) => {
    expect(pushedColumnStarts(queued).get('order_items')?.get('l')).toEqual(expected);
  });

  it('keeps each entity to itself: a bill judged by time leaves its lines and other bills their starts', () => {
    const starts = pushedColumnStarts([
      row('orders', 'o1', 'UPDATE', { discount_amount: 50, base_discount: 0, base_columns: { discount_amount: 0 } }),
      row('orders', 'o2', 'UPDATE', { discount_amount: 20, base_columns: { discount_amount: 0 } }),
      row('order_items', 'l', 'UPDATE', { quantity: 2, base_columns: { quantity: 1 } }),
      row('orders', 'o2', 'UPDATE', { consumption_applied: 1 }),
      row('customers', 'c1', 'UPDATE', { name: 'Asha' }),
    ]);
    expect(starts.get('orders')?.get('o1')).toEqual({ discount_amount: 0 });
    expect(starts.get('orders')?.has('o2')).toBe(false);
    expect(starts.has('customers')).toBe(false);
    expect(withColumnStarts('order_items', { id: 'l', quantity: 2 }, starts)).toEqual({ id: 'l', quantity: 2, base_columns: { quantity: 1 } });
    expect(withColumnStarts('orders', { id: 'o2', discount_amount: 20 }, starts)).toEqual({ id: 'o2', discount_amount: 20 });
  });

  it('sends a hub of an earlier exchange none of the starting members or who closed the bill; the cloud gets none of them', () => {
    const pushed = { id: 'o1', status: 'CANCELLED', closed_by: 'Asha on Till 2', discount_amount: 50, base_discount: 0, base_table_id: 't1', base_total: 480, base_columns: { discount_amount: 0 } };
    expect(forHubOfExchange(pushed, 2)).toBe(pushed);
    expect(forHubOfExchange(pushed, 1)).toEqual({ id: 'o1', status: 'CANCELLED', discount_amount: 50 });
    const line = { id: 'l', quantity: 2, base_quantity: 1, base_order_id: 'o1', base_notes: null, base_columns: { quantity: 1 } };
    expect(forHubOfExchange(line, 0)).toEqual({ id: 'l', quantity: 2 });

    for (const [type, payload] of [['orders', { discount_amount: 50, base_columns: { discount_amount: 0 } }], ['order_items', { quantity: 2, base_columns: { quantity: 1 } }]] as const) {
      const entry = coalesceQueueRows([row(type, 'e', 'UPDATE', payload)])[0];
      expect(buildChangeRow(entry, finalPayload(entry)!, 'R')).not.toHaveProperty('base_columns');
    }
  });
});
