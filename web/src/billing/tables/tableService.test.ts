// The table service on the real core: listing without duplicates (and their purge), the cloud
// pull of an empty floor, adding, editing, resizing and deleting tables and rooms with their
// queued rows, status changes with their one notification to the cloud stand-in.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from '../../test/cloudFake';
import { startRealCore, type RealCore } from '../../test/realCore';

type Service = typeof import('./tableService').tableService;
type Sync = typeof import('../../sync/syncService').syncService;
type Auth = typeof import('../../session/authStore').useAuthStore;

const R = 'rest_tables';

interface TableRow {
  id: string;
  name: string;
  status?: string;
  current_order_id?: string | null;
  section_id?: string | null;
  section_name?: string | null;
  server_id?: string | null;
  restaurant_id?: string;
  deleted_at?: number | null;
  capacity?: number;
}

interface QueuedRow {
  entity_type: string;
  entity_id: string;
  operation: string;
  payload: string;
  restaurant_id: string;
}

// Many round trips through the real core per test: room for a loaded machine.
describe('table service on the real core', { timeout: 30000 }, () => {
  let cloud: CloudFake;
  let core: RealCore;
  let service: Service;
  let sync: Sync;
  let auth: Auth;

  const insertTables = (rows: TableRow[]) =>
    core.invoke('db_batch', {
      operations: rows.map((row) => ({
        type: 'insert',
        table: 'tables',
        id: row.id,
        data: { restaurant_id: R, status: 'EMPTY', capacity: 4, updated_at: 1000, ...row },
      })),
    });
  const stored = () =>
    core.query<TableRow>(
      'SELECT id, name, status, current_order_id, section_id, section_name, server_id, deleted_at, capacity FROM tables ORDER BY name, id',
    );
  const queued = async (operation?: string) =>
    (await core.query<QueuedRow>('SELECT entity_type, entity_id, operation, payload, restaurant_id FROM sync_queue ORDER BY created_at, rowid')).filter(
      (row) => operation === undefined || row.operation === operation,
    );
  const payloads = async (operation?: string) => (await queued(operation)).map((row) => JSON.parse(row.payload) as Record<string, unknown>);
  const notifications = () => cloud.requests('/notify');

  beforeAll(async () => {
    cloud = await startCloudFake({ port: 0 });
    core = await startRealCore({ config: { syncUrl: cloud.url, apiKey: 'key-for-tables' }, env: { TAMRIX_SYNC_URL: cloud.url } });
    vi.resetModules();
    ({ tableService: service } = await import('./tableService'));
    ({ syncService: sync } = await import('../../sync/syncService'));
    ({ useAuthStore: auth } = await import('../../session/authStore'));
  }, 30000);

  afterAll(async () => {
    await core?.stop();
    await cloud?.close();
  });

  beforeEach(async () => {
    await core.invoke('db_execute_raw', { sql: "DELETE FROM tables WHERE id <> ''", params: [] });
    await core.invoke('db_execute_raw', { sql: "DELETE FROM sync_queue WHERE id <> ''", params: [] });
    await controlCloud(cloud, 'reset');
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem('restaurant.id', R);
    localStorage.setItem('auth.token', 'owner-token');
    auth.setState({ sessionExpired: false });
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    core.clearCalls();
    return () => vi.restoreAllMocks();
  });

  describe('getTables', () => {
    it('keeps busy duplicates, lets a busy one replace a free one, purges the rest and answers in numeric order', async () => {
      await insertTables([
        { id: 'a', name: 'T-5', section_name: 'Room 1', server_id: 'srv_a' },
        { id: 'b', name: '5', section_name: 'ROOM NO. 1' },
        { id: 'c', name: 'Table 7', status: 'OCCUPIED', current_order_id: 'o7' },
        { id: 'd', name: 'T-7', status: 'BILL_REQUESTED', current_order_id: 'o7b' },
        { id: 'e', name: 'T-8', server_id: 'srv_e' },
        { id: 'f', name: 't8', current_order_id: 'o8' },
        { id: 'g', name: 'T-10' },
        { id: 'h', name: 'T-2', section_name: 'unassigned' },
        { id: 'i', name: 'T-5', section_name: 'garden' },
        { id: 'j', name: 'T-5', section_name: 'Garden' },
        { id: 'k', name: 'T-3', deleted_at: 5 },
        { id: 'l', name: 'T-1', restaurant_id: 'rest_other' },
      ]);

      const tables = await service.getTables();

      // T-2 before T-5 before T-10; the busy pair of table 7 both listed; the garden T-5 once.
      expect(tables.map((table) => table.id)).toEqual(['h', 'a', 'i', 'd', 'g', 'f', 'c']);
      expect(tables.find((table) => table.id === 'a')).toEqual({
        id: 'a', name: 'T-5', capacity: 4, status: 'EMPTY', sectionName: 'ROOM NO. 1', updatedAt: 1000,
      });
      expect(tables.find((table) => table.id === 'h')?.sectionName).toBeUndefined();
      expect(tables.find((table) => table.id === 'c')?.currentOrderId).toBe('o7');
      expect(JSON.parse(localStorage.getItem(`cached_tables_data_${R}`) ?? '')).toEqual(tables);

      await vi.waitFor(async () => expect(await queued('DELETE')).toHaveLength(3), { timeout: 10000 });
      const purged = (await stored()).filter((row) => row.deleted_at && row.id !== 'k').map((row) => row.id);
      expect(purged.sort()).toEqual(['b', 'e', 'j']);
      const deletes = await queued('DELETE');
      expect(deletes.map((row) => row.entity_id).sort()).toEqual(['b', 'j', 'srv_e']);
      for (const row of deletes) {
        const payload = JSON.parse(row.payload);
        expect(Object.keys(payload).sort()).toEqual(['deleted_at', 'id', 'restaurant_id', 'updated_at']);
        expect(payload.id).toBe(row.entity_id);
        expect(payload.restaurant_id).toBe(R);
        expect(row).toMatchObject({ entity_type: 'tables', restaurant_id: R });
      }
    });

    it('purges 1,200 duplicates in chunks, binding every id', async () => {
      const rows = Array.from({ length: 1201 }, (_, index) => ({ id: `dup_${String(index).padStart(4, '0')}`, name: 'T-1' }));
      await insertTables(rows);

      expect(await service.getTables()).toHaveLength(1);
      await vi.waitFor(async () => expect(await queued('DELETE')).toHaveLength(1200), { timeout: 10000 });
      await vi.waitFor(async () => expect((await stored()).filter((row) => row.deleted_at)).toHaveLength(1200), { timeout: 10000 });

      const statements = core.argsOf('db_execute_raw').map((args) => ({ sql: String(args.sql), params: args.params as unknown[] }));
      const purges = statements.filter((statement) => statement.sql.startsWith('UPDATE tables SET deleted_at'));
      expect(purges.map((statement) => statement.params.length)).toEqual([502, 502, 202]);
      const everySql = core.calls.map((call) => JSON.stringify(call.args.sql ?? '')).join('\n');
      expect(rows.some((row) => everySql.includes(row.id))).toBe(false);
    });

    it('asks the cloud once for an empty floor, only when online, signed in and not expired', async () => {
      const pull = vi.spyOn(sync, 'forceFetchTableArrangement').mockImplementation(async () => {
        await insertTables([{ id: 'pulled', name: 'T-1' }]);
        return { success: true };
      });
      expect((await service.getTables()).map((table) => table.id)).toEqual(['pulled']);
      expect(pull).toHaveBeenCalledTimes(1);
      expect(await service.getTables()).toHaveLength(1);
      expect(pull).toHaveBeenCalledTimes(1);

      await core.invoke('db_execute_raw', { sql: "DELETE FROM tables WHERE id <> ''", params: [] });
      pull.mockReset();
      pull.mockResolvedValue({ success: true });
      const online = vi.spyOn(navigator, 'onLine', 'get');
      const conditions: Array<[string, () => void]> = [
        ['offline', () => online.mockReturnValue(false)],
        ['no stored restaurant', () => localStorage.clear()],
        ['the default restaurant', () => localStorage.setItem('auth.restaurant_id', 'default')],
        ['an expired session', () => auth.setState({ sessionExpired: true })],
      ];
      for (const [, apply] of conditions) {
        apply();
        expect(await service.getTables()).toEqual([]);
        localStorage.setItem('auth.restaurant_id', R);
        auth.setState({ sessionExpired: false });
        online.mockReturnValue(true);
      }
      expect(pull).not.toHaveBeenCalled();

      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      pull.mockRejectedValueOnce(new Error('cloud down'));
      expect(await service.getTables()).toEqual([]);
      expect(console.warn).toHaveBeenCalledWith('[TableService] Cloud table pull failed on empty DB:', expect.any(Error));
    });
  });

  describe('adding and editing', () => {
    it('refuses a duplicate across name and room spellings, but not in another room', async () => {
      const push = vi.spyOn(sync, 'pushPendingChanges').mockResolvedValue(undefined);
      await insertTables([
        { id: 'five', name: '5', section_name: 'ROOM NO. 1', server_id: 'srv_five' },
        { id: 'bare', name: 'T-9' },
      ]);
      // [name, room, expected error or null]
      const cases: Array<[string, string, string | null]> = [
        ['T-5', 'room_1', 'Table "T-5" already exists in "ROOM NO. 1". Please choose a different name.'],
        ['Table 9', 'Unassigned', 'Table "Table 9" already exists in this room. Please choose a different name.'],
        ['t9', '', 'Table "t9" already exists in this room. Please choose a different name.'],
        ['T-5', 'Garden', null],
        ['T-9', 'Room 1', null],
      ];
      for (const [name, room, error] of cases) {
        if (error) await expect(service.addTable(name, 4, room)).rejects.toThrow(error);
        else await expect(service.addTable(name, 4, room)).resolves.toMatchObject({ name, status: 'EMPTY' });
      }
      expect(push).toHaveBeenCalledTimes(2);
      expect(localStorage.getItem('restaurant.tableCount')).toBe('4');
      expect((auth.getState() as unknown as { tableCount: number }).tableCount).toBe(4);

      const creates = await queued('CREATE');
      expect(creates).toHaveLength(2);
      const garden = JSON.parse(creates[0].payload);
      expect(garden).toMatchObject({ name: 'T-5', capacity: 4, section_id: 'garden', section_name: 'Garden', restaurant_id: R, status: 'EMPTY' });
      expect(Object.keys(garden).sort()).toEqual(
        ['capacity', 'created_at', 'id', 'name', 'restaurant_id', 'section_id', 'section_name', 'status', 'updated_at'].sort(),
      );
      expect(creates[0].entity_id).toBe(garden.id);

      // Editing: the table itself (by local or cloud id) is no clash; another table is.
      await expect(service.updateTable('srv_five', 'T-5', 6, 'Room No. 1')).resolves.toMatchObject({ id: 'five', capacity: 6 });
      await expect(service.updateTable('bare', 'Table 5', 4, 'room 1')).rejects.toThrow(
        'Table "Table 5" already exists in "ROOM NO. 1". Please choose a different name.',
      );
      await expect(service.updateTable('missing', 'T-40', 4, '')).rejects.toThrow('Table with ID "missing" not found');
      const [update] = await queued('UPDATE');
      expect(update.entity_id).toBe('srv_five');
      expect(JSON.parse(update.payload)).toMatchObject({ id: 'srv_five', name: 'T-5', capacity: 6, section_id: 'room_no._1', section_name: 'ROOM NO. 1', restaurant_id: R });
    });

    it('posts one notification after a status change (with the key) and after an edit (without it)', async () => {
      vi.spyOn(sync, 'pushPendingChanges').mockResolvedValue(undefined);
      await insertTables([{ id: 'tab', name: 'T-1', server_id: 'srv_tab', section_name: 'Garden' }]);

      const table = await service.updateTableStatus('srv_tab', 'OCCUPIED', 'order_1');
      expect(table).toMatchObject({ id: 'tab', status: 'OCCUPIED', currentOrderId: 'order_1' });
      await vi.waitFor(() => expect(notifications()).toHaveLength(1), { timeout: 10000 });
      await service.updateTable('tab', 'T-1', 2, 'Garden');
      await vi.waitFor(() => expect(notifications()).toHaveLength(2), { timeout: 10000 });
      await new Promise((resolve) => setTimeout(resolve, 700));

      const [status, edit] = notifications();
      expect(notifications()).toHaveLength(2);
      expect(status.headers['x-api-key']).toBe('key-for-tables');
      expect(status.body).toMatchObject({ tableId: 'tab', tableName: 'T-1', sectionName: 'Garden', status: 'OCCUPIED', orderId: 'order_1' });
      expect(edit.headers['x-api-key']).toBeUndefined();
      expect(edit.body).toMatchObject({ tableId: 'tab', status: 'OCCUPIED', orderId: 'order_1' });

      await service.updateTableStatus('tab', 'EMPTY', 'ignored');
      const [occupied, , emptied] = await payloads('UPDATE');
      expect(occupied).toEqual({
        id: 'srv_tab', local_id: 'tab', name: 'T-1', section_name: 'Garden', status: 'OCCUPIED', current_order_id: 'order_1', updated_at: expect.any(Number),
      });
      expect(emptied).toMatchObject({ status: 'EMPTY', current_order_id: null });
      expect((await stored())[0]).toMatchObject({ status: 'EMPTY', current_order_id: null, capacity: 2 });
      await expect(service.updateTableStatus('nowhere', 'EMPTY')).rejects.toThrow('Table nowhere not found');
    });

    it('sets statuses from the event stream and by name without queued rows', async () => {
      await insertTables([
        { id: 'p1', name: 'T-4', server_id: 'srv_4', section_name: 'Room 1' },
        { id: 'p2', name: 'T-4', server_id: 'srv_4', section_name: 'Room 2' },
        { id: 'p3', name: 'Table 6', current_order_id: 'o_x', status: 'OCCUPIED' },
        { id: 'p4', name: 'T-6', section_name: 'Patio' },
      ]);
      expect(await service.updateTableStatusLocally('srv_4', 'OCCUPIED', 'o1', 'room_2')).toBe(true);
      expect(await service.updateTableStatusLocally('p1', 'BILL_REQUESTED', 'o2', 'room no 3')).toBe(true);
      expect(await service.updateTableStatusLocally('ghost', 'EMPTY', null, null)).toBe(false);
      vi.spyOn(console, 'warn').mockImplementation(() => undefined);
      expect(await service.updateTableStatusByName('6', 'EMPTY', null, null)).toBe(true);
      expect(await service.updateTableStatusByName('t-6', 'OCCUPIED', 'o9', 'patio')).toBe(true);
      expect(await service.updateTableStatusByName('T-6', 'OCCUPIED', 'o9', 'Room 9')).toBe(false);
      expect(await service.updateTableStatusByName('T-77', 'OCCUPIED', 'o9', null)).toBe(false);

      const rows = Object.fromEntries((await stored()).map((row) => [row.id, row]));
      expect(rows.p2).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o1', section_name: 'ROOM NO. 2', section_id: 'room_no._2' });
      expect(rows.p1).toMatchObject({ status: 'BILL_REQUESTED', current_order_id: 'o2', section_name: 'ROOM NO. 3' });
      expect(rows.p3).toMatchObject({ status: 'EMPTY', current_order_id: null });
      expect(rows.p4).toMatchObject({ status: 'OCCUPIED', current_order_id: 'o9' });
      expect(await queued()).toEqual([]);
    });
  });

  describe('resizing and deleting', () => {
    const names = async () =>
      (await stored())
        .filter((row) => !row.deleted_at)
        .map((row) => `${row.section_name ?? ''}/${row.name}`)
        .sort();
    const six = (busy?: string) =>
      insertTables(
        Array.from({ length: 6 }, (_, index) => ({
          id: `s${index + 1}`,
          name: `T-${index + 1}`,
          ...(busy === `T-${index + 1}` ? { status: 'OCCUPIED', current_order_id: 'o_busy' } : {}),
        })),
      );

    it('shrinks without touching busy tables and renumbers per room; grows with new T-n tables', async () => {
      const saveAndSync = vi.spyOn(sync, 'saveAndSyncEntities').mockResolvedValue({ success: true });
      await six();
      await service.updateTableCount(4);
      expect(await names()).toEqual(['/T-1', '/T-2', '/T-3', '/T-4']);
      expect((await stored()).filter((row) => row.deleted_at).map((row) => row.id).sort()).toEqual(['s5', 's6']);
      expect((await payloads('DELETE')).every((payload) => typeof payload.deleted_at === 'string')).toBe(true);
      expect(saveAndSync).toHaveBeenCalledWith(['tables']);

      await core.invoke('db_execute_raw', { sql: "DELETE FROM tables WHERE id <> ''", params: [] });
      await core.invoke('db_execute_raw', { sql: "DELETE FROM sync_queue WHERE id <> ''", params: [] });
      await six('T-6');
      await service.updateTableCount(4);
      expect((await stored()).filter((row) => row.deleted_at).map((row) => row.id).sort()).toEqual(['s4', 's5']);
      expect((await stored()).find((row) => row.id === 's6')).toMatchObject({ name: 'T-4', status: 'OCCUPIED' });
      expect(await payloads('UPDATE')).toEqual([{ name: 'T-4', capacity: 4, section_id: null, section_name: null }]);

      await insertTables([
        { id: 'g9', name: 'T-9', section_name: 'Garden' },
        { id: 'g3', name: 'Table-3', section_name: 'Garden' },
      ]);
      await service.updateTableCount(8);
      expect(await names()).toEqual(['/T-1', '/T-2', '/T-3', '/T-4', '/T-5', '/T-6', 'Garden/T-1', 'Garden/T-2']);
      expect((await stored()).find((row) => row.id === 'g3')?.name).toBe('T-1');

      await service.updateTableCount(0);
      await service.updateTableCount(Number.NaN);
      expect(await names()).toHaveLength(8);
    });

    it('destroys a table, busy or not, with its DELETE row keyed by its cloud id', async () => {
      vi.spyOn(sync, 'pushPendingChanges').mockResolvedValue(undefined);
      await insertTables([
        { id: 'del', name: 'T-1', server_id: 'srv_del', status: 'OCCUPIED', current_order_id: 'o1' },
        { id: 'keep', name: 'T-2' },
      ]);
      await service.deleteTable('srv_del');
      expect((await stored()).map((row) => row.id)).toEqual(['keep']);
      const [row] = await queued('DELETE');
      expect(row.entity_id).toBe('srv_del');
      expect(Object.keys(JSON.parse(row.payload)).sort()).toEqual(['deleted_at', 'id', 'restaurant_id', 'updated_at']);
      expect(localStorage.getItem('restaurant.tableCount')).toBe('1');
      await expect(service.deleteTable('del')).rejects.toThrow('Table with ID "del" not found');
    });

    it('renames and deletes rooms', async () => {
      vi.spyOn(sync, 'pushPendingChanges').mockResolvedValue(undefined);
      await insertTables([
        { id: 'r1', name: 'T-1', section_name: 'Room 1' },
        { id: 'r2', name: 'T-2', section_name: 'ROOM NO. 1' },
        { id: 'r3', name: 'T-3', section_name: 'Patio' },
      ]);
      await expect(service.renameRoom(' ', 'x')).rejects.toThrow('Both old and new room names are required');
      await expect(service.renameRoom('Garden', 'Lawn')).rejects.toThrow('No tables found for room "Garden"');
      await service.renameRoom('room_1', 'room-2');
      expect((await stored()).filter((row) => row.section_name === 'ROOM NO. 2').map((row) => row.id)).toEqual(['r1', 'r2']);
      expect(await queued('UPDATE')).toHaveLength(2);

      await service.deleteRoom('');
      await service.deleteRoom('Nowhere');
      await service.deleteRoom('Room 2');
      expect((await stored()).map((row) => row.id)).toEqual(['r3']);
      expect((await queued('DELETE')).map((row) => row.entity_id).sort()).toEqual(['r1', 'r2']);
    });

    it('creates tables in bulk and tells whether any exist', async () => {
      expect(await service.hasTables()).toBe(false);
      const created = await service.createTables(3, ['Window']);
      expect(created.map((table) => [table.name, table.capacity, table.status])).toEqual([
        ['Window', 4, 'EMPTY'],
        ['T-2', 4, 'EMPTY'],
        ['T-3', 4, 'EMPTY'],
      ]);
      expect(await payloads('CREATE')).toEqual([
        { name: 'Window', capacity: 4 },
        { name: 'T-2', capacity: 4 },
        { name: 'T-3', capacity: 4 },
      ]);
      expect(await service.hasTables()).toBe(true);
    });
  });
});
