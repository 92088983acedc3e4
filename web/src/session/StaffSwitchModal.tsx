/*
 * Handing the terminal to another staff member without leaving the current screen: choose a
 * profile, type its PIN. Wrong PINs are counted per profile for the life of the page
 * (`staffSwitchLocks`), so closing and reopening the dialog does not reset them; five lock the
 * profile here for 30 s, with a PIN_LOCKOUT_TRIGGERED entry in the local trail.
 */
import { useEffect, useState } from 'react';
import { Lock } from 'lucide-react';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { toast } from '../shell/kit/toastStore';
import { authService, type StaffSummary } from './authService';
import { logAudit } from './localAuditTrail';
import { SCREEN_LOCK_ATTEMPTS, staffSwitchLocks } from './pinAttemptLocks';
import { PIN_LENGTH, PinDots, PinKeypad, usePinKeyboard } from './PinPad';
import './staffSwitch.css';

export interface StaffSwitchModalProps {
  isOpen: boolean;
  onClose: () => void;
}

const initialOf = (name: string) => (name.trim()[0] ?? '?').toUpperCase();

export function StaffSwitchModal({ isOpen, onClose }: StaffSwitchModalProps) {
  const [staff, setStaff] = useState<StaffSummary[]>([]);
  const [loading, setLoading] = useState(false);
  const [selected, setSelected] = useState<StaffSummary | null>(null);
  const [pin, setPin] = useState('');
  const [verifying, setVerifying] = useState(false);
  const [lockSeconds, setLockSeconds] = useState(0);

  useEffect(() => {
    if (!isOpen) return;
    setSelected(null);
    setPin('');
    setLoading(true);
    let cancelled = false;
    authService
      .getStaffList()
      .then((list) => {
        if (!cancelled) setStaff(list);
      })
      .catch(() => toast.error('Failed to load staff list.'))
      .finally(() => {
        if (!cancelled) setLoading(false);
      });
    return () => {
      cancelled = true;
    };
  }, [isOpen]);

  // The countdown of a locked profile, refreshed each second from the page-level lock.
  useEffect(() => {
    if (!selected) {
      setLockSeconds(0);
      return;
    }
    const read = () => setLockSeconds(staffSwitchLocks.remainingSeconds(selected.id));
    read();
    const timer = window.setInterval(read, 1000);
    return () => window.clearInterval(timer);
  }, [selected]);

  const verify = async (profile: StaffSummary, typed: string) => {
    setVerifying(true);
    try {
      const result = await authService.verifyPin(profile.id, typed);
      if (result.success) {
        staffSwitchLocks.reset(profile.id);
        toast.success(`Welcome back, ${result.staff.name || profile.name}!`, 'Staff Switch Successful');
        onClose();
        return;
      }
      const { count, locked } = staffSwitchLocks.recordFailure(profile.id);
      console.warn(`[Auth] Failed PIN attempt ${count}/${SCREEN_LOCK_ATTEMPTS} for staff: ${profile.name} (${profile.id})`);
      if (locked) {
        setLockSeconds(staffSwitchLocks.remainingSeconds(profile.id));
        toast.error('Too many incorrect attempts. Locked for 30 seconds.', 'Account Locked');
        logAudit('PIN_LOCKOUT_TRIGGERED', profile.name, `Staff ID: ${profile.id} locked out for 30s after 5 failed attempts`);
      } else {
        toast.error(`The 4-digit PIN is incorrect. ${SCREEN_LOCK_ATTEMPTS - count} attempt(s) remaining.`, 'Incorrect PIN');
      }
    } catch (error) {
      console.error('[StaffSwitchModal] PIN verification failed:', error);
      toast.error('Verification failed. Please try again.');
    } finally {
      setPin('');
      setVerifying(false);
    }
  };

  const typeDigit = (digit: string) => {
    if (!selected || verifying || pin.length >= PIN_LENGTH) return;
    const remaining = staffSwitchLocks.remainingSeconds(selected.id);
    if (remaining > 0) {
      toast.error(`Account locked. Try again in ${remaining}s.`);
      return;
    }
    const next = pin + digit;
    setPin(next);
    if (next.length === PIN_LENGTH) void verify(selected, next);
  };
  const deleteDigit = () => setPin((typed) => typed.slice(0, -1));
  const backToList = () => {
    setSelected(null);
    setPin('');
  };

  const locked = lockSeconds > 0;
  usePinKeyboard(isOpen && selected !== null && !locked && !verifying, {
    onDigit: typeDigit,
    onBackspace: deleteDigit,
    onEscape: backToList,
  }, { inDialog: true });

  let body;
  if (!selected) {
    body = loading ? (
      <div className="tx-staff-switch__empty" role="status">
        Loading...
      </div>
    ) : staff.length === 0 ? (
      <div className="tx-staff-switch__empty">No active staff found.</div>
    ) : (
      <ul className="tx-staff-switch__list">
        {staff.map((profile) => (
          <li key={profile.id}>
            <button
              type="button"
              className="tx-staff-switch__row"
              onClick={() => {
                setSelected(profile);
                setPin('');
              }}
            >
              <span className="tx-staff-switch__avatar" aria-hidden="true">
                {initialOf(profile.name)}
              </span>
              <span className="tx-staff-switch__name">{profile.name}</span>
              <span className="tx-staff-switch__role">{profile.role}</span>
            </button>
          </li>
        ))}
      </ul>
    );
  } else if (locked) {
    body = (
      <div className="tx-staff-switch__locked" role="alert">
        <Lock size={30} aria-hidden="true" />
        <h3>Too Many Attempts</h3>
        <p>For security, account is locked.</p>
        <div className="tx-staff-switch__countdown">00:{String(lockSeconds).padStart(2, '0')}</div>
        <Button variant="secondary" onClick={backToList}>
          Switch Profile
        </Button>
      </div>
    );
  } else {
    body = (
      <div className="tx-staff-switch__pin">
        <span className="tx-staff-switch__avatar is-large" aria-hidden="true">
          {initialOf(selected.name)}
        </span>
        <div className="tx-staff-switch__name">{selected.name}</div>
        <div className="tx-staff-switch__role">{selected.role}</div>
        <PinDots count={pin.length} />
        <PinKeypad
          disabled={verifying}
          onDigit={typeDigit}
          left={{ label: 'Clear', ariaLabel: 'Clear', onPress: deleteDigit }}
          right={{ label: 'Back', ariaLabel: 'Back', onPress: backToList }}
        />
      </div>
    );
  }

  return (
    <Modal isOpen={isOpen} onClose={onClose} title={selected ? 'Enter Security PIN' : 'Switch Staff Profile'} size="sm">
      {body}
    </Modal>
  );
}

export default StaffSwitchModal;
