/*
 * Whether the page may talk to the cloud for the signed-in owner right now. Reads "auth.token"
 * (web storage) and the session store's `sessionExpired`. A token beginning "offline_" belongs to
 * an account made without the cloud; every cloud sync entry point does nothing for it.
 */
import { useAuthStore } from '../session/authStore';
import { authStorage } from '../session/authStorage';

export const OFFLINE_TOKEN_PREFIX = 'offline_';
/** Restaurant ids the terminal made up before the cloud named the real one. */
export const PLACEHOLDER_RESTAURANT_PREFIX = 'restaurant_';

export const isSessionExpired = () => useAuthStore.getState().sessionExpired === true;

/** A session token that may reach the cloud: present and not one of an account made offline. */
export function hasCloudToken(): boolean {
  const token = authStorage.getString('auth.token');
  return token !== undefined && !token.startsWith(OFFLINE_TOKEN_PREFIX);
}

/** A usable token and a session that has not expired. */
export function canSyncWithCloud(): boolean {
  return hasCloudToken() && !isSessionExpired();
}

export function isPlaceholderRestaurantId(id: string | undefined | null): boolean {
  return typeof id === 'string' && id.startsWith(PLACEHOLDER_RESTAURANT_PREFIX);
}

export { messageOf as errorMessage } from '../shell/kit/errorText';
