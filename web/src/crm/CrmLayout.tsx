// The CRM area's frame: the header, the three tabs, and the chosen screen below.
import { NavLink, Outlet, useLocation } from 'react-router';
import './crm.css';

export const CRM_TABS: ReadonlyArray<{ label: string; path: string }> = [
  { label: 'Customer Directory', path: '/crm/customers' },
  { label: 'Campaign Manager', path: '/crm/campaigns' },
  { label: 'Customer Feedback', path: '/crm/feedback' },
];

/** The screens that fit their window and scroll their own parts, rather than growing the page. */
const FILLING_PATHS = ['/crm/customers'];

export function CrmLayout() {
  const { pathname } = useLocation();
  const fills = FILLING_PATHS.some((path) => pathname.startsWith(path));
  return (
    <div className={`tx-crm${fills ? ' tx-crm--fill' : ''}`}>
      <header className="tx-crm__header">
        <h1 className="tx-crm__title">CRM &amp; Marketing Autopilot</h1>
        <p className="tx-crm__subtitle">
          Manage customer directories, track loyalty histories, run AI-driven WhatsApp campaigns, and audit guest reviews
        </p>
      </header>
      <nav className="tx-crm__tabs" aria-label="CRM sections">
        {CRM_TABS.map((tab) => {
          const active = pathname.startsWith(tab.path);
          return (
            <NavLink
              key={tab.path}
              to={tab.path}
              className={`tx-crm__tab${active ? ' tx-crm__tab--active' : ''}`}
              aria-current={active ? 'page' : undefined}
            >
              {tab.label}
            </NavLink>
          );
        })}
      </nav>
      <div className="tx-crm__body">
        <Outlet />
      </div>
    </div>
  );
}

export default CrmLayout;
