// The sign-in store over a fake bridge: session load and expiry, the restaurant-scoped keys and
// their fallbacks, the restaurant settings, and a sign-out that runs every step.
import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useOrderStore } from '../billing/cart/cartStore';
import { useTableStore } from '../billing/tables/tableStore';
import { useInventoryStore } from '../inventory/inventoryStore';
import { printQueueService } from '../print/printQueueService';
import { useExpenseStore } from '../reports/expenseStore';
import { authStorage } from './authStorage';
import { syncScheduler } from '../sync/syncScheduler';
import { syncService } from '../sync/syncService';
import { useSyncStore } from '../sync/syncStore';
import { installFakeShell, removeShell, type FakeShell } from '../test/fakeShell';
import { useAuthStore } from './authStore';
import { scopedStorage, scopedStorageKey } from './scopedStorage';

const NOW = new Date('2026-03-10T10:00:00+05:30').getTime();
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

/** A fake bridge whose key-value store is a map; "db_clear_all" and the nonce answer as the core does. */
function installBridge(initial: Record<string, unknown> = {}): { shell: FakeShell; native: Map<string, unknown> } {
  const shell = installFakeShell();
  const native = new Map(Object.entries(initial));
  shell
    .on('store_get', ({ key }) => native.get(String(key)) ?? null)
    .on('store_set', ({ key, value }) => {
      native.set(String(key), value);
      return true;
    })
    .on('store_delete', ({ key }) => native.delete(String(key)))
    .on('db_get_clearance_nonce', () => 'nonce-1')
    .on('db_clear_all', () => true);
  return { shell, native };
}

const trail = (restaurantId = 'default') =>
  JSON.parse(localStorage.getItem(`${restaurantId}::tamrix.audit_logs`) ?? '[]') as Array<Record<string, unknown>>;

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  useAuthStore.setState(useAuthStore.getInitialState(), true);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeShell();
});

describe('loadSession', () => {
  it('copies the missing session keys from the native store and leaves present ones alone', async () => {
    const { shell } = installBridge({
      'auth.token': 'tok-native',
      'auth.owner_user': { email: 'owner@example.in' },
      'restaurant.id': 'rest-1',
      'auth.restaurant_id': 'rest-1',
      'restaurant.name': 'Spice Route',
    });
    localStorage.setItem('auth.token_expires_at', String(NOW + DAY));
    localStorage.setItem('restaurant.name', 'Already Here');

    await useAuthStore.getState().loadSession();

    const asked = shell.argsOf('store_get').map((a) => a.key);
    expect(asked).not.toContain('auth.token_expires_at');
    expect(asked).not.toContain('restaurant.name');
    expect(asked).toEqual(expect.arrayContaining(['auth.token', 'auth.saved_email', 'auth.remember_me', 'auth.onboarding_done', 'auth.assigned_node_url']));
    expect(localStorage.getItem('auth.token')).toBe('tok-native');
    expect(localStorage.getItem('auth.owner_user')).toBe('{"email":"owner@example.in"}');
    expect(useAuthStore.getState()).toMatchObject({
      ownerToken: 'tok-native',
      user: { email: 'owner@example.in' },
      restaurantId: 'rest-1',
      restaurantName: 'Already Here',
      isInitialized: true,
      isOnboardingDone: true, // a cloud restaurant with a token counts as set up
    });
  });

  it('goes on when the native store fails, and logs the hydration warning', async () => {
    const { shell } = installBridge();
    shell.on('store_get', () => {
      throw 'store offline';
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    localStorage.setItem('auth.token', 'offline_owner_1');

    await useAuthStore.getState().loadSession();

    expect(warn).toHaveBeenCalledWith('[AuthStore] Native session hydration warning:', 'store offline');
    expect(useAuthStore.getState()).toMatchObject({ ownerToken: 'offline_owner_1', isInitialized: true });
  });

  // [stored expiry, token after load, sessionExpired, expiry stored after load]
  const expiries: Array<[string, string | null, string | null, boolean, string | null]> = [
    ['one millisecond past', String(NOW - 1), null, true, null],
    ['ahead', String(NOW + DAY), 'tok', false, String(NOW + DAY)],
    ['missing', '', 'tok', false, String(NOW + 720 * HOUR)],
    ['unreadable', 'soon', 'tok', false, String(NOW + 720 * HOUR)],
  ];
  it.each(expiries)('a token with an expiry %s', async (_label, expiry, token, expired, storedExpiry) => {
    const { native } = installBridge();
    localStorage.setItem('auth.token', 'tok');
    localStorage.setItem('auth.owner_user', '{"email":"o@x.in"}');
    if (expiry) localStorage.setItem('auth.token_expires_at', expiry);
    native.set('auth.token', 'tok');

    await useAuthStore.getState().loadSession();
    await flush();

    expect(useAuthStore.getState()).toMatchObject({ ownerToken: token, sessionExpired: expired });
    expect(localStorage.getItem('auth.token_expires_at')).toBe(storedExpiry);
    if (expired) {
      expect(localStorage.getItem('auth.token')).toBeNull();
      expect(localStorage.getItem('auth.owner_user')).toBeNull();
      expect(native.has('auth.token')).toBe(false);
      expect(useAuthStore.getState().user).toBeNull();
    }
  });

  it('drops an owner user that does not parse', async () => {
    installBridge();
    localStorage.setItem('auth.token', 'tok');
    localStorage.setItem('auth.token_expires_at', String(NOW + DAY));
    localStorage.setItem('auth.owner_user', '{broken');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    await useAuthStore.getState().loadSession();

    expect(useAuthStore.getState()).toMatchObject({ ownerToken: 'tok', user: null });
    expect(localStorage.getItem('auth.owner_user')).toBeNull();
    expect(warn).toHaveBeenCalledWith('[AuthStore] Dropping unreadable owner user:', expect.any(SyntaxError));
  });

  it('reads the AI keys and the logo from the native store, the logo from web storage without one', async () => {
    installBridge({ 'auth.gemini_key': 'gem', 'auth.groq_key': 'groq', 'restaurant.logoBase64': 'native-logo' });
    localStorage.setItem('restaurant.logoBase64', 'web-logo');
    await useAuthStore.getState().loadSession();
    expect(useAuthStore.getState()).toMatchObject({ geminiApiKey: 'gem', groqApiKey: 'groq', logoBase64: 'native-logo' });

    removeShell();
    localStorage.setItem('auth.gemini_key', 'gem-web');
    await useAuthStore.getState().loadSession();
    expect(useAuthStore.getState()).toMatchObject({ geminiApiKey: 'gem-web', groqApiKey: null, logoBase64: 'web-logo' });
  });

  // [token, restaurant, restaurant info fetched, two-way sync]
  const cloudCalls: Array<[string, string | null, string, boolean, boolean]> = [
    ['an online token', 'tok', 'rest-1', true, true],
    ['an offline token', 'offline_owner_9', 'rest-1', false, false],
    ['no token', null, 'rest-1', false, false],
  ];
  it.each(cloudCalls)('with %s asks the sync service only what it may', async (_label, token, restaurant, fetched, synced) => {
    installBridge();
    // Counted, not run: the real ones would ask the cloud in the background.
    const info = vi.spyOn(syncService, 'fetchAndStoreRestaurantInfo').mockResolvedValue(undefined);
    const assign = vi.spyOn(syncService, 'ensureLocalDataRestaurantId').mockResolvedValue(undefined);
    const twoWay = vi.spyOn(syncService, 'bidirectionalSync').mockResolvedValue({ success: true });
    if (token) {
      localStorage.setItem('auth.token', token);
      localStorage.setItem('auth.token_expires_at', String(NOW + DAY));
    }
    localStorage.setItem('auth.restaurant_id', restaurant);

    await useAuthStore.getState().loadSession();
    await vi.waitFor(() => expect(assign).toHaveBeenCalledWith(restaurant));

    expect(info).toHaveBeenCalledTimes(fetched ? 1 : 0);
    expect(twoWay).toHaveBeenCalledTimes(synced ? 1 : 0);
  });

  it('starts no sync when the stored token had expired', async () => {
    installBridge();
    const twoWay = vi.spyOn(syncService, 'bidirectionalSync').mockResolvedValue({ success: true });
    localStorage.setItem('auth.token', 'tok');
    localStorage.setItem('auth.token_expires_at', String(NOW - DAY));
    await useAuthStore.getState().loadSession();
    await flush();
    expect(twoWay).not.toHaveBeenCalled();
  });

  it('isOnboardingDone: the stored flag, else a token with a cloud restaurant', async () => {
    // [flag, token, restaurant, expected]
    const cases: Array<[string | null, string | null, string | null, boolean]> = [
      ['true', null, null, true],
      [null, 'tok', 'rest-1', true],
      [null, 'tok', 'restaurant_local_5', false],
      [null, 'tok', null, false],
      [null, null, 'rest-1', false],
    ];
    for (const [flag, token, restaurant, expected] of cases) {
      localStorage.clear();
      useAuthStore.setState(useAuthStore.getInitialState(), true);
      if (flag) localStorage.setItem('auth.onboarding_done', flag);
      if (token) localStorage.setItem('auth.token', token);
      localStorage.setItem('auth.token_expires_at', String(NOW + DAY));
      if (restaurant) localStorage.setItem('restaurant.id', restaurant);
      await useAuthStore.getState().loadSession();
      expect([flag, token, restaurant, useAuthStore.getState().isOnboardingDone]).toEqual([flag, token, restaurant, expected]);
    }
  });
});

describe('setOwnerToken', () => {
  it('opens the session for 3650 days, records the sign-in and clears an expiry', async () => {
    const { native } = installBridge();
    const assign = vi.spyOn(syncService, 'ensureLocalDataRestaurantId');
    localStorage.setItem('auth.restaurant_id', 'rest-1');
    useAuthStore.setState({ sessionExpired: true });

    useAuthStore.getState().setOwnerToken('tok', { email: 'owner@example.in' });

    expect(useAuthStore.getState()).toMatchObject({ ownerToken: 'tok', user: { email: 'owner@example.in' }, sessionExpired: false });
    expect(localStorage.getItem('auth.token_expires_at')).toBe(String(NOW + 3650 * DAY));
    expect(localStorage.getItem('auth.owner_user')).toBe('{"email":"owner@example.in"}');
    await vi.waitFor(() => expect(assign).toHaveBeenCalledWith('rest-1'));
    expect(native.get('auth.token')).toBe('tok');
    expect(trail('rest-1')).toEqual([{ timestamp: NOW, action: 'OWNER_LOGIN', actor: 'owner@example.in' }]);
  });

  it('closes the session with null, removing the keys here and natively', async () => {
    const { native } = installBridge();
    useAuthStore.getState().setOwnerToken('tok', null);
    expect(trail()).toEqual([{ timestamp: NOW, action: 'OWNER_LOGIN', actor: 'owner' }]);
    useAuthStore.getState().setOwnerToken(null, null);
    await flush();
    expect(['auth.token', 'auth.token_expires_at', 'auth.owner_user'].map((k) => localStorage.getItem(k))).toEqual([null, null, null]);
    expect(native.has('auth.token')).toBe(false);
    expect(trail()).toHaveLength(1);
  });
});

describe('scoped staff keys', () => {
  it('live under the restaurant, and fall back to "default::" and the bare key after the restaurant changes', async () => {
    const { native } = installBridge();
    localStorage.setItem('auth.restaurant_id', 'A');
    useAuthStore.getState().setCurrentStaff('WAITER', 'Ravi', 's1');
    await flush();

    expect(localStorage.getItem('A::auth.current_staff_id')).toBe('s1');
    expect(localStorage.getItem('staff.last_login.s1')).toBe(String(NOW));
    expect(native.get('auth.current_staff_id')).toBe('s1'); // mirrored under the bare key
    expect(trail('A')).toEqual([{ timestamp: NOW, action: 'STAFF_SWITCH', actor: 'Ravi', details: 'Staff ID: s1, Role: WAITER' }]);

    localStorage.setItem('auth.restaurant_id', 'B');
    expect(scopedStorageKey('auth.current_staff_id')).toBe('B::auth.current_staff_id');
    expect(scopedStorage.getString('auth.current_staff_id')).toBeUndefined();
    localStorage.setItem('auth.current_staff_id', 'bare');
    expect(scopedStorage.getString('auth.current_staff_id')).toBe('bare');
    localStorage.setItem('default::auth.current_staff_id', 'from-default');
    expect(scopedStorage.getString('auth.current_staff_id')).toBe('from-default');
    // an unscoped key has no fallbacks
    localStorage.setItem('default::restaurant.name', 'x');
    expect(scopedStorage.getString('restaurant.name')).toBeUndefined();
  });

  it('"restaurant.id" scopes when "auth.restaurant_id" is absent, "default" when both are', () => {
    expect(scopedStorageKey('tamrix.audit_logs')).toBe('default::tamrix.audit_logs');
    localStorage.setItem('restaurant.id', 'R');
    expect(scopedStorageKey('tamrix.audit_logs')).toBe('R::tamrix.audit_logs');
    expect(scopedStorageKey('auth.token')).toBe('auth.token');
    scopedStorage.set('auth.remember_me', true);
    expect(scopedStorage.getBoolean('auth.remember_me')).toBe(true);
    expect(scopedStorage.getBoolean('auth.saved_email')).toBeUndefined();
  });

  it('setCurrentStaff without an id takes the role default, and with nulls signs out', () => {
    useAuthStore.getState().setCurrentStaff('MANAGER', 'Meera');
    expect(useAuthStore.getState().currentStaffPermissions).toMatchObject({ settings: true });
    expect(trail()).toEqual([]); // no id: no switch recorded
    useAuthStore.getState().setCurrentStaff(null, null, null);
    expect(useAuthStore.getState().currentStaffPermissions).toBeNull();
    expect(Object.keys(localStorage).filter((k) => k.includes('current_staff'))).toEqual([]);
  });

  it('logoutStaff records the lock, locks the dashboard again and keeps the owner', () => {
    useAuthStore.setState({ ownerToken: 'tok' });
    useAuthStore.getState().setCurrentStaff('WAITER', 'Ravi', 's1');
    sessionStorage.setItem('dashboard_unlocked', 'true');
    useAuthStore.getState().logoutStaff();
    expect(sessionStorage.getItem('dashboard_unlocked')).toBeNull();
    expect(trail().map((e) => [e.action, e.actor])).toEqual([
      ['STAFF_SWITCH', 'Ravi'],
      ['STAFF_LOGOUT', 'Ravi'],
    ]);
    expect(useAuthStore.getState()).toMatchObject({ ownerToken: 'tok', currentStaffId: null });
  });
});

describe('restaurant settings', () => {
  it('setRestaurantConfig with one field keeps the others and stores it as text', async () => {
    const { native } = installBridge();
    const save = vi.spyOn(syncService, 'saveRestaurantConfig');
    useAuthStore.setState({ restaurantName: 'Spice Route', restaurantGST: '29ABC', tableCount: 14, isKdsOnlyEnabled: true, user: { email: 'o@x.in' } });

    useAuthStore.getState().setRestaurantConfig({ gstRate: 12 });

    expect(useAuthStore.getState()).toMatchObject({ gstRate: 12, restaurantName: 'Spice Route', restaurantGST: '29ABC', tableCount: 14, isKdsOnlyEnabled: true });
    expect(localStorage.getItem('restaurant.gstRate')).toBe('12');
    expect(localStorage.getItem('restaurant.tableCount')).toBe('14');
    expect(localStorage.getItem('restaurant.isKdsOnlyEnabled')).toBe('true');
    expect(JSON.parse(localStorage.getItem('auth.restaurant')!)).toMatchObject({ restaurantName: 'Spice Route', gstRate: 12, tableCount: 14 });
    await vi.waitFor(() => expect(save).toHaveBeenCalledWith(expect.objectContaining({ gstRate: 12, restaurantName: 'Spice Route' })));
    expect(native.get('restaurant.gstRate')).toBe('12');
    expect(trail()).toEqual([{ timestamp: NOW, action: 'SETTINGS_CHANGE', actor: 'o@x.in', details: '{"gstRate":12}' }]);
  });

  it('stores a logo here and natively, and an empty logo removes both', async () => {
    const { native } = installBridge();
    useAuthStore.getState().setRestaurantConfig({ logoBase64: 'iVBOR' });
    await flush();
    expect([localStorage.getItem('restaurant.logoBase64'), native.get('restaurant.logoBase64')]).toEqual(['iVBOR', 'iVBOR']);
    useAuthStore.getState().setRestaurantConfig({ logoBase64: '' });
    await flush();
    expect([localStorage.getItem('restaurant.logoBase64'), native.has('restaurant.logoBase64')]).toEqual([null, false]);
    expect(useAuthStore.getState().logoBase64).toBeNull();
  });

  it('loadRestaurantConfig reads the single keys and writes the id under both keys', () => {
    installBridge();
    localStorage.setItem('auth.restaurant_id', 'rest-7');
    localStorage.setItem('restaurant.name', 'Dosa Hut');
    localStorage.setItem('restaurant.gstRate', '18');
    localStorage.setItem('restaurant.tableCount', 'many');
    localStorage.setItem('restaurant.isTableSystemEnabled', 'false');
    localStorage.setItem('auth.bot_api_key', 'bot-key');

    useAuthStore.getState().loadRestaurantConfig();

    expect(useAuthStore.getState()).toMatchObject({
      restaurantId: 'rest-7',
      restaurantName: 'Dosa Hut',
      restaurantAddress: '',
      gstRate: 18,
      tableCount: 10, // not a number: the current value stays
      isTableSystemEnabled: false,
      isConsumptionMappingEnabled: true,
      botApiKey: 'bot-key',
    });
    expect(localStorage.getItem('restaurant.id')).toBe('rest-7');
  });

  it('loadRestaurantConfig falls back to "auth.restaurant" with its defaults', () => {
    localStorage.setItem('auth.restaurant', JSON.stringify({ restaurantAddress: 'MG Road', gstRate: 0 }));
    localStorage.setItem('restaurant.logoBase64', 'stored-logo');
    useAuthStore.getState().loadRestaurantConfig();
    expect(useAuthStore.getState()).toMatchObject({
      restaurantName: 'Restaurant',
      restaurantAddress: 'MG Road',
      gstRate: 0,
      tableCount: 10,
      isKdsOnlyEnabled: false,
      logoBase64: 'stored-logo',
    });
  });

  it('setRestaurantId and setAssignedNodeUrl keep both of their keys together', () => {
    useAuthStore.getState().setRestaurantId('rest-2');
    expect([localStorage.getItem('restaurant.id'), localStorage.getItem('auth.restaurant_id')]).toEqual(['rest-2', 'rest-2']);

    useAuthStore.getState().setAssignedNodeUrl('  https://node-3.example.in/// ');
    expect(useAuthStore.getState().assignedNodeUrl).toBe('https://node-3.example.in');
    expect([localStorage.getItem('auth.assigned_node_url'), localStorage.getItem('auth.assignedNodeUrl')]).toEqual([
      'https://node-3.example.in',
      'https://node-3.example.in',
    ]);
    useAuthStore.getState().setAssignedNodeUrl(null);
    expect(useAuthStore.getState().assignedNodeUrl).toBeNull();
    expect([localStorage.getItem('auth.assigned_node_url'), localStorage.getItem('auth.assignedNodeUrl')]).toEqual([null, null]);
  });

  it('keeps the AI keys out of web storage when the native store exists, and records each change', async () => {
    const { native } = installBridge();
    useAuthStore.getState().setGeminiApiKey('gem-secret');
    useAuthStore.getState().setBotApiKey('bot-secret');
    useAuthStore.getState().setGroqApiKey(null);
    await flush();
    expect(native.get('auth.gemini_key')).toBe('gem-secret');
    expect(localStorage.getItem('auth.gemini_key')).toBeNull();
    expect(localStorage.getItem('auth.bot_api_key')).toBe('bot-secret');
    expect(trail().map((e) => e.details)).toEqual([
      'Gemini API key changed (configured)',
      'Bot API key changed (configured)',
      'Groq API key changed (cleared)',
    ]);
    expect(JSON.stringify(trail())).not.toContain('secret');

    useAuthStore.getState().setBotServerUrl('https://bot.example.in//');
    expect(useAuthStore.getState().botServerUrl).toBe('https://bot.example.in');
  });
});

describe('logout', () => {
  function seedSignedIn() {
    localStorage.setItem('auth.restaurant_id', 'rest-1');
    localStorage.setItem('restaurant.id', 'rest-1');
    for (const key of ['auth.token_expires_at', 'restaurant.name', 'd1.lastPullAt', 'd1.fastPullAt', 'auth.restaurant', 'seen_pending_order_ids', 'expenses', 'auth.feature_flags', 'auth.assignedNodeUrl']) {
      localStorage.setItem(key, '1');
    }
    localStorage.setItem('restaurant.logoBase64', 'logo');
    localStorage.setItem('staff_perms.s1', '{"reports":true}');
    useAuthStore.getState().setOwnerToken('tok', { email: 'owner@example.in' });
    useAuthStore.getState().setCurrentStaff('WAITER', 'Ravi', 's1');
    useAuthStore.setState({ restaurantId: 'rest-1', restaurantName: 'Spice Route', gstRate: 18, featureFlags: { billDelete: 1 }, logoBase64: 'logo' });
    useTableStore.setState({ tables: [{ id: 't1', name: 'T1', capacity: 4, status: 'OCCUPIED' }] });
    useOrderStore.setState({ cart: [{ id: 'c1' }], localDiscount: 5 });
    useInventoryStore.setState({ items: [{ id: 'i1' } as never], isLoading: true });
    useExpenseStore.setState({ expenses: [{ id: 'e1', label: 'Rent', amount: 1, date: '2026-01-01', createdAt: 1 }] });
    useSyncStore.setState({ queueLength: 7, isOnline: false });
  }

  it('runs every step when some of them fail, and keeps the logo, the staff maps and the trail', async () => {
    const { shell, native } = installBridge({ 'auth.gemini_key': 'g', 'auth.groq_key': 'q' });
    seedSignedIn();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(syncScheduler, 'stop').mockImplementation(() => {
      throw new Error('scheduler stuck');
    });
    vi.spyOn(useTableStore.getState(), 'reset').mockImplementation(() => {
      throw new Error('table reset failed');
    });
    const clearQueue = vi.spyOn(printQueueService, 'clearQueue');
    shell.on('store_delete', ({ key }) => {
      if (key === 'd1.lastPullAt') throw 'Unauthorized store key: d1.lastPullAt';
      return native.delete(String(key));
    });
    shell.on('db_clear_all', () => {
      throw 'Unauthorized database wipe request';
    });

    await useAuthStore.getState().logout();

    expect(warn).toHaveBeenCalledWith('[authStore] Failed to stop the sync scheduler on logout:', expect.any(Error));
    expect(warn).toHaveBeenCalledWith('[authStore] Failed to reset the table store on logout:', expect.any(Error));
    expect(error).toHaveBeenCalledWith('[authStore] Failed to clear local database tables on logout:', 'Unauthorized database wipe request');
    expect(useOrderStore.getState()).toMatchObject({ cart: [], localDiscount: 0 });
    expect(useInventoryStore.getState()).toMatchObject({ items: [], isLoading: false });
    expect(useExpenseStore.getState().expenses).toEqual([]);
    expect(useSyncStore.getState()).toMatchObject({ queueLength: 0, isOnline: true });
    expect(clearQueue).toHaveBeenCalledOnce();
    expect(useAuthStore.getState()).toMatchObject({
      ownerToken: null,
      user: null,
      currentStaffId: null,
      restaurantId: '',
      restaurantName: '',
      gstRate: 5,
      tableCount: 10,
      isTableSystemEnabled: true,
      featureFlags: {},
      isOnboardingDone: false,
      logoBase64: 'logo',
    });

    const left = Object.keys(localStorage).sort();
    // The cleared print queue is saved as an empty list.
    expect(left).toEqual(['rest-1::tamrix.audit_logs', 'restaurant.logoBase64', 'staff.last_login.s1', 'staff_perms.s1', 'tamrix.print_queue']);
    expect(trail('rest-1').map((e) => e.action)).toEqual(['OWNER_LOGIN', 'STAFF_SWITCH', 'OWNER_LOGOUT']);
    await flush();
    expect([...native.keys()].filter((k) => k.startsWith('auth.') || k === 'restaurant.id')).toEqual([]);
    expect(shell.argsOf('db_clear_all')).toHaveLength(1);
  });

  it('pushes pending changes first, then wipes once with the clearance token', async () => {
    const { shell } = installBridge();
    seedSignedIn();
    const order: string[] = [];
    vi.spyOn(syncService, 'pushPendingChanges').mockImplementation(async () => {
      order.push(`push with ${localStorage.getItem('auth.token')}`);
    });
    shell.on('db_clear_all', ({ clientHash }) => {
      order.push(`wipe ${clientHash}`);
      return true;
    });

    await useAuthStore.getState().logout();

    const hash = createHash('sha256').update('nonce-1TamrixClear@12').digest('hex');
    expect(order).toEqual(['push with tok', `wipe ${hash}`]);
  });

  // [token, expired, pushed]
  const pushCases: Array<[string, boolean, boolean]> = [
    ['offline_owner_1', false, false],
    ['tok', true, false],
  ];
  it.each(pushCases)('with token %s and expired %s pushes nothing but still wipes', async (token, expired) => {
    const { shell } = installBridge();
    const push = vi.spyOn(syncService, 'pushPendingChanges');
    useAuthStore.setState({ ownerToken: token, sessionExpired: expired });
    await useAuthStore.getState().logout();
    expect(push).not.toHaveBeenCalled();
    expect(shell.argsOf('db_clear_all')).toHaveLength(1);
  });

  it('gives a hanging push 10 s, then wipes', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout'] });
    const { shell } = installBridge();
    useAuthStore.setState({ ownerToken: 'tok' });
    vi.spyOn(syncService, 'pushPendingChanges').mockReturnValue(new Promise(() => undefined));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    const done = useAuthStore.getState().logout();
    await vi.advanceTimersByTimeAsync(9_999);
    expect(shell.argsOf('db_clear_all')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await done;

    expect(warn).toHaveBeenCalledWith('[authStore] Pending changes not pushed before logout:', expect.any(Error));
    expect(shell.argsOf('db_clear_all')).toHaveLength(1);
  });

  it('skips its own wipe (and the push) when the owner sign-out already cleared the database', async () => {
    const { shell } = installBridge();
    const push = vi.spyOn(syncService, 'pushPendingChanges');
    useAuthStore.setState({ ownerToken: 'tok' });
    await useAuthStore.getState().logout({ databaseCleared: true });
    expect(push).not.toHaveBeenCalled();
    expect(shell.argsOf('db_clear_all')).toEqual([]);
    expect(shell.argsOf('db_get_clearance_nonce')).toEqual([]);
  });

  it('without the desktop shell logs the missing wipe and still signs out', async () => {
    removeShell();
    useAuthStore.setState({ ownerToken: 'offline_owner_1' });
    localStorage.setItem('auth.token', 'offline_owner_1');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await useAuthStore.getState().logout();
    expect(warn).toHaveBeenCalledWith('[authStore] Local database not cleared on logout: no native bridge.');
    expect(localStorage.getItem('auth.token')).toBeNull();
    expect(useAuthStore.getState().ownerToken).toBeNull();
  });
});

describe('authStorage.clearAll', () => {
  it('removes the seventeen sign-out keys from both stores and nothing else', async () => {
    const { shell } = installBridge();
    const keys = [
      'auth.token', 'auth.token_expires_at', 'auth.owner_user', 'auth.current_staff_id', 'auth.current_staff_role',
      'auth.current_staff_name', 'restaurant.id', 'restaurant.name', 'restaurant.address', 'restaurant.gstNumber',
      'auth.restaurant_id', 'd1.lastPullAt', 'sync.lastCleanup', 'auth.bot_api_key', 'seen_pending_order_ids',
      'auth.gemini_key', 'auth.groq_key',
    ];
    for (const key of [...keys, 'restaurant.logoBase64', 'staff_perms.s1']) localStorage.setItem(key, 'x');
    shell.once('store_delete', () => {
      throw 'Unauthorized store key: d1.lastPullAt';
    });

    authStorage.clearAll();
    await flush();

    expect(Object.keys(localStorage).sort()).toEqual(['restaurant.logoBase64', 'staff_perms.s1']);
    expect(shell.argsOf('store_delete').map((a) => a.key)).toEqual(keys);
  });
});

// Last in the file: these load a fresh copy of the modules, which the other cases must not see.
describe('a page reload', () => {
  it('starts from the stored staff member but loadSession never restores them; the key stays', async () => {
    localStorage.setItem('restaurant.id', 'rest-1');
    localStorage.setItem('auth.token', 'tok');
    localStorage.setItem('auth.token_expires_at', String(NOW + DAY));
    localStorage.setItem('rest-1::auth.current_staff_id', 's1');
    localStorage.setItem('rest-1::auth.current_staff_role', 'MANAGER');
    localStorage.setItem('rest-1::auth.current_staff_name', 'Meera');
    localStorage.setItem('auth.feature_flags', '{"billDelete":1}');
    vi.resetModules();
    const fresh = await import('./authStore');

    expect(fresh.useAuthStore.getState()).toMatchObject({
      currentStaffId: 's1',
      currentStaffRole: 'MANAGER',
      restaurantId: 'rest-1',
      featureFlags: { billDelete: 1 },
      isInitialized: false,
      ownerToken: null,
    });
    expect(fresh.useAuthStore.getState().currentStaffPermissions).toMatchObject({ staff_management: true });

    await fresh.useAuthStore.getState().loadSession();

    expect(fresh.useAuthStore.getState()).toMatchObject({
      ownerToken: 'tok',
      currentStaffId: null,
      currentStaffRole: null,
      currentStaffName: null,
      currentStaffPermissions: null,
      isInitialized: true,
    });
    expect(localStorage.getItem('rest-1::auth.current_staff_id')).toBe('s1');
  });

  it('falls back to no flags when the stored ones do not parse', async () => {
    localStorage.setItem('auth.feature_flags', '{"billDelete":');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.resetModules();
    const fresh = await import('./authStore');
    expect(fresh.useAuthStore.getState().featureFlags).toEqual({});
    expect(warn).toHaveBeenCalledWith('[AuthStore] Ignoring unreadable feature flags:', expect.any(SyntaxError));
  });
});
