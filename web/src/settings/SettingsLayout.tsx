// The settings area's frame: heading, the linked outlet, the tabs and the chosen tab's screen.
import { NavLink, Outlet } from 'react-router';
import { useAuthStore } from '../session/authStore';
import './settings.css';

const TABS = [
  { to: '/settings/general', label: 'General settings' },
  { to: '/settings/printers', label: 'Thermal Printers' },
  { to: '/settings/staff', label: 'Staff profiles' },
  { to: '/settings/tables', label: 'Dining Rooms' },
  { to: '/settings/updates', label: 'App Updates' },
];

export function SettingsLayout() {
  const restaurantName = useAuthStore((s) => s.restaurantName);
  const restaurantAddress = useAuthStore((s) => s.restaurantAddress);
  const gstRate = useAuthStore((s) => s.gstRate);
  return (
    <div className="tx-settings">
      <header className="tx-settings__header">
        <div>
          <h1>POS Configuration</h1>
          <p>Manage printers, custom API access tokens, staff operator PINs, and SQLite database sync</p>
        </div>
        <div className="tx-settings__outlet">
          <span className="tx-settings__caption">Linked Business Outlet</span>
          <strong>{restaurantName || 'Tamrix POS terminal'}</strong>
          <span>{restaurantAddress || 'No Address configured'}</span>
          <span className="tx-settings__badge">GST Setup: {gstRate}%</span>
        </div>
      </header>
      <nav className="tx-settings__tabs">
        {TABS.map((tab) => (
          <NavLink key={tab.to} to={tab.to} className={({ isActive }) => `tx-settings__tab${isActive ? ' is-active' : ''}`}>
            {tab.label}
          </NavLink>
        ))}
      </nav>
      <div className="tx-settings__body">
        <Outlet />
      </div>
    </div>
  );
}

export default SettingsLayout;
