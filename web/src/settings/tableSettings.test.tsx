import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Table } from '../billing/tables/tableService';
import { useTableStore } from '../billing/tables/tableStore';
import { useToastStore } from '../shell/kit/toastStore';
import { capacityOf, defaultTableName, groupRooms, isDefaultTableName, nextFreeTableNumber } from './tableFloor';
import { TableSettingsScreen } from './TableSettingsScreen';

const forceFetch = vi.fn().mockResolvedValue({ success: true });
vi.mock('../sync/syncService', () => ({ syncService: { forceFetchTableArrangement: () => forceFetch() } }));

const table = (id: string, name: string, sectionName?: string, status = 'EMPTY', capacity = 4): Table => ({ id, name, sectionName, status, capacity });
const lastToast = () => useToastStore.getState().toasts.at(-1);

describe('floor arithmetic', () => {
  it('finds the next free number across gaps and spellings, per room', () => {
    const tables = [table('1', 'T-1', 'Hall'), table('2', 'T-2', 'Hall'), table('3', 'T-4', 'hall'), table('4', 'Table-1', 'Patio'), table('5', 't 2', 'Patio'), table('6', 'VIP', 'Patio')];
    expect(nextFreeTableNumber(tables, 'Hall')).toBe(3);
    expect(nextFreeTableNumber(tables, 'PATIO')).toBe(3);
    expect(nextFreeTableNumber(tables, 'Roof')).toBe(1);
    expect(nextFreeTableNumber(tables, '')).toBe(3);
    expect(defaultTableName(tables, 'Hall')).toBe('T-3');
  });

  it('merges rooms by key under the first spelling and puts roomless tables last under "Unassigned"', () => {
    const rooms = groupRooms([table('1', 'T-1', 'AC Hall'), table('2', 'T-1', 'Unassigned'), table('3', 'T-2', 'ac hall'), table('4', 'T-1', 'Patio'), table('5', 'T-9')]);
    expect(rooms.map((r) => [r.name, r.tables.map((t) => t.id), r.unassigned === true])).toEqual([
      ['AC Hall', ['1', '3'], false],
      ['Patio', ['4'], false],
      ['Unassigned', ['2', '5'], true],
    ]);
    // Without rooms there is no tab at all: every table is shown.
    expect(groupRooms([table('5', 'T-9')])).toEqual([]);
  });

  it.each([
    ['', true],
    ['T-3', true],
    ['table-12', true],
    ['T-', false],
    ['Window', false],
  ])('"%s" is an untouched default: %s', (name, expected) => expect(isDefaultTableName(name)).toBe(expected));

  it.each([
    ['', 4],
    ['abc', 4],
    ['6', 6],
  ])('capacity "%s" saves as %i', (text, expected) => expect(capacityOf(text)).toBe(expected));
});

describe('TableSettingsScreen', () => {
  let store: Record<string, ReturnType<typeof vi.fn>>;
  function seed(tables: Table[]) {
    store = {
      fetchTables: vi.fn().mockResolvedValue(undefined),
      addTable: vi.fn().mockResolvedValue(undefined),
      updateTable: vi.fn().mockResolvedValue(undefined),
      deleteTable: vi.fn().mockResolvedValue(undefined),
      renameRoom: vi.fn().mockResolvedValue(undefined),
      deleteRoom: vi.fn().mockResolvedValue(undefined),
    };
    useTableStore.setState({ tables, isLoading: false, ...store } as never);
  }
  async function mount() {
    const view = render(<TableSettingsScreen />);
    await act(async () => undefined);
    return view;
  }
  const dialog = () => within(screen.getByRole('dialog'));

  beforeEach(() => useToastStore.getState().clearToasts());
  afterEach(() => vi.restoreAllMocks());

  it('fetches on mount and on the refresh events, and stops listening on unmount', async () => {
    seed([]);
    const view = await mount();
    expect(store.fetchTables).toHaveBeenCalledTimes(1);
    expect(screen.getByText('No Dining Tables Found')).toBeTruthy();
    window.dispatchEvent(new Event('cloud-data-refreshed'));
    window.dispatchEvent(new Event('table_status_update'));
    expect(store.fetchTables).toHaveBeenCalledTimes(3);
    view.unmount();
    window.dispatchEvent(new Event('table_status_update'));
    expect(store.fetchTables).toHaveBeenCalledTimes(3);
  });

  it('adds a table whose default name follows the section until one is typed', async () => {
    seed([table('1', 'T-1', 'Hall'), table('2', 'T-2', 'Hall'), table('3', 'T-1', 'Patio')]);
    await mount();
    expect(screen.getByText('2 Active Tables')).toBeTruthy();
    fireEvent.click(screen.getByText('Add New Table'));
    const name = dialog().getByLabelText('Table Name') as HTMLInputElement;
    const section = dialog().getByLabelText('Room / Section') as HTMLInputElement;
    expect(name.value).toBe('T-3');
    fireEvent.change(section, { target: { value: 'Patio' } });
    expect(name.value).toBe('T-2');
    fireEvent.change(name, { target: { value: 'Window' } });
    fireEvent.change(section, { target: { value: 'Hall' } });
    expect(name.value).toBe('Window');
    fireEvent.change(dialog().getByLabelText('Capacity'), { target: { value: '' } });
    await act(async () => fireEvent.click(dialog().getByText('Create Table')));
    expect(store.addTable).toHaveBeenCalledWith('Window', 4, 'Hall');
    expect(lastToast()?.message).toBe('Table "Window" added to "Hall".');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('refuses empty names and out-of-range capacity, and shows store errors', async () => {
    seed([table('1', 'T-1', 'Hall')]);
    await mount();
    fireEvent.click(screen.getByText('Add New Table'));
    fireEvent.change(dialog().getByLabelText('Table Name'), { target: { value: ' ' } });
    await act(async () => fireEvent.click(dialog().getByText('Create Table')));
    expect(lastToast()).toMatchObject({ message: 'Please enter a table name.', type: 'warning' });
    fireEvent.change(dialog().getByLabelText('Table Name'), { target: { value: 'T-5' } });
    fireEvent.change(dialog().getByLabelText('Room / Section'), { target: { value: '' } });
    await act(async () => fireEvent.click(dialog().getByText('Create Table')));
    expect(lastToast()?.message).toBe('Please enter or select a room name.');
    fireEvent.change(dialog().getByLabelText('Room / Section'), { target: { value: 'Hall' } });
    fireEvent.change(dialog().getByLabelText('Capacity'), { target: { value: '30' } });
    await act(async () => fireEvent.submit(document.getElementById('tx-settings-dialog-form')!));
    expect(store.addTable).not.toHaveBeenCalled();

    fireEvent.change(dialog().getByLabelText('Capacity'), { target: { value: '6' } });
    store.addTable.mockRejectedValueOnce(new Error('Table "T-5" already exists in Hall'));
    await act(async () => fireEvent.click(dialog().getByText('Create Table')));
    expect(lastToast()).toMatchObject({ message: 'Table "T-5" already exists in Hall', type: 'error' });
    store.addTable.mockRejectedValueOnce(new Error(''));
    await act(async () => fireEvent.click(dialog().getByText('Create Table')));
    expect(lastToast()?.message).toBe('Failed to save table.');
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it.each(['OCCUPIED', 'BILL_REQUESTED'])('refuses to delete a %s table and closes the dialog', async (status) => {
    seed([table('1', 'T-1', 'Hall', status)]);
    await mount();
    fireEvent.click(screen.getByLabelText('Delete Table'));
    await act(async () => fireEvent.click(dialog().getByText('Permanently Delete')));
    expect(lastToast()).toMatchObject({ message: 'Cannot delete an occupied table! Please clear the table first.', type: 'error' });
    expect(store.deleteTable).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('edits and deletes tables with M1 and the delete message', async () => {
    seed([table('1', 'T-1', 'Hall', 'EMPTY', 6)]);
    await mount();
    expect(screen.getByText('Capacity: 6 covers')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Edit Table'));
    expect(screen.getByText('Edit Table Settings')).toBeTruthy();
    fireEvent.change(dialog().getByLabelText('Table Name'), { target: { value: 'Booth' } });
    await act(async () => fireEvent.click(dialog().getByText('Save Changes')));
    expect(store.updateTable).toHaveBeenCalledWith('1', 'Booth', 6, 'Hall');
    expect(lastToast()?.message).toBe('Table "Booth" updated successfully.');
    fireEvent.click(screen.getByLabelText('Delete Table'));
    await act(async () => fireEvent.click(dialog().getByText('Permanently Delete')));
    expect(store.deleteTable).toHaveBeenCalledWith('1');
    expect(lastToast()?.message).toBe('Table deleted successfully.');
  });

  it('gives the focus back to the control that opened a dialog, unless it is gone', async () => {
    seed([table('1', 'T-1', 'Hall')]);
    await mount();
    const opener = screen.getByText('Create New Room').closest('button')!;
    opener.focus();
    fireEvent.click(opener);
    await waitFor(() => expect(screen.getByRole('dialog').contains(document.activeElement)).toBe(true));
    fireEvent.click(dialog().getByText('Cancel'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);

    const remove = screen.getByLabelText('Delete Table');
    remove.focus();
    fireEvent.click(remove);
    useTableStore.setState({ tables: [] });
    await act(async () => fireEvent.click(dialog().getByText('Permanently Delete')));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(document.body);
  });

  it('creates, renames and deletes rooms with M3-M7', async () => {
    seed([table('1', 'T-1', 'Hall')]);
    await mount();
    fireEvent.click(screen.getByText('Create New Room'));
    await act(async () => fireEvent.click(dialog().getByText('Create Room & Table')));
    expect(lastToast()?.message).toBe('Please enter a room name.');
    fireEvent.change(dialog().getByLabelText('Room / Section Name'), { target: { value: ' Roof ' } });
    fireEvent.change(dialog().getByLabelText('First Table Name'), { target: { value: '' } });
    await act(async () => fireEvent.click(dialog().getByText('Create Room & Table')));
    expect(lastToast()?.message).toBe('Please enter a name for the first table.');
    fireEvent.change(dialog().getByLabelText('First Table Name'), { target: { value: 'T-1' } });
    await act(async () => fireEvent.click(dialog().getByText('Create Room & Table')));
    expect(store.addTable).toHaveBeenCalledWith('T-1', 4, 'Roof');
    expect(lastToast()?.message).toBe('Room "Roof" created successfully with first table "T-1".');

    fireEvent.click(screen.getByTitle('Rename Room'));
    expect(screen.getByText('Rename Room: Hall')).toBeTruthy();
    fireEvent.change(dialog().getByLabelText('New Room / Section Name'), { target: { value: '' } });
    await act(async () => fireEvent.click(dialog().getByText('Save New Room Name')));
    expect(lastToast()?.message).toBe('Please enter a valid room name.');
    fireEvent.change(dialog().getByLabelText('New Room / Section Name'), { target: { value: 'Main Hall' } });
    store.renameRoom.mockRejectedValueOnce('nope');
    await act(async () => fireEvent.click(dialog().getByText('Save New Room Name')));
    expect(lastToast()?.message).toBe('Failed to rename room.');
    await act(async () => fireEvent.click(dialog().getByText('Save New Room Name')));
    expect(store.renameRoom).toHaveBeenLastCalledWith('Hall', 'Main Hall');
    expect(lastToast()?.message).toBe('Room renamed to "Main Hall".');

    fireEvent.click(screen.getByTitle('Delete Room "Hall"'));
    expect(dialog().getByText('Are you sure you want to delete room "Hall" and all its tables? This action cannot be undone.')).toBeTruthy();
    await act(async () => fireEvent.click(dialog().getByText('Yes, Delete Room & Tables')));
    expect(store.deleteRoom).toHaveBeenCalledWith('Hall');
    expect(lastToast()?.message).toBe('Room "Hall" deleted successfully.');
  });
});
