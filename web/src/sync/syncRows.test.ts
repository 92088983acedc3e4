// What a queued change of an order or a line keeps of where it started: every column of its payload
// with the value the read row held, whatever the change or its given values set; nothing for rows
// that are not changes of a read row, and the remembered row never travels with the record.
import { beforeEach, describe, expect, it } from 'vitest';
import { ModelRecord, type PreparedOperation } from '../shell/bridge/dbBridge';
import { prepareSyncRow, type SyncRowSpec } from './syncRows';

type Row = Record<string, unknown>;

const LINE = { id: 'l1', order_id: 'o1', menu_item_id: 'm1', name: 'Paneer Tikka', price: 250, quantity: 2, notes: null, kot_printed: 1, printed_quantity: 2, updated_at: 100, created_at: 50 };
const ORDER = { id: 'o1', status: 'ACTIVE', table_id: 't1', discount_amount: 30, total_amount: 480, payment_mode: null, settle_id: null, updated_at: 100 };

const payloadOf = (step: PreparedOperation): Row => JSON.parse(String(step.record!.payload)) as Row;

function changed(table: string, row: Row, builder: (record: ModelRecord) => void): Row {
  return new ModelRecord(table, row).prepareUpdate(builder).record as Row;
}

describe('the column starts of a queued change', () => {
  beforeEach(() => {
    localStorage.setItem('restaurant.id', 'rest_1');
  });

  it.each<[string, Omit<SyncRowSpec, 'at'>, Row | undefined]>([
    [
      'a raised dish: every column it sends, as read; its time, id and older starting points are no columns',
      {
        entityType: 'order_items',
        operation: 'UPDATE',
        record: changed('order_items', LINE, (row) => Object.assign(row, { quantity: 3, kot_printed: 0, notes: 'less oil' })),
        keys: ['id', 'order_id', 'quantity', 'notes', 'kot_printed', 'printed_quantity', 'updated_at', 'created_at', 'base_quantity'],
        values: { base_quantity: 2 },
      },
      { order_id: 'o1', quantity: 2, notes: null, kot_printed: 1, printed_quantity: 2 },
    ],
    [
      'a settle: a given value is what it sets, not where it started; a column the row lacks starts null',
      {
        entityType: 'orders',
        operation: 'UPDATE',
        record: changed('orders', ORDER, (row) => Object.assign(row, { status: 'PAID', settle_id: 's1' })),
        keys: ['status', 'settle_id', 'payment_mode', 'split_cash_amount', 'billed_lines'],
        values: { payment_mode: 'UPI', billed_lines: [{ id: 'l1', quantity: 2 }] },
      },
      { status: 'ACTIVE', settle_id: null, payment_mode: null, split_cash_amount: null },
    ],
    ['a removal', { entityType: 'order_items', operation: 'DELETE', record: changed('order_items', LINE, () => undefined), keys: ['id', 'order_id'] }, undefined],
    ['a new line', { entityType: 'order_items', operation: 'CREATE', record: changed('order_items', LINE, () => undefined), keys: ['quantity'] }, undefined],
    ['a table', { entityType: 'tables', operation: 'UPDATE', record: changed('tables', { id: 't1', status: 'EMPTY' }, (row) => void (row.status = 'OCCUPIED')), keys: ['status'] }, undefined],
    ['a row that is no change of a read one', { entityType: 'orders', operation: 'UPDATE', record: { ...ORDER, status: 'PAID' }, keys: ['status'] }, undefined],
  ])('%s', (_, spec, starts) => {
    expect(payloadOf(prepareSyncRow({ ...spec, at: 1 })).base_columns).toEqual(starts);
  });

  it('remembers the row out of sight: never sent, serialised or carried by a copy of the record', () => {
    const read = new ModelRecord('orders', ORDER);
    const record = read.prepareUpdate((row) => void (row.discount_amount = 50)).record as ModelRecord;
    expect(JSON.parse(JSON.stringify(record))).toEqual({ ...ORDER, tableName: 'orders', discount_amount: 50, updated_at: expect.any(Number), updatedAt: expect.any(Number) });
    expect(Object.getOwnPropertySymbols(record).map((key) => Object.getOwnPropertyDescriptor(record, key)?.enumerable)).toEqual([false]);
    const copy = { ...record };
    expect(payloadOf(prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record: copy, keys: ['discount_amount'] })).base_columns).toBeUndefined();
    // A change made later of the read record does not move where this one started.
    read.discount_amount = 70;
    expect(payloadOf(prepareSyncRow({ entityType: 'orders', operation: 'UPDATE', record, keys: ['discount_amount'] })).base_columns).toEqual({ discount_amount: 30 });
  });
});
