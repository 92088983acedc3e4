// When the billing screen is rehearsed: only at an idle moment, only once a staff member who may
// bill is signed in, and once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../session/authStore';
import { rehearseBillingOnSignIn } from './screenWarmup';

const authInitial = useAuthStore.getState();
const IDLE_FALLBACK_MS = 800;

const signedOut = { ownerToken: 'owner-token', currentStaffRole: null, currentStaffPermissions: null, restaurantId: 'r-1' };
const cashier = { currentStaffRole: 'WAITER' as const, currentStaffPermissions: null };
const noBilling = { currentStaffRole: 'WAITER' as const, currentStaffPermissions: { billing: false } };

let rehearse: ReturnType<typeof vi.fn<() => Promise<void>>>;
let cancel: () => void;
beforeEach(() => {
  vi.useFakeTimers();
  useAuthStore.setState(signedOut);
  rehearse = vi.fn(async () => undefined);
});
afterEach(() => {
  cancel?.();
  vi.useRealTimers();
  useAuthStore.setState(authInitial, true);
});

describe('billing rehearsal scheduling', () => {
  it('waits for a staff sign-in, then for an idle moment, and runs once', async () => {
    cancel = rehearseBillingOnSignIn(rehearse);
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS * 3);
    expect(rehearse).not.toHaveBeenCalled();

    useAuthStore.setState(cashier);
    expect(rehearse).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS);
    expect(rehearse).toHaveBeenCalledTimes(1);

    // Later sign-ins and changes do not draw it again.
    useAuthStore.setState({ currentStaffRole: null });
    useAuthStore.setState({ currentStaffRole: 'MANAGER' });
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS * 3);
    expect(rehearse).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['no owner sign-in', { ...cashier, ownerToken: null }],
    ['no restaurant', { ...cashier, restaurantId: '' }],
    ['a staff member without the billing permission', noBilling],
  ])('never runs with %s, and runs once a cashier who may bill signs in', async (_name, state) => {
    useAuthStore.setState(state);
    cancel = rehearseBillingOnSignIn(rehearse);
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS * 3);
    expect(rehearse).not.toHaveBeenCalled();

    useAuthStore.setState({ ...signedOut, ...cashier });
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS);
    expect(rehearse).toHaveBeenCalledTimes(1);
  });

  it('waits for the next sign-in when the staff member signs out before the idle moment', async () => {
    useAuthStore.setState(cashier);
    cancel = rehearseBillingOnSignIn(rehearse);
    useAuthStore.setState({ currentStaffRole: null });
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS * 3);
    expect(rehearse).not.toHaveBeenCalled();

    useAuthStore.setState(cashier);
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS);
    expect(rehearse).toHaveBeenCalledTimes(1);
  });

  it('runs nothing once cancelled, signed in or not', async () => {
    useAuthStore.setState(cashier);
    rehearseBillingOnSignIn(rehearse)();
    useAuthStore.setState({ currentStaffRole: null });
    rehearseBillingOnSignIn(rehearse)();
    useAuthStore.setState(cashier);
    await vi.advanceTimersByTimeAsync(IDLE_FALLBACK_MS * 3);
    expect(rehearse).not.toHaveBeenCalled();
  });
});
