/*
 * The customer directory's rules: its segment pills, the initials badge, the bounds of a dues
 * payment and what a failure says.
 */
import { messageOr } from '../shell/kit/errorText';
import type { ListingSegment } from './crmService';
import { roundToHundredths, rupeesWithPaise } from './customerRecords';

export type DirectorySegment = ListingSegment;

export const DIRECTORY_SEGMENTS: ReadonlyArray<{ key: DirectorySegment; label: string; icon: string }> = [
  { key: 'all', label: 'All', icon: '👥' },
  { key: 'vip', label: 'VIP', icon: '⭐' },
  { key: 'frequent', label: 'Frequent', icon: '🔥' },
  { key: 'lapsed', label: 'Lapsed', icon: '😴' },
];

export const LIST_LOAD_FAILURE = 'Failed to load customer profiles from database';

/** First letters of the first and last words, else the first two characters, in capitals. */
export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  const initials = words.length > 1 ? `${words[0][0]}${words[words.length - 1][0]}` : (words[0] ?? '').slice(0, 2);
  return initials.toUpperCase();
}

export interface Refusal {
  title: string;
  message: string;
}

/** Why a typed dues payment is refused, or null when it may be taken. */
export function duePaymentRefusal(typed: string, due: number): Refusal | null {
  const amount = typed.trim() === '' ? Number.NaN : Number(typed);
  if (Number.isNaN(amount) || !(amount > 0)) {
    return { title: 'Invalid Amount', message: 'Please enter a valid positive payment amount.' };
  }
  const bound = roundToHundredths(due);
  if (roundToHundredths(amount) > bound) {
    return { title: 'Excessive Amount', message: `Amount entered exceeds outstanding dues of ₹${rupeesWithPaise(bound)}.` };
  }
  return null;
}

/** A failure's own words: an Error's message or the data bridge's error text, else the fallback. */
export const errorText = (error: unknown, fallback: string) =>
  typeof error === 'string' && error.trim() !== '' ? error : messageOr(error, fallback);
