/*
 * Gathers the advisor's snapshot from the local database (never the cloud): today's orders from
 * local midnight, the month's four reports and purchase orders (each tolerated on failure), and the
 * tables, menu items, stock items, low-stock list, customers, feedback and suppliers (any failure
 * of these, or of today's orders, rejects the whole load).
 */
import {
  customerCollection,
  feedbackCollection,
  menuItemCollection,
  orderCollection,
  purchaseOrderCollection,
  Q,
  supplierCollection,
  tableCollection,
} from '../shell/bridge/dbBridge';
import { inventoryService } from '../inventory/inventoryService';
import { getReportDateRange, reportService } from './reportService';
import type { AdvisorSnapshot } from './advisorContext';

const amount = (value: unknown) => {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
};

async function tolerated<T>(label: string, read: () => Promise<T>): Promise<T | null> {
  try {
    return await read();
  } catch (error) {
    console.error(label, error);
    return null;
  }
}

async function readPurchases(from: number): Promise<AdvisorSnapshot['purchases']> {
  try {
    const rows = await purchaseOrderCollection.query(Q.where('created_at', Q.gte(from))).fetch();
    return {
      count: rows.length,
      total: rows.reduce((sum, row) => sum + amount(row.total_amount), 0),
      received: rows.filter((row) => row.status === 'RECEIVED').length,
      pending: rows.filter((row) => row.status === 'PENDING').length,
    };
  } catch (error) {
    console.error('Purchase order fetch failed:', error);
    return { count: 0, total: 0, received: 0, pending: 0 };
  }
}

export async function loadAdvisorSnapshot(restaurantName: string, now: Date = new Date()): Promise<AdvisorSnapshot> {
  // The advisor's "today" is the calendar day, unlike the reports' 06:00 business day.
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  const todayOrders = await orderCollection
    .query(Q.where('created_at', Q.gte(midnight)), Q.where('status', Q.notEq('CANCELLED')))
    .fetch();

  const month = getReportDateRange('month');
  const [sales, profitLoss, foodCost, items, purchases] = await Promise.all([
    tolerated('Monthly sales report fetch failed:', () => reportService.getSalesReport(month.from, month.to)),
    tolerated('Monthly P&L report fetch failed:', () => reportService.getProfitLossReport(month.from, month.to)),
    tolerated('Monthly food cost report fetch failed:', () => reportService.getFoodCostReport(month.from, month.to)),
    tolerated('Monthly item sales report fetch failed:', () => reportService.getItemSalesReport(month.from, month.to)),
    readPurchases(month.from),
  ]);

  const [tables, menuItems, stockItems, lowStock, customers, feedback, suppliers] = await Promise.all([
    tableCollection.query().fetch(),
    menuItemCollection.query().fetch(),
    inventoryService.getAllItems(),
    inventoryService.getLowStockItems(),
    customerCollection.query().fetch(),
    feedbackCollection.query().fetch(),
    supplierCollection.query().fetch(),
  ]);

  return {
    restaurantName,
    now,
    todaySales: todayOrders.reduce((sum, row) => sum + amount(row.total_amount), 0),
    todayOrders: todayOrders.length,
    sales,
    profitLoss,
    foodCost,
    items,
    purchases,
    occupiedTables: tables.filter((row) => row.status === 'OCCUPIED').length,
    totalTables: tables.length,
    menuItemCount: menuItems.length,
    // "Items tracked" counts every active stock item, not only the low ones.
    inventoryItemCount: stockItems.length,
    lowStock,
    customerCount: customers.length,
    feedback: feedback.map((row) => ({
      food_rating: row.food_rating,
      service_rating: row.service_rating,
      ambiance_rating: row.ambiance_rating,
      comment: row.comment,
    })),
    supplierCount: suppliers.length,
  };
}
