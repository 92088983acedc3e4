/*
 * Which terminal of the shop this is, as the others name it. A settle, cancel, void or hand-back is
 * stamped "<cashier> on <terminal>" (`settled_by`, `closed_by`), so when the LAN hub overrules one
 * or a second payment must be handed back, the terminal whose cashier acted is the one told.
 *
 * Reads and writes web storage "tamrix.terminal_name".
 */
import { useAuthStore } from '../session/authStore';

export const TERMINAL_NAME_KEY = 'tamrix.terminal_name';

/**
 * This terminal's name as other terminals show it beside its orders: made once and kept, "Terminal"
 * and four letters of a random id, short enough for a list row.
 */
export function terminalName(): string {
  let kept: string | undefined;
  try {
    kept = localStorage.getItem(TERMINAL_NAME_KEY)?.trim();
  } catch {
    kept = undefined;
  }
  if (kept) return kept;
  const made = `Terminal ${crypto.randomUUID().replace(/-/g, '').slice(0, 4).toUpperCase()}`;
  try {
    localStorage.setItem(TERMINAL_NAME_KEY, made);
  } catch {
    // storage refused: a name for this page's life still tells its own acts apart
  }
  return made;
}

/** Who acted, and on which terminal, as the other terminals name it: "<cashier> on <terminal>". */
export function actedHere(): string {
  const name = String(useAuthStore.getState().currentStaffName ?? '').trim() || 'Staff';
  return `${name} on ${terminalName()}`;
}

/** Whether a "<cashier> on <terminal>" stamp names this terminal. */
export function namesThisTerminal(stamp: unknown): boolean {
  return typeof stamp === 'string' && stamp.endsWith(` on ${terminalName()}`);
}

/** The cashier's part of a "<cashier> on <terminal>" stamp. */
export function cashierOf(stamp: unknown): string {
  const text = typeof stamp === 'string' ? stamp : '';
  const at = text.lastIndexOf(' on ');
  return at > 0 ? text.slice(0, at) : text;
}

/** The terminal's part of a "<cashier> on <terminal>" stamp, or '' when it names none. */
export function terminalOf(stamp: unknown): string {
  const text = typeof stamp === 'string' ? stamp : '';
  const at = text.lastIndexOf(' on ');
  return at > 0 ? text.slice(at + 4).trim() : '';
}
