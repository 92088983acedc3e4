// The menu area's frame: its header, the two tabs (active while the path lies under their link)
// and the chosen screen below them.
import { Link, Outlet, useLocation } from 'react-router';
import './menu.css';

const MENU_TABS = [
  { to: '/menu/editor', label: 'Menu Editor' },
  { to: '/menu/showcase', label: 'Kiosk Showcase' },
] as const;

export function MenuLayout() {
  const { pathname } = useLocation();
  return (
    <div className="tx-menu">
      <header className="tx-menu__header">
        <h1 className="tx-menu__title">Menu Catalog Manager</h1>
        <p className="tx-menu__subtitle">Manage recipe categories, item pricing, and preview digital kiosk showcase screens</p>
        <nav className="tx-menu__tabs">
          {MENU_TABS.map((tab) => {
            const active = pathname.startsWith(tab.to);
            return (
              <Link
                key={tab.to}
                to={tab.to}
                className={`tx-menu__tab${active ? ' tx-menu__tab--active' : ''}`}
                aria-current={active ? 'page' : undefined}
              >
                {tab.label}
              </Link>
            );
          })}
        </nav>
      </header>
      <div className="tx-menu__body">
        <Outlet />
      </div>
    </div>
  );
}

export default MenuLayout;
