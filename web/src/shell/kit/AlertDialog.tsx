// Draws the alert store. Placed once beside the routes by the root component.
import { useEffect } from 'react';
import { createPortal } from 'react-dom';
import { CircleAlert, CircleCheck, Info, TriangleAlert, type LucideIcon } from 'lucide-react';
import { Button, type ButtonVariant } from './Button';
import { DIALOG_LAYER_ALERT, openDialog } from './dialogStack';
import { useAlertStore, type AlertButton, type AlertType } from './alertStore';
import './alertDialog.css';

const ICONS: Record<AlertType, LucideIcon> = {
  success: CircleCheck,
  error: CircleAlert,
  warning: TriangleAlert,
  info: Info,
};

function buttonVariant(button: AlertButton): ButtonVariant {
  if (button.style === 'destructive') return 'danger-glow';
  if (button.style === 'cancel') return 'secondary';
  return 'gradient';
}

/**
 * Runs `action` and then hides the alert, unless the action opened another alert, which must
 * stay on screen (a confirmation that ends in a "Done" message, for instance).
 */
function runThenHide(action?: () => void): void {
  const shownSeq = useAlertStore.getState().alertSeq;
  action?.();
  const state = useAlertStore.getState();
  if (state.alertSeq === shownSeq) state.hideAlert();
}

function dismiss(): void {
  const cancel = useAlertStore.getState().buttons.find((b) => b.style === 'cancel');
  runThenHide(cancel?.onPress);
}

export function AlertDialog() {
  const { visible, title, message, buttons, type } = useAlertStore();

  useEffect(() => {
    if (!visible) return;
    const dialog = openDialog(DIALOG_LAYER_ALERT, dismiss);
    return dialog.close;
  }, [visible]);

  if (!visible) return null;
  const Icon = ICONS[type] ?? Info;

  return createPortal(
    <div className="tx-alert-layer">
      <div className="tx-alert-backdrop" data-testid="alert-backdrop" onClick={dismiss} />
      <div
        className={`tx-alert glass-dialog tx-alert--${type}`}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="tx-alert-title"
        aria-describedby="tx-alert-message"
      >
        <div className="tx-alert__badge" data-alert-type={type}>
          <Icon size={28} aria-hidden="true" />
        </div>
        <h2 id="tx-alert-title" className="tx-alert__title">
          {title}
        </h2>
        <p id="tx-alert-message" className="tx-alert__message">
          {message}
        </p>
        {buttons.length > 0 && (
          <div className="tx-alert__buttons">
            {buttons.map((button, index) => (
              <Button
                key={`${index}-${button.text}`}
                type="button"
                size="sm"
                variant={buttonVariant(button)}
                className="tx-alert__button"
                onClick={() => runThenHide(button.onPress)}
              >
                {button.text}
              </Button>
            ))}
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}

export default AlertDialog;
