// The menu editor: categories beside a filtered, sortable dish table, the category and dish
// dialogs, single and bulk changes, the cloud fetch, the push of menu changes (on request,
// after a minute idle and on close) and the AI scanner entry.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { showCustomAlert } from '../shell/kit/alertStore';
import { useAuthStore } from '../session/authStore';
import { authStorage } from '../session/authStorage';
import { syncService } from '../sync/syncService';
import { menuService, type MenuCategory, type MenuItem } from './menuService';
import { fetchMenuFromWebsite } from './remoteMenuSync';
import { countPendingMenuChanges, deleteItems, setItemsAvailability } from './menuBulkActions';
import { checkItemForm, readSortOrder } from './menuEditorForms';
import { MenuItemDialog, type ItemForm } from './MenuItemDialog';
import { MenuScannerDialog } from './MenuScannerDialog';
import './menu.css';

const ALL = 'ALL';
const MENU_ENTITY_TYPES = ['categories', 'menu_items'];
export const IDLE_CHECK_MS = 10_000;
export const IDLE_PUSH_AFTER_MS = 60_000;

type SortColumn = 'name' | 'price' | 'isAvailable';

interface CategoryDialogState {
  mode: 'ADD' | 'EDIT';
  id?: string;
  name: string;
  sortOrder: string;
}

interface ItemDialogState {
  mode: 'ADD' | 'EDIT';
  id?: string;
  form: ItemForm;
}

const hasStoredRestaurant = () => Boolean(authStorage.getString('auth.restaurant_id') ?? authStorage.getString('restaurant.id'));
const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

function startBackgroundPull(): void {
  syncService.fullSync().catch((error: unknown) => console.error('Background D1 sync failed:', error));
}

function pushMenuChanges() {
  return syncService.saveAndSyncEntities(MENU_ENTITY_TYPES);
}

export function MenuEditorScreen() {
  const restaurantId = useAuthStore((state) => state.restaurantId);
  const [categories, setCategories] = useState<MenuCategory[]>([]);
  const [selection, setSelection] = useState<string>(ALL);
  const [items, setItems] = useState<MenuItem[]>([]);
  const [counts, setCounts] = useState<Record<string, number>>({});
  const [search, setSearch] = useState('');
  const [vegOnly, setVegOnly] = useState(false);
  const [inStockOnly, setInStockOnly] = useState(false);
  const [sort, setSort] = useState<{ column: SortColumn; ascending: boolean }>({ column: 'name', ascending: true });
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [categoryDialog, setCategoryDialog] = useState<CategoryDialogState | null>(null);
  const [itemDialog, setItemDialog] = useState<ItemDialogState | null>(null);
  const [scannerOpen, setScannerOpen] = useState(false);
  const [pending, setPending] = useState(0);
  const [fetching, setFetching] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [itemsPaneOpen, setItemsPaneOpen] = useState(false);
  const selectionRef = useRef(selection);
  selectionRef.current = selection;

  const loadItems = useCallback(async (categoryId: string = selectionRef.current) => {
    try {
      setItems(await menuService.getMenuItems(categoryId === ALL ? undefined : categoryId));
      const all = await menuService.getMenuItems();
      const perCategory: Record<string, number> = {};
      for (const item of all) perCategory[item.categoryId] = (perCategory[item.categoryId] ?? 0) + 1;
      setCounts(perCategory);
    } catch (error) {
      console.error('Failed to load menu items:', error);
    }
  }, []);

  const load = useCallback(async () => {
    try {
      const list = await menuService.getCategories();
      setCategories(list);
      let current = selectionRef.current;
      if (current !== ALL && !list.some((category) => category.id === current)) {
        current = ALL;
        selectionRef.current = ALL;
        setSelection(ALL);
      }
      await loadItems(current);
    } catch (error) {
      console.error('Failed to load menu data:', error);
      showCustomAlert('Error', 'Failed to load categories and menu items.');
    }
  }, [loadItems]);

  const refreshPending = useCallback(async () => {
    try {
      setPending(await countPendingMenuChanges());
    } catch {
      // The badge keeps its last count.
    }
  }, []);

  useEffect(() => {
    const timer = window.setTimeout(() => void load(), 0);
    return () => window.clearTimeout(timer);
  }, [load, restaurantId]);

  useEffect(() => {
    void refreshPending();
  }, [categories, items, refreshPending]);

  // The idle push: a minute without mouse or keyboard pushes the pending menu rows.
  useEffect(() => {
    let lastActivity = Date.now();
    const active = () => {
      lastActivity = Date.now();
    };
    const events = ['mousemove', 'keydown', 'click'] as const;
    for (const name of events) window.addEventListener(name, active);
    const timer = window.setInterval(() => {
      if (Date.now() - lastActivity < IDLE_PUSH_AFTER_MS) return;
      pushMenuChanges()
        .then(() => refreshPending())
        .catch(() => undefined);
    }, IDLE_CHECK_MS);
    return () => {
      for (const name of events) window.removeEventListener(name, active);
      window.clearInterval(timer);
      pushMenuChanges().catch(() => undefined);
    };
  }, [refreshPending]);

  // The bulk selection belongs to one view: a new category, search or filter empties it.
  useEffect(() => {
    setSelected(new Set());
  }, [selection, search, vegOnly, inStockOnly]);

  const shown = useMemo(() => {
    const text = search.toLowerCase();
    const list = items.filter(
      (item) => item.name.toLowerCase().includes(text) && (!vegOnly || item.isVeg) && (!inStockOnly || item.isAvailable),
    );
    const value = (item: MenuItem) => (sort.column === 'price' ? item.price : item.isAvailable ? 1 : 0);
    list.sort((a, b) => {
      const order = sort.column === 'name' ? a.name.localeCompare(b.name) : value(a) - value(b);
      return sort.ascending ? order : -order;
    });
    return list;
  }, [items, search, vegOnly, inStockOnly, sort]);

  const categoryName = (id: string) => categories.find((category) => category.id === id)?.name;
  const totalCount = Object.values(counts).reduce((sum, count) => sum + count, 0);
  const title =
    selection === ALL ? 'All Menu Items' : categoryName(selection) !== undefined ? `${categoryName(selection)} Items` : 'Select a Category';
  const allShownSelected = shown.length > 0 && shown.every((item) => selected.has(item.id));

  const choose = (id: string) => {
    selectionRef.current = id;
    setSelection(id);
    setItemsPaneOpen(true);
    void loadItems(id);
  };

  const sortBy = (column: SortColumn) =>
    setSort((current) => (current.column === column ? { column, ascending: !current.ascending } : { column, ascending: true }));

  const toggleAllShown = () =>
    setSelected((current) => {
      const next = new Set(current);
      for (const item of shown) {
        if (allShownSelected) next.delete(item.id);
        else next.add(item.id);
      }
      return next;
    });

  const toggleOne = (id: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  // ---- categories ----
  const saveCategory = async (event?: FormEvent) => {
    event?.preventDefault();
    if (!categoryDialog) return;
    const name = categoryDialog.name.trim();
    if (name === '') {
      showCustomAlert('Required', 'Please enter a category name.');
      return;
    }
    try {
      if (!hasStoredRestaurant()) throw new Error('Restaurant ID not found. Please log in.');
      const sortOrder = readSortOrder(categoryDialog.sortOrder);
      if (categoryDialog.mode === 'ADD') await menuService.addCategory(name, sortOrder);
      else await menuService.updateCategory(categoryDialog.id!, name, sortOrder);
      setCategoryDialog(null);
      await load();
      startBackgroundPull();
      showCustomAlert('Success', `Category ${categoryDialog.mode === 'ADD' ? 'created' : 'updated'} successfully.`);
    } catch (error) {
      console.error('Failed to save category:', error);
      showCustomAlert('Error', 'Failed to save category.');
    }
  };

  const confirmDeleteCategory = (category: MenuCategory) =>
    showCustomAlert(
      'Delete Category',
      `Are you sure you want to delete category "${category.name}"? All menu items belonging to this category will be orphaned.`,
      [
        { text: 'Cancel', style: 'cancel' },
        {
          text: 'Delete',
          style: 'destructive',
          onPress: async () => {
            try {
              await menuService.deleteCategory(category.id);
              await load();
              startBackgroundPull();
              showCustomAlert('Deleted', 'Category deleted successfully.');
            } catch (error) {
              console.error('Failed to delete category:', error);
              showCustomAlert('Error', 'Failed to delete category.');
            }
          },
        },
      ],
    );

  // ---- items ----
  const openAddItem = () =>
    setItemDialog({
      mode: 'ADD',
      form: {
        name: '',
        priceText: '',
        categoryId: selection === ALL ? (categories[0]?.id ?? '') : selection,
        isVeg: true,
        isAvailable: true,
        picture: '',
        description: '',
      },
    });

  const openEditItem = (item: MenuItem) =>
    setItemDialog({
      mode: 'EDIT',
      id: item.id,
      form: {
        name: item.name,
        priceText: String(item.price),
        categoryId: item.categoryId,
        isVeg: item.isVeg,
        isAvailable: item.isAvailable,
        picture: item.imageUrl ?? '',
        description: item.description ?? '',
      },
    });

  const saveItem = async () => {
    if (!itemDialog) return;
    const checked = checkItemForm(itemDialog.form);
    if (!checked.ok) {
      showCustomAlert(checked.title, checked.message);
      return;
    }
    try {
      if (!hasStoredRestaurant()) throw new Error('Restaurant ID not found. Please log in.');
      if (itemDialog.mode === 'ADD') await menuService.addMenuItem(checked.value);
      else await menuService.updateMenuItem(itemDialog.id!, checked.value);
      setItemDialog(null);
      await loadItems();
      startBackgroundPull();
      showCustomAlert('Success', `Menu item ${itemDialog.mode === 'ADD' ? 'added' : 'updated'} successfully.`);
    } catch (error) {
      console.error('Failed to save menu item:', error);
      showCustomAlert('Error', 'Failed to save menu item.');
    }
  };

  const confirmDeleteItem = (item: MenuItem) =>
    showCustomAlert('Delete Menu Item', `Are you sure you want to permanently delete "${item.name}"?`, [
      { text: 'Cancel', style: 'cancel' },
      {
        text: 'Delete',
        style: 'destructive',
        onPress: async () => {
          try {
            await menuService.deleteMenuItem(item.id);
            await loadItems();
            startBackgroundPull();
            showCustomAlert('Deleted', 'Menu item deleted successfully.');
          } catch (error) {
            console.error('Failed to delete menu item:', error);
            showCustomAlert('Error', 'Failed to delete menu item.');
          }
        },
      },
    ]);

  const toggleItem = async (item: MenuItem) => {
    try {
      await menuService.toggleAvailability(item.id);
      await loadItems();
      startBackgroundPull();
    } catch (error) {
      console.error('Failed to toggle availability:', error);
      showCustomAlert('Error', 'Failed to update item availability.');
    }
  };

  // ---- bulk ----
  const bulkAvailability = async (available: boolean) => {
    const ids = [...selected];
    try {
      await setItemsAvailability(ids, available);
      setSelected(new Set());
      await loadItems();
      showCustomAlert('Success', `Updated availability for ${ids.length} items.`);
    } catch (error) {
      console.error('Bulk availability failed:', error);
      showCustomAlert('Error', 'Failed to update items availability.');
    }
  };

  const bulkDelete = () => {
    const ids = [...selected];
    showCustomAlert('Bulk Delete Items', `Are you sure you want to permanently delete the ${ids.length} selected items?`, [
      { text: 'Cancel', style: 'cancel' },
      {
        text: 'Delete',
        style: 'destructive',
        onPress: async () => {
          try {
            await deleteItems(ids);
            setSelected(new Set());
            await loadItems();
            showCustomAlert('Success', 'Selected items deleted successfully.');
          } catch (error) {
            console.error('Bulk delete failed:', error);
            showCustomAlert('Error', 'Failed to delete selected items.');
          }
        },
      },
    ]);
  };

  // ---- cloud ----
  const fetchFromWebsite = async () => {
    setFetching(true);
    try {
      const fetched = await fetchMenuFromWebsite();
      showCustomAlert('Success', `Fetched ${fetched.categories} categories and ${fetched.items} items from website.`);
      await load();
    } catch (error) {
      console.error('Failed to fetch menu from website:', error);
      showCustomAlert('Error', messageOf(error) || 'Failed to fetch menu from website.');
    } finally {
      setFetching(false);
    }
  };

  const saveAndSync = async () => {
    setSyncing(true);
    try {
      const result = await pushMenuChanges();
      await refreshPending();
      if (result.success) showCustomAlert('Synced', 'Menu changes successfully saved & synced to cloud.');
      else showCustomAlert('Sync Error', messageOf(result.error) || 'Failed to sync menu changes to cloud.');
    } catch (error) {
      showCustomAlert('Sync Error', messageOf(error) || 'Failed to sync menu changes to cloud.');
    } finally {
      setSyncing(false);
    }
  };

  return (
    <div className={`tx-editor${itemsPaneOpen ? ' tx-editor--items-open' : ''}`}>
      <div className="tx-editor__toolbar">
        <Button variant="secondary" size="sm" isLoading={fetching} onClick={() => void fetchFromWebsite()}>
          {' Fetch from Website'}
        </Button>
        <Button variant="primary" size="sm" disabled={syncing} title="Push pending menu changes to cloud" onClick={() => void saveAndSync()}>
          {syncing ? 'Syncing...' : 'Save & Sync ☁️'}
          {pending > 0 && (
            <span className="tx-editor__pending" data-testid="pending-badge">
              {pending}
            </span>
          )}
        </Button>
        <Button
          variant="gradient"
          size="sm"
          title="Upload photo of restaurant menu card and let AI extract categories, dishes, prices & veg status"
          onClick={() => setScannerOpen(true)}
        >
          AI Menu Scanner ✨
        </Button>
      </div>

      <div className="tx-editor__panes">
        <aside className="tx-editor__categories">
          <div className="tx-editor__pane-head">
            <h2>Categories</h2>
            <Button size="sm" onClick={() => setCategoryDialog({ mode: 'ADD', name: '', sortOrder: String(categories.length + 1) })}>
              Add Category
            </Button>
          </div>
          <ul className="tx-editor__category-list">
            <li className={`tx-editor__category${selection === ALL ? ' tx-editor__category--active' : ''}`}>
              <button type="button" className="tx-editor__category-pick" onClick={() => choose(ALL)}>
                <span>All Categories</span>
                <span className="tx-editor__count">{totalCount}</span>
              </button>
            </li>
            {categories.map((category) => (
              <li key={category.id} className={`tx-editor__category${selection === category.id ? ' tx-editor__category--active' : ''}`}>
                <button type="button" className="tx-editor__category-pick" onClick={() => choose(category.id)}>
                  <span>{category.name}</span>
                  <span className="tx-editor__count">{counts[category.id] ?? 0}</span>
                </button>
                <button
                  type="button"
                  className="tx-menu-link"
                  title="Edit Category Name"
                  aria-label="Edit Category Name"
                  onClick={() => setCategoryDialog({ mode: 'EDIT', id: category.id, name: category.name, sortOrder: String(category.sortOrder) })}
                >
                  ✎
                </button>
                <button type="button" className="tx-menu-link tx-menu-link--danger" title="Delete Category" aria-label="Delete Category" onClick={() => confirmDeleteCategory(category)}>
                  ✕
                </button>
              </li>
            ))}
          </ul>
          {categories.length === 0 && <p className="tx-menu__empty">No categories configured. Create one to begin adding menu items.</p>}
        </aside>

        <section className="tx-editor__items">
          <div className="tx-editor__pane-head">
            <button type="button" className="tx-menu-link tx-editor__back" onClick={() => setItemsPaneOpen(false)}>
              Back to Categories
            </button>
            <div>
              <h2>{title}</h2>
              <p className="tx-editor__listed">{shown.length} item(s) listed</p>
            </div>
            <Button size="sm" disabled={categories.length === 0} onClick={openAddItem}>
              Add MenuItem
            </Button>
          </div>
          <div className="tx-editor__filters">
            <input aria-label="Search items" placeholder="Search items..." value={search} onChange={(event) => setSearch(event.target.value)} />
            <label>
              <input type="checkbox" checked={vegOnly} onChange={(event) => setVegOnly(event.target.checked)} /> Veg Only
            </label>
            <label>
              <input type="checkbox" checked={inStockOnly} onChange={(event) => setInStockOnly(event.target.checked)} /> In Stock
            </label>
          </div>
          {selected.size > 0 && (
            <div className="tx-editor__bulk" role="toolbar" aria-label="Bulk actions">
              <span>{selected.size} selected</span>
              <Button size="sm" variant="success" onClick={() => void bulkAvailability(true)}>
                Mark Available
              </Button>
              <Button size="sm" variant="secondary" onClick={() => void bulkAvailability(false)}>
                Mark Unavailable
              </Button>
              <Button size="sm" variant="danger" onClick={bulkDelete}>
                {' Delete Selected'}
              </Button>
              <Button size="sm" variant="ghost" onClick={() => setSelected(new Set())}>
                Clear Selection
              </Button>
            </div>
          )}
          {shown.length === 0 ? (
            <p className="tx-menu__empty">No menu items match the active filters or search queries.</p>
          ) : (
            <table className="tx-editor__table">
              <thead>
                <tr>
                  <th>
                    <input type="checkbox" aria-label="Select all items" checked={allShownSelected} onChange={toggleAllShown} />
                  </th>
                  <th>
                    <button type="button" className="tx-editor__sort" onClick={() => sortBy('name')}>
                      Item Details
                    </button>
                  </th>
                  {selection === ALL && <th>Category</th>}
                  <th>Type</th>
                  <th>
                    <button type="button" className="tx-editor__sort" onClick={() => sortBy('price')}>
                      Selling Price
                    </button>
                  </th>
                  <th>
                    <button type="button" className="tx-editor__sort" onClick={() => sortBy('isAvailable')}>
                      Availability
                    </button>
                  </th>
                  <th>Actions</th>
                </tr>
              </thead>
              <tbody>
                {shown.map((item) => (
                  <tr key={item.id} data-testid="menu-item-row">
                    <td>
                      <input type="checkbox" aria-label={`Select ${item.name}`} checked={selected.has(item.id)} onChange={() => toggleOne(item.id)} />
                    </td>
                    <td>
                      <div className="tx-editor__dish">
                        <ItemPicture item={item} />
                        <div>
                          <div className="tx-editor__dish-name">{item.name}</div>
                          {item.description && <div className="tx-editor__dish-description">{item.description}</div>}
                        </div>
                      </div>
                    </td>
                    {selection === ALL && <td>{categoryName(item.categoryId) ?? 'Unknown'}</td>}
                    <td>
                      <span className={`tx-menu__veg-mark${item.isVeg ? '' : ' tx-menu__veg-mark--non'}`} aria-hidden="true" />
                      {item.isVeg ? ' Veg' : ' Non-Veg'}
                    </td>
                    <td className="tx-editor__price">₹{item.price.toFixed(2)}</td>
                    <td>
                      <button
                        type="button"
                        className={`tx-editor__availability${item.isAvailable ? '' : ' tx-editor__availability--off'}`}
                        onClick={() => void toggleItem(item)}
                      >
                        {item.isAvailable ? ' Available' : ' Unavailable'}
                      </button>
                    </td>
                    <td>
                      <button type="button" className="tx-menu-link" title="Edit Item" aria-label="Edit Item" onClick={() => openEditItem(item)}>
                        Edit
                      </button>
                      <button type="button" className="tx-menu-link tx-menu-link--danger" title="Delete Item" aria-label="Delete Item" onClick={() => confirmDeleteItem(item)}>
                        Delete
                      </button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </section>
      </div>

      {categoryDialog && (
        <Modal isOpen onClose={() => setCategoryDialog(null)} title={categoryDialog.mode === 'ADD' ? 'Add New Category' : 'Edit Category'}>
          <form className="tx-menu-form" onSubmit={(event) => void saveCategory(event)}>
            <label className="tx-menu-form__field">
              Category Name
              <input value={categoryDialog.name} onChange={(event) => setCategoryDialog({ ...categoryDialog, name: event.target.value })} />
            </label>
            <label className="tx-menu-form__field">
              Sort Order
              <input type="number" value={categoryDialog.sortOrder} onChange={(event) => setCategoryDialog({ ...categoryDialog, sortOrder: event.target.value })} />
            </label>
            <div className="tx-menu-form__actions">
              <Button type="button" variant="ghost" onClick={() => setCategoryDialog(null)}>
                Cancel
              </Button>
              <Button type="submit">{categoryDialog.mode === 'ADD' ? 'Add Category' : 'Save Changes'}</Button>
            </div>
          </form>
        </Modal>
      )}

      {itemDialog && (
        <MenuItemDialog
          mode={itemDialog.mode}
          form={itemDialog.form}
          categories={categories}
          onChange={(form) => setItemDialog({ ...itemDialog, form })}
          onSave={() => void saveItem()}
          onClose={() => setItemDialog(null)}
        />
      )}

      {scannerOpen && (
        <MenuScannerDialog
          onClose={() => setScannerOpen(false)}
          onImported={() => {
            void load();
            void refreshPending();
          }}
        />
      )}
    </div>
  );
}

/** The dish picture, hidden when it fails to load, or the veg / non-veg placeholder. */
function ItemPicture({ item }: { item: MenuItem }) {
  const [failed, setFailed] = useState(false);
  if (!item.imageUrl) {
    return <span className="tx-editor__placeholder" aria-hidden="true">{item.isVeg ? '🌿' : '🍗'}</span>;
  }
  if (failed) return null;
  return <img className="tx-editor__picture" src={item.imageUrl} alt="" onError={() => setFailed(true)} />;
}

export default MenuEditorScreen;
