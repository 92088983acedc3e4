import { describe, expect, it } from 'vitest';
import { normalizeRoomKey, normalizeRoomName, normalizeTableName, sectionIdOf, tableKey } from './tableNames';

describe('table name key', () => {
  it.each([
    ['T-5', '5'],
    ['Table 5', '5'],
    ['t5', '5'],
    ['5', '5'],
    ['  TABLE--  12 ', '12'],
    ['t - 3', '3'],
    ['table-7a', '7a'],
    ['Patio', 'patio'],
    ['Terrace 2', 'terrace 2'],
    ['Tab 4', 'tab 4'],
    ['table', 'table'],
    ['', ''],
    [null, ''],
  ])('%j gives %j', (name, key) => {
    expect(normalizeTableName(name)).toBe(key);
  });
});

describe('room display name and key', () => {
  it.each([
    // typed, display name, key
    ['Room 1', 'ROOM NO. 1', 'room 1'],
    ['ROOM NO. 1', 'ROOM NO. 1', 'room 1'],
    ['room_1', 'ROOM NO. 1', 'room 1'],
    ['room1', 'ROOM NO. 1', 'room 1'],
    ['Room No 2-3', 'ROOM NO. 2-3', 'room 2-3'],
    ['room__no..4_5', 'ROOM NO. 4-5', 'room 4-5'],
    ['Garden', 'Garden', 'garden'],
    ['  garden ', 'garden', 'garden'],
    ['Roof-Top__Bar', 'Roof-Top__Bar', 'roof top bar'],
    ['Room A', 'Room A', 'room a'],
    ['Unassigned', '', ''],
    ['UNASSIGNED ', '', ''],
    ['', '', ''],
    [undefined, '', ''],
  ])('%j shows as %j with key %j', (typed, display, key) => {
    expect(normalizeRoomName(typed)).toBe(display);
    expect(normalizeRoomKey(typed)).toBe(key);
  });

  it('names one table across spellings and keeps rooms apart', () => {
    expect(tableKey('T-5', 'Room 1')).toBe(tableKey('5', 'ROOM NO. 1'));
    expect(tableKey('Table 5', 'Garden')).toBe(tableKey('t5', 'garden'));
    expect(tableKey('T-5', 'Unassigned')).toBe(tableKey('5', null));
    expect(tableKey('T-5', 'Room 1')).not.toBe(tableKey('T-5', 'Room 2'));
    expect(sectionIdOf('ROOM NO. 1')).toBe('room_no._1');
  });
});
