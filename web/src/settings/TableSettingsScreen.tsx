// Dining rooms and their tables: a room is the shared section of its tables.
import { useEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { normalizeRoomKey, normalizeRoomName } from '../model/tableNames';
import type { Table } from '../billing/tables/tableService';
import { useTableStore } from '../billing/tables/tableStore';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { toast } from '../shell/kit/toastStore';
import {
  DEFAULT_TABLE_CAPACITY,
  MAX_TABLE_CAPACITY,
  capacityOf,
  defaultTableName,
  groupRooms,
  isBusyTable,
  isDefaultTableName,
  roomForSave,
} from './tableFloor';

interface TableForm {
  id: string;
  name: string;
  capacity: string;
  sectionName: string;
}

type Dialog =
  | { kind: 'none' }
  | { kind: 'table'; form: TableForm }
  | { kind: 'deleteTable'; table: Table }
  | { kind: 'createRoom'; roomName: string; firstTable: string }
  | { kind: 'renameRoom'; room: string; newName: string }
  | { kind: 'deleteRoom'; room: string };

const messageOr = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

async function fetchCloudArrangement() {
  try {
    const { syncService } = await import('../sync/syncService');
    await syncService.forceFetchTableArrangement();
  } catch {
    // the local floor is shown either way
  }
}

function ConfirmFooter(props: { busy: boolean; onCancel: () => void; confirmLabel: string; onConfirm?: () => void; submit?: boolean; variant?: 'primary' | 'danger' }) {
  return (
    <>
      <Button type="button" variant="secondary" onClick={props.onCancel} disabled={props.busy}>
        Cancel
      </Button>
      <Button
        type={props.submit ? 'submit' : 'button'}
        form={props.submit ? 'tx-settings-dialog-form' : undefined}
        variant={props.variant ?? 'primary'}
        onClick={props.onConfirm}
        disabled={props.busy}
        aria-busy={props.busy}
      >
        {props.confirmLabel}
      </Button>
    </>
  );
}

function DialogForm(props: { onSubmit: () => void; children: ReactNode }) {
  return (
    <form
      id="tx-settings-dialog-form"
      onSubmit={(e: FormEvent) => {
        e.preventDefault();
        props.onSubmit();
      }}
    >
      {props.children}
    </form>
  );
}

export function TableSettingsScreen() {
  const tables = useTableStore((s) => s.tables);
  const isLoading = useTableStore((s) => s.isLoading);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog>({ kind: 'none' });
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  // The control that opened the dialog gets the focus back once it closes (when still there).
  const opener = useRef<HTMLElement | null>(null);
  const showDialog = (next: Dialog) => {
    opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setDialog(next);
  };
  useEffect(() => {
    if (dialog.kind !== 'none') return;
    const target = opener.current;
    opener.current = null;
    if (target?.isConnected) target.focus();
  }, [dialog.kind]);

  useEffect(() => {
    if (navigator.onLine) void fetchCloudArrangement();
    const { fetchTables } = useTableStore.getState();
    void fetchTables();
    const refresh = () => void useTableStore.getState().fetchTables();
    window.addEventListener('cloud-data-refreshed', refresh);
    window.addEventListener('table_status_update', refresh);
    return () => {
      window.removeEventListener('cloud-data-refreshed', refresh);
      window.removeEventListener('table_status_update', refresh);
    };
  }, []);

  const rooms = useMemo(() => groupRooms(tables), [tables]);
  const selected = rooms.find((room) => room.key === selectedKey) ?? rooms[0] ?? null;
  const selectRoom = (room: string) => setSelectedKey(normalizeRoomKey(room));

  /** Runs one dialog action at a time; a second start while one runs is ignored. */
  const runAction = async (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await action();
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  const close = () => setDialog({ kind: 'none' });
  const closeUnlessBusy = () => {
    if (!running.current) close();
  };

  const openAddTable = () => {
    const section = selected && !selected.unassigned ? normalizeRoomName(selected.name) : '';
    showDialog({ kind: 'table', form: { id: '', name: defaultTableName(tables, section), capacity: String(DEFAULT_TABLE_CAPACITY), sectionName: section } });
  };
  const openEditTable = (table: Table) =>
    showDialog({
      kind: 'table',
      form: { id: table.id, name: table.name, capacity: String(table.capacity || DEFAULT_TABLE_CAPACITY), sectionName: table.sectionName ?? '' },
    });

  const changeTableForm = (changes: Partial<TableForm>) =>
    setDialog((current) => {
      if (current.kind !== 'table') return current;
      const form = { ...current.form, ...changes };
      // An untouched default name follows the chosen room.
      if (changes.sectionName !== undefined && !form.id && isDefaultTableName(form.name)) {
        form.name = defaultTableName(tables, form.sectionName || selected?.name || '');
      }
      return { kind: 'table', form };
    });

  const saveTable = (form: TableForm) =>
    runAction(async () => {
      const name = form.name.trim();
      if (!name) return toast.warning('Please enter a table name.');
      if (!form.sectionName.trim()) return toast.warning('Please enter or select a room name.');
      const section = roomForSave(form.sectionName);
      const capacity = capacityOf(form.capacity);
      // The field's own bounds stop a browser submit; this keeps other submits inside them too.
      if (capacity < 1 || capacity > MAX_TABLE_CAPACITY) return;
      const store = useTableStore.getState();
      try {
        if (form.id) {
          await store.updateTable(form.id, name, capacity, section);
          toast.success(`Table "${name}" updated successfully.`);
        } else {
          await store.addTable(name, capacity, section);
          toast.success(`Table "${name}" added to "${section}".`);
        }
        selectRoom(section);
        await useTableStore.getState().fetchTables();
        close();
      } catch (error) {
        toast.error(messageOr(error, 'Failed to save table.'));
      }
    });

  const deleteTable = (table: Table) =>
    runAction(async () => {
      const current = useTableStore.getState().tables.find((t) => t.id === table.id) ?? table;
      if (isBusyTable(current)) {
        toast.error('Cannot delete an occupied table! Please clear the table first.');
        close();
        return;
      }
      try {
        await useTableStore.getState().deleteTable(table.id);
        await useTableStore.getState().fetchTables();
        toast.success('Table deleted successfully.');
      } catch (error) {
        toast.error(messageOr(error, 'Failed to delete table.'));
      }
      close();
    });

  const createRoom = (roomName: string, firstTable: string) =>
    runAction(async () => {
      if (!roomName.trim()) return toast.warning('Please enter a room name.');
      if (!firstTable.trim()) return toast.warning('Please enter a name for the first table.');
      const room = roomForSave(roomName);
      try {
        await useTableStore.getState().addTable(firstTable.trim(), DEFAULT_TABLE_CAPACITY, room);
        selectRoom(room);
        await useTableStore.getState().fetchTables();
        toast.success(`Room "${room}" created successfully with first table "${firstTable.trim()}".`);
        close();
      } catch (error) {
        toast.error(messageOr(error, 'Failed to create room.'));
      }
    });

  const renameRoom = (room: string, newName: string) =>
    runAction(async () => {
      if (!newName.trim()) return toast.warning('Please enter a valid room name.');
      const target = roomForSave(newName);
      try {
        await useTableStore.getState().renameRoom(room, target);
        selectRoom(target);
        await useTableStore.getState().fetchTables();
        toast.success(`Room renamed to "${target}".`);
        close();
      } catch (error) {
        toast.error(messageOr(error, 'Failed to rename room.'));
      }
    });

  const deleteRoom = (room: string) =>
    runAction(async () => {
      try {
        await useTableStore.getState().deleteRoom(room);
        await useTableStore.getState().fetchTables();
        toast.success(`Room "${room}" deleted successfully.`);
        setSelectedKey(null);
        close();
      } catch (error) {
        toast.error(messageOr(error, 'Failed to delete room.'));
      }
    });

  const shownTables = selected ? selected.tables : tables;

  return (
    <div className="tx-rooms">
      <div className="tx-settings-row" style={{ justifyContent: 'space-between' }}>
        <div>
          <h2 style={{ margin: 0 }}>Dining Rooms & Tables</h2>
          <p style={{ margin: '4px 0 0' }}>Create distinct rooms/sections and manage individual tables inside them.</p>
        </div>
        <div className="tx-settings-row" style={{ gridColumn: 'auto' }}>
          <Button variant="secondary" onClick={() => showDialog({ kind: 'createRoom', roomName: '', firstTable: 'T-1' })}>
            Create New Room
          </Button>
          <Button variant="primary" onClick={openAddTable}>
            Add New Table
          </Button>
        </div>
      </div>

      {isLoading && tables.length === 0 ? (
        <div className="tx-rooms__grid" aria-busy="true">
          <div className="tx-rooms__card tx-rooms__card--placeholder" />
          <div className="tx-rooms__card tx-rooms__card--placeholder" />
        </div>
      ) : tables.length === 0 ? (
        <div className="tx-settings-preview" style={{ textAlign: 'center', marginTop: 16 }}>
          <h3>No Dining Tables Found</h3>
          <p>Get started by creating your first room and adding dining tables.</p>
          <Button variant="primary" onClick={openAddTable}>
            Create First Table
          </Button>
        </div>
      ) : (
        <>
          {rooms.length > 0 && (
            <div className="tx-rooms__tabs" role="tablist">
              {rooms.map((room) => (
                <button
                  key={room.key}
                  type="button"
                  role="tab"
                  aria-selected={room.key === selected?.key}
                  className={`tx-rooms__tab${room.key === selected?.key ? ' is-active' : ''}`}
                  onClick={() => setSelectedKey(room.key)}
                >
                  {room.name}
                </button>
              ))}
            </div>
          )}
          {selected && (
            <div className="tx-settings-row" style={{ justifyContent: 'space-between', margin: '8px 0' }}>
              <div>
                <strong>{selected.name}</strong> <span>{selected.tables.length} Active Tables</span>
              </div>
              {!selected.unassigned && (
                <div className="tx-settings-row" style={{ gridColumn: 'auto' }}>
                  <Button variant="secondary" onClick={openAddTable}>
                    Add Table here
                  </Button>
                  <Button variant="ghost" title="Rename Room" onClick={() => showDialog({ kind: 'renameRoom', room: selected.name, newName: selected.name })}>
                    Rename
                  </Button>
                  <Button variant="ghost" title={`Delete Room "${selected.name}"`} onClick={() => showDialog({ kind: 'deleteRoom', room: selected.name })}>
                    Delete
                  </Button>
                </div>
              )}
            </div>
          )}
          {selected && selected.tables.length === 0 ? (
            <p>No tables in this room yet. Click &quot;Add Table here&quot; to get started.</p>
          ) : (
            <div className="tx-rooms__grid">
              {shownTables.map((table) => (
                <div key={table.id} className="tx-rooms__card" data-testid="table-card">
                  <strong>{table.name}</strong>
                  {table.status === 'OCCUPIED' ? <span>Busy</span> : table.status && table.status !== 'EMPTY' ? <span>Bill Pending</span> : null}
                  <span>Capacity: {table.capacity} covers</span>
                  <div className="tx-settings-row">
                    <Button size="sm" variant="ghost" title="Edit Table" aria-label="Edit Table" onClick={() => openEditTable(table)}>
                      Edit
                    </Button>
                    <Button size="sm" variant="ghost" title="Delete Table" aria-label="Delete Table" onClick={() => showDialog({ kind: 'deleteTable', table })}>
                      Delete
                    </Button>
                  </div>
                </div>
              ))}
            </div>
          )}
        </>
      )}

      {dialog.kind === 'table' && (
        <Modal
          isOpen
          onClose={close}
          title={dialog.form.id ? 'Edit Table Settings' : 'Add New Table'}
          footer={<ConfirmFooter busy={busy} onCancel={close} submit confirmLabel={dialog.form.id ? 'Save Changes' : 'Create Table'} />}
        >
          <DialogForm onSubmit={() => void saveTable(dialog.form)}>
            <label className="tx-settings-field">
              Table Name
              <input value={dialog.form.name} onChange={(e) => changeTableForm({ name: e.target.value })} />
            </label>
            <label className="tx-settings-field">
              Capacity
              <input
                type="number"
                min={1}
                max={MAX_TABLE_CAPACITY}
                step={1}
                value={dialog.form.capacity}
                onChange={(e) => changeTableForm({ capacity: e.target.value })}
              />
            </label>
            <label className="tx-settings-field">
              Room / Section
              <input list="tx-room-suggestions" value={dialog.form.sectionName} onChange={(e) => changeTableForm({ sectionName: e.target.value })} />
              <datalist id="tx-room-suggestions">
                {rooms
                  .filter((room) => !room.unassigned)
                  .map((room) => (
                    <option key={room.key} value={room.name} />
                  ))}
              </datalist>
            </label>
          </DialogForm>
        </Modal>
      )}

      {dialog.kind === 'deleteTable' && (
        <Modal
          isOpen
          size="sm"
          onClose={closeUnlessBusy}
          title="Confirm Delete Table"
          footer={<ConfirmFooter busy={busy} onCancel={closeUnlessBusy} variant="danger" confirmLabel="Permanently Delete" onConfirm={() => void deleteTable(dialog.table)} />}
        >
          <p>Are you sure you want to permanently delete this table? This action cannot be undone.</p>
        </Modal>
      )}

      {dialog.kind === 'createRoom' && (
        <Modal
          isOpen
          onClose={closeUnlessBusy}
          title="Create New Dining Room / Section"
          footer={<ConfirmFooter busy={busy} onCancel={closeUnlessBusy} submit confirmLabel="Create Room & Table" />}
        >
          <DialogForm onSubmit={() => void createRoom(dialog.roomName, dialog.firstTable)}>
            <label className="tx-settings-field">
              Room / Section Name
              <input value={dialog.roomName} onChange={(e) => setDialog({ ...dialog, roomName: e.target.value })} />
            </label>
            <label className="tx-settings-field">
              First Table Name
              <input value={dialog.firstTable} onChange={(e) => setDialog({ ...dialog, firstTable: e.target.value })} />
            </label>
            <p>A room requires at least one table to be initialized on the floor map.</p>
          </DialogForm>
        </Modal>
      )}

      {dialog.kind === 'renameRoom' && (
        <Modal
          isOpen
          onClose={closeUnlessBusy}
          title={`Rename Room: ${dialog.room}`}
          footer={<ConfirmFooter busy={busy} onCancel={closeUnlessBusy} submit confirmLabel="Save New Room Name" />}
        >
          <DialogForm onSubmit={() => void renameRoom(dialog.room, dialog.newName)}>
            <label className="tx-settings-field">
              New Room / Section Name
              <input value={dialog.newName} onChange={(e) => setDialog({ ...dialog, newName: e.target.value })} />
            </label>
            <p>Renaming this room will update all tables currently assigned to it.</p>
          </DialogForm>
        </Modal>
      )}

      {dialog.kind === 'deleteRoom' && (
        <Modal
          isOpen
          size="sm"
          onClose={closeUnlessBusy}
          title={`Delete Room: ${dialog.room}`}
          footer={<ConfirmFooter busy={busy} onCancel={closeUnlessBusy} variant="danger" confirmLabel="Yes, Delete Room & Tables" onConfirm={() => void deleteRoom(dialog.room)} />}
        >
          <p>Are you sure you want to delete room &quot;{dialog.room}&quot; and all its tables? This action cannot be undone.</p>
        </Modal>
      )}
    </div>
  );
}

export default TableSettingsScreen;
