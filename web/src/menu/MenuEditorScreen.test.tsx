// The menu editor against the real core and the cloud stand-in (sync service spied on): table,
// counts and sorting, dialog checks, edits that keep the stored picture, bulk writes in one
// batch, the selection fallback, and the pushes on request, when idle and on close.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';
import { useAlertStore } from '../shell/kit/alertStore';
import type { ItemForm } from './MenuItemDialog';

type EditorModule = typeof import('./MenuEditorScreen');
type FormsModule = typeof import('./menuEditorForms');
type SyncModule = typeof import('../sync/syncService');

let cloud: CloudFake;
let core: RealCore;
let MenuEditorScreen: EditorModule['MenuEditorScreen'];
let checkItemForm: FormsModule['checkItemForm'];
let syncService: SyncModule['syncService'];
let restaurant = '';
let nextRestaurant = 1;

beforeAll(async () => {
  cloud = await startCloudFake({ port: 0 });
  const env = { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url };
  core = await startRealCore({ env, config: { apiUrl: cloud.url, syncUrl: cloud.url } });
  ({ MenuEditorScreen } = await import('./MenuEditorScreen'));
  ({ checkItemForm } = await import('./menuEditorForms'));
  ({ syncService } = await import('../sync/syncService'));
}, 30000);

afterAll(async () => {
  await core?.stop();
  await cloud?.close();
});

beforeEach(async () => {
  await controlCloud(cloud, 'reset');
  for (const table of ['categories', 'menu_items', 'sync_queue']) {
    await core.invoke('db_execute_raw', { sql: `DELETE FROM ${table} WHERE id IS NOT NULL`, params: [] });
  }
  restaurant = `rest_editor_${nextRestaurant++}`;
  localStorage.setItem('auth.restaurant_id', restaurant);
  useAlertStore.setState({ visible: false, title: '', message: '', buttons: [] });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(syncService, 'fullSync').mockResolvedValue({ success: true });
  vi.spyOn(syncService, 'saveAndSyncEntities').mockResolvedValue({ success: true });
  core.clearCalls();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function seed(table: 'categories' | 'menu_items', rows: Record<string, unknown>[]): Promise<void> {
  const operations = rows.map((data) => ({ type: 'insert', table, data: { restaurant_id: restaurant, ...data } }));
  await core.invoke('db_batch', { operations });
}

const dish = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  id, category_id: 'c_main', name, price: 100, is_veg: 1, is_available: 1, ...extra,
});
const alert = () => ({ title: useAlertStore.getState().title, message: useAlertStore.getState().message });
const rowNames = () => screen.queryAllByTestId('menu-item-row').map((row) => row.querySelector('.tx-editor__dish-name')?.textContent);
const pressAlertButton = async (text: string) => {
  const button = useAlertStore.getState().buttons.find((b) => b.text === text)!;
  await act(async () => button.onPress?.());
};

async function openEditor() {
  render(<MenuEditorScreen />);
  await waitFor(() => expect(screen.getByText('All Menu Items')).toBeTruthy());
}

describe('item dialog checks', () => {
  const form = (changes: Partial<ItemForm>): ItemForm => ({
    name: 'Naan', priceText: '40', categoryId: 'c1', isVeg: true, isAvailable: true, picture: '', description: '', ...changes,
  });
  it.each([
    [{ name: '  ', priceText: '-1', categoryId: '' }, 'Please enter a item name.'],
    [{ priceText: '-1', categoryId: '' }, 'Please enter a valid price.'],
    [{ priceText: '' }, 'Please enter a valid price.'],
    [{ priceText: 'abc' }, 'Please enter a valid price.'],
    [{ categoryId: '' }, 'Please select a category.'],
  ])('%o is refused with "%s"', (changes, message) => {
    expect(checkItemForm(form(changes))).toEqual({ ok: false, title: 'Required', message });
  });
  it('reads a price with trailing letters and leaves empty picture and description out', () => {
    expect(checkItemForm(form({ name: ' Naan ', priceText: '12abc', picture: ' ', description: '' }))).toEqual({
      ok: true, value: { categoryId: 'c1', name: 'Naan', price: 12, isVeg: true, isAvailable: true },
    });
  });
});

describe('menu editor', () => {
  it('counts every item, shows "Unknown" for a deleted category, sorts names plainly, and bulk-updates in one batch without the cloud', async () => {
    await seed('categories', [{ id: 'c_main', name: 'Mains', sort_order: 1 }, { id: 'c_old', name: 'Old', deleted_at: 5 }]);
    await seed('menu_items', [dish('m_10', 'Item 10'), dish('m_2', 'Item 2'), dish('m_orphan', 'Lost Dish', { category_id: 'c_old' })]);
    await openEditor();
    await waitFor(() => expect(rowNames()).toEqual(['Item 10', 'Item 2', 'Lost Dish']));
    await waitFor(() => expect(within(screen.getByText('All Categories').closest('button')!).getByText('3')).toBeTruthy());
    const orphanRow = screen.getAllByTestId('menu-item-row')[2];
    expect(within(orphanRow).getByText('Unknown')).toBeTruthy();

    fireEvent.click(screen.getByLabelText('Select all items'));
    expect(screen.getByText('3 selected')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Search items'), { target: { value: 'item' } });
    expect(screen.queryByText(/selected$/)).toBeNull();
    fireEvent.change(screen.getByLabelText('Search items'), { target: { value: '' } });

    fireEvent.click(screen.getByLabelText('Select all items'));
    core.clearCalls();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Mark Unavailable' })));
    await waitFor(() => expect(alert()).toEqual({ title: 'Success', message: 'Updated availability for 3 items.' }));
    const batches = core.argsOf('db_batch').map((args) => (args.operations as Array<{ type: string; table: string }>).map((op) => `${op.type}:${op.table}`));
    expect(batches).toEqual([[...Array(3).fill('update:menu_items'), ...Array(3).fill('insert:sync_queue')]]);
    const rows = await core.query<{ is_available: number }>('SELECT is_available FROM menu_items');
    expect(rows.map((row) => row.is_available)).toEqual([0, 0, 0]);
    expect(cloud.requests().filter((entry) => entry.path.startsWith('/api/'))).toEqual([]);
    expect(syncService.fullSync).not.toHaveBeenCalled();
    await waitFor(() => expect(screen.getAllByTestId('menu-item-row').map((row) => row.querySelector('.tx-editor__availability')?.textContent)).toEqual(Array(3).fill(' Unavailable')));
  });

  it('checks the dialogs in order and keeps the stored picture and description when an edit empties them', async () => {
    await seed('categories', [{ id: 'c_main', name: 'Mains', sort_order: 1 }]);
    await seed('menu_items', [dish('m_dal', 'Dal', { image_url: 'https://img/dal.jpg', description: 'Slow cooked' })]);
    await openEditor();
    await waitFor(() => expect(rowNames()).toEqual(['Dal']));

    fireEvent.click(screen.getByRole('button', { name: 'Add Category' }));
    fireEvent.change(screen.getByLabelText('Category Name'), { target: { value: '   ' } });
    fireEvent.submit(screen.getByLabelText('Category Name').closest('form')!);
    expect(alert()).toEqual({ title: 'Required', message: 'Please enter a category name.' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    useAlertStore.setState({ title: '', message: '' });

    fireEvent.click(screen.getByRole('button', { name: 'Edit Item' }));
    expect((screen.getByLabelText('Selling Price (₹)') as HTMLInputElement).value).toBe('100');
    fireEvent.change(screen.getByLabelText('Item Description'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Remove image' }));
    fireEvent.change(screen.getByLabelText('Selling Price (₹)'), { target: { value: '120' } });
    await act(async () => fireEvent.submit(screen.getByLabelText('Item Name').closest('form')!));
    await waitFor(() => expect(alert()).toEqual({ title: 'Success', message: 'Menu item updated successfully.' }), { timeout: 5000 });
    const [row] = await core.query('SELECT price, image_url, description FROM menu_items WHERE id = ?', ['m_dal']);
    expect(row).toEqual({ price: 120, image_url: 'https://img/dal.jpg', description: 'Slow cooked' });
    expect(syncService.fullSync).toHaveBeenCalled();
  });

  it('falls back to "All Categories" when the chosen category is deleted', async () => {
    await seed('categories', [{ id: 'c_main', name: 'Mains', sort_order: 1 }]);
    await seed('menu_items', [dish('m_dal', 'Dal')]);
    await openEditor();
    // The category list's entry (the item table may show the same name in its category column).
    const mainsEntry = () => screen.getByText('Mains', { selector: 'span' });
    await waitFor(() => expect(mainsEntry()).toBeTruthy());
    await act(async () => fireEvent.click(mainsEntry()));
    await waitFor(() => expect(screen.getByText('Mains Items')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Delete Category' }));
    expect(alert().message).toBe('Are you sure you want to delete category "Mains"? All menu items belonging to this category will be orphaned.');
    await pressAlertButton('Delete');
    await waitFor(() => expect(screen.getByText('All Menu Items')).toBeTruthy());
    expect(alert()).toEqual({ title: 'Deleted', message: 'Category deleted successfully.' });
    expect(screen.getByText('No categories configured. Create one to begin adding menu items.')).toBeTruthy();
    expect(rowNames()).toEqual(['Dal']);
  });

  it('a failed push shows "Sync Error" and keeps the badge', async () => {
    await core.invoke('db_insert', { table: 'sync_queue', data: { entity_type: 'menu_items', entity_id: 'x', operation: 'UPDATE', payload: '{}', synced: 0, created_at: 1 } });
    vi.mocked(syncService.saveAndSyncEntities).mockResolvedValue({ success: false, error: 'Worker unreachable' });
    await openEditor();
    await waitFor(() => expect(screen.getByTestId('pending-badge').textContent).toBe('1'));
    await act(async () => fireEvent.click(screen.getByTitle('Push pending menu changes to cloud')));
    await waitFor(() => expect(alert()).toEqual({ title: 'Sync Error', message: 'Worker unreachable' }));
    expect(syncService.saveAndSyncEntities).toHaveBeenCalledWith(['categories', 'menu_items']);
    expect(screen.getByTestId('pending-badge').textContent).toBe('1');
  });

  it('pushes only after 60 s without input, and once more on close', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const push = vi.mocked(syncService.saveAndSyncEntities);
    const { unmount } = render(<MenuEditorScreen />);
    for (let i = 0; i < 7; i += 1) {
      await act(async () => vi.advanceTimersByTime(10_000));
      fireEvent.mouseMove(window);
    }
    expect(push).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(50_000));
    expect(push).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(push).toHaveBeenCalledTimes(1);
    unmount();
    expect(push).toHaveBeenCalledTimes(2);
  });
});
