/*
 * The ways into a terminal from the owner's sign-in screen, and the way out of it: signing in,
 * registering, starting offline, each ending with the same finishing step, and "Sign Out Store".
 * Each flow answers the message to show, or null when it succeeded; the screen only navigates.
 *
 * Reads and gives, besides what `ownerAuth` does: "auth.saved_email", "auth.remember_me" and
 * "auth.onboarding_done" in web storage; the restaurant keys of the finishing step; the sync
 * service's restaurant record, feature flags and first pull (cloud sessions), or the demo seed
 * (offline sessions); the auth store's owner session. Sign-out pushes what is queued (at most
 * 10 s, only with a usable cloud session), wipes the database once and closes the session.
 */
import { seedService } from '../billing/seedService';
import { authStorage } from '../session/authStorage';
import { syncService } from '../sync/syncService';
import { useAuthStore, type OwnerUser } from '../session/authStore';
import { offlineOwnerSession, ownerAuth, SAVED_EMAIL_KEY, SAVED_PASSWORD_KEY, storeRestaurantIdKeys, type SignUpFields } from '../session/ownerAuth';

export type ProgressReporter = (step: string | null) => void;

export const REMEMBER_ME_KEY = 'auth.remember_me';
export const SIGN_OUT_PUSH_LIMIT_MS = 10_000;

export const UNREACHABLE_MESSAGE =
  'Cloud server unreachable. Click "Start in Offline Terminal Mode" below to continue billing locally.';

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

/** What a failed sign-in shows: the unreachable hint for transport trouble, else the service's words. */
export function signInErrorMessage(error: unknown): string {
  const message = messageOf(error);
  if (['fetch', 'Network', 'timeout', 'Failed to sign in'].some((marker) => message.includes(marker))) return UNREACHABLE_MESSAGE;
  return message || 'Invalid email or password. Please try again.';
}

export interface SignUpForm extends SignUpFields {
  confirmPassword: string;
}

/** The first problem of a sign-up form, in the order the owner is told of them; null when none. */
export function signUpProblem(form: SignUpForm): string | null {
  if (form.password.length < 6) return 'Password must be at least 6 characters long.';
  if (form.password !== form.confirmPassword) return 'Passwords do not match. Please re-enter your password.';
  if (!form.restaurantName.trim() || !form.name.trim() || !form.email.trim()) return 'Please fill in all required fields.';
  return null;
}

const isOfflineToken = (token: string) => token.startsWith('offline_');

/** The step every way into the terminal ends with; only the restaurant keys can make it fail. */
export async function finishActivation(
  token: string,
  user: OwnerUser | null,
  restaurantIdHint: string | undefined,
  progress: ProgressReporter,
): Promise<void> {
  const offline = isOfflineToken(token);
  if (!offline) {
    progress('Fetching restaurant profile...');
    try {
      await syncService.fetchAndStoreRestaurantInfo();
    } catch (error) {
      console.warn('[OwnerLoginScreen] fetchAndStoreRestaurantInfo non-fatal error:', error);
    }
  }

  const restaurantId =
    authStorage.getString('restaurant.id') ??
    authStorage.getString('auth.restaurant_id') ??
    (restaurantIdHint || undefined) ??
    (typeof user?.restaurantId === 'string' && user.restaurantId ? user.restaurantId : undefined) ??
    (typeof user?.restaurant_id === 'string' && user.restaurant_id ? user.restaurant_id : undefined) ??
    `restaurant_${Date.now()}`;
  storeRestaurantIdKeys(restaurantId);
  if (!authStorage.getString('restaurant.name')) authStorage.set('restaurant.name', 'My Restaurant');
  const store = useAuthStore.getState();
  store.loadRestaurantConfig();
  store.markOnboardingDone();

  if (offline) {
    progress('Initializing local restaurant tables & menu...');
    try {
      await seedService.seedDummyData();
    } catch (error) {
      console.error('[OwnerLoginScreen] Seed dummy data error:', error);
    }
  } else {
    progress('Syncing your restaurant database...');
    try {
      await syncService.fetchFeatureFlags(restaurantId);
    } catch {
      // the flags come again with the next session load
    }
    try {
      const result = await syncService.fullSync();
      if (!result.success) console.warn('[OwnerLoginScreen] Initial sync warning:', result.error);
    } catch (error) {
      console.warn('[OwnerLoginScreen] Initial sync non-fatal error:', error);
    }
  }

  useAuthStore.getState().setOwnerToken(token, user);
}

/** "Activate Terminal & Sync": null once the terminal is activated, else the message to show. */
export async function signInAndActivate(
  email: string,
  password: string,
  remember: boolean,
  progress: ProgressReporter,
): Promise<string | null> {
  const address = email.trim().toLowerCase();
  progress(null);
  try {
    const answer = await ownerAuth.signIn(address, password);
    if (remember) {
      localStorage.setItem(SAVED_EMAIL_KEY, address);
      localStorage.setItem(REMEMBER_ME_KEY, 'true');
    } else {
      localStorage.removeItem(SAVED_EMAIL_KEY);
      localStorage.setItem(REMEMBER_ME_KEY, 'false');
    }
    localStorage.removeItem(SAVED_PASSWORD_KEY);
    await finishActivation(answer.token, answer.user, answer.restaurantId, progress);
    return null;
  } catch (error) {
    authStorage.remove('auth.token');
    authStorage.remove('auth.owner_user');
    localStorage.removeItem(SAVED_PASSWORD_KEY);
    return signInErrorMessage(error);
  }
}

/** "Create Account": checks the form, registers, creates the restaurant and activates. */
export async function signUpAndActivate(form: SignUpForm, progress: ProgressReporter): Promise<string | null> {
  const problem = signUpProblem(form);
  if (problem) return problem;
  progress('Registering owner account & restaurant...');
  try {
    const created = await ownerAuth.signUp(form);
    localStorage.setItem(SAVED_EMAIL_KEY, form.email.trim().toLowerCase());
    localStorage.setItem(REMEMBER_ME_KEY, 'true');
    localStorage.removeItem(SAVED_PASSWORD_KEY);
    const token = authStorage.getString('auth.token') ?? created.token;
    await finishActivation(token, ownerAuth.getStoredUser() ?? created.user, created.restaurantId, progress);
    return null;
  } catch (error) {
    console.error('[SignUp Error]:', messageOf(error));
    return messageOf(error) || 'Failed to complete registration. Please try again.';
  }
}

/** "Start in Offline Terminal Mode": a local owner session on the demo data. */
export async function activateOffline(typedEmail: string, progress: ProgressReporter): Promise<string | null> {
  progress('Activating local offline POS terminal...');
  try {
    const session = offlineOwnerSession(typedEmail);
    await finishActivation(session.token, session.user, session.restaurantId, progress);
    return null;
  } catch (error) {
    console.error('Offline activation error:', error);
    return 'Failed to activate local terminal. Please try again.';
  }
}

async function pushWithin(limitMs: number): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`push timed out after ${limitMs / 1000} s`)), limitMs);
  });
  try {
    await Promise.race([syncService.pushPendingChanges(), limit]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * "Sign Out Store": sends what is still queued while the session can authenticate it, then wipes
 * the database once (the owner sign-out) and closes the session without a second wipe.
 */
export async function signOutStore(): Promise<void> {
  const { ownerToken, sessionExpired } = useAuthStore.getState();
  const online = typeof navigator === 'undefined' || navigator.onLine !== false;
  if (ownerToken && !isOfflineToken(ownerToken) && !sessionExpired && online) {
    try {
      await pushWithin(SIGN_OUT_PUSH_LIMIT_MS);
    } catch (error) {
      console.warn('[StaffLoginScreen] Pending changes not pushed before sign-out:', error);
    }
  }
  await ownerAuth.signOut(true);
  await useAuthStore.getState().logout({ databaseCleared: true });
}
