/*
 * The manager override: an OWNER, MANAGER or ADMIN authorises one protected action on a terminal
 * where someone else is signed in, by typing their own PIN, without signing in.
 *
 * Reads: the active OWNER, MANAGER and ADMIN staff rows through the data bridge; only their local
 * hashes count (no cloud check, no hash upgrade, the signed-in staff member stays). Uses the
 * lockout scope "manager_auth", shared by every override prompt of the terminal. Gives: the audit
 * row MANAGER_OVERRIDE, written before `onSuccess` hears of the authoriser together with a
 * one-shot grant the protected action consumes (`consumeOverrideGrant`). The modal never closes
 * itself; the caller hides it in either callback.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { Delete, ShieldCheck } from 'lucide-react';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { Q, staffCollection } from '../shell/bridge/dbBridge';
import { recordAuditLog } from './auditLog';
import { issueOverrideGrant, type OverrideAuthoriser } from './overrideGrants';
import { checkPinLockout, clearPinLockout, recordFailedPinAttempt, verifyPinHash } from './pinHash';
import './managerAuthModal.css';

export { consumeOverrideGrant, type OverrideAuthoriser, type OverrideGrant } from './overrideGrants';

export const MANAGER_AUTH_SCOPE = 'manager_auth';
const ELEVATED_ROLES = ['OWNER', 'MANAGER', 'ADMIN'];
const PIN_LENGTH = 4;
const KEYPAD = ['1', '2', '3', '4', '5', '6', '7', '8', '9', 'C', '0', '⌫'] as const;

export interface ManagerAuthModalProps {
  isOpen: boolean;
  actionTitle: string;
  reason?: string;
  /** Called once the override is recorded, with the authoriser and a one-shot grant for the action. */
  onSuccess: (authoriser: OverrideAuthoriser, grant: string) => void;
  onCancel: () => void;
}

/** The first active elevated row, in the order read, whose local hash matches the PIN. */
async function findAuthoriser(pin: string): Promise<OverrideAuthoriser | null> {
  const rows = await staffCollection.query(Q.where('role', Q.oneOf(ELEVATED_ROLES)), Q.where('is_active', true)).fetch();
  for (const row of rows) {
    const hash = row.pin_hash ?? row.pinHash;
    if (typeof hash !== 'string' || hash === '') continue;
    if (await verifyPinHash(row.id, pin, hash)) return { id: row.id, name: String(row.name ?? ''), role: String(row.role ?? '') };
  }
  return null;
}

export function ManagerAuthModal({ isOpen, actionTitle, reason, onSuccess, onCancel }: ManagerAuthModalProps) {
  const [pin, setPin] = useState('');
  const [error, setError] = useState('');
  const [countdown, setCountdown] = useState(0);
  const [checking, setChecking] = useState(false);
  const pinRef = useRef(pin);
  pinRef.current = pin;

  useEffect(() => {
    if (!isOpen) return;
    setPin('');
    setError('');
    setChecking(false);
    setCountdown(checkPinLockout(MANAGER_AUTH_SCOPE).remainingSeconds);
  }, [isOpen]);

  useEffect(() => {
    if (countdown <= 0) return;
    const timer = window.setTimeout(() => setCountdown((seconds) => Math.max(0, seconds - 1)), 1000);
    return () => window.clearTimeout(timer);
  }, [countdown]);

  const blocked = countdown > 0 || checking;

  const press = useCallback(
    (key: string) => {
      if (blocked) return;
      setError('');
      if (key === 'C') setPin('');
      else if (key === '⌫') setPin((typed) => typed.slice(0, -1));
      else setPin((typed) => (typed.length < PIN_LENGTH ? typed + key : typed));
    },
    [blocked],
  );

  const lockWith = (seconds: number) => {
    setCountdown(seconds);
    setError(`Too many failed attempts. Locked for ${seconds}s`);
  };

  const authorize = async () => {
    const typed = pinRef.current;
    if (typed.length < PIN_LENGTH) {
      setError('Please enter a 4-digit Manager PIN');
      return;
    }
    const lock = checkPinLockout(MANAGER_AUTH_SCOPE);
    if (lock.locked) {
      lockWith(lock.remainingSeconds);
      return;
    }
    setChecking(true);
    setError('');
    try {
      const authoriser = await findAuthoriser(typed);
      if (!authoriser) {
        const failed = recordFailedPinAttempt(MANAGER_AUTH_SCOPE);
        if (failed.locked) lockWith(failed.remainingSeconds);
        else setError('Invalid Manager PIN. Access denied.');
        setPin('');
        return;
      }
      clearPinLockout(MANAGER_AUTH_SCOPE);
      const recordedReason = reason || actionTitle || 'Manager PIN prompt override';
      await recordAuditLog({
        action: 'MANAGER_OVERRIDE',
        entityType: 'staff',
        entityId: authoriser.id,
        reason: recordedReason,
        payload: { authorizedAction: actionTitle, reason: recordedReason, managerName: authoriser.name, managerRole: authoriser.role },
        userId: authoriser.id,
        userName: authoriser.name,
      });
      onSuccess(authoriser, issueOverrideGrant(authoriser, actionTitle));
    } catch (failure) {
      console.error('[ManagerAuthModal] Verification failed:', failure);
      setError('Verification error. Please try again.');
    } finally {
      setChecking(false);
    }
  };

  const authorizeRef = useRef(authorize);
  authorizeRef.current = authorize;

  // Digits, Backspace and Enter from the keyboard; Escape is the dialog's own (it cancels).
  useEffect(() => {
    if (!isOpen) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (/^[0-9]$/.test(event.key)) press(event.key);
      else if (event.key === 'Backspace') press('⌫');
      else if (event.key === 'Enter' && pinRef.current.length === PIN_LENGTH && !blocked) void authorizeRef.current();
      else return;
      event.preventDefault();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [isOpen, press, blocked]);

  return (
    <Modal
      isOpen={isOpen}
      onClose={onCancel}
      title={actionTitle}
      size="sm"
      footer={
        <>
          <Button variant="secondary" onClick={onCancel}>
            Cancel
          </Button>
          <Button variant="primary" onClick={() => void authorize()} disabled={pin.length !== PIN_LENGTH || blocked}>
            {checking ? 'Verifying...' : 'Authorize'}
          </Button>
        </>
      }
    >
      <div className="tx-manager-auth">
        <div className="tx-manager-auth__badge" aria-hidden="true">
          <ShieldCheck size={26} />
        </div>
        {reason && <p className="tx-manager-auth__reason">{reason}</p>}
        <p className="tx-manager-auth__prompt">Enter Manager / Owner 4-Digit PIN:</p>
        <div className="tx-manager-auth__dots" role="status" aria-label={`${pin.length} of ${PIN_LENGTH} digits entered`}>
          {Array.from({ length: PIN_LENGTH }, (_, index) => (
            <span key={index} className={index < pin.length ? 'tx-manager-auth__dot is-filled' : 'tx-manager-auth__dot'} />
          ))}
        </div>
        {error && (
          <p className="tx-manager-auth__error" role="alert">
            {error}
          </p>
        )}
        {countdown > 0 && <p className="tx-manager-auth__lock">Too many attempts. Retry in {countdown}s</p>}
        <div className="tx-manager-auth__keypad">
          {KEYPAD.map((key) => (
            <button
              key={key}
              type="button"
              className="tx-manager-auth__key"
              disabled={blocked}
              onClick={() => press(key)}
              aria-label={key === '⌫' ? 'Backspace' : key === 'C' ? 'Clear' : key}
            >
              {key === '⌫' ? <Delete size={18} aria-hidden="true" /> : key}
            </button>
          ))}
        </div>
      </div>
    </Modal>
  );
}

export default ManagerAuthModal;
