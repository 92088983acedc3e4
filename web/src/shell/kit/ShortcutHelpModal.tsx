// Lists the shortcuts registered by the screens on show, grouped by scope.
import { Keyboard } from 'lucide-react';
import { Button } from './Button';
import { Modal } from './Modal';
import { shortcutLabel, useShortcutStore, type Shortcut } from './shortcutStore';
import './shortcutHelp.css';

export interface ShortcutHelpModalProps {
  isOpen: boolean;
  onClose: () => void;
}

function groupByScope(shortcuts: readonly Shortcut[]): [string, Shortcut[]][] {
  const groups = new Map<string, Shortcut[]>();
  for (const shortcut of shortcuts) {
    const group = groups.get(shortcut.scope) ?? [];
    group.push(shortcut);
    groups.set(shortcut.scope, group);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([scope, entries]) => [scope, [...entries].sort((a, b) => a.description.localeCompare(b.description))]);
}

export function ShortcutHelpModal({ isOpen, onClose }: ShortcutHelpModalProps) {
  const shortcuts = useShortcutStore((s) => s.shortcuts);
  const groups = groupByScope(shortcuts);

  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      size="lg"
      title="Keyboard shortcuts"
      footer={
        <Button type="button" variant="secondary" onClick={onClose}>
          Close
        </Button>
      }
    >
      <p className="tx-shortcuts__intro">
        <Keyboard size={18} aria-hidden="true" className="tx-shortcuts__intro-icon" />
        <span>
          Press <kbd className="tx-shortcuts__mono">?</kbd> to open this panel from anywhere (except inputs). Shortcuts
          are registered dynamically per screen.
        </span>
      </p>
      {groups.length === 0 ? (
        <p className="tx-shortcuts__empty">No shortcuts registered.</p>
      ) : (
        <div className="tx-shortcuts__groups">
          {groups.map(([scope, entries]) => (
            <section key={scope} className="tx-shortcuts__group" aria-label={scope}>
              <h3 className="tx-shortcuts__scope">{scope.toUpperCase()}</h3>
              <ul className="tx-shortcuts__list">
                {entries.map((entry) => (
                  <li key={entry.id} className="tx-shortcuts__entry">
                    <span className="tx-shortcuts__description">{entry.description}</span>
                    <kbd className="tx-shortcuts__keys tx-shortcuts__mono">{shortcutLabel(entry)}</kbd>
                  </li>
                ))}
              </ul>
            </section>
          ))}
        </div>
      )}
    </Modal>
  );
}

export default ShortcutHelpModal;
