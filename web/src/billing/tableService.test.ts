// The name and room keys that make T-5 in Terrace the same table as Table 5 in terrace.
import { describe, expect, it } from 'vitest';
import { normalizeRoomKey, normalizeRoomName, normalizeTableName } from './tableService';

describe('table and room keys', () => {
  it('normalises table names', () => {
    const cases: Array<[string, string]> = [
      ['T-5', '5'],
      ['Table 5', '5'],
      ['t5', '5'],
      ['  5 ', '5'],
      ['TABLE--12', '12'],
      ['Patio', 'patio'],
      ['Tab 3', 'tab 3'],
      ['', ''],
    ];
    for (const [name, key] of cases) expect([name, normalizeTableName(name)]).toEqual([name, key]);
  });

  it('gives room display names and keys', () => {
    // [room, display name, key]
    const cases: Array<[string, string, string]> = [
      ['', '', ''],
      ['  Unassigned ', '', ''],
      ['Room 1', 'ROOM NO. 1', 'room 1'],
      ['ROOM NO. 1', 'ROOM NO. 1', 'room 1'],
      ['room_1', 'ROOM NO. 1', 'room 1'],
      ['room-no-2-3', 'ROOM NO. 2-3', 'room 2-3'],
      [' Terrace ', 'Terrace', 'terrace'],
      ['Roof__Top.Deck', 'Roof__Top.Deck', 'roof top deck'],
    ];
    for (const [room, display, key] of cases) {
      expect([room, normalizeRoomName(room), normalizeRoomKey(room)]).toEqual([room, display, key]);
    }
  });
});
