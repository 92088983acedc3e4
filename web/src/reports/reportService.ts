/*
 * Business figures for the dashboard and the reports, read from the local database; never the cloud.
 *
 * The database does the sums, counts and groups: each report asks a few aggregate statements
 * (`reportQueries`) through the data bridge's guarded raw read, over `orders`, `order_items`,
 * `menu_items`, `categories`, `consumption_mappings`, `inventory_items` and `stock_transactions`
 * of the current restaurant, soft-deleted rows left out. The page only puts the answers together:
 * first-met orders, sorting, the shares of a shared ingredient and the rounding of the split
 * totals. Gives the sales, item sales, food-cost, profit-and-loss and staff reports of a window of
 * two epoch-ms instants (both included), counting the PAID and BILLED orders created in it.
 * Results are cached for five minutes and dropped one second after any database write; the order
 * service also empties the cache after its writes (`clearReportCache`). A failing read rejects the
 * report with the bridge's error and caches nothing.
 */
import { clearReportCache, runningRead, sharedRead, reportCacheClearCount, reportCacheKey } from './reportCache';
import {
  availableMenuSql,
  dayText,
  ingredientDishesSql,
  lowStockSql,
  num,
  ordersSummarySql,
  ordersTotalsSql,
  select,
  soldGroupsSql,
  staffSql,
  stockByItemSql,
  stockCostSql,
  str,
  type SqlRow,
} from './reportQueries';
import { getBusinessDayRange, getReportDateRange } from './reportWindows';

export { clearReportCache, reportCacheClearCount, getBusinessDayRange, getReportDateRange };
export type { ReportPeriod, ReportWindow } from './reportWindows';

// ---- Records ----------------------------------------------------------------------------

export interface ReportOrder {
  id: string;
  createdAt: number;
  status: string;
  subtotal: number;
  gstAmount: number;
  discountAmount: number;
  totalAmount: number;
  paymentMode: string;
  orderType: string;
  staffId: string;
  staffName: string;
  splitCashAmount: number;
  splitUpiAmount: number;
  /** The order a second payment duplicates ("" for any other order): its lines are not sold again. */
  duplicateOf: string;
}

export interface ItemCostLine {
  name: string;
  quantitySold: number;
  sellingPrice: number;
  totalRevenue: number;
  rawCostPerUnit: number;
  totalRawCost: number;
  grossProfit: number;
  marginPercent: number;
}

export interface SalesReport {
  grossRevenue: number;
  discountTotal: number;
  netRevenue: number;
  rawMaterialCost: number;
  grossProfit: number;
  gstCollected: number;
  totalOrders: number;
  avgOrderValue: number;
  revenueByHour: Array<{ hour: number; amount: number; orders: number }>;
  revenueByCategory: Array<{ category: string; amount: number; quantity: number }>;
  paymentModeSplit: Array<{ mode: string; amount: number; count: number }>;
  splitCashTotal: number;
  splitUpiTotal: number;
  splitUnallocatedTotal: number;
  dailyTrend: Array<{ date: string; amount: number; orders: number }>;
  ordersByType: Array<{ type: string; count: number; revenue: number }>;
  itemCostBreakdown: ItemCostLine[];
}

export interface ItemFigure {
  name: string;
  quantity: number;
  revenue: number;
}

export interface ItemSalesReport {
  topByQuantity: ItemFigure[];
  topByRevenue: ItemFigure[];
  worstPerformers: ItemFigure[];
  neverOrdered: string[];
  peakTimePerItem: Array<{ name: string; peakHour: number; peakCount: number }>;
}

export interface FoodCostReport {
  overallFoodCostPercent: number;
  byCategoryFoodCost: Array<{ category: string; costPercent: number; rawCost: number; revenue: number }>;
  wasteValue: number;
  topConsumedRaw: Array<{ name: string; quantity: number; unit: string; cost: number }>;
  lowStockItems: Array<{ name: string; currentStock: number; minLevel: number; unit: string; suggestedOrder: number }>;
}

/** An expense as the profit-and-loss statement takes it: only `amount` is read. */
export interface ManualExpense {
  amount: number;
  [field: string]: unknown;
}

export interface ProfitLossReport {
  grossSales: number;
  discounts: number;
  gstCollected: number;
  netRevenue: number;
  rawMaterialCost: number;
  manualExpenses: ManualExpense[];
  totalExpenses: number;
  profit: number;
  profitMargin: number;
  cogsBreakdown: ItemCostLine[];
}

export interface StaffReport {
  staffPerformance: Array<{
    staffId: string;
    staffName: string;
    orderCount: number;
    revenue: number;
    discountGiven: number;
    avgOrderValue: number;
  }>;
}

// ---- Answers ------------------------------------------------------------------------------

interface ReportWindowArgs {
  from: number;
  to: number;
}

/** Round half up to 2 decimals. */
const round2 = (value: number) => Math.round(value * 100) / 100;

const sum = <T>(list: T[], of: (entry: T) => number) => list.reduce((total, entry) => total + of(entry), 0);

/** Descending by `of`; `Array.prototype.sort` is stable, so ties keep the order first met. */
const byDescending = <T>(of: (entry: T) => number) => (a: T, b: T) => of(b) - of(a);

/** Adds to the entry of `key`, creating it with `start` the first time; keeps first-met order. */
function tally<T>(entries: Map<string, T>, key: string, start: () => T, add: (entry: T) => void): void {
  let entry = entries.get(key);
  if (!entry) {
    entry = start();
    entries.set(key, entry);
  }
  add(entry);
}

/** Recipe reads fall back to every recipe line when the `is_active` condition cannot be read. */
async function withRecipeFallback(read: (activeOnly: boolean) => Promise<SqlRow[]>): Promise<SqlRow[]> {
  try {
    return await read(true);
  } catch {
    return read(false);
  }
}

/**
 * A piece of figures several reports share: reports asked together for one window (the reports
 * area on a new period) wait for the same read instead of each asking the database.
 */
function piece<T>(kind: string, window: ReportWindowArgs, read: () => Promise<T>): Promise<T> {
  return sharedRead(reportCacheKey(`piece_${kind}`, window.from, window.to), read);
}

interface OrdersTotals {
  count: number;
  gross: number;
  net: number;
  discount: number;
  gst: number;
  subtotal: number;
}

const totalsOf = (row: SqlRow): OrdersTotals => ({
  count: num(row.n),
  gross: num(row.a),
  net: num(row.b),
  discount: num(row.c),
  gst: num(row.d),
  subtotal: num(row.e),
});

/** The counted orders' count and sums, for the reports that need no groups of orders. */
function readOrdersTotals(window: ReportWindowArgs): Promise<OrdersTotals> {
  return runningSummary(window) ?? piece('order_totals', window, async () => totalsOf((await select(ordersTotalsSql(), window))[0] ?? {}));
}

interface OrdersSummary extends OrdersTotals {
  hours: SalesReport['revenueByHour'];
  days: SalesReport['dailyTrend'];
  modes: SalesReport['paymentModeSplit'];
  types: SalesReport['ordersByType'];
  splitCash: number;
  splitUpi: number;
  splitUnallocated: number;
  /** Per staff id, first met first: the rows `staffSql` answers. */
  staff: SqlRow[];
}

const byFirstMet = (a: SqlRow, b: SqlRow) => num(a.first_at) - num(b.first_at);

/** The counted orders' sums; "SPLIT" and the cloud's "SPLIT_PAYMENT" both feed the split totals. */
function readOrdersSummary(window: ReportWindowArgs): Promise<OrdersSummary> {
  return piece('orders', window, () => queryOrdersSummary(window));
}

/**
 * The summary already being read for the window (the sales report asked with the others): its
 * totals and staff rows are what the other reports would ask again, so they wait for it instead.
 */
function runningSummary(window: ReportWindowArgs): Promise<OrdersSummary> | undefined {
  return runningRead<OrdersSummary>(reportCacheKey('piece_orders', window.from, window.to));
}

async function queryOrdersSummary(window: ReportWindowArgs): Promise<OrdersSummary> {
  const rows = await select(ordersSummarySql(window.from, window.to), window);
  const of = (kind: string) => rows.filter((row) => row.kind === kind);
  const total = of('total')[0] ?? {};
  const hours = Array.from({ length: 24 }, (_, hour) => ({ hour, amount: 0, orders: 0 }));
  for (const row of of('hour')) {
    const entry = hours[num(row.k)];
    if (entry) Object.assign(entry, { amount: num(row.a), orders: num(row.n) });
  }
  const modes = of('mode').sort(byFirstMet);
  return {
    ...totalsOf(total),
    hours,
    days: of('day')
      .sort((a, b) => num(a.k) - num(b.k))
      .map((row) => ({ date: dayText(num(row.k)), amount: num(row.a), orders: num(row.n) })),
    modes: modes.map((row) => ({ mode: str(row.k), amount: num(row.a), count: num(row.n) })),
    types: of('type')
      .sort(byFirstMet)
      .map((row) => ({ type: str(row.k), count: num(row.n), revenue: num(row.a) })),
    splitCash: sum(modes, (row) => num(row.b)),
    splitUpi: sum(modes, (row) => num(row.c)),
    splitUnallocated: sum(modes, (row) => num(row.d)),
    staff: of('staff')
      .sort(byFirstMet)
      .map((row) => ({ staff: row.k, first_at: row.first_at, staff_name: row.name, n: row.n, revenue: row.a, discount: row.b })),
  };
}

interface SoldGroup {
  key: string;
  name: string;
  price: number;
  quantity: number;
  revenue: number;
  category: string;
  /** Recipe cost of one unit; quantities consumed are taken as stored, without unit conversion. */
  unitCost: number;
  /** Quantity by local hour of the order, in the order the hours were first recorded. */
  hours: Map<number, number>;
}

/** The sold lines grouped by menu item, in the order the items were first met. */
function readSoldGroups(window: ReportWindowArgs): Promise<SoldGroup[]> {
  return piece('sold', window, () => querySoldGroups(window));
}

async function querySoldGroups(window: ReportWindowArgs): Promise<SoldGroup[]> {
  const rows = await withRecipeFallback((activeOnly) => select(soldGroupsSql(window.from, window.to, activeOnly), window));
  const groups = new Map<string, SoldGroup>();
  // Rows come by their first line; a key's first row carries the first name and price met.
  for (const row of rows) {
    const key = str(row.k);
    tally(
      groups,
      key,
      () => ({ key, name: str(row.n), price: num(row.p), quantity: 0, revenue: 0, category: str(row.c), unitCost: num(row.u), hours: new Map() }),
      (group) => {
        group.quantity += num(row.q);
        group.revenue += num(row.r);
        group.hours.set(num(row.h), (group.hours.get(num(row.h)) ?? 0) + num(row.q));
      },
    );
  }
  return [...groups.values()];
}

function buildItemCostLines(groups: SoldGroup[]): ItemCostLine[] {
  const lines = groups.map((group): ItemCostLine => {
    const totalRawCost = group.unitCost * group.quantity;
    const grossProfit = group.revenue - totalRawCost;
    return {
      name: group.name,
      quantitySold: group.quantity,
      sellingPrice: group.price,
      totalRevenue: group.revenue,
      rawCostPerUnit: group.unitCost,
      totalRawCost,
      grossProfit,
      marginPercent: group.revenue === 0 ? 0 : (grossProfit / group.revenue) * 100,
    };
  });
  return lines.sort(byDescending((line) => line.totalRevenue));
}

/** Revenue and quantity by category name, in the order the categories were first met. */
function categoryTotals(groups: SoldGroup[]): Map<string, { category: string; amount: number; quantity: number }> {
  const totals = new Map<string, { category: string; amount: number; quantity: number }>();
  for (const group of groups) {
    tally(totals, group.category, () => ({ category: group.category, amount: 0, quantity: 0 }), (entry) => {
      entry.amount += group.revenue;
      entry.quantity += group.quantity;
    });
  }
  return totals;
}

function readStockCost(window: ReportWindowArgs): Promise<number> {
  return piece('stock_cost', window, async () => {
    const [row] = await select(stockCostSql(), window);
    return num(row?.cost);
  });
}

/**
 * The sold groups and raw-material cost, with the order figures the report reads. The raw-material
 * cost is the recipe cost total when above 0, else the cost of the window's consumption stock rows.
 * That stock sum is asked after the reads of the reports asked in the same turn, and waited for
 * only when the recipes cost nothing: on a usual day its answer is not needed, and the reports
 * asked with this one need not wait behind it on the core's one connection.
 */
async function readCostBasis<S>(window: ReportWindowArgs, readOrders: (window: ReportWindowArgs) => Promise<S>) {
  const stockCost = Promise.resolve().then(() => readStockCost(window));
  // Not waited for when the recipes give the cost; its failure then concerns no figure.
  stockCost.catch(() => {});
  const [summary, groups] = await Promise.all([readOrders(window), readSoldGroups(window)]);
  const lines = buildItemCostLines(groups);
  const recipeCost = sum(lines, (line) => line.totalRawCost);
  return { summary, groups, lines, rawMaterialCost: recipeCost > 0 ? recipeCost : await stockCost };
}

// ---- Reports ----------------------------------------------------------------------------

const cached = <T>(key: string, compute: () => Promise<T>): Promise<T> => sharedRead(key, compute, true);

async function getSalesReport(from: number, to: number): Promise<SalesReport> {
  return cached(reportCacheKey('sales', from, to), async () => {
    const { summary, groups, lines, rawMaterialCost } = await readCostBasis({ from, to }, readOrdersSummary);
    return {
      grossRevenue: summary.gross,
      discountTotal: summary.discount,
      netRevenue: summary.net,
      rawMaterialCost,
      grossProfit: summary.net - rawMaterialCost,
      gstCollected: summary.gst,
      totalOrders: summary.count,
      avgOrderValue: summary.count === 0 ? 0 : summary.gross / summary.count,
      revenueByHour: summary.hours,
      revenueByCategory: [...categoryTotals(groups).values()].sort(byDescending((entry) => entry.amount)),
      paymentModeSplit: summary.modes,
      splitCashTotal: round2(summary.splitCash),
      splitUpiTotal: round2(summary.splitUpi),
      splitUnallocatedTotal: round2(summary.splitUnallocated),
      dailyTrend: summary.days,
      ordersByType: summary.types,
      itemCostBreakdown: lines,
    };
  });
}

const figure = (group: SoldGroup): ItemFigure => ({ name: group.name, quantity: group.quantity, revenue: group.revenue });

async function getItemSalesReport(from: number, to: number): Promise<ItemSalesReport> {
  return cached(reportCacheKey('item_sales', from, to), async () => {
    const [groups, available] = await Promise.all([readSoldGroups({ from, to }), select(availableMenuSql())]);
    const soldKeys = new Set(groups.map((group) => group.key));
    return {
      topByQuantity: [...groups].sort(byDescending((group) => group.quantity)).slice(0, 10).map(figure),
      topByRevenue: [...groups].sort(byDescending((group) => group.revenue)).slice(0, 10).map(figure),
      worstPerformers: [...groups].sort((a, b) => a.quantity - b.quantity).slice(0, 10).map(figure),
      neverOrdered: available.filter((item) => !soldKeys.has(str(item.id))).map((item) => str(item.name)),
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
  });
}

async function getFoodCostReport(from: number, to: number): Promise<FoodCostReport> {
  return cached(reportCacheKey('food_cost', from, to), async () => {
    const window = { from, to };
    const [summary, groups, stockItems, recipeLines, lowStock] = await Promise.all([
      readOrdersTotals(window),
      readSoldGroups(window),
      select(stockByItemSql(), window),
      withRecipeFallback((activeOnly) => select(ingredientDishesSql(activeOnly))),
      select(lowStockSql()),
    ]);

    // Each ingredient's dishes (each once, in recipe order) with the dish's category.
    const dishesByIngredient = new Map<string, Map<string, string>>();
    for (const line of recipeLines) {
      tally(dishesByIngredient, str(line.item_id), () => new Map<string, string>(), (dishes) => {
        if (!dishes.has(str(line.dish))) dishes.set(str(line.dish), str(line.category));
      });
    }

    // Ingredients by their first consumption row; waste-only ones carry no consumption.
    const consumedItems = stockItems.filter((row) => num(row.consumption_rows) > 0);
    const rawCostByCategory = new Map<string, number>();
    for (const row of consumedItems) {
      const cost = num(row.cost);
      // An ingredient's cost is shared equally by the dishes whose recipes use it.
      const dishes = dishesByIngredient.get(str(row.item_id));
      if (!dishes || dishes.size === 0) {
        rawCostByCategory.set('Unmapped', (rawCostByCategory.get('Unmapped') ?? 0) + cost);
        continue;
      }
      for (const category of dishes.values()) {
        rawCostByCategory.set(category, (rawCostByCategory.get(category) ?? 0) + cost / dishes.size);
      }
    }

    const revenueByCategory = categoryTotals(groups);
    const recipeCost = sum(buildItemCostLines(groups), (line) => line.totalRawCost);
    const consumptionCost = sum(consumedItems, (row) => num(row.cost));
    const foodCost = recipeCost > 0 ? recipeCost : consumptionCost;

    return {
      overallFoodCostPercent: summary.net === 0 ? 0 : (foodCost / summary.net) * 100,
      byCategoryFoodCost: [...rawCostByCategory.entries()]
        .map(([category, rawCost]) => {
          const revenue = revenueByCategory.get(category)?.amount ?? 0;
          return { category, costPercent: revenue === 0 ? 0 : (rawCost / revenue) * 100, rawCost, revenue };
        })
        .sort(byDescending((entry) => entry.rawCost)),
      wasteValue: sum(stockItems, (row) => num(row.waste)),
      topConsumedRaw: consumedItems
        .map((row) => ({ name: str(row.name), quantity: num(row.quantity), unit: str(row.unit), cost: num(row.cost) }))
        .sort(byDescending((entry) => entry.cost))
        .slice(0, 10),
      lowStockItems: lowStock.map((item) => {
        const currentStock = num(item.current_stock);
        const minLevel = num(item.min_level);
        const reorder = num(item.reorder);
        return {
          name: str(item.name),
          currentStock,
          minLevel,
          unit: str(item.unit),
          suggestedOrder: reorder !== 0 ? reorder : Math.max(2 * minLevel - currentStock, 0),
        };
      }),
    };
  });
}

async function getProfitLossReport(from: number, to: number, manualExpenses: ManualExpense[] = []): Promise<ProfitLossReport> {
  return cached(reportCacheKey('pl', from, to, JSON.stringify(manualExpenses)), async () => {
    const { summary, lines, rawMaterialCost } = await readCostBasis({ from, to }, readOrdersTotals);
    const totalExpenses = rawMaterialCost + sum(manualExpenses, (expense) => num(expense.amount));
    const profit = summary.net - totalExpenses;
    return {
      grossSales: summary.subtotal,
      discounts: summary.discount,
      gstCollected: summary.gst,
      netRevenue: summary.net,
      rawMaterialCost,
      manualExpenses,
      totalExpenses,
      profit,
      profitMargin: summary.net === 0 ? 0 : (profit / summary.net) * 100,
      cogsBreakdown: lines,
    };
  });
}

async function getStaffReport(from: number, to: number): Promise<StaffReport> {
  return cached(reportCacheKey('staff', from, to), async () => {
    const summary = runningSummary({ from, to });
    const rows = summary ? (await summary).staff : await select(staffSql(from, to), { from, to });
    const staffPerformance = rows.map((row) => {
      const orderCount = num(row.n);
      const revenue = num(row.revenue);
      return {
        staffId: str(row.staff),
        staffName: str(row.staff_name) || 'Unknown Staff',
        orderCount,
        revenue,
        discountGiven: num(row.discount),
        avgOrderValue: revenue / orderCount,
      };
    });
    return { staffPerformance: staffPerformance.sort(byDescending((entry) => entry.revenue)) };
  });
}

export const reportService = {
  getSalesReport,
  getItemSalesReport,
  getFoodCostReport,
  getProfitLossReport,
  getStaffReport,
  clearCache: clearReportCache,
  reportCacheClearCount,
  getReportDateRange,
  getBusinessDayRange,
};

export default reportService;
