/*
 * The demonstration set of an empty terminal (an owner starting offline before any cloud sync):
 * six tables, a small café menu and two staff profiles, each kind created only when none exists,
 * so data already there is never touched.
 *
 * Reads and writes through the services that own each kind: `tableService` (tables),
 * `menuService` (categories and items) and `authService` (staff, PINs stored hashed); the demo
 * PIN is the deployment setting `demoPin` (a secret: never logged).
 */
import { authService } from '../session/authService';
import { menuService } from '../menu/menuService';
import { staffCollection } from '../shell/bridge/dbBridge';
import { getDemoPinSetting } from '../shell/bridge/runtimeConfig';
import { tableService } from './tables/tableService';

export interface SeedPresence {
  categories: boolean;
  tables: boolean;
  staff: boolean;
  all: boolean;
}

const DEMO_TABLE_COUNT = 6;

const DEMO_MENU: ReadonlyArray<{ category: string; sortOrder: number; items: ReadonlyArray<[string, number]> }> = [
  { category: 'Hot Coffee', sortOrder: 1, items: [['Hazelnut Latte', 180], ['Espresso Macchiato', 120]] },
  { category: 'Teas', sortOrder: 2, items: [['Masala Chai', 60]] },
  { category: 'Snacks', sortOrder: 3, items: [['Samosa (2 pcs)', 50]] },
];

export const DEMO_OWNER_NAME = 'Restaurant Owner';
export const DEMO_WAITER_NAME = 'Demo Waiter';

async function hasData(): Promise<SeedPresence> {
  try {
    const [categories, tables, staffRows] = await Promise.all([
      menuService.hasMenuData(),
      tableService.hasTables(),
      staffCollection.query().fetchCount(),
    ]);
    const staff = staffRows > 0;
    return { categories, tables, staff, all: categories && tables && staff };
  } catch (error) {
    console.error('[SeedService] Error checking DB emptiness:', error);
    return { categories: false, tables: false, staff: false, all: false };
  }
}

async function seedDummyData(): Promise<void> {
  const present = await hasData();
  if (!present.tables) {
    await tableService.createTables(DEMO_TABLE_COUNT, Array.from({ length: DEMO_TABLE_COUNT }, (_, index) => `T-${index + 1}`));
  }
  if (!present.categories) {
    for (const { category, sortOrder, items } of DEMO_MENU) {
      const { id } = await menuService.addCategory(category, sortOrder);
      for (const [name, price] of items) {
        await menuService.addMenuItem({ categoryId: id, name, price, isVeg: true, isAvailable: true });
      }
    }
  }
  if ((await authService.getStaffList()).length === 0) {
    const pin = getDemoPinSetting();
    await authService.addStaff(DEMO_OWNER_NAME, 'OWNER', pin);
    await authService.addStaff(DEMO_WAITER_NAME, 'WAITER', pin);
  }
}

export const seedService = { hasData, seedDummyData };

export default seedService;
