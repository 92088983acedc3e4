// Registers a component's shortcuts while it is shown.
import { useEffect, type DependencyList } from 'react';
import { shortcutId, useShortcutStore, type ShortcutDefinition } from './shortcutStore';

export function useShortcuts(entries: ShortcutDefinition[], dependencies: DependencyList = []): void {
  useEffect(() => {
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
