/*
 * The advisor's snapshot of the terminal's data written as the model's system message, plus the
 * welcome message and the figures of the welcome card. Pure: the screen's loader gathers the data.
 */
import type { FoodCostReport, ItemSalesReport, ProfitLossReport, SalesReport } from './reportService';

export interface FeedbackRow {
  food_rating?: unknown;
  service_rating?: unknown;
  ambiance_rating?: unknown;
  comment?: unknown;
}

export interface LowStockLine {
  name: string;
  currentStock: number;
  minStockLevel: number;
  unit: string;
}

export interface AdvisorSnapshot {
  restaurantName: string;
  now: Date;
  todaySales: number;
  todayOrders: number;
  sales: SalesReport | null;
  profitLoss: ProfitLossReport | null;
  foodCost: FoodCostReport | null;
  items: ItemSalesReport | null;
  purchases: { count: number; total: number; received: number; pending: number };
  occupiedTables: number;
  totalTables: number;
  menuItemCount: number;
  /** Every active stock item, low or not. */
  inventoryItemCount: number;
  lowStock: LowStockLine[];
  customerCount: number;
  feedback: FeedbackRow[];
  supplierCount: number;
}

export interface WelcomeFigures {
  todaySales: number;
  todayOrders: number;
  lowStockCount: number;
  monthlyRevenue: string;
  monthlyOrders: string;
  rawMaterialCost: string;
  foodCostPct: string;
  profit: number;
  profitMargin: number;
  averageRating: string;
  totalCustomers: number;
}

const dp2 = (n: number) => n.toFixed(2);
const dp1 = (n: number) => n.toFixed(1);
const dp0 = (n: number) => n.toFixed(0);

function rating(value: unknown, missing: number): number {
  if (value === null || value === undefined || value === '') return missing;
  const n = Number(value);
  return Number.isFinite(n) ? n : missing;
}

export function averageRatingText(feedback: FeedbackRow[]): string {
  if (feedback.length === 0) return 'N/A';
  const sum = feedback.reduce(
    (total, row) => total + (rating(row.food_rating, 0) + rating(row.service_rating, 0) + rating(row.ambiance_rating, 0)) / 3,
    0,
  );
  return dp1(sum / feedback.length);
}

/** The last three rows rated 2 or less for food or service; a missing food rating shows as "-". */
export function lowRatingsText(feedback: FeedbackRow[]): string {
  const low = feedback.filter((row) => rating(row.food_rating, 5) <= 2 || rating(row.service_rating, 5) <= 2);
  if (low.length === 0) return 'None';
  return low
    .slice(-3)
    .map((row) => {
      const food = row.food_rating === null || row.food_rating === undefined || row.food_rating === '' ? '-' : String(row.food_rating);
      const comment = typeof row.comment === 'string' && row.comment !== '' ? row.comment : 'No comment';
      return `• Rating: ${food}/5 | Comments: "${comment}"`;
    })
    .join('\n');
}

export function lowStockText(lowStock: LowStockLine[]): string {
  if (lowStock.length === 0) return 'None';
  return lowStock
    .slice(0, 8)
    .map((item) => `${item.name} (Qty: ${item.currentStock} ${item.unit || 'units'}, Min: ${item.minStockLevel})`)
    .join(', ');
}

export function monthLabel(at: Date): string {
  return at.toLocaleDateString(undefined, { month: 'long', year: 'numeric' });
}

function salesSection(sales: SalesReport | null): string {
  if (!sales) return '- Monthly sales data not available.';
  return [
    '',
    `- Gross Revenue (This Month): ₹${dp2(sales.grossRevenue)}`,
    `- Total Discounts Given: ₹${dp2(sales.discountTotal)}`,
    `- GST Collected: ₹${dp2(sales.gstCollected)}`,
    `- Net Revenue: ₹${dp2(sales.netRevenue)}`,
    `- Total Orders: ${sales.totalOrders}`,
    `- Average Order Value: ₹${dp2(sales.avgOrderValue)}`,
    `- Payment Modes: ${sales.paymentModeSplit.map((p) => `${p.mode}: ₹${dp0(p.amount)} (${p.count} txns)`).join(', ')}`,
    `- Order Types: ${sales.ordersByType.map((t) => `${t.type}: ${t.count} orders, ₹${dp0(t.revenue)}`).join(', ')}`,
    `- Daily Revenue Trend (last 7 days): ${sales.dailyTrend
      .slice(-7)
      .map((d) => `${d.date}: ₹${dp0(d.amount)}/${d.orders} orders`)
      .join(' | ')}`,
    `- Top Revenue Categories: ${sales.revenueByCategory
      .slice(0, 5)
      .map((c) => `${c.category}: ₹${dp0(c.amount)} (${c.quantity} items)`)
      .join(', ')}`,
  ].join('\n');
}

function profitLossSection(pl: ProfitLossReport | null): string {
  if (!pl) return '- Monthly P&L data not available.';
  return [
    '',
    `- Gross Sales: ₹${dp2(pl.grossSales)}`,
    `- Discounts: ₹${dp2(pl.discounts)}`,
    `- Net Revenue: ₹${dp2(pl.netRevenue)}`,
    `- Raw Material Cost (Consumption-based): ₹${dp2(pl.rawMaterialCost)}`,
    `- Total Expenses: ₹${dp2(pl.totalExpenses)}`,
    `- NET PROFIT/LOSS: ₹${dp2(pl.profit)} (${pl.profit >= 0 ? 'PROFIT' : 'LOSS'})`,
    `- Profit Margin: ${dp1(pl.profitMargin)}%`,
  ].join('\n');
}

function foodCostSection(fc: FoodCostReport | null): string {
  if (!fc) return '- Food cost data not available.';
  return [
    '',
    `- Overall Food Cost %: ${dp1(fc.overallFoodCostPercent)}%`,
    `- Waste Value: ₹${dp2(fc.wasteValue)}`,
    `- Top Consumed Raw Materials: ${fc.topConsumedRaw
      .slice(0, 5)
      .map((r) => `${r.name}: ${dp1(r.quantity)} ${r.unit} (₹${dp0(r.cost)})`)
      .join(', ')}`,
    `- Category-wise Food Cost: ${fc.byCategoryFoodCost
      .slice(0, 5)
      .map((c) => `${c.category}: ${dp1(c.costPercent)}% (Raw: ₹${dp0(c.rawCost)}, Rev: ₹${dp0(c.revenue)})`)
      .join(', ')}`,
  ].join('\n');
}

function itemSection(items: ItemSalesReport | null): string {
  if (!items) return '- Item sales data not available.';
  const never = items.neverOrdered.slice(0, 10);
  return [
    '',
    `- Top 5 Items by Quantity: ${items.topByQuantity.slice(0, 5).map((i) => `${i.name} (×${i.quantity}, ₹${dp0(i.revenue)})`).join(', ')}`,
    `- Top 5 Items by Revenue: ${items.topByRevenue.slice(0, 5).map((i) => `${i.name} (₹${dp0(i.revenue)}, ×${i.quantity})`).join(', ')}`,
    `- Worst Performers: ${items.worstPerformers.slice(0, 5).map((i) => `${i.name} (×${i.quantity})`).join(', ')}`,
    `- Never Ordered Items: ${never.length > 0 ? never.join(', ') : 'None'}`,
  ].join('\n');
}

function marginSection(sales: SalesReport | null): string {
  if (!sales) return '- Margin data not available.';
  const lines = [...sales.itemCostBreakdown]
    .sort((a, b) => b.marginPercent - a.marginPercent)
    .filter((line) => line.totalRevenue > 0);
  const describe = (list: typeof lines) =>
    list.length === 0
      ? 'None'
      : list.map((l) => `${l.name} (${dp1(l.marginPercent)}% margin, Cost: ₹${dp0(l.totalRawCost / l.quantitySold)})`).join(', ');
  return [
    '',
    `- Highest Profit Margin Items: ${describe(lines.slice(0, 5))}`,
    `- Lowest Profit Margin Items: ${describe(lines.slice(-5))}`,
  ].join('\n');
}

function purchaseSection(p: AdvisorSnapshot['purchases']): string {
  return [
    '',
    `- Total Purchase Orders This Month: ${p.count}`,
    `- Total Raw Material Purchases: ₹${dp2(p.total)}`,
    `- Received POs: ${p.received} | Pending POs: ${p.pending}`,
  ].join('\n');
}

export function buildContextText(s: AdvisorSnapshot): string {
  const name = s.restaurantName || 'Tamrix Restaurant';
  const month = monthLabel(s.now);
  const lowRatings = lowRatingsText(s.feedback);
  const lines = [
    `You are a strict, professional AI Chartered Accountant (CA) and Business Advisor for the restaurant "${name}".`,
    'Here is the COMPLETE real-time, live operational data retrieved dynamically from the local SQLite database:',
    '',
    `## Today's Operations (${s.now.toLocaleDateString()})`,
    `- Total Revenue Generated Today: ₹${s.todaySales}`,
    `- Total Active Orders: ${s.todayOrders}`,
    `- Average Order Value: ₹${s.todayOrders > 0 ? dp2(s.todaySales / s.todayOrders) : 0}`,
    `- Active Seat Occupancy: ${s.occupiedTables} tables currently occupied out of ${s.totalTables} tables.`,
    '',
    `## Monthly Sales Report (${month})`,
    salesSection(s.sales),
    '',
    `## Monthly Profit & Loss Statement (${month})`,
    profitLossSection(s.profitLoss),
    '',
    `## Monthly Food Cost Analysis (${month})`,
    foodCostSection(s.foodCost),
    '',
    `## Monthly Item Performance (${month})`,
    itemSection(s.items),
    '',
    '## Product Profit Margins',
    marginSection(s.sales),
    '',
    `## Raw Material Purchases (${month})`,
    purchaseSection(s.purchases),
    '',
    '## Current Inventory & Kitchen Status',
    `- Total Catalogued Menu Items: ${s.menuItemCount} active dishes.`,
    `- Total Inventory Items Tracked: ${s.inventoryItemCount}`,
    `- Critical Low-Stock Alerts: ${s.lowStock.length} ingredients running low.`,
    s.lowStock.length > 0
      ? `  Alert Items: ${lowStockText(s.lowStock)}`
      : '  All key kitchen raw materials are healthy and fully stocked.',
    '',
    '## Customers, Reviews & Vendors',
    `- Total Registered CRM Customers: ${s.customerCount} customers.`,
    `- Average Customer Rating: ${averageRatingText(s.feedback)} / 5.0 stars.`,
    lowRatings === 'None'
      ? '  No recent low ratings reported.'
      : `  Recent Low Ratings requiring immediate attention:\n${lowRatings}`,
    `- Registered Raw Material Suppliers: ${s.supplierCount} active vendors.`,
    '',
    'CRITICAL RULES YOU MUST FOLLOW:',
    '1. You are a CA/Business Advisor. NEVER write code (Python, JS, etc.). If asked for code, refuse firmly and state your role.',
    '2. Keep your answers EXTREMELY short, punchy, and to the point (2-3 short paragraphs max). NO long essays.',
    '3. ONLY answer questions related to restaurant business, accounting, margins, sales, inventory, and operations. Refuse unrelated queries.',
    '4. When asked about product margins or profitability, explicitly use the "Product Profit Margins" data provided above.',
    '5. Speak concisely in a helpful Hinglish tone (Hindi mixed with English words).',
    '6. Support your points with emojis and clean markdown formatting. NEVER hallucinate metrics; use ONLY the live data above.',
  ];
  return lines.join('\n');
}

export function buildWelcomeFigures(s: AdvisorSnapshot): WelcomeFigures {
  return {
    todaySales: s.todaySales,
    todayOrders: s.todayOrders,
    lowStockCount: s.lowStock.length,
    monthlyRevenue: s.sales ? `₹${dp0(s.sales.netRevenue)}` : 'N/A',
    monthlyOrders: s.sales ? String(s.sales.totalOrders) : 'N/A',
    rawMaterialCost: s.profitLoss ? `₹${dp0(s.profitLoss.rawMaterialCost)}` : 'N/A',
    foodCostPct: s.foodCost ? `${dp1(s.foodCost.overallFoodCostPercent)}%` : 'N/A',
    profit: s.profitLoss?.profit ?? 0,
    profitMargin: s.profitLoss?.profitMargin ?? 0,
    averageRating: averageRatingText(s.feedback),
    totalCustomers: s.customerCount,
  };
}

export function buildWelcomeText(s: AdvisorSnapshot, figures: WelcomeFigures): string {
  const shortName = s.restaurantName || 'Tamrix';
  const monthOrders = s.sales && s.sales.totalOrders !== 0 ? String(s.sales.totalOrders) : 'N/A';
  let profitLine = 'P&L data loading...';
  if (s.profitLoss) {
    const { profit, profitMargin } = s.profitLoss;
    profitLine =
      profit >= 0
        ? `✅ ₹${dp0(profit)} Profit (${dp1(profitMargin)}% margin)`
        : `❌ ₹${dp0(-profit)} Loss (${dp1(profitMargin)}% margin)`;
  }
  return [
    `Namaste! 🙏 Mein aapka AI Business Advisor hoon. Mene aapke restaurant **"${shortName}"** ka **complete monthly + daily data** analyze kar liya hai:`,
    '',
    `📊 **Today:** ₹${s.todaySales} Sales | ${s.todayOrders} Orders | ${s.lowStock.length} Low Stock Alert(s)`,
    '',
    `📅 **${monthLabel(s.now)} Summary:**`,
    `💰 Monthly Revenue: **${figures.monthlyRevenue}** | Orders: ${monthOrders}`,
    `🥩 Raw Material Cost: **${figures.rawMaterialCost}** | Food Cost: ${figures.foodCostPct}`,
    profitLine,
    `⭐ Customer Rating: ${figures.averageRating}/5.0 (${s.customerCount} Members)`,
    '',
    'Mujhse kuch bhi puchiye — monthly sales breakdown, raw material analysis, profit/loss details, category-wise performance, ya koi bhi business strategy!',
  ].join('\n');
}
