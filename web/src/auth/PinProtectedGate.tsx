/*
 * The PIN pad in front of the screens with business figures.
 *
 * Stand-in until the staff PIN service arrives: there is nothing to check a PIN against yet, so
 * the gate stays locked rather than letting the figures through. Escape leaves for the tables.
 */
import { useEffect, type ReactNode } from 'react';
import { Lock } from 'lucide-react';
import { useNavigate } from 'react-router';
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

export interface PinProtectedGateProps {
  scope?: PinGateScope;
  title?: string;
  subtitle?: string;
  children?: ReactNode;
}

export function PinProtectedGate({ scope = 'dashboard', title, subtitle }: PinProtectedGateProps) {
  const navigate = useNavigate();
  const text = SCOPE_TEXT[scope];

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') navigate('/tables');
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [navigate]);

  return (
    <div className="tx-pin-gate" role="region" aria-label={title ?? text.title}>
      <div className="tx-pin-gate__badge">
        <Lock size={28} aria-hidden="true" />
      </div>
      <h2 className="tx-pin-gate__title">{title ?? text.title}</h2>
      <p className="tx-pin-gate__subtitle">{subtitle ?? text.subtitle}</p>
    </div>
  );
}

export default PinProtectedGate;
