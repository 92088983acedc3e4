/*
 * Roles, permission keys and what each role may do when a staff member has no map of their own.
 * A stored map may hold only some keys, so it is always laid over the role's default.
 */

export type StaffRole = 'OWNER' | 'MANAGER' | 'WAITER' | 'KITCHEN' | 'ADMIN';

export const PERMISSION_KEYS = [
  'dashboard',
  'incoming_orders',
  'billing',
  'kds',
  'recent_orders',
  'token_display',
  'reports',
  'inventory',
  'menu_editor',
  'crm',
  'ai_advisor',
  'store_analytics',
  'order_tracker',
  'settings',
  'staff_management',
  'discount',
  'void_order',
  'delete_order',
  'reprint_bill',
] as const;

export type PermissionKey = (typeof PERMISSION_KEYS)[number];

export type PermissionMap = Record<PermissionKey, boolean>;

// The floor staff's everyday screens; everything touching money, stock or settings is off.
const STAFF_ALLOWED: ReadonlySet<PermissionKey> = new Set<PermissionKey>([
  'dashboard',
  'incoming_orders',
  'billing',
  'kds',
  'recent_orders',
  'token_display',
]);

function buildMap(allowed: (key: PermissionKey) => boolean): PermissionMap {
  return Object.fromEntries(PERMISSION_KEYS.map((key) => [key, allowed(key)])) as PermissionMap;
}

export const DEFAULT_STAFF_PERMISSIONS: Readonly<PermissionMap> = Object.freeze(buildMap((key) => STAFF_ALLOWED.has(key)));
export const FULL_PERMISSIONS: Readonly<PermissionMap> = Object.freeze(buildMap(() => true));

/** MANAGER gets everything; every other role (OWNER included, who is never asked) the staff default. */
export function roleDefaultPermissions(role: string | null | undefined): PermissionMap {
  return { ...(role === 'MANAGER' ? FULL_PERMISSIONS : DEFAULT_STAFF_PERMISSIONS) };
}

export function staffPermissionsKey(staffId: string): string {
  return `staff_perms.${staffId}`;
}

/** The staff member's own stored map laid over the role default. */
export function getStaffPermissions(staffId: string, role: string | null | undefined): PermissionMap {
  const defaults = roleDefaultPermissions(role);
  const stored = localStorage.getItem(staffPermissionsKey(staffId));
  if (stored === null) return defaults;
  try {
    const parsed: unknown = JSON.parse(stored);
    if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return defaults;
    return { ...defaults, ...(parsed as Partial<PermissionMap>) };
  } catch (error) {
    console.error('Failed to read staff permissions:', error);
    return defaults;
  }
}
