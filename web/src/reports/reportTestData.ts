// Small hand-checked reports for the reports area's tests.
import type { FoodCostReport, ItemSalesReport, ProfitLossReport, SalesReport, StaffReport } from './reportService';

export function sampleSalesReport(overrides: Partial<SalesReport> = {}): SalesReport {
  return {
    grossRevenue: 1250.5,
    discountTotal: 50,
    netRevenue: 1200.5,
    rawMaterialCost: 300,
    grossProfit: 900.5,
    gstCollected: 60.125,
    totalOrders: 4,
    avgOrderValue: 300.125,
    revenueByHour: Array.from({ length: 24 }, (_, hour) => ({ hour, amount: hour === 13 ? 800 : 0, orders: 0 })),
    revenueByCategory: [{ category: 'Mains', amount: 1000, quantity: 7 }],
    paymentModeSplit: [
      { mode: 'cash', amount: 400, count: 1 },
      { mode: 'SPLIT', amount: 500, count: 1 },
      { mode: 'SPLIT_PAYMENT', amount: 90, count: 1 },
      { mode: 'PhonePe', amount: 100, count: 1 },
      { mode: 'BITCOIN', amount: 77, count: 1 },
    ],
    splitCashTotal: 300,
    splitUpiTotal: 200,
    splitUnallocatedTotal: 90,
    dailyTrend: [{ date: '2026-03-10', amount: 1250.5, orders: 4 }],
    ordersByType: [{ type: 'DINE_IN', count: 4, revenue: 1250.5 }],
    itemCostBreakdown: [
      { name: '=HYPERLINK("x")', quantitySold: 2, sellingPrice: 100, totalRevenue: 200, rawCostPerUnit: 0, totalRawCost: 0, grossProfit: 200, marginPercent: 100 },
    ],
    ...overrides,
  };
}

export function sampleItemReport(): ItemSalesReport {
  return {
    topByQuantity: [{ name: 'Tea', quantity: 5, revenue: 100 }],
    topByRevenue: [{ name: 'Paneer', quantity: 2, revenue: 400.456 }],
    worstPerformers: [{ name: 'Dal', quantity: 1, revenue: 80 }],
    neverOrdered: ['Soup'],
    peakTimePerItem: [{ name: 'Tea', peakHour: 0, peakCount: 3 }],
  };
}

export function sampleFoodCostReport(): FoodCostReport {
  return {
    overallFoodCostPercent: 32.456,
    byCategoryFoodCost: [{ category: 'Mains', costPercent: 25, rawCost: 250, revenue: 1000 }],
    wasteValue: 12.5,
    topConsumedRaw: [{ name: 'Paneer', quantity: 1.255, unit: 'kg', cost: 250 }],
    lowStockItems: [{ name: 'Milk', currentStock: 1, minLevel: 5, unit: 'l', suggestedOrder: 9.333 }],
  };
}

export function samplePlReport(): ProfitLossReport {
  return {
    grossSales: 1000,
    discounts: 100,
    gstCollected: 45,
    netRevenue: 945,
    rawMaterialCost: 300,
    manualExpenses: [{ amount: 200, label: 'Rent' }],
    totalExpenses: 500,
    profit: 445,
    profitMargin: 47.089,
    cogsBreakdown: [],
  };
}

export function sampleStaffReport(): StaffReport {
  return {
    staffPerformance: [
      { staffId: 'staff_0123456789', staffName: 'Asha Rao Kumar', orderCount: 3, revenue: 900, discountGiven: 20, avgOrderValue: 300 },
      { staffId: 'staff_2', staffName: 'Ravi', orderCount: 1, revenue: 300, discountGiven: 0, avgOrderValue: 300 },
    ],
  };
}
