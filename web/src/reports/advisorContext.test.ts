// The advisor's system message for a small fixture against a golden file, and its fallbacks.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { buildContextText, buildWelcomeFigures, buildWelcomeText, lowRatingsText, type AdvisorSnapshot } from './advisorContext';
import type { SalesReport } from './reportService';

const sales: SalesReport = {
  grossRevenue: 1250.5,
  discountTotal: 50,
  netRevenue: 1200.5,
  rawMaterialCost: 300,
  grossProfit: 900.5,
  gstCollected: 60.25,
  totalOrders: 3,
  avgOrderValue: 400.1667,
  revenueByHour: [],
  revenueByCategory: [{ category: 'Mains', amount: 1000.4, quantity: 5 }],
  paymentModeSplit: [
    { mode: 'CASH', amount: 700.5, count: 2 },
    { mode: 'UPI', amount: 500, count: 1 },
  ],
  splitCashTotal: 0,
  splitUpiTotal: 0,
  splitUnallocatedTotal: 0,
  dailyTrend: [{ date: '2027-05-10', amount: 1200.5, orders: 3 }],
  ordersByType: [{ type: 'DINE_IN', count: 3, revenue: 1200.5 }],
  itemCostBreakdown: [
    { name: 'Dal', quantitySold: 4, sellingPrice: 100, totalRevenue: 400, rawCostPerUnit: 20, totalRawCost: 80, grossProfit: 320, marginPercent: 80 },
    { name: 'Paneer', quantitySold: 2, sellingPrice: 300, totalRevenue: 600, rawCostPerUnit: 110, totalRawCost: 220, grossProfit: 380, marginPercent: 63.333 },
    { name: 'Water', quantitySold: 1, sellingPrice: 0, totalRevenue: 0, rawCostPerUnit: 0, totalRawCost: 0, grossProfit: 0, marginPercent: 0 },
  ],
};

function fixture(overrides: Partial<AdvisorSnapshot> = {}): AdvisorSnapshot {
  return {
    restaurantName: 'Spice Hub',
    now: new Date(2027, 4, 10, 13, 0),
    todaySales: 840.5,
    todayOrders: 2,
    sales,
    profitLoss: {
      grossSales: 1250.5,
      discounts: 50,
      gstCollected: 60.25,
      netRevenue: 1200.5,
      rawMaterialCost: 300,
      manualExpenses: [],
      totalExpenses: 300,
      profit: 900.5,
      profitMargin: 75.01,
      cogsBreakdown: [],
    },
    foodCost: {
      overallFoodCostPercent: 24.99,
      byCategoryFoodCost: [{ category: 'Mains', costPercent: 30, rawCost: 300, revenue: 1000 }],
      wasteValue: 12.5,
      topConsumedRaw: [{ name: 'Paneer', quantity: 0.45, unit: 'kg', cost: 180 }],
      lowStockItems: [],
    },
    items: {
      topByQuantity: [{ name: 'Dal', quantity: 4, revenue: 400 }],
      topByRevenue: [{ name: 'Paneer', quantity: 2, revenue: 600 }],
      worstPerformers: [{ name: 'Water', quantity: 1, revenue: 0 }],
      neverOrdered: [],
      peakTimePerItem: [],
    },
    purchases: { count: 2, total: 1500, received: 1, pending: 1 },
    occupiedTables: 1,
    totalTables: 4,
    menuItemCount: 3,
    inventoryItemCount: 5,
    lowStock: [{ name: 'Paneer', currentStock: 0.5, minStockLevel: 2, unit: '' }],
    customerCount: 7,
    feedback: [
      { food_rating: 5, service_rating: 4, ambiance_rating: 3, comment: 'Great' },
      { service_rating: 1, comment: '' },
    ],
    supplierCount: 2,
    ...overrides,
  };
}

describe('advisor context text', () => {
  it('matches the golden file line for line', () => {
    const golden = readFileSync(resolve(import.meta.dirname, 'advisorContext.golden.txt'), 'utf8').replace(/\n$/, '');
    expect(buildContextText(fixture()).split('\n')).toEqual(golden.split('\n'));
  });

  it('writes the "not available" line directly under each heading whose report failed', () => {
    const text = buildContextText(fixture({ sales: null, profitLoss: null, foodCost: null, items: null }));
    for (const [heading, line] of [
      ['## Monthly Sales Report (May 2027)', '- Monthly sales data not available.'],
      ['## Monthly Profit & Loss Statement (May 2027)', '- Monthly P&L data not available.'],
      ['## Monthly Food Cost Analysis (May 2027)', '- Food cost data not available.'],
      ['## Monthly Item Performance (May 2027)', '- Item sales data not available.'],
      ['## Product Profit Margins', '- Margin data not available.'],
    ]) {
      expect(text).toContain(`${heading}\n${line}\n`);
    }
  });

  it('gives "None" for both margin lines when every sold item earned nothing', () => {
    const zero = { ...sales, itemCostBreakdown: sales.itemCostBreakdown.map((l) => ({ ...l, totalRevenue: 0 })) };
    const text = buildContextText(fixture({ sales: zero }));
    expect(text).toContain('- Highest Profit Margin Items: None\n- Lowest Profit Margin Items: None');
  });

  it('reads "N/A" without feedback and counts a row rated low for service only', () => {
    const text = buildContextText(fixture({ feedback: [] }));
    expect(text).toContain('- Average Customer Rating: N/A / 5.0 stars.');
    expect(text).toContain('  No recent low ratings reported.');
    expect(lowRatingsText([{ food_rating: 4, service_rating: 2, comment: 'Slow' }])).toBe('• Rating: 4/5 | Comments: "Slow"');
    expect(lowRatingsText([{ food_rating: 3, service_rating: 3 }])).toBe('None');
  });

  it('keeps the last three low ratings in the order read', () => {
    const rows = [1, 2, 1, 2].map((food, i) => ({ food_rating: food, comment: `c${i}` }));
    expect(lowRatingsText(rows).split('\n').map((l) => l.slice(-4))).toEqual(['"c1"', '"c2"', '"c3"']);
  });
});

describe('advisor welcome', () => {
  it('writes the month figures, or N/A and the loading line without reports', () => {
    const full = fixture();
    const figures = buildWelcomeFigures(full);
    expect(figures).toMatchObject({ monthlyRevenue: '₹1201', monthlyOrders: '3', rawMaterialCost: '₹300', foodCostPct: '25.0%', averageRating: '2.2' });
    expect(buildWelcomeText(full, figures)).toContain('✅ ₹901 Profit (75.0% margin)');

    const empty = fixture({ sales: null, profitLoss: null, foodCost: null, restaurantName: '' });
    const emptyFigures = buildWelcomeFigures(empty);
    const text = buildWelcomeText(empty, emptyFigures);
    expect(emptyFigures).toMatchObject({ monthlyRevenue: 'N/A', monthlyOrders: 'N/A', profit: 0, profitMargin: 0 });
    expect(text).toContain('**"Tamrix"**');
    expect(text).toContain('| Orders: N/A');
    expect(text).toContain('\nP&L data loading...\n');
  });

  it('writes a loss as a positive amount', () => {
    const s = fixture();
    const loss = fixture({ profitLoss: { ...s.profitLoss!, profit: -120.4, profitMargin: -10 } });
    expect(buildWelcomeText(loss, buildWelcomeFigures(loss))).toContain('❌ ₹120 Loss (-10.0% margin)');
  });
});
