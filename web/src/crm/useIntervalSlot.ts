// One repeating timer a screen owns: starting it again replaces the running one (never two), and
// it stops when the screen closes.
import { useEffect, useRef } from 'react';

export interface IntervalSlot {
  start(step: () => void, everyMs: number): void;
  stop(): void;
}

export function createIntervalSlot(): IntervalSlot {
  let timer: ReturnType<typeof setInterval> | null = null;
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  return {
    start(step, everyMs) {
      stop();
      timer = setInterval(step, everyMs);
    },
    stop,
  };
}

export function useIntervalSlot(): IntervalSlot {
  const slot = useRef<IntervalSlot | null>(null);
  slot.current ??= createIntervalSlot();
  useEffect(() => {
    const owned = slot.current;
    return () => owned?.stop();
  }, []);
  return slot.current;
}
