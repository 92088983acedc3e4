// Short self-dismissing notices. Usable from services without a screen through `toast`.
import { create } from 'zustand';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  message: string;
  title?: string;
  type: ToastType;
  duration: number;
}

export interface ToastInput {
  message: string;
  title?: string;
  type: ToastType;
  duration?: number;
}

export interface ToastState {
  toasts: Toast[];
  addToast: (toast: ToastInput) => void;
  removeToast: (id: string) => void;
  clearToasts: () => void;
}

export const DEFAULT_TOAST_DURATION_MS = 3000;
export const MAX_TOASTS = 3;

const makeToastId = () => Math.random().toString(36).substring(2, 9);

export const useToastStore = create<ToastState>((set, get) => ({
  toasts: [],
  addToast: ({ message, title, type, duration }) => {
    const id = makeToastId();
    const toast: Toast = { id, message, title, type, duration: duration ?? DEFAULT_TOAST_DURATION_MS };
    set({ toasts: [...get().toasts, toast].slice(-MAX_TOASTS) });
    // A toast already removed (clicked, pushed out, cleared) leaves this timer nothing to do.
    setTimeout(() => get().removeToast(id), toast.duration);
  },
  removeToast: (id) => {
    const toasts = get().toasts;
    if (!toasts.some((t) => t.id === id)) return;
    set({ toasts: toasts.filter((t) => t.id !== id) });
  },
  clearToasts: () => set({ toasts: [] }),
}));

export type ToastFn = (message: string, title?: string) => void;

export interface ToastApi {
  success: ToastFn;
  error: ToastFn;
  warning: ToastFn;
  info: ToastFn;
}

const show = (type: ToastType): ToastFn => (message, title) => useToastStore.getState().addToast({ message, title, type });

export const toast: ToastApi = {
  success: show('success'),
  error: show('error'),
  warning: show('warning'),
  info: show('info'),
};
