/*
 * The dining tables and their rooms. The same table arrives as T-5, Table 5 or 5 and the same
 * room as Room 1, ROOM NO. 1 or room_1, so names are compared through the keys below.
 */

const UNASSIGNED = 'unassigned';

function roomBase(name: string | null | undefined): string | null {
  const trimmed = String(name ?? '').trim();
  if (trimmed === '' || trimmed.toLowerCase() === UNASSIGNED) return null;
  return trimmed;
}

const spaced = (text: string) => text.replace(/[-_.]+/g, ' ').replace(/\s+/g, ' ').trim();

// "room", an optional "no", a number and an optional second number, once separators are blanks.
const ROOM_NUMBER = /^room\s*(?:no\s*)?(\d+)(?:\s+(\d+))?$/i;

function roomNumber(text: string): string | null {
  const match = ROOM_NUMBER.exec(spaced(text));
  if (!match) return null;
  return match[2] === undefined ? match[1] : `${match[1]}-${match[2]}`;
}

/** The table's name key: lower case, trimmed, without a "table"/"t" prefix before its digits. */
export function normalizeTableName(name: string | null | undefined): string {
  return String(name ?? '')
    .toLowerCase()
    .trim()
    .replace(/^(?:table|t)[-\s]*(?=\d)/, '')
    .trim();
}

/** The room's display name: "ROOM NO. <n>[-<m>]" for numbered rooms, else the name trimmed. */
export function normalizeRoomName(name: string | null | undefined): string {
  const base = roomBase(name);
  if (base === null) return '';
  const number = roomNumber(base);
  return number === null ? base : `ROOM NO. ${number}`;
}

/** The room's comparison key: lower case, separators as single blanks, numbered rooms as "room <n>[-<m>]". */
export function normalizeRoomKey(name: string | null | undefined): string {
  const base = roomBase(name);
  if (base === null) return '';
  const number = roomNumber(base);
  return number === null ? spaced(base.toLowerCase()) : `room ${number}`;
}
