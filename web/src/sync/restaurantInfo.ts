/*
 * The terminal's notion of its restaurant, kept in step with the cloud.
 *
 * `fetchAndStoreRestaurantInfo` reads the restaurant record from the sync worker (GET
 * "/restaurant"), else the account API (GET "/api/restaurant"), else the stored owner account
 * "auth.owner_user"; it writes "restaurant.id" and "auth.restaurant_id" together, the name,
 * address, GST data and settings under "restaurant.*", "auth.restaurant" (the configuration JSON)
 * and "auth.bot_api_key" through `authStorage`, and wipes the local database (`db_clear_all` with
 * the clearance token) and both pull cursors when the cloud names another real restaurant.
 * `saveRestaurantConfig` sends the given settings back (PATCH "/restaurant");
 * `fetchFeatureFlags` reads GET "/features" into the session store; `ensureLocalDataRestaurantId`
 * gives rows written before the restaurant was known its id, renumbering orphan orders whose
 * numbers are taken.
 */
import { useAuthStore } from '../session/authStore';
import { database } from '../shell/bridge/dbBridge';
import { getDbClearanceToken } from '../shell/bridge/security';
import { apiClient } from './apiClient';
import { authStorage } from '../session/authStorage';
import { canSyncWithCloud, hasCloudToken, isPlaceholderRestaurantId, isSessionExpired, OFFLINE_TOKEN_PREFIX } from './cloudSession';
import { d1Client } from './d1Client';
import { isSignedInWith, markSessionExpired } from '../session/sessionExpiry';
import { currentSyncRestaurantId } from './syncQueue';

export type FeatureFlagSet = Record<string, unknown>;
type RecordLike = Record<string, unknown>;

const LOCAL_PLACEHOLDER_PREFIX = 'restaurant_local_';
const DEFAULT_TABLE_COUNT = 10;
const LOWEST_ORDER_NUMBER = 1000;

const isRecord = (value: unknown): value is RecordLike => value !== null && typeof value === 'object' && !Array.isArray(value);
const firstIfList = (value: unknown) => (Array.isArray(value) ? value[0] : value);
const present = (value: unknown) => value !== undefined && value !== null;
const textOf = (value: unknown) => (present(value) ? String(value) : '');

function readKey(key: string): string {
  try {
    return localStorage.getItem(key) ?? '';
  } catch {
    return '';
  }
}

// ---- The restaurant record ------------------------------------------------------------------

/** The answer's `data`, else its `restaurant`, else the answer itself when it has an id. */
function restaurantRecordOf(answer: unknown): RecordLike | undefined {
  const top = firstIfList(answer);
  if (!isRecord(top)) return undefined;
  const data = firstIfList(top.data);
  if (isRecord(data)) return data;
  const restaurant = firstIfList(top.restaurant);
  if (isRecord(restaurant)) return restaurant;
  return present(top.id) ? top : undefined;
}

/** A snake_case flag is on for 1, true and "true". */
const flagOn = (value: unknown) => value === 1 || value === true || value === 'true';

/** The first of the two spellings the record carries, or undefined. */
function either(record: RecordLike, snake: string, camel: string): unknown {
  if (present(record[snake])) return record[snake];
  if (present(record[camel])) return record[camel];
  return undefined;
}

function numberOf(value: unknown): number | undefined {
  if (!present(value) || value === '') return undefined;
  const number = Number(value);
  return Number.isFinite(number) ? number : undefined;
}

/**
 * Clears the local database and both cursors when another real restaurant replaces the stored
 * one. A stored placeholder id keeps its data (it is answered, so the caller re-owns its rows).
 */
async function clearOnRestaurantSwitch(newId: string): Promise<string | undefined> {
  const previous = readKey('restaurant.id');
  if (!previous || previous === newId) return undefined;
  if (isPlaceholderRestaurantId(previous)) return previous;
  console.warn('[Sync] Restaurant ID changed! Clearing local SQLite database for safety...');
  try {
    const db = window.electronAPI?.db;
    if (!db) throw new Error('Database is not available');
    await db.clearAll(await getDbClearanceToken());
  } catch (error) {
    console.error('[Sync] Failed to clear database on restaurant switch:', error);
  }
  authStorage.remove('d1.lastPullAt');
  authStorage.remove('d1.fastPullAt');
  return undefined;
}

function storeRestaurantId(id: string): void {
  authStorage.set('restaurant.id', id);
  authStorage.set('auth.restaurant_id', id);
}

function storeRecord(record: RecordLike): void {
  const id = String(record.id);
  storeRestaurantId(id);
  const name = textOf(record.name);
  if (name) authStorage.set('restaurant.name', name);
  if (Object.hasOwn(record, 'address')) authStorage.set('restaurant.address', textOf(record.address));
  const gst = either(record, 'gst_number', 'gstNumber');
  if (Object.hasOwn(record, 'gstNumber') || Object.hasOwn(record, 'gst_number')) authStorage.set('restaurant.gstNumber', textOf(gst));
  const gstRate = numberOf(either(record, 'gst_rate', 'gstRate'));
  if (gstRate !== undefined) authStorage.set('restaurant.gstRate', String(gstRate));
  const tableCount = numberOf(either(record, 'table_count', 'tableCount'));
  if (tableCount !== undefined) authStorage.set('restaurant.tableCount', String(tableCount));

  const flags: Array<[string, string, string]> = [
    ['is_table_system_enabled', 'isTableSystemEnabled', 'restaurant.isTableSystemEnabled'],
    ['is_consumption_mapping_enabled', 'isConsumptionMappingEnabled', 'restaurant.isConsumptionMappingEnabled'],
    ['is_kds_only_enabled', 'isKdsOnlyEnabled', 'restaurant.isKdsOnlyEnabled'],
  ];
  const flagValues: Record<string, boolean | undefined> = {};
  for (const [snake, camel, key] of flags) {
    const value = either(record, snake, camel);
    if (value === undefined) continue;
    flagValues[camel] = flagOn(value);
    authStorage.set(key, String(flagOn(value)));
  }
  if (present(record.is_free_table_on_payment_only_enabled)) {
    const freeOnPayment = String(flagOn(record.is_free_table_on_payment_only_enabled));
    try {
      localStorage.setItem('settings.freeTableOnPaymentOnly', freeOnPayment);
    } catch {
      // the mirrored key below still carries it
    }
    authStorage.set('restaurant.freeTableOnPaymentOnly', freeOnPayment);
  }
  const botKey = textOf(either(record, 'bot_api_key', 'botApiKey'));
  if (botKey) authStorage.set('auth.bot_api_key', botKey);

  const config = {
    restaurantName: name || readKey('restaurant.name') || 'Restaurant',
    restaurantAddress: textOf(record.address),
    restaurantGST: textOf(gst),
    gstRate: gstRate ?? 0,
    tableCount: tableCount ?? DEFAULT_TABLE_COUNT,
    isTableSystemEnabled: flagValues.isTableSystemEnabled !== false,
    isConsumptionMappingEnabled: flagValues.isConsumptionMappingEnabled !== false,
    isKdsOnlyEnabled: flagValues.isKdsOnlyEnabled === true,
  };
  authStorage.set('auth.restaurant', JSON.stringify(config));
  if (botKey) useAuthStore.setState({ botApiKey: botKey });
}

const AUTH_FAILURE_WORDS = ['401', '403', 'Authentication failed'];

async function fromSyncWorker(): Promise<'done' | 'expired' | 'fall-through'> {
  let record: RecordLike | undefined;
  // The token the request goes out with: a refusal counts against it, not a later sign-in.
  const sentToken = authStorage.getString('auth.token') ?? '';
  try {
    record = restaurantRecordOf(await d1Client.get('/restaurant'));
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (AUTH_FAILURE_WORDS.some((word) => message.includes(word)) || isSessionExpired()) {
      // A late refusal of an earlier sign-in pauses nothing; `markSessionExpired` says so instead.
      if (isSignedInWith(sentToken)) {
        console.warn('[SyncService] fetchAndStoreRestaurantInfo: Session token is invalid or expired. Pausing cloud sync until re-authenticated.');
      }
      markSessionExpired(sentToken);
      return 'expired';
    }
    return 'fall-through';
  }
  if (!record || !present(record.id) || String(record.id) === '') return 'fall-through';
  const placeholder = await clearOnRestaurantSwitch(String(record.id));
  storeRecord(record);
  if (placeholder) await ensureLocalDataRestaurantId(String(record.id), placeholder);
  useAuthStore.getState().loadRestaurantConfig();
  return 'done';
}

/** The list of the account API's answer, else the single record with an id. */
function accountRestaurants(answer: unknown): RecordLike[] {
  if (Array.isArray(answer)) return answer.filter(isRecord);
  if (isRecord(answer) && Array.isArray(answer.data)) return answer.data.filter(isRecord);
  for (const candidate of [answer, isRecord(answer) ? answer.data : undefined]) {
    if (isRecord(candidate) && present(candidate.id)) return [candidate];
  }
  return [];
}

async function fromAccountApi(): Promise<boolean> {
  try {
    const list = accountRestaurants(await apiClient.get('/api/restaurant')).filter((record) => textOf(record.id) !== '');
    if (list.length === 0) return false;
    const storedId = readKey('restaurant.id') || readKey('auth.restaurant_id');
    const record = list.find((candidate) => textOf(candidate.id) === storedId) ?? list[0];
    const id = textOf(record.id);
    const placeholder = await clearOnRestaurantSwitch(id);
    storeRestaurantId(id);
    if (textOf(record.name)) authStorage.set('restaurant.name', textOf(record.name));
    if (textOf(record.address)) authStorage.set('restaurant.address', textOf(record.address));
    const gst = textOf(either(record, 'gst_number', 'gstNumber'));
    if (gst) authStorage.set('restaurant.gstNumber', gst);
    await ensureLocalDataRestaurantId(id, placeholder);
    useAuthStore.getState().loadRestaurantConfig();
    return true;
  } catch (error) {
    console.warn('[SyncService] Fallback fetchAndStoreRestaurantInfo also failed:', error);
    return false;
  }
}

async function fromOwnerUser(): Promise<void> {
  try {
    const stored = readKey('auth.owner_user');
    if (!stored) return;
    const user: unknown = JSON.parse(stored);
    if (!isRecord(user)) return;
    const nested = isRecord(user.restaurant) ? user.restaurant : {};
    const firstListed = Array.isArray(user.restaurants) && isRecord(user.restaurants[0]) ? user.restaurants[0] : {};
    const id = textOf(user.restaurantId) || textOf(user.restaurant_id) || textOf(nested.id) || textOf(firstListed.id);
    if (!id) return;
    const name = textOf(user.restaurantName) || textOf(user.restaurant_name) || textOf(nested.name) || textOf(firstListed.name);
    const previous = readKey('restaurant.id');
    storeRestaurantId(id);
    if (name) authStorage.set('restaurant.name', name);
    await ensureLocalDataRestaurantId(id, isPlaceholderRestaurantId(previous) && previous !== id ? previous : undefined);
    useAuthStore.getState().loadRestaurantConfig();
    console.log(`[SyncService] Resolved restaurantId "${id}" from stored owner_user.`);
  } catch (error) {
    console.warn('[SyncService] Fallback from owner_user failed:', error);
  }
}

/** Learns the restaurant of the signed-in owner; never rejects. */
export async function fetchAndStoreRestaurantInfo(): Promise<void> {
  if (!canSyncWithCloud()) return;
  try {
    const outcome = await fromSyncWorker();
    if (outcome !== 'fall-through') return;
    if (await fromAccountApi()) return;
    await fromOwnerUser();
  } catch (error) {
    console.error('[SyncService] fetchAndStoreRestaurantInfo failed:', error);
  }
}

// ---- Configuration and flags ----------------------------------------------------------------

/** Configuration member -> body member of PATCH "/restaurant". */
const CONFIG_FIELDS: ReadonlyArray<[string, string]> = [
  ['restaurantName', 'name'],
  ['restaurantAddress', 'address'],
  ['restaurantGST', 'gstNumber'],
  ['gstRate', 'gstRate'],
  ['tableCount', 'tableCount'],
  ['isTableSystemEnabled', 'isTableSystemEnabled'],
  ['isConsumptionMappingEnabled', 'isConsumptionMappingEnabled'],
  ['isKdsOnlyEnabled', 'isKdsOnlyEnabled'],
  ['freeTableOnPaymentOnly', 'isFreeTableOnPaymentOnly'],
];

/** Sends the given settings (only those) to the cloud; failures are only logged. */
export async function saveRestaurantConfig(config: Record<string, unknown>): Promise<void> {
  if (!hasCloudToken()) return;
  const restaurantId = currentSyncRestaurantId();
  if (!restaurantId || isPlaceholderRestaurantId(restaurantId)) return;
  const body: Record<string, unknown> = {};
  for (const [from, to] of CONFIG_FIELDS) {
    if (config[from] !== undefined) body[to] = config[from];
  }
  try {
    await d1Client.patch('/restaurant', body);
  } catch (error) {
    console.error('[SyncService] Failed to save restaurant config:', error);
  }
}

/** The restaurant's feature flags, handed to the session store; every failure answers {}. */
export async function fetchFeatureFlags(restaurantId?: string): Promise<FeatureFlagSet> {
  if (isSessionExpired()) return {};
  if (authStorage.getString('auth.token')?.startsWith(OFFLINE_TOKEN_PREFIX)) return {};
  const id = restaurantId || currentSyncRestaurantId();
  if (!id) return {};
  try {
    const answer: unknown = await d1Client.get(`/features?restaurantId=${encodeURIComponent(id)}`);
    if (!isRecord(answer)) return {};
    const flags = isRecord(answer.featureFlags) ? answer.featureFlags : isRecord(answer.features) ? answer.features : undefined;
    if (!flags) return {};
    useAuthStore.getState().setFeatureFlags(flags);
    console.log('[SyncService] Eagerly fetched feature flags for', id);
    return flags;
  } catch {
    return {};
  }
}

// ---- Re-owning local rows -------------------------------------------------------------------

// Every restaurant-owned table but `orders`, whose numbers need care; only these names reach SQL.
const REOWNED_TABLES = [
  'categories',
  'menu_items',
  'staff',
  'tables',
  'order_items',
  'inventory_items',
  'stock_transactions',
  'consumption_mappings',
  'customers',
  'loyalty_transactions',
  'feedback',
  'suppliers',
  'purchase_orders',
  'purchase_order_items',
  'campaigns',
  'stock_takes',
  'stock_take_items',
  'stock_batches',
  'goods_received_notes',
  'supplier_item_prices',
  'audit_logs',
] as const;

type RawRow = Record<string, unknown>;
const asRows = (answer: unknown): RawRow[] => (Array.isArray(answer) ? (answer as RawRow[]) : []);

/** "restaurant_id = '' OR restaurant_id IS NULL", and the placeholder's rows when one is given. */
function orphanClause(placeholder: string | undefined): { sql: string; params: string[] } {
  const sql = "(restaurant_id = '' OR restaurant_id IS NULL" + (placeholder ? ' OR restaurant_id = ?)' : ')');
  return { sql, params: placeholder ? [placeholder] : [] };
}

/**
 * Moves the orphan orders to `id` in one write: the orphans are read inside it, so a call that
 * overlaps another finds them already moved, and the moves go to the core as one statement, so the
 * write stays open for a moment however many orders there are (other callers wait while it is open).
 */
async function reownOrders(id: string, placeholder: string | undefined): Promise<void> {
  const orphans = orphanClause(placeholder);
  const moved = await database.write(async (tx) => {
    const orders = asRows(await tx.executeRaw(`SELECT id, order_number, deleted_at FROM orders WHERE ${orphans.sql}`, orphans.params));
    if (orders.length === 0) return 0;

    const taken = new Set<number>();
    for (const row of asRows(await tx.executeRaw('SELECT order_number FROM orders WHERE restaurant_id = ? AND deleted_at IS NULL', [id]))) {
      const number = Number(row.order_number);
      if (Number.isFinite(number)) taken.add(number);
    }
    let highest = LOWEST_ORDER_NUMBER;
    for (const number of taken) highest = Math.max(highest, number);
    const isLive = (row: RawRow) => row.deleted_at === null || row.deleted_at === undefined;
    const orphanNumbers = new Set(orders.filter(isLive).map((row) => Number(row.order_number)).filter(Number.isFinite));

    // [order id, its number in the restaurant]: its own, unless a live order there has it already.
    const moves: Array<[string, unknown]> = [];
    for (const order of orders) {
      const orderId = String(order.id);
      const number = Number(order.order_number);
      if (!isLive(order)) {
        moves.push([orderId, order.order_number]);
        continue;
      }
      if (Number.isFinite(number) && !taken.has(number)) {
        taken.add(number);
        moves.push([orderId, order.order_number]);
        continue;
      }
      let next = Number.isFinite(number) && number > 0 ? number + 1 : highest + 1;
      while (taken.has(next) || orphanNumbers.has(next)) next += 1;
      taken.add(next);
      highest = Math.max(highest, next);
      console.log(`[SyncService] Auto-renumbered duplicate order (id: ${orderId}) from ${textOf(order.order_number)} to ${next} to resolve UNIQUE constraint`);
      moves.push([orderId, next]);
    }
    // No new number equals a number kept or still held by an orphan, so the unique index never
    // sees two live orders of the restaurant on one number, whatever order the rows change in.
    await tx.executeRaw(
      "WITH moved(id, number) AS (SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?)) " +
        `UPDATE orders SET restaurant_id = ?, order_number = moved.number FROM moved WHERE orders.id = moved.id AND ${orphans.sql}`,
      [JSON.stringify(moves), id, ...orphans.params],
    );
    return orders.length;
  });
  if (moved > 0) console.log(`[Database] Successfully migrated ${moved} local orders to restaurantId: ${id}`);
}

/**
 * Gives rows without a restaurant (and, when `placeholder` is given, rows of that local
 * placeholder restaurant) the restaurant `id`. Orphan orders keep unique numbers.
 */
export async function ensureLocalDataRestaurantId(id: string, placeholder?: string): Promise<void> {
  if (!id || id.startsWith(LOCAL_PLACEHOLDER_PREFIX)) return;
  const owner = placeholder && placeholder !== id ? placeholder : undefined;
  const orphans = orphanClause(owner);
  try {
    await database.write(async (tx) => {
      // Queued changes of the placeholder restaurant would otherwise never be pushed.
      const tables = owner ? [...REOWNED_TABLES, 'sync_queue'] : REOWNED_TABLES;
      for (const table of tables) {
        try {
          await tx.executeRaw(`UPDATE ${table} SET restaurant_id = ? WHERE ${orphans.sql}`, [id, ...orphans.params]);
        } catch (error) {
          console.warn(`[Database] Failed to migrate local records for table ${table}:`, error);
        }
      }
    });
  } catch (error) {
    console.warn('[Database] Failed to migrate local records:', error);
  }
  try {
    await reownOrders(id, owner);
  } catch (error) {
    console.error('[Database] Failed to migrate local orders restaurantId:', error);
  }
}

