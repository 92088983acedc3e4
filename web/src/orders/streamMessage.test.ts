// Reading stream messages (envelopes, types, spellings, items), the duplicate window and the
// alert memory: pure parts, no database.
import { describe, expect, it, vi } from 'vitest';
import { claimAlert } from './streamAlerts';
import { isDuplicate } from './streamMessageHandler';
import {
  branchOf,
  duplicateKey,
  incomingRestaurantId,
  itemCountOf,
  itemsOf,
  messageType,
  orderNumberOf,
  orderTypeOf,
  payloadOf,
  readItem,
  tableNameOf,
  totalOf,
} from './streamMessage';

vi.mock('../shell/kit/notificationService', () => ({ notificationService: {} }));

describe('message resolution', () => {
  it.each([
    ['nested data', { type: 'NEW_QR_ORDER', data: { orderId: 'o1' } }, 'NEW_QR_ORDER', 'newOrder', 'o1'],
    ['nested order', { event: 'sync_update', order: { id: 'o2' } }, 'SYNC_UPDATE', 'sync', 'o2'],
    ['payload event wins over the envelope', { type: 'NEW_ORDER', data: { event: 'bill-settled', order_id: 'o3' } }, 'BILL_SETTLED', 'status', 'o3'],
    ['flat, mixed case and dashes', { type: ' Order-Status-Changed ', orderId: 'o4' }, 'ORDER_STATUS_CHANGED', 'status', 'o4'],
    ['table message', { type: 'table_status', tableId: 't1' }, 'TABLE_STATUS', 'table', ''],
    ['an order type in the payload is not the message type', { type: 'NEW_ORDER', data: { type: 'dine_in', id: 'o7' } }, 'NEW_ORDER', 'newOrder', 'o7'],
    ['no type', { orderId: 'o5' }, '', null, 'o5'],
    ['unknown type', { type: 'MENU_UPDATED', data: { id: 'm1' } }, 'MENU_UPDATED', null, 'm1'],
    ['data that is not an object', { type: 'ORDER', data: 'x', orderId: 'o6' }, 'ORDER', 'newOrder', 'o6'],
  ])('%s', (_name, message, type, branch, orderId) => {
    const payload = payloadOf(message);
    expect(messageType(message, payload)).toBe(type);
    expect(branchOf(type)).toBe(branch);
    expect((payload.orderId ?? payload.id ?? payload.order_id ?? '') as string).toBe(orderId);
  });

  it('reads each value under its spellings, first filled or (number, total, count of new orders) first present', () => {
    const payload = { orderNumber: '', order_number: 'A-17', totalAmount: 0, total_amount: '250.5', tableName: 'N/A', table_name: '', table: 'T5' };
    expect(orderNumberOf(payload, true)).toBe('');
    expect(orderNumberOf(payload, false)).toBe('17');
    expect(totalOf(payload, true)).toBe(0);
    expect(totalOf(payload)).toBe(250.5);
    expect(tableNameOf(payload, true)).toBe('');
    expect(tableNameOf({ table: 'T5' }, true)).toBe('T5');
    expect(tableNameOf({ table: 'T5' }, false)).toBe('');
    expect(totalOf({ totalAmount: 'abc' }, true)).toBe(0);
  });

  it('cleans restaurant ids and prefers the payload over the envelope', () => {
    expect(incomingRestaurantId({ restaurantId: 'env' }, { restaurant_id: ' "rest_1" ' })).toBe('rest_1');
    expect(incomingRestaurantId({ restaurant_id: "'env'" }, {})).toBe('env');
    expect(incomingRestaurantId({}, {})).toBe('');
  });

  it.each([
    [{ order_type: 'DELIVERY', type: 'NEW_ORDER' }, 'T1', 'DELIVERY'],
    [{ orderType: 'TAKEAWAY' }, 'T1', 'TAKEAWAY'],
    [{ type: 'NEW_QR_ORDER' }, 'T1', 'DINE_IN'],
    [{ type: 'NEW_QR_ORDER' }, '', 'TAKEAWAY'],
    [{ type: 'delivery' }, 'T1', 'DELIVERY'],
  ])('order type of %j at table "%s" is %s', (payload, table, expected) => {
    expect(orderTypeOf(payload, table)).toBe(expected);
  });

  it('counts items by quantity, else the declared count, else 1', () => {
    const items = itemsOf({ items: [], cart: [{ qty: 2 }, { quantity: '3' }, {}] });
    expect(items).toHaveLength(3);
    expect(itemCountOf({ itemCount: 9 }, items)).toBe(6);
    expect(itemCountOf({ item_count: 4 }, null)).toBe(4);
    expect(itemCountOf({ itemCount: 0 }, null)).toBe(1);
    expect(itemsOf({ items: [] })).toBeNull();
  });

  it('reads item fields and keys; table messages count a zero price and more spellings', () => {
    expect(readItem({ order_item_id: 'i1', itemId: 'm1', title: 'Tea', unitPrice: '20', qty: 2, note: 'hot' })).toEqual({
      id: 'i1', menuItemId: 'm1', name: 'Tea', price: 20, quantity: 2, notes: 'hot', key: 'm1',
    });
    expect(readItem({ name: '  Masala   Dosa ', price: 80 }).key).toBe('_masala_dosa_');
    expect(readItem({}).key).toBe('item');
    const tableItem = readItem({ item_id: 'm2', item_name: 'Lassi', price: 0, rate: 60, count: 3 }, true);
    expect(tableItem).toMatchObject({ menuItemId: 'm2', name: 'Lassi', price: 0, quantity: 3 });
    expect(readItem({ price: 0, unitPrice: 60 }).price).toBe(60);
  });
});

describe('duplicates and alert memory', () => {
  it.each([
    [{ orderId: 'o1', totalAmount: 120 }, 'NEW_ORDER', 'ord_o1_120'],
    [{ tableId: 't9' }, 'TABLE_STATUS', 'ord_t9_'],
    [{ totalAmount: 0 }, 'SYNC_UPDATE', 'SYNC_UPDATE_'],
    [{}, 'X', 'X_'],
  ])('key of %j', (payload, type, key) => {
    expect(duplicateKey(payload, type)).toBe(key);
  });

  it('drops a key seen less than 5 s ago, checks no short keys, and prunes past 200 keys', () => {
    const keys = new Map<string, number>();
    expect(isDuplicate(keys, 'ord_o1_120', 1_000)).toBe(false);
    expect(isDuplicate(keys, 'ord_o1_120', 5_999)).toBe(true);
    expect(isDuplicate(keys, 'ord_o1_120', 6_000)).toBe(false);
    expect(isDuplicate(keys, 'X_', 6_000)).toBe(false);
    expect(isDuplicate(keys, 'X_', 6_000)).toBe(false);
    for (let i = 0; i < 200; i += 1) keys.set(`old_key_${i}`, 0);
    isDuplicate(keys, 'ord_new_1', 20_000);
    expect([...keys.keys()]).toEqual(['ord_new_1']);
  });

  it('announces an order at most once in 5 minutes and forgets old ids past 200', () => {
    const times = new Map<string, number>();
    expect(claimAlert(times, 'o1', 0)).toBe(true);
    expect(claimAlert(times, 'o1', 300_000)).toBe(false);
    expect(claimAlert(times, 'o1', 300_001)).toBe(true);
    for (let i = 0; i < 200; i += 1) times.set(`x${i}`, 0);
    claimAlert(times, 'o2', 700_000);
    expect([...times.keys()]).toEqual(['o2']);
  });
});
