// Gives the focus back to whatever had it when a dialog opened, once the dialog closes.
import { useEffect, useRef } from 'react';

export function useFocusReturn(isOpen: boolean): void {
  const opener = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (!isOpen) return;
    opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    return () => {
      const target = opener.current;
      if (target && target.isConnected) target.focus();
    };
  }, [isOpen]);
}
