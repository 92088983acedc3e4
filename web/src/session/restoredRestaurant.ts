/*
 * After a backup is restored, whose restaurant the terminal shows.
 *
 * A terminal activated offline made up its own restaurant id ("rest_offline_<time>"). A backup
 * taken on another terminal carries that terminal's restaurant id on every row, so after the
 * restore the staff, menu and orders would belong to a restaurant the session does not show (the
 * PIN screen asks for a first staff profile, the order lists are empty). When the restored data
 * belongs to exactly one restaurant and the terminal has no cloud account, the session takes that
 * restaurant's id (and its name when the database records one). With a cloud account the account's
 * restaurant stays: the cloud decides which restaurant the terminal serves, and pushing rows under
 * another id would file them under a restaurant the account does not own. Nothing restored is
 * changed: only the session's keys are written, before the page reloads.
 */
import { database } from '../shell/bridge/dbBridge';
import { authStorage } from './authStorage';

const OFFLINE_TOKEN_PREFIX = 'offline_';

/** The tables whose rows say whose data the database holds. */
const OWNER_TABLES = ['staff', 'menu_items', 'categories', 'tables', 'orders', 'customers', 'inventory_items'] as const;

const RESTORED_RESTAURANTS_SQL = OWNER_TABLES.map(
  (table) => `SELECT DISTINCT restaurant_id FROM ${table} WHERE restaurant_id <> '' AND deleted_at IS NULL`,
).join(' UNION ');

function hasCloudAccount(): boolean {
  const token = authStorage.getString('auth.token');
  return token !== undefined && !token.startsWith(OFFLINE_TOKEN_PREFIX);
}

function currentRestaurantId(): string | undefined {
  return authStorage.getString('auth.restaurant_id') ?? authStorage.getString('restaurant.id');
}

async function rowsOf(sql: string, params: unknown[] = []): Promise<Array<Record<string, unknown>>> {
  const answer = await database.executeRaw(sql, params);
  return Array.isArray(answer) ? answer : [];
}

/**
 * Points the session at the restored restaurant when that is the sound choice (see above) and
 * answers its id; answers null when the session keeps its restaurant.
 */
export async function adoptRestoredRestaurant(): Promise<string | null> {
  if (hasCloudAccount()) return null;
  const owners = (await rowsOf(RESTORED_RESTAURANTS_SQL)).map((row) => String(row.restaurant_id));
  if (owners.length !== 1) return null;
  const [restored] = owners;
  if (restored === currentRestaurantId()) return null;

  authStorage.set('restaurant.id', restored);
  authStorage.set('auth.restaurant_id', restored);
  const [record] = await rowsOf('SELECT name FROM restaurants WHERE id = ? LIMIT 1', [restored]);
  const name = typeof record?.name === 'string' ? record.name.trim() : '';
  if (name !== '') authStorage.set('restaurant.name', name);
  console.info(`[Restore] The restored data belongs to restaurant ${restored}; this terminal now shows it.`);
  return restored;
}
