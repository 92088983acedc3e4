// The owner's tools: heading with the outlet's name, the four tabs and the chosen tab's screen.
import { Link, NavLink, Outlet } from 'react-router';
import { Sparkles } from 'lucide-react';
import { useAuthStore } from '../session/authStore';
import './enterprise.css';

const TABS = [
  { to: '/enterprise/captains', label: 'Captain Mode' },
  { to: '/enterprise/qr', label: 'QR Hub' },
  { to: '/enterprise/autopilot', label: 'AI Autopilot' },
  { to: '/enterprise/health', label: 'System Health' },
];

export function AdminLayout() {
  const restaurantName = useAuthStore((s) => s.restaurantName);
  return (
    <div className="tx-enterprise">
      <header className="tx-enterprise__header">
        <div>
          <h1>Enterprise AI Center</h1>
          <p>Active Outlet: {restaurantName || 'Main Outlet'}</p>
        </div>
        <Link
          to="/enterprise/autopilot"
          className="tx-enterprise__shortcut"
          title="AI Autopilot Dashboard"
          aria-label="AI Autopilot Dashboard"
        >
          <Sparkles size={18} aria-hidden="true" />
        </Link>
      </header>
      <nav className="tx-enterprise__tabs">
        {TABS.map((tab) => (
          <NavLink key={tab.to} to={tab.to} className={({ isActive }) => `tx-enterprise__tab${isActive ? ' is-active' : ''}`}>
            {tab.label}
          </NavLink>
        ))}
      </nav>
      <div className="tx-enterprise__body">
        <Outlet />
      </div>
    </div>
  );
}

export default AdminLayout;
