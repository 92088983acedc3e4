// Renders the route table at a hash address with a signed-in state, as the page would after start-up.
import { configure, render } from '@testing-library/react';
import { HashRouter } from 'react-router';
import { useAuthStore, type AuthState, type StaffRole } from '../session/authStore';
import { AlertDialog } from '../shell/kit/AlertDialog';
import { AppRoutes } from '../app/layout/AppRoutes';
import { useShortcutDispatcher } from '../shell/kit/useShortcutDispatcher';

// Screens are lazy modules; on a busy test machine their first load can take over a second.
configure({ asyncUtilTimeout: 5000 });

export interface SessionSeed {
  ownerToken?: string | null;
  role?: StaffRole | null;
  name?: string | null;
  permissions?: AuthState['currentStaffPermissions'];
  featureFlags?: AuthState['featureFlags'];
}

export function seedSession({ ownerToken = 'owner-token', role = null, name = null, permissions = null, featureFlags = {} }: SessionSeed) {
  useAuthStore.setState({
    isInitialized: true,
    sessionExpired: false,
    ownerToken,
    currentStaffRole: role,
    currentStaffName: name,
    currentStaffId: role ? 'staff-1' : null,
    currentStaffPermissions: permissions,
    featureFlags,
  });
}

function Root() {
  useShortcutDispatcher();
  return (
    <HashRouter>
      <AppRoutes />
      <AlertDialog />
    </HashRouter>
  );
}

export function renderRoutesAt(path: string, seed: SessionSeed = {}) {
  seedSession(seed);
  window.location.hash = `#${path}`;
  return render(<Root />);
}

/** The route part of the address, as the hash router sees it. */
export function currentPath(): string {
  return window.location.hash.replace(/^#/, '') || '/';
}
