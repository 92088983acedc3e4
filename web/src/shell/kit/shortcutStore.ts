// Registry of the keyboard shortcuts of the screens on show, and the matching used to dispatch them.
import { create } from 'zustand';

export interface ShortcutDefinition {
  /** The key's name as the keyboard event reports it: "F1", "S", "?", "Escape". */
  key: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
  scope: string;
  description: string;
  action: (event: KeyboardEvent) => void;
  allowInInputs?: boolean;
}

export interface Shortcut extends ShortcutDefinition {
  id: string;
}

export interface ShortcutState {
  shortcuts: Shortcut[];
  registerShortcut: (shortcut: Shortcut) => void;
  unregisterShortcut: (id: string) => void;
}

export const useShortcutStore = create<ShortcutState>((set, get) => ({
  shortcuts: [],
  registerShortcut: (shortcut) =>
    set({ shortcuts: [...get().shortcuts.filter((s) => s.id !== shortcut.id), shortcut] }),
  unregisterShortcut: (id) => set({ shortcuts: get().shortcuts.filter((s) => s.id !== id) }),
}));

const MODIFIERS = [
  ['ctrlKey', 'ctrl', 'Ctrl'],
  ['altKey', 'alt', 'Alt'],
  ['shiftKey', 'shift', 'Shift'],
  ['metaKey', 'meta', 'Meta'],
] as const;

/** scope-key-modifiers-position, e.g. "navigation-F1--0" or "sidebar-S-ctrl-shift-0". */
export function shortcutId(entry: ShortcutDefinition, position: number): string {
  const modifiers = MODIFIERS.filter(([flag]) => entry[flag]).map(([, name]) => name);
  return `${entry.scope}-${entry.key}-${modifiers.join('-')}-${position}`;
}

/** The label shown in the help panel, e.g. "Ctrl + Shift + S" or "F1". */
export function shortcutLabel(entry: ShortcutDefinition): string {
  const parts: string[] = MODIFIERS.filter(([flag]) => entry[flag]).map(([, , label]) => label);
  parts.push(entry.key);
  return parts.join(' + ');
}

function isEditableTarget(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA') return true;
  if (element instanceof HTMLElement && element.isContentEditable) return true;
  // Fallback for engines without isContentEditable.
  return element.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

/** The first registered shortcut that answers this key press, in registration order. */
export function findShortcut(
  shortcuts: readonly Shortcut[],
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey'>,
  focusInEditable: boolean,
): Shortcut | undefined {
  const pressed = event.key.toLowerCase();
  const ctrlHeld = event.ctrlKey || event.metaKey;
  return shortcuts.find(
    (s) =>
      s.key.toLowerCase() === pressed &&
      Boolean(s.ctrlKey) === ctrlHeld &&
      Boolean(s.altKey) === event.altKey &&
      Boolean(s.shiftKey) === event.shiftKey &&
      Boolean(s.metaKey) === event.metaKey &&
      (!focusInEditable || Boolean(s.allowInInputs)),
  );
}

/**
 * Dispatches a window key press (the root component listens in the capture phase). Answers
 * whether a shortcut took it.
 */
export function dispatchShortcut(event: KeyboardEvent): boolean {
  const shortcut = findShortcut(
    useShortcutStore.getState().shortcuts,
    event,
    isEditableTarget(document.activeElement),
  );
  if (!shortcut) return false;
  event.preventDefault();
  event.stopPropagation();
  shortcut.action(event);
  return true;
}
