/*
 * Whether a cloud feature flag is on. The cloud may send booleans, numbers or digit strings; a
 * flag it never sent leaves the feature on, except bill deletion, which needs an explicit grant.
 */
import { isJsonObject } from '../shell/bridge/jsonObject';
import { FEATURE_FLAGS_KEY, useAuthStore, type FeatureFlags } from './authStore';

function decide(flags: unknown, flag: string): boolean | undefined {
  if (!isJsonObject(flags) || Object.keys(flags).length === 0) return undefined;
  const value = (flags as FeatureFlags)[flag];
  if (value === false || value === 0 || value === '0') return false;
  if (value === true || value === 1 || value === '1') return true;
  return undefined;
}

export function isFeatureEnabled(flag: string): boolean {
  try {
    const fromStore = decide(useAuthStore.getState().featureFlags, flag);
    if (fromStore !== undefined) return fromStore;
    const stored = localStorage.getItem(FEATURE_FLAGS_KEY);
    const fromStorage = stored === null ? undefined : decide(JSON.parse(stored), flag);
    if (fromStorage !== undefined) return fromStorage;
  } catch {
    // unreadable flags fall through to the defaults
  }
  return flag !== 'billDelete';
}
