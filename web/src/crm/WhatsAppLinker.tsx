// The "WhatsApp Gateway Linker": links the restaurant's phone to the messaging bot by QR code or
// by pairing code. Mounted only while open; one link timer serves both ways and dies with it.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useAuthStore } from '../session/authStore';
import { Button } from '../shell/kit/Button';
import { Modal } from '../shell/kit/Modal';
import { showCustomAlert } from '../shell/kit/alertStore';
import { botService } from './botService';
import { formatPairingCode } from './campaignRules';
import { useIntervalSlot } from './useIntervalSlot';
import './crm.css';

export const LINK_STEP_MS = 3000;

interface WhatsAppLinkerProps {
  /** The user closed the linker: the bot's half-open session is cancelled. */
  onClose: () => void;
  /** The phone is linked: the linker closes without cancelling anything. */
  onLinked: () => void;
}

export function WhatsAppLinker({ onClose, onLinked }: WhatsAppLinkerProps) {
  const linkTimer = useIntervalSlot();
  const [tab, setTab] = useState<'qr' | 'pair'>('qr');
  const [qr, setQr] = useState<string | null>(null);
  const [loadingQr, setLoadingQr] = useState(true);
  const [pairPhone, setPairPhone] = useState('');
  const [pairingCode, setPairingCode] = useState<string | null>(null);
  const qrReceived = useRef(false);
  const stepBusy = useRef(false);
  const finished = useRef(false);

  const finish = (title: string, message: string) => {
    finished.current = true;
    linkTimer.stop();
    onLinked();
    showCustomAlert(title, message);
  };

  useEffect(() => {
    const step = async () => {
      if (stepBusy.current || finished.current) return;
      stepBusy.current = true;
      try {
        if (!qrReceived.current) {
          const answer = await botService.getQR();
          if (finished.current) return;
          if (answer?.status === 'connected') {
            finished.current = true;
            linkTimer.stop();
            onLinked();
            try {
              const status = await botService.checkStatus();
              useAuthStore.getState().setWhatsAppConnected(status?.connected === true, status?.phone ?? null);
            } catch (error) {
              console.error('[WhatsAppLinker] Session refresh failed:', error);
            }
            showCustomAlert('Linked', 'WhatsApp linked. Send campaign now.');
          } else if (answer?.qr) {
            qrReceived.current = true;
            setQr(answer.qr);
          }
        } else {
          const status = await botService.checkStatus();
          if (!finished.current && status?.connected) {
            useAuthStore.getState().setWhatsAppConnected(true, status.phone ?? null);
            finish('Connected', `WhatsApp hooked to ${status.phone ?? ''}.`);
          }
        }
      } catch (error) {
        console.error('[WhatsAppLinker] Link step failed:', error);
      } finally {
        stepBusy.current = false;
        setLoadingQr(false);
      }
    };
    void step();
    linkTimer.start(() => void step(), LINK_STEP_MS);
    // Runs once per opening; the linker is mounted afresh each time it opens.
  }, []);

  const requestPairing = async (event: FormEvent) => {
    event.preventDefault();
    if (pairPhone.length < 10) return;
    try {
      const answer = await botService.requestPairingCode(pairPhone);
      if (!answer?.code) throw new Error('No pairing code');
      setPairingCode(formatPairingCode(answer.code));
      linkTimer.start(async () => {
        try {
          const status = await botService.checkStatus();
          if (!finished.current && status?.connected) {
            useAuthStore.getState().setWhatsAppConnected(true, status.phone ?? null);
            finish('Linked', 'WhatsApp bot authenticated!');
          }
        } catch (error) {
          console.error('[WhatsAppLinker] Pairing check failed:', error);
        }
      }, LINK_STEP_MS);
    } catch (error) {
      console.error('[WhatsAppLinker] Pairing failed:', error);
      showCustomAlert('Error', 'Pairing failed.');
    }
  };

  const close = () => {
    finished.current = true;
    linkTimer.stop();
    setPairingCode(null);
    onClose();
    void botService.cancelSession().catch(() => undefined);
  };

  return (
    <Modal
      isOpen
      onClose={close}
      title="WhatsApp Gateway Linker"
      footer={
        <Button variant="secondary" onClick={close}>
          Close Linker
        </Button>
      }
    >
      <p className="tx-crm-muted">Link your phone to send marketing WhatsApp blasts directly from your restaurant's profile.</p>
      <div className="tx-crm-pills" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'qr'} className={`tx-crm-pill${tab === 'qr' ? ' tx-crm-pill--active' : ''}`} onClick={() => setTab('qr')}>
          Scan QR Code
        </button>
        <button type="button" role="tab" aria-selected={tab === 'pair'} className={`tx-crm-pill${tab === 'pair' ? ' tx-crm-pill--active' : ''}`} onClick={() => setTab('pair')}>
          Mobile Pairing Code
        </button>
      </div>
      {tab === 'qr' ? (
        <div className="tx-crm-qr">
          {qr ? (
            <img src={qr} alt="WhatsApp QR Code" className="tx-crm-qr__image" />
          ) : loadingQr ? (
            <div className="tx-crm-spinner" role="status" aria-label="Loading" />
          ) : (
            <p className="tx-crm-empty">Failed to retrieve linking code.</p>
          )}
          <p className="tx-crm-muted">Open WhatsApp on phone → Linked Devices → Link Device</p>
        </div>
      ) : (
        <form className="tx-crm-form" onSubmit={requestPairing} noValidate>
          <label className="tx-crm-field">
            Phone Number (With country code)
            <input autoFocus type="tel" value={pairPhone} onChange={(e) => setPairPhone(e.target.value)} />
          </label>
          <Button type="submit">Request Pairing Code</Button>
          {pairingCode && (
            <div className="tx-crm-pairing">
              <span className="tx-crm-tile__label">Pairing Verification Code</span>
              <span className="tx-crm-pairing__code" data-testid="pairing-code">{pairingCode}</span>
              <p className="tx-crm-muted">Input this code on your WhatsApp client linking notification prompt.</p>
            </div>
          )}
        </form>
      )}
    </Modal>
  );
}
