/*
 * Client of the cloud's menu API: reads the account's restaurants and a restaurant's menu as the
 * web editor keeps it, and mirrors each local menu change (categories, items, availability) to
 * it. Every request but the photo upload goes through `apiClient` (owner token, {success, data,
 * message} envelope, "Not authenticated" without a token); callers receive `data`. The ids in
 * the paths are the rows' local ids, which for rows fetched from the cloud are the cloud's ids.
 */
import { apiClient } from '../sync/apiClient';
import { authStorage } from '../session/authStorage';
import { BASE_URL } from '../shell/net/config';
import { cloudPicture, isEmpty, isSetFlag, sortByMenuName, type PriceVariant } from './menuRecords';

export interface CloudMenuItem {
  id: string;
  categoryId: string;
  name: string;
  price: number;
  isVeg: boolean;
  isAvailable: boolean;
  imageUrl: string | null;
  description?: string;
  priceVariants: PriceVariant[];
}

export interface CloudMenuCategory {
  id: string;
  name: string;
  sortOrder: number;
  items: CloudMenuItem[];
}

/** The cloud menu: its categories mapped and in menu name order; other fields as received. */
export interface CloudMenu {
  categories: CloudMenuCategory[];
  [field: string]: unknown;
}

export interface CloudRestaurant {
  id: string;
  [field: string]: unknown;
}

export interface NewCloudItem {
  restaurantId: string;
  categoryId: string;
  name: string;
  price: number;
  isVeg: boolean;
  isAvailable: boolean;
  imageUrl?: string | null;
}

export interface CloudItemChanges {
  name?: string;
  price?: number;
  isVeg?: boolean;
  isAvailable?: boolean;
  imageUrl?: string | null;
}

type CloudRecord = Record<string, unknown>;

const flag = (value: boolean | undefined) => (value ? 1 : 0);
const idPath = (base: string, id: string) => `${base}/${encodeURIComponent(id)}`;

function toCloudItem(record: CloudRecord): CloudMenuItem {
  const item: CloudMenuItem = {
    id: String(record.id),
    categoryId: String(record.category_id ?? ''),
    name: String(record.name ?? ''),
    price: Number(record.price) || 0,
    isVeg: isSetFlag(record.is_veg),
    isAvailable: isSetFlag(record.is_available),
    imageUrl: cloudPicture(record),
    priceVariants: (record.priceVariants ?? record.price_variants ?? []) as PriceVariant[],
  };
  if (!isEmpty(record.description)) item.description = String(record.description);
  return item;
}

function toCloudCategory(record: CloudRecord): CloudMenuCategory {
  const items = Array.isArray(record.items) ? (record.items as CloudRecord[]) : [];
  return {
    id: String(record.id),
    name: String(record.name ?? ''),
    sortOrder: Number(record.sort_order) || 0,
    items: items.map(toCloudItem),
  };
}

export const menuApi = {
  async getMenuData(restaurantId: string): Promise<CloudMenu> {
    const data = await apiClient.get<CloudRecord | null>(idPath('/api/menu/editor', restaurantId));
    if (data === null || typeof data !== 'object' || !Array.isArray(data.categories)) {
      throw new Error('Invalid menu data from cloud: categories missing');
    }
    const categories = (data.categories as CloudRecord[]).map(toCloudCategory);
    return { ...data, categories: sortByMenuName(categories) };
  },

  async getRestaurants(): Promise<CloudRestaurant[]> {
    const data = await apiClient.get<unknown>('/api/restaurant');
    return Array.isArray(data) ? (data as CloudRestaurant[]) : [];
  },

  createCategory: (restaurantId: string, name: string) =>
    apiClient.post('/api/menu/category', { restaurant_id: restaurantId, name }),

  updateCategory(id: string, changes: { name?: string; sortOrder?: number }) {
    const body: CloudRecord = {};
    if (!isEmpty(changes.name)) body.name = changes.name;
    if (changes.sortOrder !== undefined) body.sort_order = changes.sortOrder;
    return apiClient.put(idPath('/api/menu/category', id), body);
  },

  deleteCategory: (id: string) => apiClient.delete(idPath('/api/menu/category', id)),

  createItem: (item: NewCloudItem) =>
    apiClient.post('/api/menu/item', {
      restaurant_id: item.restaurantId,
      category_id: item.categoryId,
      name: item.name,
      price: item.price,
      is_veg: flag(item.isVeg),
      is_available: flag(item.isAvailable),
      media_url: item.imageUrl,
      media_type: 'image',
    }),

  updateItem(id: string, changes: CloudItemChanges) {
    const body: CloudRecord = {};
    if (changes.name !== undefined) body.name = changes.name;
    if (changes.price !== undefined) body.price = changes.price;
    if (changes.isVeg !== undefined) body.is_veg = flag(changes.isVeg);
    if (changes.isAvailable !== undefined) body.is_available = flag(changes.isAvailable);
    if (changes.imageUrl !== undefined) body.media_url = changes.imageUrl;
    body.media_type = 'image';
    return apiClient.put(idPath('/api/menu/item', id), body);
  },

  deleteItem: (id: string) => apiClient.delete(idPath('/api/menu/item', id)),

  toggleItemAvailability: (id: string, available: boolean) =>
    apiClient.put(idPath('/api/menu/item', id), { is_available: flag(available) }),

  /** Uploads a dish photo as a form (not JSON), so it goes out with the web view's own fetch. */
  async uploadImage(file: Blob): Promise<string> {
    const token = authStorage.getString('auth.token');
    if (!token) throw new Error('Not authenticated');
    const form = new FormData();
    form.append('file', file, 'photo.jpg');
    form.append('folder', 'menu-items');
    const response = await fetch(`${BASE_URL}/api/upload`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, Origin: BASE_URL },
      body: form,
    });
    if (!response.ok) throw new Error(`Upload failed: ${response.status}`);
    const reply = (await response.json()) as { success?: unknown; url?: unknown; message?: unknown } | null;
    if (!reply || reply.success !== true) {
      throw new Error(typeof reply?.message === 'string' && reply.message !== '' ? reply.message : 'Upload failed');
    }
    return String(reply.url);
  },
};

export default menuApi;
