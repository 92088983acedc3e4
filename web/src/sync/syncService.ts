/*
 * Pulls the synchronised tables from the cloud and pushes the local sync queue to it.
 *
 * Stand-in until the sync services arrive: its pull and push behave as the real service does
 * without a usable cloud sign-in, so they send nothing over the network and change no row. The
 * category and menu-item preparers further down are complete; the menu service merges the cloud
 * menu with them.
 */
import {
  categoriesCollection,
  database,
  menuItemCollection,
  Q,
  type ModelRecord,
  type PreparedOperation,
} from '../shell/dbBridge';
import type { Row } from '../shell/nativeTypes';
import { cloudPicture, menuNameKey } from '../menu/menuRecords';
import { authStorage } from './authStorage';

export type FeatureFlagSet = Record<string, unknown>;

export interface PullResult {
  success: boolean;
  [key: string]: unknown;
}

// ---- Cloud records into batch steps (categories and menu items) ---------------------------
// Stand-in until the pull arrives: the two preparers the menu service merges the cloud menu
// with, and the conflict rule and time reading they stand on. A cloud record is matched to a
// local row by id or server_id (deleted rows included), else by name (an item: by category and
// name) among rows that are not deleted; the cloud wins unless the row has a newer unpushed edit.

const SECONDS_RANGE_START = 1_000_000_000;
const SECONDS_RANGE_END = 10_000_000_000;
const CLOUD_NEWER_BY_MS = 10_000;
const CLOSED_ORDER_STATUSES = ['PAID', 'CANCELLED', 'VOIDED', 'MERGED', 'CLOSED'];
const OPEN_ORDER_STATUSES = ['ACTIVE', 'BILLED', 'ON_HOLD', 'PENDING_ACCEPTANCE'];

export type CloudRecord = Record<string, unknown>;
export type PendingIds = ReadonlySet<string> | readonly string[];

/** Epoch milliseconds of a number, seconds or date text; anything unreadable gives `fallback`. */
export function getTimestamp(value: unknown, fallback: number = Date.now()): number {
  if (value === undefined || value === null || value === '') return fallback;
  const inSeconds = (n: number) => (n >= SECONDS_RANGE_START && n < SECONDS_RANGE_END ? n * 1000 : n);
  if (typeof value === 'number') return inSeconds(value);
  if (typeof value === 'string') {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? fallback : inSeconds(parsed);
  }
  return fallback;
}

const upper = (value: unknown) => String(value ?? '').toUpperCase();

/** Whether the cloud's version of a row may overwrite the local one. */
export function shouldOverwrite(
  local: Row | null | undefined,
  cloud: CloudRecord,
  table: string,
  hasPendingChange: boolean,
): boolean {
  if (!local) return true;
  if (table === 'orders') {
    const localStatus = upper(local.status);
    const cloudStatus = upper(cloud.status);
    if (CLOSED_ORDER_STATUSES.includes(localStatus) && OPEN_ORDER_STATUSES.includes(cloudStatus)) {
      console.log(
        `[Sync Conflict Resolved] Table: orders, ID: ${String(local.id)}. Terminal local status ${localStatus} protected from stale server status ${cloudStatus} (hasPending=${hasPendingChange}).`,
      );
      return false;
    }
  }
  if (!hasPendingChange) return true;
  if (table === 'orders') {
    const localStatus = upper(local.status);
    const cloudStatus = upper(cloud.status);
    const keepLocal =
      (localStatus === 'ACTIVE' && cloudStatus === 'PENDING_ACCEPTANCE') ||
      (localStatus === 'BILLED' && ['ACTIVE', 'ON_HOLD', 'PENDING_ACCEPTANCE'].includes(cloudStatus));
    if (keepLocal) {
      console.log(
        `[Sync Conflict Resolved] Table: orders, ID: ${String(local.id)}. Pending local status ${localStatus} kept over server status ${cloudStatus}.`,
      );
      return false;
    }
  }
  const now = Date.now();
  const cloudTime = getTimestamp(cloud.updated_at ?? cloud.updatedAt, now);
  const localTime = getTimestamp(local.updated_at ?? local.updatedAt, now);
  return cloudTime === localTime || cloudTime - localTime > CLOUD_NEWER_BY_MS;
}

function pullRestaurantId(): string | undefined {
  return authStorage.getString('auth.restaurant_id') ?? authStorage.getString('restaurant.id');
}

/** Takes over rows that carry the pulled ids under another or no restaurant; failures only log. */
async function ensureIdsHaveRestaurantId(table: string, ids: string[], restaurantId: string | undefined): Promise<void> {
  if (!restaurantId || ids.length === 0) return;
  const marks = ids.map(() => '?').join(', ');
  try {
    await database.executeRaw(`UPDATE ${table} SET restaurant_id = ? WHERE id IN (${marks}) OR server_id IN (${marks})`, [
      restaurantId,
      ...ids,
      ...ids,
    ]);
  } catch (error) {
    console.warn(`[SyncService] Failed to pre-update restaurantId on ${table}:`, error);
  }
}

// Naming deleted_at lets the query see softly deleted rows as well.
const ALL_ROWS = Q.or(Q.where('deleted_at', null), Q.where('deleted_at', Q.notEq(null)));

const isBlank = (value: unknown) => value === undefined || value === null || value === '';
const asFlag = (value: unknown) => value === true || value === 1 || value === '1' || value === 'true';
const toSet = (ids: PendingIds): ReadonlySet<string> => (ids instanceof Set ? ids : new Set(ids as readonly string[]));

function indexById(rows: ModelRecord[]): Map<string, ModelRecord> {
  const index = new Map<string, ModelRecord>();
  for (const row of rows) {
    if (!isBlank(row.server_id)) index.set(String(row.server_id), row);
  }
  // An own id wins over another row's server_id.
  for (const row of rows) index.set(String(row.id), row);
  return index;
}

interface PrepareSteps {
  table: string;
  records: CloudRecord[];
  pending: ReadonlySet<string>;
  index: Map<string, ModelRecord>;
  fallback: (record: CloudRecord) => ModelRecord | undefined;
  fields: (record: CloudRecord) => Row;
  collection: typeof categoriesCollection;
}

function prepareSteps({ table, records, pending, index, fallback, fields, collection }: PrepareSteps): PreparedOperation[] {
  const steps: PreparedOperation[] = [];
  for (const record of records) {
    const cloudId = String(record.id ?? '');
    if (cloudId === '') continue;
    const local = index.get(cloudId) ?? fallback(record);
    if (!isBlank(record.deleted_at)) {
      if (local) steps.push(local.prepareMarkAsDeleted());
      continue;
    }
    const mapped = { ...fields(record), server_id: cloudId, updated_at: getTimestamp(record.updated_at ?? record.updatedAt) };
    if (local) {
      const hasPending = pending.has(cloudId) || pending.has(String(local.id));
      if (shouldOverwrite(local, record, table, hasPending)) steps.push(local.prepareUpdate((row) => Object.assign(row, mapped)));
    } else {
      steps.push(collection.prepareCreate((row) => Object.assign(row, mapped, { id: cloudId })));
    }
  }
  return steps;
}

async function prepareCategories(records: CloudRecord[], pendingIds: PendingIds = []): Promise<PreparedOperation[]> {
  if (records.length === 0) return [];
  const restaurantId = pullRestaurantId();
  await ensureIdsHaveRestaurantId('categories', records.map((record) => String(record.id ?? '')), restaurantId);
  const locals = await categoriesCollection.query(ALL_ROWS).fetch();
  const byName = new Map<string, ModelRecord>();
  for (const row of locals) {
    if (isBlank(row.deleted_at) && !byName.has(menuNameKey(row.name))) byName.set(menuNameKey(row.name), row);
  }
  return prepareSteps({
    table: 'categories',
    records,
    pending: toSet(pendingIds),
    index: indexById(locals),
    fallback: (record) => byName.get(menuNameKey(record.name)),
    fields: (record) => ({
      ...(restaurantId ? { restaurant_id: restaurantId } : {}),
      name: record.name,
      sort_order: record.sort_order,
      deleted_at: null,
    }),
    collection: categoriesCollection,
  });
}

async function prepareMenuItems(records: CloudRecord[], pendingIds: PendingIds = []): Promise<PreparedOperation[]> {
  if (records.length === 0) return [];
  const restaurantId = pullRestaurantId();
  await ensureIdsHaveRestaurantId('menu_items', records.map((record) => String(record.id ?? '')), restaurantId);
  const [locals, categories] = await Promise.all([
    menuItemCollection.query(ALL_ROWS).fetch(),
    categoriesCollection.query(ALL_ROWS).fetch(),
  ]);
  const categoryIndex = indexById(categories);
  const localCategoryId = (cloudCategoryId: unknown): string => {
    if (isBlank(cloudCategoryId)) return '';
    const match = categoryIndex.get(String(cloudCategoryId));
    return match ? String(match.id) : String(cloudCategoryId);
  };
  const byCategoryAndName = new Map<string, ModelRecord>();
  for (const row of locals) {
    if (!isBlank(row.deleted_at) || isBlank(row.category_id)) continue;
    const key = `${String(row.category_id)}:${menuNameKey(row.name)}`;
    if (!byCategoryAndName.has(key)) byCategoryAndName.set(key, row);
  }
  return prepareSteps({
    table: 'menu_items',
    records,
    pending: toSet(pendingIds),
    index: indexById(locals),
    fallback: (record) =>
      byCategoryAndName.get(`${localCategoryId(record.category_id)}:${menuNameKey(record.name)}`) ??
      byCategoryAndName.get(`${String(record.category_id ?? '')}:${menuNameKey(record.name)}`),
    fields: (record) => ({
      ...(restaurantId ? { restaurant_id: restaurantId } : {}),
      category_id: localCategoryId(record.category_id),
      category_server_id: isBlank(record.category_id) ? null : record.category_id,
      name: record.name,
      price: record.price,
      is_veg: asFlag(record.is_veg),
      is_available: asFlag(record.is_available),
      description: isBlank(record.description) ? null : record.description,
      price_variants: record.price_variants ?? [],
      image_url: cloudPicture(record),
      deleted_at: null,
    }),
    collection: menuItemCollection,
  });
}

// Stand-in for the fast order pull the cloud event stream asks for: each call is recorded (time
// and force flag) and nothing is pulled, as without a cloud sign-in.
export const fastSyncOrdersCalls: Array<{ force: boolean; at: number }> = [];

async function recordFastSyncOrders(force = false): Promise<PullResult> {
  fastSyncOrdersCalls.push({ force, at: Date.now() });
  return { success: true };
}

export const syncService = {
  /** Never rejects; without a cloud sign-in the answer is an empty object. */
  fetchFeatureFlags: async (_restaurantId?: string): Promise<FeatureFlagSet> => ({}),
  /** Without a usable cloud sign-in the answer is {success: true} at once. */
  fullSync: async (_force = false): Promise<PullResult> => ({ success: true }),
  /** Single-flight in the real service; without a cloud sign-in it does nothing. */
  pushPendingChanges: async (): Promise<void> => undefined,
  /** The fast order pull: the stand-in records the call, and answers {success: true} as without a cloud sign-in. */
  fastSyncOrders: recordFastSyncOrders,
  /** Pulls the restaurant's tables; without a cloud sign-in it does nothing. */
  forceFetchTableArrangement: async (): Promise<void> => undefined,
  /** Pushes the queue when rows of these types wait; without a cloud sign-in it answers {success: true}. */
  saveAndSyncEntities: async (_entityTypes: string[] = []): Promise<PullResult> => ({ success: true }),
  _prepareCategories: prepareCategories,
  _prepareMenuItems: prepareMenuItems,
  shouldOverwrite,
  getTimestamp,
  /** A push, then an incremental pull; without a cloud sign-in {success: true} at once. */
  bidirectionalSync: async (): Promise<PullResult> => ({ success: true }),
  /** Reads the restaurant's record from the cloud into the "restaurant." keys; nothing here. */
  fetchAndStoreRestaurantInfo: async (): Promise<void> => undefined,
  /** Gives local records without a restaurant id this one; the stand-in leaves them as they are. */
  ensureLocalDataRestaurantId: async (_restaurantId: string): Promise<void> => undefined,
  /** Sends the restaurant settings to the cloud; nothing here. */
  saveRestaurantConfig: async (_config: Record<string, unknown>): Promise<void> => undefined,
};

export default syncService;
