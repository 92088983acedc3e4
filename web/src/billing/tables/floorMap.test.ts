// What the floor map derives from tables and live orders: finding a table's order across name and
// room spellings, what stays off the cards, hub membership, counters, rooms and the tables shown.
import { describe, expect, it } from 'vitest';
import {
  buildTableOrderIndex,
  chooseRoom,
  findLiveOrderOnTable,
  findOrderForTable,
  floorCounters,
  isDeliveryHubOrder,
  isTakeawayHubOrder,
  liveOrdersOnTable,
  roomsOf,
  visibleTables,
} from './floorMap';
import type { Order } from '../../model/orderTypes';
import type { Table } from './tableService';

const NOW = Date.parse('2026-03-10T14:00:00Z');
const HOUR = 3_600_000;

const order = (fields: Partial<Order>): Order => ({
  id: 'o',
  orderNumber: 1,
  orderType: 'DINE_IN',
  status: 'ACTIVE',
  items: [],
  subtotal: 0,
  gstRate: 5,
  gstAmount: 0,
  discountAmount: 0,
  totalAmount: 0,
  createdAt: new Date(NOW - HOUR).toISOString(),
  ...fields,
});
const table = (fields: Partial<Table>): Table => ({ id: 't', name: 'T-1', capacity: 4, status: 'EMPTY', ...fields });

describe('a table finds its live order', () => {
  const garden = order({ id: 'o_garden', tableName: 'Table 5', sectionName: 'garden' });
  const plain = order({ id: 'o_plain', tableName: 'patio' });
  const byId = order({ id: 'o_byid', tableId: 't_id', tableName: 'Elsewhere' });
  const roomOne = order({ id: 'o_room1', tableName: '7', sectionName: 'room_1' });
  const index = buildTableOrderIndex([garden, plain, byId, roomOne], NOW);

  it.each([
    ['T-5 in Garden, the order says Table 5 in garden', table({ name: 'T-5', sectionName: 'Garden' }), 'o_garden'],
    ['T-5 in another room', table({ name: 'T-5', sectionName: 'Terrace' }), undefined],
    ['T-5 without a room (the order has one)', table({ name: 'T-5' }), undefined],
    ['a name in another case, neither has a room', table({ name: 'PATIO' }), 'o_plain'],
    ['the table id, whatever the name', table({ id: 't_id', name: 'T-99' }), 'o_byid'],
    ['"ROOM NO. 1" against "room_1"', table({ name: 'T-7', sectionName: 'ROOM NO. 1' }), 'o_room1'],
    ['a stored current order in the same room', table({ name: 'X', sectionName: 'Garden', currentOrderId: 'o_garden' }), 'o_garden'],
    ['a stored current order of another room', table({ name: 'X', sectionName: 'Terrace', currentOrderId: 'o_garden' }), undefined],
  ])('%s', (_case, subject, expected) => {
    expect(findOrderForTable(index, subject)?.id).toBe(expected);
  });

  it('the newest order holds a shared key; pending and 24-hour-old orders hold none', () => {
    const newest = order({ id: 'o_new', tableName: 'T-2' });
    const older = order({ id: 'o_old', tableName: 'T-2', createdAt: new Date(NOW - 2 * HOUR).toISOString() });
    const pending = order({ id: 'o_pending', status: 'PENDING_ACCEPTANCE', tableName: 'T-3', source: 'ONLINE' });
    const abandoned = order({ id: 'o_stale', tableName: 'T-4', createdAt: new Date(NOW - 24 * HOUR).toISOString() });
    const almost = order({ id: 'o_23h', tableName: 'T-6', createdAt: new Date(NOW - 23 * HOUR).toISOString() });
    const undated = order({ id: 'o_undated', tableName: 'T-8', createdAt: 'not a date' });
    const idx = buildTableOrderIndex([newest, older, pending, abandoned, almost, undated], NOW);
    const found = (name: string) => findOrderForTable(idx, table({ id: name, name }))?.id;
    expect(['T-2', 'T-3', 'T-4', 'T-6', 'T-8'].map(found)).toEqual(['o_new', undefined, undefined, 'o_23h', 'o_undated']);
    expect(idx.has('o_pending')).toBe(false);
  });

  it('the fallback search skips orders of other rooms and room-less orders on a table with a room', () => {
    const subject = table({ id: 't9', name: 'T-9', sectionName: 'Garden' });
    expect(findLiveOrderOnTable([order({ tableName: '9', sectionName: 'Terrace' })], subject)).toBeUndefined();
    expect(findLiveOrderOnTable([order({ tableName: '9' })], subject)).toBeUndefined();
    expect(findLiveOrderOnTable([order({ id: 'hit', tableName: 'Table 9', sectionName: 'garden' })], subject)?.id).toBe('hit');
    expect(findLiveOrderOnTable([order({ id: 'by_id', tableId: 't9', tableName: 'renamed' })], subject)?.id).toBe('by_id');
    expect(findLiveOrderOnTable([order({ tableName: '' })], table({ name: '' }))).toBeUndefined();
  });
  it('lists every live order a table holds, as two terminals may each have opened it', () => {
    const subject = table({ id: 't3', name: 'T3', sectionName: 'Hall' });
    const mine = order({ id: 'mine', tableId: 't3', tableName: 'T3', sectionName: 'Hall' });
    const theirs = order({ id: 'theirs', tableId: 't3', tableName: 'T3', sectionName: 'Hall', originTerminal: 'Terminal AB12' });
    const byName = order({ id: 'by_name', tableName: 'Table 3', sectionName: 'hall' });
    const others = [
      order({ id: 'pending', tableId: 't3', status: 'PENDING_ACCEPTANCE' }),
      order({ id: 'stale', tableId: 't3', createdAt: new Date(NOW - 24 * HOUR).toISOString() }),
      order({ id: 'terrace', tableName: 'T3', sectionName: 'Terrace' }),
      order({ id: 'elsewhere', tableId: 't4', tableName: 'T4', sectionName: 'Hall' }),
    ];
    expect(liveOrdersOnTable([mine, ...others, theirs, byName], subject, NOW).map((o) => o.id)).toEqual(['mine', 'theirs', 'by_name']);
    expect(liveOrdersOnTable(others, subject, NOW)).toEqual([]);
  });
});

describe('hub membership', () => {
  it.each([
    ['a TAKEAWAY order type', { orderType: 'TAKEAWAY', tableId: 't1' }, true, false],
    ['the TAKEAWAY table id', { tableId: 'TAKEAWAY' }, true, false],
    ['a table name mentioning takeaway', { tableId: 't1', tableName: 'Counter Takeaway 2' }, true, false],
    ['no table and a DIRECT source', { source: 'DIRECT' }, true, false],
    ['no table and no source', {}, true, false],
    ['no table and a POS source', { source: 'POS' }, true, false],
    ['no table and a QR source', { source: 'QR' }, false, false],
    ['a dine-in order on a table', { tableId: 't1', tableName: 'T-1', source: 'DIRECT' }, false, false],
    ['an ONLINE order', { source: 'ONLINE', tableId: 't1' }, false, true],
    ['a DELIVERY source', { source: 'DELIVERY', tableId: 't1' }, false, true],
    ['a table name mentioning delivery', { tableId: 't1', tableName: 'DELIVERY-3' }, false, true],
    ['an ONLINE order without a table stays out of the takeaway hub', { source: 'ONLINE' }, false, true],
    ['a takeaway order type from the delivery source', { orderType: 'TAKEAWAY', source: 'DELIVERY' }, true, true],
  ])('%s', (_case, fields, takeaway, delivery) => {
    const subject = order(fields as Partial<Order>);
    expect([isTakeawayHubOrder(subject), isDeliveryHubOrder(subject)]).toEqual([takeaway, delivery]);
  });
});

describe('counters, rooms and the tables shown', () => {
  const tables = [
    table({ id: 'a', status: 'EMPTY', sectionName: 'Garden' }),
    table({ id: 'b', status: 'OCCUPIED', sectionName: 'garden' }),
    table({ id: 'c', status: 'BILL_REQUESTED', sectionName: 'Terrace' }),
    table({ id: 'd', status: 'EMPTY', currentOrderId: 'o1' }),
    table({ id: 'e', status: 'OCCUPIED', sectionName: 'ROOM NO. 1' }),
    table({ id: 'f', status: 'EMPTY', sectionName: 'room_1' }),
  ];

  it('counts the stored statuses only (a recorded order id does not make a table occupied)', () => {
    expect(floorCounters(tables)).toEqual({ total: 6, available: 3, occupied: 2, billPending: 1 });
  });

  it('lists each room once, in table order, by its display name, and the room-less tables last', () => {
    expect(roomsOf(tables)).toEqual(['Garden', 'Terrace', 'ROOM NO. 1', 'Unassigned']);
    expect(roomsOf([table({}), table({ sectionName: 'Unassigned' })])).toEqual([]);
  });

  it.each([
    ['the stored room in another spelling', 'garden', 'Garden'],
    ['a stored room that no longer exists', 'Rooftop', 'Garden'],
    ['nothing stored', null, 'Garden'],
    ['the room form', 'Room 1', 'ROOM NO. 1'],
    ['the room-less tables', 'Unassigned', 'Unassigned'],
  ])('chooses %s', (_case, stored, chosen) => {
    expect(chooseRoom(roomsOf(tables), stored)).toBe(chosen);
  });

  it('shows the chosen room after the status filter; the room-less table under "Unassigned"', () => {
    const ids = (list: Table[]) => list.map((entry) => entry.id);
    expect(ids(visibleTables(tables, 'ALL', 'Garden'))).toEqual(['a', 'b']);
    expect(ids(visibleTables(tables, 'EMPTY', 'garden'))).toEqual(['a']);
    expect(ids(visibleTables(tables, 'BILL_PENDING', 'Terrace'))).toEqual(['c']);
    expect(ids(visibleTables(tables, 'EMPTY', 'ROOM NO. 1'))).toEqual(['f']);
    expect(ids(visibleTables(tables, 'EMPTY', ''))).toEqual(['a', 'd', 'f']);
    expect(ids(visibleTables(tables, 'ALL', 'Unassigned'))).toEqual(['d']);
  });
});
