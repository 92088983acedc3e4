/*
 * The owner's re-login after the cloud refused the owner token. Billing carries on locally the
 * whole time; only cloud sync waits for the new token. A success starts one two-way sync.
 */
import { useEffect, useState, type FormEvent } from 'react';
import { Eye, EyeOff } from 'lucide-react';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { toast } from '../shell/kit/toastStore';
import { useAuthStore } from './authStore';
import { ownerAuth, SAVED_EMAIL_KEY } from './ownerAuth';
import { cloudSession } from './sessionLinks';
import './authForm.css';
import './sessionExpired.css';

export interface SessionExpiredModalProps {
  isOpen: boolean;
  onClose: () => void;
}

export function SessionExpiredModal({ isOpen, onClose }: SessionExpiredModalProps) {
  const restaurantName = useAuthStore((s) => s.restaurantName);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [error, setError] = useState('');
  const [submitting, setSubmitting] = useState(false);

  useEffect(() => {
    if (!isOpen) return;
    const ownerEmail = useAuthStore.getState().user?.email;
    setEmail(localStorage.getItem(SAVED_EMAIL_KEY) || (typeof ownerEmail === 'string' ? ownerEmail : '') || '');
    setPassword('');
    setError('');
  }, [isOpen]);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!email.trim() || !password) {
      setError('Please enter your password.');
      return;
    }
    setError('');
    setSubmitting(true);
    try {
      const restored = await ownerAuth.reauthenticate(password, email.trim().toLowerCase());
      if (!restored) return;
      toast.success('Session restored successfully! Cloud sync resumed.', 'Re-authenticated');
      Promise.resolve()
        .then(() => cloudSession('bidirectionalSync')())
        .catch((failure: unknown) => console.warn('[SessionExpiredModal] Sync after re-authentication failed:', failure));
      onClose();
    } catch (failure) {
      setError((failure instanceof Error && failure.message) || 'Invalid password. Please try again.');
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <Modal isOpen={isOpen} onClose={onClose} title="Cloud Sync Re-Authentication" size="sm">
      <form className="tx-reauth" onSubmit={(event) => void submit(event)}>
        <p className="tx-reauth__restaurant">{restaurantName || 'Restaurant Terminal'}</p>
        <p className="tx-reauth__note">
          Your local POS billing is <strong>100% active &amp; uninterrupted</strong>. Re-authenticate below to resume automatic Cloud Sync
          and backup.
        </p>
        <label className="tx-auth-field">
          <span>Owner Email</span>
          <input type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} disabled={submitting} />
        </label>
        <label className="tx-auth-field">
          <span>Password</span>
          <span className="tx-reauth__password">
            <input
              type={showPassword ? 'text' : 'password'}
              autoComplete="current-password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              disabled={submitting}
            />
            <button
              type="button"
              className="tx-reauth__toggle"
              aria-label={showPassword ? 'Hide password' : 'Show password'}
              onClick={() => setShowPassword((shown) => !shown)}
            >
              {showPassword ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
            </button>
          </span>
        </label>
        {error && (
          <p className="tx-reauth__error" role="alert">
            {error}
          </p>
        )}
        <div className="tx-reauth__actions">
          <Button type="button" variant="secondary" onClick={onClose} disabled={submitting}>
            Work Offline
          </Button>
          <Button type="submit" variant="primary" disabled={submitting}>
            {submitting ? 'Verifying...' : 'Unlock Cloud Sync'}
          </Button>
        </div>
      </form>
    </Modal>
  );
}

export default SessionExpiredModal;
