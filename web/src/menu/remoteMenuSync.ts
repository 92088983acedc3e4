/*
 * Brings the cloud menu into the local database. Reads the account's restaurants and the chosen
 * restaurant's menu through `menuApi`; gives `syncMenuFromRemote`, which makes the local menu of
 * the restaurant equal to the cloud menu (the billing screen's menu refresh), and
 * `fetchMenuFromWebsite`, which only merges the cloud menu in (the editor's "Fetch from Website").
 * Both write through the sync preparers inside one write of the data bridge, so the local menu
 * is either fully merged or left as it was, and neither queues sync rows.
 */
import { categoriesCollection, database, menuItemCollection, type ModelRecord, type PreparedOperation } from '../shell/bridge/dbBridge';
import { authStorage } from '../session/authStorage';
import { syncService, type CloudRow as CloudRecord } from '../sync/syncService';
import { menuApi, type CloudMenu, type CloudRestaurant } from './menuApi';
import { menuNameKey } from './menuRecords';

export const NO_RESTAURANTS_MESSAGE = 'No restaurants found for this account.';
export const CLOUD_DATA_REFRESHED_EVENT = 'cloud-data-refreshed';

export interface WebsiteFetchResult {
  categories: number;
  items: number;
}

const isBlank = (value: unknown) => value === undefined || value === null || value === '';

/** The stored restaurant when the account lists it, else the account's first restaurant. */
function chooseRestaurant(restaurants: CloudRestaurant[]): CloudRestaurant {
  const stored = authStorage.getString('auth.restaurant_id') ?? authStorage.getString('restaurant.id');
  return restaurants.find((restaurant) => stored !== undefined && restaurant.id === stored) ?? restaurants[0];
}

function categoryRecords(menu: CloudMenu, restaurantId: string, extra: CloudRecord = {}): CloudRecord[] {
  return menu.categories.map((category) => ({
    id: category.id,
    name: category.name,
    sort_order: category.sortOrder || 0,
    restaurant_id: restaurantId,
    ...extra,
  }));
}

function itemRecords(
  menu: CloudMenu,
  restaurantId: string,
  picture: (name: string, cloudPicture: string | null) => string | null,
  extra: CloudRecord = {},
): CloudRecord[] {
  return menu.categories.flatMap((category) =>
    category.items.map((item) => ({
      id: item.id,
      category_id: item.categoryId,
      name: item.name,
      price: item.price,
      is_veg: item.isVeg ? 1 : 0,
      is_available: item.isAvailable ? 1 : 0,
      image_url: picture(item.name, item.imageUrl),
      description: item.description ?? null,
      price_variants: item.priceVariants ?? [],
      restaurant_id: restaurantId,
      ...extra,
    })),
  );
}

/** Local pictures by dish name, so a cloud item without one keeps the picture taken here. */
async function rememberLocalPictures(): Promise<Map<string, string>> {
  const pictures = new Map<string, string>();
  for (const row of await menuItemCollection.query().fetch()) {
    if (!isBlank(row.name) && !isBlank(row.image_url)) pictures.set(menuNameKey(row.name), String(row.image_url));
  }
  return pictures;
}

const isGone = (ids: Set<string>, id: unknown, serverId: unknown) =>
  !ids.has(String(id)) && (isBlank(serverId) || !ids.has(String(serverId)));

/** Delete steps for the local rows the cloud menu no longer has, judged after the item steps. */
async function removalSteps(menu: CloudMenu, itemSteps: PreparedOperation[]): Promise<PreparedOperation[]> {
  const cloudCategoryIds = new Set(menu.categories.map((category) => category.id));
  const cloudItemIds = new Set(menu.categories.flatMap((category) => category.items.map((item) => item.id)));
  const serverIdAfterSteps = new Map<string, unknown>();
  for (const step of itemSteps) {
    if (step.action !== 'delete') serverIdAfterSteps.set(step.id, step.record.server_id);
  }
  const [categories, items] = await Promise.all([categoriesCollection.query().fetch(), menuItemCollection.query().fetch()]);
  const serverIdOf = (row: ModelRecord) => (serverIdAfterSteps.has(row.id) ? serverIdAfterSteps.get(row.id) : row.server_id);
  return [
    ...categories.filter((row) => isGone(cloudCategoryIds, row.id, row.server_id)),
    ...items.filter((row) => isGone(cloudItemIds, row.id, serverIdOf(row))),
  ].map((row) => row.prepareMarkAsDeleted());
}

/** Makes the local menu equal to the cloud menu; an account without restaurants changes nothing. */
export async function syncMenuFromRemote(): Promise<void> {
  const restaurants = await menuApi.getRestaurants();
  if (restaurants.length === 0) return;
  const restaurantId = chooseRestaurant(restaurants).id;
  const menu = await menuApi.getMenuData(restaurantId);
  const pictures = await rememberLocalPictures();

  const categories = categoryRecords(menu, restaurantId);
  const items = itemRecords(menu, restaurantId, (name, picture) => picture ?? pictures.get(menuNameKey(name)) ?? null);

  await database.write(async (tx) => {
    const categorySteps = await syncService._prepareCategories(categories, undefined, tx);
    if (categorySteps.length > 0) await tx.batch(categorySteps);
    const itemSteps = await syncService._prepareMenuItems(items, undefined, tx);
    const steps = [...itemSteps, ...(await removalSteps(menu, itemSteps))];
    if (steps.length > 0) await tx.batch(steps);
  });
}

/** Merges the cloud menu into the local one (nothing removed) and tells the screens. */
export async function fetchMenuFromWebsite(): Promise<WebsiteFetchResult> {
  const restaurants = await menuApi.getRestaurants();
  if (restaurants.length === 0) throw new Error(NO_RESTAURANTS_MESSAGE);
  const restaurantId = chooseRestaurant(restaurants).id;
  const menu = await menuApi.getMenuData(restaurantId);

  const stamp = { deleted_at: null, updated_at: Date.now() };
  const categories = categoryRecords(menu, restaurantId, stamp);
  const items = itemRecords(menu, restaurantId, (_name, picture) => picture, stamp);

  await database.write(async (tx) => {
    const categorySteps = await syncService._prepareCategories(categories, undefined, tx);
    if (categorySteps.length > 0) await tx.batch(categorySteps);
    const itemSteps = await syncService._prepareMenuItems(items, undefined, tx);
    if (itemSteps.length > 0) await tx.batch(itemSteps);
  });
  window.dispatchEvent(new CustomEvent(CLOUD_DATA_REFRESHED_EVENT));
  return { categories: categories.length, items: items.length };
}
