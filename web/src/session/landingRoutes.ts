import type { PermissionKey } from './authStore';

// First landing the staff member may open, in this order; with none, the dashboard, whose gate explains.
const LANDINGS: [PermissionKey, string][] = [
  ['dashboard', '/dashboard'],
  ['billing', '/tables'],
  ['incoming_orders', '/orders/incoming'],
  ['recent_orders', '/orders/active'],
  ['kds', '/kds'],
  ['inventory', '/inventory'],
];

/** The first screen a staff member with these permissions lands on, at sign-in and at the root route. */
export function landingRouteFor(can: (key: PermissionKey) => boolean): string {
  return LANDINGS.find(([key]) => can(key))?.[1] ?? '/dashboard';
}
