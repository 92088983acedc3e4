/*
 * The guards before the screens and the two redirects that pick a landing screen. They keep no
 * state and read the signed-in state on every render, so a sign-out or a change of permissions
 * takes effect at the next render. Every navigation replaces the history entry, so Back never
 * returns to a refused address.
 */
import type { ReactNode } from 'react';
import { Navigate, Outlet } from 'react-router';
import { TriangleAlert } from 'lucide-react';
import { useAuthStore, type PermissionKey } from '../../session/authStore';
import { landingRouteFor } from '../../session/landingRoutes';
import './routeGuards.css';

/** `hasPermission` bound to the current staff member, re-rendering when their role or map changes. */
function usePermissionCheck(): (key: PermissionKey) => boolean {
  useAuthStore((s) => s.currentStaffRole);
  useAuthStore((s) => s.currentStaffPermissions);
  return useAuthStore((s) => s.hasPermission);
}

/** Where a missing sign-in sends the user; null when both the owner and a staff member are in. */
function useSignInRedirect(): string | null {
  const ownerToken = useAuthStore((s) => s.ownerToken);
  const role = useAuthStore((s) => s.currentStaffRole);
  if (!ownerToken) return '/auth/owner';
  if (!role) return '/auth';
  return null;
}

export function RequireSession() {
  const signIn = useSignInRedirect();
  return signIn ? <Navigate to={signIn} replace /> : <Outlet />;
}

export function DefaultRedirect() {
  const signIn = useSignInRedirect();
  const can = usePermissionCheck();
  if (signIn) return <Navigate to={signIn} replace />;
  return <Navigate to={landingRouteFor(can)} replace />;
}

const ORDER_TABS: [PermissionKey, string][] = [
  ['recent_orders', '/orders/active'],
  ['incoming_orders', '/orders/incoming'],
  ['order_tracker', '/orders/tracker'],
];

export function OrdersIndexRedirect() {
  const can = usePermissionCheck();
  const tab = ORDER_TABS.find(([key]) => can(key))?.[1] ?? '/orders/active';
  return <Navigate to={tab} replace />;
}

function RefusalPanel({ heading, text }: { heading: string; text: string }) {
  return (
    <div className="tx-refusal" role="alert">
      <div className="tx-refusal__badge">
        <TriangleAlert size={32} aria-hidden="true" />
      </div>
      <h2 className="tx-refusal__heading">{heading}</h2>
      <p className="tx-refusal__text">{text}</p>
    </div>
  );
}

export function PermissionGate({ permission, children }: { permission: PermissionKey; children?: ReactNode }) {
  const can = usePermissionCheck();
  if (can(permission)) return <>{children ?? <Outlet />}</>;
  return (
    <RefusalPanel
      heading="Permission Denied"
      text="Your profile does not have permission to access this screen. Please contact your manager or the administrator."
    />
  );
}

export function OwnerOnlyGate({ children }: { children?: ReactNode }) {
  const role = useAuthStore((s) => s.currentStaffRole);
  if (role === 'OWNER') return <>{children ?? <Outlet />}</>;
  return (
    <RefusalPanel heading="Access Denied" text="Only the owner can access administrative enterprise dashboard screens." />
  );
}
