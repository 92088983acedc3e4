// The owner's account service and the sign-in screen's flows against the real core (its net relay,
// key-value store and clearance check) and the cloud stand-in's account routes.
import { afterAll, beforeAll, beforeEach, afterEach, describe, expect, it, vi } from 'vitest';
import { controlCloud, startCloudFake, type CloudFake } from '../test/cloudFake';
import { startRealCore, type RealCore } from '../test/realCore';
import { makeRestaurantSlug, readSignInAnswer } from './ownerAuth';
import { signInErrorMessage, signUpProblem, UNREACHABLE_MESSAGE, type SignUpForm } from '../auth/ownerActivation';

type OwnerAuthModule = typeof import('./ownerAuth');
type ActivationModule = typeof import('../auth/ownerActivation');
type AuthStoreModule = typeof import('./authStore');

describe('answers and forms', () => {
  it.each([
    ['Spice Route Café', 'spice-route-caf-x1y2'],
    ['  The   Curry--House!! ', 'the-curry-house-x1y2'],
    ['@@@###', 'restaurant-x1y2'],
    ['', 'restaurant-x1y2'],
    ['A Very Long Restaurant Name That Keeps Going On', 'a-very-long-restaurant-name-th-x1y2'],
    ['Dhaba 42 / Main', 'dhaba-42-main-x1y2'],
  ])('the slug of %j is %s', (name, slug) => {
    expect(makeRestaurantSlug(name, 'x1y2')).toBe(slug);
  });

  it('a random slug tail is at most four base-36 characters', () => {
    expect(makeRestaurantSlug('Masala Hub')).toMatch(/^masala-hub-[0-9a-z]{1,4}$/);
  });

  it.each([
    ['flat', { token: 't1', user: { email: 'a@b.in' }, restaurantId: 'r1', restaurantName: 'One', assignedNodeUrl: ' https://n.tamrix.in ' },
      { token: 't1', restaurantId: 'r1', restaurantName: 'One', assignedNodeUrl: ' https://n.tamrix.in ' }],
    ['snake case', { token: 't2', restaurant_id: 7, restaurant_name: 'Seven', assigned_node_url: 'https://x' },
      { token: 't2', restaurantId: '7', restaurantName: 'Seven', assignedNodeUrl: 'https://x' }],
    ['nested data', { data: { token: 't3', user: { restaurant_id: 'r3', restaurant_name: 'Three' } } },
      { token: 't3', restaurantId: 'r3', restaurantName: 'Three', assignedNodeUrl: undefined }],
    ['session and restaurants', { session: { token: 't4' }, restaurants: [{ id: 'r4', name: 'Four', assignedNodeUrl: 'https://y' }, { id: 'r5' }] },
      { token: 't4', restaurantId: 'r4', restaurantName: 'Four', assignedNodeUrl: 'https://y' }],
    ['a restaurant object', { token: 't5', worker_url: 'https://w', restaurant: { id: 'r6', name: 'Six' } },
      { token: 't5', restaurantId: 'r6', restaurantName: 'Six', assignedNodeUrl: 'https://w' }],
    ['the top level first', { token: 't6', restaurantId: 'top', user: { restaurantId: 'user' }, restaurant: { id: 'obj' } },
      { token: 't6', restaurantId: 'top' }],
    ['no token', { user: {} }, { token: undefined, restaurantId: undefined }],
  ])('reads the %s shape', (_shape, body, expected) => {
    expect(readSignInAnswer(body)).toMatchObject(expected);
  });

  const form = (changes: Partial<SignUpForm>): SignUpForm => ({
    name: 'Anita',
    restaurantName: 'Spice Route',
    email: 'anita@example.in',
    password: 'secret1',
    confirmPassword: 'secret1',
    ...changes,
  });
  it.each([
    ['a short password before anything else', { password: '12345', confirmPassword: 'other', name: '' }, 'Password must be at least 6 characters long.'],
    ['a mismatch before blank fields', { confirmPassword: 'secret2', restaurantName: ' ' }, 'Passwords do not match. Please re-enter your password.'],
    ['a blank restaurant name', { restaurantName: '  ' }, 'Please fill in all required fields.'],
    ['a blank owner name', { name: '' }, 'Please fill in all required fields.'],
    ['a blank e-mail', { email: ' ' }, 'Please fill in all required fields.'],
    ['a complete form', {}, null],
  ])('sign-up form: %s', (_case, changes, problem) => {
    expect(signUpProblem(form(changes))).toBe(problem);
  });

  it.each([
    [new Error('Request timeout after 30s: https://api/x'), UNREACHABLE_MESSAGE],
    [new TypeError('Failed to fetch'), UNREACHABLE_MESSAGE],
    ['Network error: connection refused', UNREACHABLE_MESSAGE],
    [new Error('Failed to sign in'), UNREACHABLE_MESSAGE],
    [new Error('Invalid email or password'), 'Invalid email or password'],
    [new Error(''), 'Invalid email or password. Please try again.'],
    [undefined, 'Invalid email or password. Please try again.'],
  ])('a sign-in failure %j shows %j', (error, shown) => {
    expect(signInErrorMessage(error)).toBe(shown);
  });
});

describe('on the real core and the cloud stand-in', { timeout: 30000 }, () => {
  let cloud: CloudFake;
  let core: RealCore;
  let ownerAuth: OwnerAuthModule['ownerAuth'];
  let activation: ActivationModule;
  let useAuthStore: AuthStoreModule['useAuthStore'];

  beforeAll(async () => {
    cloud = await startCloudFake({ port: 0 });
    core = await startRealCore({ config: { apiUrl: cloud.url, syncUrl: cloud.url }, env: { TAMRIX_API_URL: cloud.url, TAMRIX_SYNC_URL: cloud.url } });
    // The cloud bases are read when the modules load: load them on the stand-in's settings.
    vi.resetModules();
    ({ ownerAuth } = await import('./ownerAuth'));
    activation = await import('../auth/ownerActivation');
    ({ useAuthStore } = await import('./authStore'));
  }, 40000);

  afterAll(async () => {
    await core?.stop();
    await cloud?.close();
  });

  beforeEach(async () => {
    core.install();
    await controlCloud(cloud, 'reset');
    await controlCloud(cloud, 'account', {
      users: [{ email: 'anita@example.in', password: 'pass-123', name: 'Anita', restaurantId: 'rest_A', restaurantName: 'Spice Route', assignedNodeUrl: 'https://node-7.tamrix.workers.dev/' }],
    });
    useAuthStore.setState(useAuthStore.getInitialState(), true);
    for (const method of ['log', 'warn', 'error'] as const) vi.spyOn(console, method).mockImplementation(() => undefined);
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  const stored = (key: string) => localStorage.getItem(key);

  it.each(['flat', 'session', 'data'])('a %s sign-in answer stores token, user, name and both id keys', async (shape) => {
    await controlCloud(cloud, 'account', { signInShape: shape });
    const answer = await ownerAuth.signIn('  Anita@Example.IN ', 'pass-123');

    const [request] = cloud.requests('/api/auth/sign-in/email');
    expect(request.body).toEqual({ email: 'anita@example.in', password: 'pass-123' });
    expect(request.headers.origin).toBe(cloud.url);
    expect(answer.token).toMatch(/^tok_/);
    expect(stored('auth.token')).toBe(answer.token);
    expect(JSON.parse(stored('auth.owner_user') ?? 'null')).toMatchObject({ email: 'anita@example.in', name: 'Anita' });
    expect([stored('restaurant.id'), stored('auth.restaurant_id')]).toEqual(['rest_A', 'rest_A']);
    expect(stored('restaurant.name')).toBe(shape === 'data' ? null : 'Spice Route');
    expect(stored('auth.assigned_node_url')).toBe(shape === 'data' ? null : 'https://node-7.tamrix.workers.dev/');
    // the native store holds the same session for the core and a reinstalled page
    await vi.waitFor(async () => expect(await core.invoke('store_get', { key: 'auth.restaurant_id' })).toBe('rest_A'), { timeout: 5000 });
  });

  it('an answer without a token is refused and stores nothing', async () => {
    await controlCloud(cloud, 'account', { signInShape: 'none' });
    await expect(ownerAuth.signIn('anita@example.in', 'pass-123')).rejects.toThrow('No token returned from server');
    expect(stored('auth.token')).toBeNull();
  });

  it.each([
    ['a wrong password', async () => undefined, 'Invalid email or password'],
    ['a refusal without words', () => controlCloud(cloud, 'fault', { path: '/api/auth/sign-in/email', status: 503, body: {} }), UNREACHABLE_MESSAGE],
    ['a refusal with an error field', () => controlCloud(cloud, 'fault', { path: '/api/auth/sign-in/email', status: 403, body: { error: 'Account suspended' } }), 'Account suspended'],
    ['a failed relay', async () => core.failOnce('net_request', 'Network error: connection refused'), UNREACHABLE_MESSAGE],
  ])('sign-in with %s shows its message and removes the failed token', async (_case, arrange, shown) => {
    localStorage.setItem('auth.token', 'stale-token');
    localStorage.setItem('auth.owner_user', '{"email":"old@x.in"}');
    localStorage.setItem('auth.saved_password', 'never-kept');
    await arrange();
    const progress: Array<string | null> = [];
    const message = await activation.signInAndActivate('anita@example.in', 'wrong-pass', true, (step) => progress.push(step));
    expect(message).toBe(shown);
    expect([stored('auth.token'), stored('auth.owner_user'), stored('auth.saved_password')]).toEqual([null, null, null]);
    expect(useAuthStore.getState().ownerToken).toBeNull();
  });

  it('a sign-in with remember unticked activates the terminal and forgets the e-mail', async () => {
    localStorage.setItem('auth.saved_email', 'someone@else.in');
    const steps: Array<string | null> = [];
    expect(await activation.signInAndActivate('Anita@example.in', 'pass-123', false, (step) => steps.push(step))).toBeNull();

    expect(stored('auth.saved_email')).toBeNull();
    expect(stored('auth.remember_me')).toBe('false');
    expect(stored('auth.onboarding_done')).toBe('true');
    expect(steps).toContain('Syncing your restaurant database...');
    const state = useAuthStore.getState();
    expect(state.ownerToken).toBe(stored('auth.token'));
    expect(state.restaurantId).toBe('rest_A');
    expect(state.isOnboardingDone).toBe(true);
    expect(await activation.signInAndActivate('anita@example.in', 'pass-123', true, () => undefined)).toBeNull();
    expect([stored('auth.saved_email'), stored('auth.remember_me')]).toEqual(['anita@example.in', 'true']);
  });

  describe('sign-up', () => {
    const form: SignUpForm = {
      name: ' Ravi Kumar ',
      restaurantName: ' Dosa Corner ',
      email: ' Ravi@Dosa.IN',
      phone: ' 98450 12345 ',
      address: ' MG Road, Pune ',
      password: 'dosa-pass',
      confirmPassword: 'dosa-pass',
    };

    it.each([true, false])('registers, creates the restaurant with the token and activates (token in the answer: %s)', async (withToken) => {
      await controlCloud(cloud, 'account', { signUpToken: withToken });
      expect(await activation.signUpAndActivate(form, () => undefined)).toBeNull();

      const [signUp] = cloud.requests('/api/auth/sign-up/email');
      expect(signUp.body).toEqual({ name: 'Ravi Kumar', email: 'ravi@dosa.in', password: 'dosa-pass', phone: '98450 12345', address: 'MG Road, Pune' });
      expect(cloud.requests('/api/auth/sign-in/email')).toHaveLength(withToken ? 0 : 1);
      const [creation] = cloud.requests('/api/restaurant').filter((entry) => entry.method === 'POST');
      expect(creation.headers.authorization).toBe(`Bearer ${stored('auth.token')}`);
      expect(creation.body).toMatchObject({ name: 'Dosa Corner', description: 'Tamrix POS Billing Terminal', plan_type: 'classic' });
      expect((creation.body as { slug: string }).slug).toMatch(/^dosa-corner-[0-9a-z]{1,4}$/);
      expect([stored('restaurant.id'), stored('auth.restaurant_id')]).toEqual(['rest_cloud_1', 'rest_cloud_1']);
      expect([stored('restaurant.name'), stored('restaurant.address')]).toEqual(['Dosa Corner', 'MG Road, Pune']);
      expect([stored('auth.saved_email'), stored('auth.remember_me')]).toEqual(['ravi@dosa.in', 'true']);
      expect(useAuthStore.getState().ownerToken).toBe(stored('auth.token'));
    });

    it.each([
      ['a known e-mail', () => controlCloud(cloud, 'account', { users: [{ email: 'ravi@dosa.in', password: 'x' }] }), 'User already exists. Use another email.'],
      ['a refusal without words', () => controlCloud(cloud, 'fault', { path: '/api/auth/sign-up/email', status: 500, body: {} }), 'Registration failed. Please check your details and try again.'],
      ['a refused restaurant', () => controlCloud(cloud, 'fault', { path: '/api/restaurant', method: 'POST', status: 502, body: {} }), 'Restaurant creation failed with status 502'],
      ['a restaurant without id', () => controlCloud(cloud, 'account', { restaurantAnswer: 'no-id' }), 'Server did not return a valid restaurant ID. Please try again.'],
    ])('%s stops the sign-up with its message', async (_case, arrange, shown) => {
      await arrange();
      expect(await activation.signUpAndActivate(form, () => undefined)).toBe(shown);
      expect(useAuthStore.getState().ownerToken).toBeNull();
      expect(stored('restaurant.id')).toBeNull();
    });

    it('a form problem is shown before anything is sent', async () => {
      expect(await activation.signUpAndActivate({ ...form, confirmPassword: 'dosa-pas' }, () => undefined)).toBe(
        'Passwords do not match. Please re-enter your password.',
      );
      expect(cloud.requests('/api/auth/sign-up/email')).toHaveLength(0);
    });
  });

  describe('re-authentication', () => {
    it.each([
      ['the given e-mail', () => undefined, 'Anita@Example.in'],
      ['the stored owner’s e-mail', () => localStorage.setItem('auth.owner_user', '{"email":"anita@example.in"}'), undefined],
      ['the saved e-mail', () => localStorage.setItem('auth.saved_email', 'anita@example.in'), undefined],
    ])('signs in again with %s and clears the expired state', async (_case, arrange, given) => {
      arrange();
      localStorage.setItem('auth.token_expires_at', '12345');
      useAuthStore.setState({ sessionExpired: true, ownerToken: 'old' });
      expect(await ownerAuth.reauthenticate('pass-123', given)).toBe(true);
      expect(useAuthStore.getState()).toMatchObject({ sessionExpired: false, ownerToken: stored('auth.token') });
      expect(stored('auth.saved_email')).toBe(given ?? 'anita@example.in');
      expect(stored('auth.token_expires_at')).toBe('12345');
    });

    it('without any e-mail it refuses before sending', async () => {
      await expect(ownerAuth.reauthenticate('pass-123')).rejects.toThrow('No owner email associated with this terminal.');
      expect(cloud.requests('/api/auth/sign-in/email')).toHaveLength(0);
    });

    it('a wrong password rejects with the sign-in’s error and keeps the session expired', async () => {
      useAuthStore.setState({ sessionExpired: true });
      await expect(ownerAuth.reauthenticate('nope', 'anita@example.in')).rejects.toThrow('Invalid email or password');
      expect(useAuthStore.getState().sessionExpired).toBe(true);
    });
  });

  describe('sign-out', () => {
    const staffCount = async () => Number((await core.query<{ n: number }>('SELECT COUNT(*) AS n FROM staff'))[0].n);

    beforeEach(async () => {
      await core.invoke('db_execute_raw', { sql: 'DELETE FROM staff WHERE id IS NOT NULL', params: [] });
      await core.invoke('db_insert', { table: 'staff', data: { id: 's1', restaurant_id: 'rest_A', name: 'Ravi', role: 'WAITER', pin_hash: 'x', is_active: 1 } });
      for (const [key, value] of Object.entries({ 'auth.token': 't', 'auth.saved_password': 'p', 'restaurant.id': 'rest_A', 'd1.fastPullAt': '1', 'menu.last_content_hash': 'h' })) {
        localStorage.setItem(key, value);
      }
      useAuthStore.setState({ ownerToken: 't', currentStaffRole: 'OWNER', currentStaffId: 's1', currentStaffName: 'Ravi' });
    });

    it.each([
      [false, 1],
      [true, 0],
    ])('signOut(%s) leaves %i staff rows and removes the session keys', async (clearDb, rowsLeft) => {
      core.clearCalls();
      await ownerAuth.signOut(clearDb);
      expect(await staffCount()).toBe(rowsLeft);
      expect(core.argsOf('db_clear_all')).toHaveLength(clearDb ? 1 : 0);
      for (const key of ['auth.token', 'auth.saved_password', 'restaurant.id', 'd1.fastPullAt', 'menu.last_content_hash']) expect(stored(key)).toBeNull();
      expect(useAuthStore.getState()).toMatchObject({ ownerToken: null, currentStaffRole: null, currentStaffId: null });
    });

    it('"Sign Out Store" pushes first, then wipes once', async () => {
      const { syncService } = await import('../sync/syncService');
      const order: string[] = [];
      vi.spyOn(syncService, 'pushPendingChanges').mockImplementation(async () => {
        order.push('push');
        return { success: true } as never;
      });
      core.clearCalls();
      await activation.signOutStore();
      order.push(...core.calls.filter((call) => call.cmd === 'db_clear_all').map(() => 'wipe'));
      expect(order).toEqual(['push', 'wipe']);
      expect(await staffCount()).toBe(0);
    });

    it('"Sign Out Store" with an offline session wipes without pushing', async () => {
      const { syncService } = await import('../sync/syncService');
      const push = vi.spyOn(syncService, 'pushPendingChanges');
      useAuthStore.setState({ ownerToken: 'offline_owner_1' });
      core.clearCalls();
      await activation.signOutStore();
      expect(push).not.toHaveBeenCalled();
      expect(core.argsOf('db_clear_all')).toHaveLength(1);
    });
  });
});
