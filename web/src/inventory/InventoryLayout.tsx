// The inventory area's frame: header with counters, the tab bar, and the chosen screen below.
import { useEffect } from 'react';
import { NavLink, Outlet, useLocation } from 'react-router';
import { AlertTriangle } from 'lucide-react';
import { useInventoryStore } from './inventoryStore';
import './inventory.css';

/** The tabs in their order; the dashboard is active only on its own path, the others on their subtree. */
export const INVENTORY_TABS: ReadonlyArray<{ label: string; path: string }> = [
  { label: 'Dashboard', path: '/inventory' },
  { label: 'Suppliers', path: '/inventory/suppliers' },
  { label: 'Purchase Orders', path: '/inventory/purchase-orders' },
  { label: 'Recipe Margins', path: '/inventory/recipes' },
  { label: 'Recipe Mappings', path: '/inventory/recipe-mappings' },
  { label: 'Bulk Add', path: '/inventory/bulk' },
  { label: 'Stock Ledger', path: '/inventory/ledger' },
  { label: 'AI Scanner', path: '/inventory/ai-scan' },
  { label: 'Stock Audit', path: '/inventory/audit' },
  { label: 'Expiry Tracker', path: '/inventory/expiry' },
  { label: 'Analytics & COGS', path: '/inventory/analytics' },
  { label: 'Stock Transfer', path: '/inventory/transfer' },
  { label: 'Discrepancy Log', path: '/inventory/discrepancies' },
];

export function isInventoryTabActive(tabPath: string, pathname: string): boolean {
  return tabPath === '/inventory' ? pathname === tabPath : pathname.startsWith(tabPath);
}

export function InventoryLayout() {
  const { pathname } = useLocation();
  const itemCount = useInventoryStore((state) => state.items.length);
  const lowCount = useInventoryStore((state) => state.lowStockItems.length);
  const vendorCount = useInventoryStore((state) => state.suppliers.length);

  useEffect(() => {
    const store = useInventoryStore.getState();
    void store.loadItems();
    void store.checkLowStock();
    void store.loadSuppliers();
  }, []);

  return (
    <div className="tx-inv">
      <header className="tx-inv__header">
        <div>
          <h1 className="tx-inv__title">Inventory &amp; Procurement</h1>
          <p className="tx-inv__subtitle">
            Real-time stock audits, supplier CRUD, purchase invoices, and recipe profitability analysis
          </p>
        </div>
        <div className="tx-inv__counters">
          <div className="tx-inv__counter" data-testid="counter-skus">
            <span className="tx-inv__counter-value">{itemCount}</span>
            <span className="tx-inv__counter-label">SKUs</span>
          </div>
          <div
            className={`tx-inv__counter${lowCount > 0 ? ' tx-inv__counter--alert' : ''}`}
            data-testid="counter-low"
          >
            <span className="tx-inv__counter-value">
              {lowCount > 0 && <AlertTriangle size={14} aria-hidden="true" />}
              {lowCount}
            </span>
            <span className="tx-inv__counter-label">Low Stock</span>
          </div>
          <div className="tx-inv__counter" data-testid="counter-vendors">
            <span className="tx-inv__counter-value">{vendorCount}</span>
            <span className="tx-inv__counter-label">Vendors</span>
          </div>
        </div>
      </header>
      <nav className="tx-inv__tabs" aria-label="Inventory sections">
        {INVENTORY_TABS.map((tab) => {
          const active = isInventoryTabActive(tab.path, pathname);
          return (
            <NavLink
              key={tab.path}
              to={tab.path}
              end={tab.path === '/inventory'}
              className={`tx-inv__tab${active ? ' tx-inv__tab--active' : ''}`}
              aria-current={active ? 'page' : undefined}
            >
              {tab.label}
            </NavLink>
          );
        })}
      </nav>
      <div className="tx-inv__body">
        <Outlet />
      </div>
    </div>
  );
}

export default InventoryLayout;
