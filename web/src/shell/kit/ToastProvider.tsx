// Renders the toast column and gives screens `useToast`.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { CircleAlert, CircleCheckBig, Info, TriangleAlert, X, type LucideIcon } from 'lucide-react';
import { useReducedMotion } from './reducedMotion';
import { MAX_TOASTS, toast as toastApi, useToastStore, type Toast, type ToastApi, type ToastType } from './toastStore';
import './toast.css';

const ToastContext = createContext<ToastApi | null>(null);

const PROGRESS_STEP_MS = 30;

const ICONS: Record<ToastType, LucideIcon> = {
  success: CircleCheckBig,
  error: CircleAlert,
  warning: TriangleAlert,
  info: Info,
};

function ToastItem({ toast }: { toast: Toast }) {
  const removeToast = useToastStore((s) => s.removeToast);
  const [progress, setProgress] = useState(100);
  const reducedMotion = useReducedMotion();

  // The bar shrinks in steps while the toast lasts; while the user asks for less motion it stays put.
  useEffect(() => {
    if (reducedMotion) return;
    const step = 100 / (toast.duration / PROGRESS_STEP_MS);
    const timer = window.setInterval(() => {
      setProgress((current) => {
        const next = Math.max(0, current - step);
        if (next === 0) window.clearInterval(timer);
        return next;
      });
    }, PROGRESS_STEP_MS);
    return () => window.clearInterval(timer);
  }, [toast.duration, reducedMotion]);

  const Icon = ICONS[toast.type] ?? Info;
  const dismiss = () => removeToast(toast.id);

  return (
    <div className={`tx-toast tx-toast--${toast.type}`} role="status" data-toast-id={toast.id} onClick={dismiss}>
      <Icon className="tx-toast__icon" size={20} aria-hidden="true" />
      <div className="tx-toast__text">
        {toast.title ? <div className="tx-toast__title">{toast.title}</div> : null}
        <div className="tx-toast__message">{toast.message}</div>
      </div>
      <button
        type="button"
        className="tx-toast__close"
        aria-label="Dismiss notification"
        onClick={(event) => {
          event.stopPropagation();
          dismiss();
        }}
      >
        <X size={16} aria-hidden="true" />
      </button>
      <div className="tx-toast__progress" style={{ width: `${progress}%` }} data-testid="toast-progress" />
    </div>
  );
}

function ToastList() {
  const toasts = useToastStore((s) => s.toasts);
  if (toasts.length === 0) return null;
  return (
    <div className="tx-toast-column" aria-live="polite">
      {toasts.slice(-MAX_TOASTS).map((t) => (
        <ToastItem key={t.id} toast={t} />
      ))}
    </div>
  );
}

export function ToastProvider({ children }: { children?: ReactNode }) {
  return (
    <ToastContext.Provider value={toastApi}>
      {children}
      <ToastList />
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast must be used within a ToastProvider');
  return api;
}

export default ToastProvider;
