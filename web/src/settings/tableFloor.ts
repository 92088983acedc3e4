// The dining floor as the table settings show it: rooms from the tables' sections, default names.
import { normalizeRoomKey, normalizeRoomName } from '../model/tableNames';
import type { Table } from '../billing/tables/tableService';

export interface Room {
  key: string;
  name: string;
  tables: Table[];
  /** The tab of the tables without a room: they can be edited into a room or deleted, the tab itself not. */
  unassigned?: boolean;
}

/** The tab's title for tables without a room, shown only while rooms exist. */
export const UNASSIGNED_ROOM_NAME = 'Unassigned';
// No typed room name normalises to this key.
const UNASSIGNED_ROOM_KEY = '\0unassigned';

export const DEFAULT_TABLE_CAPACITY = 4;
export const MAX_TABLE_CAPACITY = 24;

const NUMBERED_NAME = /^(?:table|t)[-\s]*(\d+)$/i;
const DEFAULT_NAME = /^(?:table|t)-\d+$/i;

/**
 * Rooms in the order of their first table, each shown under the spelling met first. While rooms
 * exist, tables without one come last under the "Unassigned" tab, so none is out of reach.
 */
export function groupRooms(tables: readonly Table[]): Room[] {
  const rooms = new Map<string, Room>();
  const roomless: Table[] = [];
  for (const table of tables) {
    const key = normalizeRoomKey(table.sectionName);
    if (!key) {
      roomless.push(table);
      continue;
    }
    const room = rooms.get(key);
    if (room) room.tables.push(table);
    else rooms.set(key, { key, name: normalizeRoomName(table.sectionName), tables: [table] });
  }
  const grouped = [...rooms.values()];
  if (grouped.length > 0 && roomless.length > 0) {
    grouped.push({ key: UNASSIGNED_ROOM_KEY, name: UNASSIGNED_ROOM_NAME, tables: roomless, unassigned: true });
  }
  return grouped;
}

/** The smallest positive number no "Table-7" / "T 12" style name of the room carries; all tables for no room. */
export function nextFreeTableNumber(tables: readonly Table[], room: string): number {
  const key = normalizeRoomKey(room);
  const taken = new Set<number>();
  for (const table of tables) {
    if (key && normalizeRoomKey(table.sectionName) !== key) continue;
    const match = NUMBERED_NAME.exec(String(table.name ?? '').trim());
    if (match) taken.add(Number(match[1]));
  }
  let next = 1;
  while (taken.has(next)) next += 1;
  return next;
}

export function defaultTableName(tables: readonly Table[], room: string): string {
  return `T-${nextFreeTableNumber(tables, room)}`;
}

/** A name still untouched by the user: empty, or a "T-"/"Table-" default. */
export function isDefaultTableName(name: string): boolean {
  return name.trim() === '' || DEFAULT_NAME.test(name.trim());
}

/** A capacity field's value: whole numbers as typed, empty or unreadable as 4. */
export function capacityOf(text: string): number {
  const value = parseInt(text, 10);
  return Number.isNaN(value) ? DEFAULT_TABLE_CAPACITY : value;
}

/** The room a save writes: its display form, or the trimmed text when that form is empty. */
export function roomForSave(text: string): string {
  const trimmed = text.trim();
  return normalizeRoomName(trimmed) || trimmed;
}

export const isBusyTable = (table: Pick<Table, 'status'>) => table.status === 'OCCUPIED' || table.status === 'BILL_REQUESTED';
