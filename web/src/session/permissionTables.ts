/*
 * Roles, permission keys with their labels, and what each role may do when a staff member has no
 * map of their own. A stored map may hold only some keys, so it is always laid over the role's
 * default. Plain tables and web-storage reads only: the sign-in store builds its first state from
 * them, and the store-backed operations live in `permissions.ts`.
 */
import { parseJsonObject } from '../shell/bridge/jsonObject';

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

/** Label and description of each key, in the order the staff screen lists its toggles. */
export const PERMISSION_LABELS: Readonly<Record<PermissionKey, { label: string; desc: string }>> = {
  dashboard: { label: 'Dashboard Overview', desc: 'Access main dashboard overview, revenue stats, and sales summary' },
  incoming_orders: { label: 'Incoming Orders', desc: 'View, accept, and manage incoming online / QR web orders' },
  billing: { label: 'Billing POS', desc: 'Tables floor-map, taking orders, and checkout' },
  kds: { label: 'Kitchen Display (KDS)', desc: 'Live kitchen order tickets screen' },
  recent_orders: { label: 'Recent Orders', desc: 'View active & recent order history' },
  token_display: { label: 'Token Display', desc: 'TV queue token announcement screen' },
  reports: { label: 'Reports & Analytics', desc: 'View sales, items, P&L, and staff reports' },
  inventory: { label: 'Inventory Management', desc: 'Stock ledger, POs, recipes, and suppliers' },
  menu_editor: { label: 'Menu Editor', desc: 'Create and edit dishes, prices, and categories' },
  crm: { label: 'CRM & Loyalty', desc: 'Manage customer profiles and marketing campaigns' },
  ai_advisor: { label: 'AI Advisor', desc: 'AI-powered chatbot business consultant' },
  store_analytics: { label: 'Store Analytics', desc: 'Detailed hourly, daily, and category performance' },
  order_tracker: { label: 'Order Dispatch Tracker', desc: 'Monitor active and timed dispatch orders' },
  settings: { label: 'System Settings', desc: 'Configure printers, store details, and permissions' },
  staff_management: { label: 'Staff Management', desc: 'Add staff, change PINs, and update permissions' },
  discount: { label: 'Apply Discount', desc: 'Apply custom discounts to bills (up to store max cap)' },
  void_order: { label: 'Void / Cancel Order', desc: 'Cancel or void orders in progress' },
  delete_order: { label: 'Delete Bills', desc: 'Permanently remove bills from system' },
  reprint_bill: { label: 'Reprint Bills', desc: 'Print duplicate customer bill receipts' },
};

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

/** The staff member's own stored map laid over the role default; an unreadable map is ignored. */
export function getStaffPermissions(staffId: string, role: string | null | undefined): PermissionMap {
  const defaults = roleDefaultPermissions(role);
  try {
    const stored = localStorage.getItem(staffPermissionsKey(staffId));
    if (stored === null) return defaults;
    return { ...defaults, ...(parseJsonObject(stored) as Partial<PermissionMap>) };
  } catch (error) {
    console.warn('Failed to read staff permissions:', error);
    return defaults;
  }
}
