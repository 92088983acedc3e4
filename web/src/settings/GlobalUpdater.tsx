/*
 * The application-wide update banner: checks for an update shortly after start, shows the
 * download's progress and, once an installer is downloaded and verified, offers the restart.
 * Outside the desktop shell there is nothing to update, so it draws nothing.
 */
import { useEffect, useState } from 'react';
import { Download, RefreshCw, X } from 'lucide-react';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { messageOf } from '../shell/kit/errorText';
import type { DownloadProgress, UpdateInfo } from '../shell/bridge/nativeTypes';
import './globalUpdater.css';

const STARTUP_CHECK_DELAY_MS = 1500;

type UpdaterPhase = 'idle' | 'downloading' | 'downloaded';

export function GlobalUpdater() {
  const updater = window.electronAPI?.updater;
  const [phase, setPhase] = useState<UpdaterPhase>('idle');
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [progress, setProgress] = useState<(DownloadProgress & { bytesPerSecond?: number }) | null>(null);
  const [hidden, setHidden] = useState(false);

  useEffect(() => {
    if (!updater) return undefined;
    const unsubscribers = [
      updater.onUpdateAvailable((payload) => {
        setInfo(payload);
        setPhase('downloading');
        setHidden(false);
      }),
      updater.onUpdateNotAvailable(() => setPhase('idle')),
      updater.onDownloadProgress((payload) => {
        setProgress(payload);
        setPhase('downloading');
        setHidden(false);
      }),
      updater.onUpdateDownloaded((payload) => {
        setInfo(payload);
        setPhase('downloaded');
        setHidden(false);
        setProgress(null);
      }),
      updater.onError((payload) => {
        console.log('[GlobalUpdater] Update check/download error:', payload);
        setPhase('idle');
      }),
    ];
    const timer = window.setTimeout(() => {
      updater.checkForUpdates().catch((error: unknown) => {
        console.warn('[GlobalUpdater] Startup update check skipped:', messageOf(error));
      });
    }, STARTUP_CHECK_DELAY_MS);
    return () => {
      window.clearTimeout(timer);
      unsubscribers.forEach((unsubscribe) => unsubscribe());
    };
  }, [updater]);

  if (!updater) return null;

  const restartAndInstall = async () => {
    try {
      await updater.quitAndInstall();
    } catch (error) {
      console.error('[GlobalUpdater] Failed to quit and install:', messageOf(error));
    }
  };

  if (phase === 'downloaded' && !hidden) {
    return (
      <Modal
        isOpen
        onClose={() => setHidden(true)}
        title="New Update Ready!"
        size="sm"
        footer={
          <>
            <Button variant="secondary" onClick={() => setHidden(true)}>
              Later
            </Button>
            <Button variant="gradient" leftIcon={<RefreshCw size={15} aria-hidden="true" />} onClick={restartAndInstall}>
              Restart &amp; Update Now
            </Button>
          </>
        }
      >
        <div className="tx-updater__body">
          <p className="tx-updater__version">Version {info?.version || 'Latest'} is downloaded &amp; verified</p>
          <p>The application has downloaded the latest improvements and critical fixes.</p>
          <p>You can restart now or continue billing and update when convenient.</p>
        </div>
      </Modal>
    );
  }

  if (phase === 'downloading' && !hidden) {
    const percent = progress ? Math.round(progress.percent || 0) : 0;
    const speed = progress?.bytesPerSecond ? (progress.bytesPerSecond / (1024 * 1024)).toFixed(1) : '0.0';
    return (
      <div className="tx-updater-card glass-card" role="status">
        <div className="tx-updater-card__head">
          <Download size={16} aria-hidden="true" />
          <strong>Downloading Update</strong>
          {info?.version && <span className="tx-updater-card__version">v{info.version}</span>}
          <button
            type="button"
            className="tx-updater-card__close"
            title="Hide banner"
            aria-label="Hide banner"
            onClick={() => setHidden(true)}
          >
            <X size={14} aria-hidden="true" />
          </button>
        </div>
        <p className="tx-updater-card__line">
          {percent}% complete • {speed} MB/s
        </p>
        <div className="tx-updater-card__track">
          <div className="tx-updater-card__bar" style={{ width: `${Math.max(5, percent)}%` }} />
        </div>
      </div>
    );
  }

  if (phase === 'downloaded' && hidden) {
    return (
      <button type="button" className="tx-updater-ready gradient-button" onClick={() => setHidden(false)}>
        <RefreshCw size={14} aria-hidden="true" />
        Update Ready (Click to Restart)
      </button>
    );
  }

  return null;
}

export default GlobalUpdater;
