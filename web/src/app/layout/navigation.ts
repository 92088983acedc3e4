/*
 * The side panel's navigation table and who sees which entry: the restaurant's feature flags
 * switch whole features off first, then the staff member's permissions decide.
 */
import {
  BookOpen,
  Building2,
  ChartColumn,
  ChefHat,
  Coffee,
  Download,
  LayoutDashboard,
  Package,
  Bell,
  Settings,
  Sparkles,
  Timer,
  Tv,
  Users,
  UtensilsCrossed,
  type LucideIcon,
} from 'lucide-react';
import type { PermissionKey, StaffRole } from '../../session/authStore';

export interface NavEntry {
  path: string;
  label: string;
  icon: LucideIcon;
  shortcut?: string;
  badge?: number;
  /** Active only on exactly its own path. */
  end?: boolean;
}

export interface NavSection {
  title: string;
  items: NavEntry[];
}

interface EntryRule {
  /** The entry is hidden when every one of these flags is off. */
  flags: string[];
  /** Who may see it once the flags allow it. */
  allowed: (access: NavAccess) => boolean;
}

export interface NavAccess {
  role: StaffRole | null;
  can: (key: PermissionKey) => boolean;
}

export const NAV_SECTIONS: NavSection[] = [
  {
    title: 'OPERATIONS',
    items: [
      { path: '/tables', label: 'Dining Floor Map', icon: Coffee },
      { path: '/billing', label: 'Billing POS', icon: UtensilsCrossed, shortcut: 'F2' },
      { path: '/orders/incoming', label: 'Incoming Orders', icon: Bell },
      { path: '/orders', label: 'Active Orders', icon: ChefHat, shortcut: 'F3', end: true },
      { path: '/orders/tracker', label: 'Order Tracker', icon: Timer },
      { path: '/dashboard', label: 'Dashboard', icon: LayoutDashboard, shortcut: 'F1' },
    ],
  },
  {
    title: 'KITCHEN',
    items: [
      { path: '/kds', label: 'Kitchen KDS', icon: ChefHat },
      { path: '/tokens', label: 'Token Screen', icon: Tv },
    ],
  },
  {
    title: 'MANAGEMENT',
    items: [
      { path: '/inventory', label: 'Inventory', icon: Package },
      { path: '/crm', label: 'CRM & Loyalty', icon: Users },
      { path: '/reports', label: 'Reports & Analytics', icon: ChartColumn },
      { path: '/menu', label: 'Menu Editor', icon: BookOpen },
      { path: '/enterprise', label: 'Captain & QR Hub', icon: Building2 },
    ],
  },
  {
    title: 'TOOLS',
    items: [
      { path: '/ai-advisor', label: 'AI Chatbot', icon: Sparkles },
      { path: '/settings', label: 'Settings', icon: Settings },
      { path: '/settings/updates', label: 'App Updates', icon: Download },
    ],
  },
];

const permission =
  (key: PermissionKey) =>
  ({ can }: NavAccess) =>
    can(key);

const RULES: Record<string, EntryRule> = {
  '/tables': { flags: ['tableManagement'], allowed: permission('billing') },
  '/billing': { flags: ['billing'], allowed: permission('billing') },
  '/orders/incoming': { flags: ['billing'], allowed: permission('incoming_orders') },
  '/orders': { flags: ['billing'], allowed: permission('recent_orders') },
  '/orders/tracker': { flags: ['billing'], allowed: permission('order_tracker') },
  '/dashboard': { flags: [], allowed: permission('dashboard') },
  '/kds': { flags: ['kdsLiveSync'], allowed: permission('kds') },
  '/tokens': { flags: ['tokenDisplay'], allowed: permission('token_display') },
  '/inventory': { flags: ['inventoryTracking'], allowed: permission('inventory') },
  '/crm': { flags: ['crmModule', 'customerLoyalty'], allowed: permission('crm') },
  '/reports': { flags: ['basicReports', 'advancedReports'], allowed: permission('reports') },
  '/menu': { flags: ['menuEditor'], allowed: permission('menu_editor') },
  '/enterprise': { flags: [], allowed: (access) => access.role === 'OWNER' || access.can('settings') },
  '/ai-advisor': { flags: ['aiAdvisor'], allowed: permission('ai_advisor') },
  '/settings': { flags: [], allowed: permission('settings') },
  '/settings/updates': { flags: [], allowed: () => true },
};

/** The sections the staff member sees, empty ones (and their titles) dropped. */
export function visibleNavSections(
  access: NavAccess,
  flagOn: (flag: string) => boolean,
  pendingOrderCount: number,
): NavSection[] {
  return NAV_SECTIONS.map((section) => ({
    title: section.title,
    items: section.items
      .filter((entry) => {
        const rule = RULES[entry.path];
        if (rule.flags.length > 0 && rule.flags.every((flag) => !flagOn(flag))) return false;
        return rule.allowed(access);
      })
      .map((entry) => (entry.path === '/orders/incoming' ? { ...entry, badge: pendingOrderCount } : entry)),
  })).filter((section) => section.items.length > 0);
}

/** Which entry lights up for the current path. */
export function isNavEntryActive(entry: NavEntry, pathname: string): boolean {
  if (entry.end) return pathname === entry.path;
  if (entry.path === '/settings') {
    return pathname.startsWith('/settings') && !pathname.startsWith('/settings/updates');
  }
  return pathname.startsWith(entry.path);
}
