/*
 * The PIN pad of the staff screens: four dots, a 3-column keypad whose last row each screen
 * chooses, and the keyboard hook that lets digits, Backspace, Escape and Enter work as the keys do.
 * Typed digits never leave the screen that holds them.
 */
import { useEffect, useRef, type ReactNode } from 'react';
import { useAlertStore } from '../shell/kit/alertStore';
import { hasOpenDialog } from '../shell/kit/dialogStack';
import './pinPad.css';

export const PIN_LENGTH = 4;

export function PinDots({ count, shake = false }: { count: number; shake?: boolean }) {
  return (
    <div className={shake ? 'tx-pin-dots is-error' : 'tx-pin-dots'} role="img" aria-label={`${count} of ${PIN_LENGTH} digits entered`}>
      {Array.from({ length: PIN_LENGTH }, (_, index) => (
        <span key={index} className={index < count ? 'tx-pin-dots__dot is-filled' : 'tx-pin-dots__dot'} />
      ))}
    </div>
  );
}

export interface PadKey {
  label: ReactNode;
  ariaLabel: string;
  onPress: () => void;
  disabled?: boolean;
}

export interface PinKeypadProps {
  onDigit: (digit: string) => void;
  /** The keys left and right of "0"; null leaves the place empty. */
  left: PadKey | null;
  right: PadKey | null;
  disabled?: boolean;
  round?: boolean;
}

const DIGIT_ROWS = ['1', '2', '3', '4', '5', '6', '7', '8', '9'];

export function PinKeypad({ onDigit, left, right, disabled = false, round = false }: PinKeypadProps) {
  const keyClass = round ? 'tx-pin-keypad__key is-round' : 'tx-pin-keypad__key';
  const sideKey = (key: PadKey | null, place: string) =>
    key ? (
      <button
        key={place}
        type="button"
        className={`${keyClass} is-action`}
        aria-label={key.ariaLabel}
        disabled={disabled || key.disabled}
        onClick={key.onPress}
      >
        {key.label}
      </button>
    ) : (
      <span key={place} className="tx-pin-keypad__gap" aria-hidden="true" />
    );
  return (
    <div className="tx-pin-keypad">
      {DIGIT_ROWS.map((digit) => (
        <button key={digit} type="button" className={keyClass} disabled={disabled} onClick={() => onDigit(digit)}>
          {digit}
        </button>
      ))}
      {sideKey(left, 'left')}
      <button type="button" className={keyClass} disabled={disabled} onClick={() => onDigit('0')}>
        0
      </button>
      {sideKey(right, 'right')}
    </div>
  );
}

export interface PinKeyboardHandlers {
  onDigit: (digit: string) => void;
  onBackspace: () => void;
  onEscape?: () => void;
  onEnter?: () => void;
}

/**
 * The physical keyboard on a PIN pad while `enabled`. Typing into a field and an open alert are
 * left alone, and so is a dialog above a pad that is not `inDialog`. Listens before the dialogs
 * do, so Escape inside a dialog's PIN view is the pad's.
 */
export function usePinKeyboard(enabled: boolean, handlers: PinKeyboardHandlers, { inDialog = false } = {}): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    if (!enabled) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName))) return;
      if (useAlertStore.getState().visible || event.ctrlKey || event.altKey || event.metaKey) return;
      if (!inDialog && hasOpenDialog()) return;
      const current = latest.current;
      if (/^[0-9]$/.test(event.key)) current.onDigit(event.key);
      else if (event.key === 'Backspace') current.onBackspace();
      else if (event.key === 'Escape' && current.onEscape) current.onEscape();
      else if (event.key === 'Enter' && current.onEnter) current.onEnter();
      else return;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener('keydown', onKeyDown, true);
    return () => window.removeEventListener('keydown', onKeyDown, true);
  }, [enabled, inDialog]);
}
