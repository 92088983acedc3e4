// Hands every key press to the shortcut registry before any screen's own handler sees it.
import { useEffect } from 'react';
import { dispatchShortcut } from './shortcutStore';

export function useShortcutDispatcher(): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      dispatchShortcut(event);
    };
    window.addEventListener('keydown', onKeyDown, { capture: true });
    return () => window.removeEventListener('keydown', onKeyDown, { capture: true });
  }, []);
}
