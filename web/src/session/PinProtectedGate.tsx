/*
 * The PIN pad in front of the screens with business figures (dashboard, reports, inventory
 * analytics). Every mount starts locked and the unlock is never remembered, so leaving the screen
 * and coming back asks again. The PIN of any active OWNER, MANAGER or ADMIN opens it, and so does
 * the signed-in staff member's own; the profile whose PIN matched becomes the signed-in one. Each
 * gate has its own stored lockout scope "__gate_<scope>__".
 */
import { useState, type ReactNode } from 'react';
import { ArrowLeft, Delete, Lock } from 'lucide-react';
import { useNavigate } from 'react-router';
import { authService } from './authService';
import { useAuthStore } from './authStore';
import { PIN_LENGTH, PinDots, PinKeypad, usePinKeyboard } from './PinPad';
import './pinProtectedGate.css';

export type PinGateScope = 'dashboard' | 'reports' | 'analytics';

const SCOPE_TEXT: Record<PinGateScope, { title: string; subtitle: string }> = {
  dashboard: {
    title: 'Dashboard Locked',
    subtitle: 'Enter 4-digit PIN to view business revenue, live orders, and sales metrics.',
  },
  reports: {
    title: 'Reports & Analytics Locked',
    subtitle: 'Enter 4-digit PIN to access business sales reports and financial analysis.',
  },
  analytics: {
    title: 'Analytics Locked',
    subtitle: 'Enter 4-digit PIN to access detailed analytics.',
  },
};

const GATE_ROLES = ['OWNER', 'MANAGER', 'ADMIN'];

export const gateLockoutScope = (scope: string) => `__gate_${scope}__`;

export interface PinProtectedGateProps {
  scope?: PinGateScope;
  title?: string;
  subtitle?: string;
  children?: ReactNode;
}

export function PinProtectedGate({ scope = 'dashboard', title, subtitle, children }: PinProtectedGateProps) {
  const navigate = useNavigate();
  const text = SCOPE_TEXT[scope] ?? SCOPE_TEXT.dashboard;
  const [unlocked, setUnlocked] = useState(false);
  const [pin, setPin] = useState('');
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState('');

  const leave = () => navigate('/tables');

  const verify = async (typed: string) => {
    setChecking(true);
    try {
      const currentStaffId = useAuthStore.getState().currentStaffId;
      const result = await authService.verifyElevatedPin(typed, GATE_ROLES, gateLockoutScope(scope), currentStaffId ? [currentStaffId] : []);
      if (result.success) {
        setUnlocked(true);
        return;
      }
      setError(result.error || 'Incorrect PIN. Access Denied.');
    } catch (failure) {
      console.error('[PinProtectedGate] Verification error:', failure);
      setError('Verification failed. Try again.');
    } finally {
      setPin('');
      setChecking(false);
    }
  };

  const typeDigit = (digit: string) => {
    if (checking || pin.length >= PIN_LENGTH) return;
    setError('');
    const next = pin + digit;
    setPin(next);
    if (next.length === PIN_LENGTH) void verify(next);
  };
  const deleteDigit = () => {
    if (checking) return;
    setError('');
    setPin((typed) => typed.slice(0, -1));
  };

  usePinKeyboard(!unlocked, { onDigit: typeDigit, onBackspace: deleteDigit, onEscape: leave });

  if (unlocked) return <>{children}</>;

  return (
    <div className="tx-pin-gate" role="region" aria-label={title ?? text.title}>
      <button type="button" className="tx-pin-gate__back" title="Back to Dining Floor" onClick={leave}>
        <ArrowLeft size={16} aria-hidden="true" /> Back
      </button>
      <div className="tx-pin-gate__badge">
        <Lock size={28} aria-hidden="true" />
      </div>
      <h2 className="tx-pin-gate__title">{title ?? text.title}</h2>
      <p className="tx-pin-gate__subtitle">{subtitle ?? text.subtitle}</p>
      <PinDots count={pin.length} shake={error !== ''} />
      {checking && (
        <p className="tx-pin-gate__checking" role="status">
          Verifying Security PIN...
        </p>
      )}
      {error && (
        <p className="tx-pin-gate__error" role="alert">
          {error}
        </p>
      )}
      <PinKeypad
        disabled={checking}
        onDigit={typeDigit}
        left={{ label: 'Cancel', ariaLabel: 'Cancel', onPress: leave }}
        right={{ label: <Delete size={18} aria-hidden="true" />, ariaLabel: 'Backspace', onPress: deleteDigit, disabled: pin.length === 0 }}
      />
    </div>
  );
}

export default PinProtectedGate;
