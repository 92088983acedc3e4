// The one confirmation/message box of the interface, driven by a store so services can open it.
import { create } from 'zustand';

export type AlertType = 'info' | 'success' | 'error' | 'warning';

export interface AlertButton {
  text: string;
  style?: 'cancel' | 'destructive';
  onPress?: () => void;
}

export interface AlertOptions {
  title: string;
  message: string;
  buttons?: AlertButton[];
  type?: AlertType;
}

export interface AlertState {
  visible: boolean;
  title: string;
  message: string;
  buttons: AlertButton[];
  type: AlertType;
  /** Grows with every alert shown, so a closing dialog can tell whether it was replaced meanwhile. */
  alertSeq: number;
  showAlert: (options: AlertOptions) => void;
  hideAlert: () => void;
}

/** Guesses the kind of alert from its wording when the caller did not say. */
export function guessAlertType(title: string, message: string, buttons: AlertButton[]): AlertType {
  const t = String(title ?? '').toLowerCase();
  const m = String(message ?? '').toLowerCase();
  const titleHas = (...words: string[]) => words.some((w) => t.includes(w));
  if (titleHas('success', 'done', 'completed') || m.includes('successfully')) return 'success';
  if (titleHas('error', 'fail', 'invalid') || m.includes('error') || m.includes('failed')) return 'error';
  if (titleHas('warning', 'delete', 'remove', 'clear', 'sure') || buttons.some((b) => b.style === 'destructive')) {
    return 'warning';
  }
  return 'info';
}

export const useAlertStore = create<AlertState>((set, get) => ({
  visible: false,
  title: '',
  message: '',
  buttons: [],
  type: 'info',
  alertSeq: 0,
  showAlert: ({ title, message, buttons, type }) => {
    const shownButtons = buttons ?? [{ text: 'OK' }];
    set({
      visible: true,
      title,
      message,
      buttons: shownButtons,
      type: type ?? guessAlertType(title, message, shownButtons),
      alertSeq: get().alertSeq + 1,
    });
  },
  hideAlert: () => set({ visible: false }),
}));

export function showCustomAlert(title: string, message: string, buttons?: AlertButton[], type?: AlertType): void {
  useAlertStore.getState().showAlert({ title, message, buttons, type });
}
