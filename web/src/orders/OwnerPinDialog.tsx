/*
 * The owner's PIN before bills are deleted: four dots, a pad (and the keyboard's digits, Backspace
 * and Escape), the check on the fourth digit. Only an active OWNER profile's PIN passes: a terminal
 * without one refuses every try without checking any PIN, so no other profile can stand in for the
 * owner. Wrong PINs count toward the lockout of the scope "__dashboard_pin__".
 */
import { useEffect, useState } from 'react';
import { authService } from '../session/authService';
import { PIN_LENGTH, PinDots, PinKeypad, usePinKeyboard } from '../session/PinPad';
import { Modal } from '../shell/kit/Modal';
import './settledBill.css';

export const OWNER_PIN_SCOPE = '__dashboard_pin__';
export const OWNER_PIN_REFUSED = 'Incorrect Owner PIN. Access Denied.';

export type OwnerPinCheck = { ok: true } | { ok: false; message: string };

/** Checks a PIN against the active OWNER profiles only; never rejects for a refusal. */
export async function checkOwnerPin(pin: string): Promise<OwnerPinCheck> {
  const staff = await authService.getStaffList();
  if (!staff.some((profile) => String(profile.role).toUpperCase() === 'OWNER')) return { ok: false, message: OWNER_PIN_REFUSED };
  const result = await authService.verifyElevatedPin(pin, ['OWNER'], OWNER_PIN_SCOPE);
  if (result.success) {
    return String(result.staff.role).toUpperCase() === 'OWNER' ? { ok: true } : { ok: false, message: OWNER_PIN_REFUSED };
  }
  return { ok: false, message: result.error.includes('Too many') ? result.error : OWNER_PIN_REFUSED };
}

export interface OwnerPinDialogProps {
  isOpen: boolean;
  onVerified: () => void;
  onCancel: () => void;
}

export function OwnerPinDialog({ isOpen, onVerified, onCancel }: OwnerPinDialogProps) {
  const [digits, setDigits] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    if (!isOpen) return;
    setDigits('');
    setError('');
    setBusy(false);
  }, [isOpen]);

  const verify = async (pin: string) => {
    setBusy(true);
    try {
      const answer = await checkOwnerPin(pin);
      if (answer.ok) {
        onVerified();
        return;
      }
      setError(answer.message);
    } catch (failure) {
      console.error('[OwnerPinDialog] verification failed:', failure);
      setError('Verification failed. Try again.');
    } finally {
      setDigits('');
      setBusy(false);
    }
  };

  const typeDigit = (digit: string) => {
    if (busy || digits.length >= PIN_LENGTH) return;
    setError('');
    const next = digits + digit;
    setDigits(next);
    if (next.length === PIN_LENGTH) void verify(next);
  };
  const deleteDigit = () => {
    if (busy) return;
    setError('');
    setDigits((typed) => typed.slice(0, -1));
  };

  usePinKeyboard(isOpen, { onDigit: typeDigit, onBackspace: deleteDigit, onEscape: onCancel }, { inDialog: true });

  return (
    <Modal isOpen={isOpen} onClose={onCancel} title="Owner PIN Required" size="sm">
      <div className="owner-pin">
        <PinDots count={digits.length} shake={error !== ''} />
        <p className={error ? 'owner-pin__message is-error' : 'owner-pin__message'} role={error ? 'alert' : 'status'}>
          {busy ? 'Verifying Security PIN...' : error}
        </p>
        <PinKeypad
          disabled={busy}
          onDigit={typeDigit}
          left={{ label: 'Cancel', ariaLabel: 'Cancel', onPress: onCancel }}
          right={{ label: '⌫', ariaLabel: 'Backspace', onPress: deleteDigit, disabled: digits.length === 0 }}
        />
      </div>
    </Modal>
  );
}

export default OwnerPinDialog;
