// The shared modal dialog: backdrop, header with close button, scrolling body, optional footer.
import { useEffect, useId, useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { X } from 'lucide-react';
import { DIALOG_LAYER_MODAL, openDialog } from './dialogStack';
import './modal.css';

export type ModalSize = 'sm' | 'md' | 'lg' | 'xl' | 'full';

export interface ModalProps {
  isOpen: boolean;
  onClose: () => void;
  title: ReactNode;
  children?: ReactNode;
  size?: ModalSize;
  footer?: ReactNode;
  /** Tooltip of the close button, for dialogs that name their shortcut. */
  closeTitle?: string;
}

const INITIAL_FOCUS_DELAY_MS = 50;
// A dialog with a field opens on its first field (the header's close button comes earlier in
// the document); one without a field opens on its first enabled control.
const INITIAL_FIELD_SELECTOR =
  'input:not([disabled]):not([type="hidden"]):not([hidden]), textarea:not([disabled]), select:not([disabled])';
const INITIAL_FOCUS_SELECTOR =
  'input:not([disabled]), textarea:not([disabled]), button:not([disabled]), select:not([disabled])';
const TABBABLE_SELECTOR =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex="0"]';

/** Focuses the first control that takes the focus; a hidden file chooser, for one, does not. */
function focusInitialControl(dialog: HTMLElement) {
  for (const selector of [INITIAL_FIELD_SELECTOR, INITIAL_FOCUS_SELECTOR]) {
    for (const control of dialog.querySelectorAll<HTMLElement>(selector)) {
      control.focus();
      if (document.activeElement === control) return;
    }
  }
}

export function Modal({ isOpen, onClose, title, children, size = 'md', footer, closeTitle }: ModalProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  // Escape and the backdrop always call the newest onClose without re-opening the dialog.
  const onCloseRef = useRef(onClose);
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  });
  const titleId = useId();

  useEffect(() => {
    if (!isOpen) return;
    const dialog = openDialog(DIALOG_LAYER_MODAL, () => onCloseRef.current());

    const previousOverflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';

    // A field chosen before the timer runs keeps the focus: on a busy terminal the timer can come
    // late, and moving the focus then would send what is being typed into the first field.
    const focusTimer = window.setTimeout(() => {
      const current = dialogRef.current;
      if (!current) return;
      const active = document.activeElement;
      if (active instanceof HTMLElement && current.contains(active) && active.matches(INITIAL_FIELD_SELECTOR)) return;
      focusInitialControl(current);
    }, INITIAL_FOCUS_DELAY_MS);

    // Tab cycles within the dialog; a dialog covered by another leaves the focus to that one.
    const trapTab = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || !dialog.isTopmost() || !dialogRef.current) return;
      const tabbable = Array.from(dialogRef.current.querySelectorAll<HTMLElement>(TABBABLE_SELECTOR));
      if (tabbable.length === 0) {
        event.preventDefault();
        return;
      }
      const first = tabbable[0];
      const last = tabbable[tabbable.length - 1];
      const active = document.activeElement;
      const outside = !(active instanceof Node) || !dialogRef.current.contains(active);
      if (event.shiftKey && (active === first || outside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (active === last || outside)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', trapTab);

    return () => {
      window.clearTimeout(focusTimer);
      document.removeEventListener('keydown', trapTab);
      document.body.style.overflow = previousOverflow;
      dialog.close();
    };
  }, [isOpen]);

  if (!isOpen) return null;

  return createPortal(
    <div className="tx-modal-layer">
      <div className="tx-modal-backdrop" onClick={() => onCloseRef.current()} data-testid="modal-backdrop" />
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        className={`tx-modal glass-dialog tx-modal--${size}`}
      >
        <div className="tx-modal__strip" aria-hidden="true" />
        <div className="tx-modal__header">
          <h2 id={titleId} className="tx-modal__title">
            {title}
          </h2>
          <button
            type="button"
            className="tx-modal__close"
            aria-label="Close modal"
            title={closeTitle}
            onClick={() => onCloseRef.current()}
          >
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="tx-modal__body">{children}</div>
        {footer !== undefined && footer !== null && <div className="tx-modal__footer">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}

export default Modal;
