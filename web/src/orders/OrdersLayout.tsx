// Frame of the orders section: heading, one tab per screen the staff may open, the open screen below.
import { useEffect, useState } from 'react';
import { NavLink, Outlet } from 'react-router';
import { useAuthStore } from '../session/authStore';
import { getPendingOrdersCount } from '../billing/orders/orderService';
import './orders.css';

export function OrdersLayout() {
  const hasPermission = useAuthStore((s) => s.hasPermission);
  // Subscribing to the staff keeps the tabs in step with a staff switch.
  useAuthStore((s) => s.currentStaffPermissions);
  const [pendingCount, setPendingCount] = useState(0);

  useEffect(() => {
    let alive = true;
    const read = () => {
      getPendingOrdersCount()
        .then((count) => alive && setPendingCount(count))
        .catch((error) => console.error('[OrdersLayout] pending count failed:', error));
    };
    const onCountUpdated = (event: Event) => {
      const detail = (event as CustomEvent).detail;
      if (typeof detail === 'number' && Number.isFinite(detail)) setPendingCount(detail);
      else read();
    };
    read();
    window.addEventListener('new-qr-order', read);
    window.addEventListener('pending-orders-count-updated', onCountUpdated);
    return () => {
      alive = false;
      window.removeEventListener('new-qr-order', read);
      window.removeEventListener('pending-orders-count-updated', onCountUpdated);
    };
  }, []);

  const tabClass = ({ isActive }: { isActive: boolean }) => `orders-tab${isActive ? ' orders-tab--active' : ''}`;
  return (
    <div className="orders-layout">
      <header className="orders-layout__header">
        <h1>Kitchen Order Manager</h1>
        <p>Monitor active table orders, approve incoming web orders, and audit KOT timelines</p>
        <nav className="orders-tabs" aria-label="Orders screens">
          {hasPermission('recent_orders') && (
            <NavLink to="/orders/active" className={tabClass}>
              Active Orders
            </NavLink>
          )}
          {hasPermission('incoming_orders') && (
            <NavLink to="/orders/incoming" className={tabClass}>
              Incoming Web Orders
              {pendingCount > 0 && (
                <span className="orders-tab__badge" data-testid="pending-badge">
                  {pendingCount}
                </span>
              )}
            </NavLink>
          )}
          {hasPermission('order_tracker') && (
            <NavLink to="/orders/tracker" className={tabClass}>
              KOT Timeline Tracker
            </NavLink>
          )}
        </nav>
      </header>
      <div className="orders-layout__body">
        <Outlet />
      </div>
    </div>
  );
}

export default OrdersLayout;
