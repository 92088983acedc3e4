// The manager override against the real core's staff and audit tables.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startRealCore, type RealCore } from '../test/realCore';
import { useAuthStore } from './authStore';
import { consumeOverrideGrant, MANAGER_AUTH_SCOPE, ManagerAuthModal } from './ManagerAuthModal';
import { clearPinLockout, hashPin } from './pinHash';

const R = 'rest-1';

describe('ManagerAuthModal', { timeout: 30000 }, () => {
  let core: RealCore;

  beforeAll(async () => {
    core = await startRealCore();
    for (const [id, name, role, pin, active] of [
      ['w1', 'Wasim', 'WAITER', '1111', 1],
      ['m0', 'Old Manager', 'MANAGER', '2222', 0],
      ['m1', 'Meera', 'MANAGER', '3333', 1],
      ['o1', 'Omkar', 'OWNER', '3333', 1],
      ['a1', 'Anil', 'ADMIN', '4444', 1],
    ] as const) {
      await core.invoke('db_insert', {
        table: 'staff',
        data: { id, restaurant_id: R, name, role, is_active: active, pin_hash: await hashPin(id, pin), permissions: null, updated_at: 1 },
      });
    }
  }, 30000);

  afterAll(async () => {
    await core?.stop();
  });

  beforeEach(async () => {
    core.install();
    localStorage.setItem('auth.restaurant_id', R);
    localStorage.setItem('restaurant.id', R);
    clearPinLockout(MANAGER_AUTH_SCOPE);
    useAuthStore.setState(useAuthStore.getInitialState(), true);
    useAuthStore.getState().setCurrentStaff('WAITER', 'Wasim', 'w1');
    await core.invoke('db_execute_raw', { sql: "DELETE FROM audit_logs WHERE id <> ''", params: [] });
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  const audits = () => core.query<Record<string, unknown>>("SELECT * FROM audit_logs WHERE action = 'MANAGER_OVERRIDE'");

  function open(props: { actionTitle?: string; reason?: string } = {}) {
    const onSuccess = vi.fn();
    const onCancel = vi.fn();
    const view = render(<ManagerAuthModal isOpen actionTitle={props.actionTitle ?? 'Manager Authorization'} reason={props.reason} onSuccess={onSuccess} onCancel={onCancel} />);
    return { onSuccess, onCancel, view };
  }

  const typeOnKeypad = (pin: string) => {
    for (const digit of pin) fireEvent.click(screen.getByRole('button', { name: digit }));
  };
  const authorize = () => fireEvent.click(screen.getByRole('button', { name: 'Authorize' }));

  it('records the first matching elevated row before onSuccess, with a grant that works once', async () => {
    const { onSuccess } = open({ reason: 'Discount 20% on bill 42' });
    typeOnKeypad('3333');
    authorize();

    await waitFor(() => expect(onSuccess).toHaveBeenCalledTimes(1));
    const [authoriser, grant] = onSuccess.mock.calls[0];
    expect(authoriser).toEqual({ id: 'm1', name: 'Meera', role: 'MANAGER' });
    const [row] = await audits();
    expect(row).toMatchObject({ entity_type: 'staff', entity_id: 'm1', user_id: 'm1', user_name: 'Meera' });
    expect(JSON.parse(String(row.payload))).toEqual({
      authorizedAction: 'Manager Authorization',
      reason: 'Discount 20% on bill 42',
      managerName: 'Meera',
      managerRole: 'MANAGER',
    });
    expect(consumeOverrideGrant(grant)).toMatchObject({ authoriser: { id: 'm1' }, action: 'Manager Authorization' });
    expect(consumeOverrideGrant(grant)).toBeNull();
    expect(consumeOverrideGrant('made-up')).toBeNull();
    expect(useAuthStore.getState().currentStaffId).toBe('w1'); // nobody was signed in
  });

  it('without reason and heading records "Manager PIN prompt override"', async () => {
    const { onSuccess } = open({ actionTitle: '' });
    typeOnKeypad('4444');
    authorize();
    await waitFor(() => expect(onSuccess).toHaveBeenCalled());
    const [row] = await audits();
    expect(JSON.parse(String(row.payload))).toMatchObject({ authorizedAction: '', reason: 'Manager PIN prompt override', managerRole: 'ADMIN' });
  });

  it.each([
    ['a deactivated manager', '2222'],
    ['the signed-in waiter', '1111'],
  ])('refuses %s', async (_who, pin) => {
    const { onSuccess } = open();
    typeOnKeypad(pin);
    authorize();
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'Invalid Manager PIN. Access denied.');
    expect(onSuccess).not.toHaveBeenCalled();
    expect(screen.getByRole('status').getAttribute('aria-label')).toBe('0 of 4 digits entered');
    expect(await audits()).toEqual([]);
  });

  it('shows a verification error and grants nothing when the audit row cannot be written', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const restore = core.failWhere('db_insert', (args) => args.table === 'audit_logs', 'Database error: disk I/O error');
    try {
      const { onSuccess } = open();
      typeOnKeypad('3333');
      authorize();
      expect(await screen.findByText('Verification error. Please try again.')).toBeTruthy();
      expect(onSuccess).not.toHaveBeenCalled();
      expect(error).toHaveBeenCalledWith('[ManagerAuthModal] Verification failed:', expect.anything());
    } finally {
      restore();
    }
  });

  it('locks at the fifth wrong PIN, and reopening shows the countdown at once', async () => {
    const { view, onSuccess } = open();
    for (let attempt = 1; attempt <= 5; attempt++) {
      typeOnKeypad('9999');
      authorize();
      if (attempt < 5) await screen.findByText('Invalid Manager PIN. Access denied.');
    }
    expect(await screen.findByText('Too many failed attempts. Locked for 60s')).toBeTruthy();
    expect(screen.getByText('Too many attempts. Retry in 60s')).toBeTruthy();
    expect((screen.getByRole('button', { name: '5' }) as HTMLButtonElement).disabled).toBe(true);

    view.rerender(<ManagerAuthModal isOpen={false} actionTitle="Manager Authorization" onSuccess={onSuccess} onCancel={() => undefined} />);
    view.rerender(<ManagerAuthModal isOpen actionTitle="Manager Authorization" onSuccess={onSuccess} onCancel={() => undefined} />);
    expect(screen.getByText(/^Too many attempts\. Retry in (59|60)s$/)).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('takes digit keys and Backspace, keeps focus inside and cancels on Escape', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { onCancel } = open();
    act(() => vi.advanceTimersByTime(60)); // the dialog's first focus
    vi.useRealTimers();
    const dialog = screen.getByRole('dialog');
    expect(dialog.contains(document.activeElement)).toBe(true);

    for (const key of ['1', '2', 'x', '3', '4', '5']) fireEvent.keyDown(window, { key });
    expect(screen.getByRole('status').getAttribute('aria-label')).toBe('4 of 4 digits entered');
    fireEvent.keyDown(window, { key: 'Backspace' });
    expect(screen.getByRole('status').getAttribute('aria-label')).toBe('3 of 4 digits entered');
    expect((screen.getByRole('button', { name: 'Authorize' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(screen.getByRole('status').getAttribute('aria-label')).toBe('0 of 4 digits entered');

    const cancelButton = screen.getByRole('button', { name: 'Cancel' });
    cancelButton.focus();
    fireEvent.keyDown(document, { key: 'Tab' });
    fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
    expect(dialog.contains(document.activeElement)).toBe(true);

    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
