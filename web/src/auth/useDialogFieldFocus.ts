// Puts the focus on a dialog's first field once it opens. The shared modal focuses its first
// control (the header's close button) 50 ms after opening; this runs just after that.
import { useEffect, useRef } from 'react';

const AFTER_MODAL_FOCUS_MS = 80;

export function useDialogFieldFocus<T extends HTMLElement>(isOpen: boolean) {
  const field = useRef<T>(null);
  useEffect(() => {
    if (!isOpen) return;
    const timer = window.setTimeout(() => field.current?.focus(), AFTER_MODAL_FOCUS_MS);
    return () => window.clearTimeout(timer);
  }, [isOpen]);
  return field;
}
