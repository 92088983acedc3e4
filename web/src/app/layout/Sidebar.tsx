// The navigation list of the side panel, filtered by feature flags and the staff member's permissions.
import { Fragment, memo, useMemo, useState, type CSSProperties } from 'react';
import { createPortal } from 'react-dom';
import { Link, useLocation } from 'react-router';
import { useAuthStore } from '../../session/authStore';
import { isFeatureEnabled } from '../../session/featureFlags';
import { isNavEntryActive, visibleNavSections, type NavEntry } from './navigation';
import './sidebar.css';

export interface SidebarProps {
  isCollapsed: boolean;
  pendingOrderCount: number;
}

// The panel clips its contents (layout containment), so the collapsed tooltip lives on the body.
function CollapsedTooltip({ label, anchor }: { label: string; anchor: DOMRect }) {
  return createPortal(
    <span
      className="tx-nav-tooltip collapsed-tooltip"
      role="tooltip"
      style={{ top: anchor.top + anchor.height / 2, left: anchor.right + 22 }}
    >
      {label}
    </span>,
    document.body,
  );
}

// A navigation redraws only the entries whose highlight changed: the rest keep their icons as drawn.
const NavItem = memo(function NavItem({ entry, active, isCollapsed }: { entry: NavEntry; active: boolean; isCollapsed: boolean }) {
  const [hoverAnchor, setHoverAnchor] = useState<DOMRect | null>(null);
  const Icon = entry.icon;
  const badge = entry.badge !== undefined && entry.badge > 0 ? entry.badge : null;
  const classes = ['tx-nav__item', active && 'tx-nav__item--active'].filter(Boolean).join(' ');
  return (
    <li>
      <Link
        to={entry.path}
        className={classes}
        aria-current={active ? 'page' : undefined}
        aria-label={isCollapsed ? entry.label : undefined}
        onMouseEnter={isCollapsed ? (event) => setHoverAnchor(event.currentTarget.getBoundingClientRect()) : undefined}
        onMouseLeave={() => setHoverAnchor(null)}
      >
        <Icon className="tx-nav__icon" size={18} aria-hidden="true" />
        {!isCollapsed && <span className="tx-nav__label">{entry.label}</span>}
        {!isCollapsed && entry.shortcut && <kbd className="tx-nav__shortcut">{entry.shortcut}</kbd>}
        {badge !== null && (
          <span className="tx-nav__badge" aria-label={`${badge} pending`}>
            {badge}
          </span>
        )}
      </Link>
      {isCollapsed && hoverAnchor && <CollapsedTooltip label={entry.label} anchor={hoverAnchor} />}
    </li>
  );
});

export function Sidebar({ isCollapsed, pendingOrderCount }: SidebarProps) {
  const { pathname } = useLocation();
  const role = useAuthStore((s) => s.currentStaffRole);
  const staffId = useAuthStore((s) => s.currentStaffId);
  const permissions = useAuthStore((s) => s.currentStaffPermissions);
  const hasPermission = useAuthStore((s) => s.hasPermission);
  const featureFlags = useAuthStore((s) => s.featureFlags);

  const sections = useMemo(() => {
    // A boolean the cloud sent wins; anything else is settled by the general flag rule.
    const flagOn = (flag: string) => {
      const value = featureFlags[flag];
      return typeof value === 'boolean' ? value : isFeatureEnabled(flag);
    };
    return visibleNavSections({ role, can: hasPermission }, flagOn, pendingOrderCount);
    // staffId and permissions are read through hasPermission; listing them recomputes on a switch.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [role, staffId, permissions, hasPermission, featureFlags, pendingOrderCount]);

  return (
    <nav className={isCollapsed ? 'tx-nav tx-nav--collapsed' : 'tx-nav'} aria-label="Main navigation">
      {sections.map((section, index) => (
        <Fragment key={section.title}>
          {isCollapsed ? (
            index > 0 && <hr className="tx-nav__divider" />
          ) : (
            <h3 className="tx-nav__section-title">{section.title}</h3>
          )}
          <ul className="tx-nav__list" aria-label={section.title} style={{ '--entries': section.items.length } as CSSProperties}>
            {section.items.map((entry) => (
              <NavItem
                key={entry.path}
                entry={entry}
                active={isNavEntryActive(entry, pathname)}
                isCollapsed={isCollapsed}
              />
            ))}
          </ul>
        </Fragment>
      ))}
    </nav>
  );
}

export default Sidebar;
