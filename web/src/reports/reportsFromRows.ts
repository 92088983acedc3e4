/*
 * The reports as the page computed them before the database summed them: whole rows read through
 * the collections, joined and summed here. Kept only as the reference the SQL figures are checked
 * against (reportService.sql.test.ts); no screen uses it.
 */
import {
  categoriesCollection,
  consumptionMappingCollection,
  inventoryCollection,
  menuItemCollection,
  orderCollection,
  orderItemCollection,
  Q,
  stockTransactionCollection,
  type Collection,
  type QueryClause,
} from '../shell/bridge/dbBridge';
import { localDateText } from './reportWindows';
import type {
  FoodCostReport,
  ItemCostLine,
  ItemFigure,
  ItemSalesReport,
  ManualExpense,
  ProfitLossReport,
  ReportOrder,
  SalesReport,
  StaffReport,
} from './reportService';

// ---- Reading rows -----------------------------------------------------------------------

type Row = Record<string, unknown>;

const COUNTED_STATUSES = ['PAID', 'BILLED'];
const CONSUMPTION_TYPES = ['CONSUMPTION', 'SALE'];
const WASTE_TYPE = 'WASTE';
/** Below SQLite's limit of bound values, so a month's ids still go in one query. */
const IN_LIST_LIMIT = 30_000;

const twinName = (column: string) => column.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());

/** A column's value, its camelCase twin first (records built by other modules may carry one). */
function field(row: Row | undefined, column: string): unknown {
  if (!row) return undefined;
  const twin = row[twinName(column)];
  return twin === undefined || twin === null ? row[column] : twin;
}

function amount(row: Row | undefined, column: string): number {
  const value = field(row, column);
  if (value === undefined || value === null || value === '') return 0;
  const number = Number(value);
  return Number.isFinite(number) ? number : 0;
}

function text(row: Row | undefined, column: string): string {
  const value = field(row, column);
  return value === undefined || value === null ? '' : String(value);
}

const hasValue = (value: unknown) => value !== undefined && value !== null && value !== '';

/** Round half up to 2 decimals. */
const round2 = (value: number) => Math.round(value * 100) / 100;

const sum = <T>(list: T[], of: (entry: T) => number) => list.reduce((total, entry) => total + of(entry), 0);

/** Descending by `of`; `Array.prototype.sort` is stable, so ties keep the order first met. */
const byDescending = <T>(of: (entry: T) => number) => (a: T, b: T) => of(b) - of(a);

async function fetchWhereIn(collection: Collection, column: string, ids: string[], ...extra: QueryClause[]): Promise<Row[]> {
  const rows: Row[] = [];
  for (let start = 0; start < ids.length; start += IN_LIST_LIMIT) {
    const slice = ids.slice(start, start + IN_LIST_LIMIT);
    rows.push(...(await collection.query(Q.where(column, Q.oneOf(slice)), ...extra).fetch()));
  }
  return rows;
}

const distinct = (values: string[]) => [...new Set(values.filter((value) => value !== ''))];

function toReportOrder(row: Row): ReportOrder {
  return {
    id: text(row, 'id'),
    createdAt: amount(row, 'created_at'),
    status: text(row, 'status'),
    subtotal: amount(row, 'subtotal'),
    gstAmount: amount(row, 'gst_amount'),
    discountAmount: amount(row, 'discount_amount'),
    totalAmount: amount(row, 'total_amount'),
    paymentMode: text(row, 'payment_mode'),
    orderType: text(row, 'order_type'),
    staffId: text(row, 'staff_id'),
    staffName: text(row, 'staff_name'),
    splitCashAmount: amount(row, 'split_cash_amount'),
    splitUpiAmount: amount(row, 'split_upi_amount'),
    duplicateOf: text(row, 'duplicate_of'),
  };
}

const netOf = (order: ReportOrder) => Math.max(order.subtotal - order.discountAmount, 0);
const grossOf = (order: ReportOrder) => order.totalAmount;

/** PAID and BILLED orders created inside the window, oldest first. */
async function readCountedOrders(from: number, to: number): Promise<ReportOrder[]> {
  const rows = await orderCollection
    .query(Q.where('created_at', Q.between(from, to)), Q.where('status', Q.oneOf(COUNTED_STATUSES)), Q.sortBy('created_at', Q.asc))
    .fetch();
  return rows.map(toReportOrder);
}

/** The lines of the counted orders; a second payment's lines copy dishes sold on its first. */
async function readSoldItems(orders: ReportOrder[]): Promise<Row[]> {
  const selling = orders.filter((order) => order.duplicateOf === '');
  if (selling.length === 0) return [];
  // In the order the lines were written, whichever index the read takes: "first met" must not
  // depend on the plan.
  return fetchWhereIn(orderItemCollection, 'order_id', selling.map((order) => order.id), Q.sortBy('rowid', Q.asc));
}

/** Menu items indexed by both `id` and `server_id`, so a line naming either resolves alike. */
type MenuIndex = Map<string, Row>;

function indexMenuItem(index: MenuIndex, item: Row): void {
  index.set(text(item, 'id'), item);
  const serverId = text(item, 'server_id');
  if (serverId !== '') index.set(serverId, item);
}

/** Adds the menu items whose `id` is one of `ids` to `index`. */
async function readMenuItemsById(ids: string[], index: MenuIndex): Promise<void> {
  for (const item of await fetchWhereIn(menuItemCollection, 'id', distinct(ids).filter((id) => !index.has(id)))) indexMenuItem(index, item);
}

/** Adds the menu items whose `server_id` is one of the `ids` not yet in `index`. */
async function readMenuItemsByServerId(ids: string[], index: MenuIndex): Promise<void> {
  const missing = distinct(ids).filter((id) => !index.has(id));
  for (const item of await fetchWhereIn(menuItemCollection, 'server_id', missing)) indexMenuItem(index, item);
}

/** Looks the ids up by `id`, then the ones not found by `server_id`. */
async function resolveMenuItems(ids: string[]): Promise<MenuIndex> {
  const index: MenuIndex = new Map();
  await readMenuItemsById(ids, index);
  await readMenuItemsByServerId(ids, index);
  return index;
}

/** Category names by id; a category without a name is "Unknown". */
async function readCategoryNames(menuItems: Iterable<Row>): Promise<Map<string, string>> {
  const ids = distinct([...menuItems].map((item) => text(item, 'category_id')));
  const names = new Map<string, string>();
  for (const category of await fetchWhereIn(categoriesCollection, 'id', ids)) {
    names.set(text(category, 'id'), text(category, 'name') || 'Unknown');
  }
  return names;
}

function categoryOf(menuItem: Row | undefined, categories: Map<string, string>): string {
  if (!menuItem) return 'Other';
  return categories.get(text(menuItem, 'category_id')) ?? 'Other';
}

async function readStockRows(from: number, to: number, types: string[]): Promise<Row[]> {
  return stockTransactionCollection
    .query(Q.where('created_at', Q.between(from, to)), Q.where('transaction_type', Q.oneOf(types)))
    .fetch();
}

async function readInventoryItems(ids: string[]): Promise<Map<string, Row>> {
  const items = await fetchWhereIn(inventoryCollection, 'id', distinct(ids));
  return new Map(items.map((item) => [text(item, 'id'), item]));
}

/** |quantity_delta| × the row's own unit cost (a stored 0 counts), else the item's cost per unit. */
function stockRowCost(row: Row, item: Row): number {
  const unitCost = hasValue(field(row, 'unit_cost')) ? amount(row, 'unit_cost') : amount(item, 'cost_per_unit');
  return Math.abs(amount(row, 'quantity_delta')) * unitCost;
}

/** Sum of the cost of the rows whose item can be read; the others are skipped. */
function stockRowsCost(rows: Row[], items: Map<string, Row>): number {
  let total = 0;
  for (const row of rows) {
    const item = items.get(text(row, 'inventory_item_id'));
    if (item) total += stockRowCost(row, item);
  }
  return total;
}

/** Active mappings matching `clauses`; read again without the `is_active` condition when that fails. */
async function readMappings(read: (...extra: QueryClause[]) => Promise<Row[]>): Promise<Row[]> {
  try {
    return await read(Q.where('is_active', true));
  } catch {
    return read();
  }
}

// ---- Recipe cost breakdown --------------------------------------------------------------

interface SoldGroup {
  key: string;
  name: string;
  price: number;
  quantity: number;
  revenue: number;
  /** Quantity by local hour of the order, in the order the hours were first recorded. */
  hours: Map<number, number>;
}

/** Sold items grouped by the resolved menu item's id, else the line's own `menu_item_id`. */
function groupSoldItems(items: Row[], menu: MenuIndex, orderHours?: Map<string, number>): Map<string, SoldGroup> {
  const groups = new Map<string, SoldGroup>();
  for (const item of items) {
    const menuItemId = text(item, 'menu_item_id');
    const resolved = menuItemId === '' ? undefined : menu.get(menuItemId);
    const key = resolved ? text(resolved, 'id') : menuItemId;
    const price = amount(item, 'price');
    const quantity = amount(item, 'quantity');
    let group = groups.get(key);
    if (!group) {
      group = { key, name: text(item, 'name'), price, quantity: 0, revenue: 0, hours: new Map() };
      groups.set(key, group);
    }
    group.quantity += quantity;
    group.revenue += price * quantity;
    const hour = orderHours?.get(text(item, 'order_id'));
    if (hour !== undefined) group.hours.set(hour, (group.hours.get(hour) ?? 0) + quantity);
  }
  return groups;
}

/** A mapping's cost: its ingredient's cost per unit (0 when unreadable), else its custom cost. */
function mappingCost(mapping: Row, inventory: Map<string, Row>): number {
  const inventoryItemId = text(mapping, 'inventory_item_id');
  if (inventoryItemId !== '') return amount(inventory.get(inventoryItemId), 'cost_per_unit');
  return amount(mapping, 'custom_cost');
}

/** Quantity consumed is taken as stored, without unit conversion. */
function buildItemCostLines(groups: Map<string, SoldGroup>, mappings: Row[], inventory: Map<string, Row>): ItemCostLine[] {
  const costPerUnit = new Map<string, number>();
  for (const mapping of mappings) {
    const key = text(mapping, 'menu_item_id');
    if (!groups.has(key)) continue;
    costPerUnit.set(key, (costPerUnit.get(key) ?? 0) + amount(mapping, 'quantity_consumed') * mappingCost(mapping, inventory));
  }
  const lines = [...groups.values()].map((group): ItemCostLine => {
    const rawCostPerUnit = costPerUnit.get(group.key) ?? 0;
    const totalRawCost = rawCostPerUnit * group.quantity;
    const grossProfit = group.revenue - totalRawCost;
    return {
      name: group.name,
      quantitySold: group.quantity,
      sellingPrice: group.price,
      totalRevenue: group.revenue,
      rawCostPerUnit,
      totalRawCost,
      grossProfit,
      marginPercent: group.revenue === 0 ? 0 : (grossProfit / group.revenue) * 100,
    };
  });
  return lines.sort(byDescending((line) => line.totalRevenue));
}

/** The recipe cost total when above 0, else the cost of the window's consumption stock rows. */
function rawMaterialCostOf(lines: ItemCostLine[], stockCost: number): number {
  const recipeCost = sum(lines, (line) => line.totalRawCost);
  return recipeCost > 0 ? recipeCost : stockCost;
}

/** The reads the sales and profit-and-loss reports share: orders, lines, cost breakdown, stock cost. */
async function readCostBasis(from: number, to: number) {
  const orders = await readCountedOrders(from, to);
  const soldItems = await readSoldItems(orders);
  const stockRows = await readStockRows(from, to, CONSUMPTION_TYPES);
  const menu = await resolveMenuItems(soldItems.map((item) => text(item, 'menu_item_id')));
  const groups = groupSoldItems(soldItems, menu);
  const keys = [...groups.keys()].filter((key) => key !== '');
  const mappings =
    keys.length === 0 ? [] : await readMappings((...extra) => fetchWhereIn(consumptionMappingCollection, 'menu_item_id', keys, ...extra));
  const inventory = await readInventoryItems([
    ...stockRows.map((row) => text(row, 'inventory_item_id')),
    ...mappings.map((mapping) => text(mapping, 'inventory_item_id')),
  ]);
  const lines = buildItemCostLines(groups, mappings, inventory);
  const rawMaterialCost = rawMaterialCostOf(lines, stockRowsCost(stockRows, inventory));
  return { orders, soldItems, menu, lines, rawMaterialCost };
}

// ---- Reports ----------------------------------------------------------------------------

/** Adds to the entry of `key`, creating it with `start` the first time; keeps first-met order. */
function tally<T>(entries: Map<string, T>, key: string, start: () => T, add: (entry: T) => void): void {
  let entry = entries.get(key);
  if (!entry) {
    entry = start();
    entries.set(key, entry);
  }
  add(entry);
}


export async function getSalesReport(from: number, to: number): Promise<SalesReport> {
  const { orders, soldItems, menu, lines, rawMaterialCost } = await readCostBasis(from, to);
  const categories = await readCategoryNames(menu.values());

  const grossRevenue = sum(orders, grossOf);
  const netRevenue = sum(orders, netOf);

  const revenueByHour = Array.from({ length: 24 }, (_, hour) => ({ hour, amount: 0, orders: 0 }));
  const modes = new Map<string, { mode: string; amount: number; count: number }>();
  const days = new Map<string, { date: string; amount: number; orders: number }>();
  const types = new Map<string, { type: string; count: number; revenue: number }>();
  let splitCash = 0;
  let splitUpi = 0;
  let splitUnallocated = 0;
  for (const order of orders) {
    const created = new Date(order.createdAt);
    const hour = revenueByHour[created.getHours()];
    hour.amount += netOf(order);
    hour.orders += 1;

    const mode = order.paymentMode || 'UNKNOWN';
    tally(modes, mode, () => ({ mode, amount: 0, count: 0 }), (entry) => {
      entry.amount += grossOf(order);
      entry.count += 1;
    });
    // Cloud rows say "SPLIT_PAYMENT" for the same thing: both feed the split totals.
    if (mode === 'SPLIT' || mode === 'SPLIT_PAYMENT') {
      if (order.splitCashAmount > 0 || order.splitUpiAmount > 0) {
        splitCash += order.splitCashAmount;
        splitUpi += order.splitUpiAmount;
      } else {
        splitUnallocated += grossOf(order);
      }
    }

    const date = localDateText(created);
    tally(days, date, () => ({ date, amount: 0, orders: 0 }), (entry) => {
      entry.amount += netOf(order);
      entry.orders += 1;
    });
    const type = order.orderType || 'DINE_IN';
    tally(types, type, () => ({ type, count: 0, revenue: 0 }), (entry) => {
      entry.count += 1;
      entry.revenue += netOf(order);
    });
  }

  const byCategory = new Map<string, { category: string; amount: number; quantity: number }>();
  for (const item of soldItems) {
    const category = categoryOf(menu.get(text(item, 'menu_item_id')), categories);
    tally(byCategory, category, () => ({ category, amount: 0, quantity: 0 }), (entry) => {
      entry.amount += amount(item, 'price') * amount(item, 'quantity');
      entry.quantity += amount(item, 'quantity');
    });
  }

  return {
    grossRevenue,
    discountTotal: sum(orders, (order) => order.discountAmount),
    netRevenue,
    rawMaterialCost,
    grossProfit: netRevenue - rawMaterialCost,
    gstCollected: sum(orders, (order) => order.gstAmount),
    totalOrders: orders.length,
    avgOrderValue: orders.length === 0 ? 0 : grossRevenue / orders.length,
    revenueByHour,
    revenueByCategory: [...byCategory.values()].sort(byDescending((entry) => entry.amount)),
    paymentModeSplit: [...modes.values()],
    splitCashTotal: round2(splitCash),
    splitUpiTotal: round2(splitUpi),
    splitUnallocatedTotal: round2(splitUnallocated),
    dailyTrend: [...days.values()].sort((a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0)),
    ordersByType: [...types.values()],
    itemCostBreakdown: lines,
  };
}

const figure = (group: SoldGroup): ItemFigure => ({ name: group.name, quantity: group.quantity, revenue: group.revenue });

export async function getItemSalesReport(from: number, to: number): Promise<ItemSalesReport> {
  const orders = await readCountedOrders(from, to);
  const soldItems = await readSoldItems(orders);
  const menu = await resolveMenuItems(soldItems.map((item) => text(item, 'menu_item_id')));
  const orderHours = new Map(orders.map((order) => [order.id, new Date(order.createdAt).getHours()]));
  const groups = [...groupSoldItems(soldItems, menu, orderHours).values()];
  const available = await menuItemCollection.query(Q.where('is_available', true)).fetch();
  const soldKeys = new Set(groups.map((group) => group.key));

  return {
    topByQuantity: [...groups].sort(byDescending((group) => group.quantity)).slice(0, 10).map(figure),
    topByRevenue: [...groups].sort(byDescending((group) => group.revenue)).slice(0, 10).map(figure),
    worstPerformers: [...groups].sort((a, b) => a.quantity - b.quantity).slice(0, 10).map(figure),
    neverOrdered: available.filter((item) => !soldKeys.has(text(item, 'id'))).map((item) => text(item, 'name')),
    peakTimePerItem: groups.map((group) => {
      let peakHour = 0;
      let peakCount = 0;
      let first = true;
      for (const [hour, count] of group.hours) {
        // On a tie the hour recorded first stays.
        if (first || count > peakCount) {
          peakHour = hour;
          peakCount = count;
          first = false;
        }
      }
      return { name: group.name, peakHour, peakCount };
    }),
  };
}

export async function getFoodCostReport(from: number, to: number): Promise<FoodCostReport> {
  const orders = await readCountedOrders(from, to);
  const soldItems = await readSoldItems(orders);
  const stockRows = await readStockRows(from, to, [...CONSUMPTION_TYPES, WASTE_TYPE]);
  // Every active mapping: the ingredient-to-dish index, and the recipes of the dishes sold.
  const mappings = await readMappings((...extra) => consumptionMappingCollection.query(...extra).fetch());

  // Dishes using each ingredient are read by `id`; sold lines may also name a `server_id`.
  const mappedDishIds = distinct(mappings.map((mapping) => text(mapping, 'menu_item_id')));
  const soldIds = soldItems.map((item) => text(item, 'menu_item_id'));
  const menu: MenuIndex = new Map();
  await readMenuItemsById([...mappedDishIds, ...soldIds], menu);
  // The ingredient shares go by `id` only; the `server_id` index is for the sold lines.
  const byId = new Map([...menu.values()].map((item) => [text(item, 'id'), item]));
  await readMenuItemsByServerId(soldIds, menu);
  const categories = await readCategoryNames(new Set(menu.values()));

  const inventory = await readInventoryItems([
    ...stockRows.map((row) => text(row, 'inventory_item_id')),
    ...mappings.map((mapping) => text(mapping, 'inventory_item_id')),
  ]);
  const activeItems = await inventoryCollection.query(Q.where('is_active', true)).fetch();

  const dishesByIngredient = new Map<string, Set<string>>();
  for (const mapping of mappings) {
    const ingredient = text(mapping, 'inventory_item_id');
    if (ingredient === '') continue;
    tally(dishesByIngredient, ingredient, () => new Set<string>(), (dishes) => dishes.add(text(mapping, 'menu_item_id')));
  }

  let consumptionCost = 0;
  let wasteValue = 0;
  const consumed = new Map<string, { name: string; quantity: number; unit: string; cost: number }>();
  const rawCostByCategory = new Map<string, number>();
  for (const row of stockRows) {
    const itemId = text(row, 'inventory_item_id');
    const item = inventory.get(itemId);
    if (!item) continue;
    const cost = stockRowCost(row, item);
    if (text(row, 'transaction_type') === WASTE_TYPE) {
      wasteValue += cost;
      continue;
    }
    consumptionCost += cost;
    tally(consumed, itemId, () => ({ name: text(item, 'name'), quantity: 0, unit: text(item, 'unit'), cost: 0 }), (entry) => {
      entry.quantity += Math.abs(amount(row, 'quantity_delta'));
      entry.cost += cost;
    });
    // An ingredient's cost is shared equally by the dishes whose recipes use it.
    const dishes = dishesByIngredient.get(itemId);
    if (!dishes || dishes.size === 0) {
      rawCostByCategory.set('Unmapped', (rawCostByCategory.get('Unmapped') ?? 0) + cost);
      continue;
    }
    for (const dish of dishes) {
      const category = categoryOf(byId.get(dish), categories);
      rawCostByCategory.set(category, (rawCostByCategory.get(category) ?? 0) + cost / dishes.size);
    }
  }

  const revenueByCategory = new Map<string, number>();
  for (const item of soldItems) {
    const category = categoryOf(menu.get(text(item, 'menu_item_id')), categories);
    revenueByCategory.set(category, (revenueByCategory.get(category) ?? 0) + amount(item, 'price') * amount(item, 'quantity'));
  }

  const groups = groupSoldItems(soldItems, menu);
  const recipeCost = sum(buildItemCostLines(groups, mappings, inventory), (line) => line.totalRawCost);
  const netRevenue = sum(orders, netOf);
  const foodCost = recipeCost > 0 ? recipeCost : consumptionCost;

  return {
    overallFoodCostPercent: netRevenue === 0 ? 0 : (foodCost / netRevenue) * 100,
    byCategoryFoodCost: [...rawCostByCategory.entries()]
      .map(([category, rawCost]) => {
        const revenue = revenueByCategory.get(category) ?? 0;
        return { category, costPercent: revenue === 0 ? 0 : (rawCost / revenue) * 100, rawCost, revenue };
      })
      .sort(byDescending((entry) => entry.rawCost)),
    wasteValue,
    topConsumedRaw: [...consumed.values()].sort(byDescending((entry) => entry.cost)).slice(0, 10),
    lowStockItems: activeItems
      .filter((item) => amount(item, 'current_stock') <= amount(item, 'min_stock_level'))
      .map((item) => {
        const currentStock = amount(item, 'current_stock');
        const minLevel = amount(item, 'min_stock_level');
        const reorder = amount(item, 'reorder_quantity');
        return {
          name: text(item, 'name'),
          currentStock,
          minLevel,
          unit: text(item, 'unit'),
          suggestedOrder: reorder !== 0 ? reorder : Math.max(2 * minLevel - currentStock, 0),
        };
      }),
  };
}

export async function getProfitLossReport(from: number, to: number, manualExpenses: ManualExpense[] = []): Promise<ProfitLossReport> {
  const { orders, lines, rawMaterialCost } = await readCostBasis(from, to);
  const netRevenue = sum(orders, netOf);
  const totalExpenses = rawMaterialCost + sum(manualExpenses, (expense) => amount(expense, 'amount'));
  const profit = netRevenue - totalExpenses;
  return {
    grossSales: sum(orders, (order) => order.subtotal),
    discounts: sum(orders, (order) => order.discountAmount),
    gstCollected: sum(orders, (order) => order.gstAmount),
    netRevenue,
    rawMaterialCost,
    manualExpenses,
    totalExpenses,
    profit,
    profitMargin: netRevenue === 0 ? 0 : (profit / netRevenue) * 100,
    cogsBreakdown: lines,
  };
}

export async function getStaffReport(from: number, to: number): Promise<StaffReport> {
  const orders = await readCountedOrders(from, to);
  const staff = new Map<string, StaffReport['staffPerformance'][number]>();
  for (const order of orders) {
    const staffId = order.staffId || 'unknown';
    tally(
      staff,
      staffId,
      () => ({ staffId, staffName: order.staffName || 'Unknown Staff', orderCount: 0, revenue: 0, discountGiven: 0, avgOrderValue: 0 }),
      (entry) => {
        entry.orderCount += 1;
        entry.revenue += netOf(order);
        entry.discountGiven += order.discountAmount;
      },
    );
  }
  const staffPerformance = [...staff.values()].map((entry) => ({ ...entry, avgOrderValue: entry.revenue / entry.orderCount }));
  return { staffPerformance: staffPerformance.sort(byDescending((entry) => entry.revenue)) };
}
