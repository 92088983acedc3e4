// Whether the user asked the operating system for less motion. The theme's style sheet ends every
// CSS transition and animation at once then; the animations the page drives from script (a tile's
// count-up, a chart's grow-in) ask this instead.
import { useSyncExternalStore } from 'react';

const QUERY = '(prefers-reduced-motion: reduce)';

function motionQuery(): MediaQueryList | null {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' ? window.matchMedia(QUERY) : null;
}

export function prefersReducedMotion(): boolean {
  return motionQuery()?.matches ?? false;
}

function subscribe(onChange: () => void): () => void {
  const query = motionQuery();
  if (!query) return () => {};
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

/** True while the user asks for less motion; follows the setting when it changes. */
export function useReducedMotion(): boolean {
  return useSyncExternalStore(subscribe, prefersReducedMotion, () => false);
}

/** Whether a chart grows in when drawn: not while the user asks for less motion. */
export function useChartsAnimate(): boolean {
  return !useReducedMotion();
}
