// Puts the focus in a dialog's first field: the shared dialog focuses its first control (the
// header's close button) 50 ms after opening, so the field takes it just after that.
import { useEffect, useRef } from 'react';

const AFTER_DIALOG_FOCUS_MS = 60;

export function useDialogFieldFocus<T extends HTMLElement>(isOpen: boolean) {
  const field = useRef<T>(null);
  useEffect(() => {
    if (!isOpen) return;
    const timer = setTimeout(() => field.current?.focus(), AFTER_DIALOG_FOCUS_MS);
    return () => clearTimeout(timer);
  }, [isOpen]);
  return field;
}
