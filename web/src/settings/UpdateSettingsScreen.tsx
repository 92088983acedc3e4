/*
 * "App Updates": the running version, a manual update check and the install of a downloaded
 * installer. The native updater drives the screen through its five events; the check's own answer
 * is not read, only its rejection. Outside the desktop shell there is no updater to ask.
 */
import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, CheckCircle2, Download, Loader2, RefreshCw, ShieldCheck } from 'lucide-react';
import { Button } from '../shell/kit/Button';
import type { UpdateInfo } from '../shell/bridge/nativeTypes';
import { toast } from '../shell/kit/toastStore';
import { formatSize, formatSpeed } from './updateFormat';
import { messageOf } from '../shell/kit/errorText';
import './updateSettings.css';

export type UpdateState = 'IDLE' | 'CHECKING' | 'AVAILABLE' | 'DOWNLOADING' | 'NOT_AVAILABLE' | 'DOWNLOADED' | 'ERROR';

interface Progress {
  percent: number;
  bytesPerSecond: number;
  transferred: number;
  total: number;
}

const NO_PROGRESS: Progress = { percent: 0, bytesPerSecond: 0, transferred: 0, total: 0 };
/** How long "up to date" stays before the screen offers a new check. */
export const UP_TO_DATE_HOLD_MS = 4000;
/** Shown while a download runs before the manifest has arrived. */
const VERSION_BEFORE_MANIFEST = '2.0.0';
const MISSING_UPDATER_LOG =
  '[Updater] window.electronAPI.updater is missing. Auto-updates are not supported in web browser mode.';

const figure = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function progressOf(payload: unknown): Progress {
  const p = (payload ?? {}) as Record<string, unknown>;
  return {
    percent: Math.round(figure(p.percent)),
    bytesPerSecond: figure(p.bytesPerSecond),
    transferred: figure(p.transferred),
    total: figure(p.total),
  };
}

export function UpdateSettingsScreen() {
  const updater = window.electronAPI?.updater;
  const [currentVersion, setCurrentVersion] = useState('1.0.0');
  const [state, setState] = useState<UpdateState>('IDLE');
  const [progress, setProgress] = useState<Progress>(NO_PROGRESS);
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const idleTimer = useRef<number | undefined>(undefined);

  useEffect(() => {
    const getVersion = window.electronAPI?.app?.getVersion;
    if (!getVersion) return;
    getVersion()
      .then((version) => setCurrentVersion(String(version)))
      .catch((failure: unknown) => console.error('[Updater] Could not read the app version:', failure));
  }, []);

  useEffect(() => {
    if (!updater) {
      console.warn(MISSING_UPDATER_LOG);
      return undefined;
    }
    const unsubscribers = [
      updater.onUpdateAvailable((payload) => {
        setState('AVAILABLE');
        setInfo(payload);
        toast.info(`New version ${payload?.version} is available! Starting download...`);
        setState('DOWNLOADING');
      }),
      updater.onUpdateNotAvailable(() => {
        setState('NOT_AVAILABLE');
        toast.success('App is already up to date!');
        window.clearTimeout(idleTimer.current);
        idleTimer.current = window.setTimeout(() => setState('IDLE'), UP_TO_DATE_HOLD_MS);
      }),
      updater.onDownloadProgress((payload) => {
        setState('DOWNLOADING');
        setProgress(progressOf(payload));
      }),
      updater.onUpdateDownloaded((payload) => {
        setState('DOWNLOADED');
        setInfo(payload);
        toast.success('Update downloaded successfully! Ready to install.');
      }),
      updater.onError((payload) => {
        setState('ERROR');
        setError(payload?.message || 'Failed to check or download update.');
        toast.error('Auto-updater encountered an error.');
      }),
    ];
    return () => {
      window.clearTimeout(idleTimer.current);
      unsubscribers.forEach((unsubscribe) => unsubscribe());
    };
  }, [updater]);

  const check = async () => {
    if (!updater) {
      toast.error('Updater not available in browser mode.');
      return;
    }
    setState('CHECKING');
    setError(null);
    try {
      await updater.checkForUpdates();
    } catch (failure) {
      setState('ERROR');
      setError(messageOf(failure));
    }
  };

  const install = async () => {
    if (!updater) return;
    try {
      // {success: false} means no installer was downloaded in this run: nothing to say.
      await updater.quitAndInstall();
    } catch (failure) {
      toast.error(`Failed to install update: ${messageOf(failure)}`);
    }
  };

  const version = info?.version || VERSION_BEFORE_MANIFEST;

  return (
    <section className="tx-updates">
      <header className="tx-updates__header">
        <div>
          <h2>System Updates</h2>
          <p>Keep your restaurant POS system updated with the latest features, security patches, and printer drivers</p>
        </div>
        <div className="tx-updates__version">
          <span>Current Version</span>
          <strong>v{currentVersion}</strong>
        </div>
      </header>

      {state === 'IDLE' && (
        <div className="tx-updates__panel">
          <RefreshCw size={28} aria-hidden="true" />
          <h3>Check for Updates</h3>
          <p>Scan the official Tamrix GitHub repository for any newly released releases or hotfixes.</p>
          <Button leftIcon={<RefreshCw size={15} aria-hidden="true" />} onClick={check}>
            Check for Updates
          </Button>
        </div>
      )}

      {state === 'CHECKING' && (
        <div className="tx-updates__panel" role="status">
          <Loader2 size={28} className="tx-updates__spin" aria-hidden="true" />
          <h3>Checking Server...</h3>
          <p>Connecting to GitHub releases API and verifying signature integrity...</p>
        </div>
      )}

      {state === 'NOT_AVAILABLE' && (
        <div className="tx-updates__panel tx-updates__panel--ok" role="status">
          <CheckCircle2 size={28} aria-hidden="true" />
          <h3>POS System Up To Date</h3>
          <p>Your local terminal is running the latest software version. No action is required!</p>
        </div>
      )}

      {state === 'DOWNLOADING' && (
        <div className="tx-updates__panel" role="status">
          <Download size={28} aria-hidden="true" />
          <h3>Downloading Update (v{version})...</h3>
          <strong className="tx-updates__percent">{progress.percent}%</strong>
          <div
            className="tx-updates__track"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={progress.percent}
          >
            <div className="tx-updates__bar" style={{ width: `${Math.min(100, Math.max(0, progress.percent))}%` }} />
          </div>
          <dl className="tx-updates__figures">
            <div>
              <dt>Speed</dt>
              <dd>{formatSpeed(progress.bytesPerSecond)}</dd>
            </div>
            <div>
              <dt>Downloaded</dt>
              <dd>{formatSize(progress.transferred)}</dd>
            </div>
            <div>
              <dt>Total Size</dt>
              <dd>{formatSize(progress.total)}</dd>
            </div>
          </dl>
        </div>
      )}

      {state === 'DOWNLOADED' && (
        <div className="tx-updates__panel tx-updates__panel--ok">
          <ShieldCheck size={28} aria-hidden="true" />
          <h3>Update Downloaded &amp; Verified</h3>
          <p>Version v{version} is ready to install. Relauching the POS will apply the update instantly.</p>
          <Button variant="gradient" leftIcon={<RefreshCw size={15} aria-hidden="true" />} onClick={install}>
            Relaunch &amp; Update Now
          </Button>
        </div>
      )}

      {state === 'ERROR' && (
        <div className="tx-updates__panel tx-updates__panel--error" role="alert">
          <AlertTriangle size={28} aria-hidden="true" />
          <h3>Update Check Failed</h3>
          <p>{error || 'Unknown network error occurred.'}</p>
          <Button variant="secondary" leftIcon={<RefreshCw size={15} aria-hidden="true" />} onClick={check}>
            Retry Update Check
          </Button>
        </div>
      )}
    </section>
  );
}

export default UpdateSettingsScreen;
