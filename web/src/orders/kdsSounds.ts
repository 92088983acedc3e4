/*
 * The kitchen display's two sounds: the chime for a new card and the urgent beeps for a card
 * gone red. Each sound gets an audio context of its own, closed once the sound is over, so a
 * kitchen screen left running never piles up contexts. Failures are logged, never thrown.
 */
import { audioContextConstructor } from '../shell/kit/notificationService';

interface KdsTone {
  type: OscillatorType;
  frequency: number;
  offset: number;
  duration: number;
}

const START_GAIN = 0.25;
const END_GAIN = 0.001;

export const NEW_CARD_CHIME: readonly KdsTone[] = [
  { type: 'sine', frequency: 587.33, offset: 0, duration: 0.2 },
  { type: 'sine', frequency: 880, offset: 0.12, duration: 0.35 },
];

export const URGENT_BEEPS: readonly KdsTone[] = [
  { type: 'square', frequency: 880, offset: 0, duration: 0.12 },
  { type: 'square', frequency: 880, offset: 0.15, duration: 0.12 },
  { type: 'square', frequency: 880, offset: 0.3, duration: 0.22 },
];

function playTones(tones: readonly KdsTone[], what: string): void {
  const Constructor = audioContextConstructor();
  if (!Constructor) return;
  try {
    const context = new Constructor();
    let lastEnd = 0;
    for (const tone of tones) {
      const start = context.currentTime + tone.offset;
      const end = start + tone.duration;
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = tone.type;
      oscillator.frequency.setValueAtTime(tone.frequency, start);
      gain.gain.setValueAtTime(START_GAIN, start);
      gain.gain.exponentialRampToValueAtTime(END_GAIN, end);
      oscillator.connect(gain);
      gain.connect(context.destination);
      oscillator.start(start);
      oscillator.stop(end);
      lastEnd = Math.max(lastEnd, tone.offset + tone.duration);
    }
    setTimeout(() => {
      Promise.resolve(context.close?.()).catch(() => undefined);
    }, Math.ceil(lastEnd * 1000) + 100);
  } catch (error) {
    console.warn(`[KDS] Failed to play ${what}:`, error);
  }
}

export const playNewCardChime = () => playTones(NEW_CARD_CHIME, 'the new-order chime');
export const playUrgentTone = () => playTones(URGENT_BEEPS, 'the urgent tone');
