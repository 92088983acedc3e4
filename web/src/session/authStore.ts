/*
 * The signed-in state of the interface: the owner's session on this terminal (a cloud token or an
 * offline one, with the owner account), the staff member signed in with a PIN, the restaurant's
 * identity and settings, the AI and messaging-bot keys, the cloud feature flags and the sync node
 * override. Screens read it through selectors, services through `getState()`.
 *
 * What it reads and gives: web storage is the page's reference copy of every key (written through
 * `scopedStorage`, which repeats each write in the native key-value store); `loadSession` copies
 * twelve session keys back from the native store when web storage lacks them, and reads the AI
 * keys and the restaurant logo there. The native store protects "auth.token" and the keys itself,
 * so the page handles plain values; no token or key is ever logged. Cloud work is the sync
 * service's: this store only asks it, without waiting, and never with an offline token
 * ("offline_..."). `logout` stops the background sync, resets the other stores, removes the
 * session keys and wipes the local database through the core's clearance check.
 */
import { create } from 'zustand';
import { database } from '../shell/bridge/dbBridge';
import { parseJsonObject } from '../shell/bridge/jsonObject';
import { getBotServerUrlSetting } from '../shell/bridge/runtimeConfig';
import { getDbClearanceToken } from '../shell/bridge/security';
import { nativeStore } from './authStorage';
import { setSessionExpiredHandler } from './sessionExpiry';
import { logAudit } from './localAuditTrail';
import {
  getStaffPermissions,
  roleDefaultPermissions,
  type PermissionKey,
  type PermissionMap,
  type StaffRole,
} from './permissionTables';
import { scopedStorage } from './scopedStorage';
import { cloudSession, runSignOutResets } from './sessionLinks';

export type { PermissionKey, PermissionMap, StaffRole } from './permissionTables';
export { scopedStorage, scopedStorageKey } from './scopedStorage';

export type FeatureFlags = Record<string, unknown>;

export const FEATURE_FLAGS_KEY = 'auth.feature_flags';

/** The owner account as the cloud returns it (at least `email`). */
export interface OwnerUser {
  email?: string;
  name?: string;
  [field: string]: unknown;
}

/** The restaurant settings, stored as JSON under "auth.restaurant"; callers may add fields. */
export interface RestaurantConfig {
  restaurantName: string;
  restaurantAddress: string;
  restaurantGST: string;
  gstRate: number;
  tableCount: number;
  isTableSystemEnabled: boolean;
  isConsumptionMappingEnabled: boolean;
  isKdsOnlyEnabled: boolean;
  logoBase64: string | null;
  [field: string]: unknown;
}

export interface LogoutOptions {
  /** The owner sign-out that called this has already wiped the database: do not wipe again. */
  databaseCleared?: boolean;
}

export interface AuthState {
  user: OwnerUser | null;
  ownerToken: string | null;
  sessionExpired: boolean;
  isInitialized: boolean;
  isOnboardingDone: boolean;
  currentStaffId: string | null;
  currentStaffRole: StaffRole | null;
  currentStaffName: string | null;
  currentStaffPermissions: Partial<Record<string, boolean>> | null;
  restaurantId: string;
  restaurantName: string;
  restaurantAddress: string;
  restaurantGST: string;
  gstRate: number;
  tableCount: number;
  isTableSystemEnabled: boolean;
  isConsumptionMappingEnabled: boolean;
  isKdsOnlyEnabled: boolean;
  logoBase64: string | null;
  geminiApiKey: string | null;
  groqApiKey: string | null;
  botApiKey: string | null;
  botServerUrl: string;
  isWhatsAppConnected: boolean;
  whatsAppPhone: string | null;
  assignedNodeUrl: string | null;
  featureFlags: FeatureFlags;

  loadSession: () => Promise<void>;
  setOwnerToken: (token: string | null, user: OwnerUser | null) => void;
  setSessionExpired: (expired: boolean) => void;
  /** Signs a staff member in (after their PIN was checked), or out with nulls. */
  setCurrentStaff: (role: StaffRole | null, name: string | null, id?: string | null) => void;
  /** Signs the staff member out; the owner's session stays. */
  logoutStaff: () => void;
  /** Closes the owner's session and wipes the terminal's data; every step runs even when one fails. */
  logout: (options?: LogoutOptions) => Promise<void>;
  setRestaurantConfig: (config: Partial<RestaurantConfig>) => void;
  loadRestaurantConfig: () => void;
  markOnboardingDone: () => void;
  setRestaurantId: (id: string) => void;
  setAssignedNodeUrl: (url: string | null) => void;
  setFeatureFlags: (flags: FeatureFlags) => void;
  hasPermission: (key: PermissionKey) => boolean;
  setGeminiApiKey: (key: string | null) => void;
  setGroqApiKey: (key: string | null) => void;
  setBotApiKey: (key: string | null) => void;
  setBotServerUrl: (url: string) => void;
  setWhatsAppConnected: (connected: boolean, phone?: string | null) => void;
}

// ---- Keys and defaults ----------------------------------------------------------------------

const TOKEN_KEY = 'auth.token';
const TOKEN_EXPIRY_KEY = 'auth.token_expires_at';
const OWNER_USER_KEY = 'auth.owner_user';
const ONBOARDING_KEY = 'auth.onboarding_done';
const RESTAURANT_CONFIG_KEY = 'auth.restaurant';
const LOGO_KEY = 'restaurant.logoBase64';
const GEMINI_KEY = 'auth.gemini_key';
const GROQ_KEY = 'auth.groq_key';
const BOT_KEY = 'auth.bot_api_key';
const BOT_URL_KEY = 'auth.bot_server_url';
const NODE_URL_KEY = 'auth.assigned_node_url';
const NODE_URL_ALIAS_KEY = 'auth.assignedNodeUrl';
const RESTAURANT_ID_KEYS = ['restaurant.id', 'auth.restaurant_id'] as const;
const STAFF_ID_KEY = 'auth.current_staff_id';
const STAFF_ROLE_KEY = 'auth.current_staff_role';
const STAFF_NAME_KEY = 'auth.current_staff_name';
const DASHBOARD_UNLOCK_KEY = 'dashboard_unlocked';

const OWNER_TOKEN_LIFETIME_MS = 3650 * 24 * 60 * 60 * 1000;
// A token stored without an expiry (an older sign-in) gets this much from the next start.
const RESTORED_TOKEN_LIFETIME_MS = 720 * 60 * 60 * 1000;
const OFFLINE_TOKEN_PREFIX = 'offline_';
const LOCAL_RESTAURANT_PREFIX = 'restaurant_local_';
const LOGOUT_PUSH_LIMIT_MS = 10_000;

/** The keys `loadSession` copies back from the native store when web storage lacks them. */
const HYDRATED_KEYS = [
  TOKEN_KEY,
  TOKEN_EXPIRY_KEY,
  OWNER_USER_KEY,
  'auth.saved_email',
  'auth.remember_me',
  'restaurant.id',
  'restaurant.name',
  'restaurant.address',
  'restaurant.gstNumber',
  'auth.restaurant_id',
  ONBOARDING_KEY,
  NODE_URL_KEY,
] as const;

/** What the owner's sign-out removes, in every stored form and from the native store. */
const LOGOUT_KEYS = [
  TOKEN_KEY,
  TOKEN_EXPIRY_KEY,
  OWNER_USER_KEY,
  STAFF_ID_KEY,
  STAFF_ROLE_KEY,
  STAFF_NAME_KEY,
  'restaurant.id',
  'restaurant.name',
  'restaurant.address',
  'restaurant.gstNumber',
  'auth.restaurant_id',
  'd1.lastPullAt',
  'd1.fastPullAt',
  'sync.lastCleanup',
  RESTAURANT_CONFIG_KEY,
  ONBOARDING_KEY,
  'restaurant.gstRate',
  'restaurant.tableCount',
  'restaurant.isTableSystemEnabled',
  'restaurant.isConsumptionMappingEnabled',
  'restaurant.isKdsOnlyEnabled',
  BOT_KEY,
  'seen_pending_order_ids',
  'sync.imageFixApplied',
  NODE_URL_KEY,
  'expenses',
  'settings.groqApiKey',
  GEMINI_KEY,
  GROQ_KEY,
] as const;

const CONFIG_DEFAULTS: RestaurantConfig = {
  restaurantName: 'Restaurant',
  restaurantAddress: '',
  restaurantGST: '',
  gstRate: 5,
  tableCount: 10,
  isTableSystemEnabled: true,
  isConsumptionMappingEnabled: true,
  isKdsOnlyEnabled: false,
  logoBase64: null,
};

// The restaurant settings' storage keys beside "auth.restaurant", one field each.
const CONFIG_FIELD_KEYS = [
  ['restaurantAddress', 'restaurant.address'],
  ['restaurantGST', 'restaurant.gstNumber'],
  ['gstRate', 'restaurant.gstRate'],
  ['tableCount', 'restaurant.tableCount'],
  ['isTableSystemEnabled', 'restaurant.isTableSystemEnabled'],
  ['isConsumptionMappingEnabled', 'restaurant.isConsumptionMappingEnabled'],
  ['isKdsOnlyEnabled', 'restaurant.isKdsOnlyEnabled'],
] as const;

// ---- Small helpers ----------------------------------------------------------------------------

const isOfflineToken = (token: string | null | undefined) => !!token && token.startsWith(OFFLINE_TOKEN_PREFIX);

const withoutTrailingSlashes = (url: string) => url.replace(/\/+$/, '');

/** Runs one storage or native step; a failure is logged and the caller's next step still runs. */
function guarded(label: string, step: () => void): void {
  try {
    step();
  } catch (error) {
    console.warn(label, error);
  }
}

function storeOrRemove(key: string, value: string | null | undefined): void {
  if (value) scopedStorage.set(key, value);
  else scopedStorage.remove(key);
}

function storedRestaurantId(): string | undefined {
  for (const key of RESTAURANT_ID_KEYS) {
    const value = scopedStorage.getString(key);
    if (value) return value;
  }
  return undefined;
}

/** Both restaurant-id keys always hold the same id. */
function storeRestaurantId(id: string): void {
  for (const key of RESTAURANT_ID_KEYS) {
    if (scopedStorage.getString(key) !== id) scopedStorage.set(key, id);
  }
}

function readStoredFeatureFlags(): FeatureFlags {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(FEATURE_FLAGS_KEY);
    if (stored === null) return {};
    return parseJsonObject(stored);
  } catch (error) {
    if (stored !== null) console.warn('[AuthStore] Ignoring unreadable feature flags:', error);
    return {};
  }
}

function readStoredNodeUrl(): string | null {
  try {
    return scopedStorage.getString(NODE_URL_KEY) || scopedStorage.getString(NODE_URL_ALIAS_KEY) || null;
  } catch {
    return null;
  }
}

/** The first state: the staff member last stored for this restaurant and the stored flags. */
function initialSessionState() {
  let staffId: string | null = null;
  let staffRole: StaffRole | null = null;
  let staffName: string | null = null;
  let restaurantId = '';
  try {
    staffId = scopedStorage.getString(STAFF_ID_KEY) ?? null;
    staffRole = (scopedStorage.getString(STAFF_ROLE_KEY) as StaffRole | undefined) ?? null;
    staffName = scopedStorage.getString(STAFF_NAME_KEY) ?? null;
    restaurantId = storedRestaurantId() ?? '';
  } catch {
    // no web storage: start signed out
  }
  return {
    user: null,
    ownerToken: null,
    sessionExpired: false,
    isInitialized: false,
    isOnboardingDone: false,
    currentStaffId: staffId,
    currentStaffRole: staffRole,
    currentStaffName: staffName,
    currentStaffPermissions: staffId ? getStaffPermissions(staffId, staffRole) : null,
    restaurantId,
    restaurantName: '',
    restaurantAddress: '',
    restaurantGST: '',
    gstRate: CONFIG_DEFAULTS.gstRate,
    tableCount: CONFIG_DEFAULTS.tableCount,
    isTableSystemEnabled: true,
    isConsumptionMappingEnabled: true,
    isKdsOnlyEnabled: false,
    logoBase64: null,
    geminiApiKey: null,
    groqApiKey: null,
    botApiKey: null,
    botServerUrl: withoutTrailingSlashes(getBotServerUrlSetting()),
    isWhatsAppConnected: false,
    whatsAppPhone: null,
    assignedNodeUrl: readStoredNodeUrl(),
    featureFlags: readStoredFeatureFlags(),
  };
}

/** Cloud work the session starts; the sync area provides it (see sessionLinks.ts). */
function askSyncService(label: string, call: () => Promise<unknown>): void {
  Promise.resolve()
    .then(call)
    .catch((error: unknown) => console.warn(label, error));
}

/** Copies a session key from the native store into web storage when web storage lacks it. */
async function hydrateFromNativeStore(key: string): Promise<void> {
  const store = nativeStore();
  if (!store) return;
  const present = localStorage.getItem(key);
  if (present !== null && present !== '') return;
  const value = await store.get(key);
  if (value === null || value === undefined || value === '') return;
  localStorage.setItem(key, typeof value === 'object' ? JSON.stringify(value) : String(value));
}

/** An AI key: only in the native store when there is one, else in web storage. */
async function readAiKey(key: string): Promise<string | null> {
  const store = nativeStore();
  if (!store) return scopedStorage.getString(key) ?? null;
  try {
    const value = await store.get(key);
    return typeof value === 'string' && value !== '' ? value : null;
  } catch (error) {
    console.warn('[AuthStore] Failed to read an AI key from native store:', error);
    return null;
  }
}

function writeAiKey(key: string, value: string | null): void {
  const store = nativeStore();
  if (!store) {
    guarded('[AuthStore] Failed to store an AI key:', () => storeOrRemove(key, value));
    return;
  }
  const done = value ? store.set(key, value) : store.delete(key);
  done.catch((error: unknown) => console.warn('[AuthStore] Failed to store an AI key in native store:', error));
}

async function loadLogo(): Promise<string | null> {
  const store = nativeStore();
  if (store) {
    try {
      const value = await store.get(LOGO_KEY);
      if (typeof value === 'string' && value !== '') return value;
    } catch (error) {
      console.warn('[AuthStore] Error loading logo from native store:', error);
    }
  }
  return scopedStorage.getString(LOGO_KEY) ?? null;
}

/** Resolves after `ms`, with the timer dropped as soon as `work` settles. */
async function awaitAtMost(work: Promise<unknown>, ms: number, timeoutMessage: string): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(timeoutMessage)), ms);
  });
  try {
    await Promise.race([work, limit]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * The stored owner token, with the expiry rules of a start: a token past its expiry is dropped
 * with its keys (the session counts as expired); one stored without an expiry gets 720 hours.
 */
function readStoredSession(): { token: string | null; onboardingDone: boolean | undefined; tokenExpired: boolean } {
  try {
    const onboardingDone = scopedStorage.getBoolean(ONBOARDING_KEY);
    const token = scopedStorage.getString(TOKEN_KEY) || null;
    if (!token) return { token: null, onboardingDone, tokenExpired: false };
    const expiresAt = Number(scopedStorage.getString(TOKEN_EXPIRY_KEY));
    if (!Number.isFinite(expiresAt) || expiresAt <= 0) {
      // an unreadable expiry counts as none, so the token cannot stay valid for ever
      scopedStorage.set(TOKEN_EXPIRY_KEY, String(Date.now() + RESTORED_TOKEN_LIFETIME_MS));
      return { token, onboardingDone, tokenExpired: false };
    }
    if (Date.now() <= expiresAt) return { token, onboardingDone, tokenExpired: false };
    console.log('[Auth] Owner token expired. Clearing session.');
    [TOKEN_KEY, TOKEN_EXPIRY_KEY, OWNER_USER_KEY].forEach((key) => scopedStorage.remove(key));
    return { token: null, onboardingDone, tokenExpired: true };
  } catch (error) {
    console.warn('[AuthStore] Failed to read the stored session:', error);
    return { token: null, onboardingDone: undefined, tokenExpired: false };
  }
}

// ---- The store ------------------------------------------------------------------------------

export const useAuthStore = create<AuthState>((set, get) => {
  /** Who changed a setting: the owner's e-mail, else the staff name, else "system". */
  const settingsActor = () => get().user?.email || get().currentStaffName || 'system';

  const currentConfig = (): RestaurantConfig => {
    const state = get();
    return {
      restaurantName: state.restaurantName,
      restaurantAddress: state.restaurantAddress,
      restaurantGST: state.restaurantGST,
      gstRate: state.gstRate,
      tableCount: state.tableCount,
      isTableSystemEnabled: state.isTableSystemEnabled,
      isConsumptionMappingEnabled: state.isConsumptionMappingEnabled,
      isKdsOnlyEnabled: state.isKdsOnlyEnabled,
      logoBase64: state.logoBase64,
    };
  };

  const storeRestaurantConfig = (config: RestaurantConfig) => {
    scopedStorage.set(RESTAURANT_CONFIG_KEY, JSON.stringify(config));
    if (config.restaurantName) scopedStorage.set('restaurant.name', config.restaurantName);
    for (const [field, key] of CONFIG_FIELD_KEYS) {
      const value = config[field];
      if (value !== undefined && value !== null) scopedStorage.set(key, value);
    }
    const logo = config.logoBase64;
    if (logo === undefined) return;
    const store = nativeStore();
    if (logo) {
      localStorage.setItem(LOGO_KEY, logo);
      store?.set(LOGO_KEY, logo).catch((error: unknown) => console.warn('[AuthStore] Error auto-saving logo to native store:', error));
    } else {
      localStorage.removeItem(LOGO_KEY);
      store?.delete(LOGO_KEY).catch((error: unknown) => console.warn('[AuthStore] Error auto-deleting logo from native store:', error));
    }
  };

  const readFromStoredConfig = () => {
    const stored = scopedStorage.getString(RESTAURANT_CONFIG_KEY);
    if (stored === undefined) return;
    const config = JSON.parse(stored) as Partial<RestaurantConfig> & { botApiKey?: string | null };
    const pick = <K extends keyof RestaurantConfig>(field: K): RestaurantConfig[K] =>
      (config[field] ?? CONFIG_DEFAULTS[field]) as RestaurantConfig[K];
    set({
      restaurantName: pick('restaurantName'),
      restaurantAddress: pick('restaurantAddress'),
      restaurantGST: pick('restaurantGST'),
      gstRate: pick('gstRate'),
      tableCount: pick('tableCount'),
      isTableSystemEnabled: pick('isTableSystemEnabled'),
      isConsumptionMappingEnabled: pick('isConsumptionMappingEnabled'),
      isKdsOnlyEnabled: pick('isKdsOnlyEnabled'),
      botApiKey: config.botApiKey || scopedStorage.getString(BOT_KEY) || get().botApiKey,
      logoBase64: config.logoBase64 || scopedStorage.getString(LOGO_KEY) || null,
    });
  };

  const clearSignedInState = () =>
    set({
      user: null,
      ownerToken: null,
      currentStaffId: null,
      currentStaffRole: null,
      currentStaffName: null,
      currentStaffPermissions: null,
      geminiApiKey: null,
      groqApiKey: null,
      botApiKey: null,
      restaurantId: '',
      restaurantName: '',
      restaurantAddress: '',
      restaurantGST: '',
      isOnboardingDone: false,
      sessionExpired: false,
      gstRate: CONFIG_DEFAULTS.gstRate,
      tableCount: CONFIG_DEFAULTS.tableCount,
      isTableSystemEnabled: true,
      isConsumptionMappingEnabled: true,
      isKdsOnlyEnabled: false,
      assignedNodeUrl: null,
      featureFlags: {},
    });

  const resetOtherStores = () =>
    runSignOutResets((name, error) => console.warn(`[authStore] Failed to reset the ${name} store on logout:`, error));

  /** Sends what is still queued while the session can still authenticate the push. */
  const pushBeforeWipe = async (token: string | null, expired: boolean) => {
    if (!token || isOfflineToken(token) || expired) return;
    try {
      await awaitAtMost(cloudSession('pushPendingChanges')(), LOGOUT_PUSH_LIMIT_MS, 'push timed out after 10 s');
    } catch (error) {
      console.warn('[authStore] Pending changes not pushed before logout:', error);
    }
  };

  const wipeLocalDatabase = async () => {
    const db = typeof window === 'undefined' ? undefined : window.electronAPI?.db;
    if (!db) {
      console.warn('[authStore] Local database not cleared on logout: no native bridge.');
      return;
    }
    try {
      const token = await getDbClearanceToken();
      await database.betweenWrites(() => db.clearAll(token));
    } catch (error) {
      console.error('[authStore] Failed to clear local database tables on logout:', error);
    }
  };

  return {
    ...initialSessionState(),

    loadSession: async () => {
      if (nativeStore()) {
        await Promise.all(
          HYDRATED_KEYS.map((key) =>
            hydrateFromNativeStore(key).catch((error: unknown) =>
              console.warn('[AuthStore] Native session hydration warning:', error),
            ),
          ),
        );
      }

      get().loadRestaurantConfig();

      const { token, onboardingDone, tokenExpired } = readStoredSession();
      let user: OwnerUser | null = null;

      if (token) {
        const storedUser = scopedStorage.getString(OWNER_USER_KEY);
        if (storedUser !== undefined) {
          try {
            user = parseJsonObject(storedUser) as OwnerUser;
          } catch (error) {
            console.warn('[AuthStore] Dropping unreadable owner user:', error);
            guarded('[AuthStore] Failed to remove the owner user:', () => scopedStorage.remove(OWNER_USER_KEY));
          }
        }
      }

      const [geminiApiKey, groqApiKey, logo] = await Promise.all([readAiKey(GEMINI_KEY), readAiKey(GROQ_KEY), loadLogo()]);

      get().loadRestaurantConfig();

      const ownerToken = token;
      if (ownerToken && !isOfflineToken(ownerToken)) {
        askSyncService('[AuthStore] Failed to fetch restaurant info on session load:', () =>
          cloudSession('fetchAndStoreRestaurantInfo')(),
        );
      }

      const restaurantId = get().restaurantId;
      const onlineRestaurant = !!restaurantId && !restaurantId.startsWith(LOCAL_RESTAURANT_PREFIX);
      set({
        isOnboardingDone: onboardingDone === true || (!!ownerToken && onlineRestaurant),
        ownerToken,
        user,
        currentStaffId: null,
        currentStaffRole: null,
        currentStaffName: null,
        currentStaffPermissions: null,
        geminiApiKey,
        groqApiKey,
        logoBase64: logo ?? get().logoBase64 ?? null,
        isInitialized: true,
        sessionExpired: tokenExpired ? true : get().sessionExpired,
      });

      if (!get().restaurantId) set({ restaurantId: storedRestaurantId() ?? '' });
      const activeRestaurant = get().restaurantId;
      if (activeRestaurant) {
        askSyncService('[AuthStore] Failed to assign local records to the restaurant:', () =>
          cloudSession('ensureLocalDataRestaurantId')(activeRestaurant),
        );
      }

      if (ownerToken && !isOfflineToken(ownerToken) && !get().sessionExpired) {
        askSyncService('[AuthStore] Session sync failed:', () => cloudSession('bidirectionalSync')());
      }
    },

    setOwnerToken: (token, user) => {
      if (token) logAudit('OWNER_LOGIN', user?.email || 'owner');
      set({ ownerToken: token, user, sessionExpired: false });
      guarded('[AuthStore] Failed to store the owner session:', () => {
        if (token) {
          scopedStorage.set(TOKEN_KEY, token);
          scopedStorage.set(TOKEN_EXPIRY_KEY, String(Date.now() + OWNER_TOKEN_LIFETIME_MS));
          const restaurantId = get().restaurantId || storedRestaurantId();
          if (restaurantId) {
            askSyncService('[AuthStore] Failed to assign local records to the restaurant:', () =>
              cloudSession('ensureLocalDataRestaurantId')(restaurantId),
            );
          }
        } else {
          scopedStorage.remove(TOKEN_KEY);
          scopedStorage.remove(TOKEN_EXPIRY_KEY);
        }
        if (user) scopedStorage.set(OWNER_USER_KEY, JSON.stringify(user));
        else scopedStorage.remove(OWNER_USER_KEY);
      });
      if (token) guarded('[AuthStore] Failed to resume the background sync:', () => cloudSession('resumeBackgroundSync')());
    },

    setSessionExpired: (expired) => set({ sessionExpired: expired }),

    setCurrentStaff: (role, name, id) => {
      if (id && name) logAudit('STAFF_SWITCH', name, `Staff ID: ${id}, Role: ${role}`);
      let permissions: PermissionMap | null = null;
      if (id) permissions = getStaffPermissions(id, role);
      else if (role) permissions = roleDefaultPermissions(role);
      set({ currentStaffRole: role, currentStaffName: name, currentStaffId: id ?? null, currentStaffPermissions: permissions });
      guarded('[AuthStore] Failed to store the signed-in staff member:', () => {
        storeOrRemove(STAFF_ID_KEY, id);
        if (id) scopedStorage.set(`staff.last_login.${id}`, String(Date.now()));
        storeOrRemove(STAFF_ROLE_KEY, role);
        storeOrRemove(STAFF_NAME_KEY, name);
      });
    },

    logoutStaff: () => {
      logAudit('STAFF_LOGOUT', get().currentStaffName || 'staff');
      guarded('[AuthStore] Failed to lock the dashboard again:', () => sessionStorage.removeItem(DASHBOARD_UNLOCK_KEY));
      set({ currentStaffRole: null, currentStaffName: null, currentStaffId: null, currentStaffPermissions: null });
      for (const key of [STAFF_ID_KEY, STAFF_ROLE_KEY, STAFF_NAME_KEY]) {
        guarded('[AuthStore] Failed to remove the signed-in staff member:', () => scopedStorage.remove(key));
      }
    },

    logout: async ({ databaseCleared = false }: LogoutOptions = {}) => {
      const { ownerToken, sessionExpired, user } = get();
      guarded('[authStore] Failed to record the sign-out:', () => logAudit('OWNER_LOGOUT', user?.email || 'owner'));

      try {
        cloudSession('stopBackgroundSync')();
      } catch (error) {
        console.warn('[authStore] Failed to stop the sync scheduler on logout:', error);
      }

      if (!databaseCleared) await pushBeforeWipe(ownerToken, sessionExpired);

      await resetOtherStores();

      guarded('[authStore] Failed to reset the signed-in state on logout:', clearSignedInState);

      for (const key of LOGOUT_KEYS) {
        guarded(`[authStore] Failed to remove ${key} on logout:`, () => scopedStorage.remove(key));
      }
      for (const key of [NODE_URL_ALIAS_KEY, FEATURE_FLAGS_KEY]) {
        guarded(`[authStore] Failed to remove ${key} on logout:`, () => localStorage.removeItem(key));
      }

      const store = nativeStore();
      if (store) {
        try {
          await Promise.all([store.delete(GEMINI_KEY), store.delete(GROQ_KEY)]);
        } catch (error) {
          console.warn('[authStore] Failed to clear API keys from native store:', error);
        }
      }

      if (databaseCleared) console.log('[authStore] Local database already cleared by the owner sign-out.');
      else await wipeLocalDatabase();
    },

    setRestaurantConfig: (partial) => {
      logAudit('SETTINGS_CHANGE', settingsActor(), JSON.stringify(partial));
      const merged: RestaurantConfig = { ...currentConfig(), ...partial };
      set({
        restaurantName: merged.restaurantName,
        restaurantAddress: merged.restaurantAddress,
        restaurantGST: merged.restaurantGST,
        gstRate: merged.gstRate,
        tableCount: merged.tableCount,
        isTableSystemEnabled: merged.isTableSystemEnabled ?? true,
        isConsumptionMappingEnabled: merged.isConsumptionMappingEnabled ?? true,
        isKdsOnlyEnabled: merged.isKdsOnlyEnabled ?? false,
        logoBase64: merged.logoBase64 || null,
      });
      guarded('[AuthStore] Failed to store the restaurant settings:', () => storeRestaurantConfig(merged));
      askSyncService('[AuthStore] Failed to save restaurant config to cloud:', () =>
        cloudSession('saveRestaurantConfig')({ ...merged }),
      );
    },

    loadRestaurantConfig: () => {
      try {
        const id = storedRestaurantId();
        const name = scopedStorage.getString('restaurant.name');
        if (!id && !name) {
          readFromStoredConfig();
          return;
        }
        const state = get();
        const text = (key: string) => scopedStorage.getString(key) ?? '';
        const flag = (key: string, current: boolean) => {
          const value = scopedStorage.getBoolean(key);
          return value === undefined ? current : value;
        };
        const gstRate = Number.parseFloat(scopedStorage.getString('restaurant.gstRate') ?? '');
        const tableCount = Number.parseInt(scopedStorage.getString('restaurant.tableCount') ?? '', 10);
        set({
          restaurantId: id || state.restaurantId,
          restaurantName: name ?? '',
          restaurantAddress: text('restaurant.address'),
          restaurantGST: text('restaurant.gstNumber'),
          gstRate: Number.isFinite(gstRate) ? gstRate : state.gstRate,
          tableCount: Number.isFinite(tableCount) ? tableCount : state.tableCount,
          isTableSystemEnabled: flag('restaurant.isTableSystemEnabled', state.isTableSystemEnabled),
          isConsumptionMappingEnabled: flag('restaurant.isConsumptionMappingEnabled', state.isConsumptionMappingEnabled),
          isKdsOnlyEnabled: flag('restaurant.isKdsOnlyEnabled', state.isKdsOnlyEnabled),
          botApiKey: scopedStorage.getString(BOT_KEY) ?? state.botApiKey,
          logoBase64: scopedStorage.getString(LOGO_KEY) ?? state.logoBase64,
        });
        if (id) storeRestaurantId(id);
      } catch (error) {
        console.warn('[AuthStore] Failed to load restaurant config:', error);
      }
    },

    markOnboardingDone: () => {
      guarded('[AuthStore] Failed to store onboarding:', () => scopedStorage.set(ONBOARDING_KEY, 'true'));
      set({ isOnboardingDone: true });
    },

    setRestaurantId: (id) => {
      set({ restaurantId: id });
      guarded('[AuthStore] Failed to store the restaurant id:', () => storeRestaurantId(id));
    },

    setAssignedNodeUrl: (url) => {
      const cleaned = url === null ? '' : withoutTrailingSlashes(url.trim());
      set({ assignedNodeUrl: cleaned || null });
      guarded('[AuthStore] Failed to store the sync node address:', () => {
        if (cleaned) {
          scopedStorage.set(NODE_URL_KEY, cleaned);
          localStorage.setItem(NODE_URL_ALIAS_KEY, cleaned);
        } else {
          scopedStorage.remove(NODE_URL_KEY);
          localStorage.removeItem(NODE_URL_ALIAS_KEY);
        }
      });
    },

    setFeatureFlags: (flags) => {
      try {
        localStorage.setItem(FEATURE_FLAGS_KEY, JSON.stringify(flags));
      } catch {
        // the store's copy below still applies for this run
      }
      set({ featureFlags: flags });
    },

    hasPermission: (key) => {
      const { currentStaffRole, currentStaffPermissions } = get();
      if (currentStaffRole === 'OWNER') return true;
      if (currentStaffPermissions) return currentStaffPermissions[key] === true;
      return roleDefaultPermissions(currentStaffRole)[key] === true;
    },

    setGeminiApiKey: (key) => {
      logAudit('API_KEY_CHANGE', settingsActor(), `Gemini API key changed (${key ? 'configured' : 'cleared'})`);
      set({ geminiApiKey: key });
      writeAiKey(GEMINI_KEY, key);
    },

    setGroqApiKey: (key) => {
      logAudit('API_KEY_CHANGE', settingsActor(), `Groq API key changed (${key ? 'configured' : 'cleared'})`);
      set({ groqApiKey: key });
      writeAiKey(GROQ_KEY, key);
    },

    setBotApiKey: (key) => {
      logAudit('API_KEY_CHANGE', settingsActor(), `Bot API key changed (${key ? 'configured' : 'cleared'})`);
      set({ botApiKey: key });
      guarded('[AuthStore] Failed to store the bot key:', () => storeOrRemove(BOT_KEY, key));
    },

    setBotServerUrl: (url) => {
      const cleaned = withoutTrailingSlashes(url);
      set({ botServerUrl: cleaned });
      guarded('[AuthStore] Failed to store the bot address:', () => scopedStorage.set(BOT_URL_KEY, cleaned));
    },

    setWhatsAppConnected: (connected, phone = null) => set({ isWhatsAppConnected: connected, whatsAppPhone: phone }),
  };
});

// The cloud clients report a refused owner token through this hook.
setSessionExpiredHandler((expired) => useAuthStore.getState().setSessionExpired(expired));
