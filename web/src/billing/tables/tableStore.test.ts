// The table store: its first list from the cached copy, the fallback when a listing fails, the
// filters, changes that list afresh or keep the error, and the reset.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Table } from './tableService';

const R = 'rest_store';
const CACHE = `cached_tables_data_${R}`;

async function loadStore() {
  vi.resetModules();
  const [{ useTableStore }, { tableService }] = await Promise.all([import('./tableStore'), import('./tableService')]);
  return { useTableStore, tableService };
}

const table = (id: string, name: string, status = 'EMPTY', extra: Partial<Table> = {}): Table => ({ id, name, capacity: 4, status, ...extra });

afterEach(() => {
  vi.restoreAllMocks();
});

describe('table store', () => {
  it('starts from the cached copy, one entry per table: newer first, then busy', async () => {
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem(
      CACHE,
      JSON.stringify([
        table('a1', 'T-1', 'EMPTY', { updatedAt: 5 }),
        table('a2', '1', 'OCCUPIED', { updatedAt: 4 }),
        table('b1', 'T-2', 'EMPTY', { updatedAt: 7 }),
        table('b2', 'Table 2', 'BILL_REQUESTED', { updatedAt: 7 }),
        table('c1', 'T-3', 'OCCUPIED', { sectionName: 'room_1' }),
        table('c2', 'T-3', 'EMPTY', { sectionName: 'Room 1' }),
        table('d1', 'T-3', 'EMPTY', { sectionName: 'Garden' }),
        { id: 'nameless', capacity: 4, status: 'EMPTY' },
        'junk',
      ]),
    );
    const { useTableStore } = await loadStore();
    const { tables, filter, isLoading, error } = useTableStore.getState();
    expect(tables.map((entry) => entry.id)).toEqual(['a1', 'b2', 'c1', 'd1']);
    expect(tables[2].sectionName).toBe('ROOM NO. 1');
    expect({ filter, isLoading, error }).toEqual({ filter: 'ALL', isLoading: false, error: null });
  });

  it.each([['{not json'], ['{"id":"x"}'], ['null']])('starts empty from the unreadable cache %s', async (cached) => {
    localStorage.setItem('cached_tables_data_default', cached);
    const { useTableStore } = await loadStore();
    expect(useTableStore.getState().tables).toEqual([]);
  });

  it('lists through the service and caches; a failed listing falls back to the cache and keeps the error', async () => {
    localStorage.setItem('auth.restaurant_id', R);
    const { useTableStore, tableService } = await loadStore();
    vi.spyOn(tableService, 'getTables').mockResolvedValueOnce([table('x', 'T-1', 'OCCUPIED')]);
    await useTableStore.getState().fetchTables();
    expect(useTableStore.getState().tables.map((entry) => entry.id)).toEqual(['x']);
    expect(JSON.parse(localStorage.getItem(CACHE) ?? '[]')).toEqual([table('x', 'T-1', 'OCCUPIED')]);

    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(tableService, 'getTables').mockRejectedValueOnce(new Error('bridge gone'));
    await useTableStore.getState().fetchTables();
    expect(useTableStore.getState()).toMatchObject({ tables: [table('x', 'T-1', 'OCCUPIED')], error: 'bridge gone', isLoading: false });

    vi.spyOn(tableService, 'getTables').mockRejectedValueOnce('no message');
    await useTableStore.getState().fetchTables();
    expect(useTableStore.getState().error).toBe('Unknown error');
  });

  it('a listing that ends after the restaurant changed is neither shown nor cached under the new restaurant', async () => {
    localStorage.setItem('auth.restaurant_id', R);
    const { useTableStore, tableService } = await loadStore();
    let answer: (tables: Table[]) => void = () => undefined;
    vi.spyOn(tableService, 'getTables').mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const listing = useTableStore.getState().fetchTables();
    localStorage.setItem('auth.restaurant_id', 'rest_next');
    answer([table('old', 'T-9', 'OCCUPIED')]);
    await listing;
    expect(useTableStore.getState().tables.map((entry) => entry.id)).not.toContain('old');
    expect(localStorage.getItem('cached_tables_data_rest_next')).toBeNull();
    expect(useTableStore.getState().isLoading).toBe(false);
  });

  it('filters by status, BILL_PENDING meaning BILL_REQUESTED', async () => {
    const { useTableStore } = await loadStore();
    useTableStore.setState({ tables: [table('e', 'T-1'), table('o', 'T-2', 'OCCUPIED'), table('b', 'T-3', 'BILL_REQUESTED')] });
    const ids = () => useTableStore.getState().getFilteredTables().map((entry) => entry.id);
    const cases: Array<[Parameters<ReturnType<typeof useTableStore.getState>['setFilter']>[0], string[]]> = [
      ['ALL', ['e', 'o', 'b']],
      ['EMPTY', ['e']],
      ['OCCUPIED', ['o']],
      ['BILL_PENDING', ['b']],
    ];
    for (const [filter, expected] of cases) {
      useTableStore.getState().setFilter(filter);
      expect(ids()).toEqual(expected);
    }
  });

  it('lists afresh after a change, and keeps and rethrows the error of a failed one', async () => {
    const { useTableStore, tableService } = await loadStore();
    const listed = vi.spyOn(tableService, 'getTables').mockResolvedValue([table('n', 'T-9')]);
    vi.spyOn(tableService, 'addTable').mockResolvedValue(table('n', 'T-9'));
    await useTableStore.getState().addTable('T-9', 4, 'Garden');
    expect(tableService.addTable).toHaveBeenCalledWith('T-9', 4, 'Garden');
    expect(listed).toHaveBeenCalledTimes(1);

    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(tableService, 'deleteRoom').mockRejectedValue(new Error('No room'));
    await expect(useTableStore.getState().deleteRoom('Patio')).rejects.toThrow('No room');
    expect(useTableStore.getState().error).toBe('No room');
    expect(listed).toHaveBeenCalledTimes(1);
  });

  it('reset forgets the list and both cached copies', async () => {
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem(CACHE, JSON.stringify([table('a', 'T-1')]));
    localStorage.setItem('cached_tables_data', JSON.stringify([table('a', 'T-1')]));
    localStorage.setItem('cached_tables_data_other', '[]');
    const { useTableStore } = await loadStore();
    useTableStore.setState({ filter: 'EMPTY', error: 'old', isLoading: true });
    useTableStore.getState().reset();
    expect(useTableStore.getState()).toMatchObject({ tables: [], filter: 'ALL', isLoading: false, error: null });
    expect(localStorage.getItem(CACHE)).toBeNull();
    expect(localStorage.getItem('cached_tables_data')).toBeNull();
    expect(localStorage.getItem('cached_tables_data_other')).toBe('[]');
  });
});
