/*
 * The dining tables as the floor screens show them. The list starts from the copy the last
 * listing left in web storage ("cached_tables_data_<restaurant id>"), so the floor map shows at
 * once after a restart, and is then read through `tableService`. Every change goes through the
 * service and is followed by a fresh listing.
 */
import { create } from 'zustand';
import { normalizeRoomName, tableKey } from '../../model/tableNames';
import { SHARED_TABLE_CACHE_KEY, tableCacheKey, tableService, type Table } from './tableService';
import { registerSignOutReset } from '../../session/sessionLinks';
import { connectSyncParticipant } from '../../sync/syncLinks';
import { provideTableStoreReload } from './tableStoreReload';

export type { Table } from './tableService';
/** The name the floor screens have always imported. */
export type DiningTable = Table;

export type TableFilter = 'ALL' | 'OCCUPIED' | 'EMPTY' | 'BILL_PENDING';

export interface TableState {
  tables: Table[];
  filter: TableFilter;
  isLoading: boolean;
  error: string | null;
  /** Never rejects: a failure keeps the cached list and records the message in `error`. */
  fetchTables: () => Promise<void>;
  setFilter: (filter: TableFilter) => void;
  updateTableStatus: (tableIdOrServerId: string, status: string, currentOrderId?: string | null) => Promise<void>;
  addTable: (name: string, capacity: number, roomName?: string | null) => Promise<void>;
  updateTable: (id: string, name: string, capacity: number, roomName?: string | null) => Promise<void>;
  deleteTable: (id: string) => Promise<void>;
  renameRoom: (oldName: string, newName: string) => Promise<void>;
  deleteRoom: (roomName: string) => Promise<void>;
  getFilteredTables: () => Table[];
  /** Forgets the list and both cached copies (sign-out). */
  reset: () => void;
}

const isBusyStatus = (status: unknown) => status === 'OCCUPIED' || status === 'BILL_REQUESTED';

/** The cached list, one entry per table: the newer copy wins, then the busy one; [] when unreadable. */
export function readCachedTables(): Table[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(localStorage.getItem(tableCacheKey()) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const byKey = new Map<string, Table>();
  for (const entry of parsed) {
    if (entry === null || typeof entry !== 'object' || !(entry as Table).name) continue;
    const table = { ...(entry as Table) };
    const sectionName = normalizeRoomName(table.sectionName);
    if (sectionName) table.sectionName = sectionName;
    else delete table.sectionName;
    const key = tableKey(table.name, table.sectionName);
    const earlier = byKey.get(key);
    if (!earlier) {
      byKey.set(key, table);
      continue;
    }
    const [newer, older] = [Number(table.updatedAt) || 0, Number(earlier.updatedAt) || 0];
    if (newer > older || (newer === older && isBusyStatus(table.status) && earlier.status === 'EMPTY')) {
      byKey.set(key, table);
    }
  }
  return [...byKey.values()];
}

const messageOf = (error: unknown) => (error instanceof Error && error.message ? error.message : 'Unknown error');

export const useTableStore = create<TableState>((set, get) => {
  /** Runs a service change, then lists afresh; a failure is logged, kept in `error` and rethrown. */
  const change = async (what: string, run: () => Promise<unknown>): Promise<void> => {
    try {
      await run();
      await get().fetchTables();
    } catch (error) {
      console.error(`[TableStore] ${what} failed:`, error);
      set({ error: messageOf(error) });
      throw error;
    }
  };

  return {
    tables: readCachedTables(),
    filter: 'ALL',
    isLoading: false,
    error: null,

    fetchTables: async () => {
      set({ isLoading: true });
      // The list belongs to the restaurant signed in when the read began; after a sign-out or a
      // change of restaurant in the meantime it is neither shown nor cached under the new key.
      const readFor = tableCacheKey();
      try {
        const tables = await tableService.getTables();
        if (tableCacheKey() !== readFor) {
          set({ isLoading: false });
          return;
        }
        try {
          localStorage.setItem(readFor, JSON.stringify(tables));
        } catch {
          // a full web storage only costs the quick start
        }
        set({ tables, isLoading: false });
      } catch (error) {
        console.error('[TableStore] Failed to fetch tables:', error);
        set({ tables: readCachedTables(), error: messageOf(error), isLoading: false });
      }
    },

    setFilter: (filter) => set({ filter }),

    updateTableStatus: (id, status, orderId) =>
      change('updateTableStatus', () => tableService.updateTableStatus(id, status, orderId)),
    addTable: (name, capacity, roomName) => change('addTable', () => tableService.addTable(name, capacity, roomName)),
    updateTable: (id, name, capacity, roomName) =>
      change('updateTable', () => tableService.updateTable(id, name, capacity, roomName)),
    deleteTable: (id) => change('deleteTable', () => tableService.deleteTable(id)),
    renameRoom: (oldName, newName) => change('renameRoom', () => tableService.renameRoom(oldName, newName)),
    deleteRoom: (roomName) => change('deleteRoom', () => tableService.deleteRoom(roomName)),

    getFilteredTables: () => {
      const { tables, filter } = get();
      if (filter === 'ALL') return tables;
      const status = filter === 'BILL_PENDING' ? 'BILL_REQUESTED' : filter;
      return tables.filter((table) => table.status === status);
    },

    reset: () => {
      try {
        localStorage.removeItem(tableCacheKey());
        localStorage.removeItem(SHARED_TABLE_CACHE_KEY);
      } catch {
        // nothing cached then
      }
      set({ tables: [], filter: 'ALL', isLoading: false, error: null });
    },
  };
});

export default useTableStore;

registerSignOutReset('table', () => useTableStore.getState().reset());
provideTableStoreReload(() => useTableStore.getState().fetchTables());

connectSyncParticipant({ reloadTables: () => useTableStore.getState().fetchTables() });
