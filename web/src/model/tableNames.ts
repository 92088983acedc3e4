/*
 * Name and room keys of tables. The same table arrives as "T-5", "Table 5" or "5", and the same
 * room as "Room 1", "ROOM NO. 1" or "room_1"; two tables (or an order and a table) are the same
 * table when their name keys and room keys agree.
 */

const ROOM_FORM = /^room\s*(?:no\s*)?(\d+)(?:\s+(\d+))?$/i;

function isNoRoom(name: string): boolean {
  return name === '' || name.toLowerCase() === 'unassigned';
}

/** Runs of "-", "_" and "." as one blank, blanks collapsed, trimmed. */
function spacedRoom(name: string): string {
  return name
    .replace(/[-_.]+/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

/** "T-5", "Table 5", "t5" and "5" all give "5"; "Patio" gives "patio". */
export function normalizeTableName(name: unknown): string {
  if (typeof name !== 'string' && typeof name !== 'number') return '';
  return String(name)
    .toLowerCase()
    .trim()
    .replace(/^(?:table|t)[\s-]*(?=\d)/, '')
    .trim();
}

/** The room's display name: "ROOM NO. <n>" (or "<n>-<m>") for the room forms, else as typed; "" for no room. */
export function normalizeRoomName(name: unknown): string {
  if (typeof name !== 'string') return '';
  const trimmed = name.trim();
  if (isNoRoom(trimmed)) return '';
  const form = ROOM_FORM.exec(spacedRoom(trimmed));
  if (form) return form[2] ? `ROOM NO. ${form[1]}-${form[2]}` : `ROOM NO. ${form[1]}`;
  return trimmed;
}

/** The room's comparison key: "room <n>" (or "room <n>-<m>") for the room forms, else the spaced lower-case name. */
export function normalizeRoomKey(name: unknown): string {
  if (typeof name !== 'string') return '';
  const trimmed = name.trim();
  if (isNoRoom(trimmed)) return '';
  const spaced = spacedRoom(trimmed).toLowerCase();
  const form = ROOM_FORM.exec(spaced);
  if (form) return form[2] ? `room ${form[1]}-${form[2]}` : `room ${form[1]}`;
  return spaced;
}

/** The stored `section_id` of a room: its display name in lower case, blanks as "_". */
export function sectionIdOf(displayRoom: string): string {
  return displayRoom.toLowerCase().replace(/\s+/g, '_');
}

/** The key two tables share when they are the same table. */
export function tableKey(name: unknown, room: unknown): string {
  return `${normalizeTableName(name)}\u0000${normalizeRoomKey(room)}`;
}
