/*
 * What the floor map shows, worked out from the tables and the live orders: the index that finds
 * a table's order under any spelling of its name and room, the counters, the rooms, the tables a
 * room and filter leave on screen, and which live orders belong in the takeaway and delivery hubs.
 * Plain functions over records the screen already holds; nothing here reads or writes storage.
 */
import type { Order } from '../../model/orderTypes';
import { normalizeRoomKey, normalizeRoomName, normalizeTableName } from '../../model/tableNames';
import type { Table } from './tableService';
import type { TableFilter } from './tableStore';
import { STALE_ORDER_AGE_MS } from './tableRelease';

export type TableOrderIndex = Map<string, Order>;

export type FloorTab = 'DINE_IN' | 'TAKEAWAY' | 'DELIVERY';

/** The route of the floor: the dine-in tables and the takeaway and delivery hubs. */
export const FLOOR_PATH = '/tables';

const FLOOR_TABS: readonly FloorTab[] = ['DINE_IN', 'TAKEAWAY', 'DELIVERY'];

/** The route state that opens the floor on `tab` (none: the floor opens as usual). */
export const floorState = (tab: FloorTab | undefined) => (tab ? { floorTab: tab } : undefined);

/** The tab a route state names, else the dine-in tables. */
export function floorTabOf(state: unknown): FloorTab {
  const named = state !== null && typeof state === 'object' ? (state as { floorTab?: unknown }).floorTab : undefined;
  return FLOOR_TABS.find((tab) => tab === named) ?? 'DINE_IN';
}

/** An order whose creation time is known and lies 24 hours or more back no longer holds a table card. */
function isAbandoned(order: Order, now: number): boolean {
  const created = new Date(order.createdAt).getTime();
  return Number.isFinite(created) && now - created >= STALE_ORDER_AGE_MS;
}

/** The four spellings of a table name ("T-5", "t-5", "5", "table 5"), each with "::<room key>" when there is a room. */
function nameKeys(name: unknown, room: unknown): string[] {
  const plain = typeof name === 'string' || typeof name === 'number' ? String(name).toLowerCase().trim() : '';
  const key = normalizeTableName(name);
  const roomKey = normalizeRoomKey(room);
  const keys = [plain, key, `t-${key}`, `table ${key}`];
  return roomKey ? keys.map((entry) => `${entry}::${roomKey}`) : keys;
}

/** Maps ids, table ids and name keys to the newest live order holding them (orders come newest first). */
export function buildTableOrderIndex(orders: readonly Order[], now: number = Date.now()): TableOrderIndex {
  const index: TableOrderIndex = new Map();
  const add = (key: string | undefined, order: Order) => {
    if (key && !index.has(key)) index.set(key, order);
  };
  for (const order of orders) {
    if (order.status === 'PENDING_ACCEPTANCE' || isAbandoned(order, now)) continue;
    add(order.id, order);
    add(order.tableId, order);
    if (order.tableName) for (const key of nameKeys(order.tableName, order.sectionName)) add(key, order);
  }
  return index;
}

/** The live order on a table: by the table's id, its current order (same room or none), then its name keys. */
export function findOrderForTable(index: TableOrderIndex, table: Table): Order | undefined {
  const byId = index.get(table.id);
  if (byId) return byId;
  const tableRoom = normalizeRoomKey(table.sectionName);
  if (table.currentOrderId) {
    const current = index.get(table.currentOrderId);
    if (current) {
      const orderRoom = normalizeRoomKey(current.sectionName);
      if (!orderRoom || orderRoom === tableRoom) return current;
    }
  }
  for (const key of nameKeys(table.name, table.sectionName)) {
    const byName = index.get(key);
    if (byName) return byName;
  }
  return undefined;
}

/**
 * The slower search the "Free Table" fallback runs over the live orders: a table the service did
 * not know is freed only when no order here names it.
 */
export function findLiveOrderOnTable(orders: readonly Order[], table: Table): Order | undefined {
  return orders.find((order) => isOnTable(order, table));
}

/** An order is on a table by the table's id, else by the table's name in the table's room. */
function isOnTable(order: Order, table: Pick<Table, 'id' | 'name' | 'sectionName'>): boolean {
  const tableRoom = normalizeRoomKey(table.sectionName);
  const tableName = normalizeTableName(table.name);
  const orderRoom = normalizeRoomKey(order.sectionName);
  if (orderRoom && orderRoom !== tableRoom) return false;
  if (order.tableId && order.tableId === table.id) return true;
  if (!orderRoom && tableRoom) return false;
  return tableName !== '' && normalizeTableName(order.tableName) === tableName;
}

/**
 * Every live order that holds a table card, in list order (newest first). Two terminals that each
 * opened the table between their exchanges leave it with two, and both stay within reach.
 */
export function liveOrdersOnTable(orders: readonly Order[], table: Pick<Table, 'id' | 'name' | 'sectionName'>, now: number = Date.now()): Order[] {
  return orders.filter((order) => order.status !== 'PENDING_ACCEPTANCE' && !isAbandoned(order, now) && isOnTable(order, table));
}

export interface FloorCounters {
  total: number;
  available: number;
  occupied: number;
  billPending: number;
}

/** Counted from the stored statuses alone, whatever orders were found. */
export function floorCounters(tables: readonly Table[]): FloorCounters {
  const count = (status: string) => tables.filter((table) => table.status === status).length;
  return { total: tables.length, available: count('EMPTY'), occupied: count('OCCUPIED'), billPending: count('BILL_REQUESTED') };
}

/** The room chip of the tables without a room; "Unassigned" is itself a spelling of no room. */
export const UNASSIGNED_ROOM = 'Unassigned';

/**
 * The rooms' display names in the order the tables list them, one per room key. While rooms
 * exist, tables without one get the last chip, "Unassigned", so none is out of reach.
 */
export function roomsOf(tables: readonly Table[]): string[] {
  const rooms = new Map<string, string>();
  let roomless = false;
  for (const table of tables) {
    const key = normalizeRoomKey(table.sectionName);
    if (!key) roomless = true;
    else if (!rooms.has(key)) rooms.set(key, normalizeRoomName(table.sectionName));
  }
  const names = [...rooms.values()];
  return names.length > 0 && roomless ? [...names, UNASSIGNED_ROOM] : names;
}

/** The stored room when it still names one of the rooms, else the first room; '' without rooms. */
export function chooseRoom(rooms: readonly string[], stored: string | null): string {
  if (stored === UNASSIGNED_ROOM && rooms.includes(UNASSIGNED_ROOM)) return UNASSIGNED_ROOM;
  const storedKey = normalizeRoomKey(stored);
  return rooms.find((room) => storedKey !== '' && normalizeRoomKey(room) === storedKey) ?? rooms[0] ?? '';
}

/** The tables on screen: the status filter first, then, when rooms exist, the chosen room's tables only. */
export function visibleTables(tables: readonly Table[], filter: TableFilter, room: string): Table[] {
  const status = filter === 'BILL_PENDING' ? 'BILL_REQUESTED' : filter;
  const filtered = filter === 'ALL' ? [...tables] : tables.filter((table) => table.status === status);
  if (!room) return filtered;
  const roomKey = normalizeRoomKey(room);
  return filtered.filter((table) => normalizeRoomKey(table.sectionName) === roomKey);
}

/** Taken when an order is found, the stored status is busy, or an order id is still recorded. */
export function isTableTaken(table: Table, order: Order | undefined): boolean {
  return Boolean(order) || table.status === 'OCCUPIED' || table.status === 'BILL_REQUESTED' || Boolean(table.currentOrderId);
}

const mentions = (name: string | undefined, word: string) => (name ?? '').toLowerCase().includes(word);

export function isTakeawayHubOrder(order: Order): boolean {
  if (order.orderType === 'TAKEAWAY' || order.tableId === 'TAKEAWAY' || order.tableName === 'TAKEAWAY') return true;
  if (mentions(order.tableName, 'takeaway')) return true;
  const source = order.source ?? '';
  return !order.tableId && (source === '' || source === 'DIRECT' || source === 'POS');
}

export function isDeliveryHubOrder(order: Order): boolean {
  return order.source === 'ONLINE' || order.source === 'DELIVERY' || mentions(order.tableName, 'delivery');
}

/** Whole minutes from the order's start to the clock, never below 0. */
export function minutesOpen(order: Order, clock: number): number {
  const minutes = Math.floor((clock - new Date(order.createdAt).getTime()) / 60_000);
  return Number.isFinite(minutes) ? Math.max(0, minutes) : 0;
}

/** "Takeaway #12", or the id's first 6 characters for an order without a number. */
export function hubOrderLabel(order: Order): string {
  return order.orderNumber ? String(order.orderNumber) : order.id.slice(0, 6);
}
