/*
 * The route table: which screen answers which path, in which layout, behind which guard. Every
 * route below "/dashboard" needs both sign-ins and sits in the main layout; within a screen the
 * permission check comes before the PIN pad. The table is built once, when the module loads: a
 * navigation only matches the address against it.
 */
import { Suspense, type ReactNode } from 'react';
import { createRoutesFromElements, Navigate, Route, useRoutes } from 'react-router';
import { PinProtectedGate } from '../../session/PinProtectedGate';
import * as Screens from './lazyScreens';
import { MainLayout } from './MainLayout';
import { DefaultRedirect, OrdersIndexRedirect, OwnerOnlyGate, PermissionGate, RequireSession } from './routeGuards';
import './appRoutes.css';

function SignInLoading() {
  return (
    <div className="tx-signin-loading" role="status" aria-label="Loading">
      <div className="tx-signin-loading__ring" />
    </div>
  );
}

// The sign-in screens sit outside the main layout, so they bring their own loading fallback.
function SignIn({ children }: { children: ReactNode }) {
  return <Suspense fallback={<SignInLoading />}>{children}</Suspense>;
}

const ROUTES = createRoutesFromElements(
  <>
    <Route
      path="/auth/owner"
      element={
        <SignIn>
          <Screens.OwnerLoginScreen />
        </SignIn>
      }
    />
    <Route
      path="/auth"
      element={
        <SignIn>
          <Screens.StaffLoginScreen />
        </SignIn>
      }
    />
    <Route path="/" element={<DefaultRedirect />} />

    <Route element={<RequireSession />}>
      <Route element={<MainLayout />}>
        <Route
          path="/dashboard"
          element={
            <PermissionGate permission="dashboard">
              <PinProtectedGate scope="dashboard">
                <Screens.DashboardHomeScreen />
              </PinProtectedGate>
            </PermissionGate>
          }
        />
        <Route path="/tables" element={<PermissionGate permission="billing"><Screens.TablesScreen /></PermissionGate>} />
        <Route path="/billing" element={<PermissionGate permission="billing"><Screens.POSBillingScreen /></PermissionGate>} />
        <Route
          path="/billing/settle/:orderId"
          element={<PermissionGate permission="billing"><Screens.BillSettlementScreen /></PermissionGate>}
        />

        <Route path="/orders" element={<Screens.OrdersLayout />}>
          <Route index element={<OrdersIndexRedirect />} />
          <Route path="active" element={<PermissionGate permission="recent_orders"><Screens.ActiveOrdersScreen /></PermissionGate>} />
          <Route path="incoming" element={<PermissionGate permission="incoming_orders"><Screens.IncomingOrdersScreen /></PermissionGate>} />
          <Route path="tracker" element={<PermissionGate permission="order_tracker"><Screens.OrderTrackerScreen /></PermissionGate>} />
        </Route>

        <Route path="/inventory" element={<PermissionGate permission="inventory"><Screens.InventoryLayout /></PermissionGate>}>
          <Route index element={<Screens.InventoryDashboardScreen />} />
          <Route path="suppliers" element={<Screens.SupplierListScreen />} />
          <Route path="purchase-orders" element={<Screens.PurchaseOrderScreen />} />
          <Route path="bulk" element={<Screens.BulkInventoryScreen />} />
          <Route path="recipes" element={<Screens.RecipeListScreen />} />
          <Route path="recipe-mappings" element={<Screens.RecipeMappingsScreen />} />
          <Route path="ledger" element={<Screens.StockLedgerScreen />} />
          <Route path="ai-scan" element={<Screens.AIInvoiceScanScreen />} />
          <Route path="add-stock" element={<Screens.AddStockScreen />} />
          <Route path="waste" element={<Screens.WasteAdjustmentScreen />} />
          <Route path="item-form" element={<Screens.InventoryItemFormScreen />} />
          <Route path="item-form/:id" element={<Screens.InventoryItemFormScreen />} />
          <Route path="audit" element={<Screens.StockTakeScreen />} />
          <Route path="expiry" element={<Screens.ExpiryTrackerScreen />} />
          <Route path="suppliers/:id" element={<Screens.SupplierDetailScreen />} />
          <Route
            path="analytics"
            element={
              <PinProtectedGate scope="analytics">
                <Screens.InventoryAnalyticsScreen />
              </PinProtectedGate>
            }
          />
          <Route path="transfer" element={<Screens.StockTransferScreen />} />
          <Route path="discrepancies" element={<Screens.DiscrepancyReportScreen />} />
        </Route>

        <Route path="/crm" element={<PermissionGate permission="crm"><Screens.CrmLayout /></PermissionGate>}>
          <Route index element={<Navigate to="/crm/customers" replace />} />
          <Route path="customers" element={<Screens.CustomerListScreen />} />
          <Route path="campaigns" element={<Screens.CampaignListScreen />} />
          <Route path="feedback" element={<Screens.FeedbackScreen />} />
        </Route>

        <Route
          path="/reports"
          element={
            <PermissionGate permission="reports">
              <PinProtectedGate scope="reports">
                <Screens.ReportsLayout />
              </PinProtectedGate>
            </PermissionGate>
          }
        >
          <Route index element={<Navigate to="/reports/sales" replace />} />
          <Route path="sales" element={<Screens.SalesReportScreen />} />
          <Route path="items" element={<Screens.ItemSalesReportScreen />} />
          <Route path="food-cost" element={<Screens.FoodCostReportScreen />} />
          <Route path="pl" element={<Screens.ProfitLossScreen />} />
          <Route path="staff" element={<Screens.StaffReportScreen />} />
        </Route>

        <Route path="/menu" element={<PermissionGate permission="menu_editor"><Screens.MenuLayout /></PermissionGate>}>
          <Route index element={<Navigate to="/menu/editor" replace />} />
          <Route path="editor" element={<Screens.MenuEditorScreen />} />
          <Route path="showcase" element={<Screens.MenuShowcaseScreen />} />
        </Route>

        <Route path="/settings" element={<Screens.SettingsLayout />}>
          <Route index element={<Navigate to="/settings/general" replace />} />
          <Route path="general" element={<PermissionGate permission="settings"><Screens.GeneralSettingsScreen /></PermissionGate>} />
          <Route path="printers" element={<PermissionGate permission="settings"><Screens.PrinterSettingsScreen /></PermissionGate>} />
          <Route path="staff" element={<PermissionGate permission="staff_management"><Screens.StaffSettingsScreen /></PermissionGate>} />
          <Route path="tables" element={<PermissionGate permission="settings"><Screens.TableSettingsScreen /></PermissionGate>} />
          <Route path="updates" element={<Screens.UpdateSettingsScreen />} />
        </Route>

        <Route path="/enterprise" element={<OwnerOnlyGate><Screens.AdminLayout /></OwnerOnlyGate>}>
          <Route index element={<Navigate to="/enterprise/captains" replace />} />
          <Route path="captains" element={<Screens.CaptainPosScreen />} />
          <Route path="qr" element={<Screens.QrStandeeScreen />} />
          <Route path="autopilot" element={<Screens.EnterpriseCommandScreen />} />
          <Route path="health" element={<Screens.HealthCheckScreen />} />
        </Route>

        <Route path="/ai-advisor" element={<PermissionGate permission="ai_advisor"><Screens.AiAdvisorScreen /></PermissionGate>} />
        <Route path="/kds" element={<PermissionGate permission="kds"><Screens.KDSScreen /></PermissionGate>} />
        <Route path="/tokens" element={<PermissionGate permission="token_display"><Screens.TokenDisplayScreen /></PermissionGate>} />

        <Route path="*" element={<DefaultRedirect />} />
      </Route>
    </Route>
  </>,
);

export function AppRoutes() {
  return useRoutes(ROUTES);
}

export default AppRoutes;
