/*
 * The owner's screen at "/auth/owner": activate the terminal by signing in to the cloud, register
 * a new restaurant, or start offline on a local owner session with demo data. Every way ends on
 * the staff PIN screen. The flows live in `ownerActivation`; this screen holds the forms.
 */
import { useEffect, useState, type FormEvent } from 'react';
import { CloudOff, Loader2, Store, TriangleAlert } from 'lucide-react';
import { useNavigate } from 'react-router';
import { Button } from '../shell/kit/Button';
import { useAuthStore } from '../session/authStore';
import { activateOffline, REMEMBER_ME_KEY, signInAndActivate, signUpAndActivate, type SignUpForm } from './ownerActivation';
import { SAVED_EMAIL_KEY } from '../session/ownerAuth';
import '../session/authForm.css';
import './ownerLogin.css';

type Tab = 'signin' | 'signup';

const EMPTY_SIGN_UP: SignUpForm = { name: '', restaurantName: '', email: '', phone: '', address: '', password: '', confirmPassword: '' };

const SIGN_UP_FIELDS: ReadonlyArray<{ key: keyof SignUpForm; label: string; type: string; autoComplete: string }> = [
  { key: 'name', label: 'Owner / Manager Name *', type: 'text', autoComplete: 'name' },
  { key: 'restaurantName', label: 'Restaurant / Cafe Name *', type: 'text', autoComplete: 'organization' },
  { key: 'email', label: 'Email Address *', type: 'email', autoComplete: 'email' },
  { key: 'phone', label: 'Phone / WhatsApp', type: 'tel', autoComplete: 'tel' },
  { key: 'address', label: 'Address / City', type: 'text', autoComplete: 'street-address' },
  { key: 'password', label: 'Password *', type: 'password', autoComplete: 'new-password' },
  { key: 'confirmPassword', label: 'Confirm Password *', type: 'password', autoComplete: 'new-password' },
];

export function OwnerLoginScreen() {
  const navigate = useNavigate();
  const ownerToken = useAuthStore((s) => s.ownerToken);
  const staffRole = useAuthStore((s) => s.currentStaffRole);
  const [tab, setTab] = useState<Tab>('signin');
  const [email, setEmail] = useState(() => localStorage.getItem(SAVED_EMAIL_KEY) ?? '');
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(() => localStorage.getItem(REMEMBER_ME_KEY) !== 'false');
  const [signUp, setSignUp] = useState<SignUpForm>(EMPTY_SIGN_UP);
  const [error, setError] = useState('');
  const [progress, setProgress] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  // An owner session already exists: nothing to do here.
  useEffect(() => {
    if (ownerToken && !busy) navigate(staffRole ? '/dashboard' : '/auth', { replace: true });
  }, [ownerToken, staffRole, busy, navigate]);

  const run = async (flow: () => Promise<string | null>) => {
    setError('');
    setBusy(true);
    const failure = await flow();
    setBusy(false);
    setProgress(null);
    if (failure) setError(failure);
    else navigate('/auth', { replace: true });
  };

  const submitSignIn = (event: FormEvent) => {
    event.preventDefault();
    if (!email.trim() || !password) return;
    void run(() => signInAndActivate(email, password, remember, setProgress));
  };

  const submitSignUp = (event: FormEvent) => {
    event.preventDefault();
    void run(() => signUpAndActivate(signUp, setProgress));
  };

  const switchTab = (next: Tab) => {
    setTab(next);
    setError('');
  };

  return (
    <div className="tx-owner-login">
      <aside className="tx-owner-login__brand">
        <div className="tx-owner-login__logo" aria-hidden="true">
          <Store size={34} />
        </div>
        <h1 className="tx-owner-login__product">Tamrix POS</h1>
        <p className="tx-owner-login__tagline">Billing, kitchen tickets and cloud sync for your restaurant counter.</p>
      </aside>

      <main className="tx-owner-login__panel">
        <div className="tx-owner-login__tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === 'signin'} className={tab === 'signin' ? 'is-active' : ''} disabled={busy} onClick={() => switchTab('signin')}>
            Sign In (Login)
          </button>
          <button type="button" role="tab" aria-selected={tab === 'signup'} className={tab === 'signup' ? 'is-active' : ''} disabled={busy} onClick={() => switchTab('signup')}>
            Create Account (Sign Up)
          </button>
        </div>

        {tab === 'signin' ? (
          <header className="tx-owner-login__head">
            <h2>Sign In to Tamrix</h2>
            <p>Initialize your Windows Desktop POS terminal</p>
          </header>
        ) : (
          <header className="tx-owner-login__head">
            <h2>Create Restaurant Account</h2>
            <p>Register your restaurant directly from desktop POS</p>
          </header>
        )}

        {error && (
          <div className="tx-owner-login__error" role="alert">
            <TriangleAlert size={16} aria-hidden="true" />
            <span>{error}</span>
          </div>
        )}
        {progress && (
          <div className="tx-owner-login__progress" role="status">
            <Loader2 size={16} className="tx-owner-login__spin" aria-hidden="true" />
            <span>{progress}</span>
          </div>
        )}

        {tab === 'signin' ? (
          <form className="tx-owner-login__form" onSubmit={submitSignIn}>
            <label className="tx-auth-field">
              <span>Owner Email</span>
              <input type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} disabled={busy} autoFocus />
            </label>
            <label className="tx-auth-field">
              <span>Password</span>
              <input type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} disabled={busy} />
            </label>
            <label className="tx-owner-login__remember">
              <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} disabled={busy} />
              Remember ID & Password
            </label>
            <Button type="submit" variant="gradient" size="lg" disabled={busy}>
              Activate Terminal & Sync
            </Button>
            <Button
              type="button"
              variant="outline"
              size="lg"
              leftIcon={<CloudOff size={16} aria-hidden="true" />}
              disabled={busy}
              onClick={() => void run(() => activateOffline(email, setProgress))}
            >
              Start in Offline Terminal Mode
            </Button>
          </form>
        ) : (
          <form className="tx-owner-login__form tx-owner-login__form--signup" onSubmit={submitSignUp}>
            {SIGN_UP_FIELDS.map((field, index) => (
              <label key={field.key} className={`tx-auth-field${field.key === 'address' ? ' is-wide' : ''}`}>
                <span>{field.label}</span>
                <input
                  type={field.type}
                  autoComplete={field.autoComplete}
                  value={signUp[field.key] ?? ''}
                  onChange={(e) => setSignUp((form) => ({ ...form, [field.key]: e.target.value }))}
                  disabled={busy}
                  autoFocus={index === 0}
                />
              </label>
            ))}
            <Button type="submit" variant="gradient" size="lg" disabled={busy} className="is-wide">
              Create Account & Activate
            </Button>
          </form>
        )}

        <p className="tx-owner-login__note">Internet connection required for account registration & cloud sync.</p>
      </main>
    </div>
  );
}

export default OwnerLoginScreen;
