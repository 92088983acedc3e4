/*
 * The signed-in state of the interface: the owner's cloud sign-in and the staff member signed in
 * with a PIN. Screens, guards and the start-up component read it.
 *
 * Stand-in until the staff and sign-in services arrive: `loadSession` only reads what is already
 * in web storage. It does not copy keys from the native store, does not check the token's expiry
 * and starts no restaurant fetch or sync, so it sends nothing over the network.
 */
import { create } from 'zustand';
import { setSessionExpiredHandler } from '../sync/sessionExpiry';
import {
  getStaffPermissions,
  roleDefaultPermissions,
  type PermissionKey,
  type StaffRole,
} from './permissions';

export type { PermissionKey, StaffRole } from './permissions';

export type FeatureFlags = Record<string, unknown>;

export const FEATURE_FLAGS_KEY = 'auth.feature_flags';

export interface AuthState {
  isInitialized: boolean;
  sessionExpired: boolean;
  ownerToken: string | null;
  currentStaffRole: StaffRole | null;
  currentStaffName: string | null;
  currentStaffId: string | null;
  currentStaffPermissions: Partial<Record<string, boolean>> | null;
  restaurantName: string;
  featureFlags: FeatureFlags;
  loadSession: () => Promise<void>;
  hasPermission: (key: PermissionKey) => boolean;
  /** Signs a staff member in (after their PIN was checked), or out with nulls. */
  setCurrentStaff: (role: StaffRole | null, name: string | null, id?: string | null) => void;
  /** Signs the staff member out; the owner's sign-in stays. */
  logoutStaff: () => void;
  setSessionExpired: (expired: boolean) => void;
}

const STAFF_KEYS = ['auth.current_staff_id', 'auth.current_staff_role', 'auth.current_staff_name'] as const;

// Each restaurant a terminal served keeps its own last staff member: "<restaurant id>::<key>".
function scopedStaffKey(key: string): string {
  const restaurantId = localStorage.getItem('auth.restaurant_id') || localStorage.getItem('restaurant.id') || 'default';
  return `${restaurantId}::${key}`;
}

function storeStaffKey(key: string, value: string | null | undefined): void {
  try {
    if (value) localStorage.setItem(scopedStaffKey(key), value);
    else removeStaffKey(key);
  } catch {
    // web storage full or blocked: the signed-in state still lives in the store
  }
}

function removeStaffKey(key: string): void {
  try {
    for (const stored of [scopedStaffKey(key), `default::${key}`, key]) localStorage.removeItem(stored);
  } catch {
    // same as above
  }
}

function readFeatureFlags(): FeatureFlags {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(FEATURE_FLAGS_KEY) ?? '{}');
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as FeatureFlags) : {};
  } catch {
    return {};
  }
}

function readOwnerToken(): string | null {
  try {
    const token = localStorage.getItem('auth.token');
    return token === null || token === '' ? null : token;
  } catch {
    return null;
  }
}

export const useAuthStore = create<AuthState>((set, get) => ({
  isInitialized: false,
  sessionExpired: false,
  ownerToken: null,
  currentStaffRole: null,
  currentStaffName: null,
  currentStaffId: null,
  currentStaffPermissions: null,
  restaurantName: '',
  featureFlags: readFeatureFlags(),

  loadSession: async () => {
    // Every start needs a staff PIN sign-in, so the staff member is always cleared here.
    set({
      ownerToken: readOwnerToken(),
      featureFlags: readFeatureFlags(),
      currentStaffRole: null,
      currentStaffName: null,
      currentStaffId: null,
      currentStaffPermissions: null,
      isInitialized: true,
    });
  },

  hasPermission: (key) => {
    const { currentStaffRole, currentStaffPermissions } = get();
    if (currentStaffRole === 'OWNER') return true;
    if (currentStaffPermissions) return currentStaffPermissions[key] === true;
    return roleDefaultPermissions(currentStaffRole)[key] === true;
  },

  // Stand-in: the local audit trail and the native-store mirror arrive with the staff services.
  setCurrentStaff: (role, name, id) => {
    set({
      currentStaffRole: role,
      currentStaffName: name,
      currentStaffId: id ?? null,
      currentStaffPermissions: id ? getStaffPermissions(id, role) : role ? roleDefaultPermissions(role) : null,
    });
    storeStaffKey(STAFF_KEYS[0], id);
    storeStaffKey(STAFF_KEYS[1], role);
    storeStaffKey(STAFF_KEYS[2], name);
  },

  logoutStaff: () => {
    try {
      sessionStorage.removeItem('dashboard_unlocked');
    } catch {
      // nothing to unlock then
    }
    set({ currentStaffRole: null, currentStaffName: null, currentStaffId: null, currentStaffPermissions: null });
    STAFF_KEYS.forEach(removeStaffKey);
  },

  setSessionExpired: (expired) => set({ sessionExpired: expired }),
}));

// The cloud clients report a refused owner token through this hook.
setSessionExpiredHandler((expired) => useAuthStore.setState({ sessionExpired: expired }));
