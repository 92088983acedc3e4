/*
 * The one way the interface reads and changes the menu. Reads the restaurant's `categories` and
 * `menu_items` rows through the data bridge and gives them as `MenuCategory` and `MenuItem` lists
 * in menu name order; a failed read answers an empty list and leaves its message in `lastError`.
 * Each change writes the row and its `sync_queue` row in one write, then mirrors the change to
 * the cloud menu API (`menuApi`) and waits for it; a failed mirror only logs a warning, since the
 * queued row reaches the cloud with the next push anyway.
 */
import {
  categoriesCollection,
  database,
  menuItemCollection,
  Q,
  syncQueueCollection,
  type ModelRecord,
  type PreparedOperation,
  type WriteScope,
} from '../shell/bridge/dbBridge';
import type { Row } from '../shell/bridge/nativeTypes';
import { authStorage } from '../session/authStorage';
import type { ScannedCategory } from './aiService';
import { menuApi, type CloudItemChanges } from './menuApi';
import {
  isSetFlag,
  MENU_ITEM_COLUMNS,
  menuNameKey,
  sortByMenuName,
  toMenuCategory,
  toMenuItem,
  type MenuCategory,
  type MenuItem,
  type PriceVariant,
} from './menuRecords';
import { syncMenuFromRemote } from './remoteMenuSync';

export type { MenuCategory, MenuItem, PriceVariant } from './menuRecords';

export interface NewMenuItem {
  categoryId: string;
  name: string;
  price: number;
  isVeg: boolean;
  isAvailable: boolean;
  imageUrl?: string | null;
  image?: string | null;
  description?: string | null;
  priceVariants?: PriceVariant[];
}

export type MenuItemChanges = Partial<NewMenuItem>;

/** Reviewed scanned categories, shaped as the AI scan answers them. */
export type ScannedMenuCategory = ScannedCategory;

export interface ScannedMenuImportResult {
  categoriesCreated: number;
  itemsCreated: number;
}

type SyncOperation = 'CREATE' | 'UPDATE' | 'DELETE';
type MenuTable = 'categories' | 'menu_items';

/** The menu's restaurant: the signed-in one first (the data bridge's own default is the reverse). */
function menuRestaurantId(): string {
  return authStorage.getString('auth.restaurant_id') ?? authStorage.getString('restaurant.id') ?? '';
}

/**
 * A category name reduced so that its singular and plural forms and its spellings with
 * "/", "-", "_" or spaces meet: "Main Courses" and "Main-Course" both give "maincourse".
 */
export function singularKey(name: string): string {
  const key = name.trim().toLowerCase().replace(/[/\-_]/g, '').replace(/\s+/g, '');
  return key.endsWith('s') && !key.endsWith('ss') && key.length > 4 ? key.slice(0, -1) : key;
}

function restaurantCondition() {
  const restaurantId = menuRestaurantId();
  return restaurantId ? Q.where('restaurant_id', restaurantId) : null;
}

function errorMessage(error: unknown): string | undefined {
  if (typeof error === 'string' && error !== '') return error;
  if (error instanceof Error && error.message !== '') return error.message;
  return undefined;
}

/** The change's `sync_queue` row, written inside the caller's write `tx`. */
async function queueSync(table: MenuTable, entityId: string, operation: SyncOperation, payload: Row, tx: WriteScope): Promise<void> {
  await syncQueueCollection.create((row) => {
    row.entity_type = table;
    row.entity_id = entityId;
    row.operation = operation;
    row.payload = JSON.stringify(payload);
    row.synced = false;
  }, tx);
}

/** Changes one existing row and queues it in one write; a missing or deleted id rejects. */
function changeRow(
  collection: typeof categoriesCollection,
  id: string,
  change: (row: ModelRecord) => { columns: Row; operation: SyncOperation; payload: Row },
): Promise<ModelRecord> {
  return database.write(async (tx) => {
    const row = await collection.find(id);
    const { columns, operation, payload } = change(row);
    await row.update((record) => Object.assign(record, columns, { updated_at: Date.now() }), tx);
    await queueSync(collection.tableName as MenuTable, id, operation, payload, tx);
    return row;
  });
}

/** The cloud mirror of a stored change: awaited, and a failure is only a warning. */
async function mirror(send: () => Promise<unknown>, warning: string): Promise<void> {
  try {
    await send();
  } catch (error) {
    console.warn(warning, error);
  }
}

/** The image column of an item input: `imageUrl`, else its alias `image`. */
function pictureOf(input: MenuItemChanges): { present: boolean; value: string | null } {
  if (input.imageUrl !== undefined) return { present: true, value: input.imageUrl || null };
  if (input.image !== undefined) return { present: true, value: input.image || null };
  return { present: false, value: null };
}

const isBlankText = (value: unknown) => value === undefined || value === null || String(value).trim() === '';

/** A forced pull of everything, not awaited: its failures never reach the caller. */
function startBackgroundPull(): void {
  import('../sync/syncService')
    .then(({ syncService }) =>
      syncService.fullSync(true).catch((error: unknown) => console.warn('[MenuService] Scanned menu cloud sync deferred:', error)),
    )
    .catch(() => undefined);
}

class MenuService {
  /** The message of the last read that failed, or null once a read has succeeded. */
  lastError: string | null = null;

  // `lastError` is set as a read settles, not as it starts: reads that overlap (the billing screen
  // asks for categories and items at once) each leave their own outcome for the caller to take.
  private async read<T>(what: string, fallbackMessage: string, load: () => Promise<T[]>): Promise<T[]> {
    try {
      const list = await load();
      this.lastError = null;
      return list;
    } catch (error) {
      console.error(`Failed to fetch ${what}:`, error);
      this.lastError = errorMessage(error) ?? fallbackMessage;
      return [];
    }
  }

  /** The list a read answered with the error it left, taken the moment the read settles. */
  async outcome<T>(read: Promise<T[]>): Promise<{ list: T[]; error: string | null }> {
    const list = await read;
    return { list, error: this.lastError };
  }

  getCategories(): Promise<MenuCategory[]> {
    return this.read('categories', 'Database error reading categories', async () => {
      const rows = await categoriesCollection.query(restaurantCondition(), Q.sortBy('sort_order', Q.asc)).fetch();
      return sortByMenuName(rows.map(toMenuCategory));
    });
  }

  getMenuItems(categoryId?: string): Promise<MenuItem[]> {
    return this.read('menu items', 'Database error reading menu items', async () => {
      const rows = await menuItemCollection
        .query(restaurantCondition(), categoryId ? Q.where('category_id', categoryId) : null)
        .fetch();
      return sortByMenuName(rows.map(toMenuItem));
    });
  }

  getAvailableItems(categoryId?: string, search?: string): Promise<MenuItem[]> {
    return this.read('available items', 'Database error reading available items', async () => {
      const text = (search ?? '').trim();
      const rows = await menuItemCollection
        .query(
          restaurantCondition(),
          categoryId ? Q.where('category_id', categoryId) : null,
          Q.where('is_available', true),
          text !== '' && Q.where('name', Q.like(`%${Q.sanitizeLikeString(text)}%`)),
          // A menu of hundreds: the dish's own columns, each name sent once rather than in every row.
          Q.columns(...MENU_ITEM_COLUMNS),
        )
        .fetchRows();
      return sortByMenuName(rows.map(toMenuItem));
    });
  }

  async hasMenuData(): Promise<boolean> {
    return (await categoriesCollection.query().fetchCount()) > 0;
  }

  async addCategory(name: string, sortOrder: number, id?: string): Promise<MenuCategory> {
    const restaurantId = menuRestaurantId();
    const stored = await database.write(async (tx) => {
      const row = await categoriesCollection.create((record) => {
        if (id) record.id = id;
        record.name = name;
        record.sort_order = sortOrder;
        record.restaurant_id = restaurantId;
      }, tx);
      await queueSync('categories', row.id, 'CREATE', { name, sort_order: sortOrder }, tx);
      return row;
    });
    await mirror(() => menuApi.createCategory(restaurantId, name), '[MenuService] Remote category create failed:');
    return toMenuCategory(stored);
  }

  async updateCategory(id: string, name: string, sortOrder?: number): Promise<void> {
    const changes: Row = { name };
    if (sortOrder !== undefined) changes.sort_order = sortOrder;
    await changeRow(categoriesCollection, id, () => ({ columns: changes, operation: 'UPDATE', payload: changes }));
    await mirror(() => menuApi.updateCategory(id, { name, sortOrder }), '[MenuService] Remote category update failed:');
  }

  async deleteCategory(id: string): Promise<void> {
    await changeRow(categoriesCollection, id, () => ({ columns: { deleted_at: Date.now() }, operation: 'DELETE', payload: {} }));
    await mirror(() => menuApi.deleteCategory(id), '[MenuService] Remote category delete failed:');
  }

  async addMenuItem(input: NewMenuItem, id?: string): Promise<MenuItem> {
    const restaurantId = menuRestaurantId();
    const columns = {
      category_id: input.categoryId,
      name: input.name,
      price: input.price,
      is_veg: input.isVeg ? 1 : 0,
      is_available: input.isAvailable ? 1 : 0,
      image_url: pictureOf(input).value,
      description: input.description || null,
      price_variants: input.priceVariants ?? [],
    };
    const stored = await database.write(async (tx) => {
      const row = await menuItemCollection.create((record) => {
        if (id) record.id = id;
        Object.assign(record, columns, { restaurant_id: restaurantId });
      }, tx);
      await queueSync('menu_items', row.id, 'CREATE', columns, tx);
      return row;
    });
    await mirror(
      () =>
        menuApi.createItem({
          restaurantId,
          categoryId: input.categoryId,
          name: input.name,
          price: input.price,
          isVeg: input.isVeg,
          isAvailable: input.isAvailable,
          imageUrl: columns.image_url,
        }),
      '[MenuService] Remote menu item create failed:',
    );
    return toMenuItem(stored);
  }

  async updateMenuItem(id: string, changes: MenuItemChanges): Promise<void> {
    const columns: Row = {};
    const cloud: CloudItemChanges = {};
    if (changes.name !== undefined) columns.name = cloud.name = changes.name;
    if (changes.price !== undefined) columns.price = cloud.price = changes.price;
    if (changes.isVeg !== undefined) {
      columns.is_veg = changes.isVeg ? 1 : 0;
      cloud.isVeg = changes.isVeg;
    }
    if (changes.isAvailable !== undefined) {
      columns.is_available = changes.isAvailable ? 1 : 0;
      cloud.isAvailable = changes.isAvailable;
    }
    if (changes.categoryId !== undefined) columns.category_id = changes.categoryId;
    const picture = pictureOf(changes);
    if (picture.present) columns.image_url = cloud.imageUrl = picture.value;
    if (changes.description !== undefined) columns.description = changes.description || null;
    if (changes.priceVariants !== undefined) columns.price_variants = changes.priceVariants;

    await changeRow(menuItemCollection, id, () => ({ columns, operation: 'UPDATE', payload: columns }));
    await mirror(() => menuApi.updateItem(id, cloud), '[MenuService] Remote menu item update failed:');
  }

  /** Flips the item's availability (an unset one counts as off) and answers the new value. */
  async toggleAvailability(id: string): Promise<boolean> {
    let available = false;
    await changeRow(menuItemCollection, id, (row) => {
      available = !isSetFlag(row.is_available);
      const columns = { is_available: available ? 1 : 0 };
      return { columns, operation: 'UPDATE', payload: columns };
    });
    await mirror(
      () => menuApi.toggleItemAvailability(id, available),
      '[MenuService] Remote menu item availability toggle failed:',
    );
    return available;
  }

  async deleteMenuItem(id: string): Promise<void> {
    await changeRow(menuItemCollection, id, () => ({ columns: { deleted_at: Date.now() }, operation: 'DELETE', payload: {} }));
    await mirror(() => menuApi.deleteItem(id), '[MenuService] Remote menu item delete failed:');
  }

  /**
   * Adds reviewed scanned dishes: joins existing categories of the same meaning, refreshes the
   * price and veg flag of dishes that exist there, creates the rest, and writes all rows and their
   * sync rows in one batch. A background pull follows; the queued rows go up with the next push.
   */
  async bulkImportScannedMenu(scanned: ScannedMenuCategory[]): Promise<ScannedMenuImportResult> {
    const restaurantId = menuRestaurantId();
    if (!restaurantId) throw new Error('Restaurant ID not found. Please log in.');
    const live = [Q.where('restaurant_id', restaurantId), Q.where('deleted_at', null)];

    const categories = await categoriesCollection.query(...live).fetch();
    const categoryIndex = new Map<string, string>();
    for (const row of categories) {
      const name = String(row.name ?? '');
      categoryIndex.set(menuNameKey(name), String(row.id));
      categoryIndex.set(singularKey(name), String(row.id));
    }
    const items = await menuItemCollection.query(...live).fetch();
    const itemIndex = new Map<string, ModelRecord | null>();
    for (const row of items) {
      if (isBlankText(row.name) || isBlankText(row.category_id)) continue;
      itemIndex.set(`${String(row.category_id)}:${menuNameKey(row.name)}`, row);
    }

    // One time for the whole import; the bridge pre-fills the camelCase twins, which the core takes
    // first, so both forms carry it.
    const now = Date.now();
    let nextSortOrder = categories.length + 1;
    const rowSteps: PreparedOperation[] = [];
    const queueSteps: PreparedOperation[] = [];
    const queue = (table: MenuTable, entityId: string, operation: SyncOperation, payload: Row) =>
      queueSteps.push(
        syncQueueCollection.prepareCreate((row) => {
          Object.assign(row, { entity_type: table, entity_id: entityId, operation, payload: JSON.stringify(payload), synced: false });
          Object.assign(row, { restaurant_id: restaurantId, created_at: now, updated_at: now, createdAt: now, updatedAt: now });
        }),
      );
    const result: ScannedMenuImportResult = { categoriesCreated: 0, itemsCreated: 0 };

    for (const category of scanned) {
      const categoryName = (category.name ?? '').trim();
      if (categoryName === '' || !category.items?.length) continue;
      let categoryId = categoryIndex.get(menuNameKey(categoryName)) ?? categoryIndex.get(singularKey(categoryName));
      if (categoryId === undefined) {
        const sortOrder = nextSortOrder++;
        const step = categoriesCollection.prepareCreate((row) =>
          Object.assign(row, { name: categoryName, sort_order: sortOrder, restaurant_id: restaurantId, created_at: now, updated_at: now, createdAt: now, updatedAt: now }),
        );
        categoryId = step.id;
        categoryIndex.set(menuNameKey(categoryName), categoryId);
        categoryIndex.set(singularKey(categoryName), categoryId);
        rowSteps.push(step);
        result.categoriesCreated += 1;
        queue('categories', categoryId, 'CREATE', { name: categoryName, sort_order: sortOrder });
      }

      for (const scannedItem of category.items) {
        const name = (scannedItem.name ?? '').trim();
        if (name === '') continue;
        const key = `${categoryId}:${menuNameKey(name)}`;
        const description = scannedItem.description?.trim() ? scannedItem.description : undefined;
        const variants = scannedItem.priceVariants?.length ? scannedItem.priceVariants : undefined;
        const existing = itemIndex.get(key);
        if (existing === null) continue; // named twice in this import: the first one stands
        if (existing) {
          const changes: Row = { price: scannedItem.price, is_veg: scannedItem.isVeg ? 1 : 0 };
          if (description !== undefined) changes.description = description;
          if (variants !== undefined) changes.price_variants = variants;
          rowSteps.push(existing.prepareUpdate((row) => Object.assign(row, changes, { updated_at: now, updatedAt: now })));
          queue('menu_items', String(existing.id), 'UPDATE', changes);
          itemIndex.set(key, null);
          continue;
        }
        const columns = {
          category_id: categoryId,
          name,
          price: scannedItem.price,
          is_veg: scannedItem.isVeg ? 1 : 0,
          is_available: 1,
          image_url: null,
          description: description ?? null,
          price_variants: variants ?? [],
        };
        const step = menuItemCollection.prepareCreate((row) =>
          Object.assign(row, columns, { restaurant_id: restaurantId, created_at: now, updated_at: now, createdAt: now, updatedAt: now }),
        );
        rowSteps.push(step);
        result.itemsCreated += 1;
        queue('menu_items', step.id, 'CREATE', columns);
        itemIndex.set(key, null);
      }
    }

    if (rowSteps.length > 0 || queueSteps.length > 0) {
      await database.write((tx) => tx.batch(...rowSteps, ...queueSteps));
    }
    startBackgroundPull();
    return result;
  }

  /** Replaces the local menu with the cloud menu. */
  syncMenuFromRemote(): Promise<void> {
    return syncMenuFromRemote();
  }
}

export const menuService = new MenuService();
export default menuService;
