/*
 * The staff PIN screen at "/auth": every shift starts here once the terminal has an owner
 * session. A profile is chosen and its 4-digit PIN typed (keypad or keyboard); the first screen
 * the staff member may use opens. On a terminal without profiles it creates the first one. On
 * top of the stored lockout of `verifyPin`, this screen locks a profile for 30 s after five wrong
 * PINs, for as long as it is shown.
 */
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { ArrowLeft, Delete, LogOut, RefreshCw, ShieldCheck } from 'lucide-react';
import { useNavigate } from 'react-router';
import { showCustomAlert } from '../shell/kit/alertStore';
import { Button } from '../shell/kit/Button';
import { landingRouteFor } from '../session/landingRoutes';
import { syncService } from '../sync/syncService';
import { authService, type StaffSummary } from '../session/authService';
import { useAuthStore, type StaffRole } from '../session/authStore';
import { signOutStore } from './ownerActivation';
import { PinAttemptLocks } from '../session/pinAttemptLocks';
import { PIN_LENGTH, PinDots, PinKeypad, usePinKeyboard } from '../session/PinPad';
import { isFourDigitPin, ROLE_CHOICES } from '../session/staffRules';
import '../session/authForm.css';
import './staffLogin.css';

const initialOf = (name: string) => (name.trim()[0] ?? '?').toUpperCase();
const firstWordOf = (name: string) => name.trim().split(/\s+/)[0] ?? '';

/** After any PIN sign-in on this screen: remember onboarding, fetch flags, open the landing screen. */
function finishStaffSignIn(navigate: (to: string) => void): void {
  const store = useAuthStore.getState();
  store.markOnboardingDone();
  localStorage.setItem('auth.onboarding_done', 'true');
  void syncService.fetchFeatureFlags(store.restaurantId || undefined).catch(() => undefined);
  navigate(landingRouteFor((key) => useAuthStore.getState().hasPermission(key)));
}

function FirstProfileForm({ onCreated, onFailedSignIn }: { onCreated: () => void; onFailedSignIn: () => void }) {
  const ownerName = useAuthStore((s) => (typeof s.user?.name === 'string' ? s.user.name.trim() : ''));
  const [name, setName] = useState(ownerName || 'Owner');
  const [pin, setPin] = useState('');
  const [role, setRole] = useState<StaffRole>('OWNER');
  const [busy, setBusy] = useState(false);
  const sessionExpired = useAuthStore((s) => s.sessionExpired);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (!name.trim() || !isFourDigitPin(pin)) {
      showCustomAlert('Invalid Inputs', 'Please enter a name and a 4-digit security PIN.');
      return;
    }
    setBusy(true);
    try {
      const created = await authService.addStaff(name.trim(), role, pin);
      const result = await authService.verifyPin(created.id, pin);
      if (result.success) onCreated();
      else onFailedSignIn();
    } catch (error) {
      console.error('[StaffLoginScreen] First profile creation failed:', error);
      showCustomAlert('Error', 'Failed to create staff profile. Please try again.');
    } finally {
      setBusy(false);
    }
  };

  const refresh = () => {
    if (sessionExpired) {
      showCustomAlert('Session Expired', 'Cloud session has expired. Please sign out and log in with Owner credentials to reconnect sync.');
      return;
    }
    onFailedSignIn();
  };

  return (
    <div className="tx-staff-login__card tx-staff-login__first">
      <div className="tx-staff-login__badge" aria-hidden="true">
        <ShieldCheck size={26} />
      </div>
      <h2 className="tx-staff-login__heading">Set up First Staff Profile</h2>
      <p className="tx-staff-login__sub">Create an Owner or Manager profile to unlock the terminal</p>
      <form className="tx-staff-login__form" onSubmit={(event) => void submit(event)}>
        <label className="tx-auth-field">
          <span>Staff Name</span>
          <input value={name} onChange={(event) => setName(event.target.value)} disabled={busy} autoFocus />
        </label>
        <label className="tx-auth-field">
          <span>Security PIN</span>
          <input
            type="password"
            inputMode="numeric"
            autoComplete="off"
            maxLength={PIN_LENGTH}
            value={pin}
            onChange={(event) => setPin(event.target.value.replace(/[^0-9]/g, '').slice(0, PIN_LENGTH))}
            disabled={busy}
          />
        </label>
        <label className="tx-auth-field">
          <span>Role</span>
          <select value={role} onChange={(event) => setRole(event.target.value as StaffRole)} disabled={busy}>
            {ROLE_CHOICES.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
        <Button type="submit" variant="gradient" size="lg" isLoading={busy}>
          Create Profile & Start POS
        </Button>
      </form>
      <button type="button" className="tx-staff-login__link" onClick={refresh} disabled={busy}>
        <RefreshCw size={14} aria-hidden="true" /> Refresh List / Check Synced Data
      </button>
    </div>
  );
}

export function StaffLoginScreen() {
  const navigate = useNavigate();
  const restaurantName = useAuthStore((s) => s.restaurantName);
  const [staff, setStaff] = useState<StaffSummary[]>([]);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<StaffSummary | null>(null);
  const [pin, setPin] = useState('');
  const [verifying, setVerifying] = useState(false);
  const locks = useRef(new PinAttemptLocks()).current;

  const loadStaff = useCallback(async () => {
    setLoading(true);
    try {
      let list = await authService.getStaffList();
      if (list.length === 0 && !useAuthStore.getState().sessionExpired) {
        try {
          await syncService.incrementalSync();
          list = await authService.getStaffList();
        } catch (error) {
          console.warn('[StaffLoginScreen] Cloud staff sync failed:', error);
        }
      }
      setStaff(list);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadStaff();
  }, [loadStaff]);

  const check = useCallback(
    async (profile: StaffSummary, typed: string) => {
      const lockedFor = locks.remainingSeconds(profile.id);
      if (lockedFor > 0) {
        showCustomAlert('Locked', `Too many incorrect attempts. Try again in ${lockedFor}s.`);
        setPin('');
        return;
      }
      setVerifying(true);
      try {
        const result = await authService.verifyPin(profile.id, typed);
        if (result.success) {
          locks.reset(profile.id);
          finishStaffSignIn(navigate);
          return;
        }
        const { locked } = locks.recordFailure(profile.id, result.error.includes('locked'));
        if (locked) showCustomAlert('Locked', 'Too many incorrect attempts. Locked for 30 seconds.');
        else showCustomAlert('Incorrect PIN', result.error || 'The 4-digit security PIN you entered is incorrect.');
      } catch (error) {
        console.error('[StaffLoginScreen] PIN verification failed:', error);
        showCustomAlert('Error', 'PIN verification failed. Try again.');
      } finally {
        setPin('');
        setVerifying(false);
      }
    },
    [locks, navigate],
  );

  const typeDigit = (digit: string) => {
    if (!selected || verifying || pin.length >= PIN_LENGTH) return;
    const next = pin + digit;
    setPin(next);
    if (next.length === PIN_LENGTH) void check(selected, next);
  };
  const deleteDigit = () => setPin((typed) => typed.slice(0, -1));
  const backToGrid = () => {
    setSelected(null);
    setPin('');
  };

  usePinKeyboard(selected !== null && !verifying, { onDigit: typeDigit, onBackspace: deleteDigit, onEscape: backToGrid });

  const askSignOut = () =>
    showCustomAlert(
      'Sign Out Restaurant',
      'This will log out the entire POS system. You will need the owner credentials to log back in.',
      [
        { text: 'Cancel', style: 'cancel' },
        {
          text: 'Sign Out',
          style: 'destructive',
          onPress: () => {
            void signOutStore().finally(() => navigate('/auth/owner', { replace: true }));
          },
        },
      ],
    );

  let body;
  if (loading) {
    body = <div className="tx-staff-login__spinner" role="status" aria-label="Loading staff profiles" />;
  } else if (staff.length === 0) {
    body = <FirstProfileForm onCreated={() => finishStaffSignIn(navigate)} onFailedSignIn={() => void loadStaff()} />;
  } else if (!selected) {
    body = (
      <div className="tx-staff-login__grid-wrap">
        <h2 className="tx-staff-login__heading">Who is working?</h2>
        <p className="tx-staff-login__sub">Select your staff profile to continue</p>
        <div className="tx-staff-login__grid">
          {staff.map((profile) => (
            <button
              key={profile.id}
              type="button"
              className="tx-staff-login__profile"
              onClick={() => {
                setSelected(profile);
                setPin('');
              }}
            >
              <span className="tx-staff-login__avatar" aria-hidden="true">
                {initialOf(profile.name)}
              </span>
              <span className="tx-staff-login__name">{profile.name}</span>
              <span className="tx-staff-login__role">{profile.role}</span>
            </button>
          ))}
        </div>
      </div>
    );
  } else {
    body = (
      <div className="tx-staff-login__card tx-staff-login__pin">
        <button type="button" className="tx-staff-login__back" onClick={backToGrid} disabled={verifying}>
          <ArrowLeft size={16} aria-hidden="true" /> Back
        </button>
        <span className="tx-staff-login__avatar is-large" aria-hidden="true">
          {initialOf(selected.name)}
        </span>
        <h2 className="tx-staff-login__heading">Welcome, {firstWordOf(selected.name)}</h2>
        <p className="tx-staff-login__sub">Enter your 4-digit PIN</p>
        <PinDots count={pin.length} />
        <PinKeypad
          round
          disabled={verifying}
          onDigit={typeDigit}
          left={null}
          right={{ label: <Delete size={20} aria-hidden="true" />, ariaLabel: 'Delete', onPress: deleteDigit }}
        />
        <p className="tx-staff-login__hint">Pro-Tip: You can use your physical keyboard numpad</p>
      </div>
    );
  }

  return (
    <div className="tx-staff-login">
      <header className="tx-staff-login__header">
        <div>
          <h1 className="tx-staff-login__restaurant">{restaurantName || 'Tamrix POS'}</h1>
          <p className="tx-staff-login__mode">Terminal Lock Mode</p>
        </div>
        <Button variant="outline" size="sm" leftIcon={<LogOut size={14} aria-hidden="true" />} onClick={askSignOut}>
          Sign Out Store
        </Button>
      </header>
      <main className="tx-staff-login__main">{body}</main>
    </div>
  );
}

export default StaffLoginScreen;
