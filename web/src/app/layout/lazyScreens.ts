/*
 * Every screen and section layout is its own module, fetched the first time its route renders,
 * so the first screen needs only the entry. The screens a cashier opens first hand their own
 * loaders to the idle-time warm-up, so each module loads once and is then drawn without waiting.
 */
import { createElement, lazy, useLayoutEffect, useState, type ComponentType } from 'react';
import { WARM_UP_SCREENS, type ScreenLoader } from '../boot/screenWarmup';
import { useInventoryStore } from '../../inventory/inventoryStore';
import { ScreenLoading } from './ScreenLoading';

type ScreenModule<K extends string> = { [P in K]: ComponentType };

/** A screen fetched on first use; `load` fetches it ahead and `loaded` answers it once fetched. */
type LazyScreen = ComponentType & { load: () => Promise<ComponentType>; loaded: () => ComponentType | null };

function lazyScreen<K extends string>(load: () => Promise<ScreenModule<K>>, name: K): LazyScreen {
  let loaded: ComponentType | null = null;
  const loadScreen = async () => (loaded ??= (await load())[name]);
  const Lazy = lazy(async () => ({ default: await loadScreen() }));
  // A screen whose code is already here is drawn at once instead of suspending for a turn. Each
  // instance keeps the kind it began with: changing it would mount the screen afresh.
  function Screen() {
    const [ready] = useState(() => loaded);
    return createElement(ready ?? Lazy);
  }
  return Object.assign(Screen, { load: loadScreen, loaded: () => loaded });
}

/**
 * A section whose code is fetched on first use (with the screens given beside it), showing the
 * screen area's loading ring meanwhile without suspending. Once a Suspense fallback has shown,
 * React holds the content's reveal until 300 ms after it, longer than the fetch itself takes;
 * drawn on a plain state change, the section appears as soon as its code is here. `readAhead`
 * begins the section's first read beside its code rather than after it, and answers the function
 * that drops that read if the section goes before its screens take it.
 */
function sectionScreen(section: LazyScreen, beside: LazyScreen[], readAhead: () => () => void): ComponentType {
  const screens = [section, ...beside];
  const allLoaded = () => screens.every((screen) => screen.loaded() !== null);
  return function Section() {
    const [ready, setReady] = useState(allLoaded);
    const [fetching] = useState(() => !ready);
    // Sent as the section commits, before its first frame is drawn.
    useLayoutEffect(() => (fetching ? readAhead() : undefined), [fetching]);
    // Its code is asked for as it commits too, not after its first frame.
    useLayoutEffect(() => {
      if (ready) return;
      let live = true;
      // A failed fetch leaves the screen to its lazy route, which fetches again and reports the failure.
      const show = () => live && setReady(true);
      Promise.all(screens.map((screen) => screen.load())).then(show, show);
      return () => {
        live = false;
      };
    }, [ready]);
    return ready ? createElement(section) : createElement(ScreenLoading);
  };
}

const loadTablesScreen = () => import('../../billing/tables/TablesScreen');
const loadPOSBillingScreen = () => import('../../billing/cart/POSBillingScreen');
const loadBillSettlementScreen = () => import('../../billing/settlement/BillSettlementScreen');
const loadActiveOrdersScreen = () => import('../../orders/ActiveOrdersScreen');
const loadPrinterSettingsScreen = () => import('../../print/PrinterSettingsScreen');

// Sign-in
export const OwnerLoginScreen = lazyScreen(() => import('../../auth/OwnerLoginScreen'), 'OwnerLoginScreen');
export const StaffLoginScreen = lazyScreen(() => import('../../auth/StaffLoginScreen'), 'StaffLoginScreen');

// Billing and tables
export const DashboardHomeScreen = lazyScreen(() => import('../../reports/DashboardHomeScreen'), 'DashboardHomeScreen');
export const TablesScreen = lazyScreen(loadTablesScreen, 'TablesScreen');
export const POSBillingScreen = lazyScreen(loadPOSBillingScreen, 'POSBillingScreen');
export const BillSettlementScreen = lazyScreen(loadBillSettlementScreen, 'BillSettlementScreen');

// Orders
export const OrdersLayout = lazyScreen(() => import('../../orders/OrdersLayout'), 'OrdersLayout');
export const ActiveOrdersScreen = lazyScreen(loadActiveOrdersScreen, 'ActiveOrdersScreen');
export const IncomingOrdersScreen = lazyScreen(() => import('../../orders/IncomingOrdersScreen'), 'IncomingOrdersScreen');
export const OrderTrackerScreen = lazyScreen(() => import('../../orders/OrderTrackerScreen'), 'OrderTrackerScreen');
export const KDSScreen = lazyScreen(() => import('../../orders/KDSScreen'), 'KDSScreen');
export const TokenDisplayScreen = lazyScreen(() => import('../../orders/TokenDisplayScreen'), 'TokenDisplayScreen');

// Inventory: the dashboard is the area's first screen, fetched beside its layout.
export const InventoryDashboardScreen = lazyScreen(() => import('../../inventory/InventoryDashboardScreen'), 'InventoryDashboardScreen');
export const InventoryLayout = sectionScreen(
  lazyScreen(() => import('../../inventory/InventoryLayout'), 'InventoryLayout'),
  [InventoryDashboardScreen],
  () => useInventoryStore.getState().readItemsAhead(),
);
export const SupplierListScreen = lazyScreen(() => import('../../inventory/SupplierListScreen'), 'SupplierListScreen');
export const PurchaseOrderScreen = lazyScreen(() => import('../../inventory/PurchaseOrderScreen'), 'PurchaseOrderScreen');
export const BulkInventoryScreen = lazyScreen(() => import('../../inventory/BulkInventoryScreen'), 'BulkInventoryScreen');
export const RecipeListScreen = lazyScreen(() => import('../../inventory/RecipeListScreen'), 'RecipeListScreen');
export const RecipeMappingsScreen = lazyScreen(() => import('../../inventory/RecipeMappingsScreen'), 'RecipeMappingsScreen');
export const StockLedgerScreen = lazyScreen(() => import('../../inventory/StockLedgerScreen'), 'StockLedgerScreen');
export const AIInvoiceScanScreen = lazyScreen(() => import('../../inventory/AIInvoiceScanScreen'), 'AIInvoiceScanScreen');
export const AddStockScreen = lazyScreen(() => import('../../inventory/AddStockScreen'), 'AddStockScreen');
export const WasteAdjustmentScreen = lazyScreen(() => import('../../inventory/WasteAdjustmentScreen'), 'WasteAdjustmentScreen');
export const InventoryItemFormScreen = lazyScreen(
  () => import('../../inventory/InventoryItemFormScreen'),
  'InventoryItemFormScreen',
);
export const StockTakeScreen = lazyScreen(() => import('../../inventory/StockTakeScreen'), 'StockTakeScreen');
export const ExpiryTrackerScreen = lazyScreen(() => import('../../inventory/ExpiryTrackerScreen'), 'ExpiryTrackerScreen');
export const SupplierDetailScreen = lazyScreen(() => import('../../inventory/SupplierDetailScreen'), 'SupplierDetailScreen');
export const InventoryAnalyticsScreen = lazyScreen(
  () => import('../../inventory/InventoryAnalyticsScreen'),
  'InventoryAnalyticsScreen',
);
export const StockTransferScreen = lazyScreen(() => import('../../inventory/StockTransferScreen'), 'StockTransferScreen');
export const DiscrepancyReportScreen = lazyScreen(
  () => import('../../inventory/DiscrepancyReportScreen'),
  'DiscrepancyReportScreen',
);

// Customers
export const CrmLayout = lazyScreen(() => import('../../crm/CrmLayout'), 'CrmLayout');
export const CustomerListScreen = lazyScreen(() => import('../../crm/CustomerListScreen'), 'CustomerListScreen');
export const CampaignListScreen = lazyScreen(() => import('../../crm/CampaignListScreen'), 'CampaignListScreen');
export const FeedbackScreen = lazyScreen(() => import('../../crm/FeedbackScreen'), 'FeedbackScreen');

// Reports
export const ReportsLayout = lazyScreen(() => import('../../reports/ReportsLayout'), 'ReportsLayout');
export const SalesReportScreen = lazyScreen(() => import('../../reports/SalesReportScreen'), 'SalesReportScreen');
export const ItemSalesReportScreen = lazyScreen(() => import('../../reports/ItemSalesReportScreen'), 'ItemSalesReportScreen');
export const FoodCostReportScreen = lazyScreen(() => import('../../reports/FoodCostReportScreen'), 'FoodCostReportScreen');
export const ProfitLossScreen = lazyScreen(() => import('../../reports/ProfitLossScreen'), 'ProfitLossScreen');
export const StaffReportScreen = lazyScreen(() => import('../../reports/StaffReportScreen'), 'StaffReportScreen');
export const AiAdvisorScreen = lazyScreen(() => import('../../reports/AiAdvisorScreen'), 'AiAdvisorScreen');

// Menu
export const MenuLayout = lazyScreen(() => import('../../menu/MenuLayout'), 'MenuLayout');
export const MenuEditorScreen = lazyScreen(() => import('../../menu/MenuEditorScreen'), 'MenuEditorScreen');
export const MenuShowcaseScreen = lazyScreen(() => import('../../menu/MenuShowcaseScreen'), 'MenuShowcaseScreen');

// Settings
export const SettingsLayout = lazyScreen(() => import('../../settings/SettingsLayout'), 'SettingsLayout');
export const GeneralSettingsScreen = lazyScreen(() => import('../../settings/GeneralSettingsScreen'), 'GeneralSettingsScreen');
export const PrinterSettingsScreen = lazyScreen(loadPrinterSettingsScreen, 'PrinterSettingsScreen');

// Each screen's own `load`, so a warmed-up screen knows its code is here and is drawn at once:
// a screen that suspended, however briefly, would be held back behind React's loading fallback.
const warmUpScreens: LazyScreen[] = [TablesScreen, POSBillingScreen, BillSettlementScreen, ActiveOrdersScreen, PrinterSettingsScreen];
WARM_UP_SCREENS.push(...warmUpScreens.map((screen): ScreenLoader => screen.load));
export const StaffSettingsScreen = lazyScreen(() => import('../../session/StaffSettingsScreen'), 'StaffSettingsScreen');
export const TableSettingsScreen = lazyScreen(() => import('../../settings/TableSettingsScreen'), 'TableSettingsScreen');
export const UpdateSettingsScreen = lazyScreen(() => import('../../settings/UpdateSettingsScreen'), 'UpdateSettingsScreen');

// Owner tools
export const AdminLayout = lazyScreen(() => import('../../settings/AdminLayout'), 'AdminLayout');
export const CaptainPosScreen = lazyScreen(() => import('../../orders/CaptainPosScreen'), 'CaptainPosScreen');
export const QrStandeeScreen = lazyScreen(() => import('../../billing/tables/QrStandeeScreen'), 'QrStandeeScreen');
export const EnterpriseCommandScreen = lazyScreen(
  () => import('../../settings/EnterpriseCommandScreen'),
  'EnterpriseCommandScreen',
);
export const HealthCheckScreen = lazyScreen(() => import('../../settings/HealthCheckScreen'), 'HealthCheckScreen');
