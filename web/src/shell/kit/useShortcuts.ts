// Registers a component's shortcuts while it is shown.
import { useLayoutEffect, type DependencyList } from 'react';
import { shortcutId, useShortcutStore, type ShortcutDefinition } from './shortcutStore';

export function useShortcuts(entries: ShortcutDefinition[], dependencies: DependencyList = []): void {
  // Registered as the screen is drawn, not in a later task: a key the screen shows (or stops
  // showing) works (or stops) from the moment it is on screen, however soon it is pressed.
  useLayoutEffect(() => {
    const { registerShortcut, unregisterShortcut } = useShortcutStore.getState();
    const ids = entries.map((entry, position) => {
      const id = shortcutId(entry, position);
      registerShortcut({ ...entry, id });
      return id;
    });
    return () => ids.forEach((id) => unregisterShortcut(id));
    // The caller decides when the entries count as changed, as with any effect dependency list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, dependencies);
}

export default useShortcuts;
