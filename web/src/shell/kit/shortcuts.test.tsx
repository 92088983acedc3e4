import { act, fireEvent, render, renderHook, screen, within } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ShortcutHelpModal } from './ShortcutHelpModal';
import {
  dispatchShortcut,
  findShortcut,
  shortcutId,
  shortcutLabel,
  useShortcutStore,
  type Shortcut,
  type ShortcutDefinition,
} from './shortcutStore';
import { useShortcuts } from './useShortcuts';

beforeEach(() => useShortcutStore.setState({ shortcuts: [] }));

const entry = (over: Partial<ShortcutDefinition>): ShortcutDefinition => ({
  key: 'F1',
  scope: 'navigation',
  description: 'Go',
  action: () => undefined,
  ...over,
});
const ids = () => useShortcutStore.getState().shortcuts.map((s) => s.id);

describe('shortcut ids and labels', () => {
  it.each([
    [entry({ key: 'F1' }), 0, 'navigation-F1--0', 'F1'],
    [entry({ key: 'S', scope: 'sidebar', ctrlKey: true, shiftKey: true }), 0, 'sidebar-S-ctrl-shift-0', 'Ctrl + Shift + S'],
    [entry({ key: 'K', metaKey: true, altKey: true, ctrlKey: true, shiftKey: true }), 3, 'navigation-K-ctrl-alt-shift-meta-3', 'Ctrl + Alt + Shift + Meta + K'],
    [entry({ key: '?', shiftKey: false }), 2, 'navigation-?--2', '?'],
  ])('%#', (shortcut, position, id, label) => {
    expect(shortcutId(shortcut, position)).toBe(id);
    expect(shortcutLabel(shortcut)).toBe(label);
  });
});

describe('registry', () => {
  it('register replaces an entry with the same id at the end; unregister removes it', () => {
    const { registerShortcut, unregisterShortcut } = useShortcutStore.getState();
    registerShortcut({ ...entry({ description: 'old' }), id: 'a' });
    registerShortcut({ ...entry({}), id: 'b' });
    registerShortcut({ ...entry({ description: 'new' }), id: 'a' });
    expect(useShortcutStore.getState().shortcuts.map((s) => [s.id, s.description])).toEqual([
      ['b', 'Go'],
      ['a', 'new'],
    ]);
    unregisterShortcut('b');
    expect(ids()).toEqual(['a']);
  });

  it('useShortcuts registers while shown, re-registers on a dependency change, and cleans up', () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(
      ({ action, dep }) =>
        useShortcuts(
          [entry({ key: 'F1', action }), entry({ key: 'S', scope: 'sidebar', ctrlKey: true, shiftKey: true, action })],
          [dep],
        ),
      { initialProps: { action: first, dep: 1 } },
    );
    expect(ids()).toEqual(['navigation-F1--0', 'sidebar-S-ctrl-shift-1']);

    // Same dependency: the action of the last registration stays.
    rerender({ action: second, dep: 1 });
    useShortcutStore.getState().shortcuts[0].action(new KeyboardEvent('keydown'));
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([1, 0]);

    rerender({ action: second, dep: 2 });
    useShortcutStore.getState().shortcuts[0].action(new KeyboardEvent('keydown'));
    expect(second).toHaveBeenCalledTimes(1);
    expect(ids()).toEqual(['navigation-F1--0', 'sidebar-S-ctrl-shift-1']);

    unmount();
    expect(ids()).toEqual([]);
  });

  it('a key shown on screen works the moment it is drawn, before the screen\'s effects run', async () => {
    // A screen that learns of something to offer (held orders) after its first draw, as from a read.
    const Offer = () => {
      const [offered, setOffered] = useState(false);
      useEffect(() => void Promise.resolve().then(() => setOffered(true)), []);
      useShortcuts(offered ? [entry({ key: 'F6' })] : [], [offered]);
      return offered ? <button type="button">Recall (1)</button> : null;
    };
    const container = document.createElement('div');
    document.body.append(container);
    // The page as a user meets it: updates outside act, the key pressed as soon as the offer shows.
    const previous = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    const root = createRoot(container);
    try {
      const live = await new Promise<boolean>((resolve) => {
        const observer = new MutationObserver(() => {
          if (!container.querySelector('button')) return;
          observer.disconnect();
          resolve(findShortcut(useShortcutStore.getState().shortcuts, new KeyboardEvent('keydown', { key: 'F6' }), false) !== undefined);
        });
        observer.observe(container, { childList: true, subtree: true });
        root.render(<Offer />);
      });
      expect(live).toBe(true);
    } finally {
      root.unmount();
      container.remove();
      (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = previous;
    }
  });

  it('two components sharing an id: the later wins and the first to go removes it for both', () => {
    const a = vi.fn();
    const b = vi.fn();
    const one = renderHook(() => useShortcuts([entry({ action: a })]));
    const two = renderHook(() => useShortcuts([entry({ action: b })]));
    expect(ids()).toEqual(['navigation-F1--0']);
    useShortcutStore.getState().shortcuts[0].action(new KeyboardEvent('keydown'));
    expect(b).toHaveBeenCalled();
    one.unmount();
    expect(ids()).toEqual([]);
    two.unmount();
  });
});

describe('dispatch', () => {
  const register = (over: Partial<ShortcutDefinition>, id: string) => {
    const action = vi.fn();
    useShortcutStore.getState().registerShortcut({ ...entry(over), action, id });
    return action;
  };
  const press = (init: KeyboardEventInit, target: EventTarget = window) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  };

  beforeEach(() => {
    const listener = (event: KeyboardEvent) => dispatchShortcut(event);
    window.addEventListener('keydown', listener, true);
    return () => window.removeEventListener('keydown', listener, true);
  });

  it('matches the key ignoring case, first entry wins, default action stopped', () => {
    const first = register({ key: 's', ctrlKey: true }, 'first');
    const second = register({ key: 'S', ctrlKey: true }, 'second');
    const event = press({ key: 'S', ctrlKey: true });
    expect(first).toHaveBeenCalledWith(event);
    expect(second).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(true);
  });

  it('the ctrl flag answers Ctrl or Meta; an entry without it ignores a held Ctrl', () => {
    const ctrlK = register({ key: 'k', ctrlKey: true }, 'ctrlk');
    const plainF2 = register({ key: 'F2' }, 'f2');
    press({ key: 'k', ctrlKey: true });
    press({ key: 'k', metaKey: true });
    // Meta sets the entry's own meta flag too, which the ctrl-only entry does not want.
    expect(ctrlK).toHaveBeenCalledTimes(1);
    const unhandled = press({ key: 'F2', ctrlKey: true });
    expect(plainF2).not.toHaveBeenCalled();
    expect(unhandled.defaultPrevented).toBe(false);
    press({ key: 'F2' });
    expect(plainF2).toHaveBeenCalledTimes(1);
  });

  it('in a text field only entries that allow inputs fire', () => {
    const input = document.createElement('input');
    document.body.appendChild(input);
    input.focus();
    try {
      const blocked = register({ key: 'k', ctrlKey: true }, 'blocked');
      const allowed = register({ key: 'k', ctrlKey: true, allowInInputs: true }, 'allowed');
      press({ key: 'k', ctrlKey: true }, input);
      expect(blocked).not.toHaveBeenCalled();
      expect(allowed).toHaveBeenCalledTimes(1);
    } finally {
      input.remove();
    }
  });

  it('findShortcut treats an editable element like an input', () => {
    const shortcuts: Shortcut[] = [{ ...entry({ key: '?', shiftKey: true }), id: 'help' }];
    expect(findShortcut(shortcuts, { key: '?', shiftKey: true, ctrlKey: false, altKey: false, metaKey: false }, false)?.id).toBe('help');
    expect(findShortcut(shortcuts, { key: '?', shiftKey: true, ctrlKey: false, altKey: false, metaKey: false }, true)).toBeUndefined();
  });
});

describe('ShortcutHelpModal', () => {
  it('says so when nothing is registered', () => {
    render(<ShortcutHelpModal isOpen onClose={() => undefined} />);
    expect(screen.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeTruthy();
    expect(screen.getByText('No shortcuts registered.')).toBeTruthy();
    expect(screen.getByText('?').tagName).toBe('KBD');
    expect(screen.getByText('?').parentElement?.textContent).toBe(
      'Press ? to open this panel from anywhere (except inputs). Shortcuts are registered dynamically per screen.',
    );
  });

  it('groups by scope in order, sorts entries by description and labels the keys', () => {
    const { registerShortcut } = useShortcutStore.getState();
    const add = (over: Partial<ShortcutDefinition>, id: string) => registerShortcut({ ...entry(over), id });
    add({ scope: 'sidebar', key: 'S', ctrlKey: true, shiftKey: true, description: 'Toggle sidebar' }, '1');
    add({ scope: 'billing', key: 'F2', description: 'Print bill' }, '2');
    add({ scope: 'billing', key: 'F1', description: 'New order' }, '3');
    add({ scope: 'billing', key: 'K', ctrlKey: true, description: 'Hold order' }, '4');

    render(<ShortcutHelpModal isOpen onClose={() => undefined} />);
    const groups = screen.getAllByRole('region');
    expect(groups.map((g) => within(g).getByRole('heading').textContent)).toEqual(['BILLING', 'SIDEBAR']);
    const billingRows = within(groups[0])
      .getAllByRole('listitem')
      .map((li) => [li.querySelector('.tx-shortcuts__description')?.textContent, li.querySelector('kbd')?.textContent]);
    expect(billingRows).toEqual([
      ['Hold order', 'Ctrl + K'],
      ['New order', 'F1'],
      ['Print bill', 'F2'],
    ]);
    expect(within(groups[1]).getByText('Ctrl + Shift + S')).toBeTruthy();

    act(() => useShortcutStore.getState().unregisterShortcut('1'));
    expect(screen.queryByText('SIDEBAR')).toBeNull();
  });

  it('the Close button closes it', () => {
    const onClose = vi.fn();
    render(<ShortcutHelpModal isOpen onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
