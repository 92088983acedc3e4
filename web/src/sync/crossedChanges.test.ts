// Which starting point each queued change hands the hub: a column's first queued change keeps it;
// a column an earlier queued row changed without one (a split, a settle) goes without, and the hub
// then takes that copy by time.
import { describe, expect, it } from 'vitest';
import { startingPoints, withStartingPoint } from './crossedChanges';
import type { SyncQueueRow } from './syncTypes';

let next = 0;
const row = (entity_type: string, entity_id: string, operation: string, payload: Record<string, unknown> | string) =>
  ({ id: `q${++next}`, entity_type, entity_id, operation, payload: typeof payload === 'string' ? payload : JSON.stringify(payload), synced: 0 }) as unknown as SyncQueueRow;

describe('the starting points a push hands the hub', () => {
  it.each([
    ['a raise, then another', [row('order_items', 'l', 'UPDATE', { quantity: 3, base_quantity: 2 }), row('order_items', 'l', 'UPDATE', { quantity: 4, base_quantity: 3 })], { base_quantity: 2 }],
    ['a split, then a raise', [row('order_items', 'l', 'UPDATE', { quantity: 1 }), row('order_items', 'l', 'UPDATE', { quantity: 2, base_quantity: 1 })], undefined],
    ['a line made here', [row('order_items', 'l', 'CREATE', { quantity: 1 }), row('order_items', 'l', 'UPDATE', { quantity: 2, base_quantity: 1 })], undefined],
    ['a row that cannot be read first', [row('order_items', 'l', 'UPDATE', '{'), row('order_items', 'l', 'UPDATE', { quantity: 2, base_quantity: 1 })], undefined],
    ['a kitchen mark, then a lower', [row('order_items', 'l', 'UPDATE', { kot_status: 'READY' }), row('order_items', 'l', 'UPDATE', { quantity: 1, base_quantity: 2 })], { base_quantity: 2 }],
  ])('of a line: %s', (_, queued, expected) => {
    expect(startingPoints(queued).get('order_items')?.get('l')).toEqual(expected);
  });

  it('of a bill, each column on its own: a move after a discount, a discount after a split', () => {
    const points = startingPoints([
      row('orders', 'o', 'UPDATE', { discount_amount: 30, base_discount: 0 }),
      row('orders', 'o', 'UPDATE', { table_id: 't3', base_table_id: 't1' }),
      row('orders', 'o', 'UPDATE', { discount_amount: 50, base_discount: 30 }),
      row('orders', 'p', 'UPDATE', { subtotal: 200, discount_amount: 10 }),
      row('orders', 'p', 'UPDATE', { discount_amount: 20, base_discount: 10 }),
      row('orders', 'p', 'UPDATE', { table_id: null, base_table_id: 't2' }),
    ]);
    expect(points.get('orders')?.get('o')).toEqual({ base_discount: 0, base_table_id: 't1' });
    expect(points.get('orders')?.get('p')).toEqual({ base_table_id: 't2' });
    expect(withStartingPoint('orders', { id: 'p', table_id: null }, points)).toEqual({ id: 'p', table_id: null, base_table_id: 't2' });
    expect(withStartingPoint('orders', { id: 'q' }, points)).toEqual({ id: 'q' });
  });
});
